/*
 * Turns a typed expression into one number in two passes. Scan cuts the text into tokens, with MIN
 * and MAX already replaced by their values, and Parser evaluates them directly by precedence
 * climbing, without building a tree. Expression and Prefix call each other, each handing its
 * result back through the value parameter, and a false return from either ends the whole
 * evaluation. The token list must end with Tok::End, because the parser uses it as its stop mark.
 */
#include "gui/editor/ExpressionCalculator.h"

#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <vector>

namespace {

constexpr size_t kMaxInput = 511;

enum class Tok { Number, Sqrt, Ld, Log, Plus, Minus, Times, Divide, Power, Open, Close, End };

struct Token {
    Tok kind = Tok::End;
    double value = 0;
};

bool KeywordAt(const std::wstring& s, size_t at, const wchar_t* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (at + i >= s.size() || wchar_t(std::towupper(wint_t(s[at + i]))) != word[i]) return false;
    return true;
}

// The scanner: longest match, keywords in any case; every other character is skipped.
std::vector<Token> Scan(const std::wstring& s, double minValue, double maxValue) {
    std::vector<Token> out;
    size_t i = 0;
    const auto digits = [&](size_t from) {
        while (from < s.size() && s[from] >= L'0' && s[from] <= L'9') ++from;
        return from;
    };
    while (i < s.size()) {
        const wchar_t c = s[i];
        const bool digit = c >= L'0' && c <= L'9';
        // A point starts a number only with a digit behind it: ".5" is 0.5, while in "1." the
        // point is skipped and 1 remains.
        if (digit || (c == L'.' && i + 1 < s.size() && s[i + 1] >= L'0' && s[i + 1] <= L'9')) {
            size_t end = digits(i);
            if (end < s.size() && s[end] == L'.' && end + 1 < s.size() && s[end + 1] >= L'0' &&
                s[end + 1] <= L'9') {
                end = digits(end + 1);
                // An exponent only after a decimal point.
                if (end < s.size() && (s[end] == L'e' || s[end] == L'E')) {
                    // The exponent is looked at provisionally and taken only if digits follow:
                    // "1.5e3" gives 1500, but "1.5e" stays 1.5 and its e is skipped. "2e3" has no
                    // decimal point, so it becomes the two numbers 2 and 3, which do not parse.
                    size_t e = end + 1;
                    if (e < s.size() && (s[e] == L'+' || s[e] == L'-')) ++e;
                    const size_t eEnd = digits(e);
                    if (eEnd > e) end = eEnd;
                }
            }
            out.push_back({Tok::Number, std::wcstod(s.substr(i, end - i).c_str(), nullptr)});
            i = end;
            continue;
        }
        // The limit enters as a finished number, sign included. With a minimum of -5, "MIN^2" is
        // 25, whereas a typed "-5^2" is -25.
        if (KeywordAt(s, i, L"MIN")) {
            out.push_back({Tok::Number, minValue}), i += 3;
            continue;
        }
        if (KeywordAt(s, i, L"MAX")) {
            out.push_back({Tok::Number, maxValue}), i += 3;
            continue;
        }
        if (KeywordAt(s, i, L"SQRT")) {
            out.push_back({Tok::Sqrt}), i += 4;
            continue;
        }
        if (KeywordAt(s, i, L"LOG")) {
            out.push_back({Tok::Log}), i += 3;
            continue;
        }
        if (KeywordAt(s, i, L"LD")) {
            out.push_back({Tok::Ld}), i += 2;
            continue;
        }
        switch (c) {
        case L'+': out.push_back({Tok::Plus}); break;
        case L'-': out.push_back({Tok::Minus}); break;
        case L'*': out.push_back({Tok::Times}); break;
        case L'/': out.push_back({Tok::Divide}); break;
        case L'^': out.push_back({Tok::Power}); break;
        case L'(': out.push_back({Tok::Open}); break;
        case L')': out.push_back({Tok::Close}); break;
        default: break;  // blanks and everything else
        }
        ++i;
    }
    out.push_back({Tok::End});
    return out;
}

// Precedence as the grammar declares it, lowest first: + -, * /, unary minus, ^ (all left).
constexpr int kUnaryMinus = 30;
// Tokens that are not binary operators get 0, which never exceeds the rbp of a caller, so a
// closing parenthesis or the end stops the loop in Expression.
int BindingPower(Tok t) {
    switch (t) {
    case Tok::Plus:
    case Tok::Minus: return 10;
    case Tok::Times:
    case Tok::Divide: return 20;
    case Tok::Power: return 40;
    default: return 0;
    }
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    bool ParseWhole(double& value) {
        if (!Expression(0, value)) return false;
        // Anything left over fails the text: "1 2" stops at the second number.
        return Peek() == Tok::End;
    }

private:
    Tok Peek() const { return tokens_[pos_].kind; }
    // The position never moves past the closing End token, so Peek stays inside the list even
    // after a failed read at the end.
    const Token& Take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    bool Expression(int rbp, double& value) {
        if (++depth_ > 10000) return false;  // the parser stack's limit
        bool ok = Prefix(value);
        // The strict comparison makes equal operators group to the left: "8-3-2" is 3 and "2^3^2"
        // is 64. A stronger operator is taken by the inner call first, so "2+3*4" is 14.
        while (ok && BindingPower(Peek()) > rbp) {
            const Tok op = Take().kind;
            double right = 0;
            if (!Expression(BindingPower(op), right)) {
                ok = false;
                break;
            }
            switch (op) {
            case Tok::Plus: value += right; break;
            case Tok::Minus: value -= right; break;
            case Tok::Times: value *= right; break;
            case Tok::Divide: value /= right; break;
            case Tok::Power: value = std::pow(value, right); break;
            default: break;
            }
        }
        --depth_;
        return ok;
    }

    // The argument of a function must stand in parentheses: "SQRT(16)" is 4, "SQRT 16" fails.
    bool Inner(double& value) {
        if (Take().kind != Tok::Open) return false;
        if (!Expression(0, value)) return false;
        return Take().kind == Tok::Close;
    }

    bool Prefix(double& value) {
        const Token t = Take();
        switch (t.kind) {
        case Tok::Number: value = t.value; return true;
        case Tok::Minus:
            // The operand is read with the power of unary minus, so ^ binds tighter and * does
            // not: "-2^2" is -4, and "-2*3" negates 2 before multiplying. After ^ a sign is
            // accepted too, so "2^-1" is 0.5.
            if (!Expression(kUnaryMinus, value)) return false;
            value = -value;
            return true;
        case Tok::Open:
            if (!Expression(0, value)) return false;
            return Take().kind == Tok::Close;
        case Tok::Sqrt:
            if (!Inner(value)) return false;
            value = std::sqrt(value);
            return true;
        case Tok::Ld:
            if (!Inner(value)) return false;
            value = std::log(value) / std::log(2.0);
            return true;
        case Tok::Log:
            if (!Inner(value)) return false;
            value = std::log10(value);
            return true;
        default: return false;
        }
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<double> ExpressionCalculator::Evaluate(const std::wstring& text, double minValue,
                                                     double maxValue) {
    if (text.size() > kMaxInput) return std::nullopt;
    std::wstring ascii = text;
    // Done before scanning because towupper can turn a letter outside ASCII, such as a dotless i,
    // into an ASCII capital that would then match a keyword.
    for (wchar_t& c : ascii)
        if (c > 0x7F) c = L' ';  // never part of a token
    Parser parser(Scan(ascii, minValue, maxValue));
    double value = 0;
    if (!parser.ParseWhole(value)) return std::nullopt;
    return value;
}
