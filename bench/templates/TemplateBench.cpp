// The template, box, object-edge and carton nodes on one 2048 x 4000 two-layer 16-bit
// product image (an object with a wavy absorption on an empty belt) from a pool shaped to
// it, each beside the OpenCV work closest to it on the same pixels in the same run; no heap
// allocation per image after the warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "bench/support/ProductCore.h"
#include "bench/support/SideBySide.h"
#include "bench/support/ThreadsBeside.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/BoxNodes.h"
#include "tessaro/nodes/filters/TemplateNodes.h"
#include "tessaro/pipe/PipeHost.h"

// Each benchmark writes its node's settings to a file and hands NodeBeside the node type, an
// OpenCV peer and a check on the settings read. NodeBeside builds the node on the shared product,
// ends its output in a Sink, warms up both sides and lets SideBySide time them. The product is
// built once and then reused by later benchmarks, with the peers writing into its spare Mats. A
// node has to read its settings and be connected before the first image goes in.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 4000;

class ProductPools : public benchsupport::ProductPools {
public:
    // The 2 matches the two layers that Product fills; the fixed arguments let Product hold the
    // pools as a default-built member.
    ProductPools() : benchsupport::ProductPools(kWidth, kLines, 2, 6) {}
};

struct Product {
    Product() {
        image = core.pools.GetImage(true);
        // The fixed seed gives the same noise on each run, so timings from separate runs are taken
        // on the same pixels.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-300, 300);
        for (uint32_t layer = 0; layer < 2; ++layer) {
            uint16_t* p = image->GetLayer(layer);
            for (int y = 0; y < kLines; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // The object covers x 129 to 1919 and y 201 to 3799; the rest stays 0. Noise
                    // is drawn for object pixels only.
                    const bool object = x > kWidth / 16 && x < kWidth - kWidth / 16 &&
                                        y > kLines / 20 && y < kLines - kLines / 20;
                    // The cast to int matters: dividing by the unsigned layer + 1 would turn
                    // negative noise into a huge number. Noise of -300 gives -300 in layer 0 and
                    // -150 in layer 1.
                    const int v =
                            object ? 12000 + int(4000 * std::sin(x * 0.01) * std::cos(y * 0.007)) +
                                             noise(random) / int(layer + 1)
                                   : 0;
                    // Rows are packed without padding, so a pixel's index is y * kWidth + x.
                    // Object values lie between 7700 and 16300, so the clamp only matters if the
                    // formula above changes.
                    p[size_t(y) * kWidth + x] = uint16_t(std::clamp(v, 0, 65535));
                }
        }
        // The region takes the last column and line, 2047 and 3999, not the counts.
        image->SetRegion(0, 0, kWidth - 1, kLines - 1);
        // These Mats are views: they neither copy nor own the pixels, so the peers read the very
        // memory the nodes get.
        lo = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(0));
        hi = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(1));
        // Allocated up front so that copyTo, finding the same size and type, writes in place.
        peerLo.create(kLines, kWidth, CV_16UC1);
        peerHi.create(kLines, kWidth, CV_16UC1);
        cv::setNumThreads(1);
    }
    ProductPools core;
    // Comes from core's pool; lo and hi point into its pixels and can be used only while it is
    // held.
    ImageData* image;
    cv::Mat lo, hi, peerLo, peerHi, dx, dy, mask, eroded;
};

Product& Shared() {
    // Built on the first call, which falls in a benchmark's setup and outside its timed part.
    static Product product;
    return product;
}

std::wstring Folder() { return benchsupport::IniFolder("tessaro_template_bench"); }

// A node file from its text ("[Section]" and "Key=number" lines), written as the
// configuration tools write it.
std::wstring NodeIni(const std::wstring& name, const std::string& text) {
    const std::wstring path = Folder() + L"\\" + name + L".ini";
    IniFile file(path);
    std::wstring section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Steps over the newline. For "[T1]\nEdgeFilterMode=0" (21 characters) at goes 0, 5, 22,
        // so a last line without a newline is still read and the loop then ends.
        at = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = std::wstring(line.begin() + 1, line.end() - 1);
            continue;
        }
        // Each line that is neither empty nor a section must hold an '='. Spaces in a key are
        // kept: "Number Of Filter Pixels=5" writes 5 under the whole text before the '='.
        const size_t eq = line.find('=');
        file.WriteInt(section, std::wstring(line.begin(), line.begin() + long(eq)),
                      std::atoi(line.c_str() + eq + 1));
    }
    file.WriteFile();
    return path;
}

// Ends the chain with one input and no output, and does nothing with the image, so no downstream
// work enters the node's time.
class Sink : public Node {
public:
    explicit Sink(PipeCoreIfc* core) : Node(1, 0, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {}
};

template <class T, class Peer, class Check>
void NodeBeside(benchmark::State& state, const std::wstring& name, const std::string& ini,
                const std::string& peerName, Peer peer, Check check) {
    Product& product = Shared();
    T node(NodeIni(name, ini), nullptr, &product.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    // A misspelt section or key would otherwise leave the node on other settings and time the
    // wrong work without notice.
    if (!check(node)) {
        state.SkipWithError("the node's settings were not read");
        return;
    }
    Sink sink(&product.core);
    node.Connect(0, 0, &sink);
    // The same image goes in on each call, so a node must leave its pixels unchanged, or later
    // calls and the peer would work on different data.
    auto ours = [&] { node.SetInput(0, product.image); };
    ours();  // warm-up: pool images for this shape
    // OpenCV allocates output Mats on the first call and reuses them while size and type stay the
    // same.
    peer(product);
    SideBySide run;
    run.Run(state, ours, [&] { peer(product); });
    run.Report(state, peerName, true);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One template per direction over the whole region.
std::string FourTemplates(const std::string& list, const std::string& modeKey,
                          const std::string& keys) {
    std::string ini = "[" + list + "]\nT1=1\nT2=1\nT3=1\nT4=1\n";
    // Section T1 gets mode 0 and T4 mode 3. The keys must end in a newline, because the next
    // section header follows them directly.
    for (int d = 0; d < 4; ++d)
        ini += "[T" + std::to_string(d + 1) + "]\n" + modeKey + "=" + std::to_string(d) + "\n" +
               keys;
    return ini;
}

void SobelPeer(Product& p) {
    // Slopes can be negative, which 16-bit unsigned output would cut to 0, hence the float
    // results.
    cv::Sobel(p.lo, p.dx, CV_32F, 1, 0, 3);
    cv::Sobel(p.lo, p.dy, CV_32F, 0, 1, 3);
}

// What every node that starts from a copy of the region does at least.
void CopyPeer(Product& p) {
    p.lo.copyTo(p.peerLo);
    p.hi.copyTo(p.peerHi);
}

void BM_TemplateFilter(benchmark::State& state) {
    NodeBeside<TemplateFilter>(
            state, L"template",
            FourTemplates("EdgeFilterTemplates", "EdgeFilterMode",
                          "MinThreshold=1000\nMaxThreshold=65535\nContrast=1000\n"
                          "Number Of Filter Pixels=5\n"),
            "sobel", SobelPeer, [](auto& n) { return n.GetTemplateCount() == 4; });
}
// Run times both sides within one benchmark, so the library's own clock would add them together;
// manual time avoids that.
BENCHMARK(BM_TemplateFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AdaptiveTemplateFilter(benchmark::State& state) {
    NodeBeside<AdaptiveTemplateFilter>(
            state, L"adaptive",
            FourTemplates("AdaptiveEdgeFilterTemplates", "EdgeFilterMode",
                          "MinThreshold Edge=1000\nMaxThreshold Edge=60000\nMinWidth Edge=3\n"
                          "MaxWidth Edge=8\nEdgeContrast to Background=1000\n"
                          "EdgeContrast to Product=2000\n"),
            "sobel", SobelPeer, [](auto& n) { return n.GetTemplateCount() == 4; });
}
BENCHMARK(BM_AdaptiveTemplateFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MultiSidedEdgeFilter(benchmark::State& state) {
    // These repeat the numbers in the settings text below; change both together, or the peer does
    // different work from the node.
    const int N = 3, S = 3, W = 4, E = 4, B = 2000;
    ThreadsBeside threads(state, int32_t(state.range(0)));
    NodeBeside<MultiSidedEdgeFilter>(
            state, L"edge",
            "[MultiSidedEdgeFilter]\nBackgroundThreshold=2000\n[Erase]\nNorthFilterPixels=3\n"
            "SouthFilterPixels=3\nWestFilterPixels=4\nEastFilterPixels=4\n",
            "opencv",
            [&](Product& p) {
                static const cv::Mat kernel = [&] {
                    // A 7 x 9 kernel with four ones: 3 rows above, 3 below, 4 columns left and 4
                    // right of the anchor. Mat::at takes row then column, while the anchor Point
                    // takes x then y.
                    cv::Mat k = cv::Mat::zeros(N + S + 1, W + E + 1, CV_8U);
                    k.at<uint8_t>(0, W) = k.at<uint8_t>(N + S, W) = 1;
                    k.at<uint8_t>(N, 0) = k.at<uint8_t>(N, W + E) = 1;
                    return k;
                }();
                // The comparison is strict: 2000 becomes 0 and 2001 becomes 65535.
                cv::threshold(p.lo, p.mask, B, 65535, cv::THRESH_BINARY);
                // Erosion takes the minimum under the ones, so a pixel stays set only if all four
                // of those neighbours are above B; its own value does not count.
                cv::erode(p.mask, p.eroded, kernel, cv::Point(W, N));
            },
            [](auto& n) { return n.GetBackgroundThreshold() == 2000; });
}
BENCHMARK(BM_MultiSidedEdgeFilter)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_MultiSidedBoxFilter(benchmark::State& state) {
    // On this image 500 lies between the belt (0) and the object (7700 and up), while 9000 falls
    // inside the object's own range.
    NodeBeside<MultiSidedBoxFilter>(
            state, L"box",
            "[MultiSidedBoxFilter]\nBackgroundThreshold=500\n[North]\nNorthFilterThreshold=9000\n"
            "NorthFilterPixels=6\n[South]\nSouthFilterThreshold=9000\nSouthFilterPixels=6\n"
            "[West]\nWestFilterThreshold=9000\nWestFilterPixels=6\n[East]\n"
            "EastFilterThreshold=9000\nEastFilterPixels=6\n",
            "copy", CopyPeer, [](auto& n) { return n.GetBackgroundThreshold() == 500; });
}
BENCHMARK(BM_MultiSidedBoxFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FoldedCartonFilter(benchmark::State& state) {
    NodeBeside<FoldedCartonFilter>(
            state, L"carton",
            "[North]\nNorthFilterThreshold=1000\nNorthFilterPixels=6\n[South]\n"
            "SouthFilterThreshold=1000\nSouthFilterPixels=6\n[West]\nWestFilterThreshold=1000\n"
            "WestFilterPixels=6\n[East]\nEastFilterThreshold=1000\nEastFilterPixels=6\n",
            "copy", CopyPeer, [](auto& n) { return n.GetSides().pixels[0] == 6; });
}
BENCHMARK(BM_FoldedCartonFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DynTemplateSegmentation(benchmark::State& state) {
    // Right and Bottom at 65535 lie beyond the last column and line.
    NodeBeside<DynTemplateSegmentation>(
            state, L"dyn",
            FourTemplates("SegmentationTemplate", "SegmentationMode",
                          "EdgeWidth=40\nMinThresholdMinStop=1000\nMinThresholdMaxStop=1000\n"
                          "MinThreshold50PercentValue=1000\nMaxThresholdMinStop=65535\n"
                          "MaxThresholdMaxStop=65535\nMaxThreshold50PercentValue=65535\n"
                          "Right=65535\nBottom=65535\n"),
            "copy", CopyPeer, [](auto& n) { return n.GetTemplateCount() == 4; });
}
BENCHMARK(BM_DynTemplateSegmentation)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
