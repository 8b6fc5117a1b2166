// TraceFormat with a typical log line: formatting cost, and proof that it never touches
// the heap (it runs inside locks and on the line road).
#include "Base/Trace.h"
#include "bench/support/HeapCount.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

// The sinks belong to the program that links the base layer.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr const char* kFormat = "ERROR: %s: Out of memory! (%S) %I64d";
constexpr const char* kExpected =
        "ERROR: ContainerAcquisition: Out of memory! (ImageInfos) 1234567890123";

uint64_t gLines = 0;
uint64_t gBytes = 0;
char gLast[2048];

void NullSink(const char* text) { benchmark::DoNotOptimize(text); }

void CountingSink(const char* text) {
    const size_t n = std::strlen(text);
    ++gLines;
    gBytes += n;
    std::memcpy(gLast, text, n + 1);
}

void TraceLine() {
    TraceFormat(kFormat, "ContainerAcquisition", L"ImageInfos",
                static_cast<int64_t>(1234567890123));
}

void Run(benchmark::State& state, TraceSinkFn sink) {
    TraceSink = sink;
    gLines = gBytes = 0;
    const uint64_t before = HeapAllocations();
    for (auto _ : state) TraceLine();
    const uint64_t allocations = HeapAllocations() - before;
    TraceSink = nullptr;

    state.SetItemsProcessed(state.iterations());
    ReportHeapAllocations(state, allocations);
    if (sink == CountingSink) {
        state.SetBytesProcessed(static_cast<int64_t>(gBytes));
        if (gLines != static_cast<uint64_t>(state.iterations()) ||
            std::strcmp(gLast, kExpected) != 0)
            state.SkipWithError("the sink did not receive the formatted line");
    }
}

// No sink bound: the line is dropped before formatting.
void BM_TraceFormat_NoSink(benchmark::State& state) { Run(state, nullptr); }
// A sink that discards: the cost of formatting alone.
void BM_TraceFormat_NullSink(benchmark::State& state) { Run(state, NullSink); }
// A sink that counts and keeps the last line, like a small log handler.
void BM_TraceFormat_CountingSink(benchmark::State& state) { Run(state, CountingSink); }

BENCHMARK(BM_TraceFormat_NoSink);
BENCHMARK(BM_TraceFormat_NullSink);
BENCHMARK(BM_TraceFormat_CountingSink);

}  // namespace
