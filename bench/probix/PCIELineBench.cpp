// One second of a PCIe detector's stream at its top rate (44,000 lines of 128 diodes on the
// 32-bit bus) cut into lines, against a plain memcpy of the same words in the same run.
// Counters: lines_per_s, vs_memcpy (ours / memcpy's time) and the heap check. The run fails
// above three times memcpy's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "tools/Probix/access/PCIELineAssembler.h"

namespace {

constexpr int kLines = 44000;
constexpr int kModules = 2, kDiodes = 64;

void BM_PCIeLineAssembly(benchmark::State& state) {
    std::vector<uint32_t> words;
    words.reserve(size_t(kLines) * (1 + kModules / 2 * kDiodes));
    uint32_t seed = 2463534242u;
    for (uint32_t n = 0; n < uint32_t(kLines); ++n) {
        words.push_back(0x80000000u | n);
        for (int w = 0; w < kModules / 2 * kDiodes; ++w) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            words.push_back(seed & 0x3FFF3FFFu);
        }
    }
    std::vector<uint32_t> copy(words.size());
    PCIE::LineAssembler assembler;
    assembler.Configure(kModules, kDiodes, true, 0);
    uint64_t lines = 0;
    const auto onLine = [&](uint32_t, std::span<const uint16_t> values) {
        benchmark::DoNotOptimize(values.data());
        ++lines;
    };
    const auto onShort = [](uint32_t) {};
    SideBySide run;
    run.Run(
            state, [&] { assembler.Feed(words.data(), words.size(), onLine, onShort); },
            [&] {
                std::memcpy(copy.data(), words.data(), words.size() * 4);
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            });
    const double lineCount = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lineCount));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    run.Report(state, "memcpy", true);
    if (lines != uint64_t(state.iterations()) * kLines) state.SkipWithError("lines lost");
    if (run.peerSeconds > 0 && run.oursSeconds > 3 * run.peerSeconds)
        state.SkipWithError("cutting the lines takes more than three times memcpy's time");
}
BENCHMARK(BM_PCIeLineAssembly)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond);

}  // namespace
