// Prepare through ZvAPI, one per iteration, on a detector connected once: the settings and
// slab checks, the four records and the protocol library's prepare over loopback TCP. The run
// fails when a prepare takes 2 s or more.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "detectors/ZvAPI/ZvAPI.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace {

constexpr double kLimitSeconds = 2.0;

void BM_Prepare(benchmark::State& state) {
    char address[32];
    std::snprintf(address, sizeof address, "127.61.%d.1", getpid() % 250 + 1);
    sim::ZvDetectorSim sim(address);
    if (!sim.Started()) {
        state.SkipWithError("simulated detector did not start");
        return;
    }
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    if (api.Connect(address) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    const unsigned kv[2] = {20, 60};
    api.SetThresholdsInKV(kv, 2);
    api.SetEnergyMode(ZV_ENERGY_DUAL);
    api.SetDataMode(TOLBEK_DM_CONTINUOUS);
    api.PrepareTDSSettings({1, 1, 2, 60, 1, 0, 0, 16});
    api.SetTDS_Prescaler(64);
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int r = api.Prepare(nullptr, nullptr);
        slowest = std::max(
                slowest,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (r != 1) {
            state.SkipWithError("the prepare failed");
            break;
        }
    }
    api.Disconnect();
    state.counters["slowest_s"] = slowest;
    if (slowest >= kLimitSeconds) state.SkipWithError("a prepare took 2 s or more");
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
