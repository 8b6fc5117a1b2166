// The acquisition road per algorithm: 2048-pixel dual-energy lines with per-pixel factors
// other than 1, an object every 256 lines, fed in blocks of 1 and of 512 lines through the
// lane's acquisition, finished images taken off the FIFO as the lane loop does. The peer
// is a plain loop over the same lines: scale the range with the factors, look for object
// pixels, copy object lines into a buffer. Reports lines per second, the ratio of the
// road's time to the plain loop's (vs_plain_loop), heap allocations per line (there must
// be none) and, for the belt-speed-aware container, the shrink's time per object. The
// just-objects road runs beside OpenCV's threshold and connected components of the same
// lane, the bilinear quad view beside the plain loop and OpenCV's linear warpAffine of as
// many view images as it closes (and its straightening alone beside the warps of the same
// images), and the view pairing on its own, per image.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "platform/text/Text.h"
#include <opencv2/imgproc.hpp>

#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/acquisition/SlantResampling.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"

// --- sinks: the shrink's runtime lines are summed, the rest is dropped ---------------------
namespace {
std::atomic<uint64_t> g_shrinks{0};
std::atomic<double> g_shrinkMs{0.0};
void BenchTrace(const char* text) {
    static const char kShrink[] = "Container Acquisition ShrinkAndPush Runtime: ";
    if (std::strncmp(text, kShrink, sizeof kShrink - 1) == 0) {
        g_shrinkMs = g_shrinkMs + std::strtod(text + sizeof kShrink - 1, nullptr);
        ++g_shrinks;
    }
}
}  // namespace
TraceSinkFn TraceSink = BenchTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kPixels = 2048;
constexpr int kLines = 1536;  // three blocks of 512
constexpr int kPeriod = 256;  // one object every 256 lines
constexpr int kObject = 96;   // lines per object
constexpr int kObjectFirst = 600, kObjectLast = 1400;

using testsupport::IniBytes;
using testsupport::WriteBytes;

class Lane : public AcquisitionLane {
public:
    explicit Lane(std::wstring folder) : folder_(std::move(folder)) {}
    int32_t GetStartingPixel() override { return 0; }
    int32_t GetEndingPixel() override { return kPixels; }
    std::wstring GetFolder() override { return folder_; }
    std::wstring GetLaneFileName() override { return L"Lane.ini"; }

private:
    std::wstring folder_;
};

// The detector stream: background about 200 (no object), objects of 30000 in pixels
// kObjectFirst..kObjectLast on kObject lines of every kPeriod; every line carries the
// acquisition flag and a belt position.
struct Lines {
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> positions, flags;
    Lines() : low(size_t(kLines) * kPixels), high(size_t(kLines) * kPixels) {
        uint32_t noise = 12345;
        for (int l = 0; l < kLines; ++l) {
            const bool object = l % kPeriod < kObject;
            for (int p = 0; p < kPixels; ++p) {
                noise = noise * 1103515245u + 12345u;
                const bool inside = object && p >= kObjectFirst && p <= kObjectLast;
                low[size_t(l) * kPixels + p] = uint16_t((inside ? 30000 : 200) + (noise >> 26));
                high[size_t(l) * kPixels + p] = uint16_t((inside ? 20000 : 100) + (noise >> 26));
            }
            positions.push_back(uint32_t(l) % 16384);
            flags.push_back(2);
        }
    }
};

const Lines& Stream() {
    static const Lines lines;
    return lines;
}

// A configuration folder with a 2048-pixel dual-energy machine, a factor file and the
// acquisition file of one algorithm; the pools and the FIFO of a lane.
class Road {
public:
    // algorithm: the class and its section, or with `whole` the whole acquisition file;
    // machineType: the machine's MachineType (0: none).
    explicit Road(const std::string& algorithm, int machineType = 0, bool whole = false) {
        const std::wstring folder = testsupport::SystemFolder(dir_);
        std::string machine = "[Acquisition]\nLineType=100\n[KLDetector]\nIsDualEnergy=1\n"
                              "NumBoards=32\n[MachineIdentification]\nMachineType=";
        machine.append(std::to_string(machineType)).append("\n");
        WriteBytes(dir_ / "machine.ini", IniBytes(machine));
        WriteBytes(dir_ / "Lane.ini", IniBytes("[LanePosition]\nStartingPixel=0\n"));
        std::string factors = "Index;Factor\n";
        for (int k = 1; k <= 2 * kPixels; ++k)
            factors += std::to_string(k) + ";" + (k % 3 ? "1.02" : "0.99") + "\n";
        WriteBytes(dir_ / "Scaling-Factor.csv", factors);
        WriteBytes(dir_ / "Acquisition.ini",
                   IniBytes(whole ? algorithm
                                  : std::string("[AcquisitionAlg]\nA=").append(algorithm)));
        CreateMachine(folder);
        pools_.ReserveImageInfos(64, 1);
        pools_.ReserveImages(128, kPixels, 140, 2);
        lane_ = std::make_unique<Lane>(folder);
        acq_ = std::make_unique<ImageAcquisition>(folder, L"Acquisition.ini", lane_.get(), &fifo_,
                                                  &pools_, true);
        if (acq_->GetAlgorithmCount() < 1 || GetMachine() == nullptr) std::abort();
    }
    ~Road() {
        acq_.reset();
        Drain();
        DeleteMachine();
    }

    // The stream once, in blocks of `block` lines; finished images are released.
    // The belt goes on from pass to pass, as a real one does (the view pairing relies on it).
    void Pass(size_t block, uint32_t status) {
        Lines& s = const_cast<Lines&>(Stream());
        for (size_t l = 0; l < size_t(kLines); ++l)
            positions_[l] = uint32_t((passes_ * kLines + l) % 16384);
        ++passes_;
        passImages_ = 0;
        for (size_t from = 0; from < size_t(kLines); from += block) {
            const size_t n = std::min(block, size_t(kLines) - from);
            acq_->ProcessLines(&s.low[from * kPixels], &s.high[from * kPixels], uint32_t(n),
                               &positions_[from], status, &s.flags[from], nullptr, nullptr);
            if (fifo_.Size() > 0) Drain();
        }
    }
    ImageAcquisition& Acquisition() { return *acq_; }
    TessaroResourceServer& Pools() { return pools_; }
    // View images with an object (not the blanks of missing views) taken off the FIFO in
    // the last pass.
    int PassImages() const { return passImages_; }
    int Drain() {
        int n = 0;
        while (fifo_.Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_.Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            for (int v = 0; v < 4; ++v) {
                const ImageData* image = info->GetImage(v);
                if (image && image->lastLine >= image->firstLine &&
                    image->lastColumn >= image->firstColumn)
                    ++passImages_;
            }
            info->Release();
            ++n;
        }
        return n;
    }

private:
    testsupport::ScratchFolder scratch_{"AcqBench"};
    std::filesystem::path dir_ = scratch_.Path();
    TessaroResourceServer pools_;
    ImageInfoFIFO fifo_;
    std::unique_ptr<Lane> lane_;
    std::unique_ptr<ImageAcquisition> acq_;
    std::vector<uint32_t> positions_ = std::vector<uint32_t>(kLines);
    size_t passes_ = 0;
    int passImages_ = 0;
};

// The peer: per line, scale the line with its factors into a scratch line, look for the
// first and last object pixel and copy object lines into an image buffer.
class PlainLoop {
public:
    PlainLoop() : factors_(kPixels), scratch_(kPixels), image_(size_t(kPixels) * 128) {
        for (int p = 0; p < kPixels; ++p) factors_[p] = (2 * p + 1) % 3 ? 1.02 : 0.99;
    }
    void Pass() {
        const Lines& s = Stream();
        for (int l = 0; l < kLines; ++l) {
            const uint16_t* in = &s.low[size_t(l) * kPixels];
            for (int p = 0; p < kPixels; ++p) {
                double v = 65535.0 - (65535.0 - in[p]) * factors_[p];
                v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
                scratch_[p] = uint16_t(int32_t(v));
            }
            int first = -1, last = -1;
            for (int p = 0; p < kPixels; ++p)
                if (scratch_[p] >= 2000) {
                    if (first < 0) first = p;
                    last = p;
                }
            if (first >= 0) {
                std::memcpy(&image_[row_ * kPixels + first], &scratch_[first],
                            size_t(last - first + 1) * 2);
                row_ = (row_ + 1) % 128;
            }
            benchmark::DoNotOptimize(image_.data());
        }
    }

private:
    std::vector<double> factors_;
    std::vector<uint16_t> scratch_, image_;
    size_t row_ = 0;
};

// Runs the road of `road` beside `peer` (by default the plain loop).
template <class Peer>
void RunRoadBeside(benchmark::State& state, Road& road, Peer&& peer, const std::string& peerName,
                   uint32_t status = 0) {
    const size_t block = size_t(state.range(0));
    // Warm-up: pools, FIFO ring and scratch lines at full size, and every pool image used
    // once (a fresh pool's images are cleared whole, with the first touch of their pages, at
    // their first use; the multi-view roads take over a hundred per pass).
    for (int pass = 0; pass < 3; ++pass) road.Pass(block, status);
    peer();
    g_shrinks = 0;
    g_shrinkMs = 0.0;
    SideBySide run;
    run.Run(
            state, [&] { road.Pass(block, status); }, peer);
    const double lines = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lines));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lines / run.oursSeconds : 0.0;
    state.counters["heap_allocs_per_line"] = double(run.allocations) / lines;
    if (g_shrinks > 0) state.counters["shrink_ms_per_object"] = g_shrinkMs / double(g_shrinks);
    run.Report(state, peerName, true);
}

void RunRoad(benchmark::State& state, const std::string& algorithm, uint32_t status = 0) {
    Road road(algorithm);
    PlainLoop plain;
    RunRoadBeside(
            state, road, [&] { plain.Pass(); }, "plain_loop", status);
}

const std::string kContainer =
        "ContainerAcquisition\n[A]\nMaxLinesPerObject=120\nImageBoundary=10\n";

void BM_Container(benchmark::State& state) { RunRoad(state, kContainer); }
BENCHMARK(BM_Container)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// In demo mode the belt-speed-aware mode is chosen; without a board's belt speed the
// shrink copies the object rows (merge 1).
void BM_ContainerBeltSpeedAware(benchmark::State& state) {
    RunRoad(state, kContainer + "BeltSpeedAdjustment=1\nShowTimes=1\n");
}
BENCHMARK(BM_ContainerBeltSpeedAware)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_PhotoEye(benchmark::State& state) {
    RunRoad(state,
            "PhotoEyeAcquisition\n[A]\nAcquisitionByPhotoEye=4\nMaxLinesPerImage=120\n"
            "ImageBoundary=10\n",
            4);
}
BENCHMARK(BM_PhotoEye)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_BackToBack(benchmark::State& state) {
    RunRoad(state, "BackToBackAcquisition\n[A]\nMaxLinesPerImage=120\nImageBoundary=10\n");
}
BENCHMARK(BM_BackToBack)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_Diagnostic(benchmark::State& state) {
    RunRoad(state, "DiagnosticAcquisition\n[A]\nNumberOfLinesToSum=100000\n");
}
BENCHMARK(BM_Diagnostic)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_Cluster(benchmark::State& state) {
    RunRoad(state, "ClusterAcquisition\n[A]\nMaxLinesPerObject=120\nImageBoundary=10\n");
}
BENCHMARK(BM_Cluster)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// The peer labels the same lane as one image: threshold, then 8-connected components.
void BM_JustObjects(benchmark::State& state) {
    Road road("JustObjectsAcquisition\n[A]\nMaxLinesPerObject=120\nImageBoundary=10\n"
              "ObjectThreshold=2000\n");
    Lines& s = const_cast<Lines&>(Stream());
    const cv::Mat lane(kLines, kPixels, CV_16U, s.low.data());
    cv::Mat binary, binary8, labels, stats, centroids;
    RunRoadBeside(
            state, road,
            [&] {
                cv::threshold(lane, binary, 1999, 255, cv::THRESH_BINARY);
                binary.convertTo(binary8, CV_8U);
                benchmark::DoNotOptimize(
                        cv::connectedComponentsWithStats(binary8, labels, stats, centroids, 8));
            },
            "opencv_components");
}
BENCHMARK(BM_JustObjects)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

std::string Views(const std::string& cls, int views, const std::string& keys) {
    std::string ini = "[AcquisitionAlg]\n";
    for (int v = 0; v < views; ++v) {
        ini.append("V").append(std::to_string(v)).append("=").append(cls).append("\n");
    }
    const int width = kPixels / views;
    for (int v = 0; v < views; ++v) {
        ini.append("[V").append(std::to_string(v)).append("]\nStartingPixel=");
        ini.append(std::to_string(v * width)).append("\nEndingPixel=");
        ini.append(std::to_string((v + 1) * width));
        ini.append("\nMaxLinesPerObject=120\nImageBoundary=10\n").append(keys);
    }
    return ini;
}

// Two views of 1024 pixels, both seeing each object on the same lines, paired.
void BM_DualViews(benchmark::State& state) {
    Road road(Views("DualViewAcquisition", 2, "") + "[RadShutter]\nEarlyLateDistance=0\n", 21,
              true);
    PlainLoop plain;
    RunRoadBeside(
            state, road, [&] { plain.Pass(); }, "plain_loop");
}
BENCHMARK(BM_DualViews)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// Four slanted views of 512 pixels, straightened while read, paired.
void BM_QuadViews(benchmark::State& state) {
    Road road(Views("QuadAcquisition", 4, ""), 12, true);
    PlainLoop plain;
    RunRoadBeside(
            state, road, [&] { plain.Pass(); }, "plain_loop");
}
BENCHMARK(BM_QuadViews)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// Raw then bilinear. The road's raw work (lines scaled, objects searched, raw rows written)
// has the plain loop for its peer, as the straightened road has; the straightening has
// OpenCV's linear warpAffine (a shear by the view's slant) of a raw view image of the view's
// whole width and the image's lines, one layer, once for every view image the road closed
// in the same pass (with 80 lead rows in an image of 140 lines a 96-line object closes four
// images per view that sees it, 48 a pass).
void BM_QuadBilinear(benchmark::State& state) {
    Road road(Views("QuadAcquisition", 4, "") + "[Quad]\nUseNewDistortionCorrection=1\n", 12, true);
    Lines& s = const_cast<Lines&>(Stream());
    const double t = std::tan(8.845 * 3.14159265358979 / 180);
    const int width = kPixels / 4;
    cv::Mat raw(140, width, CV_16U), out;
    for (int r = 0; r < 140; ++r)
        std::memcpy(raw.ptr<uint16_t>(r), &s.low[size_t(r) * kPixels + 512], size_t(width) * 2);
    const cv::Mat shear = (cv::Mat_<double>(2, 3) << 1, 0, 0, -t, 1, width * t);
    PlainLoop plain;
    RunRoadBeside(
            state, road,
            [&] {
                plain.Pass();
                for (int i = 0; i < road.PassImages(); ++i) {
                    cv::warpAffine(raw, out, shear, raw.size(), cv::INTER_LINEAR);
                    benchmark::DoNotOptimize(out.data);
                }
            },
            "plain_loop_and_warpaffine");
    state.counters["images_per_pass"] = road.PassImages();
}
BENCHMARK(BM_QuadBilinear)
        ->ArgName("block")
        ->Arg(1)
        ->Arg(512)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// The bilinear step alone, per view image: the raw images of one object as the road closes
// them (view, region columns, last line), straightened into cleared pooled images, both
// layers; the peer shears the same regions of the same images, both layers, with OpenCV's
// linear warpAffine.
void BM_QuadStraighten(benchmark::State& state) {
    static const struct {
        int view, firstColumn, lastColumn, lastLine;
    } kImages[] = {{1, 78, 363, 139}, {1, 78, 511, 139}, {1, 78, 511, 139}, {1, 260, 511, 136},
                   {2, 0, 273, 139},  {2, 0, 386, 139},  {2, 0, 386, 139},  {2, 170, 386, 129}};
    constexpr int kRows = 140;
    const Lines& s = Stream();
    const double t = std::tan(8.845 * 3.14159265358979 / 180);
    const int width = kPixels / 4;
    TessaroResourceServer pools;
    pools.ReserveImages(16, width, kRows, 2);
    std::vector<ImageData*> raws;
    for (const auto& im : kImages) {
        ImageData* raw = pools.GetImage(true);
        if (!raw) std::abort();
        for (int layer = 0; layer < 2; ++layer) {
            const std::vector<uint16_t>& lines = layer ? s.high : s.low;
            for (int r = 0; r < kRows; ++r)
                std::memcpy(raw->GetLayer(uint32_t(layer)) + size_t(r) * width,
                            &lines[size_t(r) * kPixels + size_t(im.view) * width],
                            size_t(width) * 2);
        }
        raw->SetRegion(im.firstColumn, 0, im.lastColumn, im.lastLine);
        raw->boundaryLines = 10;
        raws.push_back(raw);
    }
    SlantColumns slant;
    slant.Resize(size_t(width));
    std::vector<cv::Mat> out(2);
    const auto ours = [&] {
        for (ImageData* raw : raws) {
            ImageData* straight = pools.GetImageLike(*raw, true);
            if (!straight) std::abort();
            straight->CopyAttributes(*raw);
            StraightenSlant(*raw, *straight, t, true, slant);
            benchmark::DoNotOptimize(straight->GetLayer(0));
            straight->Release();
        }
    };
    const auto peer = [&] {
        for (ImageData* raw : raws) {
            const int count = raw->lastColumn - raw->firstColumn + 1;
            const cv::Mat shear = (cv::Mat_<double>(2, 3) << 1, 0, 0, -t, 1, count * t);
            for (uint32_t layer = 0; layer < 2; ++layer) {
                const cv::Mat region(raw->lastLine + 1, count, CV_16U,
                                     raw->GetLayer(layer) + raw->firstColumn,
                                     size_t(width) * sizeof(uint16_t));
                cv::warpAffine(region, out[layer], shear, region.size(), cv::INTER_LINEAR);
                benchmark::DoNotOptimize(out[layer].data);
            }
        }
    };
    ours();
    peer();
    SideBySide run;
    run.Run(state, ours, peer);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(raws.size()));
    run.Report(state, "opencv_warpaffine", true);
    for (ImageData* raw : raws) raw->Release();
}
BENCHMARK(BM_QuadStraighten)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pairing alone: pairs of view images queued and paired, per image.
void BM_Pairing(benchmark::State& state) {
    Road road(Views("DualViewAcquisition", 2, ""), 21, true);
    ImageAcquisition& acq = road.Acquisition();
    constexpr int kPairs = 8;
    const auto queue = [&](int view, int32_t start) {
        ImageData* image = road.Pools().GetImage(false);
        if (!image) std::abort();
        image->SetRegion(0, 0, 10, 49);
        image->boundaryLines = 0;
        for (int i = 0; i < 50; ++i) image->GetBeltPositions()[i] = (start + i) % 16384;
        acq.QueueViewImage(image, view);
    };
    int32_t position = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPairs; ++p) {
            queue(0, position);
            queue(1, position + 10);
            const uint64_t before = HeapAllocations();
            acq.TrackDualViews(0);
            allocations += HeapAllocations() - before;
            position = (position + 100) % 16384;
        }
        state.PauseTiming();
        road.Drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs * 2);
    state.counters["allocs_per_pass"] = double(allocations) / double(state.iterations() * kPairs);
}
BENCHMARK(BM_Pairing)->Unit(benchmark::kMicrosecond);

}  // namespace
