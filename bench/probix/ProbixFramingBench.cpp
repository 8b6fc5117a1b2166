// A byte stream of 1024-diode line records framed into lines, each line added to the
// detector's line statistics; beside OpenCV doing the same job on the same stream in the same
// run. Counters: lines_per_s, vs_opencv (ours / OpenCV's time) and the heap check (a line
// allocates nothing once its length is stable). The run fails above three times OpenCV's time
// or below 15,000 lines per second.
// Ours hunts each record's sync bytes, reads its header, decodes and masks the words, and adds
// the line: its RMS, every diode's extremes, and the extremes of every module channel (the
// module's diodes but its first and last; channel 0 also takes diode 0). With collect:1 every
// diode stores its sample in its ring of 1000 and renews its running sums and standard
// deviation (two divisions and a root per diode and line), and every module channel stores its
// 62 samples of the line in its own ring and renews its deviation.
// OpenCV, per line of the stream: bitwise_and of the words (their place known, no sync hunt),
// meanStdDev, min/max into the diodes' extremes, reduce to the module extremes; with
// collect:1 the line into its row of a 1000-line ring, accumulate/accumulateSquare less the
// row it replaces, and the deviation of every diode from the sums. The module channels' rings
// are ours only.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "detectors/link/DiodeLineReceiver.h"
#include "tools/Probix/access/Detector.h"

namespace {

constexpr int kDiodes = 1024;
constexpr int kLines = 512;
constexpr int kModules = 16;
constexpr int kPerModule = kDiodes / kModules;
constexpr int kRing = 1000;
constexpr int kRecord = 6 + 2 * kDiodes;

std::vector<uint8_t> Stream() {
    std::vector<uint8_t> bytes;
    uint32_t state = 2463534242u;
    for (int n = 0; n < kLines; ++n) {
        const uint8_t header[] = {
                0x55, 0xAA, uint8_t(n), uint8_t(n >> 8), uint8_t(kDiodes), uint8_t(kDiodes >> 8)};
        bytes.insert(bytes.end(), header, header + 6);
        for (int k = 0; k < kDiodes; ++k) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint16_t v = uint16_t(12000 + state % 4000);
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

// The same statistics in OpenCV's terms.
struct PeerStatistics {
    const cv::Mat mask{1, kDiodes, CV_16UC1, cv::Scalar(0x3FFF)};
    cv::Mat line{1, kDiodes, CV_16UC1};
    cv::Mat low{1, kDiodes, CV_16UC1, cv::Scalar(0xFFFF)},
            high{1, kDiodes, CV_16UC1, cv::Scalar(0)};
    cv::Mat moduleLow{kModules, 1, CV_16UC1, cv::Scalar(0xFFFF)};
    cv::Mat moduleHigh{kModules, 1, CV_16UC1, cv::Scalar(0)};
    cv::Mat lineLow, lineHigh;
    cv::Mat ring{kRing, kDiodes, CV_32FC1, cv::Scalar(0)};
    int position = 0;
    int count = 0;
    cv::Mat sum{1, kDiodes, CV_64FC1, cv::Scalar(0)}, squares{1, kDiodes, CV_64FC1, cv::Scalar(0)};
    cv::Mat old, term, variance;
    cv::Mat deviation{1, kDiodes, CV_32FC1, cv::Scalar(0)};
    cv::Scalar mean, rms;

    void Add(const uint8_t* words, bool collect) {
        const cv::Mat raw(1, kDiodes, CV_16UC1, const_cast<uint8_t*>(words));
        cv::bitwise_and(raw, mask, line);
        cv::meanStdDev(line, mean, rms);
        cv::min(line, low, low);
        cv::max(line, high, high);
        const cv::Mat modules = line.reshape(1, kModules).colRange(1, kPerModule - 1);
        cv::reduce(modules, lineLow, 1, cv::REDUCE_MIN);
        cv::reduce(modules, lineHigh, 1, cv::REDUCE_MAX);
        cv::min(lineLow, moduleLow, moduleLow);
        cv::max(lineHigh, moduleHigh, moduleHigh);
        const uint16_t first = line.at<uint16_t>(0);
        moduleLow.at<uint16_t>(0) = std::min(moduleLow.at<uint16_t>(0), first);
        moduleHigh.at<uint16_t>(0) = std::max(moduleHigh.at<uint16_t>(0), first);
        if (!collect) return;
        cv::Mat slot = ring.row(position);
        cv::accumulate(line, sum);
        cv::accumulateSquare(line, squares);
        slot.convertTo(old, CV_64F);
        cv::subtract(sum, old, sum);
        cv::multiply(old, old, old);
        cv::subtract(squares, old, squares);
        line.convertTo(slot, CV_32F);
        if (++position == kRing) position = 0;
        if (count < kRing) ++count;
        if (count < 2) return;
        const double n = count, ratio = n / (n - 1);
        cv::multiply(sum, sum, term, 1.0 / (n * n));
        cv::addWeighted(squares, ratio / n, term, -ratio, 0.0, variance);
        cv::max(variance, 0.0, variance);
        cv::sqrt(variance, variance);
        variance.convertTo(deviation, CV_32F);
    }
    void Receive(const std::vector<uint8_t>& stream, bool collect) {
        for (int y = 0; y < kLines; ++y) Add(stream.data() + size_t(y) * kRecord + 6, collect);
    }
    // What both sides hold: the same extremes, and deviations within float rounding.
    bool Matches(const LineStatistics& ours, bool collect) const {
        for (int i = 0; i < kDiodes; ++i) {
            const ChannelTrend& c = ours.DiodeChannels[size_t(i)];
            if (c.Minimum != low.at<uint16_t>(i) || c.Maximum != high.at<uint16_t>(i)) return false;
            const float d = deviation.at<float>(i);
            if (collect && std::abs(c.StandardDeviation - d) > 1e-4f * d) return false;
        }
        for (int m = 0; m < kModules; ++m) {
            const ChannelTrend& c = ours.ModuleChannels[size_t(m)];
            if (c.Minimum != moduleLow.at<uint16_t>(m) || c.Maximum != moduleHigh.at<uint16_t>(m))
                return false;
        }
        return true;
    }
};

struct Statistics {
    CVNQ::Detector* detector;
    bool collect;
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
        detector->LineStatistics.AddLine(*args->Diodes, collect);
    }
};

void BM_FramingAndLineStatistics(benchmark::State& state) {
    cv::setNumThreads(1);
    const bool collect = state.range(0) != 0;
    const std::vector<uint8_t> stream = Stream();
    CVNQ::Detector detector(nullptr, new CVNQ::IConnectionProperties);
    detector.Info.NumberOfModules = 16;
    detector.Info.DiodesPerModule = 64;
    detector.Info.ApplyModuleGeometry();
    Detector::DiodeLineReceiver receiver;
    receiver.Mask = 0x3FFF;
    Statistics statistics{&detector, collect};
    receiver.NewLine.Subscribe(&statistics, &Statistics::OnLine);
    receiver.Receive(stream.data(), int32_t(stream.size()));  // sizes the buffers and channels

    PeerStatistics peer;
    peer.Receive(stream, collect);  // the same first pass
    SideBySide run;
    run.Run(
            state,
            [&] {
                receiver.Receive(stream.data(), int32_t(stream.size()));
                benchmark::DoNotOptimize(detector.LineStatistics.Rms);
            },
            [&] {
                peer.Receive(stream, collect);
                benchmark::DoNotOptimize(peer.rms[0]);
            });
    if (!peer.Matches(detector.LineStatistics, collect))
        state.SkipWithError("the statistics differ from OpenCV's");
    const double lineCount = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lineCount));
    state.counters["lines_per_s"] = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    run.Report(state, "opencv", true);
    if (run.peerSeconds > 0 && run.oursSeconds > 3 * run.peerSeconds)
        state.SkipWithError("framing and statistics take more than three times OpenCV's time");
    if (run.oursSeconds > 0 && lineCount / run.oursSeconds < 15000)
        state.SkipWithError("fewer than 15000 lines per second");
}
BENCHMARK(BM_FramingAndLineStatistics)
        ->ArgName("collect")
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMicrosecond);

}  // namespace
