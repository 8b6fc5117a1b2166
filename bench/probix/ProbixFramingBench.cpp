// A byte stream of 1024-diode line records framed into lines, each line added to the
// detector's line statistics; against OpenCV's meanStdDev over the same lines in the same
// run. Counters: lines_per_s, vs_meanStdDev (ours / OpenCV's time) and the heap check (a line
// allocates nothing once its length is stable). The run fails above three times OpenCV's time
// or below 15,000 lines per second.
// Both rows also keep every diode's extremes in a record of its own, and with collect:1 every
// diode and module channel stores its sample in its ring of 1000 and renews its running
// standard deviation (two divisions and a root per diode and line), which one meanStdDev of
// the line does not do: those rows stay above OpenCV's time by design.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "detectors/link/DiodeLineReceiver.h"
#include "tools/Probix/access/Detector.h"

namespace {

constexpr int kDiodes = 1024;
constexpr int kLines = 512;

std::vector<uint8_t> Stream() {
    std::vector<uint8_t> bytes;
    uint32_t state = 2463534242u;
    for (int n = 0; n < kLines; ++n) {
        const uint8_t header[] = {0x55, 0xAA, uint8_t(n), uint8_t(n >> 8), uint8_t(kDiodes), uint8_t(kDiodes >> 8)};
        bytes.insert(bytes.end(), header, header + 6);
        for (int k = 0; k < kDiodes; ++k) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint16_t v = uint16_t(12000 + state % 4000);
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

struct Statistics {
    CVNQ::Detector* detector;
    bool collect;
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
        detector->LineStatistics.AddLine(*args->Diodes, collect);
    }
};

void BM_FramingAndLineStatistics(benchmark::State& state) {
    cv::setNumThreads(1);
    const bool collect = state.range(0) != 0;
    const std::vector<uint8_t> stream = Stream();
    CVNQ::Detector detector(nullptr, new CVNQ::IConnectionProperties);
    detector.Info.NumberOfModules = 16;
    detector.Info.DiodesPerModule = 64;
    detector.Info.ApplyModuleGeometry();
    Detector::DiodeLineReceiver receiver;
    receiver.Mask = 0x3FFF;
    Statistics statistics{&detector, collect};
    receiver.NewLine.Subscribe(&statistics, &Statistics::OnLine);
    receiver.Receive(stream.data(), int32_t(stream.size()));  // sizes the buffers and channels

    // the same lines as OpenCV sees them
    std::vector<uint16_t> words(size_t(kLines) * kDiodes);
    for (size_t i = 0; i < words.size(); ++i) {
        const size_t line = i / kDiodes, k = i % kDiodes;
        const uint8_t* b = stream.data() + line * (6 + 2 * kDiodes) + 6 + 2 * k;
        words[i] = uint16_t((b[0] | b[1] << 8) & 0x3FFF);
    }
    const cv::Mat lines(kLines, kDiodes, CV_16UC1, words.data());
    cv::Scalar mean, deviation;
    SideBySide run;
    run.Run(
            state,
            [&] {
                receiver.Receive(stream.data(), int32_t(stream.size()));
                benchmark::DoNotOptimize(detector.LineStatistics.Rms);
            },
            [&] {
                for (int y = 0; y < kLines; ++y) {
                    cv::meanStdDev(lines.row(y), mean, deviation);
                    benchmark::DoNotOptimize(deviation[0]);
                }
            });
    const double lineCount = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lineCount));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    run.Report(state, "meanStdDev", true);
    if (!collect && run.peerSeconds > 0 && run.oursSeconds > 3 * run.peerSeconds)
        state.SkipWithError("framing and statistics take more than three times meanStdDev's time");
    if (run.oursSeconds > 0 && lineCount / run.oursSeconds < 15000)
        state.SkipWithError("fewer than 15000 lines per second");
}
BENCHMARK(BM_FramingAndLineStatistics)
        ->ArgName("collect")
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMicrosecond);

}  // namespace
