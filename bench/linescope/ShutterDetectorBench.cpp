// The shutter detection's recording of a step image and its per-diode means. The recording
// hook copies each 16-line block of 704 dual-energy pixels into the image: at most twice a
// memcpy of the same bytes wanted (vs_memcpy), no allocation per block. The per-diode means
// of a 704 x 12000 step (CL, low and high layer in one pass) beside cv::reduce's column
// averages of the same three layers: at or below 1 wanted (vs_opencv), no allocation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "LineScopeLib/shutter/ShutterCL.h"
#include "LineScopeLib/shutter/ShutterDetectorPage.h"
#include "bench/support/SideBySide.h"

namespace {

constexpr int kDiodes = 704, kBlock = 16, kLines = 12000;

void BM_RecordingVsMemcpy(benchmark::State& state) {
    std::vector<uint16_t> low(size_t(kDiodes) * kBlock), high(low.size());
    for (size_t i = 0; i < low.size(); ++i) {
        low[i] = uint16_t(20000 + (i * 2654435761u >> 16) % 20000);
        high[i] = uint16_t(low[i] / 2);
    }
    std::vector<uint16_t> imageLow(size_t(kDiodes) * kLines), imageHigh(imageLow.size());
    std::vector<uint16_t> peerLow(imageLow.size()), peerHigh(imageLow.size());
    // The peer's own copy of the block: each side finds its source where the other left it.
    const std::vector<uint16_t> sourceLow = low, sourceHigh = high;
    shutter::LineRecorder recorder;
    size_t peerLine = 0;
    SideBySide run;
    run.Run(
            state,
            [&] {
                if (recorder.Take(low.data(), high.data(), kBlock) == 0)
                    recorder.Start(imageLow.data(), imageHigh.data(), kLines, kDiodes, kDiodes);
            },
            [&] {
                const size_t bytes = low.size() * sizeof(uint16_t);
                std::memcpy(peerLow.data() + peerLine * kDiodes, sourceLow.data(), bytes);
                std::memcpy(peerHigh.data() + peerLine * kDiodes, sourceHigh.data(), bytes);
                peerLine = peerLine + 2 * kBlock > kLines ? 0 : peerLine + kBlock;
            });
    benchmark::DoNotOptimize(imageLow.data());
    benchmark::DoNotOptimize(peerLow.data());
    run.Report(state, "memcpy", true);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RecordingVsMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DiodeMeansVsReduce(benchmark::State& state) {
    const size_t n = size_t(kDiodes) * kLines;
    std::vector<double> cl(n);
    std::vector<uint16_t> low(n), high(n);
    for (size_t i = 0; i < n; ++i) {
        low[i] = uint16_t(8000 + (i * 2654435761u >> 16) % 40000);
        high[i] = uint16_t(low[i] / 2);
        cl[i] = 5 + 4e-4 * low[i];
    }
    std::vector<double> clMean(kDiodes), lowMean(kDiodes), highMean(kDiodes);
    const cv::Mat clMat(kLines, kDiodes, CV_64F, cl.data()), lowMat(kLines, kDiodes, CV_16U, low.data()),
            highMat(kLines, kDiodes, CV_16U, high.data());
    cv::Mat clOut(1, kDiodes, CV_64F), lowOut(1, kDiodes, CV_64F), highOut(1, kDiodes, CV_64F);
    SideBySide run;
    run.Run(
            state,
            [&] {
                shutter::ColumnMeans(cl.data(), low.data(), high.data(), kDiodes, kLines,
                                     clMean.data(), lowMean.data(), highMean.data());
            },
            [&] {
                cv::reduce(clMat, clOut, 0, cv::REDUCE_AVG, CV_64F);
                cv::reduce(lowMat, lowOut, 0, cv::REDUCE_AVG, CV_64F);
                cv::reduce(highMat, highOut, 0, cv::REDUCE_AVG, CV_64F);
            });
    benchmark::DoNotOptimize(clMean.data());
    benchmark::DoNotOptimize(clOut.data);
    // The same means as the peer's.
    if (std::abs(lowMean[100] - lowOut.at<double>(0, 100)) > 1e-6) state.SkipWithError("means differ");
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_DiodeMeansVsReduce)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
