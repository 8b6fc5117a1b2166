#pragma once
// Internal code-point helpers of platform/text (not part of its public interface).
// Invalid input always decodes to U+FFFD; nothing here allocates.
#include <cstddef>
#include <cstdint>

namespace plat::utf {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A scalar value that UTF-8 and UTF-16 can carry, else U+FFFD.
inline char32_t Sanitize(uint32_t c) {
    return (c > 0x10FFFF || IsSurrogate(c)) ? kReplacement : char32_t(c);
}

// Decodes one character from [p, end) and advances p (at least by one byte).
// A broken sequence yields one U+FFFD for its longest valid prefix.
inline char32_t DecodeUtf8(const char*& p, const char* end) {
    const auto b0 = static_cast<unsigned char>(*p++);
    if (b0 < 0x80) return b0;
    int need;
    uint32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        else if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        else if (b0 == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int i = 0; i < need; ++i) {
        if (p == end) return kReplacement;
        const auto b = static_cast<unsigned char>(*p);
        if (b < lo || b > hi) return kReplacement;
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
        ++p;
    }
    return c;
}

// Bytes that EncodeUtf8 writes for c (c already sanitized).
inline size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes c (sanitized) as UTF-8 into out (room for 4); returns the byte count.
inline size_t EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// One character of wide text. A high/low surrogate pair (wide text that was filled
// unit by unit from UTF-16) is joined; anything else invalid is U+FFFD.
inline char32_t DecodeWide(const wchar_t*& p, const wchar_t* end) {
    const auto c = static_cast<uint32_t>(*p++);
    if (IsHighSurrogate(c) && p != end && IsLowSurrogate(static_cast<uint32_t>(*p))) {
        const auto lo = static_cast<uint32_t>(*p++);
        return char32_t(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
    }
    return Sanitize(c);
}

// Length of a trailing UTF-8 sequence in [begin, end) that lacks continuation bytes
// (0 when the text ends on a whole character).
inline size_t IncompleteUtf8Tail(const char* begin, const char* end) {
    size_t back = 0;
    const char* p = end;
    while (p != begin && back < 4) {
        --p;
        ++back;
        const auto b = static_cast<unsigned char>(*p);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return (b >= 0xC2 && b <= 0xF4 && back < want) ? back : 0;
    }
    return 0;
}

}  // namespace plat::utf
