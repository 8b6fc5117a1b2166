// One register read, one write and one general command per iteration through the protocol
// library's exports, each a request and its completion over loopback TCP to the simulated
// detector. The calling thread allocates nothing; the run fails below 5,000 round trips a
// second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/HeapCount.h"
#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include "detectors/LUMX_ZORVATH_X/Packets.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace {

constexpr double kRequiredPerSecond = 5000;

void BM_RegisterRoundTrips(benchmark::State& state) {
    char address[32];
    std::snprintf(address, sizeof address, "127.60.%d.1", getpid() % 250 + 1);
    sim::ZvDetectorSim sim(address);
    if (!sim.Started()) {
        state.SkipWithError("simulated detector did not start");
        return;
    }
    auto* link = new zorvath::DetectorConnection;
    if (zorvath::OpenConnection(link, address, "0.0.0.0", 45001) != 1) {
        state.SkipWithError("no connection");
        delete link;
        return;
    }
    uint64_t allocations = 0;
    long exchanges = 0;
    const uint32_t data = 1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint32_t value = 0;
        const uint64_t before = ThreadHeapAllocations();
        const bool ok = LUMX_DetectorRead(link, 1, 0x50000F08, &value) == 1 &&
                        LUMX_DetectorWrite(link, 255, 0x9C, value) == 1 &&
                        LUMX_DetectorGeneralCMD(link, 3, 27, 3, &data) == 1;
        allocations += ThreadHeapAllocations() - before;
        if (!ok) {
            state.SkipWithError("an exchange failed");
            break;
        }
        exchanges += 3;
        benchmark::DoNotOptimize(value);
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zorvath::DropConnection(link);
    state.counters["round_trips_per_s"] =
            benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
    ReportHeapAllocations(state, allocations);
    // Judged on the measured run, not on the short ones the library makes first.
    if (state.iterations() >= 1000 && seconds > 0 && exchanges / seconds < kRequiredPerSecond)
        state.SkipWithError("fewer than 5,000 round trips a second");
}
BENCHMARK(BM_RegisterRoundTrips)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace
