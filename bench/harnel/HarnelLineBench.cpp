// The test tool's lines of one detector letter, a master and a slave of 1024 TDI diodes each,
// 40 lines a transfer (the fastest rate's): each slot reorders and stores its lines, the group
// joiner joins them into 2048-diode lines in the ring, and the display stage turns every ring
// line into pixels with the offset and gain tables. Beside it OpenCV subtracts the offsets,
// multiplies by the gains and converts to 8 bits on the same joined lines, a line at a time as
// the display takes them (vs_opencv at or below 1 wanted), and on the whole block at once for
// comparison. No allocation per line.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/SideBySide.h"
#include "tools/Harnel/detectors/DetectorHub.h"
#include "tools/Harnel/detectors/DisplayStage.h"

namespace {

using namespace harnel;

constexpr int kHalf = 1024, kDiodes = 2 * kHalf, kLines = 40, kGroup = 1;
void* const kBoard = reinterpret_cast<void*>(uintptr_t{0x1000});

void Prepare(DetectorSlot& slot, int typeCode) {
    slot.device = kBoard;
    slot.inUse = true;
    slot.typeCode = typeCode;
    slot.activeDiodes = slot.totalDiodes = kHalf;
    slot.diodesPerModule = 68;
    slot.modules = (kHalf + 67) / 68;
    slot.firmwareVersion = 0x300;  // older TDI firmware: reordered
    slot.tdiRemap = true;
    slot.linesReadyCallback = &DetectorHub::GroupJoiner;
    // The first diode of every module is its reference: it moves to the front.
    for (int m = 0; m * 68 < kHalf; ++m) slot.tdiRef68.push_back(m * 68);
}

void BM_HarnelLinesToPixels(benchmark::State& state) {
    const bool wholeBlock = state.range(0) != 0;
    cv::setNumThreads(1);
    auto hub = std::make_unique<DetectorHub>();
    DetectorSlot& master = hub->slots[2 * kGroup];
    DetectorSlot& slave = hub->slots[2 * kGroup + 1];
    Prepare(master, 17);
    Prepare(slave, 18);
    hub->RecomputeGroups();
    LineRing ring;
    // As the window takes the selected letter: joined straight into its ring.
    hub->ringOf = [&](int g) { return g == kGroup ? &ring : nullptr; };
    DisplayStage stage;
    for (int i = 0; i < kDiodes; ++i) {
        stage.offsetTable[size_t(i)] = uint16_t(150 + (i * 37) % 200);
        stage.gainTable[size_t(i)] = 255.0f / float(14000 + (i * 53) % 2000);
    }
    // Lines across the whole 14-bit range, different per slot and line.
    std::vector<uint16_t> sent(size_t(kLines) * kDiodes);
    uint32_t seed = 12345;
    for (auto& v : sent) {
        seed = seed * 1664525u + 1013904223u;
        v = uint16_t((seed >> 12) & 0x3FFF);
    }
    const auto transfer = [&] {
        for (int j = 0; j < kLines; ++j) {
            const uint16_t* line = sent.data() + size_t(j) * kDiodes;
            master.TakeLine(line, kHalf);
            slave.TakeLine(line + kHalf, kHalf);
        }
        master.UpdateRates(kLines * kDiodes * 2, kLines);
    };
    // Every ring line shown; the last line's pixels kept for the comparison.
    const auto display = [&] {
        const int written = ring.writeIndex.load();
        const int k = (written - ring.readIndex + LineRing::kLines) % LineRing::kLines;
        stage.HoldTables(ring.lineLength);
        for (int j = 0; j < k; ++j) {
            const int at = (ring.readIndex + j) % LineRing::kLines;
            stage.MapLineCalibrated(ring.lines.data() + size_t(at) * size_t(ring.lineLength),
                                    ring.lineLength);
        }
        stage.ReleaseTables();
        ring.readIndex = written;
        return k;
    };
    // One pass outside the timing makes the ring and gives OpenCV the same joined lines.
    transfer();
    const int first = display();
    if (ring.lineLength != kDiodes || first != kLines) {
        state.SkipWithError("the lines were not joined");
        return;
    }
    const int lastAt = (ring.writeIndex.load() - kLines + LineRing::kLines) % LineRing::kLines;
    cv::Mat joined(kLines, kDiodes, CV_16UC1);
    for (int j = 0; j < kLines; ++j) {
        const int at = (lastAt + j) % LineRing::kLines;
        std::memcpy(joined.ptr(j), ring.lines.data() + size_t(at) * kDiodes, kDiodes * 2);
    }
    cv::Mat offsets(kLines, kDiodes, CV_16UC1), gains(kLines, kDiodes, CV_32FC1);
    for (int j = 0; j < kLines; ++j)
        for (int i = 0; i < kDiodes; ++i) {
            offsets.at<uint16_t>(j, i) = stage.offsetTable[size_t(i)];
            gains.at<float>(j, i) = stage.gainTable[size_t(i)];
        }
    cv::Mat difference(kLines, kDiodes, CV_16UC1), scaled(kLines, kDiodes, CV_32FC1),
            pixels(kLines, kDiodes, CV_8UC1);
    int shown = 0;
    SideBySide run;
    run.Run(
            state,
            [&] {
                transfer();
                shown += display();
                benchmark::DoNotOptimize(stage.pixelLine);
            },
            [&] {
                if (wholeBlock) {
                    cv::subtract(joined, offsets, difference);
                    cv::multiply(difference, gains, scaled, 1.0, CV_32F);
                    scaled.convertTo(pixels, CV_8U);
                } else {
                    for (int j = 0; j < kLines; ++j) {
                        cv::Mat d = difference.row(j), s = scaled.row(j), p = pixels.row(j);
                        cv::subtract(joined.row(j), offsets.row(j), d);
                        cv::multiply(d, gains.row(j), s, 1.0, CV_32F);
                        s.convertTo(p, CV_8U);
                    }
                }
                benchmark::DoNotOptimize(pixels.data);
            });
    if (shown != kLines * int(state.iterations())) state.SkipWithError("lines lost");
    // Ours rounds halves up, OpenCV to even: one step apart at most.
    int worst = 0;
    for (int i = 0; i < kDiodes; ++i)
        worst = std::max(worst,
                         std::abs(int(stage.pixelLine[i]) - int(pixels.at<uint8_t>(kLines - 1, i))));
    if (worst > 1) state.SkipWithError("pixels differ from OpenCV's");
    run.Report(state, "opencv", true);
    state.counters["lines_per_s"] =
            benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
    master.device = slave.device = nullptr;
}
// block 0: OpenCV a line at a time, as the lines come to the display; 1: the 40 lines at once.
BENCHMARK(BM_HarnelLinesToPixels)->ArgName("block")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
