#pragma once
// The protocol library of the photon-counting detectors: 22 plain exports over one process-wide
// detector connection (request and completion packets on TCP, port 45001 by default). Results
// are 1 for success and numbered codes otherwise; the text of the last failure is kept.
// The records are packed and cross the library boundary as they are.
#include <cstddef>
#include <cstdint>

#define LUMX_API extern "C" __attribute__((visibility("default")))

// The exports' result codes, by the numbers the detector API knows them by.
enum LUMX_Result : int {
    LUMX_SUCCESS = 1,
    LUMX_NO_CONNECTION = 14,          // null handle, no current connection, or no echo answered
    LUMX_IMAGING_SETUP_FAILED = 25,   // imaging type or sensor set-up, ccr.config missing
    LUMX_PCR_FAILED = 26,             // pixel configuration not loaded, not matching, or failed
    LUMX_LINK_DOWN = 34,              // a board link did not come up, or sensors not confirmed
    LUMX_COMMAND_FAILED = 35,         // a general command could not be exchanged
    LUMX_NOT_SET_UP = 66,             // LUMX_Abort without a handle, no temporary connection
    LUMX_FAILED = 71,                 // out of memory, alignment unfinished, binning, bad record
    LUMX_UNKNOWN_DETECTOR_TYPE = 512,
    LUMX_TCP_CONNECT_FAILED = 513,
    LUMX_READ_FAILED = 515,
    LUMX_WRITE_FAILED = 516,
    LUMX_DATAPATH_RESET_FAILED = 517,
    LUMX_LINK_SETUP_FAILED = 518,
    LUMX_IO_ALIGNMENT_FAILED = 519,
    LUMX_HIGH_VOLTAGE_FAILED = 520,
    LUMX_SWITCHING_FAILED = 521,      // idle switching at connect, high-voltage switching
    LUMX_NO_ECHO = 522,
    LUMX_DISCONNECTED = 523,
    LUMX_TIMING_INVALID = 524,        // acquisition time, or the frame rate cannot change
    LUMX_FIRMWARE_UNSUPPORTED = 525,
    LUMX_BANDWIDTH_EXCEEDED = 526,
    LUMX_MULTI_THRESHOLD_FAILED = 527,
    LUMX_TDS_FAILED = 528,
    LUMX_DETECTOR_MISMATCH = 529,
    LUMX_DUMP_SET = 768,              // dump file accepted, or dump switched off
};

#pragma pack(push, 1)
// The sensor thresholds and the kV threshold sweep.
struct LUMX_ThresholdRecord {
    uint8_t Threshold_Low_Coarse;
    uint8_t Threshold_Low_Fine;
    uint8_t Threshold_High_Coarse;
    uint8_t Threshold_High_Fine;
    int32_t Threshold_KV_1;
    int32_t Threshold_KV_2;
    int32_t LowKV[16];
    int32_t HighKV[16];
    int32_t NumMultiThresholdInKV_Low;
    int32_t NumMultiThresholdInKV_High;
    int32_t NumFrames_PerThreshold;
    uint8_t UseOptionThresholdSweep;
};

// The image receiver's address text inside the settings record. A fixed text field: the
// record is packed, and a string object at an odd offset could not be used safely.
constexpr size_t kLumxDataAddressSize = 64;

struct LUMX_AcquisitionSettings {
    uint8_t Dual_Energy;
    double Frame_Rate;
    int32_t Trigger_Type;  // 0 software, 1 hardware, 2 pulse duration
    uint8_t Number_Of_Boards;
    uint8_t Reserved14;
    int32_t Binning_Mode;  // 1 to 4: 1x1, 2x2, 4x4, 8x8
    uint8_t Reserved19;
    int32_t Reserved20;
    int32_t Gap_Time_us;
    uint8_t Imaging_Mode_Word;
    int32_t Transfer_Start_Address;
    int32_t ROI_X;
    int32_t ROI_Width;
    int32_t ROI_Y;
    int32_t ROI_Height;
    int32_t Detector_Width;
    int32_t Sensor_Rows;
    int32_t Data_Mode;  // 1 continuous, 2 fixed number of frames
    int32_t Num_Frames;
    int32_t Reserved65;
    int32_t Pre_Acquisition[3];
    int32_t HV_TC;
    int32_t HV_T1;
    int32_t HV_T2;
    uint8_t Anti_Coincidence;
    int32_t CCR_Type;
    uint8_t Local_CCR;  // set by LUMX_Prepare
    uint8_t Write_Sensor_Configuration;
    int32_t Trigger_Mode;  // 0 sequence, 1 frame, 2 auto-trigger
    int32_t Acquisition_Mode;
    int32_t Auto_Trigger_Threshold;
    int32_t Trigger_Start_Delay;
    uint8_t Send_Frame_Descriptor_Option;
    int32_t Pattern_Selection_Mode;
    int32_t Pattern_Selection_Type[4];
    int32_t Pattern_Selection_Value[4];
    int32_t TDS_PreScaler;
    int32_t Binning_X;
    int32_t Binning_Y;
    int32_t Imaging_Units;
    uint8_t Option_Frames_Interlaced;
    uint8_t Option_Line_Binning;
    char data_address_ip[kLumxDataAddressSize];
    int32_t data_address_port;
};

struct LUMX_TDSRecord {
    int32_t TDS_Step_Size;
    int32_t TDS_Row_Offset;
    int32_t TDS_Frame_Height;
    int32_t TDS_Num_Frames;
    uint8_t TDS_HE_Truncation;
    uint8_t TDS_TE_Truncation;
    uint8_t TDS_Enabled;
    int32_t TDS_Bit_Depth;
};

struct LUMX_Slab {
    int32_t tds_slab_offset;
    int32_t tds_slab_height;
    int32_t tds_slab_type;  // 1 imaging, 2 reference
};

struct LUMX_SlabRecord {
    int32_t num_tds_slabs;
    LUMX_Slab slabs[100];
    uint8_t combine_slabs[100];
    int32_t combination_count;  // written by LUMX_Prepare
};

struct LUMX_IdleSwitching {
    int32_t HV_Idle_TC;
    int32_t HV_Idle_T1;
    int32_t HV_Idle_T2;
    double FrameRate_During_IdleTime;
};
#pragma pack(pop)

static_assert(sizeof(LUMX_ThresholdRecord) == 153);
static_assert(offsetof(LUMX_ThresholdRecord, HighKV) == 76);
static_assert(offsetof(LUMX_ThresholdRecord, NumMultiThresholdInKV_Low) == 140);
static_assert(offsetof(LUMX_ThresholdRecord, UseOptionThresholdSweep) == 152);
static_assert(offsetof(LUMX_AcquisitionSettings, Frame_Rate) == 1);
static_assert(offsetof(LUMX_AcquisitionSettings, Number_Of_Boards) == 13);
static_assert(offsetof(LUMX_AcquisitionSettings, Binning_Mode) == 15);
static_assert(offsetof(LUMX_AcquisitionSettings, Gap_Time_us) == 24);
static_assert(offsetof(LUMX_AcquisitionSettings, Imaging_Mode_Word) == 28);
static_assert(offsetof(LUMX_AcquisitionSettings, ROI_X) == 33);
static_assert(offsetof(LUMX_AcquisitionSettings, Detector_Width) == 49);
static_assert(offsetof(LUMX_AcquisitionSettings, Pre_Acquisition) == 69);
static_assert(offsetof(LUMX_AcquisitionSettings, HV_TC) == 81);
static_assert(offsetof(LUMX_AcquisitionSettings, Anti_Coincidence) == 93);
static_assert(offsetof(LUMX_AcquisitionSettings, CCR_Type) == 94);
static_assert(offsetof(LUMX_AcquisitionSettings, Local_CCR) == 98);
static_assert(offsetof(LUMX_AcquisitionSettings, Trigger_Mode) == 100);
static_assert(offsetof(LUMX_AcquisitionSettings, Send_Frame_Descriptor_Option) == 116);
static_assert(offsetof(LUMX_AcquisitionSettings, Pattern_Selection_Type) == 121);
static_assert(offsetof(LUMX_AcquisitionSettings, Pattern_Selection_Value) == 137);
static_assert(offsetof(LUMX_AcquisitionSettings, TDS_PreScaler) == 153);
static_assert(offsetof(LUMX_AcquisitionSettings, Imaging_Units) == 165);
static_assert(offsetof(LUMX_AcquisitionSettings, Option_Line_Binning) == 170);
static_assert(offsetof(LUMX_AcquisitionSettings, data_address_ip) == 171);
static_assert(offsetof(LUMX_AcquisitionSettings, data_address_port) == 171 + kLumxDataAddressSize);
static_assert(sizeof(LUMX_TDSRecord) == 23);
static_assert(offsetof(LUMX_TDSRecord, TDS_Enabled) == 18);
static_assert(offsetof(LUMX_TDSRecord, TDS_Bit_Depth) == 19);
static_assert(sizeof(LUMX_SlabRecord) == 1308);
static_assert(offsetof(LUMX_SlabRecord, combine_slabs) == 1204);
static_assert(offsetof(LUMX_SlabRecord, combination_count) == 1304);
static_assert(sizeof(LUMX_IdleSwitching) == 20);

// The folder of "detector.cnf", "io.config" and "ccr.config"; unset or empty: the current one.
constexpr const char* kLumxConfigFolderVariable = "LUMX_ZORVATH_X_CONFIG_DIR";

LUMX_API int LUMX_GetVersion();
LUMX_API int LUMX_GetDetectorType(const char* address);
LUMX_API int LUMX_Connect(void** handle, const char* address, const char* localAddress, int unused,
                          uint8_t pcrImagingType, int detectorType, int loadPcr, int* boardCount,
                          LUMX_IdleSwitching idle, int* capability1, int* capability2,
                          int* capability3, int* capability4);
LUMX_API int LUMX_Disconnect(void* handle);
LUMX_API int LUMX_ConnectAndReadRegister(const char* host, const char* localAddress, int port,
                                         uint32_t address, uint32_t* value);
LUMX_API bool LUMX_Zorvath_X_IsAlive(void* handle, const char* host);
LUMX_API int LUMX_GetStatus(void* handle);
LUMX_API int LUMX_Zorvath_X_GetLastErrorMessage(void* handle, char* buffer, int length);
LUMX_API int LUMX_Zorvath_X_DumpCommunicationToFile(const char* path);
LUMX_API int LUMX_DetectorRead(void* handle, uint8_t board, uint32_t address, uint32_t* value);
LUMX_API int LUMX_DetectorWrite(void* handle, uint8_t board, uint32_t address, uint32_t value);
LUMX_API int LUMX_DetectorGeneralCMD(void* handle, uint8_t number, uint32_t address, uint8_t id,
                                     const uint32_t* data);
LUMX_API int LUMX_HVPower(void* handle, int on);
LUMX_API int LUMX_ASICPower();
LUMX_API int LUMX_LoadPCR(void* handle, uint8_t pcrImagingType, int boardCount);
LUMX_API int LUMX_SetIdleSwitching(void* handle, double frameRate, int t1, int t2, int tc);
LUMX_API int LUMX_ChangeFrameRateDuringAcquisition(void* handle, double frameRate, int t1, int t2,
                                                   int tc, uint8_t dual, int gapUs);
LUMX_API int LUMX_Prepare(void* handle, int unused, LUMX_ThresholdRecord* thresholds,
                          LUMX_AcquisitionSettings* settings, LUMX_TDSRecord* tds,
                          LUMX_SlabRecord* slabs);
LUMX_API int LUMX_ASICImagingMode(void* handle, int writeSensorConfiguration,
                                  LUMX_AcquisitionSettings settings, int unused,
                                  LUMX_ThresholdRecord thresholds, int boardCount);
LUMX_API int LUMX_Acquire(void* handle);
LUMX_API int LUMX_Abort(void* handle, int boardCount);
LUMX_API int LUMX_DePrepare(void* handle, uint8_t lowPower, int unused, int boardCount);
