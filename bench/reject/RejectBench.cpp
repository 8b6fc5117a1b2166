// Images per second through the reject stage: an object image with 100 reject records, once
// in object mode (a window per record, each through the reject lanes of its bank) and once
// in container mode (the bank choice over 100 records, one window). The peer computes the
// same windows, pixel ranges and output words as plain arithmetic on the same records; the
// ratio says what the stage costs around that. The machine runs without a board, so the
// rejecter builds its output words and stops before the board request. No heap allocation
// per image after warm-up. The customer's ink-and-air stage runs on the same images as a
// ratio to the standard stage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/stages/QuorvelRejectProcessor.h"
#include "tessaro/stages/RejectProcessor.h"

// Times two reject stages against reference work on synthetic images. One Setup, built on first
// use and kept for the process, writes the configuration files, creates the machine and builds
// both stages. Its Image() then delivers a fresh image with identical records for each pass. Run()
// times the standard stage and then Plain on the same image, before releasing it; the customer's
// benchmark gives each stage an image of its own. Just the stage under test feeds the reported
// iteration time, so building and releasing images stays outside it.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kRecords = 100;
constexpr int kBanks = 4;
// Each lane takes 256 pixels, so eight cover pixels 0 to 2047. The records of Image() end at 2005
// at most and so start and end on a configured lane.
constexpr int kLanes = 8;

// Reserves images of 64 by 64, the size Image() asks for. The loops release each image before
// taking the next, so one is in use at a time.
struct BenchCore : pipetest::TestCore {
    BenchCore()
        : TestCore(1, 0, [](TessaroResourceServer& pools) {
              pools.ReserveImages(4, 64, 64, 1);
              pools.ReserveImageInfos(4, 1);
          }) {}
};

// The least a stage needs of a lane: the path of lane.ini, which leads to the reject system file.
// Without a batch manager and with an empty RunOutputs, no work of the lane's own enters the
// timing.
class BenchLane : public PipeLaneIfc {
public:
    explicit BenchLane(std::wstring path) : path_(std::move(path)) {}
    std::wstring GetLaneName() override { return L"Lane"; }
    std::wstring GetLaneFilePath() override { return path_; }
    bool HasBatchManager() override { return false; }
    void GetBatchManagerArgs(std::wstring&, std::wstring&) override {}
    void RunOutputs(ImageInfo*) override {}

private:
    std::wstring path_;
};

// Turns slashes into backslashes and widens byte by byte, so the path has to be plain ASCII.
std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// UTF-16LE with a byte-order mark, as the configuration files are stored.
void WriteIni(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.put(char(0xFF));
    out.put(char(0xFE));
    // Each character gets a zero high byte, which is right for ASCII text: "A" becomes 41 00, and
    // a line feed becomes 0D 00 0A 00.
    for (char c : text) {
        if (c == '\n') {
            out.put('\r');
            out.put(0);
        }
        out.put(c);
        out.put(0);
    }
}

// A machine without a board (the rejecter computes its words and stops), a lane with four
// banks and eight reject lanes, and a product with the distances and limits.
struct Setup {
    // Declared first, so it is destroyed last: the folder outlives the core, the lane and the
    // stages that were configured from it.
    testsupport::ScratchFolder scratch{"tessaro_reject_bench"};
    std::filesystem::path folder = scratch.Path();
    BenchCore core;
    std::unique_ptr<BenchLane> lane;
    std::unique_ptr<RejectProcessor> stage;
    std::unique_ptr<QuorvelRejectProcessor> quorvel;

    Setup() {
        // The ini manager keeps the first folder it is given, so this call comes before anything
        // here reads a configuration.
        GetIniManager(SystemForm(folder));
        WriteIni(folder / "machine.ini", "[Acquisition]\nLineType=2\n");
        std::string system = "[RejectBank]\n";
        for (int b = 0; b < kBanks; ++b) system += "Bank" + std::to_string(b) + "=1\n";
        // First rejecters are 1, 11, 21 and 31. The step of ten exceeds the eight lanes, so the
        // banks' rejecter numbers do not overlap.
        for (int b = 0; b < kBanks; ++b)
            system += "[Bank" + std::to_string(b) + "]\nName=Bank " + std::to_string(b) +
                      "\nFirstRejecter=" + std::to_string(1 + b * 10) + "\n";
        system += "[RejectLane]\n";
        for (int l = 0; l < kLanes; ++l) system += "Lane" + std::to_string(l) + "=1\n";
        // Both ends are inclusive and the ranges join without a gap: lane 3 covers 768 to 1023,
        // lane 4 starts at 1024.
        for (int l = 0; l < kLanes; ++l)
            system += "[Lane" + std::to_string(l) + "]\nStartPixel=" + std::to_string(l * 256) +
                      "\nEndPixel=" + std::to_string(l * 256 + 255) + "\n";
        WriteIni(folder / "RejectSystem.ini", system);
        WriteIni(folder / "lane.ini", "[RejectSystem]\nRS=RejectSystem.ini\n");
        // The limit of 1000 objects lies well above the 100 records of an image, so the count does
        // not reach it.
        std::string product = "[Rejecter]\nMaxObjectsForObjectRejecter=1000\n[RejectBank]\n";
        for (int b = 0; b < kBanks; ++b)  // appended: GCC 12 sees an overlap in "P" + …
            product.append("P").append(std::to_string(b)).append("=1\n");
        // Distances run 3000, 3100, 3200, 3300. They differ so that the bank choice in container
        // mode has one clear answer, bank 0. Plain repeats the 400 and the 12 as literals; change
        // them in both places.
        for (int b = 0; b < kBanks; ++b)
            product += "[P" + std::to_string(b) + "]\nDistance=" + std::to_string(3000 + 100 * b) +
                       "\nMaxPulse=400\nMinWidth=12\n";
        WriteIni(folder / "Reject.ini", product);
        CreateMachine(SystemForm(folder));
        lane = std::make_unique<BenchLane>(SystemForm(folder / "lane.ini"));
        stage = std::make_unique<RejectProcessor>(SystemForm(folder), L"Reject.ini", &core,
                                                  lane.get());
        WriteIni(folder / "Quorvel.ini",
                 "[AirAndInkBank]\nDistance=3000\nMaxPulse=400\nMinWidth=12\n");
        quorvel = std::make_unique<QuorvelRejectProcessor>(SystemForm(folder), L"Quorvel.ini",
                                                           &core, lane.get());
    }
    ~Setup() {
        // Reverse of the construction order: both stages were built after CreateMachine and go
        // before the machine does. The lane and the core, to which they were given pointers,
        // follow as members.
        quorvel.reset();
        stage.reset();
        DeleteMachine();
    }

    // An object image with 100 reject records spread over the banks and the line.
    ImageInfo* Image(bool container) {
        ImageInfo* image = core.pools.GetImageInfoWithImages(1, 64, 64, 1, false);
        if (!image) return nullptr;
        image->viewCount = 1;
        image->containerReject = container;
        ImageData* view = image->GetImage(0);
        view->SetRegion(2, 2, 60, 60);
        view->boundaryLines = 1;
        view->pixelOffset = 700;
        for (uint32_t line = 0; line < view->GetLines(); ++line)
            view->GetBeltPositions()[line] = int32_t((16300 + line) & 0x3FFF);
        // Banks take turns, 25 records each. A record spans xEnd - xStart of 0 to 6, below the
        // minimum width of 12, so the widening has work to do on each one.
        for (int i = 0; i < kRecords; ++i) {
            RejectInfo* r = core.pools.GetRejectInfo();
            r->rejectBank = i % kBanks;
            r->xStart = (i * 97) % 2000;
            r->xEnd = r->xStart + (i % 7);
            // Belt positions are 14 bits and wrap after 16383. Starting this close to the end puts
            // some records across the wrap: record 30 starts at 16380 and ends at 16390 & 0x3FFF =
            // 6, so the window arithmetic is exercised there too.
            r->startBeltPosition = (16350 + i) & 0x3FFF;
            r->endBeltPosition = (16360 + i) & 0x3FFF;
            r->size = 10;
            image->AddRejectInfo(r);
        }
        image->rejected = true;
        return image;
    }
};

// The same windows and output words as plain arithmetic.
struct Plain {
    // Lane per pixel, copied once so that the peer's loop does a table read instead of a call into
    // the stage. It is indexed unchecked, so widened pixels must stay within 0 to kPixels - 1.
    int8_t laneMap[RejectProcessor::kPixels];
    int32_t distance[kBanks], firstRejecter[kBanks];
    // Sum of all results. Run() hands it to DoNotOptimize, without which the compiler could drop
    // the peer's work.
    uint64_t sink = 0;

    // Takes its values from the configured stage rather than from the constants, so both sides
    // compute with the same banks and lanes.
    explicit Plain(const RejectProcessor& stage) {
        for (int p = 0; p < RejectProcessor::kPixels; ++p)
            laneMap[p] = static_cast<int8_t>(stage.GetRejectLane(p));
        for (int b = 0; b < kBanks; ++b) {
            distance[b] = stage.GetBank(b).distance;
            firstRejecter[b] = stage.GetBank(b).firstRejecter;
        }
    }
    void Object(const ImageInfo* image) {
        for (const RejectInfo* r : image->GetRejectInfos()) {
            const int b = r->rejectBank;
            // Pixel ends are copied because WidenPixels changes its arguments; the image's records
            // stay as they were.
            int32_t start, end, x0 = r->xStart, x1 = r->xEnd;
            RejectProcessor::MakeWindow(distance[b], r->startBeltPosition, r->endBeltPosition, 10,
                                        400, start, end);
            RejectProcessor::WidenPixels(12, x0, x1);
            uint32_t m, e1, e2;
            // A rejecter number is the bank's first rejecter plus the lane: on bank 1, lanes 1 and
            // 2 give rejecters 12 and 13.
            Rejecter::RejectWords(firstRejecter[b] + laneMap[x0], firstRejecter[b] + laneMap[x1], m,
                                  e1, e2);
            sink += uint64_t(start) + uint64_t(end) + m + e1 + e2;
        }
    }
    void Container(const ImageInfo* image) {
        const RejectInfo* last = nullptr;
        int chosen = -1;
        for (const RejectInfo* r : image->GetRejectInfos()) {
            last = r;
            // The shortest distance wins, and the strict comparison keeps the earlier bank on a
            // tie.
            if (chosen < 0 || distance[r->rejectBank] < distance[chosen]) chosen = r->rejectBank;
        }
        // Position and pixels come from the last record, the distance from the chosen bank. With
        // the records in the order added, that is record 99 of bank 3 (pixels 1603 to 1604, belt
        // 65 to 75) with bank 0's distance of 3000. The image must hold at least one record.
        int32_t start, end, x0 = last->xStart, x1 = last->xEnd;
        RejectProcessor::MakeWindow(distance[chosen], last->startBeltPosition,
                                    last->endBeltPosition, 10, 400, start, end);
        RejectProcessor::WidenPixels(12, x0, x1);
        uint32_t m, e1, e2;
        Rejecter::RejectWords(firstRejecter[chosen] + laneMap[x0],
                              firstRejecter[chosen] + laneMap[x1], m, e1, e2);
        sink += uint64_t(start) + uint64_t(end) + m + e1 + e2;
    }
};

Setup& SharedSetup() {
    static Setup setup;
    return setup;
}

void Run(benchmark::State& state, bool container) {
    Setup& setup = SharedSetup();
    Plain plain(*setup.stage);
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    uint64_t allocations = 0;
    // Warm-up: the pools and the image's record lists reach their size.
    for (int i = 0; i < 3; ++i) {
        ImageInfo* image = setup.Image(container);
        setup.stage->DoProcess(image);
        image->Release();
    }
    for (auto _ : state) {
        ImageInfo* image = setup.Image(container);
        // Read after the image is built and again before the peer runs, so the count covers
        // DoProcess alone.
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        setup.stage->DoProcess(image);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        t0 = Clock::now();
        if (container)
            plain.Container(image);
        else
            plain.Object(image);
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        ours += s;
        state.SetIterationTime(s);
        image->Release();
    }
    benchmark::DoNotOptimize(plain.sink);
    // Avoids dividing by zero when no iteration ran.
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["images_per_s"] = ours > 0 ? n / ours : 0.0;
    state.counters["plain_us"] = peer / n * 1e6;
    // Time ratio: 2 means the stage takes twice as long as the plain arithmetic.
    state.counters["vs_plain"] = peer > 0 ? ours / peer : 0.0;
    ReportHeapAllocations(state, allocations);
}

// The customer's stage against the standard one in object mode, on the same images.
void BM_QuorvelObjects100(benchmark::State& state) {
    Setup& setup = SharedSetup();
    using Clock = std::chrono::steady_clock;
    double ours = 0, standard = 0;
    uint64_t allocations = 0;
    for (int i = 0; i < 3; ++i) {
        ImageInfo* image = setup.Image(false);
        setup.quorvel->DoProcess(image);
        image->Release();
    }
    for (auto _ : state) {
        ImageInfo* image = setup.Image(false);
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        setup.quorvel->DoProcess(image);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        image->Release();
        // The standard stage gets a newly built image, not the one the customer's stage has
        // already processed.
        image = setup.Image(false);
        t0 = Clock::now();
        setup.stage->DoProcess(image);
        standard += std::chrono::duration<double>(Clock::now() - t0).count();
        image->Release();
        ours += s;
        state.SetIterationTime(s);
    }
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["images_per_s"] = ours > 0 ? n / ours : 0.0;
    state.counters["standard_us"] = standard / n * 1e6;
    state.counters["vs_standard"] = standard > 0 ? ours / standard : 0.0;
    ReportHeapAllocations(state, allocations);
}

void BM_RejectObjects100(benchmark::State& state) { Run(state, false); }
void BM_RejectContainer100(benchmark::State& state) { Run(state, true); }

// Manual time makes the library use the values passed to SetIterationTime; otherwise building the
// image and running the peer would count as well.
BENCHMARK(BM_RejectObjects100)->UseManualTime();
BENCHMARK(BM_RejectContainer100)->UseManualTime();
BENCHMARK(BM_QuorvelObjects100)->UseManualTime();

}  // namespace
