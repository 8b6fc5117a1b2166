// The frame conversion of the photon-counting detector on 256 rows of 2048 dual-energy pixels
// beside cv::subtract (saturating: a - b or 0) plus cv::merge (interleaving low and high) on
// the same rows; the conversion allocates nothing.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "Base/Trace.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "bench/support/SideBySide.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048;
constexpr int kRows = 256;

void BM_PhotonRowsToLines(benchmark::State& state) {
    std::vector<uint16_t> rows(static_cast<size_t>(kRows) * 2 * kWidth);
    for (int r = 0; r < kRows; ++r)
        for (int x = 0; x < kWidth; ++x) {
            const uint16_t b = static_cast<uint16_t>(1000 + (x * 7 + r) % 3000);
            rows[static_cast<size_t>(r) * 2 * kWidth + x] =
                    static_cast<uint16_t>(b + (x * 13) % 900 - 300);
            rows[static_cast<size_t>(r) * 2 * kWidth + kWidth + x] = b;
        }
    std::vector<uint16_t> out(static_cast<size_t>(kRows) * 2 * kWidth);
    // The peer reads the same rows in place: channel a and b as two strided views.
    cv::setNumThreads(1);
    const cv::Mat a(kRows, kWidth, CV_16UC1, rows.data(), 4 * kWidth);
    const cv::Mat b(kRows, kWidth, CV_16UC1, rows.data() + kWidth, 4 * kWidth);
    cv::Mat low(kRows, kWidth, CV_16UC1), merged(kRows, kWidth, CV_16UC2);
    SideBySide run;
    run.Run(
            state,
            [&] {
                ConvertPhotonRows(reinterpret_cast<const uint8_t*>(rows.data()), kRows, kWidth,
                                  out.data());
                benchmark::DoNotOptimize(out.data());
            },
            [&] {
                cv::subtract(a, b, low);
                const cv::Mat parts[2] = {low, b};
                cv::merge(parts, 2, merged);
                benchmark::DoNotOptimize(merged.data);
            });
    // Both give the same lines.
    if (std::memcmp(out.data(), merged.data, out.size() * 2) != 0)
        state.SkipWithError("lines differ");
    run.Report(state, "opencv", true);
    state.counters["lines_per_s"] =
            benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhotonRowsToLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
