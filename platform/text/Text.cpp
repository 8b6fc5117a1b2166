// Conversions between UTF-8, wide (UTF-32) and UTF-16 text, 16-bit record fields and
// case folding.
#include "platform/text/Text.h"

#include <climits>
#include <cstdint>

#include "platform/text/Utf.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace plat {

using utf::DecodeUtf8;
using utf::DecodeWide;
using utf::EncodeUtf8;
using utf::Sanitize;

namespace {

// Converts text between encodings by decoding one code point at a time and re-encoding it for the
// target. The ForEach helpers do the decoding for a given source and pass each code point to a
// sink, which appends to a string, counts bytes or fills a buffer. Most fixed-buffer functions run
// their own loop instead, so that they can stop when the next character doesn't fit. The rest of
// the code folds case for comparison and parses integers with clamping, without using the process
// locale.
template <class Sink>
void ForEachUtf8(std::string_view s, Sink&& sink) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end) sink(DecodeUtf8(p, end));
}

template <class Sink>
void ForEachWide(std::wstring_view s, Sink&& sink) {
    const wchar_t* p = s.data();
    const wchar_t* end = p + s.size();
    while (p != end) sink(DecodeWide(p, end));
}

template <class Sink>
void ForEachUtf16(std::u16string_view s, Sink&& sink) {
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t c = s[i];
        // Joins a surrogate pair and skips its second half. D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. An unpaired half goes through Sanitize instead.
        if (utf::IsHighSurrogate(c) && i + 1 < s.size() && utf::IsLowSurrogate(s[i + 1])) {
            sink(char32_t(0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00)));
            ++i;
        } else {
            sink(Sanitize(c));
        }
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    char tmp[4];
    out.append(tmp, EncodeUtf8(c, tmp));
}

// Reverses the pair arithmetic of ForEachUtf16: 0x1F600 - 0x10000 is 0xF600, whose top bits 0x3D
// and low ten bits 0x200 give D83D DE00. Expects c to be at most 0x10FFFF.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
    std::wstring out;
    // Enough for the whole result, since each code point uses at least one input byte.
    out.reserve(s.size());
    ForEachUtf8(s, [&](char32_t c) { out.push_back(wchar_t(c)); });
    return out;
}

std::string WideToUtf8(std::wstring_view s) {
    std::string out;
    // Only a starting size; non-ASCII characters take 2 to 4 bytes and may make the string grow.
    out.reserve(s.size());
    ForEachWide(s, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

std::u16string WideToUtf16(std::wstring_view s) {
    std::u16string out;
    out.reserve(s.size());
    ForEachWide(s, [&](char32_t c) { AppendUtf16(out, c); });
    return out;
}

// Adds to what out already holds, so callers wanting just the converted text must pass an empty
// string.
void AppendUtf16ToWide(std::wstring& out, std::u16string_view s) {
    ForEachUtf16(s, [&](char32_t c) { out.push_back(wchar_t(c)); });
}

std::wstring Utf16ToWide(std::u16string_view s) {
    std::wstring out;
    out.reserve(s.size());
    AppendUtf16ToWide(out, s);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    ForEachUtf8(s, [&](char32_t c) { AppendUtf16(out, c); });
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    ForEachUtf16(s, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

// The terminator isn't counted, so a buffer for the WideToUtf8 overload below needs one byte more
// than this result.
size_t WideToUtf8Length(const wchar_t* s, size_t len) {
    if (!s) return 0;
    size_t n = 0;
    ForEachWide(std::wstring_view(s, len), [&](char32_t c) { n += utf::Utf8Length(c); });
    return n;
}

// Returns the bytes written without the terminator. A null s gives an empty string, but a null or
// zero-sized dst is left untouched.
size_t WideToUtf8(const wchar_t* s, size_t len, char* dst, size_t dstSize) {
    if (!dst || dstSize == 0) return 0;
    size_t n = 0;
    if (s) {
        const wchar_t* p = s;
        const wchar_t* end = s + len;
        while (p != end) {
            char tmp[4];
            const size_t k = EncodeUtf8(DecodeWide(p, end), tmp);
            // One byte stays reserved for the terminator. With dstSize 3, "aé" stores only "a",
            // because 1 + 2 exceeds 2. dstSize - 1 can't wrap, as zero returned earlier.
            if (n + k > dstSize - 1) break;  // whole characters only
            for (size_t i = 0; i < k; ++i) dst[n++] = tmp[i];
        }
    }
    dst[n] = '\0';
    return n;
}

namespace {
// Code points of the bytes 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kWindows1252High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToWindows1252(char32_t c) {
    // ASCII and 0xA0 to 0xFF have the same value in both sets. Others are searched in the table,
    // where the index gives the byte: 0x20AC at index 0 becomes 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t i = 0; i < 32; ++i)
        if (kWindows1252High[i] != 0 && kWindows1252High[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}
}  // namespace

// Writes one byte per character and no terminator, so callers must use the returned length.
// Characters beyond capacity are dropped.
size_t WideToWindows1252(std::wstring_view s, char* dst, size_t capacity) {
    size_t n = 0;
    ForEachWide(s, [&](char32_t c) {
        if (n < capacity) dst[n++] = ToWindows1252(c);
    });
    return n;
}

size_t Utf8ToWide(const char* s, size_t len, wchar_t* dst, size_t count) {
    if (!dst || count == 0) return 0;
    size_t n = 0;
    if (s) {
        const char* p = s;
        // Stops at count - 1 to leave room for the terminator. A wchar_t holds a full code point,
        // so truncation can't split a character.
        const char* end = s + len;
        while (p != end && n < count - 1) dst[n++] = wchar_t(DecodeUtf8(p, end));
    }
    dst[n] = L'\0';
    return n;
}

void WideToField(std::wstring_view s, char16_t* field, size_t units, bool terminate) {
    if (!field || units == 0) return;
    // Without terminate the text may fill the field completely, leaving no zero at the end. With
    // it, one unit is held back for the fill loop.
    const size_t room = terminate ? units - 1 : units;
    size_t n = 0;
    const wchar_t* p = s.data();
    const wchar_t* end = p + s.size();
    while (p != end) {
        const char32_t c = DecodeWide(p, end);
        if (c >= 0x10000) {
            // With 4 units and terminate, "ab" plus a pair stops here, as 2 + 2 exceeds 3; the
            // field becomes a, b, 0, 0.
            if (n + 2 > room) break;  // never leave half a pair
            field[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            field[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (n + 1 > room) break;
            field[n++] = char16_t(c);
        }
    }
    // Clears the rest of the field, so no earlier content remains after the text.
    for (; n < units; ++n) field[n] = 0;
}

// Reads up to the first zero or to the end of the field, so it accepts what WideToField writes
// with or without a terminator.
std::wstring FieldToWide(const char16_t* field, size_t units) {
    if (!field) return {};
    size_t n = 0;
    while (n < units && field[n] != 0) ++n;
    return Utf16ToWide(std::u16string_view(field, n));
}

// --- case ---------------------------------------------------------------------------

namespace {

// Simple lower-case mapping of Latin-1 and Latin Extended-A, independent of any locale.
wchar_t LowerLatin(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? wchar_t(u + 32) : c;
    // Capitals lie 32 below their small letters here; 0xD7 is the multiplication sign and has no
    // case.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return wchar_t(u + 32);
    if (u < 0x100) return c;
    if (u == 0x130) return L'i';
    if (u == 0x178) return wchar_t(0xFF);
    // In these ranges capitals are even and the small letter comes next: 0x100 becomes 0x101.
    if ((u >= 0x100 && u <= 0x12F) || (u >= 0x132 && u <= 0x137) || (u >= 0x14A && u <= 0x177))
        return (u % 2 == 0) ? wchar_t(u + 1) : c;
    // Here the parity is reversed and capitals are odd: 0x139 becomes 0x13A.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
        return (u % 2 == 1) ? wchar_t(u + 1) : c;
    return c;
}

// Beyond Latin the C.UTF-8 tables decide; an explicit locale object keeps this
// independent of the process locale and safe on any thread.
locale_t Utf8Locale() {
    // Null if the system has no such locale; LowerChar then leaves characters from 0x180 up
    // unchanged.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

wchar_t LowerChar(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x180) return LowerLatin(c);
    // Values outside Unicode are returned as they are and never reach the table lookup. A negative
    // wchar_t also ends up here, since the cast makes it large.
    if (u > 0x10FFFF) return c;
    const locale_t loc = Utf8Locale();
    return loc ? wchar_t(towlower_l(wint_t(c), loc)) : c;
}

}  // namespace

std::wstring ToLower(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out) c = LowerChar(c);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    // Folding maps one character to one character, so different lengths can't be equal: "ß"
    // doesn't match "ss".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

namespace {

// Skips leading white space, takes one optional sign and stops at the first non-digit: " 42abc"
// gives 42. Input without digits gives 0.
template <class C>
int ParseIntSaturatingImpl(std::basic_string_view<C> s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == C(' ') || (s[i] >= C('\t') && s[i] <= C('\r')))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == C('+') || s[i] == C('-'))) negative = s[i++] == C('-');
    int64_t v = 0;
    for (; i < s.size() && s[i] >= C('0') && s[i] <= C('9'); ++i) {
        v = v * 10 + (s[i] - C('0'));
        // Capping at INT_MAX + 1 keeps the next v * 10 + 9 well inside int64_t, however many
        // digits follow. The extra 1 lets a negative number reach INT_MIN exactly.
        if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

int ParseIntSaturating(std::string_view s) { return ParseIntSaturatingImpl(s); }
int ParseIntSaturating(std::wstring_view s) { return ParseIntSaturatingImpl(s); }

}  // namespace plat
