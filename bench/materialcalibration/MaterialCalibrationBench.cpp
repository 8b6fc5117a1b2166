// MaterialCalibration::OnLineData on 2048-pixel dual-energy lines: a wedge pass of 14 steps
// followed by dark lines, sent round and round, and dark lines alone (the empty belt between
// passes), in blocks of 1 and 256 lines. The peer is a plain pass over the same lines that
// sorts each value into wedge or dark and sums it. The line loop (all pixels field by field)
// runs beside the per-pixel detector objects it replaced (the "PerPixel" runs). Counters:
// lines per second, the multiple of the fastest line rate (line time 100 us), the heap
// allocations (none on dark lines, however many run through) and the growth of the resident
// memory over the run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniManager.h"
#include "bench/support/SideBySide.h"
#include "platform/text/Text.h"
#include "tessaro/system/MaterialCalibration.h"

namespace {
std::atomic<long> g_traceLines{0};
void CountTrace(const char*) { ++g_traceLines; }
}  // namespace
TraceSinkFn TraceSink = CountTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kPixels = 2048;     // per energy
constexpr int kLineRate = 10000;  // lines per second at a line time of 100 us

void WriteIni(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::u16string body = u"\uFEFF";
    for (char c : text) {
        if (c == '\n') body += u'\r';
        body += static_cast<char16_t>(c);
    }
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()),
                   static_cast<std::streamsize>(body.size() * 2));
}

// A demo machine of 2048 pixels per energy; the calibration hooks into its line callback.
struct Setup {
    testsupport::ScratchFolder scratch{"tessaro_bench"};
    std::wstring folder;
    std::unique_ptr<MaterialCalibration> calibration, perPixel;
    std::vector<uint16_t> wedgeLow, wedgeHigh, darkLow, darkHigh;
    int wedgeLines = 0;

    Setup() {
        const std::filesystem::path path = scratch.Path();
        WriteIni(path / "machine.ini",
                 "[MachineIdentification]\nMachineType=1\n[LifBoard]\nLifBoard1=LifBoard\n"
                 "LifBoard2=LifBoard\n[LifBoard1]\nNumBoardsOnLIF=16\n[LifBoard2]\n"
                 "NumBoardsOnLIF=16\n[Acquisition]\nLineType=2\nLineTime=1500\n");
        folder = plat::Utf8ToWide(path.string());
        for (wchar_t& c : folder)
            if (c == L'/') c = L'\\';
        GetIniManager(folder);
        CreateMachine(folder);
        // The benchmark is the line thread: the demo acquisition must not call the hooks too.
        calibration = std::make_unique<MaterialCalibration>(folder);
        calibration->Unhook();
        perPixel = std::make_unique<MaterialCalibration>(folder,
                                                         MaterialCalibration::LinePath::PerPixel);
        perPixel->Unhook();
        // One pass: 20 dark lines, 14 steps of 64 lines, 20 dark lines.
        auto line = [](std::vector<uint16_t>& lo, std::vector<uint16_t>& hi, int value) {
            for (int j = 0; j < kPixels; ++j) {
                lo.push_back(uint16_t(value + j % 16));
                hi.push_back(uint16_t(value / 2 + 300 + j % 8));
            }
        };
        for (int i = 0; i < 20; ++i) line(wedgeLow, wedgeHigh, 400);
        for (int k = 0; k < 14; ++k)
            for (int i = 0; i < 64; ++i)
                line(wedgeLow, wedgeHigh, 8000 + (k % 2) * 25000 + k * 1200);
        for (int i = 0; i < 20; ++i) line(wedgeLow, wedgeHigh, 400);
        wedgeLines = int(wedgeLow.size() / kPixels);
        for (int i = 0; i < 256; ++i) line(darkLow, darkHigh, 400);
    }
    ~Setup() {
        perPixel.reset();
        calibration.reset();
        DeleteMachine();
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The plain pass: each low value sorted into wedge or dark and summed with its high value.
struct Plain {
    std::vector<double> wedge = std::vector<double>(kPixels * 2);
    std::vector<double> dark = std::vector<double>(kPixels * 2);
    void Lines(const uint16_t* low, const uint16_t* high, int lines) {
        for (int i = 0; i < lines; ++i, low += kPixels, high += kPixels)
            for (int j = 0; j < kPixels; ++j) {
                const uint16_t v = low[j];
                if (v >= 5000) {
                    wedge[2 * j] += v;
                    wedge[2 * j + 1] += high[j];
                } else if (v < 1500) {
                    dark[2 * j] += v;
                    dark[2 * j + 1] += high[j];
                }
            }
    }
};

// Resident memory in kB.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

void Run(benchmark::State& state, bool wedge, bool perPixel = false) {
    Setup& s = TheSetup();
    MaterialCalibration* calibration = perPixel ? s.perPixel.get() : s.calibration.get();
    const int block = int(state.range(0));
    const std::vector<uint16_t>& low = wedge ? s.wedgeLow : s.darkLow;
    const std::vector<uint16_t>& high = wedge ? s.wedgeHigh : s.darkHigh;
    const int total = wedge ? s.wedgeLines : 256;
    std::vector<uint32_t> positions(256), flags(256, 2);
    // Blocks of one stream that goes on from iteration to iteration, 256 lines each.
    auto send = [&](int& at, auto&& deliver) {
        for (int done = 0; done < 256;) {
            const int n = std::min(block, total - at);
            deliver(const_cast<uint16_t*>(&low[size_t(at) * kPixels]),
                    const_cast<uint16_t*>(&high[size_t(at) * kPixels]), n);
            done += n;
            at = (at + n) % total;
        }
    };
    int ours = 0, peer = 0;
    Plain plain;
    if (!wedge) {
        // A pass still open from the wedge lines ends here, before the counted dark lines.
        send(ours, [&](uint16_t* lo, uint16_t* hi, int n) {
            MaterialCalibration::OnLineData(reinterpret_cast<uint64_t>(calibration), lo, hi,
                                            uint32_t(n), positions.data(), 0, flags.data(), nullptr,
                                            nullptr);
        });
    }
    const long residentBefore = ResidentKb();
    SideBySide sides;
    sides.Run(
            state,
            [&] {
                send(ours, [&](uint16_t* lo, uint16_t* hi, int n) {
                    MaterialCalibration::OnLineData(reinterpret_cast<uint64_t>(calibration), lo, hi,
                                                    uint32_t(n), positions.data(), 0, flags.data(),
                                                    nullptr, nullptr);
                });
            },
            [&] {
                send(peer, [&](uint16_t* lo, uint16_t* hi, int n) { plain.Lines(lo, hi, n); });
            });
    benchmark::DoNotOptimize(plain.wedge.data());
    sides.Report(state, "plain", !wedge);
    const double lines = double(state.iterations()) * 256;
    state.counters["lines_per_s"] = sides.oursSeconds > 0 ? lines / sides.oursSeconds : 0;
    state.counters["x_line_rate"] =
            sides.oursSeconds > 0 ? lines / sides.oursSeconds / kLineRate : 0;
    state.counters["passes"] = calibration->GetPasses();
    state.counters["rss_growth_kb"] = double(ResidentKb() - residentBefore);
}

void BM_WedgeLines(benchmark::State& state) { Run(state, true); }
void BM_DarkLines(benchmark::State& state) { Run(state, false); }
void BM_WedgeLinesPerPixel(benchmark::State& state) { Run(state, true, true); }
void BM_DarkLinesPerPixel(benchmark::State& state) { Run(state, false, true); }

}  // namespace

BENCHMARK(BM_WedgeLines)->Arg(1)->Arg(256)->UseManualTime();
// 4096 iterations of 256 lines: a million dark lines without one allocation.
BENCHMARK(BM_DarkLines)->Arg(1)->Arg(256)->UseManualTime()->Iterations(4096);
BENCHMARK(BM_WedgeLinesPerPixel)->Arg(1)->Arg(256)->UseManualTime();
BENCHMARK(BM_DarkLinesPerPixel)->Arg(256)->UseManualTime();
