#pragma once
// Numeric input typed as an expression: numbers, + - * / ^, parentheses, SQRT, LD, LOG and the
// names MIN and MAX for the limits of the parameter being edited. Each evaluation has a parser
// object of its own, so nothing is shared between dialogs or threads.
#include <optional>
#include <string>

class ExpressionCalculator {
public:
    // The value of the whole text, or nothing when it does not parse whole (a syntax error, a
    // rest after a complete expression, an empty text, more than 511 characters). The value may
    // be an infinity or not-a-number (1/0, sqrt(-1)); the caller judges it against the range.
    static std::optional<double> Evaluate(const std::wstring& text, double minValue,
                                          double maxValue);
};
