#pragma once
// The line-scan detector SDK, narrowed to what the KL detector classes use: one handle per
// detector, a registry of typed parameters, the GigE transport "vorn-gige" and the V3
// detector-type module "vorn-v3-det" built in. Results are status codes, 0 for success.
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
enum { LUMX_LOG_ERROR = 4, LUMX_LOG_WARNING = 16, LUMX_LOG_INFO = 64, LUMX_LOG_DEBUG = 128 };

// Parameter ids: 0x1 core, 0x2 transport, 0x4 detector-type module.
enum : uint32_t {
    LUMX_Px_DetectorType = 0x10000001,
    LUMX_Px_AcquisitionIface = 0x10000002,
    LUMX_Px_MinimumOutstanding = 0x10000004,
    LUMX_Px_LineWidth = 0x10000006,
    LUMX_Px_LineTime = 0x10000007,
    LUMX_Pa_DeviceAddress = 0x2000000F,
    LUMX_Pa_ImageDataPort = 0x20000012,
    LUMX_Pd_Run = 0x40000001,
    LUMX_Pd_IntegrationTime = 0x40000002,
    LUMX_Pd_IntegrationTimeAB = 0x40000003,
    LUMX_Pd_IntegrationTimeCD = 0x40000004,
    LUMX_Pd_SubSamples = 0x40000006,
    LUMX_Pd_NumberOfDHModules = 0x4000000A,
    LUMX_Pd_NumberOfSPModules = 0x4000000B,
    LUMX_Pd_HostBusSpeed = 0x4000000C,
    LUMX_Pd_DHReadoutMode = 0x4000000F,
    LUMX_Pd_SPReadoutMode = 0x40000010,
    LUMX_Pd_HeaderMode = 0x40000011,
    LUMX_Pd_ExtTriggerMode = 0x40000014,
    LUMX_Pd_ASICConfig = 0x40000016,
    LUMX_Pd_Hold = 0x4000002E,
};

LUMX_API int lumx_allocx(int unused, LUMX_HANDLE* out);
LUMX_API int lumx_free(LUMX_HANDLE handle);
LUMX_API int lumx_addloghandler(LUMX_HANDLE handle, LUMX_LOG_HANDLER handler, void* user);
LUMX_API int lumx_set_s(LUMX_HANDLE handle, uint32_t id, const char* text);
LUMX_API int lumx_set_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int value);
LUMX_API int lumx_get_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int* out);
LUMX_API int lumx_write_ii(LUMX_HANDLE handle, uint32_t id, int first, int second, int value);
LUMX_API int lumx_configure(LUMX_HANDLE handle);
LUMX_API int lumx_start(LUMX_HANDLE handle, int linesPerBlock);
LUMX_API int lumx_stop(LUMX_HANDLE handle);
// Waits up to timeoutMs for the next full block; 1 and a null block when none came.
LUMX_API int lumx_getblock(LUMX_HANDLE handle, void** block, int timeoutMs);
LUMX_API int lumx_releaseblock(LUMX_HANDLE handle);
