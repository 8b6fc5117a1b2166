// Vorn's decode of 10-line V3 blocks (2 SP × 3 DH modules, 1548-byte lines, 768 diodes) beside
// OpenCV's convertTo of the same 7680 values to 32 bits plus a memcpy of the raw block
// (vs_opencv: ours / theirs, 1 or less is at or below it); x_line_rate: decoded lines per
// second over the family's fastest line rate (one line per 135 us), to be 50 or more. No
// allocation per block.
//
// The USB transport streaming 4096-byte lines in blocks of 10 from the served interface unit
// through the SDK core: x_line_rate to be 2 or more, with 10 and with the default 74 reads
// queued; the caller's path (lumx_getblock and lumx_releaseblock) allocates nothing per block
// (caller_allocs_per_block), and the whole process's allocations per block, the served
// device's side included, are shown beside it (process_allocs_per_block, about 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/Vorn/Detector.h"
#include "simulators/gigebox/GigeBoxSim.h"
#include "simulators/usbunit/UsbUnitSim.h"

namespace {

constexpr double kFastestLinesPerSecond = 1e6 / 135.0;

void BM_VornDecodeV3Block(benchmark::State& state) {
    LUMX_HANDLE h = nullptr;
    lumx_allocx(4, &h);
    lumx_set_s(h, LUMX_Px_AcquisitionIface, "vorn-gige");
    lumx_set_s(h, LUMX_Px_DetectorType, "vorn-v3-det");
    lumx_set_i(h, LUMX_Pd_NumberOfSPModules, 2);
    lumx_set_i(h, LUMX_Pd_NumberOfDHModules, 3);
    vorn::DetectorClass c;
    vorn::Detector::ClassOf("vorn-v3-det", &c);
    auto d = vorn::Detector::Create(c, h);
    d->ReadGeometry();
    const size_t raw = static_cast<size_t>(d->RawLineBytes());
    std::vector<uint8_t> block(raw * 10);
    for (uint32_t l = 0; l < 10; ++l)
        sim::GigeBoxSim::FamilyFiller(sim::GigeBoxSim::Family::V3, 2, 3)(
                l, reinterpret_cast<uint16_t*>(block.data() + l * raw), raw / 2);
    std::vector<uint8_t> out(static_cast<size_t>(d->LineBytes()) * 10);
    uint8_t* outs[10];
    for (int i = 0; i < 10; ++i) outs[i] = out.data() + static_cast<size_t>(i) * d->LineBytes();
    // OpenCV's side: the same values as 16-bit diodes widened to 32 bits, and the raw copy.
    cv::Mat values(10, d->DiodesPerLine(), CV_16U, out.data());
    cv::Mat widened(10, d->DiodesPerLine(), CV_32S);
    std::vector<uint8_t> copy(block.size());
    bool ok = true;
    SideBySide run;
    run.Run(
            state, [&] { ok &= d->Decode(block.data(), outs); },
            [&] {
                std::memcpy(copy.data(), block.data(), block.size());
                values.convertTo(widened, CV_32S);
            });
    if (!ok) state.SkipWithError("a block did not decode");
    run.Report(state, "opencv", true);
    state.counters["x_line_rate"] =
            run.oursSeconds > 0
                    ? 10.0 * double(state.iterations()) / run.oursSeconds / kFastestLinesPerSecond
                    : 0.0;
    d.reset();
    lumx_free(h);
}
BENCHMARK(BM_VornDecodeV3Block)->UseManualTime();

void BM_VornUsbStream4096(benchmark::State& state) {
    testsupport::ScratchFolder runtime("vornbench");
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        sim::UsbUnitSim unit;
        unit.SetLine(4096);
        unit.Plug();
        LUMX_HANDLE h = nullptr;
        lumx_allocx(4, &h);
        lumx_set_s(h, LUMX_Px_AcquisitionIface, "vorn-usb");
        lumx_set_s(h, LUMX_Px_DetectorType, "vorn-v3-det");
        lumx_set_i(h, LUMX_Px_LineWidth, 4096);
        lumx_set_i(h, LUMX_Px_LineTime, 135);
        lumx_set_i(h, LUMX_Px_MinimumOutstanding, static_cast<int>(state.range(0)));
        if (lumx_start(h, 10) != 0) {
            state.SkipWithError("no unit");
            return;
        }
        constexpr int kBlocks = 20;
        uint64_t caller = 0, process = 0;
        long blocks = 0;
        bool ok = true;
        for (auto _ : state) {
            unit.QueueLines(kBlocks * 10);
            const uint64_t p0 = HeapAllocations();
            const uint64_t c0 = ThreadHeapAllocations();
            for (int b = 0; b < kBlocks; ++b) {
                void* block = nullptr;
                if (lumx_getblock(h, &block, 2000) != 0) {
                    ok = false;
                    break;
                }
                benchmark::DoNotOptimize(static_cast<uint8_t*>(block)[4095]);
                lumx_releaseblock(h);
                ++blocks;
            }
            caller += ThreadHeapAllocations() - c0;
            process += HeapAllocations() - p0;
        }
        lumx_stop(h);
        lumx_free(h);
        if (!ok) state.SkipWithError("a block did not come");
        state.SetItemsProcessed(blocks * 10);
        const double perBlock = blocks ? 1.0 / double(blocks) : 0.0;
        state.counters["x_line_rate"] = benchmark::Counter(
                double(blocks) * 10 / kFastestLinesPerSecond, benchmark::Counter::kIsRate);
        state.counters["process_allocs_per_block"] = double(process) * perBlock;
        ReportHeapAllocations(state, caller);
        state.counters["caller_allocs_per_block"] = double(caller) * perBlock;
    }
    unsetenv("TESSARO_RUNTIME_DIR");
}
// The argument: MinimumOutstanding in ms (5: 10 reads queued, 100, the default: 74).
BENCHMARK(BM_VornUsbStream4096)->Arg(5)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
