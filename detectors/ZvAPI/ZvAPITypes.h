#pragma once
// Types shared by the photon-counting detector API, its implementations and their callers.
#include <cstdint>

using TOLBEK_ReturnCode = int;
// The return codes of the API and its implementations; the protocol library's own codes pass
// through unchanged.
enum : TOLBEK_ReturnCode {
    ZV_RESULT_SUCCESS = 1,
    ZV_RESULT_NO_BOARDS = 5,            // boards not enumerated, system header not recognised
    ZV_RESULT_NO_IMPLEMENTATION = 6,    // the lifecycle members without an implementation
    ZV_RESULT_NO_ANSWER = 12,           // the detector does not answer
    ZV_RESULT_NOT_AVAILABLE = 14,       // no implementation or handle, no answer, no dump file
    ZV_RESULT_SUPPLY_NOT_GOOD = 35,     // the 1.8 V supply never reported good
    ZV_RESULT_NO_DATA_PACKETS = 42,     // the detector's data packet size is zero
    ZV_RESULT_WRONG_STATE = 66,         // not configured or prepared, acquiring, not supported
    ZV_RESULT_FAILED = 71,              // refused or failed; the last error text tells why
    ZV_RESULT_EMPTY_ROI = 272,          // SetROI with a width or height of 0
};
using TOLBEK_LogType = int;
using TOLBEK_DistributionMode = int;
using TOLBEK_Retransmission = int;

enum ZvAPI_Enum_DetectorType : int {
    ZvAPI_DETECTOR_UNKNOWN = 0,
    ZvAPI_DETECTOR_KELMORA = 1,
    ZvAPI_DETECTOR_ZORVATH_X = 2,
    ZvAPI_DETECTOR_ZORVATH_POE = 3,
    ZvAPI_DETECTOR_ZORVATH_TOLVERA = 4,
    ZvAPI_DETECTOR_RENVO = 5,
    ZvAPI_DETECTOR_KORVE = 6,
    ZvAPI_DETECTOR_ZORVATH_TDI = 7,
    ZvAPI_DETECTOR_ZORVATH_TDIX = 8,
    ZvAPI_DETECTOR_ZORVATH_OEM = 9,
};
enum ZvAPI_Enum_EnergyMode : int { ZV_ENERGY_SINGLE = 0, ZV_ENERGY_DUAL = 1 };
enum ZvAPI_Enum_TriggerMode : int {
    ZV_TRIGGERMODE_SEQUENCE = 0,
    ZV_TRIGGERMODE_FRAME = 1,
    ZV_TRIGGERMODE_AUTOTRIG = 2,
};
enum ZvAPI_Enum_TriggerType : int {
    ZV_TRIGGERTYPE_SOFTWARE = 0,
    ZV_TRIGGERTYPE_HARDWARE = 1,
    ZV_TRIGGERTYPE_PULSEDURATION = 2,
};
enum ZvAPI_Enum_BinningMode : int {
    ZV_BINNINGMODE_1X1 = 1,
    ZV_BINNINGMODE_2X2 = 2,
    ZV_BINNINGMODE_4X4 = 3,
    ZV_BINNINGMODE_8X8 = 4,
};
enum TOLBEK_DataMode : int { TOLBEK_DM_CONTINUOUS = 1, TOLBEK_DM_FIXED_NUMBER = 2 };
enum ZvAPI_Enum_AcquisitionMode : int {
    ZV_ACQMODE_AS_SET = 0,
    ZV_ACQMODE_TDS_OFF = 1,
    ZV_ACQMODE_TDS_ON = 2,
    ZV_ACQMODE_FRAME_SUMMING = 3,
    ZV_ACQMODE_INTENSITY_SAMPLING = 4,
};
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
struct ZVAPI_TDSSlab {
    int32_t Offset;
    int32_t Height;
    int32_t Type;
};
struct ZVAPI_TDSSettings_Slabs {
    int32_t NumSlabs;
    ZVAPI_TDSSlab Slabs[100];
    uint8_t Combine[100];
};
struct ZVAPI_StabilizationFrequency {
    uint32_t T1;
    uint32_t T2;
    uint32_t TC;
};
struct ZVAPI_PatternGeneration {
    uint8_t Mode;
    uint8_t Types[4];
    uint16_t Values[4];
};
#pragma pack(pop)
static_assert(sizeof(ZVAPI_TDSSettings) == 23);
static_assert(sizeof(ZVAPI_TDSSettings_Slabs) == 1304);
static_assert(sizeof(ZVAPI_StabilizationFrequency) == 12);
static_assert(sizeof(ZVAPI_PatternGeneration) == 13);

// Board status; only the Kelmora implementation fills it: 17 scaled values, then the alive
// register as read.
#pragma pack(push, 1)
struct ZVAPI_DetectorStatusStruct {
    double Values[17];
    uint32_t Alive;
};
#pragma pack(pop)
static_assert(sizeof(ZVAPI_DetectorStatusStruct) == 140);
