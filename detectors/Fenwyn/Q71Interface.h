#pragma once
/* The ten entry points of a camera interface library as the toolkit calls them; looked up by
   name in the library that the configuration's intf_dll names. Every int32_t result is 0 on
   success. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*intf_init_fn)(const char* config_path, int32_t unit);
typedef int32_t (*intf_serial_read_fn)(void* handle, char* buffer, int32_t* count, uint32_t timeout);
typedef int32_t (*intf_serial_write_fn)(void* handle, const char* bytes, int32_t* count,
                                        uint32_t timeout);
typedef int32_t (*intf_set_frame_size_fn)(void* handle, uint32_t width, uint32_t height);
typedef int32_t (*intf_flush_frame_fn)(void* handle);
typedef int32_t (*intf_daq_start_fn)(void* handle);
typedef int32_t (*intf_daq_get_frame_fn)(void* handle, void* buffer, uint32_t size);
typedef int32_t (*intf_daq_stop_fn)(void* handle);
typedef int32_t (*intf_close_fn)(void* handle);
typedef const char* (*intf_get_error_msg_fn)(void* handle);

#ifdef __cplusplus
}
#endif
