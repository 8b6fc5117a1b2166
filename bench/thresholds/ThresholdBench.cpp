// The threshold, peak and edge nodes on one 2048 x 4000 two-layer 16-bit product image
// (noise, object edges, spots) from a pool shaped to it, each beside the OpenCV operation
// closest to it on the same pixels in the same run, and the nodes that have a faster form
// also beside their plain per-pixel form (whose output the fast one must equal); no heap
// allocation per image after the warm-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "bench/support/ProductCore.h"
#include "bench/support/SideBySide.h"
#include "bench/support/ThreadsBeside.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/EdgeNodes.h"
#include "tessaro/nodes/filters/MorphPeakNodes.h"
#include "tessaro/nodes/filters/ThresholdNodes.h"
#include "tessaro/pipe/PipeHost.h"

// Each benchmark turns its arguments into node settings and an OpenCV peer, and NodeBeside runs
// both on one shared product image. Where a plain form is asked for, the node first runs that way,
// and its output, captured through the Sink, must match the fast form's before timing starts. The
// Sink copies pixels only while its keep pointer is set, so the timed runs carry no copying. The
// peers share the product's two spare Mats and overwrite each other's results.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 4000;

// VECTOR_BITS=256 or 0 runs the narrower forms of the vector loops on this processor.
const bool kVectorBitsRead = [] {
    if (const char* bits = std::getenv("VECTOR_BITS")) VectorBitsLimit() = std::atoi(bits);
    return true;
}();

class ProductPools : public benchsupport::ProductPools {
public:
    ProductPools() : benchsupport::ProductPools(kWidth, kLines, 2, 6) {}
};

// An object with a wavy absorption and noise on an empty belt, bright and dark spots in it.
struct Product {
    Product() {
        image = core.pools.GetImage(true);
        std::mt19937 random(7);
        // All three distributions draw from one generator, so the order of draws fixes the image:
        // one more draw anywhere shifts every later pixel.
        std::uniform_int_distribution<int> noise(-300, 300), spot(0, 999), level(20000, 60000);
        for (uint32_t layer = 0; layer < 2; ++layer) {
            uint16_t* p = image->GetLayer(layer);
            for (int y = 0; y < kLines; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const bool object = x > kWidth / 16 && x < kWidth - kWidth / 16 &&
                                        y > kLines / 20 && y < kLines - kLines / 20;
                    int v = 0;
                    if (object) {
                        v = 12000 + int(4000 * std::sin(x * 0.01) * std::cos(y * 0.007)) +
                            noise(random) / int(layer + 1);
                        // Of 1000 equally likely values, 0 to 2 make a bright spot and 3 a dark
                        // one. Over the object's 6,445,809 pixels that is about 19,300 bright and
                        // 6,400 dark spots per layer. Each layer draws its own, so the spots do
                        // not line up between layers.
                        const int s = spot(random);
                        if (s < 3) v = level(random);
                        if (s == 3) v = 2000;
                    }
                    p[size_t(y) * kWidth + x] = uint16_t(std::clamp(v, 0, 65535));
                }
        }
        image->SetRegion(0, 0, kWidth - 1, kLines - 1);
        // Views on the image's own pixels, without a copy, so node and peer read the same memory.
        lo = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(0));
        hi = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(1));
        // This setting is global to OpenCV, so making it once with the shared product is enough.
        cv::setNumThreads(1);
    }
    ProductPools core;
    ImageData* image;
    // peer and scratch serve every benchmark. One that needs another size or type, such as the
    // line sums in BM_GreaterThanLineAvg, makes OpenCV reallocate them, which happens in the
    // warm-up call.
    cv::Mat lo, hi, peer, scratch;
};

Product& Shared() {
    static Product product;
    return product;
}

std::wstring Folder() { return benchsupport::IniFolder("tessaro_threshold_bench"); }

// A node file: "Section/Key" = value.
std::wstring NodeIni(const std::wstring& name,
                     const std::vector<std::pair<std::wstring, int>>& values) {
    const std::wstring path = Folder() + L"\\" + name + L".ini";
    IniFile file(path);
    for (const auto& [key, value] : values) {
        // "MorphPeak/Radius" becomes section MorphPeak and key Radius. Only the first slash
        // splits.
        const size_t slash = key.find(L'/');
        file.WriteInt(key.substr(0, slash), key.substr(slash + 1), value);
    }
    file.WriteFile();
    return path;
}

// Drops the node's output; copies its pixels when asked.
class Sink : public Node {
public:
    explicit Sink(PipeCoreIfc* core) : Node(1, 0, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {
        // The usual path in timed runs: no pointer, no copy.
        if (!keep) return;
        // The cast relies on GetInputType, which admits ImageData only.
        const auto* image = static_cast<ImageData*>(GetInput(0));
        const size_t n = size_t(image->GetWidth()) * image->GetLines();
        // Drops the previous image but keeps the capacity. The layers then follow one another, n
        // values each, so a plain vector comparison covers the whole output.
        keep->clear();
        for (uint32_t layer = 0; layer < image->GetLayers(); ++layer)
            keep->insert(keep->end(), image->GetLayer(layer), image->GetLayer(layer) + n);
    }
    // Not owned; the vector must outlive each run made while this is set.
    std::vector<uint16_t>* keep = nullptr;
};

// The node on the product image beside the peer; images per second and the ratio. With
// `plain`, the node's plain per-pixel form runs twice in the same run first (the second
// timed: "plain_ms", "vs_plain" = ours / plain), and the output of ours must equal its.
template <class T, class Peer>
void NodeBeside(benchmark::State& state, const std::wstring& name,
                const std::vector<std::pair<std::wstring, int>>& values, Peer peer,
                bool plain = false) {
    Product& product = Shared();
    T node(NodeIni(name, values), nullptr, &product.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    Sink sink(&product.core);
    node.Connect(0, 0, &sink);
    auto ours = [&] { node.SetInput(0, product.image); };
    // Without plain both stay empty, so the comparison below passes and nothing is checked.
    std::vector<uint16_t> expected, got;
    double plainSeconds = 0;
    if (plain) {
        // Compiled for every T, even when plain is false, so each node type used here needs
        // SetPlainForm.
        node.SetPlainForm(true);
        sink.keep = &expected;
        // This first plain run collects the expected pixels and also warms up, so the timed one
        // below pays for neither.
        ours();
        sink.keep = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        plainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Back to the fast form before got is captured; otherwise the plain form would be compared
        // with itself and then timed as ours.
        node.SetPlainForm(false);
        sink.keep = &got;
    }
    ours();  // warm-up: ring, tables and pool images for this shape
    sink.keep = nullptr;
    // Compares the size and every pixel of every layer. It comes before the timing, so a fast form
    // with wrong output never reports a speed.
    if (got != expected) {
        state.SkipWithError("the fast form's output differs from the plain form's");
        return;
    }
    // Lets OpenCV allocate its output Mats outside the timed part.
    peer(product);
    SideBySide run;
    run.Run(state, ours, [&] { peer(product); });
    run.Report(state, "opencv", true);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (plain) {
        state.counters["plain_ms"] = plainSeconds * 1e3;
        // Keeps the division below defined if no iteration ran.
        const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
        // Mean time of the fast form over the single plain run: 2 s in 100 iterations against 0.08
        // s gives 0.25. Below 1 the fast form wins.
        state.counters["vs_plain"] = run.oursSeconds / iterations / plainSeconds;
    }
}

// Callers pass 2 * radius + 1, which is odd, so the box has a centre pixel: radius 2 gives 5 x 5.
cv::Mat Rect(int n) { return cv::getStructuringElement(cv::MORPH_RECT, {n, n}); }

void BM_GreaterThan(benchmark::State& state) {
    ThreadsBeside threads(state, int32_t(state.range(0)));
    NodeBeside<GreaterThan>(state, L"gt",
                            {{L"Threshold/MinThreshold50PercentValue", 15000},
                             {L"Threshold/MaxThreshold50PercentValue", 60000},
                             {L"Threshold/MaxThreshold0PercentValue", 60000},
                             {L"Threshold/MaxThreshold100PercentValue", 60000},
                             {L"Threshold/MinThreshold100PercentValue", 20000}},
                            [](Product& p) {
                                // THRESH_TOZERO keeps values strictly above its limit, hence the -
                                // 1. Together the two steps keep 15000 to 60000 inclusive: 14999
                                // and 60001 become 0.
                                cv::threshold(p.lo, p.scratch, 15000 - 1, 0, cv::THRESH_TOZERO);
                                cv::threshold(p.scratch, p.peer, 60000, 0, cv::THRESH_TOZERO_INV);
                            });
}
BENCHMARK(BM_GreaterThan)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_EdgeDetect(benchmark::State& state) {
    const int r = int(state.range(0));
    ThreadsBeside threads(state, int32_t(state.range(1)));
    // The radius is part of the file name because it changes the settings; the thread count is
    // not, as it does not enter the file. The Sobel depth of -1 keeps the input's 16 bits, so
    // negative results are cut to 0.
    NodeBeside<EdgeDetect>(state, L"edge" + std::to_wstring(r),
                           {{L"EdgeDetect/RadiusMaxStop", 5},
                            {L"EdgeDetect/Radius50PercentValue", r},
                            {L"EdgeDetect/MinThreshold50PercentValue", 1000},
                            {L"EdgeDetect/MinThresholdMaxStop", 2000},
                            {L"EdgeDetect/MaxThresholdMinStop", 65535},
                            {L"EdgeDetect/MaxThresholdMaxStop", 65535},
                            {L"EdgeDetect/MaxThreshold50PercentValue", 65535},
                            {L"EdgeDetect/ContrastMaxStop", 5000},
                            {L"EdgeDetect/Contrast50PercentValue", 1500}},
                           [](Product& p) { cv::Sobel(p.lo, p.peer, -1, 1, 1, 3); });
}
BENCHMARK(BM_EdgeDetect)
        ->ArgNames({"r", "threads"})
        ->ArgsProduct({{1, 3}, {1, 4}})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

// MorphPeak: operator mode, radius, DualEnergy mode, with the registered defaults otherwise
// (NumberOfContrasts 8); the peer is the top-hat of its ring's size (both layers for the
// two-layer modes).
void BM_MorphPeak(benchmark::State& state) {
    // The order of the arguments must match ArgNames and each Args list in the registration below.
    const int mode = int(state.range(0)), radius = int(state.range(1)), dual = int(state.range(2));
    ThreadsBeside threads(state, int32_t(state.range(3)));
    NodeBeside<MorphPeak>(
            state,
            L"peak" + std::to_wstring(mode) + L"_" + std::to_wstring(radius) + L"_" +
                    std::to_wstring(dual),
            {{L"MorphPeak/Mode", mode},
             {L"MorphPeak/Radius", radius},
             {L"DualEnergy/Mode", dual},
             {L"MorphPeak/Contrast50PercentValue", 2000},
             {L"MorphPeak/MATContrast50PercentValue", 2000}},
            [radius, dual](Product& p) {
                // The top-hat is the image minus its opening, which leaves bright details too
                // small to hold the box. Radius 9 gives a 19 x 19 box.
                cv::morphologyEx(p.lo, p.peer, cv::MORPH_TOPHAT, Rect(2 * radius + 1));
                // From dual 2 on the node works with both layers, so the peer does a second
                // top-hat to keep the work comparable.
                if (dual >= 2)
                    cv::morphologyEx(p.hi, p.scratch, cv::MORPH_TOPHAT, Rect(2 * radius + 1));
            },
            true);
}
// The lists add up: 36 runs of mode and radius on one thread, 2 with both layers and 6 on four
// threads, 44 in all.
BENCHMARK(BM_MorphPeak)
        ->ArgNames({"mode", "R", "dual", "threads"})
        // Pairs, Single Pix, PairsEdgeSensitive, PairsEdgeUnSensitive,
        // SinglePixEdgeUnSensitive, Average; the ring of every pixel up to R 6, 24 pairs on
        // it beyond; at R 9 also on 4 threads.
        ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2, 3, 6, 9, 50}, {0}, {1}})
        ->Args({0, 2, 3, 1})  // both layers, either marks
        ->Args({1, 2, 2, 1})  // both layers, both mark
        ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {9}, {0}, {4}})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_MorphVoid(benchmark::State& state) {
    const int mode = int(state.range(0)), radius = int(state.range(1));
    ThreadsBeside threads(state, int32_t(state.range(2)));
    NodeBeside<MorphVoid>(
            state, L"void" + std::to_wstring(mode) + L"_" + std::to_wstring(radius),
            {{L"MorphVoid/Mode", mode},
             {L"MorphVoid/Radius", radius},
             {L"MorphVoid/Contrast50PercentValue", 2000}},
            [radius](Product& p) {
                // The black-hat is the closing minus the image, the mirror of the top-hat: it
                // leaves small dark details.
                cv::morphologyEx(p.lo, p.peer, cv::MORPH_BLACKHAT, Rect(2 * radius + 1));
            },
            true);
}
BENCHMARK(BM_MorphVoid)
        ->ArgNames({"mode", "R", "threads"})
        ->ArgsProduct({{0, 1, 2, 5}, {2, 9}, {1}})
        ->ArgsProduct({{0, 1, 2, 5}, {9}, {4}})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_MorphPeakFilter(benchmark::State& state) {
    // Only the radius reaches the peer; the pair count changes the node's work but not the
    // opening's, so ratios at different pair counts also differ in how much the node does.
    const int radius = int(state.range(0)), pairs = int(state.range(1));
    NodeBeside<MorphPeakFilter>(
            state, L"peakfilter" + std::to_wstring(radius) + L"_" + std::to_wstring(pairs),
            {{L"MorphPeakFilter/Radius", radius},
             {L"MorphPeakFilter/MinThreshold", 1},
             {L"MorphPeakFilter/MaxThreshold", 65535},
             {L"MorphPeakFilter/NumPtPairs", pairs},
             {L"MorphPeakFilter/Contrast50PercentValue", 2000}},
            [radius](Product& p) {
                // An opening removes bright details smaller than the box and keeps the rest of the
                // image, as opposed to the top-hat, which keeps the details.
                cv::morphologyEx(p.lo, p.peer, cv::MORPH_OPEN, Rect(2 * radius + 1));
            },
            true);
}
BENCHMARK(BM_MorphPeakFilter)
        ->ArgNames({"R", "pairs"})
        ->Args({2, 8})
        ->Args({1, 2})
        ->Args({6, 16})
        ->Args({9, 24})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

void BM_DirectedMorphPeak(benchmark::State& state) {
    const int r = int(state.range(0));
    cv::Mat mask;
    {
        // Half the mask's side: r 0 gives 1 (a 3 x 3 mask), and r 9 gives 2 + 7 / 4 = 3 (7 x 7).
        // Every offset from Mask must lie within -R to R, since adding R turns it into an index
        // into the Mat.
        const int R = r < 2 ? 1 : 2 + (r - 2) / 4;
        mask = cv::Mat::zeros(2 * R + 1, 2 * R + 1, CV_8U);
        for (const auto& q : DirectedMorphPeak::Mask(r, 0))
            mask.at<uint8_t>(q.line + R, q.column + R) = 1;
    }
    // The peer holds mask by reference, which is fine because NodeBeside finishes before mask goes
    // out of scope. Dilation takes the maximum over the pixels the mask marks. No plain form is
    // asked for, so the output is not compared.
    NodeBeside<DirectedMorphPeak>(state, L"directed" + std::to_wstring(r),
                                  {{L"DirectedMorphPeak/RadiusAndPairs", r},
                                   {L"DirectedMorphPeak/Contrast50PercentValue", 2000}},
                                  [&mask](Product& p) { cv::dilate(p.lo, p.peer, mask); });
}
BENCHMARK(BM_DirectedMorphPeak)->Arg(0)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GreaterThanLineAvg(benchmark::State& state) {
    NodeBeside<GreaterThanLineAvg>(
            state, L"lineavg", {{L"Threshold/AverageOffset50PercentValue", 1500}}, [](Product& p) {
                // Collapses each line to one sum, giving a Mat of 4000 x 1. A sum can reach 2048 *
                // 65535 = 134,215,680, far more than 16 bits hold.
                cv::reduce(p.lo, p.scratch, 1, cv::REDUCE_SUM, CV_64F);
                // Must come before the loop, which writes through row views into this Mat.
                p.peer.create(p.lo.size(), CV_16U);
                for (int y = 0; y < p.lo.rows; ++y) {
                    // The mean is taken over non-zero pixels only, so the empty belt does not pull
                    // it down. A line of zeros has n = 0 and gets mean 0 instead of a division by
                    // zero.
                    const int n = cv::countNonZero(p.lo.row(y));
                    const double mean = n ? p.scratch.at<double>(y) / n : 0.0;
                    // A view on one line of peer; its size and type already fit, so threshold
                    // writes in place instead of allocating.
                    cv::Mat row = p.peer.row(y);
                    // A line with sum 12000 over 3 non-zero pixels has mean 4000 and limit 5500:
                    // 5500 becomes 0 and 5501 stays.
                    cv::threshold(p.lo.row(y), row, int(mean) + 1500, 0, cv::THRESH_TOZERO);
                }
            },
            true);
}
BENCHMARK(BM_GreaterThanLineAvg)->UseManualTime()->Unit(benchmark::kMillisecond);

// OpenCV's adaptiveThreshold takes 8 bits only: its peer is a histogram and a threshold
// per window.
void BM_AdaptiveGreaterThan(benchmark::State& state) {
    const int windows = int(state.range(0)), mode = int(state.range(1));
    NodeBeside<AdaptiveGreaterThan>(
            state, L"adaptive" + std::to_wstring(windows) + L"_" + std::to_wstring(mode),
            {{L"AdaptiveGreaterThan/NumWindows", windows}, {L"AdaptiveGreaterThan/Mode", mode}},
            [windows](Product& p) {
                // n is the number of windows per side and d the number that fit side by side. For
                // 25 windows n is 5 and d is 3; for 9 they are 3 and 2; any other count gives one
                // window over the whole image.
                const int n = windows == 25 ? 5 : windows == 9 ? 3 : 1, d = (n + 1) / 2;
                const int ww = kWidth / d, wh = kLines / d;
                p.peer.create(p.lo.size(), CV_16U);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        const cv::Rect window(j * (ww / 2), i * (wh / 2), ww, wh);
                        cv::Mat hist;
                        const int size[] = {1024};
                        // The upper bound is exclusive, so 65536 lets the value 65535 count. With
                        // 1024 bins each covers 64 values.
                        const float range[] = {0, 65536};
                        const float* ranges[] = {range};
                        const int channel = 0;
                        cv::Mat part = p.lo(window);
                        cv::calcHist(&part, 1, &channel, cv::Mat(), hist, 1, size, ranges);
                        cv::Mat out = p.peer(window);
                        // The limit is a fixed 20000 and does not come from the histogram, which
                        // is built for its cost alone. Where windows overlap, the later one writes
                        // the same result again.
                        cv::threshold(part, out, 20000, 0, cv::THRESH_TOZERO);
                    }
            },
            true);
}
// Four runs: 1, 9 and 25 windows in mode 0, then 25 windows in mode 2.
BENCHMARK(BM_AdaptiveGreaterThan)
        ->ArgNames({"windows", "mode"})
        ->ArgsProduct({{1, 9, 25}, {0}})
        ->Args({25, 2})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

}  // namespace
