// The container filter nodes on a 2048 x 4000 two-layer 16-bit image holding a synthetic jar
// of 1,000 lines, each image through the node with every heap allocation counted, beside
// OpenCV (one thread) on the jar's region of the same pixels in the same run: an edge image
// and a copy for the threshold and curve filters (a copy of both layers per output for the
// filter with three outputs), a smoothing, two Sobel and the polar form for the edge-image
// filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr uint32_t kWidth = 2048, kLines = 4000;
// The jar's region: 1,000 lines, its lid at the left, its bottom at the right end.
constexpr int kLeft = 64, kRight = 1983, kTop = 1500, kBottom = 2499;

int BottomEdge(int y) {
    const double d = (y - (kTop + kBottom) / 2.0) / 500.0;
    return kRight - 12 - int(20 * d * d);
}

struct Jar {
    Jar()
        : core(1, 0, [](TessaroResourceServer& pools) {
              pools.ReserveImages(14, int(kWidth), int(kLines), 2);
              pools.ReserveBottomContours(8);
          }) {
        in = core.pools.GetImage(true);
        for (uint32_t layer = 0; layer < 2; ++layer) {
            uint16_t* p = in->GetLayer(layer);
            for (int y = kTop; y <= kBottom; ++y)
                for (int x = kLeft; x <= kRight; ++x) {
                    const int l = y - kTop;
                    const bool wall = l < 30 || l > 969, lid = x < kLeft + 120;
                    int v = 9000 + (x * 7 + y * 13) % 64;
                    if (x >= BottomEdge(y) + 6)
                        v = 30000;
                    else if (x >= BottomEdge(y))
                        v = 40000;
                    else if (wall || (lid && (l < 60 || l > 939)))
                        v = 26000;
                    if (x == BottomEdge(y) - 3 && l % 97 == 50) v = 20000;  // splinters
                    p[size_t(y) * kWidth + size_t(x)] = uint16_t(layer == 0 ? v : v * 3 / 4);
                }
        }
        in->SetRegion(kLeft, kTop, kRight, kBottom);
        region = cv::Mat(int(kLines), int(kWidth), CV_16UC1, in->GetLayer(0))(
                cv::Rect(kLeft, kTop, kRight - kLeft + 1, kBottom - kTop + 1));
        copy.create(int(kLines), int(kWidth), CV_16UC1);
        for (uint32_t layer = 0; layer < 2; ++layer)
            layers[layer] = cv::Mat(int(kLines), int(kWidth), CV_16UC1, in->GetLayer(layer))(
                    cv::Rect(kLeft, kTop, kRight - kLeft + 1, kBottom - kTop + 1));
        cv::setNumThreads(1);
    }
    pipetest::TestCore core;
    ImageData* in;
    cv::Mat region, copy, gx, gy, smooth, asFloat, length, angle;
    // Both layers' regions, and one image per layer of every output (made before use).
    cv::Mat layers[2];
    std::vector<cv::Mat> outputs;
};

Jar& Shared() {
    static Jar jar;
    return jar;
}

std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

std::wstring NodeFile(const std::wstring& name, const std::string& text) {
    static const testsupport::ScratchFolder scratch("tessaro_container_bench");
    static const std::filesystem::path folder = [] {
        GetIniManager(SystemForm(scratch.Path()));
        return scratch.Path();
    }();
    const std::wstring path = SystemForm(folder) + L"\\" + name + L".ini";
    IniFile file(path);
    std::wstring section;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            section.assign(line.begin() + 1, line.end() - 1);
            continue;
        }
        const size_t eq = line.find('=');
        const std::wstring key(line.begin(), line.begin() + long(eq));
        const std::wstring value(line.begin() + long(eq) + 1, line.end());
        file.WriteString(section.c_str(), key.c_str(), value.c_str(), true);
    }
    file.WriteFile();
    return path;
}

// Keeps nothing: lets the graph release the image as after the last node.
class Drain : public Node {
public:
    explicit Drain(PipeCoreIfc* core) : Node(1, 0, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {}
};

// The threshold and curve filters' peer: the Sobel edge image of the region and its copy.
void EdgesAndCopy(Jar& jar) {
    cv::Sobel(jar.region, jar.gx, CV_32F, 1, 0, 3);
    jar.region.copyTo(jar.copy(cv::Rect(kLeft, kTop, jar.region.cols, jar.region.rows)));
}

// The three-output filter's peer: the edge image, and both layers of the region copied into
// each of the outputs, as the node writes them.
void EdgesAndOutputCopies(Jar& jar) {
    cv::Sobel(jar.region, jar.gx, CV_32F, 1, 0, 3);
    const cv::Rect box(kLeft, kTop, jar.region.cols, jar.region.rows);
    for (size_t i = 0; i < jar.outputs.size(); ++i) jar.layers[i % 2].copyTo(jar.outputs[i](box));
}

// The edge-image filter's peer: smoothing, both gradients and their polar form.
void PolarEdges(Jar& jar) {
    cv::GaussianBlur(jar.region, jar.smooth, {3, 3}, 0.0);
    jar.smooth.convertTo(jar.asFloat, CV_32F);
    cv::Sobel(jar.asFloat, jar.gx, CV_32F, 1, 0, 3);
    cv::Sobel(jar.asFloat, jar.gy, CV_32F, 0, 1, 3);
    cv::cartToPolar(jar.gx, jar.gy, jar.length, jar.angle);
}

template <class Peer>
void RunNode(benchmark::State& state, TessaroNode& node, int outputs, const char* peerName,
             Peer peer) {
    Jar& jar = Shared();
    std::vector<std::unique_ptr<Drain>> drains;
    for (int i = 0; i < outputs; ++i) {
        drains.push_back(std::make_unique<Drain>(&jar.core));
        node.Connect(i, 0, drains.back().get());
    }
    auto once = [&] { node.SetInput(0, jar.in); };
    once();  // warm-up: the node's lists and rows grow to the region
    SideBySide run;
    run.Run(state, once, [&] { peer(jar); });
    run.Report(state, peerName, true);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QuadFilter(benchmark::State& state) {
    QuadFilter node(NodeFile(L"quad", "[BottomApprox]\nOptimization=2\n"
                                      "[BottleNeck]\nBottleNeckXPos=120\nNumScrewTopPixelErase=60\n"
                                      "[SideWalls]\nNumPixelErase=30\n"
                                      "[AdditionalOutputs]\nRaw=1\nClipped=1\n"
                                      "[Raw]\nOutput Name=Raw\nOptimization=0\n"
                                      "[Clipped]\nOutput Name=Clipped\nOptimization=1\n"
                                      "ClipCurve=1\n"),
                    nullptr, &Shared().core, NodePorts{1, 1, 3, 3});
    node.ReadSettings();
    node.SetSensitivity(50);
    // The node writes three outputs of two layers: so does its peer.
    Jar& jar = Shared();
    jar.outputs.resize(6);
    for (cv::Mat& m : jar.outputs) m.create(int(kLines), int(kWidth), CV_16UC1);
    RunNode(state, node, 3, "opencv_sobel_copies", EdgesAndOutputCopies);
    jar.outputs.clear();
}
BENCHMARK(BM_QuadFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JarFilter(benchmark::State& state) {
    JarFilter node(NodeFile(L"jar", "[SideWalls]\nSideBorderUpperThreshold=20000\n"
                                    "SideBorderLowerThreshold=20000\nMaxPixelErase=60\n"
                                    "[Bottom]\nBottomBorderUpperThreshold=28000\n"
                                    "BottomBorderLowerThreshold=28000\nMaxPixelErase=60\n"),
                   nullptr, &Shared().core);
    node.ReadSettings();
    RunNode(state, node, 1, "opencv_sobel_copy", EdgesAndCopy);
}
BENCHMARK(BM_JarFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AutoJarFilter(benchmark::State& state) {
    AutoJarFilter node(NodeFile(L"autojar", ""), nullptr, &Shared().core);
    node.ReadSettings();
    RunNode(state, node, 1, "opencv_gauss_sobel_polar", PolarEdges);
}
BENCHMARK(BM_AutoJarFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

// The second generation's fits of degree 8 and 16, as a ratio to the same peer.
void BM_QuadFilterV2(benchmark::State& state) {
    const std::string degree = std::to_string(state.range(0));
    QuadFilterV2 node(NodeFile(L"quad2_" + std::wstring(degree.begin(), degree.end()),
                               "[BottomArea]\nDegreeOfTopSidePolynomial=" + degree +
                                       "\nDegreeOfUnderSidePolynomial=" + degree +
                                       "\n[SideWalls]\nDegreeOfPolynomial=" + degree +
                                       "\n[BottleNeck]\nBottleNeckXPos=120\n"),
                      nullptr, &Shared().core, NodePorts{1, 1, 5, 5});
    node.ReadSettings();
    node.SetSensitivity(50);
    RunNode(state, node, 5, "opencv_sobel_copy", EdgesAndCopy);
}
BENCHMARK(BM_QuadFilterV2)->Arg(8)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// Along a contour of the jar's bottom, as a ratio to the copy of the region.
void BM_BottomMorphPeak(benchmark::State& state) {
    Jar& jar = Shared();
    BottomContour* contour = jar.core.pools.GetBottomContour();
    for (int y = kTop; y <= kBottom; ++y) contour->AddPoint(BottomEdge(y), y);
    jar.in->SetBottomContour(contour);
    BottomMorphPeak node(NodeFile(L"bottompeak", "[BottomContaminants]\nRadius=4\n"), nullptr,
                         &jar.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    RunNode(state, node, 1, "opencv_copy", [](Jar& j) {
        j.region.copyTo(j.copy(cv::Rect(kLeft, kTop, j.region.cols, j.region.rows)));
    });
    jar.in->SetBottomContour(nullptr);
}
BENCHMARK(BM_BottomMorphPeak)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
