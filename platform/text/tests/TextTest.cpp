// Conversions between UTF-8, wide and UTF-16 text, record fields and case folding.
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include <vector>

using namespace plat;

namespace {

const std::wstring kMixed = L"A\u00e4\u20ac\U0001F600z";  // 1, 2, 3 and 4 UTF-8 bytes
const std::string kMixedUtf8 = "A\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80z";

TEST(TextConvert, RoundTripsAllWidths) {
    EXPECT_EQ(WideToUtf8(kMixed), kMixedUtf8);
    EXPECT_EQ(Utf8ToWide(kMixedUtf8), kMixed);

    const std::u16string u16 = WideToUtf16(kMixed);
    ASSERT_EQ(u16.size(), 6u);  // the emoji takes a surrogate pair
    EXPECT_EQ(u16[3], 0xD83D);
    EXPECT_EQ(u16[4], 0xDE00);
    EXPECT_EQ(Utf16ToWide(u16), kMixed);
    EXPECT_EQ(Utf8ToUtf16(kMixedUtf8), u16);
    EXPECT_EQ(Utf16ToUtf8(u16), kMixedUtf8);

    // Highest code point and the edges of the surrogate range survive.
    const std::wstring edges = L"\U0010FFFF\uD7FF\uE000\uFFFF";
    EXPECT_EQ(Utf16ToWide(WideToUtf16(edges)), edges);
    EXPECT_EQ(Utf8ToWide(WideToUtf8(edges)), edges);
}

TEST(TextConvert, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::wstring want;
    };
    const Case cases[] = {
            {"a\x80z", L"a\uFFFDz"},                            // stray continuation byte
            {"a\xc3", L"a\uFFFD"},                              // truncated at the end
            {"a\xe2\x82z", L"a\uFFFDz"},                        // truncated inside, one U+FFFD
            {"\xc0\xaf", L"\uFFFD\uFFFD"},                      // overlong '/'
            {"\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
            {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
            {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
            {"\xff\xfe", L"\uFFFD\uFFFD"},
            {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // embedded NUL is data
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.in), c.want) << testing::PrintToString(c.in);
        // Through UTF-16 the result is the same.
        EXPECT_EQ(Utf16ToWide(Utf8ToUtf16(c.in)), c.want);
    }

    // Lone surrogates and values outside Unicode in wide or UTF-16 text.
    EXPECT_EQ(Utf16ToWide(u"a\xD800z"), L"a\uFFFDz");
    EXPECT_EQ(Utf16ToWide(u"\xDC00\xD800"), L"\uFFFD\uFFFD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x110000))), "\xef\xbf\xbd");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(-1))), "\xef\xbf\xbd");
    EXPECT_EQ(WideToUtf16(std::wstring(1, wchar_t(0xDFFF))), u"\xFFFD");
    // Wide text holding a UTF-16 pair unit by unit is joined.
    EXPECT_EQ(WideToUtf8(L"\xD83D\xDE00"), "\xf0\x9f\x98\x80");
}

TEST(TextConvert, BoundedConversionsCutAtWholeCharacters) {
    const size_t full = WideToUtf8Length(kMixed.data(), kMixed.size());
    ASSERT_EQ(full, kMixedUtf8.size());
    // Character ends in the UTF-8 form: 1, 3, 6, 10, 11.
    for (size_t size = 0; size <= full + 2; ++size) {
        std::vector<char> dst(size ? size : 1, '#');
        const size_t n =
                WideToUtf8(kMixed.data(), kMixed.size(), size ? dst.data() : nullptr, size);
        if (size == 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        const size_t room = size - 1;
        size_t want = 0;
        for (size_t end : {1, 3, 6, 10, 11})
            if (end <= room) want = end;
        EXPECT_EQ(n, want) << size;
        EXPECT_EQ(std::string(dst.data(), n), kMixedUtf8.substr(0, n));
        EXPECT_EQ(dst[n], '\0');
    }

    std::vector<wchar_t> wide(4);
    EXPECT_EQ(Utf8ToWide(kMixedUtf8.data(), kMixedUtf8.size(), wide.data(), wide.size()), 3u);
    EXPECT_EQ(std::wstring(wide.data()), kMixed.substr(0, 3));
    EXPECT_EQ(Utf8ToWide(kMixedUtf8.data(), kMixedUtf8.size(), wide.data(), 1), 0u);
    EXPECT_EQ(wide[0], L'\0');
}

TEST(TextConvert, FixedFields) {
    char16_t field[5];
    // Terminated: at most 4 units; the surrogate pair is never split.
    WideToField(L"abc\U0001F600", field, 5);
    EXPECT_EQ(std::u16string(field, 5), std::u16string(u"abc\0\0", 5));
    WideToField(L"ab\U0001F600x", field, 5);
    EXPECT_EQ(std::u16string(field, 5), std::u16string(u"ab\xD83D\xDE00\0", 5));
    EXPECT_EQ(FieldToWide(field, 5), L"ab\U0001F600");
    // Unterminated: the field may be full, the reader stops at its end.
    WideToField(L"abcdefg", field, 5, false);
    EXPECT_EQ(std::u16string(field, 5), u"abcde");
    EXPECT_EQ(FieldToWide(field, 5), L"abcde");
    WideToField(L"", field, 5);
    EXPECT_EQ(FieldToWide(field, 5), L"");
}

TEST(TextCase, LowerAndCompareAcrossLatinLetters) {
    EXPECT_EQ(ToLower(L"ABC xyz \u00c4\u00d6\u00dc\u00de \u00d7\u00df"),
              L"abc xyz \u00e4\u00f6\u00fc\u00fe \u00d7\u00df");
    EXPECT_EQ(ToLower(L"\u0100\u0139\u0141\u0152\u0160\u0178\u017d\u0130"),
              L"\u0101\u013a\u0142\u0153\u0161\u00ff\u017ei");
    EXPECT_EQ(ToLower(L"\u0391\u0416"), L"\u03b1\u0436");  // Greek and Cyrillic too
    EXPECT_EQ(ToLower(L"\u0101\u0131\u0138\u0149\u017f"),
              L"\u0101\u0131\u0138\u0149\u017f");  // no upper form

    EXPECT_TRUE(EqualsNoCase(L"Machine.INI", L"machine.ini"));
    EXPECT_TRUE(EqualsNoCase(L"\u00c4RGER \u0160KODA", L"\u00e4rger \u0161koda"));
    EXPECT_FALSE(EqualsNoCase(L"machine.ini", L"machine.in"));
    EXPECT_FALSE(EqualsNoCase(L"a", L"b"));
    EXPECT_FALSE(EqualsNoCase(L"[", L"{"));  // 0x5B and 0x7B are not letters
    EXPECT_TRUE(EqualsNoCase(L"", L""));
}

}  // namespace

TEST(ParseIntSaturating, ReadsAsAtoiAndSaturates) {
    struct Case {
        const char* text;
        int want;
    };
    const Case cases[] = {
            {"42", 42},
            {"  \t-17x", -17},
            {"+8", 8},
            {"", 0},
            {"abc", 0},
            {"2147483647", INT_MAX},
            {"2147483648", INT_MAX},
            {"-2147483648", INT_MIN},
            {"-99999999999999999999", INT_MIN},
            {"99999999999999999999999", INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::ParseIntSaturating(std::string_view(c.text)), c.want) << c.text;
        EXPECT_EQ(plat::ParseIntSaturating(plat::Utf8ToWide(c.text)), c.want) << c.text;
    }
}

// Python's cp1252 codec is the independent peer: every character up to U+2FFF and one
// beyond the basic plane, unrepresentable ones as '?'.
TEST(TextConvert, Windows1252MatchesPythonsCodec) {
    FILE* pipe = popen("python3 -c \"import sys; s=''.join(map(chr, range(1, 0x3000))) + "
                       "chr(0x1F600); sys.stdout.write(s.encode('cp1252', 'replace').hex())\"",
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::string hex;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) hex.append(chunk, n);
    if (pclose(pipe) != 0 || hex.empty()) GTEST_SKIP() << "python3 is not available";
    std::wstring all;
    for (wchar_t c = 1; c < 0x3000; ++c) all.push_back(c);
    all.push_back(static_cast<wchar_t>(0x1F600));
    std::vector<char> bytes(all.size() + 8, 'x');
    const size_t n = WideToWindows1252(all, bytes.data(), bytes.size());
    ASSERT_EQ(n * 2, hex.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned expected =
                static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        ASSERT_EQ(static_cast<unsigned char>(bytes[i]), expected)
                << "U+" << std::hex << unsigned(all[i]);
    }
    // Cut at the capacity, nothing written past it.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(WideToWindows1252(L"\u20acAB", small, 2), 2u);
    EXPECT_EQ(small[0], '\x80');
    EXPECT_EQ(small[2], 'x');
}
