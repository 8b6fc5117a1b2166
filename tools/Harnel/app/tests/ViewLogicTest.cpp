// The monitor views' numbers and the dialogs' entries and tables.
#include <gtest/gtest.h>

#include "tools/Harnel/app/Grabber.h"
#include "tools/Harnel/app/ViewLogic.h"

using namespace harnel;

TEST(Views, ScrollScopeLineIdsAndSelection) {
    EXPECT_TRUE(CapturedScroll(1024, 2, 900).enabled);
    // The maximum is the zoomed image width, 1024 * 2 = 2048, not what is left beyond the window.
    // Scrolling is enabled once that width exceeds the window's 900.
    EXPECT_EQ(CapturedScroll(1024, 2, 900).maximum, 2048);
    EXPECT_EQ(CapturedScroll(600, 2, 500).maximum, 1200);
    EXPECT_FALSE(CapturedScroll(600, 1, 900).enabled);

    float scale = 2000;
    uint16_t trace[4] = {100, 16000, 200, 300};
    ScopeScale(trace, 4, scale);
    EXPECT_EQ(scale, 16000);
    trace[2] = 20000;  // a spike keeps the scale
    const ScopeStats s = ScopeScale(trace, 4, scale);
    EXPECT_EQ(scale, 16000);
    EXPECT_LT(scale, 17000);
    // The spike is kept out of the scale but not out of the statistics: 20000 - 100 = 19900.
    EXPECT_EQ(s.max - s.min, 19900);

    const auto texts = LineIdTexts({7, 12345}, 0x8001, true);
    EXPECT_EQ(texts[0].text, "LineId= 00007");
    EXPECT_EQ(texts[1].x - texts[0].x, 100);
    EXPECT_EQ(texts[2].text, "Diode Data = 8001");
    EXPECT_EQ(texts[3].x, 0);
    EXPECT_EQ(texts[3].text, "1");
    // The value's 16 bits follow as single digits, 20 apart, so the last stands at 15 * 20 = 300.
    EXPECT_EQ(texts[3 + 15].x, 300);
    EXPECT_EQ(texts[3 + 15].text, "1");
    for (int k = 1; k < 15; ++k) EXPECT_EQ(texts[3 + k].text, "0");

    Settings settings;
    Grabber grab(settings);
    grab.Allocate(8);
    bool now = true;
    std::vector<uint8_t> p(8, 0);
    std::vector<uint16_t> d(8, 0);
    for (int k = 0; k < 20; ++k) {
        for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(k * i), d[i] = static_cast<uint16_t>(k * i * 10);
        grab.GrabLine(p.data(), d.data(), 8, 1, now);
    }
    // Rows 10..15 (below the info panel) hold lines 3..8; columns 1..4.
    const Spread down = SelectionSpread(grab, {1, 110, 4, 115}, true);
    const Spread up = SelectionSpread(grab, {4, 115, 1, 110}, true);
    // The spread is taken down each column and the largest counts: column 4 runs from 3 * 4 = 12
    // to 8 * 4 = 32, so 20. Taken over the whole rectangle it would be 32 - 3 = 29.
    EXPECT_EQ(down.pixels, 4 * 5);
    EXPECT_EQ(down.diodes, 4 * 5 * 10);
    // A selection dragged upwards has its corners swapped and must give the same result.
    EXPECT_EQ(down.pixels, up.pixels);
    EXPECT_EQ(down.diodes, up.diodes);
}

TEST(Dialogs, EntriesAndDipSwitchTables) {
    long value = 7;
    std::string error;
    EXPECT_FALSE(ParseEntry("300", 0, 255, value, error));
    EXPECT_EQ(error, "Enter a number from 0 to 255");
    // A refused entry leaves the caller's value as it was.
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(ParseEntry("12x", 0, 255, value, error));
    EXPECT_FALSE(ParseEntry("", 0, 255, value, error));
    EXPECT_TRUE(ParseEntry(" 44 ", 0, 255, value, error));
    EXPECT_EQ(value, 44);
    double gamma = 1.8;
    // "nan" needs its own refusal, since comparing it with either limit is false.
    for (const char* refused : {"0.05", "abc", "2.0x", "nan", ""}) {
        EXPECT_FALSE(ParseDecimal(refused, 0.1, 10, gamma, error)) << refused;
    }
    EXPECT_EQ(error, "Enter a number from 0.10 to 10.00");
    EXPECT_TRUE(ParseDecimal("2.00", 0.1, 10, gamma, error));
    EXPECT_EQ(gamma, 2.0);

    uint8_t code = 0, dpm = 0;
    ConfigToWrite(5, 0, code, dpm);
    EXPECT_EQ(kDiodeConfigs[5].shownDpm, 32);
    EXPECT_EQ(code, 5);
    // The count written can differ from the one shown: entry 5 shows 32 and writes 34.
    EXPECT_EQ(dpm, 34);
    ConfigToWrite(8, -5, code, dpm);
    EXPECT_EQ(dpm, 0);
    // An index of -1, no entry chosen, falls back to code 1 with 128 diodes.
    ConfigToWrite(-1, 0, code, dpm);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(dpm, 128);
    EXPECT_EQ(OptionByte(true, false, false, true, true), 0xC5);
    EXPECT_EQ(PresetConfig(0.4f, true), 7);
    EXPECT_EQ(PresetConfig(1.6f, false), 5);
    // A pitch without a preset gives 0.
    EXPECT_EQ(PresetConfig(1.0f, false), 0);
}
