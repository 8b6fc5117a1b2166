// The machine control's acquisition loop on 256-line blocks of 2048 pixels x 2 energies from
// an in-memory line source (a line acquisition that copies a prepared block of normalized
// lines), handing every block to a line callback that reads every value. The peer is a
// plain loop on the benchmark thread: the same copy and the same reading. The fastest line
// rate the machine allows is 10000 lines/s (line time 100 us): counter x_fastest_rate, at
// least 50. Allocations are counted between two blocks on the loop's thread and on the
// thread that delivers the blocks to the callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "bench/support/HeapCount.h"
#include "bench/support/ParkedClock.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kValues = 4096;  // 2048 pixels, low and high
constexpr int kLines = LineAcquisition::kLinesPerBlock;
constexpr int kBlocksPerIteration = 128;

// A block of normalized lines as the line acquisition delivers it: low values, high values
// and line words.
struct SourceBlock {
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> words;
};

const SourceBlock& Source() {
    static SourceBlock block = [] {
        SourceBlock b;
        b.low.resize(static_cast<size_t>(kLines) * kValues / 2);
        b.high.resize(b.low.size());
        for (size_t i = 0; i < b.low.size(); ++i) {
            b.low[i] = static_cast<uint16_t>(1000 + (i * 37) % 40000);
            b.high[i] = static_cast<uint16_t>(2000 + (i * 11) % 30000);
        }
        for (int l = 0; l < kLines; ++l) b.words.push_back(static_cast<uint32_t>(l * 3) & 0x3FFF);
        return b;
    }();
    return block;
}

// Copies the prepared block into the caller's buffers, as a read of the board would.
void CopyBlock(uint16_t* low, uint16_t* high, uint32_t* words) {
    const SourceBlock& src = Source();
    std::memcpy(low, src.low.data(), src.low.size() * 2);
    std::memcpy(high, src.high.data(), src.high.size() * 2);
    std::memcpy(words, src.words.data(), src.words.size() * 4);
}

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    uint64_t blocks = 0;
    uint64_t lines = 0;
    uint64_t target = 0;  // the waiting benchmark is woken when the blocks reach it
    uint64_t sum = 0;
    // Heap allocations between two blocks of one run: of the delivering thread, and of the
    // loop's thread between two reads.
    bool haveBaseline = false;
    uint64_t baseline = 0;
    bool haveReadBaseline = false;
    uint64_t readBaseline = 0;
    uint64_t allocations = 0;
};

class MemoryLineAcquisition : public LineAcquisition {
public:
    explicit MemoryLineAcquisition(Sink& sink) : sink_(sink) {}
    bool ReadLines(uint16_t* low, uint16_t* high, uint64_t& count, uint32_t* words) override {
        // The loop thread's allocations since its last read.
        const uint64_t now = ThreadHeapAllocations();
        {
            std::lock_guard<std::mutex> lock(sink_.m);
            if (sink_.haveReadBaseline) sink_.allocations += now - sink_.readBaseline;
            sink_.haveReadBaseline = true;
        }
        CopyBlock(low, high, words);
        count = std::min<uint64_t>(count, kLines);
        std::lock_guard<std::mutex> lock(sink_.m);
        sink_.readBaseline = ThreadHeapAllocations();
        return true;
    }
    void ResetInitialSamples() override {}
    bool AcquireInitialANSamples() override { return false; }

private:
    Sink& sink_;
};

class Board : public IOBTavoWithGeneratorIfc {};

// What the callback does with a block: reads every value.
uint64_t ReadEveryValue(const uint16_t* low, const uint16_t* high, uint32_t lines) {
    const size_t n = static_cast<size_t>(lines) * (kValues / 2);
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += low[i] + high[i];
    return sum;
}


void OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines, uint32_t*, uint32_t,
             uint32_t*, const wchar_t*, const char*) {
    auto* sink = reinterpret_cast<Sink*>(user);
    if (lines == 0) return;  // the paused notice
    const uint64_t sum = ReadEveryValue(low, high, lines);
    const uint64_t now = ThreadHeapAllocations();
    std::lock_guard<std::mutex> lock(sink->m);
    if (sink->haveBaseline) sink->allocations += now - sink->baseline;
    sink->baseline = now;
    sink->haveBaseline = true;
    sink->sum += sum;
    ++sink->blocks;
    sink->lines += lines;
    if (sink->blocks == sink->target) sink->cv.notify_all();
}

void BM_AcquisitionLoop_2048x2(benchmark::State& state) {
    testsupport::ScratchFolder scratch("MachineControlBench");
    const std::filesystem::path dir = scratch.Path();
    // Photon-counting line type 66: 2048 dual-energy pixels. No board: the loop reads
    // only from its line source.
    testsupport::WriteBytes(dir / "machine.ini",
                            testsupport::IniBytes("[Acquisition]\nLineType=66\n"));
    MachineConfig config(testsupport::SystemFolder(dir));
    if (config.GetPixelCount() != kValues || !config.IsDualEnergy()) {
        state.SkipWithError("line type 66 is not 2048 dual-energy pixels");
        return;
    }
    Board board;
    ParkedClock clock;
    Sink sink;
    MemoryLineAcquisition loopAcquisition(sink);
    {
        IOBStateMachine control;
        control.SetClock(&clock);
        control.Initialize(&config, &loopAcquisition, nullptr, &board, &board, nullptr, nullptr);
        control.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&sink));

        std::vector<uint16_t> low(static_cast<size_t>(kLines) * kValues / 2);
        std::vector<uint16_t> high(low.size());
        std::vector<uint32_t> words(kLines);
        uint64_t peerSum = 0, peerLines = 0;
        double oursSeconds = 0, peerSeconds = 0;
        using Clock = std::chrono::steady_clock;
        for (auto _ : state) {
            {
                std::lock_guard<std::mutex> lock(sink.m);
                sink.haveBaseline = false;
                sink.haveReadBaseline = false;
            }
            uint64_t target;
            {
                std::lock_guard<std::mutex> lock(sink.m);
                target = sink.target = sink.blocks + kBlocksPerIteration;
            }
            auto t0 = Clock::now();
            control.StartAcquisition();
            {
                std::unique_lock<std::mutex> lock(sink.m);
                sink.cv.wait(lock, [&] { return sink.blocks >= target; });
            }
            control.PauseAcquisition();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            oursSeconds += s;
            state.SetIterationTime(s);

            t0 = Clock::now();
            for (int b = 0; b < kBlocksPerIteration; ++b) {
                CopyBlock(low.data(), high.data(), words.data());
                peerSum += ReadEveryValue(low.data(), high.data(), kLines);
                peerLines += kLines;
            }
            peerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        benchmark::DoNotOptimize(peerSum);
        clock.Release();
        control.Shutdown();

        const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
        std::lock_guard<std::mutex> lock(sink.m);
        const double linesPerSecond = oursSeconds > 0 ? double(sink.lines) / oursSeconds : 0.0;
        state.counters["lines_per_s"] = linesPerSecond;
        state.counters["x_fastest_rate"] = linesPerSecond / 10000.0;
        state.counters["plain_loop_us"] = peerSeconds / iterations * 1e6;
        // Per line: the loop may deliver a block more than the peer reads.
        state.counters["vs_plain_loop"] =
                peerSeconds > 0 && sink.lines > 0 && peerLines > 0
                        ? (oursSeconds / double(sink.lines)) / (peerSeconds / double(peerLines))
                        : 0.0;
        state.counters["blocks"] = double(sink.blocks);
        if (sink.lines < uint64_t(state.iterations()) * kBlocksPerIteration * kLines)
            state.SkipWithError("the loop did not deliver whole blocks");
        else if (linesPerSecond < 50 * 10000.0)
            state.SkipWithError("below 50 times the fastest line rate");
        // Per block of the acquisition thread; the heap check fails on any allocation.
        ReportHeapAllocations(state, sink.allocations);
        state.counters["heap_allocs_per_block"] =
                sink.blocks ? double(sink.allocations) / double(sink.blocks) : 0.0;
    }
}

}  // namespace

BENCHMARK(BM_AcquisitionLoop_2048x2)->Unit(benchmark::kMillisecond)->UseManualTime();
