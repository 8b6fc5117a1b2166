// printf-style formatting with the system's format rules, into bounded buffers.
//
// The format is walked here; integers, characters and strings are written directly,
// floating-point values and pointers are rendered by snprintf into a stack buffer.
// Nothing on the bounded paths touches the heap: trace lines on the hot paths use them.
//
// Width and precision of a string converted between narrow and wide count characters
// of the argument; for a string of the output's own width they count units, as in C.
#include "platform/text/Text.h"

#include "platform/text/Utf.h"

#include <climits>
#include <clocale>
#include <locale.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

namespace plat {

namespace {

using utf::kReplacement;

// va_list wrapped so that helpers can consume arguments in turn.
struct Args {
    va_list ap;
};

// Output of one formatting run: writes at most size-1 units and terminates. In counting
// mode it goes on counting what a larger buffer would take; otherwise it stops at the cut.
template <class C>
class Out {
public:
    Out(C* buf, size_t size, bool counting = false)
        : buf_(size ? buf : nullptr), cap_(buf && size ? size - 1 : 0), counting_(counting) {}

    // Nothing more can change the result.
    bool Done() const { return full_ && !counting_; }

    void Unit(C c) {
        if (!full_ && pos_ < cap_)
            buf_[pos_++] = c;
        else
            full_ = true;
        ++total_;
    }
    void Repeat(C c, size_t n) {
        if (n == 0) return;
        if (!full_) {
            const size_t k = cap_ - pos_ < n ? cap_ - pos_ : n;
            for (size_t i = 0; i < k; ++i) buf_[pos_++] = c;
            if (k < n) full_ = true;
        }
        total_ += n;
    }
    void Ascii(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) Unit(C(static_cast<unsigned char>(s[i])));
    }
    // One character; on the narrow side all of its UTF-8 bytes or none.
    void Char32(char32_t c);

    size_t Pos() const { return pos_; }
    size_t Total() const { return total_; }
    bool Cut() const { return full_; }
    int Finish();

private:
    C* buf_;
    size_t cap_;
    bool counting_;
    size_t pos_ = 0;
    size_t total_ = 0;
    bool full_ = false;
};

template <>
void Out<char>::Char32(char32_t c) {
    char tmp[4];
    const size_t k = utf::EncodeUtf8(c, tmp);
    if (!full_ && cap_ - pos_ >= k) {
        for (size_t i = 0; i < k; ++i) buf_[pos_++] = tmp[i];
    } else {
        full_ = true;
    }
    total_ += k;
}

template <>
void Out<wchar_t>::Char32(char32_t c) {
    Unit(wchar_t(c));
}

template <>
int Out<char>::Finish() {
    if (!buf_) return 0;
    // A cut through a multibyte character of literal or narrow text drops its lead bytes.
    if (full_) pos_ -= utf::IncompleteUtf8Tail(buf_, buf_ + pos_);
    buf_[pos_] = '\0';
    return pos_ > size_t(INT_MAX) ? INT_MAX : int(pos_);
}

template <>
int Out<wchar_t>::Finish() {
    if (!buf_) return 0;
    buf_[pos_] = L'\0';
    return pos_ > size_t(INT_MAX) ? INT_MAX : int(pos_);
}

enum class Len { None, hh, h, l, ll, L, j, z, t, I, I32, I64 };

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false, group = false;
    int width = 0;
    int prec = -1;  // -1: none
    Len len = Len::None;
    bool narrowMod = false;  // 'h' on a string or character conversion
    bool wideMod = false;    // 'l' or 'w' on a string or character conversion
};

size_t Pad(const Spec& sp, size_t len) {
    return size_t(sp.width) > len ? size_t(sp.width) - len : 0;
}

// --- integers ---------------------------------------------------------------------------

int64_t SignedArg(Args& a, Len len) {
    switch (len) {
    case Len::hh: return static_cast<signed char>(va_arg(a.ap, int));
    case Len::h: return static_cast<short>(va_arg(a.ap, int));
    case Len::l: return va_arg(a.ap, long);
    case Len::ll:
    case Len::L:
    case Len::I64: return va_arg(a.ap, long long);
    case Len::j: return va_arg(a.ap, intmax_t);
    case Len::z: return va_arg(a.ap, ssize_t);
    case Len::t:
    case Len::I: return va_arg(a.ap, ptrdiff_t);
    case Len::None:
    case Len::I32: break;
    }
    return va_arg(a.ap, int);
}

uint64_t UnsignedArg(Args& a, Len len) {
    switch (len) {
    case Len::hh: return static_cast<unsigned char>(va_arg(a.ap, unsigned));
    case Len::h: return static_cast<unsigned short>(va_arg(a.ap, unsigned));
    case Len::l: return va_arg(a.ap, unsigned long);
    case Len::ll:
    case Len::L:
    case Len::I64: return va_arg(a.ap, unsigned long long);
    case Len::j: return va_arg(a.ap, uintmax_t);
    case Len::z:
    case Len::I: return va_arg(a.ap, size_t);
    case Len::t: return static_cast<uint64_t>(va_arg(a.ap, ptrdiff_t));
    case Len::None:
    case Len::I32: break;
    }
    return va_arg(a.ap, unsigned);
}

template <class C>
void PutInteger(Out<C>& out, const Spec& sp, char conv, uint64_t mag, bool neg) {
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    size_t nd = 0;
    for (uint64_t v = mag; v != 0; v /= base) digits[nd++] = digitSet[v % base];
    if (sp.prec < 0 && nd == 0) digits[nd++] = '0';
    size_t zeros = (sp.prec > 0 && size_t(sp.prec) > nd) ? size_t(sp.prec) - nd : 0;
    if (conv == 'o' && sp.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

    char prefix[2];
    size_t np = 0;
    if (conv == 'd' || conv == 'i') {
        if (neg)
            prefix[np++] = '-';
        else if (sp.plus)
            prefix[np++] = '+';
        else if (sp.space)
            prefix[np++] = ' ';
    } else if (base == 16 && sp.alt && mag != 0) {
        prefix[np++] = '0';
        prefix[np++] = conv;
    }
    const size_t body = np + zeros + nd;
    const size_t pad = Pad(sp, body);
    if (sp.left) {
        out.Ascii(prefix, np);
        out.Repeat(C('0'), zeros);
        for (size_t i = nd; i > 0; --i) out.Unit(C(digits[i - 1]));
        out.Repeat(C(' '), pad);
        return;
    }
    const bool zeroPad = sp.zero && sp.prec < 0;
    if (!zeroPad) out.Repeat(C(' '), pad);
    out.Ascii(prefix, np);
    out.Repeat(C('0'), zeros + (zeroPad ? pad : 0));
    for (size_t i = nd; i > 0; --i) out.Unit(C(digits[i - 1]));
}

// --- floating point and pointers ---------------------------------------------------------

// Precision beyond this adds no digits a reader could use; it keeps the stack buffer bounded.
constexpr int kMaxFloatPrecision = 1100;

template <class C>
void PutRendered(Out<C>& out, const Spec& sp, const char* body, size_t len, bool zeroPadAllowed) {
    const size_t pad = Pad(sp, len);
    if (sp.left) {
        out.Ascii(body, len);
        out.Repeat(C(' '), pad);
        return;
    }
    if (!(sp.zero && zeroPadAllowed)) {
        out.Repeat(C(' '), pad);
        out.Ascii(body, len);
        return;
    }
    // Zeros go after the sign and a hexadecimal prefix.
    size_t head = 0;
    if (head < len && (body[head] == '-' || body[head] == '+' || body[head] == ' ')) ++head;
    if (head + 1 < len && body[head] == '0' && (body[head + 1] == 'x' || body[head + 1] == 'X'))
        head += 2;
    if (head >= len || body[head] < '0' || body[head] > '9') {  // inf, nan
        out.Repeat(C(' '), pad);
        out.Ascii(body, len);
        return;
    }
    out.Ascii(body, head);
    out.Repeat(C('0'), pad);
    out.Ascii(body + head, len - head);
}

template <class C>
__attribute__((noinline)) void PutFloat(Out<C>& out, const Spec& sp, char conv, Args& a) {
    char spec[16];
    size_t n = 0;
    spec[n++] = '%';
    if (sp.plus) spec[n++] = '+';
    if (sp.space) spec[n++] = ' ';
    if (sp.alt) spec[n++] = '#';
    if (sp.group) spec[n++] = '\'';
    spec[n++] = '.';
    spec[n++] = '*';
    if (sp.len == Len::L) spec[n++] = 'L';
    spec[n++] = conv;
    spec[n] = '\0';
    int prec = sp.prec;
    if (prec < 0)
        prec = (conv == 'a' || conv == 'A') ? -1 : 6;  // %a without precision: exact digits
    if (prec > kMaxFloatPrecision) prec = kMaxFloatPrecision;

    // Room for the integer digits of the largest long double plus the clamped precision.
    char body[4960 + kMaxFloatPrecision + 32];
    int len;
    // Numbers keep "." whatever locale a GUI library sets, so files read back the same.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
    if (sp.len == Len::L)
        len = snprintf(body, sizeof body, spec, prec, va_arg(a.ap, long double));
    else
        len = snprintf(body, sizeof body, spec, prec, va_arg(a.ap, double));
    if (previous) uselocale(previous);
    if (len < 0) return;
    if (size_t(len) >= sizeof body) len = int(sizeof body - 1);
    PutRendered(out, sp, body, size_t(len), true);
}

template <class C>
void PutPointer(Out<C>& out, const Spec& sp, Args& a) {
    char body[40];
    int len = snprintf(body, sizeof body, "%p", va_arg(a.ap, void*));
    if (len < 0) return;
    PutRendered(out, sp, body, size_t(len) < sizeof body ? size_t(len) : sizeof body - 1, false);
}

// --- characters and strings --------------------------------------------------------------

template <class C>
void PutString(Out<C>& out, const Spec& sp, const C* s) {  // output's own width: units, as in C
    size_t len = 0;
    if (sp.prec >= 0) {
        while (len < size_t(sp.prec) && s[len]) ++len;
    } else {
        while (s[len]) ++len;
    }
    const size_t pad = Pad(sp, len);
    if (!sp.left) out.Repeat(C(' '), pad);
    for (size_t i = 0; i < len && !out.Done(); ++i) out.Unit(s[i]);
    if (sp.left) out.Repeat(C(' '), pad);
}

// Wide argument in narrow output: whole characters only, never half of one.
void PutOtherString(Out<char>& out, const Spec& sp, const wchar_t* s) {
    size_t units = 0;
    if (sp.prec >= 0) {
        while (units < size_t(sp.prec) && s[units]) ++units;
    } else {
        units = wcslen(s);
    }
    size_t chars = 0;
    for (const wchar_t *p = s, *end = s + units; p != end; ++chars) utf::DecodeWide(p, end);
    const size_t pad = Pad(sp, chars);
    if (!sp.left) out.Repeat(' ', pad);
    for (const wchar_t *p = s, *end = s + units; p != end && !out.Done();)
        out.Char32(utf::DecodeWide(p, end));
    if (sp.left) out.Repeat(' ', pad);
}

// Narrow (UTF-8) argument in wide output.
void PutOtherString(Out<wchar_t>& out, const Spec& sp, const char* s) {
    size_t chars = 0;
    const char* stop = s;
    if (sp.prec < 0) {
        const char* end = s + strlen(s);
        for (; stop != end; ++chars) utf::DecodeUtf8(stop, end);
    } else {
        // With a precision the text need not be terminated: read no byte past the last
        // character taken (a NUL is never a continuation byte, so a character stops there).
        while (chars < size_t(sp.prec) && *stop) {
            const auto lead = static_cast<unsigned char>(*stop);
            size_t n = (lead < 0xC2 || lead > 0xF4) ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            for (size_t i = 1; i < n; ++i)
                if ((static_cast<unsigned char>(stop[i]) & 0xC0) != 0x80) {
                    n = i;
                    break;
                }
            const char* end = stop + n;
            for (; stop != end && chars < size_t(sp.prec);
                 ++chars)  // a broken one may give several
                utf::DecodeUtf8(stop, end);
        }
    }
    const size_t pad = Pad(sp, chars);
    if (!sp.left) out.Repeat(L' ', pad);
    for (const char* p = s; p != stop && !out.Done();) out.Unit(wchar_t(utf::DecodeUtf8(p, stop)));
    if (sp.left) out.Repeat(L' ', pad);
}

template <class C>
void PutChar32(Out<C>& out, const Spec& sp, char32_t c) {
    const size_t pad = Pad(sp, 1);
    if (!sp.left) out.Repeat(C(' '), pad);
    out.Char32(c);
    if (sp.left) out.Repeat(C(' '), pad);
}

template <class C>
void PutUnit(Out<C>& out, const Spec& sp, C c) {
    const size_t pad = Pad(sp, 1);
    if (!sp.left) out.Repeat(C(' '), pad);
    out.Unit(c);
    if (sp.left) out.Repeat(C(' '), pad);
}

template <class C>
struct Other;
template <>
struct Other<char> {
    using type = wchar_t;
};
template <>
struct Other<wchar_t> {
    using type = char;
};

template <class C>
const C* NullText();
template <>
const char* NullText<char>() {
    return "(null)";
}
template <>
const wchar_t* NullText<wchar_t>() {
    return L"(null)";
}

// --- the walk ----------------------------------------------------------------------------

int ClampedAdd(int v, int digit) { return v > (INT_MAX - digit) / 10 ? INT_MAX : v * 10 + digit; }

template <class C>
bool IsDigit(C c) {
    return c >= C('0') && c <= C('9');
}

template <class C>
void Walk(Out<C>& out, const C* fmt, Args& a) {
    using O = typename Other<C>::type;
    const bool wideOut = sizeof(C) != 1;
    const C* p = fmt;
    while (*p && !out.Done()) {
        if (*p != C('%')) {
            out.Unit(*p++);
            continue;
        }
        const C* start = p++;
        if (*p == C('%')) {
            out.Unit(C('%'));
            ++p;
            continue;
        }
        Spec sp;
        for (;; ++p) {
            if (*p == C('-'))
                sp.left = true;
            else if (*p == C('+'))
                sp.plus = true;
            else if (*p == C(' '))
                sp.space = true;
            else if (*p == C('#'))
                sp.alt = true;
            else if (*p == C('0'))
                sp.zero = true;
            else if (*p == C('\''))
                sp.group = true;
            else
                break;
        }
        if (*p == C('*')) {
            ++p;
            const int w = va_arg(a.ap, int);
            if (w < 0) {
                sp.left = true;
                sp.width = w == INT_MIN ? INT_MAX : -w;
            } else {
                sp.width = w;
            }
        } else {
            while (IsDigit(*p)) sp.width = ClampedAdd(sp.width, int(*p++ - C('0')));
        }
        if (*p == C('.')) {
            ++p;
            if (*p == C('*')) {
                ++p;
                const int pr = va_arg(a.ap, int);
                sp.prec = pr < 0 ? -1 : pr;
            } else {
                sp.prec = 0;
                while (IsDigit(*p)) sp.prec = ClampedAdd(sp.prec, int(*p++ - C('0')));
            }
        }
        switch (*p) {
        case C('h'):
            ++p;
            sp.narrowMod = true;
            if (*p == C('h')) {
                ++p;
                sp.len = Len::hh;
            } else
                sp.len = Len::h;
            break;
        case C('l'):
            ++p;
            sp.wideMod = true;
            if (*p == C('l')) {
                ++p;
                sp.len = Len::ll;
            } else
                sp.len = Len::l;
            break;
        case C('w'):
            ++p;
            sp.wideMod = true;
            break;
        case C('L'):
        case C('q'):
            ++p;
            sp.len = Len::L;
            break;
        case C('j'):
            ++p;
            sp.len = Len::j;
            break;
        case C('z'):
            ++p;
            sp.len = Len::z;
            break;
        case C('t'):
            ++p;
            sp.len = Len::t;
            break;
        case C('I'):
            ++p;
            if (p[0] == C('6') && p[1] == C('4')) {
                p += 2;
                sp.len = Len::I64;
            } else if (p[0] == C('3') && p[1] == C('2')) {
                p += 2;
                sp.len = Len::I32;
            } else
                sp.len = Len::I;
            break;
        default: break;
        }
        const C conv = *p;
        if (conv == C(0)) {  // format ends inside a conversion: keep its text
            for (const C* q = start; q != p; ++q) out.Unit(*q);
            break;
        }
        ++p;
        switch (conv) {
        case C('d'):
        case C('i'): {
            const int64_t v = SignedArg(a, sp.len);
            PutInteger(out, sp, 'd', v < 0 ? 0 - static_cast<uint64_t>(v) : uint64_t(v), v < 0);
            break;
        }
        case C('u'):
        case C('o'):
        case C('x'):
        case C('X'): PutInteger(out, sp, char(conv), UnsignedArg(a, sp.len), false); break;
        case C('e'):
        case C('E'):
        case C('f'):
        case C('F'):
        case C('g'):
        case C('G'):
        case C('a'):
        case C('A'): PutFloat(out, sp, char(conv), a); break;
        case C('p'): PutPointer(out, sp, a); break;
        case C('c'):
        case C('C'): {
            // Windows rule: lower case takes the format's own width, upper case the other.
            const bool argWide = sp.wideMod     ? true
                                 : sp.narrowMod ? false
                                                : ((conv == C('c')) == wideOut);
            if (argWide) {
                const auto c = static_cast<uint32_t>(va_arg(a.ap, wint_t));
                if (wideOut)
                    PutUnit(out, sp, C(c));
                else
                    PutChar32(out, sp, utf::Sanitize(c));
            } else {
                const auto c = static_cast<unsigned char>(va_arg(a.ap, int));
                if (wideOut)
                    PutChar32(out, sp, c < 0x80 ? char32_t(c) : kReplacement);
                else
                    PutUnit(out, sp, C(c));
            }
            break;
        }
        case C('s'):
        case C('S'): {
            const bool argWide = sp.wideMod     ? true
                                 : sp.narrowMod ? false
                                                : ((conv == C('s')) == wideOut);
            if (argWide == wideOut) {
                const C* s = va_arg(a.ap, const C*);
                PutString(out, sp, s ? s : NullText<C>());
            } else {
                const O* s = va_arg(a.ap, const O*);
                if (s)
                    PutOtherString(out, sp, s);
                else
                    PutString(out, sp, NullText<C>());
            }
            break;
        }
        case C('n'):
            // Writing through an argument is never wanted in a message: consume and ignore.
            (void)va_arg(a.ap, void*);
            break;
        default:  // unknown conversion: shown as written, no argument taken
            for (const C* q = start; q != p; ++q) out.Unit(*q);
            break;
        }
    }
}

template <class C>
int FormatImpl(C* buf, size_t size, const C* fmt, va_list ap) {
    Out<C> out(buf, size);
    if (fmt && size > 0 && buf) {
        Args a;
        va_copy(a.ap, ap);
        Walk(out, fmt, a);
        va_end(a.ap);
    }
    return out.Finish();
}

// Allocating form: a first run into a stack buffer, a second one when it was cut.
template <class S, class C>
S FormatAlloc(const C* fmt, va_list ap) {
    if (!fmt) return S();
    C stack[512];
    size_t total;
    {
        Out<C> out(stack, sizeof stack / sizeof(C), true);
        Args a;
        va_copy(a.ap, ap);
        Walk(out, fmt, a);
        va_end(a.ap);
        total = out.Total();
        if (!out.Cut()) {
            out.Finish();
            return S(stack, out.Pos());
        }
    }
    S result(total, C(0));
    Out<C> out(result.data(), total + 1, true);
    Args a;
    va_copy(a.ap, ap);
    Walk(out, fmt, a);
    va_end(a.ap);
    result.resize(out.Pos());
    return result;
}

}  // namespace

int FormatV(char* buf, size_t size, const char* fmt, va_list ap) {
    return FormatImpl(buf, size, fmt, ap);
}

int FormatV(wchar_t* buf, size_t count, const wchar_t* fmt, va_list ap) {
    return FormatImpl(buf, count, fmt, ap);
}

std::string FormatStringV(const char* fmt, va_list ap) { return FormatAlloc<std::string>(fmt, ap); }

std::wstring FormatWStringV(const wchar_t* fmt, va_list ap) {
    return FormatAlloc<std::wstring>(fmt, ap);
}

namespace detail {

int FormatArgs(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = FormatV(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int FormatArgs(wchar_t* buf, size_t count, const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = FormatV(buf, count, fmt, ap);
    va_end(ap);
    return n;
}

std::string FormatStringArgs(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatStringV(fmt, ap);
    va_end(ap);
    return s;
}

std::wstring FormatWStringArgs(const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::wstring s = FormatWStringV(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace detail

}  // namespace plat
