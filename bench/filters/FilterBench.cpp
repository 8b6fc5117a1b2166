// Every image helper of the filter nodes on one layer of a 2048 x 4000 two-layer 16-bit
// image from a pool shaped to it, with OpenCV (on as many threads as ours, which the labels
// say) on the same pixels in the same run; the nodes themselves through the graph with every heap allocation counted;
// the least-squares solver against cv::solve.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "bench/support/ThreadsBeside.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/LeastSquares.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

// Times the filter helpers and filter nodes on synthetic product images kept in static sets, so
// the large pools are filled once per process. Helpers run through SideBySide, which takes our
// call and an OpenCV call on the same layer 0 pixels; nodes are driven by SetInput alone, end in a
// Drain and have their heap allocations counted. Helpers and nodes get one untimed call first, so
// tables and buffers exist before measuring starts. The sets are shared between benchmarks, so one
// that changes an input image or its region has to put it back.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr uint32_t kWidth = 2048, kLines = 4000;

struct BenchCore : pipetest::TestCore {
    BenchCore(uint32_t width, uint32_t lines, int images = 8)
        : TestCore(1, 0, [=](TessaroResourceServer& pools) {
              pools.ReserveImages(images, int(width), int(lines), 2);
          }) {}
};

// A fixed seed gives the same pixels in each run. The generator runs on from layer to layer, so
// the two layers share the object's shape but not its noise.
void Fill(ImageData& image, uint32_t seed) {
    std::mt19937 random(seed);
    // Product-like: a smooth object with noise and some empty pixels around it.
    std::uniform_int_distribution<int> noise(-400, 400);
    const uint32_t w = image.GetWidth(), h = image.GetLines();
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer) {
        uint16_t* p = image.GetLayer(layer);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool object = x > w / 16 && x < w - w / 16 && y > h / 20 && y < h - h / 20;
                const int base =
                        object ? 20000 + int(8000 * std::sin(x * 0.01) * std::cos(y * 0.007)) : 0;
                // The values stay within 11,600 to 28,400, so the clamp does not bite with these
                // constants; its lower bound of 1 keeps an object pixel from counting as empty if
                // they are changed.
                p[size_t(y) * w + x] =
                        object ? uint16_t(std::clamp(base + noise(random), 1, 65535)) : 0;
            }
    }
    image.SetRegion(0, 0, int32_t(w) - 1, int32_t(h) - 1);
}

struct Images {
    explicit Images(uint32_t width = kWidth, uint32_t lines = kLines, int images = 8)
        : core(width, lines, images) {
        in = core.pools.GetImage(true);
        other = core.pools.GetImage(true);
        out = core.pools.GetImage(true);
        tmp = core.pools.GetImage(true);
        Fill(*in, 1);
        Fill(*other, 2);
        // The matrices wrap the pool's memory without copying, so both sides read the same pixels,
        // and they are valid only while core lives.
        inMat = cv::Mat(int(lines), int(width), CV_16UC1, in->GetLayer(0));
        otherMat = cv::Mat(int(lines), int(width), CV_16UC1, other->GetLayer(0));
        peerOut.create(int(lines), int(width), CV_16UC1);
        cv::setNumThreads(1);
    }
    BenchCore core;
    ImageData* in;
    ImageData* other;
    ImageData* out;
    ImageData* tmp;
    cv::Mat inMat, otherMat, peerOut;
};

// Built on first use and kept until exit. One image is 2048 x 4000 pixels x 2 layers x 2 bytes,
// 32,768,000 bytes, so the pool of eight holds about 262 MB.
Images& Shared() {
    static Images images;
    return images;
}

// The images of a lane: a quarter of the detector (512 x 500) or all of it (2048 x 2000).
Images& LaneImages(int64_t width) {
    // Any width but 512 gets the full set, so a further size needs its own static set here. Each
    // set is built only when a benchmark first asks for it.
    if (width == 512) {
        static Images quarter(512, 500);
        return quarter;
    }
    static Images full(2048, 2000);
    return full;
}

// ours and peer are callables without arguments; each call must do the whole work for one layer,
// as one iteration is counted as one image in images_per_s.
template <class Ours, class Peer>
void SideBySideImages(benchmark::State& state, Ours ours, Peer peer) {
    SideBySide run;
    ours();  // warm-up: tables and buffers for this width
    run.Run(state, ours, peer);
    run.Report(state, "opencv", true);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Median2 on its fastest way for the window (method 0) and by ranks whatever the window
// (2), on 1 or 4 threads. OpenCV's 16-bit median stops at 5 x 5: beside larger windows its
// 5 x 5 runs for scale only, which the label says; so does the forced ranks way, which the
// node takes only where it is the fastest.
void BM_Median(benchmark::State& state) {
    Images& im = Shared();
    const int n = int(state.range(0));
    const auto method = Median2::Method(state.range(1));
    // n = 25 gives a 5 x 5 peer, n = 3 a 3 x 3 one. The label tests the peer's size first, so
    // forced ranks at 25 are labelled for the peer, and those at 5 for the method.
    const int peerSize = std::min(n, 5);
    const char* scale = peerSize != n               ? "peer opencv 5x5, scale only"
                        : method != Median2::Method::Fastest ? "forced ranks, scale only"
                                                             : "";
    ThreadsBeside threads(state, int(state.range(2)), scale);
    Median2 median(n);
    SideBySideImages(
            state, [&] { median.Filter(*im.in, 0, *im.out, 0, method); },
            [&] { cv::medianBlur(im.inMat, im.peerOut, peerSize); });
}
BENCHMARK(BM_Median)
        ->ArgNames({"n", "method", "threads"})
        ->ArgsProduct({{3, 5, 9, 25}, {0}, {1}})
        ->ArgsProduct({{5, 9, 25}, {2}, {1}})
        ->ArgsProduct({{5, 9, 25}, {0}, {4}})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_Gauss(benchmark::State& state) {
    Images& im = Shared();
    const int n = int(state.range(0));
    Gauss gauss(n);
    SideBySideImages(
            state, [&] { gauss.Filter(*im.in, 0, *im.out, 0, *im.tmp); },
            [&] {
                // A sigma of n / 6 puts the window's edge at about three sigma: 25 gives 4.17. The
                // divisor is a double, since an integer division would turn 5 / 6 into 0, which
                // makes OpenCV derive a sigma of its own.
                cv::GaussianBlur(im.inMat, im.peerOut, {n, n}, n / 6.0, n / 6.0);
            });
}
BENCHMARK(BM_Gauss)->Arg(5)->Arg(25)->Arg(101)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KernelFilter(benchmark::State& state) {
    Images& im = Shared();
    const int n = int(state.range(0));
    const bool horizontal = state.range(1) != 0;
    KernelFilter kernel(n);
    kernel.SetMode(0);
    // The pattern and the peer's element must turn together: with n = 9, pattern 1 goes with an
    // element 9 wide and 1 high, pattern 0 with one 1 wide and 9 high.
    kernel.SetPattern(horizontal ? 1 : 0);
    const cv::Mat element =
            cv::getStructuringElement(cv::MORPH_RECT, horizontal ? cv::Size(n, 1) : cv::Size(1, n));
    SideBySideImages(
            state, [&] { kernel.Filter(*im.in, 0, *im.out, 0); },
            [&] { cv::erode(im.inMat, im.peerOut, element); });
}
BENCHMARK(BM_KernelFilter)
        ->Args({3, 1})
        ->Args({9, 1})
        ->Args({9, 0})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_Minus(benchmark::State& state) {
    Images& im = Shared();
    Minus minus;
    SideBySideImages(
            state, [&] { minus.Subtract(*im.in, 0, *im.other, 0, *im.out, 0); },
            [&] { cv::subtract(im.inMat, im.otherMat, im.peerOut); });
}
BENCHMARK(BM_Minus)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window helpers' arithmetic in OpenCV: the non-zero mask, and the window sums of the
// values and of the mask by cv::boxFilter (unnormalised, 32-bit) on the same image.
struct BoxPeer {
    explicit BoxPeer(bool withSums) : sums(withSums) {}
    void operator()(const cv::Mat& in, int n) {
        // compare writes 255 for a non-zero pixel, so counts holds 255 times their number: a full
        // 3 x 3 window gives 2,295. The factor does not matter, as only the time is used.
        cv::compare(in, 0, mask, cv::CMP_NE);
        cv::boxFilter(mask, counts, CV_32S, {n, n}, {-1, -1}, false);
        // Unnormalised sums need 32 bits: 25 x 25 pixels of 65,535 make 40,959,375.
        if (sums) cv::boxFilter(in, totals, CV_32S, {n, n}, {-1, -1}, false);
    }
    bool sums;
    cv::Mat mask, counts, totals;
};

// helper comes by reference, so what the first, untimed call sets up is still there in the timed
// ones. The peer's window is read from the first benchmark argument, so the helper has to be built
// from that same argument.
template <class Helper>
void WindowHelper(benchmark::State& state, Helper& helper, bool peerSums) {
    Images& im = Shared();
    const int n = int(state.range(0));
    BoxPeer peer(peerSums);
    SideBySide run;
    helper.Filter(*im.in, 0, *im.out, 0);
    run.Run(
            state, [&] { helper.Filter(*im.in, 0, *im.out, 0); }, [&] { peer(im.inMat, n); });
    run.Report(state, "boxfilter", true);
}

void BM_Dilate(benchmark::State& state) {
    Dilate dilate(int32_t(state.range(0)), 3);
    WindowHelper(state, dilate, true);
}
BENCHMARK(BM_Dilate)->Arg(3)->Arg(9)->Arg(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// Erode needs the counts only: its peer makes no sums.
void BM_Erode(benchmark::State& state) {
    Erode erode(int32_t(state.range(0)), 3);
    WindowHelper(state, erode, false);
}
BENCHMARK(BM_Erode)->Arg(3)->Arg(9)->Arg(25)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Mittelwert(benchmark::State& state) {
    Mittelwert mean(int32_t(state.range(0)));
    WindowHelper(state, mean, true);
}
BENCHMARK(BM_Mittelwert)->Arg(3)->Arg(9)->Arg(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// OpenCV's bilateral filter takes no 16-bit images: its 32-bit float form of the same
// pixels runs beside ours for scale.
void BM_Bilateral(benchmark::State& state) {
    Images& im = Shared();
    Bilateral bilateral(5, 3, 2, false);
    cv::Mat asFloat, floatOut;
    // Converted once before the timing, so the peer is not charged for the change to float.
    im.inMat.convertTo(asFloat, CV_32F);
    SideBySideImages(
            state, [&] { bilateral.Filter(*im.in, 0, *im.out, 0); },
            [&] { cv::bilateralFilter(asFloat, floatOut, 5, 3000.0, 2.0); });
}
BENCHMARK(BM_Bilateral)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The road's filters on one layer of a lane's image (the argument: its width), each beside
// its OpenCV peer: median 5 on its fastest way, Gauss 5, moving mean 9 of the non-zero
// pixels.
void BM_LaneMedian5(benchmark::State& state) {
    Images& im = LaneImages(state.range(0));
    Median2 median(5);
    SideBySideImages(
            state, [&] { median.Filter(*im.in, 0, *im.out, 0); },
            [&] { cv::medianBlur(im.inMat, im.peerOut, 5); });
}
BENCHMARK(BM_LaneMedian5)->Arg(512)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LaneGauss5(benchmark::State& state) {
    Images& im = LaneImages(state.range(0));
    Gauss gauss(5);
    SideBySideImages(
            state, [&] { gauss.Filter(*im.in, 0, *im.out, 0, *im.tmp); },
            [&] { cv::GaussianBlur(im.inMat, im.peerOut, {5, 5}, 5 / 6.0, 5 / 6.0); });
}
BENCHMARK(BM_LaneGauss5)->Arg(512)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LaneMean9(benchmark::State& state) {
    Images& im = LaneImages(state.range(0));
    Mittelwert mean(9);
    BoxPeer peer(true);
    SideBySide run;
    mean.Filter(*im.in, 0, *im.out, 0);
    run.Run(
            state, [&] { mean.Filter(*im.in, 0, *im.out, 0); }, [&] { peer(im.inMat, 9); });
    run.Report(state, "boxfilter", true);
}
BENCHMARK(BM_LaneMean9)->Arg(512)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- nodes through the graph: images per second, no heap allocation after warm-up ----

std::wstring SystemForm(const std::filesystem::path& path) {
    // Turns /tmp/a into \tmp\a. Each byte becomes one wide character, which is right for ASCII
    // paths.
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// Writes the settings file a node is built from and returns its path. The name becomes the file
// name, so nodes that exist together need different ones; a repeated call with the same name
// writes that file again.
std::wstring NodeFile(const std::wstring& name, const std::wstring& section,
                      const std::vector<std::pair<std::wstring, int>>& keys) {
    // The statics are built in this order on the first call: the scratch folder exists before
    // GetIniManager is given its path, and that happens once, before the first IniFile is made.
    // The folder lasts until the process ends.
    static const testsupport::ScratchFolder scratch("tessaro_filter_bench");
    static const std::filesystem::path folder = [] {
        GetIniManager(SystemForm(scratch.Path()));
        return scratch.Path();
    }();
    const std::wstring path = SystemForm(folder) + L"\\" + name + L".ini";
    IniFile file(path);
    for (const auto& [key, value] : keys) file.WriteInt(section, key, value);
    file.WriteInt(L"TessaroNode", L"Verbose", 0);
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

// Drives a node by SetInput alone: input 0 gets im.in, the others im.other. The Drain is connected
// before the first call so that the output has a taker. No manual time is used, so the two counter
// reads are inside the measured loop.
template <class T>
void RunNode(benchmark::State& state, T& node, int inputs) {
    Images& im = Shared();
    Drain drain(&im.core);
    node.Connect(0, 0, &drain);
    auto once = [&] {
        for (int i = 0; i < inputs; ++i) node.SetInput(i, i == 0 ? im.in : im.other);
    };
    once();  // warm-up
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        once();
        allocations += HeapAllocations() - before;
    }
    ReportHeapAllocations(state, allocations);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The road's median 5 and Gauss 5 nodes on a lane's image (the argument: its width) whose
// product fills the middle 55 % of the columns and 80 % of the lines: a node's whole work
// per image, both layers, the output outside the product cleared.
template <class T>
void LaneNode(benchmark::State& state, const wchar_t* section) {
    Images& im = LaneImages(state.range(0));
    // The three size keys all say 5, so the window stays 5 wherever the sensitivity lies between
    // them.
    T node(NodeFile(std::wstring(L"lane") + section, section,
                    {{L"Mode", 1},
                     {L"FilterSize0PercentValue", 5},
                     {L"FilterSize50PercentValue", 5},
                     {L"FilterSize100PercentValue", 5}}),
           nullptr, &im.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    const int32_t w = int32_t(im.in->GetWidth()), h = int32_t(im.in->GetLines());
    // Integer arithmetic: width 512 gives a margin of 115 and columns 115 to 396, 282 of 512; with
    // 500 lines the region runs from 50 to 449, 400 lines.
    const int32_t margin = w * 225 / 1000;
    im.in->SetRegion(margin, h / 10, w - 1 - margin, h - 1 - h / 10);
    Drain drain(&im.core);
    node.Connect(0, 0, &drain);
    node.SetInput(0, im.in);  // warm-up
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        node.SetInput(0, im.in);
        allocations += HeapAllocations() - before;
    }
    ReportHeapAllocations(state, allocations);
    // The image belongs to a shared set: without this the next benchmark on it would start with
    // the narrowed region.
    im.in->SetRegion(0, 0, w - 1, h - 1);
}

void BM_LaneNodeMedian5(benchmark::State& state) { LaneNode<NodeMedian>(state, L"Median"); }
BENCHMARK(BM_LaneNodeMedian5)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_LaneNodeGauss5(benchmark::State& state) { LaneNode<NodeGauss>(state, L"Gauss"); }
BENCHMARK(BM_LaneNodeGauss5)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_NodeMedian3(benchmark::State& state) {
    // The file names no filter sizes, unlike the lane nodes' one, so the window comes from the
    // node's own defaults at sensitivity 0.
    NodeMedian node(NodeFile(L"median", L"Median", {{L"Mode", 1}}), nullptr, &Shared().core);
    node.ReadSettings();
    node.SetSensitivity(0);
    RunNode(state, node, 1);
}
BENCHMARK(BM_NodeMedian3)->Unit(benchmark::kMillisecond);

void BM_NodeOutlierReduction(benchmark::State& state) {
    OutlierReduction node(NodeFile(L"vote", L"OutlierReduction", {{L"MinimumNumberOfDetects", 2}}),
                          nullptr, &Shared().core, NodePorts{3, 13, 1, 1});
    node.ReadSettings();
    // Three inputs from two images: inputs 1 and 2 both get im.other, so these two agree at each
    // pixel.
    RunNode(state, node, 3);
}
BENCHMARK(BM_NodeOutlierReduction)->Unit(benchmark::kMillisecond);

void BM_NodeDiffusion(benchmark::State& state) {
    DiffusionFilter node(NodeFile(L"diffusion", L"DiffusionFilter", {{L"Filter Type", 2}}), nullptr,
                         &Shared().core);
    node.SetSensitivity(0);
    RunNode(state, node, 1);
}
BENCHMARK(BM_NodeDiffusion)->Unit(benchmark::kMillisecond);

void BM_NodeKMeanAndHistogram(benchmark::State& state) {
    NodeKMean node(NodeFile(L"kmean", L"KMean", {{L"Mode", 0}}), nullptr, &Shared().core);
    node.ReadSettings();
    node.SetSensitivity(50);
    RunNode(state, node, 1);
}
BENCHMARK(BM_NodeKMeanAndHistogram)->Unit(benchmark::kMillisecond);

// Eight nodes side by side, not chained: each takes the shared images and hands its output to the
// one Drain. An iteration runs them all, so the time and the allocation count are sums over the
// eight and do not show which node they come from.
void BM_NodeWienerBilateralKernelDifference(benchmark::State& state) {
    BenchCore& core = Shared().core;
    NodeWiener wiener(NodeFile(L"wiener", L"Wiener", {{L"Wiener Channel", 2}}), nullptr, &core);
    BilateralFilter bilateral(NodeFile(L"bilateral", L"BilateralFilter", {{L"FilterStrength", 2}}),
                              nullptr, &core);
    NodeKernelFilter kernel(NodeFile(L"kernel", L"KernelFilter", {{L"Kernel Size", 9}}), nullptr,
                            &core);
    NodeDifference difference(NodeFile(L"difference", L"Difference", {{L"Mode", 1}}), nullptr,
                              &core);
    NodeHistogramEqualization histogram(
            NodeFile(L"histogram", L"HistogramEqualization", {{L"Mode", 1}}), nullptr, &core);
    NodeGauss gauss(NodeFile(L"gauss", L"Gauss", {{L"Mode", 1}}), nullptr, &core);
    NodeDilate dilate(NodeFile(L"dilate", L"Dilate", {{L"Mode", 1}}), nullptr, &core);
    NodeErode erode(NodeFile(L"erode", L"Erode", {{L"Mode", 1}}), nullptr, &core);
    TessaroNode* nodes[] = {&wiener,    &bilateral, &kernel, &difference,
                            &histogram, &gauss,     &dilate, &erode};
    Images& im = Shared();
    Drain drain(&core);
    for (TessaroNode* node : nodes) {
        node->ReadSettings();
        node->SetSensitivity(0);
        node->Connect(0, 0, &drain);
    }
    auto once = [&] {
        for (TessaroNode* node : nodes)
            for (int i = 0; i < node->GetInputCount(); ++i)
                node->SetInput(i, i == 0 ? im.in : im.other);
    };
    once();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        once();
        allocations += HeapAllocations() - before;
    }
    ReportHeapAllocations(state, allocations);
}
BENCHMARK(BM_NodeWienerBilateralKernelDifference)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- solver ----

void BM_SolveLeastSquares(benchmark::State& state) {
    const int m = int(state.range(0)), n = int(state.range(1));
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // One row holds n coefficients and then the right side. With n = 3, row 2 starts at index 8
    // and its right side is at 11.
    std::vector<double> original(size_t(m) * (n + 1)), work(original.size());
    for (double& v : original) v = value(random);
    std::vector<double*> rows(m);
    for (int i = 0; i < m; ++i) rows[i] = work.data() + size_t(i) * (n + 1);
    std::vector<double> solution(n);
    // OpenCV gets the same system as a separate matrix and right side. There are more rows than
    // columns, so the peer needs a method for over-determined systems, here QR.
    cv::Mat a(m, n, CV_64F), b(m, 1, CV_64F), x;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) a.at<double>(i, j) = original[size_t(i) * (n + 1) + j];
        b.at<double>(i, 0) = original[size_t(i) * (n + 1) + n];
    }
    SideBySide run;
    run.Run(
            state,
            [&] {
                // Each solve starts from the original numbers, whatever the last one left in work;
                // the copy counts in our time.
                std::copy(original.begin(), original.end(), work.begin());
                benchmark::DoNotOptimize(SolveLeastSquares(m, n, rows.data(), solution.data()));
            },
            [&] { cv::solve(a, b, x, cv::DECOMP_QR); });
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_SolveLeastSquares)->Args({2048, 3})->Args({1024, 21})->UseManualTime();

}  // namespace
