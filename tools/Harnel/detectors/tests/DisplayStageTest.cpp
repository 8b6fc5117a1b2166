// The display correction stage on single lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/Harnel/detectors/DisplayStage.h"

using namespace harnel;

TEST(DisplayStage, CalibratedMappingUsesPartialGainsAndLimits) {
    DisplayStage stage;
    stage.offsetTable[0] = 0;  // a dead pixel shows white
    stage.offsetTable[1] = stage.offsetTable[2] = 100;
    const int limits[3] = {500, 800, 900};
    for (int k = 0; k < 3; ++k) {
        stage.partialLimit[k][1] = stage.partialLimit[k][2] = limits[k];
        stage.partialGain[k][1] = stage.partialGain[k][2] = 10;
    }
    stage.gainTable[1] = stage.gainTable[2] = 0.25f;
    const uint16_t line[3] = {5, 1100, 1300};
    stage.MapLineCalibrated(line, 3);
    EXPECT_EQ(stage.pixelLine[0], 255);
    EXPECT_EQ(stage.pixelLine[1], 250);
    EXPECT_EQ(stage.pixelLine[2], 255);
    // Bits above the 14-bit mask are flags, not light.
    const uint16_t flagged[3] = {5, static_cast<uint16_t>(1100 | 0xC000), 0};
    stage.MapLineCalibrated(flagged, 2);
    EXPECT_EQ(stage.pixelLine[1], 250);
    // Multi-calibration maps nothing before the first falling sequence bit.
    stage.MultiCal = true;
    stage.pixelLine[1] = 7;
    stage.MapLineCalibrated(line, 2);
    EXPECT_EQ(stage.pixelLine[1], 7);
    // A run of dead pixels shows the live pixel left of it.
    DisplayStage run;
    run.offsetTable[0] = run.offsetTable[3] = 100;
    run.offsetTable[1] = run.offsetTable[2] = 0;
    const uint16_t dim[4] = {300, 5, 7, 190};
    run.MapLineCalibrated(dim, 4);
    EXPECT_EQ(std::vector<int>(run.pixelLine, run.pixelLine + 4),
              (std::vector<int>{200, 200, 200, 90}));
}

// The mapping of whole lines against the per-pixel rule written out plainly, on tables of
// every kind (dead pixels, limits below 0 and past any reading, flag bits), held for a batch
// of lines and taken anew when held again.
TEST(DisplayStage, HeldTablesMapEveryPixelByTheRule) {
    DisplayStage stage;
    uint32_t seed = 99;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    const int n = 1001;  // not a whole number of blocks
    const int kLimits[] = {-5, 0, 300, 2000, 70000};
    for (int i = 0; i < n; ++i) {
        const size_t p = static_cast<size_t>(i);
        stage.offsetTable[p] = static_cast<uint16_t>(i % 97 == 0 ? 0 : 50 + next(400));
        stage.gainTable[p] = 0.01f + static_cast<float>(next(100)) / 1000.0f;
        for (int k = 0; k < 3; ++k) {
            // One pixel a block of 64 has limits, so nothing else in it asks for them.
            stage.partialLimit[k][p] = i % 64 == 10 ? kLimits[next(5)] : 0;
            stage.partialGain[k][p] = 0.02f * static_cast<float>(k + 1);
        }
    }
    const auto expected = [&](const std::vector<uint16_t>& line) {
        std::vector<int> out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const size_t p = static_cast<size_t>(i);
            const int offset = stage.offsetTable[p];
            if (offset == 0) {
                out[p] = i == 0 ? 255 : out[p - 1];
                continue;
            }
            const int value = line[p] & 0x3FFF;
            const int d = value > offset ? value - offset : 0;
            float g = stage.gainTable[p];
            for (int k = 2; k >= 0; --k)
                if (d < stage.partialLimit[k][p]) g = stage.partialGain[k][p];
            const float x = std::min(static_cast<float>(d) * g, 255.0f);
            out[p] = std::max(0, static_cast<int>(x + 0.5f));
        }
        return out;
    };
    std::vector<uint16_t> line(static_cast<size_t>(n));
    const auto map = [&] {
        stage.MapLineCalibrated(line.data(), n);
        return std::vector<int>(stage.pixelLine, stage.pixelLine + n);
    };
    stage.HoldTables(n);
    for (int round = 0; round < 3; ++round) {
        for (auto& v : line) v = static_cast<uint16_t>(next(0x4000) | (next(4) << 14));
        // The pixels with limits just under their highest limit, or at it.
        for (int i = 10; i < n; i += 64) {
            const size_t p = static_cast<size_t>(i);
            const int highest = std::max({stage.partialLimit[0][p], stage.partialLimit[1][p],
                                          stage.partialLimit[2][p]});
            if (highest > 0)
                line[p] = static_cast<uint16_t>(
                        std::min(stage.offsetTable[p] + highest - (round == 1 ? 0 : 1), 0x3FFF));
        }
        EXPECT_EQ(map(), expected(line)) << "line " << round;
    }
    // A table changed in the batch counts once held again, or at once without a hold.
    line[3] = 1000;
    const std::vector<int> before = map();
    stage.offsetTable[3] = 900;
    stage.gainTable[3] = 0.5f;
    EXPECT_EQ(map(), before);
    stage.HoldTables(n);
    EXPECT_EQ(map()[3], 50);
    stage.ReleaseTables();
    stage.gainTable[3] = 1.0f;
    EXPECT_EQ(map(), expected(line));
}

TEST(DisplayStage, GammaTableAndTestPattern) {
    DisplayStage stage;
    stage.BuildLut(1.0);
    ASSERT_EQ(stage.lut.size(), 256u);
    EXPECT_EQ(stage.lut[0], 0);
    EXPECT_EQ(stage.lut[128], 128);
    EXPECT_EQ(stage.lut[255], 254);
    stage.MakeTestLine(512);
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(stage.diodeLine[i], 100) << i;
    for (int i = 31; i <= 62; ++i) EXPECT_EQ(stage.diodeLine[i], 3300) << i;
    stage.MakeTestLine(512);
    EXPECT_EQ(stage.diodeLine[30], 3300);  // one value a call
}

TEST(DisplayStage, StatisticsRestartEveryFiveHundredLines) {
    DisplayStage stage;
    for (int line = 0; line < 499; ++line) {
        stage.diodeLine[0] = static_cast<uint16_t>(100 + (line % 2) * 50);
        stage.UpdateDiodeStatistics(1);
    }
    EXPECT_EQ(stage.diodePeakToPeak[0], 50);
    stage.UpdateDiodeStatistics(1);
    EXPECT_EQ(stage.diodePeakToPeak[0], 0);
    EXPECT_EQ(stage.diodeMin[0], 0xFFFF);
    const uint16_t line[2] = {0x3FFF | 0x4000, 12};
    stage.TrackMaxReading(line, 2);
    EXPECT_EQ(stage.maxReading, 0x3FFF);
}
