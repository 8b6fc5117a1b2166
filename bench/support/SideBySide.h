#pragma once
// Our code and its peer (zlib, inih, OpenCV, a plain queue) on the same data in the same
// run: each iteration runs ours, then the peer, timed apart. The iteration's time is ours
// (register the benchmark with UseManualTime); the peer's and the ratio become counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/support/HeapCount.h"

struct SideBySide {
    double oursSeconds = 0;
    double peerSeconds = 0;
    uint64_t allocations = 0;  // made by our side

    template <class Ours, class Peer>
    void Run(benchmark::State& state, Ours&& ours, Peer&& peer) {
        using Clock = std::chrono::steady_clock;
        for (auto _ : state) {
            const uint64_t before = HeapAllocations();
            auto t0 = Clock::now();
            ours();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            allocations += HeapAllocations() - before;
            t0 = Clock::now();
            peer();
            peerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            oursSeconds += s;
            state.SetIterationTime(s);
        }
    }

    // Counters "<peer>_us" (per iteration), "vs_<peer>" (ours / peer's) and, with
    // `strictHeap`, the allocation check of HeapCount; otherwise "allocs_per_op".
    void Report(benchmark::State& state, const std::string& peer, bool strictHeap) const {
        const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
        state.counters[peer + "_us"] = peerSeconds / iterations * 1e6;
        state.counters["vs_" + peer] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0.0;
        if (strictHeap)
            ReportHeapAllocations(state, allocations);
        else
            state.counters["allocs_per_op"] = double(allocations) / iterations;
    }
};
