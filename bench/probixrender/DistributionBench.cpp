// The distribution page's binning and statistics of 2048-value lines against cv::calcHist of
// the same lines into the same 8192 bins of 0 to 16384 (fails above twice its time); reports
// its heap allocations per line and fails on any.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "tools/Probix/panels/DistributionGraph.h"

namespace {

void BM_DistributionBinning(benchmark::State& state) {
    constexpr int Values = 2048, Lines = 64;
    std::vector<std::vector<uint16_t>> lines(Lines, std::vector<uint16_t>(Values));
    for (int n = 0; n < Lines; ++n)
        for (int k = 0; k < Values; ++k) lines[size_t(n)][size_t(k)] = uint16_t((3000 + k * 7 + n * 13 + (k * k) % 97) % 17000);
    DistributionGraph graph;
    cv::Mat histogram;
    const int channels[] = {0}, size[] = {8192};
    const float range[] = {0.0f, 16384.0f};
    const float* ranges[] = {range};
    size_t at = 0;
    auto peer = [&](const std::vector<uint16_t>& line) {
        const cv::Mat values(1, Values, CV_16U, const_cast<uint16_t*>(line.data()));
        cv::calcHist(&values, 1, channels, cv::Mat(), histogram, 1, size, ranges, true, true);
    };
    peer(lines[0]);  // its buffers made once, as ours are
    SideBySide run;
    run.Run(state, [&] {
        graph.AddValues(lines[at]);
        benchmark::DoNotOptimize(graph.bins.bins.data());
    }, [&] {
        peer(lines[at]);
        benchmark::DoNotOptimize(histogram.data);
        at = (at + 1) % Lines;
    });
    std::fprintf(stderr, "DistributionBinning: %.2f us, cv::calcHist %.2f us, %.2fx, %.1f allocations per line\n",
                 run.oursSeconds / double(state.iterations()) * 1e6, run.peerSeconds / double(state.iterations()) * 1e6,
                 run.peerSeconds > 0 ? run.oursSeconds / run.peerSeconds : 0.0,
                 double(run.allocations) / double(state.iterations()));
    run.Report(state, "cv_calcHist", true);
    if (run.peerSeconds > 0 && run.oursSeconds > 2 * run.peerSeconds)
        state.SkipWithError("binning takes more than twice cv::calcHist's time");
}
BENCHMARK(BM_DistributionBinning)->UseManualTime()->MinTime(0.3)->Unit(benchmark::kMicrosecond);

}  // namespace
