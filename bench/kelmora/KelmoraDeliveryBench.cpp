// A 3072-pixel row is one 1536-pixel frame of one row from each of two boards, 12 bits a
// pixel, handed to the data callback as the library hands it. Each iteration delivers one row
// (two packets) through the detector object; the peer copies the same packed bytes with
// memcpy. The run fails when fewer rows a second are delivered than ten times the fastest
// frame rate (1000000 / 130 µs of read-out), or when a frame allocates.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/support/HeapCount.h"
#include "detectors/ZvAPI/ZvKelmoraDetector.h"
#include "platform/module/Module.h"
#include "simulators/tolbek/TolbekSim.h"

namespace {

constexpr double kFastestFrameRate = 1000000.0 / 130.0;
constexpr unsigned kDescriptor = 64, kWidth = 1536;

void Sink(const ZvKelmoraFrameInfo* info, uint8_t* data) {
    benchmark::DoNotOptimize(info->FrameSize);
    benchmark::DoNotOptimize(data[kDescriptor]);
}

void Deliver(benchmark::State& state, unsigned roiX, unsigned roiWidth) {
    plat::HMODULE m = plat::LoadLibraryFrom(plat::ProgramFolder(), "TolbekInterface.dll");
    auto control = m ? reinterpret_cast<sim::TolbekSimControlFn>(
                           plat::GetProcAddress(m, sim::kTolbekSimControl))
                     : nullptr;
    if (!control) {
        state.SkipWithError("TolbekInterface is not beside the benchmark");
        return;
    }
    sim::TolbekSim& s = *control();
    s.Reset();
    s.Switches.Boards = 2;
    s.Switches.StallBeforeFrame = 0;  // the library's own thread stays quiet
    ZvKelmoraDetector d;
    d.Pause = [](unsigned) {};
    d.SetDataMode(TOLBEK_DM_CONTINUOUS);
    d.SetFrameRate(1000);
    if (d.Connect("127.0.0.9") != 1 || d.SetROI(roiX, 0, roiWidth, 1) != 1 ||
        d.Prepare(reinterpret_cast<void*>(&Sink), nullptr) != 1) {
        state.SkipWithError(d.LastError().c_str());
        return;
    }
    const size_t bytes = kDescriptor + kWidth * 3 / 2;
    std::vector<uint8_t> packets[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    for (auto& p : packets)
        for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7);
    TolbekDataPacket packet[2] = {};
    for (int b = 0; b < 2; ++b) {
        packet[b].Kind = kTolbekFrame;
        packet[b].Value4 = uint32_t(bytes);
        packet[b].Data = packets[b].data();
    }
    std::vector<uint8_t> copy(2 * bytes);
    // Timed apart, in one run: ours (two packets through the data callback), then the copy.
    // Allocations are counted on this thread only: in the product the library's thread runs
    // the same path, and the stalled simulator thread is not part of it.
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    uint64_t allocations = 0;
    const uint64_t delivered = d.FramesDelivered;
    for (auto _ : state) {
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        ZvKelmoraDetector::DataCallback(0, &packet[0], &d);
        ZvKelmoraDetector::DataCallback(0, &packet[1], &d);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        t0 = Clock::now();
        std::memcpy(copy.data(), packets[0].data(), bytes);
        std::memcpy(copy.data() + bytes, packets[1].data(), bytes);
        benchmark::ClobberMemory();
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        ours += s;
        state.SetIterationTime(s);
    }
    const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["memcpy_us"] = peer / iterations * 1e6;
    state.counters["vs_memcpy"] = peer > 0 ? ours / peer : 0.0;
    ReportHeapAllocations(state, allocations);
    const double rowsPerSecond = ours > 0 ? double(state.iterations()) / ours : 0;
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["x_fastest_frame_rate"] = rowsPerSecond / kFastestFrameRate;
    if (d.FramesDelivered - delivered != 2 * uint64_t(state.iterations()))
        state.SkipWithError("not every frame was delivered");
    else if (state.iterations() >= 1000 && rowsPerSecond < 10 * kFastestFrameRate)
        state.SkipWithError("fewer rows a second than ten times the fastest frame rate");
    d.Abort();
    d.Disconnect();
}

void BM_WholeRows(benchmark::State& state) { Deliver(state, 0, kWidth); }
void BM_CroppedRows(benchmark::State& state) { Deliver(state, 100, 512); }

BENCHMARK(BM_WholeRows)->UseManualTime();
BENCHMARK(BM_CroppedRows)->UseManualTime();

}  // namespace
