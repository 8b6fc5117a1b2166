#pragma once
// The USB kit's calls as the detector test tools use them: a driver handle that reports the
// boards matching its table through attach and detach callbacks (on the hotplug watcher's
// thread), transfers on the default pipe and on the other pipes with time-outs, a halt that
// ends a waiting transfer, and the kit's thread and mutex helpers. Built on plat::usb's
// devices and Hotplug; a zero result is success.
#include <cstdint>

using WDU_DRIVER_HANDLE = void*;
using WDU_DEVICE_HANDLE = void*;

// Results (our own numbering; zero is success).
enum : uint32_t {
    WD_STATUS_SUCCESS = 0,
    WD_STATUS_INVALID_PARAMETER = 0x20000001,
    WD_STATUS_DEVICE_GONE = 0x20000002,
    WD_STATUS_TIME_OUT = 0x20000003,
    WD_STATUS_ABORTED = 0x20000004,
    WD_STATUS_TRANSFER_FAILED = 0x20000005,
    WD_STATUS_NO_WATCHER = 0x20000006,
    WD_STATUS_NO_RESOURCES = 0x20000007,
};

struct WDU_MATCH_TABLE {
    uint16_t vendorId = 0, productId = 0;  // 0: any
    uint8_t deviceClass = 0, deviceSubClass = 0;
    uint8_t interfaceClass = 0, interfaceSubClass = 0, interfaceProtocol = 0;
};

struct WDU_INTERFACE_DESCRIPTOR {
    uint8_t interfaceNumber = 0, alternateSetting = 0, interfaceClass = 0;
};
struct WDU_ALTERNATE_SETTING {
    WDU_INTERFACE_DESCRIPTOR descriptor;
};
struct WDU_INTERFACE {
    WDU_ALTERNATE_SETTING* alternateSettings = nullptr;  // the first of them
    uint32_t alternateSettingCount = 0;
    WDU_ALTERNATE_SETTING* activeAlternateSetting = nullptr;
};
struct WDU_DEVICE_DESCRIPTOR {
    uint16_t vendorId = 0, productId = 0;
};
struct WDU_DEVICE {
    WDU_DEVICE_DESCRIPTOR descriptor;
    WDU_INTERFACE* activeInterface[1] = {nullptr};
};

// Attach: true takes the device. Both run on the watcher's thread; after detach returns the
// handle is gone.
using WDU_ATTACH_CALLBACK = bool (*)(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* userData);
using WDU_DETACH_CALLBACK = bool (*)(WDU_DEVICE_HANDLE device, void* userData);
using WDU_POWER_CALLBACK = bool (*)(WDU_DEVICE_HANDLE device, uint32_t state, void* userData);

struct WDU_EVENT_TABLE {
    WDU_ATTACH_CALLBACK attach = nullptr;
    WDU_DETACH_CALLBACK detach = nullptr;
    WDU_POWER_CALLBACK power = nullptr;  // never called
    void* userData = nullptr;
};

// Only the first match entry's vendor and product id select devices.
uint32_t WDU_Init(WDU_DRIVER_HANDLE* driver, const WDU_MATCH_TABLE* matchTable, uint32_t matchCount,
                  const WDU_EVENT_TABLE* events, const char* license, uint32_t options);
// Ends the watcher; devices still taken get their detach first. Never from a callback.
void WDU_Uninit(WDU_DRIVER_HANDLE driver);
// setup: request type, request, value (2 bytes LE), index (2), length (2).
uint32_t WDU_TransferDefaultPipe(WDU_DEVICE_HANDLE device, uint32_t read, uint32_t options,
                                 void* buffer, uint32_t size, uint32_t* transferred,
                                 const uint8_t setup[8], uint32_t timeoutMs);
uint32_t WDU_Transfer(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read, uint32_t options,
                      void* buffer, uint32_t size, uint32_t* transferred, const uint8_t* setup,
                      uint32_t timeoutMs);
// Ends a transfer waiting on the pipe (from any thread) with WD_STATUS_ABORTED.
uint32_t WDU_HaltTransfer(WDU_DEVICE_HANDLE device, uint32_t pipe);

using WD_THREAD_HANDLE = void*;
using WD_MUTEX_HANDLE = void*;
uint32_t ThreadStart(WD_THREAD_HANDLE* thread, void (*function)(void*), void* context);
// Waits up to ms for the thread to end; true when it has.
bool ThreadWaitFor(WD_THREAD_HANDLE thread, uint32_t ms);
// Waits for the thread to end and frees the handle.
void ThreadJoin(WD_THREAD_HANDLE thread);
uint32_t OsMutexCreate(WD_MUTEX_HANDLE* mutex);
void OsMutexLock(WD_MUTEX_HANDLE mutex);
void OsMutexUnlock(WD_MUTEX_HANDLE mutex);
void OsMutexClose(WD_MUTEX_HANDLE mutex);
