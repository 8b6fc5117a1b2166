// The image frame counts every pixel of a 16-bit image into a histogram over 1..65535 and
// then smooths it and derives its display window and thresholds.
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "util/Histogram.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>


#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 4000;
constexpr int64_t kPixels = int64_t{kWidth} * kLines;

// Bright belt with a darker product in the middle third and a few dead pixels (0, which
// lies outside the histogram's range).
const std::vector<uint16_t>& Image() {
    static const std::vector<uint16_t> image = [] {
        std::vector<uint16_t> img(static_cast<size_t>(kPixels));
        uint32_t state = 2463534242u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        for (int y = 0; y < kLines; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t r = next();
                const bool product = x > kWidth / 3 && x < 2 * kWidth / 3 && y > 500 && y < 3500;
                uint32_t v = product ? 18000 + (r % 20000) : 60000 + (r % 3000);
                if ((r >> 20) == 0) v = 0;
                img[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(v);
            }
        }
        return img;
    }();
    return image;
}

void Fill(Histogram& h) { h.Add(Image().data(), Image().size()); }

void ReportImages(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.counters["images_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// The whole image added as one run, against OpenCV's calcHist over the same pixels and the
// same classes (1..65535) in the same run, both on one thread. Counter "vs_calcHist": Add
// time / calcHist time.
void BM_HistogramAdd(benchmark::State& state) {
    cv::setNumThreads(1);  // one thread on each side
    const std::vector<uint16_t>& image = Image();
    Histogram h(1, 65535, true);
    cv::Mat mat(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(image.data()));
    cv::Mat cvHist;
    const int channels[] = {0};
    const int histSize[] = {65535};
    const float range[] = {1.0f, 65536.0f};
    const float* ranges[] = {range};
    SideBySide run;
    run.Run(
            state,
            [&] {
                h.Reset();
                h.Add(image.data(), image.size());
                benchmark::DoNotOptimize(h.GetPeakCount());
            },
            [&] {
                cv::calcHist(&mat, 1, channels, cv::Mat(), cvHist, 1, histSize, ranges);
                benchmark::DoNotOptimize(cvHist.data);
            });
    // Same pixels, same classes: the counts must agree.
    if (cvHist.at<float>(0, 30000 - 1) != static_cast<float>(h.GetCount(30000)))
        state.SkipWithError("calcHist counted differently");
    ReportImages(state);
    run.Report(state, "calcHist", true);
}
BENCHMARK(BM_HistogramAdd)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// One Add call per pixel, as a caller that has single values does it.
void BM_HistogramAddEachValue(benchmark::State& state) {
    const std::vector<uint16_t>& image = Image();
    Histogram h(1, 65535, true);
    const uint64_t before = HeapAllocations();
    for (auto _ : state) {
        h.Reset();
        for (uint16_t v : image) h.Add(v);
        benchmark::DoNotOptimize(h.GetPeakCount());
    }
    const uint64_t allocations = HeapAllocations() - before;
    ReportImages(state);
    ReportHeapAllocations(state, allocations);
}
BENCHMARK(BM_HistogramAddEachValue)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Smooth(window, passes, normalise) over 65535 classes filled from the image.
void BM_HistogramSmooth(benchmark::State& state) {
    const int window = static_cast<int>(state.range(0));
    const int passes = static_cast<int>(state.range(1));
    Histogram h(1, 65535, true);
    Fill(h);
    for (auto _ : state) {
        h.Add(30000);  // makes the curve stale again
        h.Smooth(window, passes, true);
        benchmark::DoNotOptimize(h.GetSmoothed(30000));
    }
}
BENCHMARK(BM_HistogramSmooth)
        ->ArgNames({"window", "passes"})
        ->Args({5, 1})
        ->Args({16, 2})
        ->Args({31, 3})
        ->Unit(benchmark::kMicrosecond);

// What the image frame and the adaptive threshold read once the curve is current.
void BM_HistogramThresholds(benchmark::State& state) {
    Histogram h(1, 65535, true);
    Fill(h);
    h.Smooth(16, 2, true);
    const uint64_t before = HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.GetThreshold(50));
        benchmark::DoNotOptimize(h.GetAutoThreshold());
        benchmark::DoNotOptimize(h.GetPercentileFromBottom(10));
        benchmark::DoNotOptimize(h.GetPercentileFromTop(90));
    }
    const uint64_t allocations = HeapAllocations() - before;
    ReportHeapAllocations(state, allocations);
}
BENCHMARK(BM_HistogramThresholds)->Unit(benchmark::kMicrosecond);

}  // namespace
