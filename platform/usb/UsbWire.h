#pragma once
// The frames on a served device's socket. Each transfer is a request frame and its reply
// frame, little-endian, each led by the size of the rest:
//   request: u32 size, u32 sequence, u8 kind (1 control, 2 bulk, 3 clear halt),
//            u8 request type (control) or endpoint, u8 request, u8 0, u16 value, u16 index,
//            u32 length, u32 time-out in ms, then `length` bytes for host-to-device;
//   reply:   u32 size, u32 sequence, i32 result (bytes or a negative error), then the bytes
//            read for device-to-host.
// A client opens one connection for endpoint 0 and one for each other endpoint it uses, so
// a bulk read that waits does not hold up commands.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::usb::wire {

enum Kind : uint8_t { kControl = 1, kBulk = 2, kClearHalt = 3 };

constexpr size_t kRequestHeader = 20;  // after the size word
constexpr size_t kReplyHeader = 8;     // after the size word
// The largest transfer a frame carries; a frame announcing more is a broken peer.
constexpr size_t kMaxTransfer = 16u << 20;

struct Request {
    uint32_t sequence = 0;
    uint8_t kind = 0;
    uint8_t endpoint = 0;  // request type for a control transfer
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;
    uint32_t timeoutMs = 0;

    bool DeviceToHost() const { return (endpoint & 0x80) != 0; }
};

// The size word and the request header (4 + kRequestHeader bytes), without the data.
void EncodeRequestHead(const Request& r, uint8_t* out);
void EncodeRequest(const Request& r, std::vector<uint8_t>* out);
// False for a header that is not a request of a known kind or a length out of range.
bool DecodeRequest(const uint8_t* body, size_t size, Request* r);

// Whole frames on a blocking stream socket, within a deadline (timeoutMs 0: none). 0 when
// done, kErrorTimeout, kErrorNoDevice when the peer closed, kErrorIo otherwise.
int SendAll(int fd, const uint8_t* data, size_t size, unsigned timeoutMs);
int ReceiveAll(int fd, uint8_t* data, size_t size, unsigned timeoutMs);

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace plat::usb::wire
