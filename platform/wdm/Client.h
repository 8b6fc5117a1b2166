#pragma once
// The client side of the driver frame: finding a device by its interface, opening it and
// sending it requests, in the shapes of the Windows file and SetupAPI calls. Failures set
// the calling thread's last error; a failed driver status arrives as the Windows error
// the system would give (its own customer codes unchanged). A driver that is gone makes
// every call fail with ERROR_DEVICE_NOT_CONNECTED; no call waits longer than the handle's
// reply timeout for its answer, while a request the driver keeps (a read waiting for lines)
// waits until the driver completes it or is gone.
#include <cstddef>
#include <cstdint>

#include "platform/wdm/Status.h"
#include "platform/wdm/Wdm.h"

namespace wdm {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t(0));

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t OPEN_EXISTING = 3;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// `path` is a device path from SetupDiGetDeviceInterfaceDetail or "\\.\Name" for a named
// device.
HANDLE CreateFileA(const char* path, uint32_t access, uint32_t shareMode, void* security,
                   uint32_t disposition, uint32_t flags, HANDLE templateFile);
bool DeviceIoControl(HANDLE device, uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned, void* overlapped);
bool ReadFile(HANDLE file, void* buffer, uint32_t length, uint32_t* read, void* overlapped);
bool CloseHandle(HANDLE handle);

// Memory a driver writes a read into directly, as a Windows driver writes into the caller's
// locked pages: a ReadFile into the start of such a buffer, of at most its size, lands there
// without passing through the handle's own read buffer (one copy of the lines less). Any
// other buffer reads as before. The memory starts zeroed.
class ReadBuffer {
public:
    ReadBuffer() = default;
    // Empty (data() null) when the system has no memory for it.
    explicit ReadBuffer(size_t bytes);
    ~ReadBuffer() { Release(); }
    ReadBuffer(ReadBuffer&& other) noexcept;
    ReadBuffer& operator=(ReadBuffer&& other) noexcept;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }
    void Release();

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// How long one request may wait for its reply before the handle counts as broken.
constexpr int kReplyTimeoutMs = 10000;

using HDEVINFO = void*;
constexpr uint32_t DIGCF_PRESENT = 0x2;
constexpr uint32_t DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVICE_INTERFACE_DATA {
    uint32_t cbSize;
    GUID InterfaceClassGuid;
    uint32_t Flags;
    uintptr_t Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    uint32_t cbSize;
    char DevicePath[1];
};

// Devices whose interface of `guid` is enabled now, in a stable order.
HDEVINFO SetupDiGetClassDevsA(const GUID* guid, const char* enumerator, void* parent,
                              uint32_t flags);
bool SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfo, const GUID* guid, uint32_t index,
                                 SP_DEVICE_INTERFACE_DATA* data);
bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, uint32_t size,
                                      uint32_t* required, void* deviceInfo);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);

}  // namespace wdm
