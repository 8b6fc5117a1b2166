// Line distribution through the core object: Tessaro::OnLineData hands each block of
// 2048-pixel dual-energy lines to two running lanes (each with its acquisition). The peer is
// the plain road without the core: the same blocks handed straight to the two acquisitions.
// Lines per second for blocks of 1, 128 and 256 lines (the callback takes 1 to 256 lines a
// block); heap allocations are counted and must be none.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "platform/text/Text.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

namespace {
std::atomic<long> g_traceLines{0};
void CountTrace(const char*) { ++g_traceLines; }
}  // namespace
TraceSinkFn TraceSink = CountTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kPixels = 2048;  // per energy channel

// UTF-16LE with byte order mark and CR LF, as the ini files are stored.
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

// A demo machine of 2048 pixels per energy and two lanes on its halves.
struct Setup {
    testsupport::ScratchFolder scratch{"tessaro_bench"};
    std::filesystem::path folder = scratch.Path();
    std::unique_ptr<Tessaro> core;

    Setup() {
        WriteIni(folder / "machine.ini",
                 "[MachineIdentification]\nMachineType=1\n[LifBoard]\nLifBoard1=LifBoard\n"
                 "LifBoard2=LifBoard\n[LifBoard1]\nNumBoardsOnLIF=16\n[LifBoard2]\n"
                 "NumBoardsOnLIF=16\n[Acquisition]\nLineType=2\nLineTime=1500\n");
        WriteIni(folder / "Tessaro.ini", "[Tessaro]\nName=Bench\nNumImages=64\nNumImageInfos=64\n["
                                         "Lane]\nLane0=Lane0\\Lane.ini\nLane1=Lane1\\Lane.ini\n");
        for (int l = 0; l < 2; ++l) {
            const std::string lane = "Lane" + std::to_string(l);
            WriteIni(folder / lane / "Lane.ini",
                     "[Lane]\nName=" + lane + "\nUniqueID=" + std::to_string(l) +
                             "\n[LanePosition]\nStartingPixel=" + std::to_string(l * 1024) +
                             "\nEndingPixel=" + std::to_string(l * 1024 + 1024) +
                             "\n[Setup]\nSetup0=Setup0\\Setup.ini\n");
            WriteIni(folder / lane / "Setup0" / "Setup.ini",
                     "[Setup]\nName=Bench\n[Acquisition]\nAcq=Acquisition.ini\n");
            WriteIni(folder / lane / "Setup0" / "Acquisition.ini",
                     "[AcquisitionAlg]\nContainer0=ContainerAcquisition\n");
        }
        std::wstring wide = plat::Utf8ToWide(folder.string());
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        GetIniManager(wide);
        core = std::make_unique<Tessaro>(wide);
        core->SetAcquisitionRunning(true);
        // The lane queues grow only at a new longest queue: let each reach 256 once, so the
        // loops (slow on a busy machine) never make the line road grow them.
        for (Lane* lane : core->GetLanes()) {
            lane->StopImageProcessing();
            std::vector<ImageInfo*> images;
            for (int i = 0; i < 256; ++i)
                images.push_back(
                        core->GetResourceServer()->GetImageInfoWithImages(1, 1024, 512, 2, false));
            for (ImageInfo* image : images) {
                lane->GetFIFO().Put(image);
                image->Release();
            }
            lane->StartImageProcessing();
        }
    }
    ~Setup() {
        core.reset();
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// A stretch of belt of 1024 lines, sent round and round: on each half of the line (one
// lane each) two objects of 300 and 200 lines on empty belt; flag 2 on every line.
constexpr int kBeltLines = 1024;
struct Belt {
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> positions, flags;
    Belt()
        : low(size_t(kBeltLines) * kPixels), high(size_t(kBeltLines) * kPixels),
          positions(kBeltLines), flags(kBeltLines, 2) {
        for (int y = 0; y < kBeltLines; ++y) {
            const bool objectLine = (y >= 100 && y < 400) || (y >= 600 && y < 800);
            for (int x = 0; x < kPixels; ++x) {
                const int inLane = x % 1024;
                const bool object = objectLine && inLane >= 200 && inLane < 800;
                const size_t i = size_t(y) * kPixels + size_t(x);
                low[i] = static_cast<uint16_t>(object ? 30000 + (x * 7 + y) % 512 : 900);
                high[i] = static_cast<uint16_t>(low[i] * 3 / 4);
            }
        }
    }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Each iteration sends 4096 lines through the core (timed) and the same blocks
// straight to the two acquisitions (the peer, timed apart); "vs_plain" is the ratio.
void BM_CoreOnLineData(benchmark::State& state) {
    Setup& setup = TheSetup();
    const int lines = static_cast<int>(state.range(0));
    const int blocks = lines >= 4096 ? 1 : 4096 / lines;
    Belt belt;
    int line = 0;
    const uint64_t self = reinterpret_cast<uint64_t>(setup.core.get());
    ImageAcquisition* acquisitions[2] = {setup.core->GetLanes().at(0)->GetAcquisition(),
                                         setup.core->GetLanes().at(1)->GetAcquisition()};
    uint32_t position = 0;
    // The next block of the belt: its buffers and fresh belt positions.
    uint16_t* low = nullptr;
    uint16_t* high = nullptr;
    uint32_t* positions = nullptr;
    uint32_t* flags = nullptr;
    const auto next = [&] {
        const size_t at = size_t(line) * kPixels;
        low = belt.low.data() + at;
        high = belt.high.data() + at;
        positions = belt.positions.data() + line;
        flags = belt.flags.data() + line;
        for (int i = 0; i < lines; ++i) positions[i] = (position++) & 0x3FFF;
        line = (line + lines) % kBeltLines;
    };
    const auto viaCore = [&] {
        for (int b = 0; b < blocks; ++b) {
            next();
            Tessaro::OnLineData(self, low, high, uint32_t(lines), positions, 0, flags, nullptr,
                                nullptr);
        }
    };
    const auto plain = [&] {
        for (int b = 0; b < blocks; ++b) {
            next();
            for (ImageAcquisition* a : acquisitions)
                a->ProcessLines(low, high, uint32_t(lines), positions, 0, flags, nullptr, nullptr);
        }
    };
    for (int i = 0; i < 4; ++i) viaCore();  // warm-up: queues and pools at their size
    plain();
    double coreSeconds = 0, plainSeconds = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The lane loops take the images on their own threads; the line road is this one.
        const uint64_t before = ThreadHeapAllocations();
        const auto t0 = Clock::now();
        viaCore();
        coreSeconds += Seconds(t0);
        allocations += ThreadHeapAllocations() - before;
        state.PauseTiming();
        const auto t1 = Clock::now();
        plain();
        plainSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    ReportHeapAllocations(state, allocations);
    const double total = double(state.iterations()) * blocks * lines;
    state.SetItemsProcessed(int64_t(total));
    state.counters["lines_per_s"] = total / coreSeconds;
    state.counters["plain_lines_per_s"] = total / plainSeconds;
    state.counters["vs_plain"] = coreSeconds / plainSeconds;
}

}  // namespace

BENCHMARK(BM_CoreOnLineData)->Arg(1)->Arg(128)->Arg(256);
