// The display correction stage on single lines.
#include <gtest/gtest.h>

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
