#pragma once
// The photon-counting detector API: one object per detector, driving it through the
// implementation that its detector type selects. The frames do not pass through here: after
// Acquire the detector streams them to the data address that Prepare programmed.
#include <cstdint>

#include "detectors/ZvAPI/ZvAPITypes.h"

class ZvBaseInterface;

class ZvAPI {
public:
    static constexpr uint16_t kControlPort = 45001;
    static constexpr uint16_t kDataPort = 45002;

    explicit ZvAPI(ZvAPI_Enum_DetectorType type);
    ~ZvAPI();
    ZvAPI(const ZvAPI&) = delete;
    // Refused: two objects would own one implementation.
    ZvAPI& operator=(const ZvAPI&) = delete;

    // Lifecycle and connection.
    TOLBEK_ReturnCode Connect(const char* address);
    TOLBEK_ReturnCode Disconnect();
    bool isAlive();
    TOLBEK_ReturnCode ChangeIpAddress(unsigned char third, unsigned char fourth);
    TOLBEK_ReturnCode SetHostIPAddress(const char* address);
    TOLBEK_ReturnCode SetDataAddress(const char* address, int port);
    ZvAPI_Enum_DetectorType GetDetectorType(const char* address);
    void GetVersion(unsigned char version[4]);
    TOLBEK_ReturnCode SetLogFile(const char* path, TOLBEK_LogType type);
    TOLBEK_ReturnCode DumpCommunicationToFile(char* path);
    void GetLastErrorMessage(char* buffer, int size);

    // Detector information.
    unsigned GetDetectorWidth();
    unsigned GetDetectorHeight();
    int GetNumBoards();
    unsigned GetFrameHeaderSize();
    unsigned GetSequenceHeaderSize();
    unsigned char* GetPointerToSequenceHeader();
    TOLBEK_ReturnCode GetStatus(unsigned char board, ZVAPI_DetectorStatusStruct* status);
    TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter, void* buffer,
                                           unsigned size);
    TOLBEK_ReturnCode ChangeDetectorParameter(unsigned key, void* value, unsigned size);
    unsigned GetAcqTime();
    TOLBEK_ReturnCode LoadPCR();
    TOLBEK_ReturnCode ReadRegister(unsigned char board, unsigned address, unsigned& value);
    TOLBEK_ReturnCode WriteRegister(TOLBEK_DistributionMode mode, unsigned char board,
                                    unsigned address, unsigned value);
    TOLBEK_ReturnCode DetectorGeneralCMD(TOLBEK_DistributionMode mode, unsigned char board,
                                         unsigned command, unsigned address, unsigned char* data,
                                         unsigned length, unsigned extra);

    // Settings.
    TOLBEK_ReturnCode SetEnergyMode(ZvAPI_Enum_EnergyMode mode);
    ZvAPI_Enum_EnergyMode GetEnergyMode();
    void SetAcquisitionMode(ZvAPI_Enum_AcquisitionMode mode);
    TOLBEK_ReturnCode SetDataMode(TOLBEK_DataMode mode);
    TOLBEK_ReturnCode SetFrameRate(double hz);
    unsigned GetFrameRate();
    TOLBEK_ReturnCode SetNumFrames(unsigned frames);
    int GetNumFrames();
    TOLBEK_ReturnCode SetAcqTime(unsigned microseconds);
    TOLBEK_ReturnCode SetGapTime(unsigned microseconds);
    TOLBEK_ReturnCode SetTriggerMode(ZvAPI_Enum_TriggerMode mode);
    TOLBEK_ReturnCode SetTriggerType(ZvAPI_Enum_TriggerType type);
    TOLBEK_ReturnCode SetTriggerStartDelay(unsigned delay);
    TOLBEK_ReturnCode SetAutoTriggerThreshold(unsigned counts);
    TOLBEK_ReturnCode SetROI(unsigned x, unsigned y, unsigned width, unsigned height);
    TOLBEK_ReturnCode SetBinningMode(ZvAPI_Enum_BinningMode mode);
    TOLBEK_ReturnCode SetBinning(unsigned x, unsigned y);
    void SetOption_Line_Binning(int v);
    void SetOption_Interlaced_In_Frame_Mode(int v);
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
    bool GetOptionTDS();
    unsigned GetTDS_Steps();
    TOLBEK_ReturnCode SetTDS_Prescaler(unsigned prescaler);
    int GetTDS_Prescaler();
    TOLBEK_ReturnCode PrintCurrentSettings(const char* path);
    TOLBEK_ReturnCode LoadParameters(const char* path);

    // Acquisition.
    TOLBEK_ReturnCode Prepare(void* frameBuffer, void* headerBuffer);
    TOLBEK_ReturnCode Prepare_LowPower(void* frameBuffer, void* headerBuffer);
    TOLBEK_ReturnCode WaitForTrigger_HighPower();
    TOLBEK_ReturnCode Acquire();
    TOLBEK_ReturnCode ApplySoftwareTrigger();
    TOLBEK_ReturnCode Abort();
    TOLBEK_ReturnCode DePrepare(bool a, bool b);

private:
    ZvBaseInterface& Need();  // throws without an implementation
    ZvBaseInterface* impl_ = nullptr;
};
