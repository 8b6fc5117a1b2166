#pragma once
// What the driver host and its clients share: the device folder and the messages on a
// device socket. Internal to platform/wdm.
#include <cstddef>
#include <cstdint>
#include <string>

namespace wdm::channel {

// The owner's folder for device sockets: "devices" in the runtime folder of the named
// objects (plat::RuntimeFolder). Both created 0700; a folder that is not a directory of this
// user or is open to others is refused (empty result, errno set).
std::string DeviceFolder(bool create);

constexpr uint32_t kMagic = 0x4D445754;  // "TWDM"
constexpr uint32_t kVersion = 1;

enum Op : uint32_t { OpOpen = 1, OpDeviceControl = 2, OpRead = 3, OpAttachBuffer = 4 };

struct Request {
    uint32_t op;
    uint32_t code;       // open: magic; device control: control code
    uint32_t inLength;   // bytes that follow
    uint32_t outLength;  // open: version; read: bytes wanted in the shared buffer
};

struct Reply {
    uint32_t status;       // NTSTATUS
    uint32_t information;  // bytes: device control output that follows, read bytes placed
};

// Largest input or output of one device control (the buffer-window codes' 4 MiB and some).
constexpr uint32_t kMaxTransfer = 0x400000 + 4096;

// `n` rounded up to whole pages.
size_t PageRound(size_t n);

// `size` bytes (whole pages) of fresh zeroed memory that a descriptor passed to another
// process maps as well, mapped here; its descriptor in `*fd`, which the caller closes. Null
// when the system refuses.
void* MapSharedMemory(const char* name, size_t size, int* fd);

// Blocking whole transfers; false on error or end of stream.
bool SendAll(int fd, const void* data, size_t length);
bool ReceiveAll(int fd, void* data, size_t length);
// A message and the bytes that follow it in one send where the socket takes them whole, so
// that the peer wakes once for both.
bool SendTogether(int fd, const void* head, size_t headLength, const void* tail,
                  size_t tailLength);
// One request with a file descriptor attached (SCM_RIGHTS).
bool SendWithDescriptor(int fd, const void* data, size_t length, int descriptor);
// Receives exactly `length` bytes; a descriptor that came along is stored (else -1).
bool ReceiveWithDescriptor(int fd, void* data, size_t length, int* descriptor);

}  // namespace wdm::channel
