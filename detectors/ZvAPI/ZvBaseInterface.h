#pragma once
// The base of the photon-counting detector implementations: the common settings block that
// the API writes, the settings dump and parameter-file reader cover, and the implementations
// read when they connect and prepare; the checked setters; the operations an implementation
// provides.
#include <cstdint>
#include <string>

#include "detectors/ZvAPI/ZvAPITypes.h"

class ZvBaseInterface {
public:
    ZvBaseInterface();
    virtual ~ZvBaseInterface() = default;
    ZvBaseInterface(const ZvBaseInterface&) = delete;
    ZvBaseInterface& operator=(const ZvBaseInterface&) = delete;

    // ---- operations of an implementation, in slot order
    virtual TOLBEK_ReturnCode Acquire() = 0;
    virtual TOLBEK_ReturnCode Connect(const char* address) = 0;
    virtual TOLBEK_ReturnCode Disconnect() = 0;
    virtual TOLBEK_ReturnCode DePrepare(bool a, bool b) = 0;
    virtual TOLBEK_ReturnCode Prepare(void* frameBuffer, void* headerBuffer) = 0;
    virtual TOLBEK_ReturnCode Prepare_LowPower(void* frameBuffer, void* headerBuffer) = 0;
    virtual TOLBEK_ReturnCode WaitForTrigger_HighPower() = 0;
    virtual TOLBEK_ReturnCode PrepareSequence() = 0;
    virtual TOLBEK_ReturnCode ApplySoftwareTrigger() = 0;
    virtual TOLBEK_ReturnCode Abort() = 0;
    virtual TOLBEK_ReturnCode ReadRegister(unsigned char board, unsigned address,
                                           unsigned& value) = 0;
    virtual TOLBEK_ReturnCode WriteRegister(TOLBEK_DistributionMode mode, unsigned char board,
                                            unsigned address, unsigned value) = 0;
    virtual TOLBEK_ReturnCode DetectorGeneralCMD(TOLBEK_DistributionMode mode, unsigned char board,
                                                 unsigned command, unsigned address,
                                                 unsigned char* data, unsigned length,
                                                 unsigned extra) = 0;
    virtual TOLBEK_ReturnCode DumpCommunicationToFile(char* path) = 0;
    virtual TOLBEK_ReturnCode ChangeIpAddress(unsigned char third, unsigned char fourth) = 0;
    virtual unsigned CalculateAcqTime() = 0;
    virtual TOLBEK_ReturnCode GetStatus(unsigned char board, ZVAPI_DetectorStatusStruct* s) = 0;
    virtual bool isAlive() = 0;
    virtual unsigned GetFrameHeaderSize() = 0;
    virtual unsigned GetSequenceHeaderSize() = 0;
    virtual unsigned char* GetPointerToSequenceHeader() = 0;
    virtual TOLBEK_ReturnCode SetDetectorType(ZvAPI_Enum_DetectorType type) = 0;
    virtual TOLBEK_ReturnCode ChangeDetectorParameter(unsigned key, void* value, unsigned size) = 0;
    virtual int GetNumBoards() = 0;
    virtual unsigned GetDetectorWidth() = 0;
    virtual unsigned GetDetectorHeight() = 0;
    virtual unsigned GetAcqTime() = 0;
    virtual TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter, void* buffer,
                                                   unsigned size) = 0;
    virtual TOLBEK_ReturnCode FetchDeviceErrorMessage(void*, void*, void*) = 0;
    virtual ZvAPI_Enum_DetectorType GetDetectorType(const char* address) = 0;
    virtual TOLBEK_ReturnCode LoadPCR() = 0;
    virtual std::string GetDetectorInfo() = 0;

    // ---- setters with their checks
    TOLBEK_ReturnCode SetEnergyMode(ZvAPI_Enum_EnergyMode mode);
    void SetAcquisitionMode(ZvAPI_Enum_AcquisitionMode mode) { AcquisitionMode = mode; }
    TOLBEK_ReturnCode SetDataMode(TOLBEK_DataMode mode);
    TOLBEK_ReturnCode SetFrameRate(double hz);
    TOLBEK_ReturnCode SetNumFrames(unsigned frames);
    TOLBEK_ReturnCode SetAcqTime(unsigned microseconds);
    TOLBEK_ReturnCode SetGapTime(unsigned microseconds);
    TOLBEK_ReturnCode SetTriggerMode(ZvAPI_Enum_TriggerMode mode);
    TOLBEK_ReturnCode SetTriggerType(ZvAPI_Enum_TriggerType type);
    TOLBEK_ReturnCode SetTriggerStartDelay(unsigned delay);
    TOLBEK_ReturnCode SetAutoTriggerThreshold(unsigned counts);
    TOLBEK_ReturnCode SetROI(unsigned x, unsigned y, unsigned width, unsigned height);
    TOLBEK_ReturnCode SetBinningMode(ZvAPI_Enum_BinningMode mode);
    TOLBEK_ReturnCode SetBinning(unsigned x, unsigned y);
    void SetOption_Line_Binning(int v) { Option_Line_Binning = v; }
    void SetOption_Interlaced_In_Frame_Mode(int v) { Option_Frames_Interlaced = v; }
    TOLBEK_ReturnCode SetThresholds(unsigned char lowCoarse, unsigned char lowFine,
                                    unsigned char highCoarse, unsigned char highFine);
    TOLBEK_ReturnCode SetThresholdsInKV(const unsigned* kev, int count);
    TOLBEK_ReturnCode PrepareForMultiThresholdSweep(const unsigned* low, int lowCount,
                                                    const unsigned* high, int highCount,
                                                    int framesPerThreshold);
    TOLBEK_ReturnCode SetOptionUseMultiThresholdsSweep(bool on);
    TOLBEK_ReturnCode SetIPDFactor(double factor);
    TOLBEK_ReturnCode SetOptionAnticoincidence(bool on);
    TOLBEK_ReturnCode SetOptionGeneratePatterns(const ZVAPI_PatternGeneration& p);
    TOLBEK_ReturnCode SetOptionSendFrameDescriptor(bool on);
    TOLBEK_ReturnCode SetOptionLoadPCR_WhenConnecting(bool on);
    TOLBEK_ReturnCode SetRetransmissionOption(TOLBEK_Retransmission r);
    TOLBEK_ReturnCode SetSensorSetupRegisters(unsigned setting);
    TOLBEK_ReturnCode SetStabilizationFrequency(unsigned tc);
    TOLBEK_ReturnCode SetStabilizationFrequency(const ZVAPI_StabilizationFrequency& f);
    TOLBEK_ReturnCode
    SetStabilizationFrequency_DuringIdleTime(const ZVAPI_StabilizationFrequency& f,
                                             double idleFrameRate);
    TOLBEK_ReturnCode PrepareTDSSettings(const ZVAPI_TDSSettings& s);
    TOLBEK_ReturnCode PrepareTDSSettings_Slab(const ZVAPI_TDSSettings_Slabs& s);
    TOLBEK_ReturnCode SetTDS_Prescaler(unsigned prescaler);
    TOLBEK_ReturnCode SetHostIPAddress(const char* address);
    TOLBEK_ReturnCode SetDataAddress(const char* address, int port);
    TOLBEK_ReturnCode SetLogFile(const char* path, TOLBEK_LogType type);
    void GetLastErrorMessage(char* buffer, int size) const;
    const std::string& LastError() const { return LastErrorText; }
    void SetLastError(std::string text) { LastErrorText = std::move(text); }

    // ---- the settings dump and the parameter file
    TOLBEK_ReturnCode PrintCurrentSettings(const char* path);
    TOLBEK_ReturnCode LoadParameters(const char* path);

    // Dotted IPv4 text to four bytes, the fourth number first (a little-endian word with the
    // first number in its most significant byte). A part that is not a number fails.
    static bool ParseIPv4Address(const char* text, unsigned char out[4]);
    // Four numbers (and a port after the last colon) rewritten in plain decimal.
    static std::string NormalizeAddressText(const char* text);

    // ---- the common settings (dump keys in the comments)
    void* ConnectionHandle = nullptr;  // Detector_Is_Connected
    unsigned char ApiVersion[4] = {0, 0, 0, 0};
    uint32_t DeviceIp = 0;  // first octet in the most significant byte
    std::string HostIp;
    std::string DataAddressIp;  // data_address_ip
    int DataAddressPort = 0;    // data_address_port
    int NumBoards = 1;
    int NumImagingUnits = 1;
    int ENERGY_Mode = ZV_ENERGY_SINGLE;
    int KelmoraSetting1 = 1;
    int Pattern_Selection_Mode = 0;
    int Pattern_Selection_Type[4] = {0, 0, 0, 0};
    int KelmoraSetting2 = 1;
    int Pattern_Selection_Value[4] = {0, 0, 0, 0};
    int Anti_Coincidence = 0;
    double Frame_Rate = 100.0;
    int Trigger_Mode = ZV_TRIGGERMODE_SEQUENCE;
    int Binning_Mode = ZV_BINNINGMODE_1X1;
    int Binning_X = 1, Binning_Y = 1;
    int KelmoraSetting3 = 500;
    unsigned ROI_X = 0, ROI_Width = 1536, ROI_Y = 0, ROI_Height = 128;
    int AsicColumns = 1536, AsicRows = 128;
    int FrameWidthLimit = 1536, FrameHeightLimit = 256;
    bool RoiSetByCaller = false;
    unsigned HV_T1 = 2500, HV_T2 = 1000, HV_TC = 1;
    unsigned HV_Idle_T1 = 2500, HV_Idle_T2 = 1000, HV_Idle_TC = 1;
    double FrameRate_During_IdleTime = 20.0;
    int TDS_PreScaler = 0;
    int Trigger_Start_Delay = 0;
    int Threshold_KV_1 = 0, Threshold_KV_2 = 0;
    int AcquisitionMode = ZV_ACQMODE_AS_SET;
    int Auto_Trigger_Threshold = 1000000;
    int Trigger_Type = ZV_TRIGGERTYPE_SOFTWARE;
    int KelmoraSetting4 = 131200;
    double IPDFactor = 0.5;
    int ReadoutTimeSingle = 100, ReadoutTimeDual = 200;
    int AcqTime = 0;
    int Gap_Time_us = 0;
    int Data_Mode = TOLBEK_DM_FIXED_NUMBER;
    int Num_Frames = 10;
    int Retransmission = 0;
    ZVAPI_TDSSettings Tds{0, 1, 0, 128, 0, 0, 0, 32};
    ZVAPI_TDSSettings_Slabs Slabs{};
    unsigned char CCR_Type = 0;
    unsigned char Threshold_Low_Coarse = 2, Threshold_Low_Fine = 15;
    unsigned char Threshold_High_Coarse = 6, Threshold_High_Fine = 20;
    unsigned char Threshold_Block_Coarse = 0, Threshold_Block_Fine = 0;
    bool Send_Frame_Descriptor_Option = false;
    int MultiThresholdInKV_Low[16] = {};
    int MultiThresholdInKV_High[16] = {};
    int NumMultiThresholdInKV_Low = 0, NumMultiThresholdInKV_High = 0;
    int NumFrames_PerThreshold = 1;
    bool UseOptionThresholdSweep = false;
    int LoadPcrWhenConnecting = 1;
    int SettingsFileVersion = 7;
    std::string LogFile = "PravexLogfile.txt";
    int LogType = 8;
    std::string ParameterFile;
    bool ParametersLoaded = false;
    std::string CommunicationHeader;
    int DetectorType = ZvAPI_DETECTOR_UNKNOWN;
    int Option_Frames_Interlaced = 0;
    int Option_Line_Binning = 0;

protected:
    std::string LastErrorText = "No Error";
};

// The parameter file that "detector.cnf" of the current folder names after "parameter_file".
bool FindParameterFileName(std::string& out);

// printf into a text of at most 1023 characters (cut when longer).
std::string ZvFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Enumerator name of a detector type, null outside 0 to 9.
const char* DetectorTypeName(int type);
