// The running statistics of a measuring node: one Add per measured object. The yardstick is
// the least such a node could do, a plain loop over the same samples that keeps the sum and
// the sum of squares; Add keeps minimum, maximum, count and the current mean besides.
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "util/Statistics.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kSamples = 1000000;

const std::vector<double>& Samples() {
    static const std::vector<double> samples = [] {
        std::vector<double> v(kSamples);
        uint32_t state = 2463534242u;
        for (double& x : v) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            x = 480.0 + double(state % 40000) / 1000.0;  // weights around 500 g
        }
        return v;
    }();
    return samples;
}

// Counter "vs_plain": Add's time over the plain loop's; no allocation on Add. The gap is the
// per-slot state living in memory: each Add's sums go through a store and a load (the samples
// are doubles too, so the compiler cannot keep them in registers), while the plain loop's
// stay in registers. The division that keeps the mean current hides behind that chain
// (without it the ratio stays at 4).
void BM_StatisticsAdd(benchmark::State& state) {
    const std::vector<double>& samples = Samples();
    Statistics<double> stats(1, 2.2250738585072014e-308, 1.7976931348623157e308);
    double sum = 0, sumSq = 0;
    SideBySide run;
    run.Run(
            state,
            [&] {
                stats.Reset();
                for (double x : samples) stats.Add(x, 0);
                benchmark::DoNotOptimize(stats.Mean(0));
            },
            [&] {
                sum = sumSq = 0;
                for (double x : samples) {
                    sumSq += x * x;
                    sum += x;
                }
                benchmark::DoNotOptimize(sum);
                benchmark::DoNotOptimize(sumSq);
            });
    if (stats.Sum(0) != sum || stats.SumOfSquares(0) != sumSq)
        state.SkipWithError("the sums differ from the plain loop's");
    state.SetItemsProcessed(state.iterations() * int64_t(kSamples));
    run.Report(state, "plain", true);
}
BENCHMARK(BM_StatisticsAdd)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
