// The calibration steps on small synthetic line streams, and the files they leave in the data
// folder, read back by Python's csv module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "tools/Harnel/app/tests/Shell.h"
#include "tools/Harnel/app/Calibration.h"
#include "tools/Harnel/app/Settings.h"

using namespace harnel;

namespace {

class CalibrationBench : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
        cal.message = [this](const std::string& text) { messages += text + "\n"; };
        cal.InitTables();
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    // Feeds lines of `n` pixels, value(pixel, line), until the step ends (or `limit` lines).
    template <class F>
    int Feed(int n, F value, int limit = 2000) {
        std::vector<uint16_t> line(static_cast<size_t>(n));
        for (int k = 0; k < limit; ++k) {
            for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = static_cast<uint16_t>(value(i, k));
            if (cal.FeedLine(line.data(), n)) return k + 1;
        }
        return -1;
    }
    testsupport::ScratchFolder folder_{"harnel-cal"};
    DisplayStage stage;
    Calibration cal{stage};
    std::string messages;
};

}  // namespace

TEST_F(CalibrationBench, OffsetsThenFullGainAndTheDarkPixel) {
    constexpr int n = 2048;
    cal.StartOffsets();
    EXPECT_EQ(Feed(n, [](int i, int k) { return 200 + i % 50 + (k & 1); }), 500);
    EXPECT_EQ(cal.step, CalibrationStep::Correct);
    EXPECT_EQ(stage.offsetTable[7], 208);  // 207.5 rounded
    EXPECT_EQ(stage.offsetTable[2047], 200 + 2047 % 50 + 1);

    stage.gainTable[5] = 0.75f;
    cal.StartFullGain();
    // Pixel 5 gets no light; pixel 9 reads below its offset: it adds nothing.
    EXPECT_EQ(Feed(n, [](int i, int) { return i == 5 ? 205 : i == 9 ? 100 : 200 + i % 50 + 1000; }),
              500);
    EXPECT_NEAR(stage.gainTable[100], 255.0 / 999, 1e-6);  // offset 200.5 rounded up
    EXPECT_EQ(stage.fullOnTable[100], 999.0f);
    EXPECT_EQ(stage.gainTable[5], 0.75f) << "an infinite gain would saturate the pixel";
    EXPECT_EQ(stage.gainTable[9], 0.5f);
    EXPECT_NE(messages.find("100% Gain: no signal above the offset at pixel 5, 9; previous gain kept"),
              std::string::npos)
            << messages;
    EXPECT_FALSE(stage.lut.empty());

    // calibration.csv: a row per pixel of the 2048-diode line, as Python's csv reads it.
    EXPECT_EQ(WriteSettings(Settings{}, stage, n), "");
    const std::string path = DataFolderPath("calibration.csv");
    EXPECT_EQ(harnel::testing::Shell("python3 -c \"import csv; r = list(csv.reader(open('" + path +
                  "'))); print(len(r) - 1, [c.strip() for c in r[0]] == ['offset', 'gain', "
                  "'limit25', 'gain25', 'limit50', 'gain50', 'limit75', 'gain75', 'full on'], "
                  "r[2048][0], r[101][8], round(float(r[101][1]), 4))\""),
              "2048 True " + std::to_string(200 + 2047 % 50 + 1) + " 999 0.2553\n");
    Settings settings;
    DisplayStage back;
    ReadSettings(settings, back);
    EXPECT_EQ(back.offsetTable[2047], stage.offsetTable[2047]);

    // A 1024-row file of an earlier version still reads, the pixels beyond keep their values.
    harnel::testing::Shell("head -n 1025 '" + path + "' > '" + path + ".short' && mv '" + path + ".short' '" + path + "'");
    DisplayStage old;
    ReadSettings(settings, old);
    EXPECT_EQ(old.offsetTable[1023], stage.offsetTable[1023]);
    EXPECT_EQ(old.offsetTable[1024], DisplayStage{}.offsetTable[1024]);
}

// The bench with the X-ray off and the correction through the diode LUT: "100% Gain" in the
// dark leaves full-on 0, which made the table's scale infinite and its index not a number.
TEST_F(CalibrationBench, AGainStepInTheDarkShowsItsDiodesBlackThroughTheLut) {
    constexpr int n = 1024;
    cal.useDiodeLut = true;
    stage.LUTSteps = 1000;
    cal.StartOffsets();
    EXPECT_EQ(Feed(n, [](int i, int k) { return 200 + i % 50 + (k & 1); }), 500);
    cal.StartFullGain();
    // Pixels 0..9 stay dark; the rest are lit.
    EXPECT_EQ(Feed(n, [](int i, int k) { return i < 10 ? 200 + i % 50 + (k & 1) : 1200; }), 500);
    EXPECT_EQ(stage.fullOnTable[3], 0.0f);
    EXPECT_EQ(stage.lutScale[3], 0.0f);
    EXPECT_NE(messages.find("no full-on count at pixel 0, 1, 2, 3, 4, 5, 6, 7 and 2 more; the diode LUT "
                            "shows it black"),
              std::string::npos)
            << messages;
    // Corrected: the dark diodes black, also when light comes; the lit ones near full scale.
    std::vector<uint16_t> line(n, 1200);
    cal.FeedLine(line.data(), n);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stage.pixelLine[i], 0) << i;
    EXPECT_GE(stage.pixelLine[500], 250);
    std::fill(line.begin(), line.end(), 0);
    cal.FeedLine(line.data(), n);
    EXPECT_EQ(stage.pixelLine[3], 0);

    // A calibration.csv of a 512-diode detector: the pixels it lacks are black, and said.
    WriteSettings(Settings{}, stage, n);
    const std::string path = DataFolderPath("calibration.csv");
    harnel::testing::Shell("head -n 513 '" + path + "' > '" + path + ".short' && mv '" + path + ".short' '" + path + "'");
    Settings settings;
    DisplayStage narrow;
    Calibration narrowCal{narrow};
    narrowCal.InitTables();
    ReadSettings(settings, narrow);
    EXPECT_EQ(narrow.lutScale[700], 0.0f);
    EXPECT_GT(narrow.lutScale[100], 0.0f);
    std::fill(line.begin(), line.end(), 1200);
    narrow.MapLineWithLut(line.data(), n);
    EXPECT_EQ(narrow.pixelLine[700], 0);
    EXPECT_GE(narrow.pixelLine[100], 250);
}

TEST_F(CalibrationBench, MultiLineGainFillsOneRowPerLineOfTheSequence) {
    constexpr int n = 16, L = 3;
    stage.MultiCal = true;
    // Bit 14 of pixel 0 is clear on the first line of each sequence of L lines.
    auto value = [](int i, int k) { return (i == 0 && k % L != 0 ? 0x4000 : 0) | (300 + 100 * (k % L)); };
    cal.StartOffsets();
    EXPECT_GT(Feed(n, [](int i, int k) { return (i == 0 && k % L != 0 ? 0x4000 : 0) | 100; }), 0);
    EXPECT_EQ(stage.calLength, L);
    stage.dataMask = 0x3FFF;
    cal.StartFullGain();
    EXPECT_GT(Feed(n, value), 0);
    ASSERT_EQ(cal.multiLineGains.size(), static_cast<size_t>(L));
    for (int r = 0; r < L; ++r) EXPECT_NEAR(cal.multiLineGains[r][3], 255.0 / (200 + 100 * r), 1e-4) << r;
    EXPECT_EQ(stage.fullOnTable[3], 400.0f);  // the last row's
    EXPECT_TRUE(messages.empty()) << messages;
    std::ifstream csv("multicalgains.csv");
    std::string first;
    std::getline(csv, first);
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), L);
    EXPECT_EQ(first.find("inf"), std::string::npos);
    std::remove("multicalgains.csv");

    // No sequence measured: "100% Gain" switches MultiCal off and runs the single step.
    cal.StartOffsets();
    stage.MultiCal = false;
    Feed(n, [](int, int) { return 100; });
    stage.MultiCal = true;
    cal.StartFullGain();
    EXPECT_FALSE(stage.MultiCal);
    EXPECT_EQ(Feed(n, [](int, int) { return 400; }), 500);
}

TEST_F(CalibrationBench, PointsAndPolynomial) {
    constexpr int n = 8;
    for (const auto& point : {std::pair{10.0f, 200}, {50.0f, 600}, {10.0f, 300}}) {
        const float level = point.first;
        const int reading = point.second;
        cal.StartCalPoint(level);
        EXPECT_EQ(Feed(n, [&](int, int) { return reading; }), 500);
    }
    ASSERT_EQ(cal.calPoints.size(), 2u) << "a point at an existing level replaces it";
    EXPECT_EQ(cal.calPoints[0].means[2], 300.0f);
    const std::string name = cal.RunPolyCal(5, 800, n);
    EXPECT_EQ(name, "polycal 800Hz 2.csv");
    EXPECT_EQ(cal.polyOrderPreset, 2);
    EXPECT_TRUE(stage.polyReady);
    // Through (300, 10) and (600, 50): y = -30 + 2/15 x; the singular order-2 term stays 0.
    ASSERT_EQ(stage.polyCoefficients[4].size(), 3u);
    EXPECT_NEAR(stage.polyCoefficients[4][0], -30, 1e-6);
    EXPECT_NEAR(stage.polyCoefficients[4][1], 2.0 / 15, 1e-9);
    EXPECT_EQ(stage.polyCoefficients[4][2], 0);
    EXPECT_EQ(harnel::testing::Shell("python3 -c \"import csv; r = list(csv.reader(open('" + DataFolderPath(name) +
                  "'))); print(len(r), r[0], float(r[1][0]), float(r[1][3]))\""),
              "9 ['10.000000', '50.000000', '', 'c1', 'c2', 'c3', ''] 300.0 -30.0\n");

    // Read back as imported points: two levels, 8 pixels; the fit goes to out.csv.
    int pixels = 0;
    ASSERT_TRUE(cal.ImportPoints(DataFolderPath(name), pixels));
    EXPECT_EQ(pixels, n);
    ASSERT_EQ(cal.calPoints.size(), 2u);
    EXPECT_EQ(cal.calPoints[1].level, 50.0f);
    EXPECT_EQ(cal.calPoints[1].means[7], 600.0f);
    EXPECT_EQ(cal.RunPolyCal(1, 800, 0), "out.csv");

    // Without points: the five-point fit over the partial gains, which reads back as 5 levels.
    cal.calPoints.clear();
    Calibration fresh{stage};
    fresh.InitTables();
    for (int k = 0; k < 3; ++k) {
        fresh.StartPartialGain(k);
        std::vector<uint16_t> line(n, static_cast<uint16_t>(100 + 250 * (k + 1)));
        for (int j = 0; j < 500; ++j) fresh.FeedLine(line.data(), n);
        EXPECT_EQ(stage.partialLimit[k][1], 250 * (k + 1));
    }
    std::fill(stage.fullOnTable.begin(), stage.fullOnTable.end(), 1000.0f);
    EXPECT_EQ(fresh.RunPolyCal(4, 800, n), "polycal 800Hz 0.csv");
    EXPECT_NEAR(stage.polyCoefficients[0][1], 64.0 / 250, 0.02);
    ASSERT_TRUE(fresh.ImportPoints(DataFolderPath("polycal 800Hz 0.csv"), pixels));
    ASSERT_EQ(fresh.calPoints.size(), 5u);
    EXPECT_EQ(fresh.calPoints[4].level, 255.0f);
    EXPECT_EQ(fresh.calPoints[4].means[0], 1100.0f);
}

TEST_F(CalibrationBench, AbortedStepLeavesTheTablesAsBefore) {
    cal.StartOffsets();
    Feed(4, [](int, int) { return 300; }, 100);
    cal.Abort("Detector A removed");
    EXPECT_EQ(cal.step, CalibrationStep::Correct);
    EXPECT_EQ(stage.offsetTable[0], 100);
    EXPECT_NE(messages.find("Detector A removed: calibration stopped, tables as before"), std::string::npos);
}

TEST_F(CalibrationBench, TdiReferenceFilesAndTheirDefaults) {
    EXPECT_EQ(TdiReferenceText("tdiref.csv", 17, ",", false).substr(0, 12), "0,17,34,51,6");
    std::FILE* probe = std::fopen(DataFolderPath("tdiref.csv").c_str(), "r");
    EXPECT_EQ(probe, nullptr);
    const std::string made = TdiReferenceText("tdiref132.csv", 33, ", ", true);
    EXPECT_EQ(made.substr(made.size() - 6), ", 2607");
    std::ifstream in(DataFolderPath("tdiref132.csv"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), made);
    {
        std::ofstream file(DataFolderPath("tdiref.csv"));
        file << "5, 6,\n7\n";
    }
    EXPECT_EQ(TdiReferenceText("tdiref.csv", 17, ",", false), "5, 6,\n7\n");
}
