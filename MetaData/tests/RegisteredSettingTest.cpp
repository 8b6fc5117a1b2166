// Numeric settings held to their registered range where they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "MetaData/RegisteredSetting.h"

namespace {

// One row of the table. A missing key is not a refusal: it also yields the default, but without a
// trace line, so those rows pair a null text with refused set to false.
struct Extreme {
    const wchar_t* text;  // null: the key is missing
    bool refused;
    double value;  // the value read (the default when refused)
};

// The extremes every numeric reader meets, and what each of the three readers makes of them:
// an Int of 0 .. 64 (default 5), a UInt of 1 .. 100000 (default 50), a Double of 1 .. 25
// (default 1).
TEST(RegisteredSetting, ExtremesOutsideTheRegisteredRangeTakeTheDefaultWithOneLine) {
    // A run of 200000 digits, far beyond any number type. The rows keep the bare c_str() pointer,
    // so this string has to outlive the table below.
    const std::wstring huge(200000, L'7');
    const struct Reader {
        const wchar_t* className;
        const wchar_t* key;
        // Held as a double for all three readers and cast back at the call. Every 32-bit integer
        // fits a double exactly, so nothing is lost on the way.
        double fallback;
        std::vector<Extreme> cases;
    } readers[] = {
            {L"LifBoard",
             L"NumBoardsOnLIF",
             5,
             {{L"0", false, 0},
              {L"64", false, 64},
              {L" +12 ", false, 12},
              {L"-1", true, 5},
              {L"65", true, 5},
              {L"2147483647", true, 5},
              {L"4294967295", true, 5},
              {L"", true, 5},
              {L"3.5", true, 5},
              {L"0x10", true, 5},
              {huge.c_str(), true, 5},
              {nullptr, false, 5}}},
            {L"AcquisitionAlg",
             L"MaxLinesPerObject",
             50,
             {{L"0", true, 50},
              {L"1", false, 1},
              {L"100000", false, 100000},
              {L"-1", true, 50},
              {L"2147483647", true, 50},
              {L"4294967295", true, 50},
              {L"4294967286", true, 50},
              {L"", true, 50},
              {huge.c_str(), true, 50},
              {nullptr, false, 50}}},
            {L"AcquisitionAlg",
             L"GlobalScaling",
             1,
             {{L"0", true, 1},
              {L"2.5", false, 2.5},
              {L"25", false, 25},
              {L"-1", true, 1},
              {L"2147483647", true, 1},
              {L"4294967295", true, 1},
              {L"nan", true, 1},
              {L"inf", true, 1},
              {L"", true, 1},
              {huge.c_str(), true, 1},
              {nullptr, false, 1}}},
    };
    for (const Reader& r : readers) {
        for (const Extreme& c : r.cases) {
            // Names the failing case. The text is cut to 20 characters so that the 200000-digit
            // value does not flood the test output.
            SCOPED_TRACE(std::string(r.key, r.key + std::wcslen(r.key)) + "=" +
                         (c.text ? std::string(c.text, c.text + std::min<size_t>(
                                                                        std::wcslen(c.text), 20))
                                 : "(missing)"));
            // The line count checked below is per case, so lines left by the case before must go
            // first.
            testsupport::ClearTrace();
            // A new object for each case keeps the value of the last one from standing in for a
            // key that should be missing. The path matters because the refusal line quotes it.
            IniFile ini(L"X:\\config\\some.ini");  // in memory only
            if (c.text) ini.WriteString(L"S", r.key, c.text, true);
            double got = 0;
            // The key picks the reader. Wrapping it in a wstring_view compares the characters,
            // where a bare == would compare two pointers.
            if (std::wstring_view(r.key) == L"NumBoardsOnLIF")
                got = ReadRegisteredInt(ini, r.className, L"S", r.key, int32_t(r.fallback), "R");
            else if (std::wstring_view(r.key) == L"MaxLinesPerObject")
                got = ReadRegisteredUInt(ini, r.className, L"S", r.key, uint32_t(r.fallback), "R");
            else
                got = ReadRegisteredDouble(ini, r.className, L"S", r.key, r.fallback, "R");
            // Exact comparison is intended: 2.5 and the whole numbers in the table have exact
            // double values.
            EXPECT_EQ(got, c.value);
            const auto lines = testsupport::TraceLines();
            // An assertion rather than an expectation, because lines[0] is read below and must
            // exist for a refused case.
            ASSERT_EQ(lines.size(), c.refused ? 1u : 0u);
            if (!c.refused) continue;
            // Key, file, value (a long one cut) and bound, on one line.
            const std::string key(r.key, r.key + std::wcslen(r.key));
            // rfind with position 0 can match at the very start alone, so this tests for a prefix.
            EXPECT_EQ(lines[0].rfind("ERROR: R: [S] " + key + "=", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(" in 'X:\\config\\some.ini' lies outside "), std::string::npos)
                    << lines[0];
            // For the 200000-digit value this holds only if the message cuts the value short.
            EXPECT_LT(lines[0].size(), 200u);
        }
    }
}

TEST(RegisteredSetting, RangesComeFromTheClassAndItsBases) {
    // One bound serves all the lookups. The assertions stop the test when a lookup fails, so that
    // the numbers of an earlier hit are not compared by mistake.
    SettingBound b{};
    ASSERT_TRUE(FindRegisteredBound(L"ContainerAcquisition", L"ImageBoundary", b));  // the base's
    EXPECT_EQ(b.minimum, 0);
    EXPECT_EQ(b.maximum, 1000);
    ASSERT_TRUE(FindRegisteredBound(L"Tessaro", L"NumImageInfos", b));
    EXPECT_EQ(b.minimum, 5);
    EXPECT_EQ(b.maximum, 2147483647);
    // Flags, choices, unknown keys and classes have none: they are read within their type.
    EXPECT_FALSE(FindRegisteredBound(L"AcquisitionAlg", L"IgnoreTooLongObjects", b));
    EXPECT_FALSE(FindRegisteredBound(L"AcquisitionAlg", L"NoSuchKey", b));
    // ImageBoundary is a known key, as seen above, yet it has no bound here: the lookup goes by
    // class and key together.
    EXPECT_FALSE(FindRegisteredBound(L"NoSuchClass", L"ImageBoundary", b));
    // The machine configuration reads these counts within the same bounds.
    const struct {
        const wchar_t *className, *key;
        double minimum, maximum;
    } machine[] = {{L"LifBoard", L"NumBoardsOnLIF", 0, 64},
                   {L"Machine", L"DetectorBoxCount", 1, 4},
                   {L"Machine", L"NumBoards", 0, 20}};
    for (const auto& m : machine) {
        ASSERT_TRUE(FindRegisteredBound(m.className, m.key, b));
        EXPECT_EQ(b.minimum, m.minimum);
        EXPECT_EQ(b.maximum, m.maximum);
    }
    IniFile ini(L"some.ini");
    // One text, read twice without a bound. The Int reader returns -7, while the UInt reader
    // cannot represent it and falls back to the default 3.
    ini.WriteString(L"S", L"K", L"-7", true);
    EXPECT_EQ(ReadRegisteredInt(ini, L"NoSuchClass", L"S", L"K", 3, "R"), -7);
    EXPECT_EQ(ReadRegisteredUInt(ini, L"NoSuchClass", L"S", L"K", 3, "R"), 3u);  // not a UInt
}

}  // namespace
