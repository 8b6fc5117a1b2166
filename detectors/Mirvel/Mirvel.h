/*
 * Exposes the detectors as plain C calls, where a handle names the open library and a slot number
 * picks the detector. Lines are read in a fixed order: MIRVA_BeginLineReadOut gives the count
 * waiting, MIRVA_ReadNextLine takes them one at a time, and MIRVA_EndLineReadOut closes the
 * read-out.
 */
#pragma once
// The USB detector interface library: up to four line detectors per handle, each in a slot
// (0 to 3). Results are 1 (done) or 0; the library error (MIRVA_GetLastError with a null
// handle) says why: 0 success, 1 null handle, 3 bad or unattached slot, 4 wrong or closed
// handle.
#include <cstdint>

// C linkage keeps the names unmangled for lookup at run time; default visibility exports them even
// from a build that hides symbols.
#define MIRVA_API extern "C" __attribute__((visibility("default")))

typedef void* MIRVA_HANDLE;

MIRVA_API void MIRVA_GetLibVersion(int16_t* major, int16_t* minor);
MIRVA_API void MIRVA_GetDrvVersion(int16_t* major, int16_t* minor);
MIRVA_API MIRVA_HANDLE MIRVA_OpenEx(const char* connection);
MIRVA_API MIRVA_HANDLE MIRVA_Open();
MIRVA_API int32_t MIRVA_Close(MIRVA_HANDLE handle);
MIRVA_API int32_t MIRVA_GetLastError(MIRVA_HANDLE handle);
// Bit n of the mask stands for slot n: a detector in slot 3 alone gives 8.
MIRVA_API int32_t MIRVA_GetDetectorConnected(MIRVA_HANDLE handle, uint8_t* mask);
MIRVA_API int32_t MIRVA_GetDetectorInfo(MIRVA_HANDLE handle, int32_t slot, int32_t* diodes,
                                        float* pitch);
MIRVA_API int32_t MIRVA_GetDetectorMetrics(MIRVA_HANDLE handle, int32_t slot, uint32_t* record);
MIRVA_API int32_t MIRVA_GetScanInfo(MIRVA_HANDLE handle, int32_t slot, int32_t* rate, float* speed);
MIRVA_API int32_t MIRVA_SetLineRate(MIRVA_HANDLE handle, int32_t slot, int32_t rate);
// The speed is in m/min: 30 at a pitch of 0.8 mm is 500 mm/s, or 625 lines/s.
MIRVA_API int32_t MIRVA_SetBeltspeed(MIRVA_HANDLE handle, int32_t slot, int32_t speed);
MIRVA_API int32_t MIRVA_GetLineRate(MIRVA_HANDLE handle, int32_t slot, int32_t* rate);
MIRVA_API int32_t MIRVA_BeginLineReadOut(MIRVA_HANDLE handle, int32_t slot, int32_t* count);
// No length is passed, so the buffer must hold the slot's full diode count. The last line also
// returns 0; only a nonzero library error marks a failure.
MIRVA_API int32_t MIRVA_ReadNextLine(MIRVA_HANDLE handle, int32_t slot, uint16_t* line);
MIRVA_API int32_t MIRVA_EndLineReadOut(MIRVA_HANDLE handle, int32_t slot);
MIRVA_API int32_t MIRVA_FlushBuffers(MIRVA_HANDLE handle, int32_t slot);
MIRVA_API int32_t MIRVA_SetGainSwitch(MIRVA_HANDLE handle, int32_t slot, int32_t on);
MIRVA_API int32_t MIRVA_SelectResolution(MIRVA_HANDLE handle, int32_t slot, int32_t on);
MIRVA_API int32_t MIRVA_SetExtTriggerMode(MIRVA_HANDLE handle, int32_t slot, int32_t external);
MIRVA_API int32_t MIRVA_SetExposureTime(MIRVA_HANDLE handle, int32_t slot, uint16_t exposure);
MIRVA_API int32_t MIRVA_SetTestMode(MIRVA_HANDLE handle, int32_t slot, int32_t on);
MIRVA_API int32_t MIRVA_GetTransportErrors(MIRVA_HANDLE handle, int32_t slot, int32_t* packet,
                                           int32_t* sync, int32_t* sequence, int32_t* line);
MIRVA_API int32_t MIRVA_GetFirmwareVersion(MIRVA_HANDLE handle, int32_t slot, char* text,
                                           int32_t length);
