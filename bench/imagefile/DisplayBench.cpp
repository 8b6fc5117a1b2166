// Display conversion of a 2048 x 4000 detector image: the unscaled conversion into a bitmap of
// its own size, and its rotated fit into the 1024 x 512 view. OpenCV does the nearest
// comparable work on the same pixels in the same run (a scale to 8 bits with a flip, and a
// nearest-neighbour resize to the fit, its rotation and a scale to 8 bits): counter
// "vs_opencv".
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "bench/support/SideBySide.h"
#include "imagefile/CDib.h"

// The program's sinks are bound in ImageFileBench.cpp.
namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 4000;

const std::vector<uint16_t>& Image() {
    static const std::vector<uint16_t> image = [] {
        std::vector<uint16_t> img(size_t(kWidth) * kLines);
        uint32_t state = 2463534242u;
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const bool product = x > kWidth / 3 && x < 2 * kWidth / 3 && y % 800 < 500;
                img[size_t(y) * kWidth + x] =
                        uint16_t(product ? 18000 + state % 20000 : 60000 + state % 3000);
            }
        return img;
    }();
    return image;
}

// One thread for OpenCV as for the conversion, and none of its workers allocating while
// ours are counted.
void SingleThreadedOpenCv() { cv::setNumThreads(1); }

void BM_DisplayConvertFullSize(benchmark::State& state) {
    SingleThreadedOpenCv();
    const std::vector<uint16_t>& image = Image();
    CDib dib(nullptr, kWidth, kLines, DIB_PALETTE_GRAY);
    dib.SetTransferCurve(image.data(), DIB_PIXEL_UINT16, kWidth, kLines, 0, 65535, 50, 50,
                         DIB_SHAPE_LINEAR, false);
    const cv::Mat src(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(image.data()));
    cv::Mat scaled, flipped;
    // The first large conversion makes the bitmap's level table; later ones allocate nothing.
    dib.FillRegion(image.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, kWidth, kLines}, kWidth, 50, 50,
                   0, false, 0);
    SideBySide run;
    run.Run(
            state,
            [&] {
                dib.FillRegion(image.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, kWidth, kLines},
                               kWidth, 50, 50, 0, false, 0);
                benchmark::DoNotOptimize(dib.GetBits());
            },
            [&] {
                src.convertTo(scaled, CV_8U, 219.0 / 65535.0, 26.0);
                cv::flip(scaled, flipped, 0);
                benchmark::DoNotOptimize(flipped.data);
            });
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_DisplayConvertFullSize)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_DisplayFitInto1024x512(benchmark::State& state) {
    SingleThreadedOpenCv();
    const std::vector<uint16_t>& image = Image();
    CDib dib(nullptr, 1024, 512, DIB_PALETTE_GRAY);
    dib.SetTransferCurve(image.data(), DIB_PIXEL_UINT16, kWidth, kLines, 0, 65535, 50, 50,
                         DIB_SHAPE_LINEAR, false);
    const cv::Mat src(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(image.data()));
    cv::Mat rotated, fitted, scaled;
    dib.FillRotated(image.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, kWidth, kLines}, kWidth, 50, 50,
                    0, 0, 1.0, false, 0);
    SideBySide run;
    run.Run(
            state,
            [&] {
                dib.FillRotated(image.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, kWidth, kLines},
                                kWidth, 50, 50, 0, 0, 1.0, false, 0);
                benchmark::DoNotOptimize(dib.GetBits());
            },
            [&] {
                // Only the fitted pixels are read and turned, as the conversion does.
                cv::resize(src, fitted, cv::Size(512, 1024), 0, 0, cv::INTER_NEAREST);
                cv::rotate(fitted, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
                rotated.convertTo(scaled, CV_8U, 219.0 / 65535.0, 26.0);
                benchmark::DoNotOptimize(scaled.data);
            });
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_DisplayFitInto1024x512)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
