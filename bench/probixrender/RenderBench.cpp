// FourierTransform of 512 samples against cv::dft of the same samples (fails above twice its
// time), and one frame of the Diodes page (a 4096-diode detector at 1024 x 768: bands, grid,
// labels and the filled trace) against QPainter::drawPolyline of the trace's points on an
// image of the same size (fails above 1.5 times its time or above 16 ms). Both report their
// heap allocations per frame or transform and fail on any.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "platform/ui/App.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/panels/DiodeTrace.h"
#include "tools/Probix/render/Statistics.h"

namespace {

void BM_FourierTransform512(benchmark::State& state) {
    FourierTransform ours(512);
    std::vector<float> input(512);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(1000 + 300 * std::sin(0.07 * double(i)) + (i * 7919 % 31));
    cv::Mat in(1, 512, CV_32F, input.data()), out;
    cv::dft(in, out, cv::DFT_COMPLEX_OUTPUT);  // its buffers made once, as ours are
    SideBySide run;
    run.Run(state, [&] {
        ours.Transform(input.data());
        benchmark::DoNotOptimize(ours.real.data());
    }, [&] {
        cv::dft(in, out, cv::DFT_COMPLEX_OUTPUT);
        benchmark::DoNotOptimize(out.data);
    });
    std::fprintf(stderr, "FourierTransform512: %.2f us, cv::dft %.2f us, %.2fx, %.1f allocations per transform\n",
                 run.oursSeconds / double(state.iterations()) * 1e6, run.peerSeconds / double(state.iterations()) * 1e6,
                 run.peerSeconds > 0 ? run.oursSeconds / run.peerSeconds : 0.0,
                 double(run.allocations) / double(state.iterations()));
    run.Report(state, "cv_dft", true);
    if (run.peerSeconds > 0 && run.oursSeconds > 2 * run.peerSeconds)
        state.SkipWithError("the transform takes more than twice cv::dft's time");
}
BENCHMARK(BM_FourierTransform512)->UseManualTime()->MinTime(0.3)->Unit(benchmark::kMicrosecond);

class Model : public ViewModel::IViewModel {
public:
    CVNQ::Detector* GetSelectedDetector() override { return detector; }
    size_t TakeLines(CVNQ::Detector*, const void*, DiodeLine&, const std::function<void(const DiodeLine&)>&) override {
        return 0;
    }
    CVNQ::Detector* detector = nullptr;
};

class Connected : public CVNQ::Detector {
public:
    using Detector::Detector;
    bool IsConnected() override { return true; }
};

void BM_DiodesFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    Connected detector(nullptr, new CVNQ::IConnectionProperties);
    detector.Info.NumberOfModules = 16;
    detector.Info.DiodesPerModule = 256;
    detector.Info.TotalDiodes = 4096;
    Model model;
    model.detector = &detector;
    CWnd page;
    page.CreateEx(0, L"Page", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0);
    DiodeTraceGraph graph;
    graph.Create(&page);
    graph.SetViewModel(&model);
    graph.Move(CRect(0, 0, 1024, 768));
    graph.Show(true);
    graph.SetPaused(true);  // the frame as drawn; the values are set once below
    graph.Paint(nullptr);
    std::vector<float> values(4096);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(2000 + 1500 * std::sin(0.01 * double(i)) + (i * 7919 % 200));
    graph.chart.Left().FindSeries(L"Diodes").SetValues(values);
    graph.Paint(nullptr);

    // The same points the trace draws (one per pixel column) on an image of the same size.
    QImage image(1024, 768, QImage::Format_RGB32);
    QPolygonF points;
    const GraphSeries& trace = graph.chart.Left().FindSeries(L"Diodes");
    const int columns = int(graph.plotWidth + 0.5f);
    const uint64_t k = (uint64_t(values.size()) << 16) / uint64_t(columns);
    for (int c = 0; c < columns; ++c)
        points << QPointF(graph.plotRect.left + float(c), graph.ValueY(trace, values[(uint64_t(c) * k) >> 16]));
    SideBySide run;
    QPainter p(&image);  // begun once, as ours is
    const QPen pen(QColor(50, 205, 50), 1.5);
    p.setPen(pen);
    uint64_t peerAllocations = 0;
    run.Run(state, [&] { graph.Paint(nullptr); }, [&] {
        const uint64_t before = HeapAllocations();
        p.drawPolyline(points);
        peerAllocations += HeapAllocations() - before;
    });
    p.end();
    std::fprintf(stderr,
                 "DiodesFrame: %.2f ms, drawPolyline %.2f ms, %.2fx, %.1f allocations per frame (drawPolyline alone %.1f)\n",
                 run.oursSeconds / double(state.iterations()) * 1e3, run.peerSeconds / double(state.iterations()) * 1e3,
                 run.peerSeconds > 0 ? run.oursSeconds / run.peerSeconds : 0.0,
                 double(run.allocations) / double(state.iterations()),
                 double(peerAllocations) / double(state.iterations()));
    run.Report(state, "drawPolyline", true);
    const double frame = run.oursSeconds / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["frame_ms"] = frame * 1e3;
    if (graph.framesDrawn < 2) state.SkipWithError("no frame drawn");
    if (run.peerSeconds > 0 && run.oursSeconds > 1.5 * run.peerSeconds)
        state.SkipWithError("a frame takes more than 1.5 times drawPolyline's time");
    if (frame > 0.016) state.SkipWithError("a frame takes more than 16 ms");
    graph.Close();
    page.DestroyWindow();
}
BENCHMARK(BM_DiodesFrame)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace
