// Two detectors' 1024-diode lines handed to the view model (each into its detector's line
// ring, as the interfaces' threads do), against a plain memcpy of the same lines in the same
// run. Counters: lines_per_s, vs_memcpy (ours / memcpy's time) and the heap check: once every
// slot has been filled, a line allocates nothing. The run fails above twice memcpy's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

constexpr int kLines = 1000, kDiodes = 1024;

void BM_ViewModelLines(benchmark::State& state) {
    ViewModel::Detectors model;
    CVNQ::Detector first(nullptr, new CVNQ::CSV::ConnectionProperties);
    CVNQ::Detector second(nullptr, new CVNQ::CSV::ConnectionProperties);
    std::vector<uint16_t> lines(size_t(kLines) * kDiodes);
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = uint16_t(i * 2654435761u >> 18);
    std::vector<uint16_t> copy(lines.size() * 2);
    auto feed = [&] {
        for (int n = 0; n < kLines; ++n) {
            const std::span<const uint16_t> diodes(lines.data() + size_t(n) * kDiodes, kDiodes);
            model.LineReceived(&first, CVNQ::LineView{uint16_t(n), diodes});
            model.LineReceived(&second, CVNQ::LineView{uint16_t(n), diodes});
        }
    };
    feed();  // every slot filled once
    SideBySide run;
    run.Run(state, feed, [&] {
        for (int n = 0; n < kLines; ++n) {
            const uint16_t* from = lines.data() + size_t(n) * kDiodes;
            std::memcpy(copy.data() + size_t(n % 256) * kDiodes, from, kDiodes * 2);
            std::memcpy(copy.data() + lines.size() + size_t(n % 256) * kDiodes, from, kDiodes * 2);
        }
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    });
    const double lineCount = double(state.iterations()) * kLines * 2;
    state.SetItemsProcessed(int64_t(lineCount));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    run.Report(state, "memcpy", true);
    if (model.Rings().GetLineRing(&first).Total() == 0) state.SkipWithError("no lines stored");
    if (run.peerSeconds > 0 && run.oursSeconds > 2 * run.peerSeconds)
        state.SkipWithError("storing the lines takes more than twice memcpy's time");
}
BENCHMARK(BM_ViewModelLines)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond);

}  // namespace
