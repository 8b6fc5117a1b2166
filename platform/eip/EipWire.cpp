/*
 * Turns EtherNet/IP bytes into structures and back, working on memory alone. Parsing goes through
 * Reader, a bounds-checked cursor whose typed reads all pass through Bytes, while the Put
 * functions append to a vector that the caller owns. Parsed items and request data are pointers
 * into the input buffer, so that buffer must outlive them. A parser that returns false may already
 * have filled part of its output.
 */
#include "platform/eip/EipWire.h"

#include <cstring>

namespace plat::eip {

bool Reader::U8(uint8_t& v) {
    const uint8_t* at = nullptr;
    if (!Bytes(1, at)) return false;
    v = at[0];
    return true;
}

bool Reader::U16(uint16_t& v) {
    const uint8_t* at = nullptr;
    if (!Bytes(2, at)) return false;
    // Low byte first whatever the host's order: bytes 6F 00 give 0x006F.
    v = static_cast<uint16_t>(at[0] | at[1] << 8);
    return true;
}

bool Reader::U32(uint32_t& v) {
    const uint8_t* at = nullptr;
    if (!Bytes(4, at)) return false;
    v = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
        static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    return true;
}

// A failed read clears ok_, so every later read fails too, even one that would fit. Comparing n
// with what is left, before moving p_, keeps the pointer inside the buffer.
bool Reader::Bytes(size_t n, const uint8_t*& at) {
    if (!ok_ || n > Left()) return ok_ = false;
    at = p_;
    p_ += n;
    return true;
}

bool Reader::Skip(size_t n) {
    const uint8_t* at = nullptr;
    return Bytes(n, at);
}

void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    // With n zero, data may be null.
    if (n == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

bool ParseEncapHeader(const uint8_t* data, size_t size, EncapHeader& h) {
    Reader r(data, size);
    const uint8_t* context = nullptr;
    if (!(r.U16(h.command) && r.U16(h.length) && r.U32(h.session) && r.U32(h.status) &&
          r.Bytes(8, context) && r.U32(h.options)))
        return false;
    std::memcpy(h.context, context, 8);
    return true;
}

void PutEncapHeader(std::vector<uint8_t>& out, const EncapHeader& h) {
    PutU16(out, h.command);
    PutU16(out, h.length);
    PutU32(out, h.session);
    PutU32(out, h.status);
    PutBytes(out, h.context, 8);
    PutU32(out, h.options);
}

// The count is checked against maxItems before any item is read. Bytes after the last item are
// ignored.
bool ParseCpf(const uint8_t* data, size_t size, std::vector<CpfItem>& items, size_t maxItems) {
    items.clear();
    Reader r(data, size);
    uint16_t count = 0;
    if (!r.U16(count) || count > maxItems) return false;
    for (uint16_t i = 0; i < count; ++i) {
        CpfItem item;
        if (!r.U16(item.type) || !r.U16(item.length) || !r.Bytes(item.length, item.data))
            return false;
        items.push_back(item);
    }
    return true;
}

// Consumes exactly words * 2 bytes of r, so r then stands at the request data. Fields without a
// segment in the path keep the caller's values, and points are appended from the current
// pointCount, so q should start fresh.
bool ParseCipPath(Reader& r, size_t words, CipRequest& q) {
    const uint8_t* path = nullptr;
    if (!r.Bytes(words * 2, path)) return false;
    Reader p(path, words * 2);
    while (p.Left() > 0) {
        uint8_t segment = 0;
        if (!p.U8(segment)) return false;
        if (segment == 0x34) {  // electronic key: format and 8 key bytes, not checked
            if (!p.Skip(9)) return false;
            continue;
        }
        if (segment == 0x80) {  // simple data segment (configuration data), not used
            uint8_t length = 0;
            if (!p.U8(length) || !p.Skip(length * 2u)) return false;
            continue;
        }
        if ((segment & 0xE0) != 0x20) return false;  // logical segments only
        uint32_t value = 0;
        // The low two bits choose the value's width: 8, 16 or 32 bits. The wider forms carry a pad
        // byte first.
        switch (segment & 0x03) {
        case 0: {
            uint8_t v = 0;
            if (!p.U8(v)) return false;
            value = v;
            break;
        }
        case 1: {
            uint16_t v = 0;
            if (!p.Skip(1) || !p.U16(v)) return false;  // pad byte
            value = v;
            break;
        }
        case 2: {
            if (!p.Skip(1) || !p.U32(value)) return false;
            break;
        }
        default: return false;
        }
        // instance and connectionPoint keep only the last value, so points records them all in
        // path order. Path 20 04 24 01 2C 65 2C 66 gives points 1, 0x65, 0x66 and connectionPoint
        // 0x66; a fifth point fails the parse.
        if ((segment & 0x1C) == 0x04 || (segment & 0x1C) == 0x0C) {
            if (q.pointCount == 4) return false;
            q.points[q.pointCount++] = value;
        }
        switch (segment & 0x1C) {
        case 0x00: q.classId = value; break;
        case 0x04: q.instance = value; break;
        case 0x0C: q.connectionPoint = value; break;
        case 0x10: q.attribute = value; break;
        default: return false;
        }
    }
    return true;
}

bool ParseCipRequest(const uint8_t* data, size_t size, CipRequest& q) {
    Reader r(data, size);
    uint8_t words = 0;
    if (!r.U8(q.service) || !r.U8(words) || !ParseCipPath(r, words, q)) return false;
    q.data = r.Here();
    q.size = r.Left();
    return true;
}

// The high bit marks a reply: service 0x0E is answered as 0x8E. The final zero says that no
// additional status words follow, so reply data can be appended directly.
void PutCipReply(std::vector<uint8_t>& out, uint8_t service, uint8_t status) {
    PutU8(out, static_cast<uint8_t>(service | 0x80));
    PutU8(out, 0);
    PutU8(out, status);
    PutU8(out, 0);
}

}  // namespace plat::eip
