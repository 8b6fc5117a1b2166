#pragma once
// The frame and line library over the line-scan SDK: one handle wraps one SDK handle, reads a
// configuration file, picks the detector class of the mapped detector-type module and runs a
// line thread that configures and starts the detector, decodes each block of 10 lines into
// diode values, keeps the latest 1024 lines and reconnects by itself. Results are 0 for
// success or a code (5 invalid handle, 7 unknown detector or bad argument, ...).
#define VORN_API extern "C" __attribute__((visibility("default")))

typedef struct VornHandle VornHandle;

// Energy bands, lines and width in diodes, then lines × width values, line after line.
typedef struct VornFrame {
    int energyBands;
    int lines;
    int width;
    int values[1];
} VornFrame;

// Capacity N, then N values.
typedef struct VornDiodeArray {
    int capacity;
    int values[1];
} VornDiodeArray;

VORN_API VornHandle* vorn_create(void);
VORN_API int vorn_allocx(int unused, VornHandle** out);
VORN_API int vorn_free(VornHandle* handle);
VORN_API int vorn_getlumx(VornHandle* handle, void** out);
VORN_API int vorn_configurefromfile(VornHandle* handle, const char* path);
VORN_API int vorn_getstatus(VornHandle* handle, int* lines, int* rate, int* errors);
VORN_API int vorn_start(VornHandle* handle);
VORN_API int vorn_stop(VornHandle* handle);
VORN_API int vorn_configure(VornHandle* handle);
VORN_API int vorn_getlinemetrics(VornHandle* handle, int* bands, int* diodes, int* bytes);
// Waits up to 100 ms for the next decoded block; *waiting: lines ready, 0 when none came.
VORN_API int vorn_beginread(VornHandle* handle, int* waiting);
// The next waiting line of one band; valid until the next vorn_readdiodes.
VORN_API int vorn_readdiodes(VornHandle* handle, int band, void** data);
VORN_API int vorn_copydiodes(VornHandle* handle, int band, VornDiodeArray** array);
VORN_API int vorn_endread(VornHandle* handle);
VORN_API int vorn_startacquiring(VornHandle* handle, int lines);
VORN_API int vorn_stopacquiring(VornHandle* handle);
// Copies the lines the grabber has captured so far into the frame.
VORN_API int vorn_readframe(VornHandle* handle, VornFrame** frame);
VORN_API int vorn_snapframe(VornHandle* handle, VornFrame** frame, int milliseconds);
