// Images per second of the labelling node (H = V = 0, no label image) against cv::compare
// plus cv::connectedComponentsWithStats (4-connectivity) on the same image, and a noisy one;
// one product of two layers filling most of its image (H = V = 1) beside the same peer;
// the labelling with gaps, label image and porosity beside the same peer as a yardstick;
// the object analyser with 8 object and 8 set conditions on the objects of both images; the
// analyser filter against OpenCV's copy with per-box setTo and copyTo; the weight nodes with
// the same conditions and a moving-average page against the plain analyser.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/LabelObjects.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "tessaro/nodes/analysis/ObjectAnalyserFilter.h"
#include "tessaro/nodes/analysis/Weight.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

// The program binds no sinks.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 4000;

struct BenchCore : pipetest::TestCore {
    BenchCore() : TestCore(1, 0, nullptr) {}
};

// A node ini file of the given text ("[Section]\nKey=Value\n..."), in a scratch folder.
std::wstring NodeIni(const std::string& name, const std::string& text) {
    static const testsupport::ScratchFolder scratch("tessaro_analysis_bench");
    static const std::wstring base = [] {
        GetIniManager(scratch.SystemPath());
        return scratch.SystemPath();
    }();
    auto wide = [](const std::string& t) { return std::wstring(t.begin(), t.end()); };
    const std::wstring path = base + L"\\" + wide(name);
    IniFile file(path);
    std::wstring section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::wstring line = wide(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line.front() == L'[') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(L'=');
        file.WriteString(section, line.substr(0, eq), line.substr(eq + 1), true);
    }
    file.WriteFile();
    return path;
}

cv::Mat Blobs(bool noisy) {
    cv::Mat image(kLines, kWidth, CV_16U, cv::Scalar(0));
    std::mt19937 rng(11);
    if (noisy) {
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (rng() % 100 < 5) image.at<uint16_t>(y, x) = uint16_t(1 + rng() % 65535);
    } else {
        for (int i = 0; i < 1170; ++i)  // about 1,000 objects once overlaps merge
            cv::ellipse(image, cv::Point(rng() % kWidth, rng() % kLines),
                        cv::Size(3 + rng() % 20, 3 + rng() % 20), rng() % 180, 0, 360,
                        cv::Scalar(1 + rng() % 60000), -1);
    }
    return image;
}

ImageData* ImageOf(const cv::Mat& image) {
    auto* in = new ImageData(nullptr, kWidth, kLines, 1);
    in->AddRef();
    std::copy(image.begin<uint16_t>(), image.end<uint16_t>(), in->GetLayer(0));
    in->SetRegion(0, 0, kWidth - 1, kLines - 1);
    return in;
}

NodePorts LabelPorts() {
    NodePorts ports;
    ports.inputs = ports.inputCapacity = 1;
    ports.outputs = 1;
    ports.outputCapacity = 2;
    return ports;
}

// The labelling node of a pipe: its set-up image goes to the object image in work.
class BenchLabel : public LabelObjects {
public:
    using LabelObjects::LabelObjects;
    ImageInfo* ProcessedImage() override { return processed; }
    void Process(bool learning) override {
        LabelObjects::Process(learning);
        if (!keep) return;
        kept = dynamic_cast<ObjectInfoList*>(GetOutput(0));
        if (kept) kept->AddRef();
    }
    ImageInfo* processed = nullptr;
    bool keep = false;  // keeps a reference to the list of the next image in `kept`
    ObjectInfoList* kept = nullptr;
};

// Runs `ours` (after three warm-up runs, which warm the pools) beside OpenCV's connected components of the same
// image's non-zero pixels, and reports the ratio, the heap counts and the image rate.
template <class Ours>
void BesideConnectedComponents(benchmark::State& state, const cv::Mat& image, Ours ours) {
    cv::Mat mask, labels, stats, centroids;
    cv::setNumThreads(1);  // one thread, as the labelling has (OpenCV's splits the image)
    auto peer = [&] {
        cv::compare(image, 0, mask, cv::CMP_NE);
        cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    };
    for (int i = 0; i < 3; ++i) ours();
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "opencv", HeapCountingActive());
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Label(benchmark::State& state, bool noisy) {
    BenchCore core;
    core.pools.ReserveObjectInfos(noisy ? 400000 : 4000);
    core.pools.ReserveObjectInfoLists(4);
    LabelObjects node(NodeIni("label.ini", "[LabelObjects]\nHorizontalInterObjectSpacing=0\n"),
                      nullptr, &core, LabelPorts());
    cv::Mat image = Blobs(noisy);
    ImageData* in = ImageOf(image);
    BesideConnectedComponents(state, image, [&] { node.SetInput(0, in); });
    in->Release();
}

// Gaps of one pixel both ways, porosity, and a label image (tall objects are split at 256
// lines) attached to the object image in work, which is released after each image as the
// pipe does. The peer is the plain connected components of the other run: a yardstick.
void LabelFull(benchmark::State& state, bool noisy) {
    BenchCore core;
    core.pools.ReserveObjectInfos(noisy ? 400000 : 4000);
    core.pools.ReserveObjectInfoLists(4);
    core.pools.ReserveImages(8, kWidth, kLines, 1);
    core.pools.ReserveImageInfos(4, 1);
    BenchLabel node(NodeIni("full.ini", "[LabelObjects]\nHorizontalInterObjectSpacing=1\n"
                                        "VerticalInterObjectSpacing=1\nLabelMaxHeight=256\n"
                                        "[Porosity]\nCalculatePorosity=1\n"),
                    nullptr, &core, LabelPorts());
    node.SetName(L"LabelObjects in Product.ini");
    cv::Mat image = Blobs(noisy);
    ImageData* in = ImageOf(image);
    // The set-up image comes from the core's pool and keeps its name and entry capacity.
    BesideConnectedComponents(state, image, [&] {
        node.processed = core.pools.GetImageInfo(false);
        node.SetInput(0, in);
        node.processed->Release();  // drops the set-up image with its label image
        node.processed = nullptr;
    });
    state.SetLabel("peer plain connected components, scale only");
    in->Release();
}

// One product as the line sees it: a 2048 x 400 image of two layers whose middle 1450
// columns hold a noisy product, gaps of one pixel both ways, small objects dropped. Almost
// every pixel belongs to the one object, so this measures the per-pixel sums of a run.
void LabelProduct(benchmark::State& state, int width, int lines, int left, int right) {
    BenchCore core;
    core.pools.ReserveObjectInfos(64);
    core.pools.ReserveObjectInfoLists(4);
    LabelObjects node(NodeIni("product.ini", "[LabelObjects]\nHorizontalInterObjectSpacing=1\n"
                                             "VerticalInterObjectSpacing=1\nMinSize=100\n"),
                      nullptr, &core, LabelPorts());
    cv::Mat image(lines, width, CV_16U, cv::Scalar(0));
    std::mt19937 rng(5);
    for (int y = 0; y < lines; ++y)
        for (int x = left; x < right; ++x) image.at<uint16_t>(y, x) = uint16_t(16000 + rng() % 8000);
    auto* in = new ImageData(nullptr, uint32_t(width), uint32_t(lines), 2);
    in->AddRef();
    std::copy(image.begin<uint16_t>(), image.end<uint16_t>(), in->GetLayer(0));
    std::copy(image.begin<uint16_t>(), image.end<uint16_t>(), in->GetLayer(1));
    in->SetRegion(0, 0, width - 1, lines - 1);
    BesideConnectedComponents(state, image, [&] { node.SetInput(0, in); });
    in->Release();
}

void BM_LabelObjectsProduct(benchmark::State& state) { LabelProduct(state, kWidth, 400, 300, 1750); }

// The same on a lane's quarter of the detector: 512 x 500, the product 55 % of the width.
void BM_LabelObjectsLaneProduct(benchmark::State& state) { LabelProduct(state, 512, 500, 115, 397); }

class BenchAnalyser : public ObjectAnalyser {
public:
    BenchAnalyser(const std::wstring& path, PipeCoreIfc* core)
        : ObjectAnalyser(1, 0, path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    ImageInfo* image = nullptr;
};

// Eight object conditions, alternatives that most objects meet only late, and eight set
// conditions that the used objects meet only in the last one, so that every condition is
// tested; container mode, the set rejects the image: every used object gets its mark.
std::string AnalyserIni() {
    std::ostringstream ini;
    ini << "[ObjectAnalyser]\nRejectBank=1\nRejectGoodSet=1\n[ObjectCondition]\n";
    for (int i = 0; i < 8; ++i) ini << "O" << i << "=1\n";
    ini << "[SetCondition]\n";
    for (int i = 0; i < 8; ++i) ini << "S" << i << "=1\n";
    ini << "[Result]\nCount=1\nGood=1\nBad=1\n[Count]\nName=Objects\nType=6\nUniqueID=0\n"
           "[Good]\nName=Good objects\nType=7\nUniqueID=1\n"
           "[Bad]\nName=Bad objects\nType=8\nUniqueID=2\n";
    for (int i = 0; i < 7; ++i)
        ini << "[O" << i << "]\nMinSize=" << 2000 + 100 * i
            << "\nMaxGrayValueAvg=" << 20000 + 1000 * i << "\n";
    ini << "[O7]\nMinSize=2\nMaxWidth=100\nMaxHeight=100\nMinGrayValueMin=1\n";
    for (int i = 0; i < 7; ++i) ini << "[S" << i << "]\nMinAllObjectsCount=" << 1000000 + i << "\n";
    ini << "[S7]\nMinAllObjectsCount=1\nMaxAllObjectsAvgSize=100000\nMinAllObjectsMaxGrayValueMax="
           "1\n";
    return ini.str();
}

void Analyse(benchmark::State& state, bool noisy) {
    BenchCore core;
    core.pools.ReserveObjectInfos(noisy ? 400000 : 4000);
    core.pools.ReserveDecoratedObjectInfos(noisy ? 400000 : 4000);
    core.pools.ReserveDisplayInfos(noisy ? 400000 : 4000);
    core.pools.ReserveObjectInfoLists(4);
    core.pools.ReserveImages(4, kWidth, kLines, 1);
    core.pools.ReserveImageInfos(4, 1);
    BenchLabel label(NodeIni("plain.ini", "[LabelObjects]\nHorizontalInterObjectSpacing=0\n"),
                     nullptr, &core, LabelPorts());
    cv::Mat image = Blobs(noisy);
    ImageData* in = ImageOf(image);
    label.keep = true;
    label.SetInput(0, in);
    ObjectInfoList* list = label.kept;
    if (!list) std::abort();
    BenchAnalyser node(NodeIni("analyser.ini", AnalyserIni()), &core);
    bool rejected = false;
    auto once = [&] {
        node.image = core.pools.GetImageInfo(false);
        node.image->GetImage(0)->SetRegion(0, 0, kWidth - 1, kLines - 1);
        node.image->containerReject = true;
        node.SetInput(0, list);
        rejected = node.image->rejected;
        node.image->Release();  // drops the marks, the reject and the results
        node.image = nullptr;
    };
    for (int i = 0; i < 3; ++i) once();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        once();
        allocations += HeapAllocations() - before;
    }
    ReportHeapAllocations(state, allocations);
    state.counters["objects"] = double(list->GetEntries().size());
    state.counters["rejected"] = rejected ? 1 : 0;
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    list->Release();
    in->Release();
}

// The labelled objects of the blob image, kept for the analysers.
struct Labelled {
    explicit Labelled(BenchCore& core) : image(Blobs(false)), in(ImageOf(image)) {
        BenchLabel label(NodeIni("plain.ini", "[LabelObjects]\nHorizontalInterObjectSpacing=0\n"),
                         nullptr, &core, LabelPorts());
        label.keep = true;
        label.SetInput(0, in);
        list = label.kept;
        if (!list) std::abort();
    }
    ~Labelled() {
        list->Release();
        in->Release();
    }
    cv::Mat image;
    ImageData* in;
    ObjectInfoList* list = nullptr;
};

void ReserveAnalysis(BenchCore& core) {
    core.pools.ReserveObjectInfos(4000);
    core.pools.ReserveDecoratedObjectInfos(4000);
    core.pools.ReserveDisplayInfos(8000);
    core.pools.ReserveResultInfos(64);
    core.pools.ReserveRejectInfos(16);
    core.pools.ReserveObjectInfoLists(4);
    core.pools.ReserveImages(8, kWidth, kLines, 1);
    core.pools.ReserveImageInfos(4, 1);
}

// Runs an analyser on the list as the pipe does, with a fresh object image.
template <class Node>
void AnalyseOnce(Node& node, BenchCore& core, ObjectInfoList* list, ImageData* in = nullptr) {
    node.image = core.pools.GetImageInfo(false);
    node.image->GetImage(0)->SetRegion(0, 0, kWidth - 1, kLines - 1);
    node.image->containerReject = true;
    if (in) node.SetInput(1, in);
    node.SetInput(0, list);
    node.image->Release();  // drops the marks, the reject and the results
    node.image = nullptr;
}

class BenchFilter : public ObjectAnalyserFilter {
public:
    BenchFilter(const std::wstring& path, PipeCoreIfc* core)
        : ObjectAnalyserFilter(path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    ImageInfo* image = nullptr;
};

// Every object used, margins of two pixels: both output images against a copy with each
// used box cleared and a zero image with each box copied in.
void BM_ObjectAnalyserFilter(benchmark::State& state) {
    BenchCore core;
    ReserveAnalysis(core);
    Labelled objects(core);
    BenchFilter node(NodeIni("filter.ini",
                             "[ObjectAnalyser]\nRejectBank=1\n[ObjectCondition]\nAll=1\n"
                             "[All]\nMinSize=0\n[ObjectAnalyserFilter]\nWestFilterPixels=2\n"
                             "EastFilterPixels=2\nNorthFilterPixels=2\nSouthFilterPixels=2\n"),
                     &core);
    std::vector<cv::Rect> boxes;
    for (const ObjectInfo* o : objects.list->GetEntries()) {
        const int l = std::max(0, int(o->left) - 2), t = std::max(0, int(o->top) - 2);
        const int r = std::min(kWidth - 1, int(o->right) + 2);
        const int b = std::min(kLines - 1, int(o->bottom) + 2);
        boxes.emplace_back(l, t, r - l + 1, b - t + 1);
    }
    cv::Mat cleared, only;
    auto ours = [&] { AnalyseOnce(node, core, objects.list, objects.in); };
    auto peer = [&] {
        objects.image.copyTo(cleared);
        only.create(kLines, kWidth, CV_16U);
        only.setTo(0);
        for (const cv::Rect& box : boxes) {
            cleared(box).setTo(0);
            objects.image(box).copyTo(only(box));
        }
    };
    for (int i = 0; i < 3; ++i) ours();
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "opencv", HeapCountingActive());
    state.counters["objects"] = double(boxes.size());
}

template <class Weight>
class BenchWeight : public Weight {
public:
    BenchWeight(const std::wstring& path, PipeCoreIfc* core) : Weight(path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    ImageInfo* image = nullptr;
};

// The analyser's eight and eight conditions, a weight on the moving-average page; the peer
// is the plain analyser with the same conditions on the same objects.
template <class Weight>
void WeighObjects(benchmark::State& state, const char* formula) {
    BenchCore core;
    ReserveAnalysis(core);
    Labelled objects(core);
    BenchAnalyser plain(NodeIni("analyser.ini", AnalyserIni()), &core);
    BenchWeight<Weight> node(
            NodeIni("weight.ini", AnalyserIni() + formula +
                                          "[WeightResult]\nW=1\n[W]\nName=Weight\nType=0\n"
                                          "SetupPage=10\nUniqueID=3\n[MovingAvgWeight]\n"
                                          "UpperAverageOffset=5\nLowerAverageOffset=-5\n"),
            &core);
    auto ours = [&] { AnalyseOnce(node, core, objects.list); };
    auto peer = [&] { AnalyseOnce(plain, core, objects.list); };
    for (int i = 0; i < 8; ++i) ours();  // past the moving average's filling
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "analyser", HeapCountingActive());
}

void BM_WeightLin(benchmark::State& state) {
    WeighObjects<WeightLin>(state, "[WeightCalculation]\nWeightM=0.001\nWeightN=5\n");
}
void BM_WeightLn(benchmark::State& state) {
    WeighObjects<WeightLn>(state, "[WeightCalculation]\nWeightMyRho=-3\n");
}

void BM_LabelObjects(benchmark::State& state) { Label(state, false); }
void BM_LabelObjectsNoisy(benchmark::State& state) { Label(state, true); }
void BM_LabelObjectsGapsLabelPorosity(benchmark::State& state) { LabelFull(state, false); }
void BM_LabelObjectsGapsLabelPorosityNoisy(benchmark::State& state) { LabelFull(state, true); }
void BM_ObjectAnalyser8And8(benchmark::State& state) { Analyse(state, false); }
void BM_ObjectAnalyser8And8Noisy(benchmark::State& state) { Analyse(state, true); }

BENCHMARK(BM_LabelObjects)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelObjectsNoisy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelObjectsProduct)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelObjectsLaneProduct)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelObjectsGapsLabelPorosity)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelObjectsGapsLabelPorosityNoisy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectAnalyser8And8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectAnalyser8And8Noisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectAnalyserFilter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightLin)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightLn)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
