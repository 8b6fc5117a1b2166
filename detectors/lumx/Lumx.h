#pragma once
// The line-scan detector SDK's core: one handle per detector, a registry of typed parameters
// addressed by id or name, a log, and two plug-ins mapped by name from the SDK's own folder: a
// transport module (AcquisitionIface, e.g. "vorn-gige") and a detector-type module
// (DetectorType, e.g. "vorn-v3-det"). Results are status codes, 0 for success.
#include <cstdint>

#define LUMX_API extern "C" __attribute__((visibility("default")))

typedef struct LumxHandle* LUMX_HANDLE;
// (module tag, level, message, user); the result is ignored.
typedef int (*LUMX_LOG_HANDLER)(const char* module, unsigned level, const char* message,
                                void* user);

enum {
    LUMX_SUCCESS = 0,
    LUMX_FAIL = 1,
    LUMX_TIMEOUT = 2,
    LUMX_NOTIMPLEMENTED = 3,
    LUMX_ERR_MEMORY = 4,
    LUMX_ERR_CONTEXTINVALID = 5,
    LUMX_ERR_MODULENOTLOADED = 6,
    LUMX_ERR_INVALIDPARAMETER = 7,
    LUMX_ERR_SIZEINVALID = 8,
    LUMX_ERR_TOOLONG = 9,
    LUMX_ERR_OPENDEVICE = 10,
    LUMX_ERR_CONNECT = 11,
    LUMX_ERR_INDEX = 12,
};

// Log levels.
enum {
    LUMX_LOG_ERROR = 4,
    LUMX_LOG_MEMORY = 8,
    LUMX_LOG_WARNING = 16,
    LUMX_LOG_MESSAGE = 32,
    LUMX_LOG_INFO = 64,
    LUMX_LOG_DEBUG = 128,
};

// Parameter types and the operations a parameter allows.
enum { LUMX_TYPE_STRING = 0, LUMX_TYPE_INT = 1 };
enum { LUMX_OP_GET = 1, LUMX_OP_SET = 2, LUMX_OP_READ = 4, LUMX_OP_WRITE = 8 };

// Parameter ids: 0x1 core, 0x2 transport, 0x4 detector-type module.
enum : uint32_t {
    LUMX_Px_DetectorType = 0x10000001,
    LUMX_Px_AcquisitionIface = 0x10000002,
    LUMX_Px_CommsDebugging = 0x10000003,
    LUMX_Px_MinimumOutstanding = 0x10000004,
    LUMX_Px_LogFile = 0x10000005,
    LUMX_Px_LineWidth = 0x10000006,
    LUMX_Px_LineTime = 0x10000007,
    LUMX_Px_ModuleType = 0x10000008,
    LUMX_Px_DiodePitch = 0x10000009,
    LUMX_Px_ActiveChannels = 0x1000000A,
    LUMX_Pa_ThreadPriority = 0x2000000D,
    LUMX_Pa_DeviceAddress = 0x2000000F,
    LUMX_Pa_ImageDataPort = 0x20000012,
    LUMX_Pa_ImageDataSocketRcvBuf = 0x20000013,
    LUMX_Pd_Run = 0x40000001,
    LUMX_Pd_IntegrationTime = 0x40000002,
    LUMX_Pd_IntegrationTimeAB = 0x40000003,
    LUMX_Pd_IntegrationTimeCD = 0x40000004,
    LUMX_Pd_SaveEEPROM = 0x40000005,
    LUMX_Pd_SubSamples = 0x40000006,
    LUMX_Pd_NumberOfDHModules = 0x4000000A,
    LUMX_Pd_NumberOfSPModules = 0x4000000B,
    LUMX_Pd_HostBusSpeed = 0x4000000C,
    LUMX_Pd_DHReadoutMode = 0x4000000F,
    LUMX_Pd_SPReadoutMode = 0x40000010,
    LUMX_Pd_HeaderMode = 0x40000011,
    LUMX_Pd_PCLKGate = 0x40000012,
    LUMX_Pd_SPTestMode = 0x40000013,
    LUMX_Pd_ExtTriggerMode = 0x40000014,
    LUMX_Pd_ASICSpeed = 0x40000015,
    LUMX_Pd_ASICConfig = 0x40000016,
    LUMX_Pd_SendASICConfig = 0x40000017,
    LUMX_Pd_SPFirmwareVersion = 0x40000018,
    LUMX_Pd_SPProductVersion = 0x40000019,
    LUMX_Pd_ASICLegacyConfig = 0x4000002C,
    LUMX_Pd_Hold = 0x4000002E,
    LUMX_Pd_AutoSendAdvSettings = 0x4000002F,
    LUMX_Pd_SPBoardTemperature = 0x40000033,
    LUMX_Pd_SPBoardHumidity = 0x40000034,
};

LUMX_API int lumx_allocx(int unused, LUMX_HANDLE* out);
LUMX_API int lumx_free(LUMX_HANDLE handle);
LUMX_API int lumx_addloghandler(LUMX_HANDLE handle, LUMX_LOG_HANDLER handler, void* user);
// 1 for a valid handle: handlers stay until the handle is freed.
LUMX_API int lumx_removeloghandler(LUMX_HANDLE handle);

// Set changes the cached value, write sends it to the device at once; get returns the cached
// value, read asks the device. The indices travel unchanged to the parameter's owner.
LUMX_API int lumx_set_s(LUMX_HANDLE handle, uint32_t id, const char* text);
LUMX_API int lumx_set_i(LUMX_HANDLE handle, uint32_t id, int value);
LUMX_API int lumx_set_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int value);
LUMX_API int lumx_write_i(LUMX_HANDLE handle, uint32_t id, int value);
LUMX_API int lumx_write_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int value);
LUMX_API int lumx_get_i(LUMX_HANDLE handle, uint32_t id, int* out);
LUMX_API int lumx_get_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int* out);
LUMX_API int lumx_read_i(LUMX_HANDLE handle, uint32_t id, int* out);
LUMX_API int lumx_read_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int* out);
// The first parameter of that exact name whose id shares a bit with mask; 7 when none.
LUMX_API int lumx_parametergetidbyname(LUMX_HANDLE handle, const char* name, unsigned mask,
                                       unsigned* id);
// Sets the parameters a configuration file names, section by section.
LUMX_API int lumx_configurefromfile(LUMX_HANDLE handle, const char* path);

// Sends the cached detector setup (opening the transport when needed).
LUMX_API int lumx_configure(LUMX_HANDLE handle);
// Reads the detector's setup into the cache.
LUMX_API int lumx_configurefromdetector(LUMX_HANDLE handle);
LUMX_API int lumx_close(LUMX_HANDLE handle);
LUMX_API int lumx_start(LUMX_HANDLE handle, int linesPerBlock);
LUMX_API int lumx_stop(LUMX_HANDLE handle);
// Waits up to timeoutMs for the next full block; 1 and a null block when none came.
LUMX_API int lumx_getblock(LUMX_HANDLE handle, void** block, int timeoutMs);
LUMX_API int lumx_releaseblock(LUMX_HANDLE handle);
// Raw bytes to and from the detector's serial port `port` of the transport.
LUMX_API int lumx_send(LUMX_HANDLE handle, const void* data, int length, int port);
LUMX_API int lumx_recv(LUMX_HANDLE handle, void* data, int* length, int port);
