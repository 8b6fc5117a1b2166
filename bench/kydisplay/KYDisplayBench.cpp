// The frame display's mapping of one 2048 × 512 16-bit frame (windowing from every fourth
// pixel of every fourth row, the look-up table, the flip into bitmap row order) at gamma 1,
// beside cv::convertScaleAbs of the same frame to 8 bits over the same window (vs_opencv, at
// or below 1 wanted). No allocation per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "bench/support/SideBySide.h"
#include "detectors/KYControl/image/KYDisplay.h"

namespace {

constexpr int kWidth = 2048, kHeight = 512;

void BM_KYDisplayMapping(benchmark::State& state) {
    std::vector<uint16_t> frame(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(1000 + (i * 2654435761u >> 12) % 50000);
    CKYDisplay display;
    if (display.Open(kWidth, kHeight, 16, nullptr, 0) != 1) {
        state.SkipWithError("display did not open");
        return;
    }
    display.PutImgDataAddress(reinterpret_cast<unsigned char*>(frame.data()));
    display.Display();  // the table of this window is made once
    const double low = display.GetWindowLow(), high = display.GetWindowHigh();
    const cv::Mat source(kHeight, kWidth, CV_16UC1, frame.data());
    cv::Mat scaled(kHeight, kWidth, CV_8UC1);
    const double alpha = 255.0 / (high - low);
    SideBySide run;
    run.Run(
            state, [&] { display.Display(); },
            [&] { cv::convertScaleAbs(source, scaled, alpha, -low * alpha); });
    benchmark::DoNotOptimize(display.GetDisplayFrame()[kWidth]);
    benchmark::DoNotOptimize(scaled.data[kWidth]);
    run.Report(state, "opencv", true);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_KYDisplayMapping)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
