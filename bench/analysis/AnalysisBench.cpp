// Images per second of the labelling node (H = V = 0, no label image) against cv::compare
// plus cv::connectedComponentsWithStats (4-connectivity) on the same image, and a noisy one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/ImageData.h"
#include "tessaro/core/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/LabelObjects.h"
#include "tessaro/pipe/PipeHost.h"

// The program binds no sinks.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 4000;

class BenchCore : public PipeCoreIfc {
public:
    TessaroResourceServer* GetResourceServer() override { return &pools; }
    int32_t GetLaneCount() override { return 1; }
    std::wstring GetConfigFolder() override { return L"C:\\config"; }
    TessaroResourceServer pools;
};

std::wstring NodeIni() {
    static const std::wstring path = [] {
        char tmpl[] = "/tmp/tessaro_analysis_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::wstring base;
        for (char c : std::string(tmpl)) base += c == '/' ? L'\\' : wchar_t(c);
        GetIniManager(base);
        IniFile node(base + L"\\label.ini");
        node.WriteInt(L"LabelObjects", L"HorizontalInterObjectSpacing", 0);
        node.WriteFile();
        return base + L"\\label.ini";
    }();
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
        for (int i = 0; i < 1000; ++i)
            cv::ellipse(image, cv::Point(rng() % kWidth, rng() % kLines),
                        cv::Size(3 + rng() % 20, 3 + rng() % 20), rng() % 180, 0, 360,
                        cv::Scalar(1 + rng() % 60000), -1);
    }
    return image;
}

void Label(benchmark::State& state, bool noisy) {
    BenchCore core;
    core.pools.ReserveObjectInfos(noisy ? 400000 : 4000);
    core.pools.ReserveObjectInfoLists(4);
    NodePorts ports;
    ports.inputs = ports.inputCapacity = 1;
    ports.outputs = 1;
    ports.outputCapacity = 2;
    LabelObjects node(NodeIni(), nullptr, &core, ports);
    cv::Mat image = Blobs(noisy);
    auto* in = new ImageData(nullptr, kWidth, kLines, 1);
    in->AddRef();
    std::copy(image.begin<uint16_t>(), image.end<uint16_t>(), in->GetLayer(0));
    in->SetRegion(0, 0, kWidth - 1, kLines - 1);
    cv::Mat mask, labels, stats, centroids;
    auto ours = [&] { node.SetInput(0, in); };
    auto peer = [&] {
        cv::compare(image, 0, mask, cv::CMP_NE);
        cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    };
    for (int i = 0; i < 3; ++i) ours();  // warm the pools
    SideBySide run;
    run.Run(state, ours, peer);
    run.Report(state, "opencv", HeapCountingActive());
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    in->Release();
}

void BM_LabelObjects(benchmark::State& state) { Label(state, false); }
void BM_LabelObjectsNoisy(benchmark::State& state) { Label(state, true); }

BENCHMARK(BM_LabelObjects)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelObjectsNoisy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
