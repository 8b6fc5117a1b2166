// The calibration steps on a network detector's lines, as the window takes them from its
// ring: the offsets and gains found must be the simulated module's own per-pixel values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Harnel/app/Calibration.h"
#include "tools/Harnel/detectors/DetectorHub.h"
#include "tools/Harnel/detectors/DisplayStage.h"

using namespace harnel;

namespace {

constexpr int kValues = 256;  // 4 modules of 64 diodes

// The ring's new lines, one at a time, until `take` says enough or 20 s pass.
bool TakeLines(const LineRing& ring, int& read, const std::function<bool(const uint16_t*)>& take) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const int written = ring.writeIndex.load();
        for (; read != written; read = (read + 1) % LineRing::kLines)
            if (take(ring.lines.data() + static_cast<size_t>(read) * kValues)) {
                read = (read + 1) % LineRing::kLines;
                return true;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

TEST(NetworkCalibration, StepsFindTheModulesOwnOffsetsAndGains) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.68"));
    const auto control = [&](bool xray, bool scanning) {
        module.Control(std::string(R"({"config": "1,4,64,1,4", "lines": 100000, "rate": 2000, "bench": {"xray": )") +
                       (xray ? "true" : "false") + "}, " + R"("scanning": )" +
                       (scanning ? "true" : "false") + "}");
    };
    control(false, false);
    DetectorHub hub;
    LineRing ring;
    hub.ringOf = [&](int group) { return group == 0 ? &ring : nullptr; };
    DetectorSlot* slot = hub.AddDetector(module.Host(), module.CommandPort());
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(slot->SetExposure(1012));  // the board's 12 us taken off
    ASSERT_TRUE(module.WaitForCommand("DetectorExposureTime=1000"));
    control(false, true);

    DisplayStage stage;
    Calibration calibration(stage);
    std::vector<std::string> messages;
    calibration.message = [&](const std::string& text) { messages.push_back(text); };
    calibration.InitTables();
    int read = 0;
    const auto step = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(TakeLines(ring, read, [&](const uint16_t* line) {
            return calibration.FeedLine(line, ring.lineLength);
        }));
    };
    calibration.StartOffsets();
    step("offsets");
    ASSERT_EQ(ring.lineLength, kValues);
    for (int k = 0; k < kValues; ++k)
        ASSERT_EQ(stage.offsetTable[static_cast<size_t>(k)], sim::DetModuleRig::BenchOffset(k)) << k;

    // The X-ray on: the gain step starts on the first lit line.
    control(true, true);
    const auto lit = [](const uint16_t* line) { return line[1] > 1000; };
    ASSERT_TRUE(TakeLines(ring, read, lit));
    calibration.StartFullGain();
    step("full gain");
    for (int k = 0; k < kValues; ++k) {
        const size_t p = static_cast<size_t>(k);
        const double full = sim::DetModuleRig::BenchGain(k) * 1000;
        ASSERT_EQ(stage.fullOnTable[p], static_cast<float>(full)) << k;
        ASSERT_NEAR(stage.gainTable[p], 255.0 / full, 1e-6) << k;
    }
    EXPECT_TRUE(messages.empty()) << messages.front();

    // Corrected, a lit line is white and a dark one black, pixel for pixel.
    ASSERT_TRUE(TakeLines(ring, read, [&](const uint16_t* line) {
        stage.MapLineCalibrated(line, ring.lineLength);
        return true;
    }));
    EXPECT_EQ(std::count(stage.pixelLine, stage.pixelLine + kValues, 255), kValues);
    control(false, true);
    ASSERT_TRUE(TakeLines(ring, read, [&](const uint16_t* line) { return !lit(line); }));
    ASSERT_TRUE(TakeLines(ring, read, [&](const uint16_t* line) {
        stage.MapLineCalibrated(line, ring.lineLength);
        return true;
    }));
    EXPECT_EQ(std::count(stage.pixelLine, stage.pixelLine + kValues, 0), kValues);
    hub.Close();
}
