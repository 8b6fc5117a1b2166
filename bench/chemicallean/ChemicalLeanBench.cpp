// One CL calculation per image is the fat-analysis line's hot path: each image's every
// pixel needs two absorbances and a ratio. The peer computes just those with OpenCV (log of
// both layers, then their quotient); the calculation must not be slower and must not touch
// the heap. The nodes run on pooled images: the chemical-lean node and the trend beside one
// whole-image calculation, the bone removal beside OpenCV's erosions and dilation of its
// windows; none of them may allocate per image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/Trace.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/ChemicalLean.h"
#include "tessaro/nodes/analysis/ChemicalLeanTrend.h"
#include "tessaro/nodes/analysis/GV.h"
#include "tessaro/nodes/analysis/NodeBoneRemoval.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/testsupport/TestCore.h"

// The program binds no sinks.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 1000;

// A product over the middle of the belt: ratios around the thresholds, low-energy values
// over all bands; air at the sides.
struct DualImage {
    cv::Mat lo = cv::Mat(kLines, kWidth, CV_16U), hi = cv::Mat(kLines, kWidth, CV_16U);
    DualImage() {
        std::mt19937 rng(28);
        std::uniform_int_distribution<int> low(10000, 64900);
        std::uniform_real_distribution<double> ratio(1.15, 1.35);
        for (int l = 0; l < kLines; ++l)
            for (int c = 0; c < kWidth; ++c) {
                const bool product = c > 200 && c < 1850;
                const uint16_t v = uint16_t(product ? low(rng) : 2000 + c % 100);
                const double a = std::log(65535.0 / (65535.0 - v));
                lo.at<uint16_t>(l, c) = v;
                hi.at<uint16_t>(l, c) =
                        uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-a / ratio(rng))));
            }
    }
};

const DualImage& Image() {
    static const DualImage image;
    return image;
}

// The machine of the calculator: a GV5-Q, GV5-P or GV7 with the DK16 detector.
class BenchMachine {
public:
    explicit BenchMachine(int machineType) {
        testsupport::WriteBytes(folder_ / "machine.ini",
                                testsupport::IniBytes("[MachineIdentification]\nMachineType=" +
                                                      std::to_string(machineType) +
                                                      "\n[Acquisition]\nLineType=2\n"));
        CreateMachine(folder_.SystemPath() + L"\\");
        if (!GetMachine() || !GV::SelectCalculator()) std::abort();
    }
    ~BenchMachine() {
        GV::Release();
        DeleteMachine();
    }

private:
    testsupport::ScratchFolder folder_{"clbench"};
};

CLRequest Request() {
    CLRequest q;
    q.LowLayer = Image().lo.ptr<uint16_t>();
    q.HighLayer = Image().hi.ptr<uint16_t>();
    q.Width = kWidth;
    q.ColumnCount = kWidth;
    q.LineCount = kLines;
    return q;
}

// The peer: absorbances of both layers and their ratio.
struct Peer {
    cv::Mat a, b, la, lb, ratio;
    void operator()() {
        Image().lo.convertTo(a, CV_64F, -1.0, 65535.0);
        Image().hi.convertTo(b, CV_64F, -1.0, 65535.0);
        cv::log(a, la);
        cv::log(b, lb);
        cv::divide(lb, la, ratio);
        benchmark::DoNotOptimize(ratio.data);
    }
};

void CalculateCL(benchmark::State& state, int machineType) {
    BenchMachine machine(machineType);
    CLRequest q = Request();
    CLResult r;
    Peer peer;
    GV::CalculateCL(&q, &r);
    peer();
    SideBySide run;
    run.Run(
            state, [&] { GV::CalculateCL(&q, &r); }, peer);
    run.Report(state, "opencv_log_divide", true);
    state.counters["CL"] = r.CL;
    state.counters["weight"] = r.Weight;
}

void BM_CalculateCL_GV5_default(benchmark::State& state) { CalculateCL(state, 20); }
void BM_CalculateCL_GV5P_DK16(benchmark::State& state) { CalculateCL(state, 19); }
void BM_CalculateCL_GV7(benchmark::State& state) { CalculateCL(state, 13); }

void PerPixel(benchmark::State& state, int machineType) {
    BenchMachine machine(machineType);
    CLRequest q = Request();
    std::vector<double> map(size_t(kWidth) * kLines);
    Peer peer;
    GV::CalculateCLPerPixel(&q, map.data());
    peer();
    SideBySide run;
    run.Run(
            state, [&] { GV::CalculateCLPerPixel(&q, map.data()); }, peer);
    run.Report(state, "opencv_log_divide", true);
}

void BM_CalculateCLPerPixel_GV5_default(benchmark::State& state) { PerPixel(state, 20); }

// ---- nodes -------------------------------------------------------------------------------

// The image stage of a lane with the image record the nodes measure.
class BenchStage : public ImageProcessor {
public:
    BenchStage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    ImageInfo* GetCurrentInfo() override { return record; }
    ImageInfo* record = nullptr;
};

// Keeps nothing: lets the graph release the outputs as after the last node.
class Drain : public Node {
public:
    explicit Drain(PipeCoreIfc* core) : Node(1, 0, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {}
};

struct NodeRig {
    NodeRig()
        : core(1, 0, [](TessaroResourceServer& pools) {
              pools.ReserveImageInfos(1, 1);
              pools.ReserveImages(6, kWidth, kLines, 2);
          }) {
        GetIniManager(folder.SystemPath());
        testsupport::WriteBytes(folder / "Product.ini",
                                testsupport::IniBytes("[Product]\nName=P\n"));
        testsupport::WriteBytes(
                folder / "node.ini",
                testsupport::IniBytes("[Tessaro]\nMinCL=0\n[CLParameters]\nLogFormat=0\n"));
        core.configFolder = folder.SystemPath();
        stage = std::make_unique<BenchStage>(folder.SystemPath(), &core);
        record = core.pools.GetImageInfoWithImages(1, kWidth, kLines, 2, true);
        ImageData& view = *record->GetImage(0);
        std::copy_n(Image().lo.ptr<uint16_t>(), size_t(kWidth) * kLines, view.GetLayer(0));
        std::copy_n(Image().hi.ptr<uint16_t>(), size_t(kWidth) * kLines, view.GetLayer(1));
        view.SetRegion(0, 0, kWidth - 1, kLines - 1);
        stage->record = record;
    }
    ~NodeRig() {
        stage.reset();
        record->Release();
    }
    std::wstring NodeFile() const { return folder.SystemPath() + L"\\node.ini"; }
    ImageData* View() const { return record->GetImage(0); }

    testsupport::ScratchFolder folder{"clnodebench"};
    pipetest::TestCore core;
    std::unique_ptr<BenchStage> stage;
    ImageInfo* record = nullptr;
};

// One whole-image calculation on the node's image: the peer of the measuring nodes.
struct WholeImage {
    explicit WholeImage(const ImageData& view) {
        q.LowLayer = view.GetLayer(0);
        q.HighLayer = view.GetLayer(1);
        q.Width = q.ColumnCount = kWidth;
        q.LineCount = kLines;
    }
    void operator()() { GV::CalculateCL(&q, &r); }
    CLRequest q;
    CLResult r;
};

void BM_ChemicalLeanNode(benchmark::State& state) {
    BenchMachine machine(20);
    NodeRig rig;
    ChemicalLean node(rig.NodeFile(), rig.stage.get(), &rig.core);
    node.ReadSettings();
    WholeImage peer(*rig.View());
    auto ours = [&] { node.SetInput(0, rig.View()); };
    ours();
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "whole_image_cl", true);
    state.counters["CL"] = rig.record->chemicalLean;
}

// 40 slices of 25 lines, each a calculation of its own under the calculator lock.
void BM_ChemicalLeanTrend(benchmark::State& state) {
    BenchMachine machine(20);
    NodeRig rig;
    ChemicalLeanTrend node(rig.NodeFile(), rig.stage.get(), &rig.core);
    node.ReadSettings();
    WholeImage peer(*rig.View());
    auto ours = [&] { node.SetInput(0, rig.View()); };
    ours();
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "whole_image_cl", true);
}

// The per-pixel map, the threshold, the node's four windows and the split; the peer erodes
// and dilates one layer with OpenCV's rectangles of the same windows. It has no per-pixel CL
// calculation (its own row above, beside OpenCV's log and divide), no threshold and no split
// of two layers into two outputs, so the row is for scale only, which the label says.
void BM_NodeBoneRemoval(benchmark::State& state) {
    BenchMachine machine(20);
    NodeRig rig;
    NodeBoneRemoval node(rig.NodeFile(), rig.stage.get(), &rig.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    Drain noBone(&rig.core), bone(&rig.core);
    node.Connect(0, 0, &noBone);
    node.Connect(1, 0, &bone);
    cv::setNumThreads(1);
    const cv::Mat low = Image().lo;
    cv::Mat a, b;
    auto window = [](int n) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n)); };
    const cv::Mat w5 = window(5), w7 = window(7), w9 = window(9), w11 = window(11);
    auto peer = [&] {
        cv::erode(low, a, w5);
        cv::erode(a, b, w7);
        cv::erode(b, a, w11);
        cv::dilate(a, b, w9);
        benchmark::DoNotOptimize(b.data);
    };
    auto ours = [&] { node.SetInput(0, rig.View()); };
    ours();
    peer();
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "opencv_erode_dilate", true);
    state.SetLabel("peer opencv windows only, scale only");
}

BENCHMARK(BM_ChemicalLeanNode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChemicalLeanTrend)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeBoneRemoval)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCL_GV5_default)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCL_GV5P_DK16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCL_GV7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCLPerPixel_GV5_default)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
