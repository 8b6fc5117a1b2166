// The shared library's own object: its exports come whole from mirvel_core, by name and by
// ordinal (1 to 24, the names in alphabetical order).
#include "detectors/Mirvel/Mirvel.h"
#include "platform/module/Module.h"

namespace {

const plat::FARPROC kOrdinals[] = {
        nullptr,
        reinterpret_cast<plat::FARPROC>(&MIRVA_BeginLineReadOut),      // 1
        reinterpret_cast<plat::FARPROC>(&MIRVA_Close),                 // 2
        reinterpret_cast<plat::FARPROC>(&MIRVA_EndLineReadOut),        // 3
        reinterpret_cast<plat::FARPROC>(&MIRVA_FlushBuffers),          // 4
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetDetectorConnected),  // 5
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetDetectorInfo),       // 6
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetDetectorMetrics),    // 7
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetDrvVersion),         // 8
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetFirmwareVersion),    // 9
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetLastError),          // 10
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetLibVersion),         // 11
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetLineRate),           // 12
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetScanInfo),           // 13
        reinterpret_cast<plat::FARPROC>(&MIRVA_GetTransportErrors),    // 14
        reinterpret_cast<plat::FARPROC>(&MIRVA_Open),                  // 15
        reinterpret_cast<plat::FARPROC>(&MIRVA_OpenEx),                // 16
        reinterpret_cast<plat::FARPROC>(&MIRVA_ReadNextLine),          // 17
        reinterpret_cast<plat::FARPROC>(&MIRVA_SelectResolution),      // 18
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetBeltspeed),          // 19
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetExposureTime),       // 20
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetExtTriggerMode),     // 21
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetGainSwitch),         // 22
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetLineRate),           // 23
        reinterpret_cast<plat::FARPROC>(&MIRVA_SetTestMode),           // 24
};

}  // namespace

PLAT_EXPORT_ORDINAL_TABLE(kOrdinals)
