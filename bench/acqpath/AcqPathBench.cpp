// ReadLines of the line acquisition on 256-line blocks of 2048 pixels x 2 energies from an
// in-memory block source (a detector serving a prepared block), without and with the
// detector compensation (a table learned through the material library in the set-up). The
// peer copies the same block and normalizes (and compensates) it with a plain loop; both
// must give the same lines. The fastest line rate the machine allows is 10000 lines/s (line
// time 100 us): counter x_fastest_rate. The line acquisition shares each block with its
// helper threads (counter helpers: one per further processor the bench may run on, at most
// three); the peer runs on one thread. On a loaded machine the helpers wait for processors:
// us_cpu_per_block is the processor time of the whole process per block (every thread), and
// x_fastest_rate_per_core what one processor of its own would read at that cost.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/detectors/testsupport/FakeDetector.h"
#include "IOBMachine/detectors/testsupport/LearnedCompensation.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "bench/support/HeapCount.h"
#include "bench/support/NormalizeRows.h"
#include "bench/support/SideBySide.h"
#include "simulators/board/Tavo3Rig.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kValues = 4096;  // 2048 pixels, low and high
constexpr int kLines = LineAcquisition::kLinesPerBlock;

std::vector<uint16_t>& Source() {
    static std::vector<uint16_t> block = [] {
        std::vector<uint16_t> b(static_cast<size_t>(kLines) * (kValues + 2));
        for (int l = 0; l < kLines; ++l)
            for (int i = 0; i < kValues; ++i)
                b[static_cast<size_t>(l) * kValues + i] =
                        static_cast<uint16_t>(1000 + (i * 37 + l * 11) % 40000);
        return b;
    }();
    return block;
}

// Serves the lines of Source() on every read.
using MemoryDetector = dettest::FakeDetector;

class Board : public IOBTavo {};

// The plain loop: copy the block, normalize every value with the same rows, compensate
// with the learned coefficients (when given), clamp, invert and split by energy.
void PlainBlock(const std::vector<double>& scale, const std::vector<double>& offset,
                const detcomp::Coefficients* c, std::vector<uint16_t>& copy,
                std::vector<uint16_t>& low, std::vector<uint16_t>& high) {
    std::memcpy(copy.data(), Source().data(), copy.size() * 2);
    auto out = [](double v) {
        return static_cast<uint16_t>(std::clamp(65535.0 - v, 0.0, 65535.0));
    };
    for (int l = 0; l < kLines; ++l) {
        const uint16_t* raw = copy.data() + static_cast<size_t>(l) * kValues;
        uint16_t* lo = low.data() + static_cast<size_t>(l) * kValues / 2;
        uint16_t* hi = high.data() + static_cast<size_t>(l) * kValues / 2;
        for (int k = 0; k < kValues / 2; ++k) {
            double a = raw[2 * k] * scale[2 * k] - offset[2 * k];
            double b = raw[2 * k + 1] * scale[2 * k + 1] - offset[2 * k + 1];
            if (c) {
                const int r = a >= 0.0 && a < b && b < 65535.0 ? int(a * 255.0 / b) : 255;
                const double h = b + c->highPosition[k] * (c->highSlope[r] * b + c->highOffset[r]);
                a = a + c->lowPosition[k] * (c->lowSlope[r] * a + c->lowOffset[r]);
                b = h;
            }
            lo[k] = out(a);
            hi[k] = out(b);
        }
    }
}

void ReadLinesBenchmark(benchmark::State& state, bool compensated) {
    MemoryDetector::Reset();
    MemoryDetector::values.assign(Source().begin(),
                                  Source().begin() + static_cast<ptrdiff_t>(kLines) * kValues);
    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new MemoryDetector();
                          });
    sim::Tavo3Rig rig;
    if (!rig.Started()) {
        state.SkipWithError("no simulated board");
        return;
    }
    testsupport::ScratchFolder scratch("AcqPathBench");
    const std::filesystem::path dir = scratch.Path();
    // Photon-counting line type 66: 2048 dual-energy pixels; the compensation is configured
    // on a machine type that names its table.
    const std::string ini = compensated ? "[Acquisition]\nLineType=66\n[MachineIdentification]\n"
                                          "MachineType=11\n[DetectorCompensation]\nEnabled=1\n"
                                        : "[Acquisition]\nLineType=66\n";
    testsupport::WriteBytes(dir / "machine.ini", testsupport::IniBytes(ini));
    WriteNormalizeRows(dir, kValues);
    detcomp::LearnedCompensation learned;
    detcomp::Coefficients coefficients;
    if (compensated) {
        const std::wstring name =
                MachineConfig(testsupport::SystemFolder(dir)).GetCompensationTableName();
        if (!learned.Learn(name) || !learned.Read(coefficients)) {
            state.SkipWithError("no compensation learned (DK01 beside the program?)");
            return;
        }
    }
    MachineConfig config(testsupport::SystemFolder(dir));
    Board board;
    rig.board().StartFreeRunning();
    board.OpenBoard(&config);
    rig.board().StopFreeRunning();
    LineAcquisition acquisition;
    if (config.GetPixelCount() != kValues || !acquisition.Initialize(&config, &board, nullptr) ||
        acquisition.IsCompensationActive() != compensated) {
        state.SkipWithError("line acquisition not set up");
        return;
    }
    const std::vector<double> scale(acquisition.GetScaleRow(0),
                                    acquisition.GetScaleRow(0) + kValues);
    const std::vector<double> offset(acquisition.GetOffsetRow(0),
                                     acquisition.GetOffsetRow(0) + kValues);

    std::vector<uint16_t> low(static_cast<size_t>(kLines) * kValues / 2);
    std::vector<uint16_t> high(low.size());
    std::vector<uint32_t> words(kLines);
    std::vector<uint16_t> copy(static_cast<size_t>(kLines) * (kValues + 2));
    std::vector<uint16_t> peerLow(low.size()), peerHigh(low.size());
    // The first read starts line transfer (driver requests); blocks after it are measured.
    uint64_t first = kLines;
    acquisition.ReadLines(low.data(), high.data(), first, words.data());
    uint64_t lines = 0;
    double cpuSeconds = 0;
    auto processSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    bool ok = true;
    SideBySide run;
    run.Run(
            state,
            [&] {
                uint64_t count = kLines;
                const double c0 = processSeconds();
                ok = acquisition.ReadLines(low.data(), high.data(), count, words.data()) && ok;
                cpuSeconds += processSeconds() - c0;
                lines += count;
            },
            [&] {
                PlainBlock(scale, offset, compensated ? &coefficients : nullptr, copy, peerLow,
                           peerHigh);
                benchmark::DoNotOptimize(peerLow.data());
                benchmark::DoNotOptimize(peerHigh.data());
            });
    if (!ok || lines != static_cast<uint64_t>(state.iterations()) * kLines)
        state.SkipWithError("ReadLines did not deliver whole blocks");
    else if (low != peerLow || high != peerHigh)
        state.SkipWithError("ReadLines and the plain loop disagree");
    run.Report(state, "plain_loop", true);
    const double linesPerSecond = run.oursSeconds > 0 ? double(lines) / run.oursSeconds : 0.0;
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["x_fastest_rate"] = linesPerSecond / 10000.0;
    state.counters["helpers"] = acquisition.GetHelperCount();
    state.counters["us_cpu_per_block"] =
            state.iterations() > 0 ? cpuSeconds / double(state.iterations()) * 1e6 : 0.0;
    state.counters["x_fastest_rate_per_core"] =
            cpuSeconds > 0 ? double(lines) / cpuSeconds / 10000.0 : 0.0;
    acquisition.ReleaseBuffers();
    board.CloseBoard();
    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath, nullptr);
}

void BM_ReadLines_2048x2(benchmark::State& state) { ReadLinesBenchmark(state, false); }
void BM_ReadLines_2048x2_Compensated(benchmark::State& state) { ReadLinesBenchmark(state, true); }

}  // namespace

BENCHMARK(BM_ReadLines_2048x2)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_ReadLines_2048x2_Compensated)->Unit(benchmark::kMicrosecond)->UseManualTime();
