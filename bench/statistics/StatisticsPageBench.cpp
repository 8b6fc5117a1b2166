// A statistics page copies its records under the stage's lock at every paint: StatisticInfo,
// the 7 x 150-slot Timeline, the Histogramm and the RejectReport. The yardstick is a memcpy of
// the same number of bytes; vs_memcpy is the copies' time over the memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/core/statistics/Statistic.h"

namespace {

void BM_StatisticsPageCopies(benchmark::State& state) {
    Statistic source;
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    for (int i = 0; i < 500; ++i)
        source.AddValue(100.0 + i % 7, 1.0, i % 5 == 0, i % 4, now, nullptr);
    RejectReport rejects = source.GetRejectReport();
    for (int r = 0; r < 8; ++r) rejects.AddReason({r, -1, r});
    plat::CriticalSection lock;

    StatisticInfo info;
    Timeline timeline;
    Histogramm histogram;
    RejectReport report;
    const size_t bytes =
            sizeof(StatisticValues) + sizeof(Timeline) + sizeof(Histogramm) + sizeof(RejectReport);
    std::vector<char> from(bytes, 1), to(bytes);

    using Clock = std::chrono::steady_clock;
    double oursS = 0, peerS = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            plat::CriticalSectionLock hold(lock);
            info = source.GetInfo();
            timeline = source.GetTimeline();
            histogram = source.GetHistogramm();
            report = rejects;
        }
        benchmark::DoNotOptimize(&info);
        benchmark::DoNotOptimize(&timeline);
        benchmark::DoNotOptimize(&histogram);
        benchmark::DoNotOptimize(&report);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        oursS += s;
        state.SetIterationTime(s);

        t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        peerS += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["bytes"] = double(bytes);
    state.counters["copies_ns"] = oursS / n * 1e9;
    state.counters["memcpy_ns"] = peerS / n * 1e9;
    state.counters["vs_memcpy"] = peerS > 0 ? oursS / peerS : 0.0;
}

}  // namespace

BENCHMARK(BM_StatisticsPageCopies)->UseManualTime();
