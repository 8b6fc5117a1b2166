#pragma once
// The photon-counting detector API: control of one detector over its request/completion
// connection (TCP 45001). The frames do not pass through here: after Acquire the detector
// streams them to the data address that Prepare programmed. Results are 1 for success.
#include <cstdint>
#include <memory>
#include <string>

using TOLBEK_ReturnCode = int;
using TOLBEK_LogType = int;
using TOLBEK_DistributionMode = int;

enum ZvAPI_Enum_DetectorType : int {
    ZvAPI_DETECTOR_UNKNOWN = 0,
    ZvAPI_DETECTOR_ZORVATH_X = 2,
};
enum ZvAPI_Enum_BinningMode : int {
    ZV_BINNINGMODE_1X1 = 1,
    ZV_BINNINGMODE_2X2 = 2,
    ZV_BINNINGMODE_4X4 = 3,
    ZV_BINNINGMODE_8X8 = 4,
};
enum ZvAPI_Enum_EnergyMode : int { ZV_ENERGY_SINGLE = 0, ZV_ENERGY_DUAL = 1 };
enum ZvAPI_Enum_TriggerMode : int {
    ZV_TRIGGERMODE_SEQUENCE = 0,
    ZV_TRIGGERMODE_FRAME = 1,
    ZV_TRIGGERMODE_AUTOMATIC = 2,
};
enum ZvAPI_Enum_TriggerType : int {
    ZV_TRIGGERTYPE_SOFTWARE = 0,
    ZV_TRIGGERTYPE_HARDWARE = 1,
    ZV_TRIGGERTYPE_PULSEDURATION = 2,
};
enum TOLBEK_DataMode : int { TOLBEK_DM_CONTINUOUS = 1, TOLBEK_DM_FIXED = 2 };
enum ZvAPI_Enum_DetectorParam : int {
    ZV_PARAM_WIDTH = 1,
    ZV_PARAM_HEIGHT = 2,
    ZV_PARAM_SEQUENCE_HEADER_SIZE = 3,
    ZV_PARAM_FRAME_HEADER_SIZE = 4,
    ZV_PARAM_5 = 5,
    ZV_PARAM_ACQ_TIME = 6,
    ZV_PARAM_SERIAL_NUMBER = 7,
};

#pragma pack(push, 1)
struct ZVAPI_TDSSettings {
    uint8_t Enabled;
    int32_t StepSize;
    int32_t RowOffset;
    int32_t FrameHeight;
    int32_t NumFrames;
    uint8_t HETruncation;
    uint8_t TETruncation;
    int32_t BitDepth;
};
struct ZVAPI_StabilizationFrequency {
    uint32_t T1;
    uint32_t T2;
    uint32_t TC;
};
#pragma pack(pop)
static_assert(sizeof(ZVAPI_TDSSettings) == 23);

class ZvAPI {
public:
    static constexpr uint16_t kControlPort = 45001;
    static constexpr uint16_t kDataPort = 45002;

    // One ICMP echo of 32 bytes, 100 ms for the reply: 1 when it came, 0 when none came, -1
    // when no probe could be made (not a dotted IPv4 address, or no ICMP socket allowed,
    // printed), which callers take as an answer.
    static int PingDetector(const char* host);

    explicit ZvAPI(ZvAPI_Enum_DetectorType type);
    ~ZvAPI();
    ZvAPI(const ZvAPI&) = delete;
    ZvAPI& operator=(const ZvAPI&) = delete;

    TOLBEK_ReturnCode Abort();
    TOLBEK_ReturnCode Acquire();
    // A detector that does not answer the echo probe is not connected to (14).
    TOLBEK_ReturnCode Connect(const char* ip);
    TOLBEK_ReturnCode DePrepare(bool lowPower, bool unused);
    TOLBEK_ReturnCode Disconnect();
    TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam id, void* out, unsigned size);
    unsigned GetDetectorWidth();
    unsigned GetDetectorHeight();
    unsigned GetFrameHeaderSize();
    void GetLastErrorMessage(char* buffer, int size);
    int GetNumBoards();
    unsigned GetSequenceHeaderSize();
    void GetVersion(unsigned char version[4]);
    TOLBEK_ReturnCode Prepare(void* frameBuffer, void* headerBuffer);
    TOLBEK_ReturnCode PrepareTDSSettings(const ZVAPI_TDSSettings& settings);
    TOLBEK_ReturnCode PrintCurrentSettings(const char* fileName);
    TOLBEK_ReturnCode ReadRegister(unsigned char board, unsigned address, unsigned& value);
    TOLBEK_ReturnCode SetBinningMode(ZvAPI_Enum_BinningMode mode);
    TOLBEK_ReturnCode SetDataMode(TOLBEK_DataMode mode);
    TOLBEK_ReturnCode SetEnergyMode(ZvAPI_Enum_EnergyMode mode);
    TOLBEK_ReturnCode SetFrameRate(double hz);
    TOLBEK_ReturnCode SetLogFile(const char* fileName, TOLBEK_LogType type);
    TOLBEK_ReturnCode SetNumFrames(unsigned frames);
    void SetOption_Line_Binning(int on);
    TOLBEK_ReturnCode SetOptionAnticoincidence(bool on);
    TOLBEK_ReturnCode SetOptionSendFrameDescriptor(bool on);
    TOLBEK_ReturnCode SetROI(unsigned x, unsigned y, unsigned width, unsigned height);
    TOLBEK_ReturnCode SetSensorSetupRegisters(unsigned setting);
    TOLBEK_ReturnCode SetStabilizationFrequency(const ZVAPI_StabilizationFrequency& frequency);
    TOLBEK_ReturnCode SetTDS_Prescaler(unsigned prescaler);
    TOLBEK_ReturnCode SetThresholds(unsigned char lowCoarse, unsigned char lowFine,
                                    unsigned char highCoarse, unsigned char highFine);
    TOLBEK_ReturnCode SetThresholdsInKV(const unsigned* thresholds, int count);
    TOLBEK_ReturnCode SetTriggerMode(ZvAPI_Enum_TriggerMode mode);
    TOLBEK_ReturnCode SetTriggerType(ZvAPI_Enum_TriggerType type);
    TOLBEK_ReturnCode WriteRegister(TOLBEK_DistributionMode mode, unsigned char device,
                                    unsigned address, unsigned value);
    // The image receiver's port that Prepare programs (45002 unless set).
    void SetDataPort(uint16_t port);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
