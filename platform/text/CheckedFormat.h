#pragma once
// Format strings checked while compiling: a literal format handed to one of the formatting
// functions is walked with the rules of platform/text/Text.h, and every conversion, "*"
// width and precision is matched against the type of its argument. A mismatch, a missing
// or surplus argument, an unknown conversion, "%n" or a format that ends inside a
// conversion stops the build; the compiler names the rule that failed (one of the
// functions in plat::format_error below).
//
// A format that is not known until run time (a text from a table, a translation) is
// passed as RuntimeFormat(text) and is not checked.
#include <concepts>
#include <cstddef>
#include <type_traits>

namespace plat {

template <class C>
struct RuntimeFormatText {
    const C* text;
};
inline RuntimeFormatText<char> RuntimeFormat(const char* text) { return {text}; }
inline RuntimeFormatText<wchar_t> RuntimeFormat(const wchar_t* text) { return {text}; }

// Never defined: a call reached while checking ends the constant evaluation with an error
// that carries the function's name.
namespace format_error {
void ArgumentTypeDoesNotMatchConversion();
void TooFewArguments();
void TooManyArguments();
void UnknownConversion();
void FormatEndsInsideConversion();
void PercentNIsNotAllowed();
}  // namespace format_error

namespace format_check {

enum class Kind {
    Int32,       // int and narrower, and the "*" of a width or precision
    Int64,       // %I64d, %lld, %ld (long is 64-bit here), %zu, %jd, %td, %Id
    Double,      // float is promoted
    LongDouble,  // %Lf
    Pointer,     // %p
    NarrowText,  // const char*
    WideText,    // const wchar_t*
    Character,   // %c / %C: a char, wchar_t or an int holding one
};

template <class T>
constexpr bool Accepts(Kind k) {
    using U = std::remove_cv_t<T>;
    constexpr bool integral =
            std::is_integral_v<U> ||
            (std::is_enum_v<U> && std::is_convertible_v<U, long long>);  // unscoped
    using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
    constexpr bool nullPtr = std::is_null_pointer_v<U>;
    switch (k) {
    case Kind::Int32:
    case Kind::Character: return integral && sizeof(U) <= 4;
    case Kind::Int64: return integral && sizeof(U) == 8;
    case Kind::Double: return std::is_same_v<U, double> || std::is_same_v<U, float>;
    case Kind::LongDouble: return std::is_same_v<U, long double>;
    case Kind::Pointer: return std::is_pointer_v<U> || nullPtr;
    case Kind::NarrowText:
        return nullPtr ||
               (std::is_pointer_v<U> &&
                (std::is_same_v<Pointee, char> || std::is_same_v<Pointee, char8_t> ||
                 std::is_same_v<Pointee, signed char> || std::is_same_v<Pointee, unsigned char>));
    case Kind::WideText:
        return nullPtr || (std::is_pointer_v<U> && std::is_same_v<Pointee, wchar_t>);
    }
    return false;
}

// Whether argument number i of A... accepts k; i must be in range.
template <class... A>
constexpr bool ArgumentAccepts(size_t i, [[maybe_unused]] Kind k) {
    size_t j = 0;
    bool ok = false;
    ((j++ == i ? (ok = Accepts<A>(k), 0) : 0), ...);
    return ok;
}

template <class C>
constexpr bool IsDigit(C c) {
    return c >= C('0') && c <= C('9');
}

// Walks the format as the formatter does and checks each argument it would take.
template <class C, class... A>
consteval void Check(const C* p) {
    constexpr size_t count = sizeof...(A);
    const bool wideOut = sizeof(C) != 1;
    size_t next = 0;
    auto take = [&](Kind k) {
        if (next >= count) format_error::TooFewArguments();
        if (!ArgumentAccepts<A...>(next, k)) format_error::ArgumentTypeDoesNotMatchConversion();
        ++next;
    };
    while (*p) {
        if (*p++ != C('%')) continue;
        if (*p == C('%')) {
            ++p;
            continue;
        }
        while (*p == C('-') || *p == C('+') || *p == C(' ') || *p == C('#') || *p == C('0') ||
               *p == C('\''))
            ++p;
        if (*p == C('*')) {
            ++p;
            take(Kind::Int32);
        } else {
            while (IsDigit(*p)) ++p;
        }
        if (*p == C('.')) {
            ++p;
            if (*p == C('*')) {
                ++p;
                take(Kind::Int32);
            } else {
                while (IsDigit(*p)) ++p;
            }
        }
        bool narrowMod = false, wideMod = false, wide64 = false, longDouble = false;
        switch (*p) {
        case C('h'):
            ++p;
            narrowMod = true;
            if (*p == C('h')) ++p;
            break;
        case C('l'):
            ++p;
            wideMod = wide64 = true;  // long is 64-bit here
            if (*p == C('l')) ++p;
            break;
        case C('w'):
            ++p;
            wideMod = true;
            break;
        case C('L'):
        case C('q'):
            ++p;
            wide64 = longDouble = true;
            break;
        case C('j'):
        case C('z'):
        case C('t'):
            ++p;
            wide64 = true;
            break;
        case C('I'):
            ++p;
            if (p[0] == C('6') && p[1] == C('4')) {
                p += 2;
                wide64 = true;
            } else if (p[0] == C('3') && p[1] == C('2')) {
                p += 2;
            } else {
                wide64 = true;  // pointer-sized
            }
            break;
        default: break;
        }
        const C conv = *p;
        if (conv == C(0)) format_error::FormatEndsInsideConversion();
        ++p;
        switch (conv) {
        case C('d'):
        case C('i'):
        case C('u'):
        case C('o'):
        case C('x'):
        case C('X'): take(wide64 ? Kind::Int64 : Kind::Int32); break;
        case C('e'):
        case C('E'):
        case C('f'):
        case C('F'):
        case C('g'):
        case C('G'):
        case C('a'):
        case C('A'): take(longDouble ? Kind::LongDouble : Kind::Double); break;
        case C('p'): take(Kind::Pointer); break;
        case C('c'):
        case C('C'): take(Kind::Character); break;
        case C('s'):
        case C('S'): {
            const bool argWide = wideMod ? true : narrowMod ? false : ((conv == C('s')) == wideOut);
            take(argWide ? Kind::WideText : Kind::NarrowText);
            break;
        }
        case C('n'): format_error::PercentNIsNotAllowed(); break;
        default: format_error::UnknownConversion(); break;
        }
    }
    if (next != count) format_error::TooManyArguments();
}

}  // namespace format_check

// A format whose conversions were checked against the argument types A... (or a
// RuntimeFormat, which is taken as it is).
template <class C, class... A>
class CheckedFormat {
public:
    template <class S>
    requires std::convertible_to<const S&, const C*>
    consteval CheckedFormat(const S& s) : text_(s) { format_check::Check<C, A...>(text_); }
    constexpr CheckedFormat(RuntimeFormatText<C> r) : text_(r.text) {}

    constexpr const C* Get() const { return text_; }

private:
    const C* text_;
};

// The parameter type of a checked function: template <class... A> void F(Fmt<char, A...>, A...).
template <class C, class... A>
using Fmt = CheckedFormat<C, std::type_identity_t<A>...>;

}  // namespace plat
