#pragma once
// Text conversions and printf-style formatting with the system's format rules.
//
// Narrow text is UTF-8, wide text is wchar_t (UTF-32 here). UTF-16LE appears only
// where the system stores or sends 16-bit text; convert at that boundary.
//
// Format rules (as the messages are written):
//   narrow format: "%s" narrow, "%S" wide, "%c" narrow char, "%C" wide char
//   wide format:   "%s" wide,   "%S" narrow, "%c" wide char, "%C" narrow char
//   both: "%I64d", "%I64u", "%I64x", "%I64X" take 64-bit integers; "%I32d" 32-bit;
//   both: "%hs"/"%hc" narrow, "%ls"/"%lc"/"%ws"/"%wc" wide;
//   all other C conversions, flags, widths and precisions work as in the C library
//   ("%ld"/"%lu" take a long, 64-bit here: pass a long or use "%d"/"%I64d").
// A string or character converted between narrow and wide counts width and precision in
// characters; invalid text becomes U+FFFD; a null string prints "(null)"; "%n" writes
// nothing (its argument is skipped); an unknown conversion is printed as written.
// The bounded functions never write past the buffer, always terminate it (when size > 0)
// and cut silently; they never touch the heap. Narrow output is never cut inside a UTF-8
// character.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/CheckedFormat.h"

namespace plat {

// --- conversions (allocating) -------------------------------------------------
std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
std::u16string WideToUtf16(std::wstring_view s);
std::wstring Utf16ToWide(std::u16string_view s);
// Utf16ToWide onto the end of out.
void AppendUtf16ToWide(std::wstring& out, std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// --- conversions into caller buffers (no heap) --------------------------------
// Number of UTF-8 bytes the wide text needs (without terminator).
size_t WideToUtf8Length(const wchar_t* s, size_t len);
// Converts into dst (capacity dstSize bytes incl. terminator); cuts at a whole character.
// Returns bytes written without the terminator.
size_t WideToUtf8(const wchar_t* s, size_t len, char* dst, size_t dstSize);
// UTF-8 into wide buffer (capacity count incl. terminator); returns characters written.
size_t Utf8ToWide(const char* s, size_t len, wchar_t* dst, size_t count);
// The system's 8-bit texts are Windows-1252: at most `capacity` bytes into dst (no
// terminator), a character the code page lacks as '?'. Returns the bytes written.
size_t WideToWindows1252(std::wstring_view s, char* dst, size_t capacity);

// Fixed-size 16-bit text fields of binary records (zero padded, cut to units-1 when
// terminate is true, else up to units with no terminator).
void WideToField(std::wstring_view s, char16_t* field, size_t units, bool terminate = true);
std::wstring FieldToWide(const char16_t* field, size_t units);

// --- bounded formatting -------------------------------------------------------
// A literal format is checked against the arguments while compiling (CheckedFormat.h);
// pass RuntimeFormat(text) for a format known only at run time.
// Return the number of characters written (without terminator), after cutting.
int FormatV(char* buf, size_t size, const char* fmt, va_list ap);
int FormatV(wchar_t* buf, size_t count, const wchar_t* fmt, va_list ap);
std::string FormatStringV(const char* fmt, va_list ap);
std::wstring FormatWStringV(const wchar_t* fmt, va_list ap);

namespace detail {
int FormatArgs(char* buf, size_t size, const char* fmt, ...);
int FormatArgs(wchar_t* buf, size_t count, const wchar_t* fmt, ...);
std::string FormatStringArgs(const char* fmt, ...);
std::wstring FormatWStringArgs(const wchar_t* fmt, ...);
}  // namespace detail

template <class... A>
int Format(char* buf, size_t size, Fmt<char, A...> fmt, A... args) {
    return detail::FormatArgs(buf, size, fmt.Get(), args...);
}
template <class... A>
int Format(wchar_t* buf, size_t count, Fmt<wchar_t, A...> fmt, A... args) {
    return detail::FormatArgs(buf, count, fmt.Get(), args...);
}

// Allocating forms for code off the hot paths.
template <class... A>
std::string FormatString(Fmt<char, A...> fmt, A... args) {
    return detail::FormatStringArgs(fmt.Get(), args...);
}
template <class... A>
std::wstring FormatWString(Fmt<wchar_t, A...> fmt, A... args) {
    return detail::FormatWStringArgs(fmt.Get(), args...);
}

// --- bounded scanning ---------------------------------------------------------
// Wide scanf with the bounded rules: each "%s", "%S", "%c", "%[" conversion is followed in
// the argument list by its buffer size (in characters, read as unsigned) after the pointer;
// a field that does not fit empties the buffer and ends the scan. "%s" stores wide,
// "%S" narrow. "%I64d"/"%I64u" store 64-bit integers. Returns fields converted, or -1 (EOF)
// when input ends before the first conversion.
int ScanV(const wchar_t* input, const wchar_t* fmt, va_list ap);
int Scan(const wchar_t* input, const wchar_t* fmt, ...);

// --- small helpers ------------------------------------------------------------
// Decimal text as the C library's atoi reads it (leading white space, a sign, the digits up
// to the first other character), saturated to the int range instead of overflowing.
int ParseIntSaturating(std::string_view s);
int ParseIntSaturating(std::wstring_view s);
std::wstring ToLower(std::wstring_view s);  // per character, locale independent for Latin
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace plat
