// The viewer's pixel work on a 2048 x 4000 dual-energy image, each beside the nearest OpenCV
// work on the same pixels in the same run (counter "vs_opencv": ours / OpenCV's time):
// - the display transfer of a redraw (transfer table and bitmap fill) against a scale to
//   8 bits and a look-up table, with no heap allocation per redraw;
// - layer M's adaptive 3 x 3 filter (local mean and variance) against two box filters (the
//   mean of the values and of their squares);
// - the region statistics of the whole image against meanStdDev of both layers;
// - a contaminant detection run against a 13 x 13 morphological top-hat;
// - one pointer move's point statistics in contaminant mode (alone; it must stay below 2 ms);
// - the composition analysis library's pass over a file against masked meanStdDev.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/support/SideBySide.h"
#include "imagefile/CDib.h"
#include "imagefile/KQFFormat.h"
#include "tools/KQFViewer/analysis/LayerM.h"
#include "tools/KQFViewer/analysis/MorphPeak.h"
#include "tools/KQFViewer/docview/RegionStats.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/Stelvan/CompositionAnalysis.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 4000;

struct DualImage {
    std::vector<uint16_t> layer1, layer2;
};

// A belt (60000 and noise) with a product band and a few small foreign bodies.
const DualImage& Image() {
    static const DualImage image = [] {
        DualImage d;
        d.layer1.resize(size_t(kWidth) * kLines);
        d.layer2.resize(d.layer1.size());
        uint32_t state = 2463534242u;
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const bool product = x > kWidth / 3 && x < 2 * kWidth / 3 && y % 800 < 500;
                uint16_t v = uint16_t(product ? 18000 + state % 2000 : 60000 + state % 3000);
                if (product && x % 97 == 0 && y % 89 == 0) v = 40000;
                const size_t i = size_t(y) * kWidth + x;
                d.layer1[i] = v;
                d.layer2[i] = uint16_t(v / 2 + 20000);
            }
        return d;
    }();
    return image;
}

void SingleThreadedOpenCv() { cv::setNumThreads(1); }

void BM_DisplayTransfer(benchmark::State& state) {
    SingleThreadedOpenCv();
    const std::vector<uint16_t>& layer = Image().layer1;
    CDib dib(nullptr, kWidth, kLines, DIB_PALETTE_GRAY);
    const cv::Mat src(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(layer.data()));
    cv::Mat scaled, mapped;
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = uint8_t(255 - i);
    // The viewer's default transfer (linear, inverted, 50 / 50 over 0 .. 65535), made when a
    // setting changes; a redraw fills the bitmap through it. The first fill makes the
    // bitmap's level table, later redraws allocate nothing.
    dib.SetTransferCurve(layer.data(), DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR,
                         true);
    auto redraw = [&] {
        dib.FillRegion(layer.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, kWidth, kLines}, kWidth,
                       50, 50, 0, false, 1.0);
    };
    redraw();
    SideBySide run;
    run.Run(
            state,
            [&] {
                redraw();
                benchmark::DoNotOptimize(dib.GetBits());
            },
            [&] {
                src.convertTo(scaled, CV_8U, 219.0 / 65535.0, 26.0);
                cv::LUT(scaled, lut, mapped);
                benchmark::DoNotOptimize(mapped.data);
            });
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_DisplayTransfer)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_LayerMMeanAndVariance(benchmark::State& state) {
    SingleThreadedOpenCv();
    const std::vector<uint16_t>& layer2 = Image().layer2;
    std::vector<uint16_t> out(layer2.size());
    const cv::Mat src(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(layer2.data()));
    cv::Mat asFloat, mean, squares;
    SideBySide run;
    run.Run(
            state,
            [&] {
                kqfv::SmoothLayer2(layer2.data(), out.data(), kWidth, kLines);
                benchmark::DoNotOptimize(out.data());
            },
            [&] {
                src.convertTo(asFloat, CV_32F);
                cv::boxFilter(asFloat, mean, -1, cv::Size(3, 3));
                cv::sqrBoxFilter(asFloat, squares, -1, cv::Size(3, 3));
                benchmark::DoNotOptimize(squares.data);
            });
    run.Report(state, "opencv", false);
}
BENCHMARK(BM_LayerMMeanAndVariance)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The same outputs on OpenCV's side: minimum, maximum, mean and deviation of both layers and
// of the linear ratio (65536 - L1) / (65536 - L2). Counter "vs_opencv" against all of it;
// "vs_layers_meanstddev" against meanStdDev of the two layers alone.
void BM_RegionStatistics(benchmark::State& state) {
    SingleThreadedOpenCv();
    const DualImage& img = Image();
    CDocBase doc;
    doc.m_nViews = 1;
    doc.m_views[0] = {kWidth, kLines, 0, 0, PIXEL_U16, const_cast<uint16_t*>(img.layer1.data()),
                      const_cast<uint16_t*>(img.layer2.data()), nullptr, nullptr};
    kqfv::RegionStatistics stats;
    const cv::Mat l1(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(img.layer1.data()));
    const cv::Mat l2(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(img.layer2.data()));
    cv::Mat a, b, ratio;
    cv::Scalar m1, s1, m2, s2, mr, sr;
    double lo = 0, hi = 0;
    double layersOnly = 0;
    // The first pass makes the tables once; a pass allocates nothing.
    stats.Compute(doc, 0, CRect(0, 0, 1, 1), CPoint(0, 0), 0);
    SideBySide run;
    run.Run(
            state,
            [&] {
                const kqfv::RegionSummary s =
                        stats.Compute(doc, 0, CRect(0, 0, kWidth, kLines), CPoint(0, 0),
                                      KQF_FLAG_DUAL_ENERGY | KQF_FLAG_TRANSMISSION);
                benchmark::DoNotOptimize(s);
            },
            [&] {
                const auto t0 = std::chrono::steady_clock::now();
                cv::meanStdDev(l1, m1, s1);
                cv::meanStdDev(l2, m2, s2);
                layersOnly += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                cv::minMaxLoc(l1, &lo, &hi);
                cv::minMaxLoc(l2, &lo, &hi);
                l1.convertTo(a, CV_64F, -1.0, 65536.0);
                l2.convertTo(b, CV_64F, -1.0, 65536.0);
                cv::divide(a, b, ratio);
                cv::meanStdDev(ratio, mr, sr);
                cv::minMaxLoc(ratio, &lo, &hi);
                benchmark::DoNotOptimize(sr);
            });
    run.Report(state, "opencv", true);
    state.counters["vs_layers_meanstddev"] = layersOnly > 0 ? run.oursSeconds / layersOnly : 0.0;
}
BENCHMARK(BM_RegionStatistics)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The composition analysis library's pass over one file's pixels (window 20000 < L1 < 65535,
// linear ratio) against OpenCV's masked meanStdDev of both layers over the same window.
void BM_CompositionAnalysisPass(benchmark::State& state) {
    SingleThreadedOpenCv();
    const DualImage& img = Image();
    stelvan::Settings settings;
    settings.minThreshold = 20000;
    settings.logComposition = false;
    const cv::Mat l1(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(img.layer1.data()));
    const cv::Mat l2(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(img.layer2.data()));
    cv::Mat mask;
    cv::Scalar m1, s1, m2, s2;
    // The first pass makes the logarithm table once; a pass allocates nothing.
    benchmark::DoNotOptimize(stelvan::Accumulate(img.layer1.data(), img.layer2.data(), 1, 1, settings));
    SideBySide run;
    run.Run(
            state,
            [&] {
                const stelvan::FileStatistics s =
                        stelvan::Accumulate(img.layer1.data(), img.layer2.data(), kWidth, kLines, settings);
                benchmark::DoNotOptimize(s);
            },
            [&] {
                cv::inRange(l1, cv::Scalar(20001), cv::Scalar(65534), mask);
                cv::meanStdDev(l1, m1, s1, mask);
                cv::meanStdDev(l2, m2, s2, mask);
                benchmark::DoNotOptimize(s2);
            });
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_CompositionAnalysisPass)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_ContaminantDetection(benchmark::State& state) {
    SingleThreadedOpenCv();
    const kqfv::Layer16 layer{Image().layer1.data(), kWidth, kLines};
    kqfv::MorphPeakDetector d;
    d.SetContrast(5000, layer);
    const cv::Mat src(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(layer.pixels));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(13, 13));
    cv::Mat hat;
    SideBySide run;
    run.Run(
            state,
            [&] {
                d.RunDetection(layer);
                benchmark::DoNotOptimize(d.Groups().size());
            },
            [&] {
                cv::morphologyEx(src, hat, cv::MORPH_TOPHAT, kernel);
                benchmark::DoNotOptimize(hat.data);
            });
    run.Report(state, "opencv", false);
    size_t elements = 0;
    for (const auto& g : d.Groups()) elements += g.elements.size();
    state.counters["elements"] = double(elements);
}
BENCHMARK(BM_ContaminantDetection)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_PointStatisticsPerPointerMove(benchmark::State& state) {
    const kqfv::Layer16 layer{Image().layer1.data(), kWidth, kLines};
    kqfv::MorphPeakDetector d;
    int x = 700;
    for (auto _ : state) {
        d.OnPointerMove(x, 1200);
        benchmark::DoNotOptimize(d.FormatPointStatistics(x, 1200, layer));
        x = x == 700 ? 701 : 700;
    }
}
BENCHMARK(BM_PointStatisticsPerPointerMove)->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
