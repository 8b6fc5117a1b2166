#pragma once
// The byte layouts of the encapsulation layer and of CIP requests, read with every length
// checked against the bytes actually there. Little-endian throughout, except the socket
// address of a list-identity reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::eip {

constexpr size_t kEncapHeaderSize = 24;

// Encapsulation commands.
constexpr uint16_t kCmdNop = 0x0000;
constexpr uint16_t kCmdListServices = 0x0004;
constexpr uint16_t kCmdListIdentity = 0x0063;
constexpr uint16_t kCmdListInterfaces = 0x0064;
constexpr uint16_t kCmdRegisterSession = 0x0065;
constexpr uint16_t kCmdUnRegisterSession = 0x0066;
constexpr uint16_t kCmdSendRRData = 0x006F;
constexpr uint16_t kCmdSendUnitData = 0x0070;

// Encapsulation status codes.
constexpr uint32_t kEncapUnsupportedCommand = 0x0001;
constexpr uint32_t kEncapBadData = 0x0003;
constexpr uint32_t kEncapInvalidSession = 0x0064;
constexpr uint32_t kEncapInvalidLength = 0x0065;
constexpr uint32_t kEncapUnsupportedProtocol = 0x0069;

// Common packet format item types.
constexpr uint16_t kItemNullAddress = 0x0000;
constexpr uint16_t kItemListIdentity = 0x000C;
constexpr uint16_t kItemConnectedAddress = 0x00A1;
constexpr uint16_t kItemConnectedData = 0x00B1;
constexpr uint16_t kItemUnconnectedData = 0x00B2;
constexpr uint16_t kItemListServices = 0x0100;
constexpr uint16_t kItemSockaddrOT = 0x8000;
constexpr uint16_t kItemSockaddrTO = 0x8001;
constexpr uint16_t kItemSequencedAddress = 0x8002;

// CIP general status codes.
constexpr uint8_t kCipSuccess = 0x00;
constexpr uint8_t kCipConnectionFailure = 0x01;
constexpr uint8_t kCipResourceUnavailable = 0x02;
constexpr uint8_t kCipPathSegmentError = 0x04;
constexpr uint8_t kCipPathDestinationUnknown = 0x05;
constexpr uint8_t kCipServiceNotSupported = 0x08;
constexpr uint8_t kCipAttributeNotSettable = 0x0E;
constexpr uint8_t kCipNotEnoughData = 0x13;
constexpr uint8_t kCipAttributeNotSupported = 0x14;
constexpr uint8_t kCipTooMuchData = 0x15;

struct EncapHeader {
    uint16_t command = 0;
    uint16_t length = 0;
    uint32_t session = 0;
    uint32_t status = 0;
    uint8_t context[8] = {};
    uint32_t options = 0;
};

// Reads from a byte range; every read past the end fails and stays failed.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool U8(uint8_t& v);
    bool U16(uint16_t& v);
    bool U32(uint32_t& v);
    bool Bytes(size_t n, const uint8_t*& at);
    bool Skip(size_t n);
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    const uint8_t* Here() const { return p_; }
    bool Ok() const { return ok_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

void PutU8(std::vector<uint8_t>& out, uint8_t v);
void PutU16(std::vector<uint8_t>& out, uint16_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t n);

bool ParseEncapHeader(const uint8_t* data, size_t size, EncapHeader& header);
void PutEncapHeader(std::vector<uint8_t>& out, const EncapHeader& header);

struct CpfItem {
    uint16_t type = 0;
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};
// The item count and items; false when an item's length runs past the data, or more than
// `maxItems` items are announced.
bool ParseCpf(const uint8_t* data, size_t size, std::vector<CpfItem>& items, size_t maxItems = 4);

// A CIP request: service, logical path and the data after it.
struct CipRequest {
    uint8_t service = 0;
    int64_t classId = -1;
    int64_t instance = -1;
    int64_t attribute = -1;
    int64_t connectionPoint = -1;
    // Instance and connection-point values in path order (configuration, consumed, produced
    // for an I/O connection path).
    uint32_t points[4] = {};
    int pointCount = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};
// False when the path size runs past the data or a segment is not a logical class,
// instance, attribute or connection-point segment (8, 16 or 32 bits).
bool ParseCipRequest(const uint8_t* data, size_t size, CipRequest& request);
// Only the logical path, `words` 16-bit words long; used for connection paths as well.
bool ParseCipPath(Reader& reader, size_t words, CipRequest& request);

// The reply header of a CIP service: service | 0x80, reserved, status, no extended status.
void PutCipReply(std::vector<uint8_t>& out, uint8_t service, uint8_t status);

}  // namespace plat::eip
