/*
 * Runs Evaluate over tables of texts, with 10 and 200 as the values behind MIN and MAX, and checks
 * both kinds of answer: a number for a text that parses, an empty result for one that is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <string>

#include "gui/editor/ExpressionCalculator.h"

namespace {

TEST(ExpressionCalculator, WholeExpressionsGiveTheirValue) {
    // Powers group from the left, (2^3)^2 = 64, and bind tighter than a leading minus, -(2^2) =
    // -4. A minus after an operator belongs to the number behind it: (6/-2)*3 = -9.
    const struct {
        const wchar_t* text;
        double value;
    } cases[] = {
            {L"MAX/2", 100},     {L"min*2", 20},       {L"MIN+MAX", 210},  {L"sqrt(16)+1", 5},
            {L"ld(1024)", 10},   {L"LOG(1000)", 3},    {L"2^3^2", 64},     {L"-2^2", -4},
            {L"2^-1", 0.5},      {L"1-2*3", -5},       {L"8/2/2", 2},      {L"6/-2*3", -9},
            {L"1.5e3", 1500},    {L".5e3", 500},       {L"--2", 2},        {L"-sqrt(4)", -2},
            {L" ( 1 + 2 ) * 3 ", 9}, {L"MAXIMUM", 200}, {L"2.5", 2.5},
    };
    for (const auto& c : cases) {
        const auto r = ExpressionCalculator::Evaluate(c.text, 10, 200);
        ASSERT_TRUE(r.has_value()) << std::string(c.text, c.text + std::wcslen(c.text));
        EXPECT_DOUBLE_EQ(*r, c.value) << std::string(c.text, c.text + std::wcslen(c.text));
    }
    EXPECT_NEAR(*ExpressionCalculator::Evaluate(L"Sqrt(2)*Sqrt(2)", 10, 200), 2, 1e-12);
    // Arithmetic without a finite result is still a value, infinity or NaN, not a refusal.
    EXPECT_TRUE(std::isinf(*ExpressionCalculator::Evaluate(L"1/0", 10, 200)));
    EXPECT_TRUE(std::isnan(*ExpressionCalculator::Evaluate(L"sqrt(-1)", 10, 200)));
    EXPECT_TRUE(std::isnan(*ExpressionCalculator::Evaluate(L"0/0", 10, 200)));
}

// What does not parse whole is refused: no leading value, no minimum in its place.
TEST(ExpressionCalculator, AnythingThatDoesNotParseWholeIsRefused) {
    for (const wchar_t* text :
         {L"", L"abc", L"+2", L"1+", L"(1+2", L"2**3", L"1 2", L"1+2 3", L"2)", L"1,5", L"12 ,5",
          L"1e3", L"log2(8)", L"log10(100)"}) {
        EXPECT_FALSE(ExpressionCalculator::Evaluate(text, 10, 200).has_value()) << std::string(text, text + std::wcslen(text));
    }
    // Digits alone, yet refused at 512 characters.
    EXPECT_FALSE(ExpressionCalculator::Evaluate(std::wstring(512, L'1'), 10, 200).has_value());
    // Characters outside ASCII never form a token.
    EXPECT_EQ(*ExpressionCalculator::Evaluate(L"7\u00b5", 10, 200), 7);
}

}  // namespace
