// One CL calculation per image is the fat-analysis line's hot path: each image's every
// pixel needs two absorbances and a ratio. The peer computes just those with OpenCV (log of
// both layers, then their quotient); the calculation must not be slower and must not touch
// the heap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/Trace.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/machine/Machine.h"
#include "bench/support/SideBySide.h"
#include "tessaro/nodes/analysis/GV.h"

// The program binds no sinks.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 1000;

// A product over the middle of the belt: ratios around the thresholds, low-energy values
// over all bands; air at the sides.
struct DualImage {
    cv::Mat lo = cv::Mat(kLines, kWidth, CV_16U), hi = cv::Mat(kLines, kWidth, CV_16U);
    DualImage() {
        std::mt19937 rng(28);
        std::uniform_int_distribution<int> low(10000, 64900);
        std::uniform_real_distribution<double> ratio(1.15, 1.35);
        for (int l = 0; l < kLines; ++l)
            for (int c = 0; c < kWidth; ++c) {
                const bool product = c > 200 && c < 1850;
                const uint16_t v = uint16_t(product ? low(rng) : 2000 + c % 100);
                const double a = std::log(65535.0 / (65535.0 - v));
                lo.at<uint16_t>(l, c) = v;
                hi.at<uint16_t>(l, c) =
                        uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-a / ratio(rng))));
            }
    }
};

const DualImage& Image() {
    static const DualImage image;
    return image;
}

// The machine of the calculator: a GV5-Q, GV5-P or GV7 with the DK16 detector.
class BenchMachine {
public:
    explicit BenchMachine(int machineType) {
        testsupport::WriteBytes(folder_ / "machine.ini",
                                testsupport::IniBytes("[MachineIdentification]\nMachineType=" +
                                                      std::to_string(machineType) +
                                                      "\n[Acquisition]\nLineType=2\n"));
        CreateMachine(folder_.SystemPath() + L"\\");
        if (!GetMachine() || !GV::SelectCalculator()) std::abort();
    }
    ~BenchMachine() {
        GV::Release();
        DeleteMachine();
    }

private:
    testsupport::ScratchFolder folder_{"clbench"};
};

CLRequest Request() {
    CLRequest q;
    q.LowLayer = Image().lo.ptr<uint16_t>();
    q.HighLayer = Image().hi.ptr<uint16_t>();
    q.Width = kWidth;
    q.ColumnCount = kWidth;
    q.LineCount = kLines;
    return q;
}

// The peer: absorbances of both layers and their ratio.
struct Peer {
    cv::Mat a, b, la, lb, ratio;
    void operator()() {
        Image().lo.convertTo(a, CV_64F, -1.0, 65535.0);
        Image().hi.convertTo(b, CV_64F, -1.0, 65535.0);
        cv::log(a, la);
        cv::log(b, lb);
        cv::divide(lb, la, ratio);
        benchmark::DoNotOptimize(ratio.data);
    }
};

void CalculateCL(benchmark::State& state, int machineType) {
    BenchMachine machine(machineType);
    CLRequest q = Request();
    CLResult r;
    Peer peer;
    GV::CalculateCL(&q, &r);
    peer();
    SideBySide run;
    run.Run(
            state, [&] { GV::CalculateCL(&q, &r); }, peer);
    run.Report(state, "opencv_log_divide", true);
    state.counters["CL"] = r.CL;
    state.counters["weight"] = r.Weight;
}

void BM_CalculateCL_GV5_default(benchmark::State& state) { CalculateCL(state, 20); }
void BM_CalculateCL_GV5P_DK16(benchmark::State& state) { CalculateCL(state, 19); }
void BM_CalculateCL_GV7(benchmark::State& state) { CalculateCL(state, 13); }

void PerPixel(benchmark::State& state, int machineType) {
    BenchMachine machine(machineType);
    CLRequest q = Request();
    std::vector<double> map(size_t(kWidth) * kLines);
    Peer peer;
    GV::CalculateCLPerPixel(&q, map.data());
    peer();
    SideBySide run;
    run.Run(
            state, [&] { GV::CalculateCLPerPixel(&q, map.data()); }, peer);
    run.Report(state, "opencv_log_divide", true);
}

void BM_CalculateCLPerPixel_GV5_default(benchmark::State& state) { PerPixel(state, 20); }

BENCHMARK(BM_CalculateCL_GV5_default)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCL_GV5P_DK16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCL_GV7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCLPerPixel_GV5_default)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
