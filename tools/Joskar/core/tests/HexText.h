/*
 * Turns an address and bytes into the hex file text the tests import, one record at a time through
 * a shared lambda that also forms the checksum.
 */
#pragma once
// Intel-HEX text for the tests: data records of 16 bytes, the extended linear address record
// of every 64 KiB block, and the end-of-file record.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace joskar::test {

inline std::string HexText(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::string text;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
        char line[64];
        unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + type;
        std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(n), offset, type);
        text += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", data[i]);
            text += line;
            sum += data[i];
        }
        // Count, address bytes, type, data and checksum add up to 0 modulo 256; the outer mask
        // turns 0x100 into 00 when the sum is already 0.
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    };
    // No 16-bit upper half equals this, so a base record precedes the first data.
    uint32_t upper = 0xFFFFFFFF;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        if (at >> 16 != upper) {
            upper = at >> 16;
            const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            record(4, 0, base, 2);
        }
        record(0, static_cast<uint16_t>(at), bytes.data() + i, std::min<size_t>(16, bytes.size() - i));
    }
    // Exactly 12 characters with the line end; callers cut them off to append more data.
    record(1, 0, nullptr, 0);
    return text;
}

}  // namespace joskar::test
