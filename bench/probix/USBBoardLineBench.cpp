// One second of the USB detector board at its top rate (2500 lines of 2048 diodes, 11
// packets a line, read 40 lines at a time) checked and copied into lines, against a plain
// memcpy of the same packets in the same run. Counters: lines_per_s, vs_memcpy and the heap
// check. The run fails above three times memcpy's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "detectors/link/USBLineAssembler.h"

namespace {

constexpr int kLines = 2500, kDiodes = 2048, kPerRead = 40;

void BM_USBBoardLineAssembly(benchmark::State& state) {
    const unsigned blocks = USB::LineAssembler::BlocksPerLine(kDiodes);
    std::vector<uint8_t> bytes(size_t(kLines) * blocks * 512, 0);
    uint32_t seed = 2463534242u;
    for (int n = 0; n < kLines; ++n)
        for (unsigned b = 0; b < blocks; ++b) {
            uint8_t* p = bytes.data() + (size_t(n) * blocks + b) * 512;
            p[0] = p[1] = 0xAA;
            p[2] = p[3] = 0x55;
            p[4] = uint8_t(b);
            p[21] = 2;
            p[23] = uint8_t(n);
            p[24] = uint8_t(n >> 8);
            for (int i = 128; i < 512; ++i) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                p[i] = uint8_t(seed);
            }
        }
    std::vector<uint8_t> copy(bytes.size());
    USB::LineAssembler assembler;
    uint64_t lines = 0;
    assembler.Start(kDiodes, 0x3FFF, 0, 256, 8, [&](uint16_t, std::span<const uint16_t> values) {
        benchmark::DoNotOptimize(values.data());
        ++lines;
    });
    const size_t readBytes = size_t(kPerRead) * blocks * 512;
    SideBySide run;
    run.Run(
            state,
            [&] {
                for (size_t at = 0; at < bytes.size(); at += readBytes)
                    assembler.Read(bytes.data() + at, std::min(readBytes, bytes.size() - at));
            },
            [&] {
                for (size_t at = 0; at < bytes.size(); at += readBytes)
                    std::memcpy(copy.data() + at, bytes.data() + at, std::min(readBytes, bytes.size() - at));
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            });
    const double lineCount = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lineCount));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    run.Report(state, "memcpy", true);
    if (lines != uint64_t(state.iterations()) * kLines) state.SkipWithError("lines lost");
    if (run.peerSeconds > 0 && run.oursSeconds > 3 * run.peerSeconds)
        state.SkipWithError("checking the packets takes more than three times memcpy's time");
}
BENCHMARK(BM_USBBoardLineAssembly)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond);

}  // namespace
