// Bounded wide scanning: buffer sizes after each text conversion, Windows type rules.
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace plat;

namespace {

TEST(Scan, NumbersAndLiterals) {
    struct Case {
        const wchar_t* input;
        const wchar_t* fmt;
        int ret;
        int a, b;
    };
    const Case cases[] = {
            {L"12,34", L"%d,%d", 2, 12, 34},
            {L"  -7   +8", L"%d %d", 2, -7, 8},
            {L"12;34", L"%d,%d", 1, 12, 0},  // literal mismatch stops
            {L"x", L"%d", 0, 0, 0},          // matching failure: 0
            {L"", L"%d", -1, 0, 0},          // input ends before the first conversion
            {L"   ", L"%d", -1, 0, 0},
            {L"5", L"%d,%d", 1, 5, 0},         // input ends later: fields so far
            {L"12345", L"%2d%d", 2, 12, 345},  // width
            {L"1 2", L"%*d %d", 1, 2, 0},      // suppressed field is not counted
            {L"ff 0x1F", L"%x %x", 2, 255, 31},
            {L"0x10 010 10", L"%i %i", 2, 16, 8},
            {L"100%", L"%d%%", 1, 100, 0},
            {L"4294967295", L"%u", 1, -1, 0},
            {L"(3)", L"(%d)", 1, 3, 0},
            {L"", L"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        int a = 0, b = 0;
        const int ret = Scan(c.input, c.fmt, &a, &b);
        EXPECT_EQ(ret, c.ret) << c.input << " / " << c.fmt;
        EXPECT_EQ(a, c.a) << c.input;
        EXPECT_EQ(b, c.b) << c.input;
    }

    int64_t lo = 0, hi = 0;
    uint64_t u = 0;
    EXPECT_EQ(Scan(L"-9223372036854775808 9223372036854775807 18446744073709551615",
                   L"%I64d %I64d %I64u", &lo, &hi, &u),
              3);
    EXPECT_EQ(lo, INT64_MIN);
    EXPECT_EQ(hi, INT64_MAX);
    EXPECT_EQ(u, UINT64_MAX);

    float f = 0;
    double d = 0, e = 0;
    int n = 0;
    EXPECT_EQ(Scan(L"2.5 -1e3 0x1p4 end", L"%f %lf %lf%n", &f, &d, &e, &n), 3);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, -1000.0);
    EXPECT_EQ(e, 16.0);
    EXPECT_EQ(n, 14);
    EXPECT_EQ(Scan(L"1.5e", L"%lf", &d), 1);  // a dangling exponent is not part of the number
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(Scan(L"inf -nan", L"%lf %lf", &d, &e), 2);
    EXPECT_TRUE(std::isinf(d));
    EXPECT_TRUE(std::isnan(e));
    EXPECT_EQ(Scan(L".", L"%lf", &d), 0);
}

TEST(Scan, TextConversionsTakeBufferSizes) {
    wchar_t w[8];
    char s[8];
    int x = 0;
    // "%s" stores wide, "%S" narrow (UTF-8); each pointer is followed by its size.
    EXPECT_EQ(Scan(L"abc \u00e4\u20ac 5", L"%s %S %d", w, 8u, s, 8u, &x), 3);
    EXPECT_STREQ(w, L"abc");
    EXPECT_STREQ(s, "\xc3\xa4\xe2\x82\xac");
    EXPECT_EQ(x, 5);
    // %ls / %hs pick the width explicitly; a size passed as int works too.
    EXPECT_EQ(Scan(L"ab cd", L"%hs %ls", s, 8, w, 8), 2);
    EXPECT_STREQ(s, "ab");
    EXPECT_STREQ(w, L"cd");

    // A field that does not fit fails: empty buffer, scan ends, nothing written past it.
    std::vector<wchar_t> tight(3, L'#');
    x = 0;
    EXPECT_EQ(Scan(L"5 abc 6", L"%d %s %d", &x, tight.data(), 3u, &x), 1);
    EXPECT_EQ(tight[0], L'\0');
    EXPECT_EQ(tight[1], L'#');
    std::vector<char> narrow(4, '#');
    EXPECT_EQ(Scan(L"\u20ac\u20ac", L"%S", narrow.data(), 4u), 0);  // 6 bytes + terminator
    EXPECT_EQ(narrow[0], '\0');
    EXPECT_EQ(Scan(L"\u20ac", L"%S", narrow.data(), 4u), 1);  // exactly fits
    EXPECT_STREQ(narrow.data(), "\xe2\x82\xac");
    // Width limits the field before the buffer is asked.
    EXPECT_EQ(Scan(L"abcdef", L"%2s%s", w, 8u, tight.data(), 3u), 1);
    EXPECT_STREQ(w, L"ab");

    // %c: no whitespace skipped, no terminator, size counts characters.
    wchar_t c[3] = {L'#', L'#', L'#'};
    EXPECT_EQ(Scan(L" xy", L"%c%2c", c, 1u, c + 1, 2u), 2);
    EXPECT_EQ(c[0], L' ');
    EXPECT_EQ(c[1], L'x');
    EXPECT_EQ(c[2], L'y');
    EXPECT_EQ(Scan(L"xyz", L"%3c", c, 2u), 0);  // too small
    char nc = 0;
    EXPECT_EQ(Scan(L"q", L"%C", &nc, 1u), 1);
    EXPECT_EQ(nc, 'q');

    // Scan sets store wide; a suppressed text conversion takes no pointer and no size.
    wchar_t v[8];
    EXPECT_EQ(Scan(L"key = some value;rest", L"%[a-z] = %[^;];%*s", w, 8u, v, 8u),
              1);  // value too long
    EXPECT_EQ(Scan(L"key = value;rest 7", L"%[a-z] = %[^;];%*s%d", w, 8u, v, 8u, &x), 3);
    EXPECT_STREQ(w, L"key");
    EXPECT_STREQ(v, L"value");
    EXPECT_EQ(x, 7);
    EXPECT_EQ(Scan(L"]-a]x", L"%[]a-]", v, 8u), 1);  // ']' first and '-' last are literal
    EXPECT_STREQ(v, L"]-a]");
    EXPECT_EQ(Scan(L"x", L"%[a-c]", v, 8u), 0);
}

}  // namespace
