// The image pages' hot paths beside OpenCV on the same data: the points of one surface frame
// (400 traces of 512 values in false perspective) against cv::resize of the same 400 x 512
// values to the frame's width, and one scrolling-image row of 2048 samples mapped through
// per-column offsets and gains against cv::convertScaleAbs of the row. Each fails above twice
// the peer's time or on any heap allocation; a surface frame's preparation fails on any heap
// allocation, the frame as drawn is reported beside.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "platform/ui/App.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/panels/ScrollingImage.h"
#include "tools/Probix/panels/Surface.h"

namespace {

constexpr int FrameWidth = 1400, FrameHeight = 900;

void Verdict(benchmark::State& state, SideBySide& run, const char* name, const char* peer) {
    const double n = double(std::max<int64_t>(1, int64_t(state.iterations())));
    std::fprintf(stderr, "%s: %.2f us, %s %.2f us, %.2fx, %.1f allocations per run\n", name, run.oursSeconds / n * 1e6,
                 peer, run.peerSeconds / n * 1e6, run.peerSeconds > 0 ? run.oursSeconds / run.peerSeconds : 0.0,
                 double(run.allocations) / n);
    run.Report(state, peer, true);
    // Judged on the steady state: the library's first probes run one or ten iterations, where
    // one cold call (lazy binding, caches) outweighs the rest.
    if (run.oursSeconds >= 0.01 && run.peerSeconds > 0 && run.oursSeconds > 2 * run.peerSeconds)
        state.SkipWithError("more than twice the peer's time");
}

void BM_SurfacePoints(benchmark::State& state) {
    std::vector<std::vector<uint16_t>> history(400, std::vector<uint16_t>(Surface::Samples));
    for (size_t t = 0; t < history.size(); ++t)
        for (size_t k = 0; k < Surface::Samples; ++k)
            history[t][k] = uint16_t(8000 + 6000 * std::sin(0.02 * double(k) + 0.1 * double(t)) + (k * 7919 % 300));
    cv::Mat block(400, int(Surface::Samples), CV_16U), wide;
    for (int t = 0; t < 400; ++t)
        for (int k = 0; k < int(Surface::Samples); ++k) block.at<uint16_t>(t, k) = history[size_t(t)][size_t(k)];
    cv::resize(block, wide, cv::Size(FrameWidth, 400), 0, 0, cv::INTER_LINEAR);  // its buffers made once
    std::vector<POINT> points(Surface::Samples);
    int64_t sum = 0;
    SideBySide run;
    run.Run(state, [&] {
        for (int t = 0; t < 400; ++t) {
            Surface::TracePoints(Surface::TraceOf(2 * t + 1, FrameWidth, FrameHeight), history[size_t(t)], points.data());
            sum += points[Surface::Samples / 2].y;
        }
        benchmark::DoNotOptimize(sum);
    }, [&] {
        cv::resize(block, wide, cv::Size(FrameWidth, 400), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(wide.data);
    });
    Verdict(state, run, "SurfacePoints", "cv_resize");
}
BENCHMARK(BM_SurfacePoints)->UseManualTime()->MinTime(0.3)->Unit(benchmark::kMicrosecond);

void BM_ImageRow(benchmark::State& state) {
    constexpr size_t N = 2048;
    std::vector<uint16_t> samples(N), offsets(N);
    std::vector<float> gains(N);
    for (size_t j = 0; j < N; ++j) {
        samples[j] = uint16_t(1000 + (j * 7919) % 3000);
        offsets[j] = uint16_t(900 + j % 200);
        gains[j] = 0.05f + float(j % 17) * 0.01f;
    }
    std::vector<uint32_t> row(N);
    cv::Mat in(1, int(N), CV_16U, samples.data()), out;
    cv::convertScaleAbs(in, out, 0.08, -72);
    SideBySide run;
    run.Run(state, [&] {
        ScrollingImage::MapRow(samples.data(), N, offsets, gains, row.data());
        benchmark::DoNotOptimize(row.data());
    }, [&] {
        cv::convertScaleAbs(in, out, 0.08, -72);
        benchmark::DoNotOptimize(out.data);
    });
    Verdict(state, run, "ImageRow", "cv_convertScaleAbs");
}
BENCHMARK(BM_ImageRow)->UseManualTime()->MinTime(0.3)->Unit(benchmark::kMicrosecond);

class NoLines : public ViewModel::IViewModel {
public:
    CVNQ::Detector* GetSelectedDetector() override { return nullptr; }
    size_t TakeLines(CVNQ::Detector*, const void*, DiodeLine&, const std::function<void(const DiodeLine&)>&) override {
        return 0;
    }
};

// One surface frame: its preparation (the lines taken, every trace's points worked out)
// judged by its allocations, and the whole frame as drawn (the polylines of the device
// context) with its time and allocations reported beside.
void BM_SurfaceFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    NoLines model;
    Surface surface;
    surface.SetViewModel(&model);
    surface.Show(true);
    surface.OnResize(FrameWidth, FrameHeight);
    surface.history.assign(Surface::Capacity, std::vector<uint16_t>(Surface::Samples, 12000));
    surface.Render();  // the context's first use made
    uint64_t prepared = 0, drawn = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        surface.PrepareFrame();
        const uint64_t between = HeapAllocations();
        surface.Render();
        prepared += between - before;
        drawn += HeapAllocations() - between;
    }
    state.counters["drawn_heap_allocs_per_frame"] = double(drawn) / double(state.iterations());
    state.counters["traces"] = double(surface.tracesDrawn);
    ReportHeapAllocations(state, prepared);
}
BENCHMARK(BM_SurfaceFrame)->MinTime(0.3)->Unit(benchmark::kMillisecond);

}  // namespace
