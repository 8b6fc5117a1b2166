// Bounded wide scanf: every string, character and set conversion is followed by the size
// of its buffer, and a field that does not fit fails the conversion instead of overflowing.
#include "platform/text/Text.h"

#include "platform/text/Utf.h"

#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <sys/types.h>

namespace plat {

namespace {

// Matches wide input against a scanf-style format and writes the converted fields through pointers
// taken from the variable arguments. Scan and ScanV set up the argument list and Run walks the
// format, moving one input pointer forward as literals and fields match. Number conversions go
// through ScanInteger or CollectFloat, and text conversions select a range of the input that
// StoreText copies. Field applies the width limit and shares Run's input pointer, so whatever it
// takes is consumed for Run too. Args wraps the va_list so that helpers taking it by reference
// advance the same list, which keeps arguments in step with the format.
struct Args {
    va_list ap;
};

enum class Len { None, hh, h, l, ll, L, j, z, t, I, I32, I64 };

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The 99 for a non-digit is above any base in use, so callers test validity and base together with
// one "< base" comparison.
int DigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'a' && c <= L'f') return int(c - L'a') + 10;
    if (c >= L'A' && c <= L'F') return int(c - L'A') + 10;
    return 99;
}

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; }

// Chars still allowed by the field width (0 = no width).
struct Field {
    // A reference to the caller's pointer: Take moves the caller's position, and nothing has to be
    // copied back afterwards.
    const wchar_t*& in;
    size_t left;
    Field(const wchar_t*& p, int width) : in(p), left(width > 0 ? size_t(width) : SIZE_MAX) {}
    wchar_t Peek(size_t k = 0) const {
        // Looking past the width reads as 0, just like the end of the input, so one test stops a
        // scan at either limit.
        if (k >= left) return 0;
        // Checks the characters before k first, so a lookahead near the end of the input doesn't
        // read beyond the terminator.
        for (size_t i = 0; i < k; ++i)
            if (!in[i]) return 0;
        return in[k];
    }
    // Call only after Peek() has returned a nonzero character; that guarantees left is at least 1
    // and in isn't at the terminator.
    void Take() {
        ++in;
        --left;
    }
};

// Parses an integer in the given base (0: C prefix rules). False when no digit matched.
bool ScanInteger(Field& f, int base, bool& neg, uint64_t& mag, bool& overflow) {
    neg = false;
    overflow = false;
    mag = 0;
    if (f.Peek() == L'+' || f.Peek() == L'-') {
        neg = f.Peek() == L'-';
        f.Take();
    }
    // The prefix is taken only when a hex digit follows within the width. "0x1F" gives 31, but
    // "0xg" reads just the 0 and leaves "xg" in the input.
    if ((base == 16 || base == 0) && f.Peek() == L'0' && Lower(f.Peek(1)) == L'x' &&
        DigitValue(f.Peek(2)) < 16) {
        f.Take();
        f.Take();
        base = 16;
    } else if (base == 0) {
        // The leading 0 isn't consumed here, so it counts as a digit below and a plain "0" still
        // succeeds in base 8.
        base = f.Peek() == L'0' ? 8 : 10;
    }
    bool any = false;
    for (int d; (d = DigitValue(f.Peek())) < base; f.Take()) {
        any = true;
        // Tests before multiplying, so mag can't wrap. In base 10, 1844674407370955161 followed by
        // 5 gives exactly UINT64_MAX, while a following 6 sets overflow. Digits keep being
        // consumed after that, so the entire number leaves the input; mag is then no longer
        // meaningful.
        if (mag > (UINT64_MAX - uint64_t(d)) / uint64_t(base))
            overflow = true;
        else
            mag = mag * uint64_t(base) + uint64_t(d);
    }
    return any;
}

// The pointer type read must agree with what the caller passed for len. The value is narrowed to
// that type: 300 with hh stores 44.
void StoreSigned(Args& a, Len len, int64_t v) {
    switch (len) {
    case Len::hh: *va_arg(a.ap, signed char*) = static_cast<signed char>(v); break;
    case Len::h: *va_arg(a.ap, short*) = static_cast<short>(v); break;
    case Len::l: *va_arg(a.ap, long*) = static_cast<long>(v); break;
    case Len::ll:
    case Len::L:
    case Len::I64: *va_arg(a.ap, long long*) = v; break;
    case Len::j: *va_arg(a.ap, intmax_t*) = v; break;
    case Len::z: *va_arg(a.ap, ssize_t*) = static_cast<ssize_t>(v); break;
    case Len::t:
    case Len::I: *va_arg(a.ap, ptrdiff_t*) = static_cast<ptrdiff_t>(v); break;
    case Len::None:
    case Len::I32: *va_arg(a.ap, int*) = static_cast<int>(v); break;
    }
}

// Same scheme as StoreSigned with unsigned targets, except that t still writes through a ptrdiff_t
// pointer.
void StoreUnsigned(Args& a, Len len, uint64_t v) {
    switch (len) {
    case Len::hh: *va_arg(a.ap, unsigned char*) = static_cast<unsigned char>(v); break;
    case Len::h: *va_arg(a.ap, unsigned short*) = static_cast<unsigned short>(v); break;
    case Len::l: *va_arg(a.ap, unsigned long*) = static_cast<unsigned long>(v); break;
    case Len::ll:
    case Len::L:
    case Len::I64: *va_arg(a.ap, unsigned long long*) = v; break;
    case Len::j: *va_arg(a.ap, uintmax_t*) = v; break;
    case Len::z:
    case Len::I: *va_arg(a.ap, size_t*) = static_cast<size_t>(v); break;
    case Len::t: *va_arg(a.ap, ptrdiff_t*) = static_cast<ptrdiff_t>(v); break;
    case Len::None:
    case Len::I32: *va_arg(a.ap, unsigned*) = static_cast<unsigned>(v); break;
    }
}

// Compares without consuming and accepts a prefix, so "info" matches "inf". The word must be lower
// case, because only the input is folded. A short input or width fails on the 0 from Peek.
bool MatchWord(Field& f, const wchar_t* word) {
    size_t n = 0;
    while (word[n]) {
        if (Lower(f.Peek(n)) != word[n]) return false;
        ++n;
    }
    return true;
}

// Collects the longest floating-point text at the input into buf (ASCII).
bool CollectFloat(Field& f, char* buf, size_t size) {
    size_t n = 0;
    auto take = [&]() {
        // Keeps one byte for the terminator, so a 512-byte buffer takes at most 511 characters;
        // longer text fails rather than being cut.
        if (n + 1 >= size) return false;
        buf[n++] = char(f.Peek());
        f.Take();
        return true;
    };
    if (f.Peek() == L'+' || f.Peek() == L'-')
        if (!take()) return false;
    if (MatchWord(f, L"inf") || MatchWord(f, L"nan")) {
        // "infinity" is tried in full first; "infinit" falls back to 3 characters and leaves
        // "init" unread.
        const size_t k = MatchWord(f, L"infinity") ? 8 : 3;
        for (size_t i = 0; i < k; ++i)
            if (!take()) return false;
        buf[n] = '\0';
        return true;
    }
    bool hex = false;
    // As with integers, "0x" needs a hex digit after it, here optionally behind a point as in
    // "0x.8"; otherwise only the "0" is read as a decimal number.
    if (f.Peek() == L'0' && Lower(f.Peek(1)) == L'x' &&
        (DigitValue(f.Peek(2)) < 16 || (f.Peek(2) == L'.' && DigitValue(f.Peek(3)) < 16))) {
        if (!take() || !take()) return false;
        hex = true;
    }
    const int base = hex ? 16 : 10;
    // Set by digits on either side of the point, so "5." and ".5" are accepted but "." alone
    // isn't.
    bool digits = false;
    while (DigitValue(f.Peek()) < base) {
        if (!take()) return false;
        digits = true;
    }
    if (f.Peek() == L'.') {
        if (!take()) return false;
        while (DigitValue(f.Peek()) < base) {
            if (!take()) return false;
            digits = true;
        }
    }
    if (!digits) return false;
    const wchar_t e = Lower(f.Peek());
    // Hex numbers use p for the exponent because e is one of their digits.
    if (e == (hex ? L'p' : L'e')) {
        const size_t sign = (f.Peek(1) == L'+' || f.Peek(1) == L'-') ? 1 : 0;
        // The exponent is taken only if a digit follows its optional sign. "2.5e-3" is collected
        // entirely, while "1e+" yields "1" and leaves "e+" in the input.
        if (DigitValue(f.Peek(1 + sign)) < 10) {
            for (size_t i = 0; i <= sign; ++i)
                if (!take()) return false;
            while (DigitValue(f.Peek()) < 10)
                if (!take()) return false;
        }
    }
    buf[n] = '\0';
    return true;
}

// Numbers are read in the C locale whatever the process locale is.
locale_t CLocale() {
    // Created once, on first use, and kept for the life of the process. It makes '.' the decimal
    // point, matching what CollectFloat accepts. If creation fails the result is null and Run
    // falls back to the plain strto functions.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// Stores [begin, end) as a wide or narrow text. False (and an empty buffer) when it does
// not fit together with its terminator.
bool StoreText(Args& a, bool wide, const wchar_t* begin, const wchar_t* end, bool terminate) {
    // Two arguments are read per text field: the destination, then its size as unsigned, not
    // size_t. The size counts wchar_t elements for wide text and bytes for narrow text.
    const size_t n = size_t(end - begin);
    if (wide) {
        wchar_t* dst = va_arg(a.ap, wchar_t*);
        const size_t size = va_arg(a.ap, unsigned);
        // With a terminator, "abcd" needs a size of 5; a size of 4 fails and leaves an empty
        // string.
        if (!dst || n + (terminate ? 1 : 0) > size) {
            if (dst && size > 0) dst[0] = L'\0';
            return false;
        }
        for (size_t i = 0; i < n; ++i) dst[i] = begin[i];
        if (terminate) dst[n] = L'\0';
        return true;
    }
    char* dst = va_arg(a.ap, char*);
    const size_t size = va_arg(a.ap, unsigned);
    size_t bytes = 0;
    // Measures the UTF-8 size first, so nothing is written unless all of it fits. "né" takes 3
    // bytes and needs a size of 4 with its terminator.
    for (const wchar_t* p = begin; p != end;) bytes += utf::Utf8Length(utf::DecodeWide(p, end));
    if (!dst || bytes + (terminate ? 1 : 0) > size) {
        if (dst && size > 0) dst[0] = '\0';
        return false;
    }
    size_t k = 0;
    for (const wchar_t* p = begin; p != end;)
        k += utf::EncodeUtf8(utf::DecodeWide(p, end), dst + k);
    if (terminate) dst[k] = '\0';
    return true;
}

bool InSet(wchar_t c, const wchar_t* set, const wchar_t* setEnd, bool negate) {
    bool found = false;
    for (const wchar_t* s = set; s != setEnd && !found; ++s) {
        // Requiring more than 2 characters keeps s[2] inside the set. In "0-9_" the first step
        // tests the range and skips to '_', which is then compared on its own.
        if (setEnd - s > 2 && s[1] == L'-') {  // a-z; a '-' first or last is literal
            found = c >= s[0] && c <= s[2];
            s += 2;
        } else {
            found = c == *s;
        }
    }
    return found != negate;
}

int Run(const wchar_t* input, const wchar_t* fmt, Args& a) {
    const wchar_t* in = input;
    const wchar_t* f = fmt;
    int count = 0;
    // Input that ends before the first stored field gives EOF, as scanf does.
    auto inputFailure = [&]() { return count == 0 ? -1 : count; };

    while (*f) {
        // A run of white space in the format matches any amount in the input, including none.
        if (IsSpace(*f)) {
            while (IsSpace(*f)) ++f;
            while (IsSpace(*in)) ++in;
            continue;
        }
        if (*f != L'%' || f[1] == L'%') {
            if (*f == L'%') {
                // For "%%", f moves to the second '%', which is then compared as a literal. Unlike
                // ordinary literals, it skips white space in the input first.
                ++f;
                while (IsSpace(*in)) ++in;
            }
            if (!*in) return inputFailure();
            if (*in != *f) return count;
            ++in;
            ++f;
            continue;
        }
        ++f;
        bool suppress = false;
        if (*f == L'*') {
            suppress = true;
            ++f;
        }
        int width = 0;
        while (*f >= L'0' && *f <= L'9') {
            // Stops growing once width reaches 100000000, so the largest value is 999999999 and
            // int can't overflow. Further digits are still skipped.
            if (width < 100000000) width = width * 10 + int(*f - L'0');
            ++f;
        }
        Len len = Len::None;
        bool narrowMod = false, wideMod = false;
        // The size prefix sets len for numbers and the narrow or wide flag for text. Doubled
        // letters are checked first, so "ll" isn't taken as "l" followed by a conversion.
        switch (*f) {
        case L'h':
            ++f;
            narrowMod = true;
            if (*f == L'h') {
                ++f;
                len = Len::hh;
            } else
                len = Len::h;
            break;
        case L'l':
            ++f;
            wideMod = true;
            if (*f == L'l') {
                ++f;
                len = Len::ll;
            } else
                len = Len::l;
            break;
        case L'w':
            ++f;
            // Affects text only: len stays None, so a number with this prefix is stored as an int.
            wideMod = true;
            break;
        case L'L':
        case L'q':
            ++f;
            len = Len::L;
            break;
        case L'j':
            ++f;
            len = Len::j;
            break;
        case L'z':
            ++f;
            len = Len::z;
            break;
        case L't':
            ++f;
            len = Len::t;
            break;
        case L'I':
            ++f;
            if (f[0] == L'6' && f[1] == L'4') {
                f += 2;
                len = Len::I64;
            } else if (f[0] == L'3' && f[1] == L'2') {
                f += 2;
                len = Len::I32;
            } else
                len = Len::I;
            break;
        default: break;
        }
        const wchar_t conv = *f;
        if (!conv) return count;  // format ends inside a conversion
        ++f;

        // Handled before the end-of-input check, so it also works once all input is consumed. It
        // stores the number of wchar_t read so far and doesn't add to count.
        if (conv == L'n') {
            if (!suppress) StoreSigned(a, len, int64_t(in - input));
            continue;
        }
        // The c and [ conversions see leading white space as ordinary characters; the others skip
        // it.
        if (conv != L'c' && conv != L'C' && conv != L'[')
            while (IsSpace(*in)) ++in;
        if (!*in) return inputFailure();

        switch (conv) {
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X':
        case L'p': {
            const int base = (conv == L'd' || conv == L'u') ? 10
                             : conv == L'i'                 ? 0
                             : conv == L'o'                 ? 8
                                                            : 16;
            Field fd(in, width);
            bool neg, overflow;
            uint64_t mag;
            if (!ScanInteger(fd, base, neg, mag, overflow)) return count;
            // A suppressed field has consumed its input but takes no argument and isn't counted.
            if (suppress) break;
            if (conv == L'p') {
                *va_arg(a.ap, void**) = reinterpret_cast<void*>(uintptr_t(neg ? 0 - mag : mag));
            } else if (conv == L'd' || conv == L'i') {
                // Clamps to the int64_t range before StoreSigned narrows. The negative side allows
                // one more, so a magnitude of 2^63 gives INT64_MIN. For "-5", 0 - 5 wraps in
                // uint64_t and converts to -5.
                int64_t v;
                if (neg)
                    v = (overflow || mag > uint64_t(INT64_MAX) + 1) ? INT64_MIN : int64_t(0 - mag);
                else
                    v = (overflow || mag > uint64_t(INT64_MAX)) ? INT64_MAX : int64_t(mag);
                StoreSigned(a, len, v);
            } else {
                // A minus sign is accepted and wraps: "-1" stores the largest value of the target
                // type. Overflow gives UINT64_MAX whatever the sign.
                StoreUnsigned(a, len, overflow ? UINT64_MAX : neg ? 0 - mag : mag);
            }
            ++count;
            break;
        }
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
        case L'a':
        case L'A': {
            Field fd(in, width);
            char text[512];
            if (!CollectFloat(fd, text, sizeof text)) return count;
            if (suppress) break;
            const locale_t loc = CLocale();
            // len must match the pointer passed: L or ll means long double, l means double, and
            // anything else float.
            if (len == Len::L || len == Len::ll)
                *va_arg(a.ap, long double*) =
                        loc ? strtold_l(text, nullptr, loc) : strtold(text, nullptr);
            else if (len == Len::l)
                *va_arg(a.ap, double*) = loc ? strtod_l(text, nullptr, loc) : strtod(text, nullptr);
            else
                *va_arg(a.ap, float*) = loc ? strtof_l(text, nullptr, loc) : strtof(text, nullptr);
            ++count;
            break;
        }
        case L's':
        case L'S': {
            const wchar_t* begin = in;
            Field fd(in, width);
            while (fd.Peek() && !IsSpace(fd.Peek())) fd.Take();
            if (suppress) break;
            // Without a prefix, s is wide and S is narrow. An l or w prefix forces wide and h
            // forces narrow.
            const bool wide = wideMod ? true : narrowMod ? false : conv == L's';
            if (!StoreText(a, wide, begin, in, true)) return count;
            ++count;
            break;
        }
        case L'c':
        case L'C': {
            // The width is an exact count here, 1 by default. No terminator is stored, so wide
            // text needs a size of just n.
            const size_t n = width > 0 ? size_t(width) : 1;
            const wchar_t* begin = in;
            for (size_t i = 0; i < n; ++i) {
                // Running out of input partway stores nothing for this field.
                if (!*in) return inputFailure();
                ++in;
            }
            if (suppress) break;
            const bool wide = wideMod ? true : narrowMod ? false : conv == L'c';
            if (!StoreText(a, wide, begin, in, false)) return count;
            ++count;
            break;
        }
        case L'[': {
            bool negate = false;
            if (*f == L'^') {
                negate = true;
                ++f;
            }
            const wchar_t* set = f;
            // In "[]ab]" the set is "]ab"; without this step it would end at once and be empty.
            if (*f == L']') ++f;  // a leading ']' belongs to the set
            while (*f && *f != L']') ++f;
            if (!*f) return count;  // no closing bracket
            // setEnd stays on the closing bracket, which isn't part of the set, while f moves past
            // it to the rest of the format.
            const wchar_t* setEnd = f++;
            const wchar_t* begin = in;
            Field fd(in, width);
            while (fd.Peek() && InSet(fd.Peek(), set, setEnd, negate)) fd.Take();
            // At least one character must match; an empty match is a failure, not an empty string.
            if (in == begin) return count;
            if (suppress) break;
            if (!StoreText(a, !narrowMod, begin, in, true)) return count;
            ++count;
            break;
        }
        default: return count;  // unknown conversion
        }
    }
    return count;
}

}  // namespace

int ScanV(const wchar_t* input, const wchar_t* fmt, va_list ap) {
    if (!input || !fmt) return -1;
    Args a;
    // Works on a copy, so the caller's ap isn't advanced and the caller still has to end it.
    va_copy(a.ap, ap);
    const int n = Run(input, fmt, a);
    va_end(a.ap);
    return n;
}

// Text arguments come as buffer and size: Scan(L"12 ab", L"%d %s", &i, buf, 8u), with buf an array
// of 8 wchar_t, returns 2.
int Scan(const wchar_t* input, const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = ScanV(input, fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace plat
