// The scope window's per-block drawing of 2048 dual-energy pixels in blocks of 16 lines, mode
// by mode (a 10 kHz line gives a block every 1.6 ms: each mode must stay at or below 160 µs),
// its traces beside QPainter::drawPoints of the same points into a QImage of the same size
// (vs_qpainter, at or below 1 wanted), and the Fit and 4x copies beside cv::resize (nearest)
// of the same region (vs_opencv, at or below 1 wanted). No allocation per block; the copy
// writes straight into the window's bitmap, so it allocates nothing either.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "LineScopeLib/scope/ScopeWnd.h"
#include "bench/support/SideBySide.h"
#include "platform/ui/Dc.h"
#include "platform/ui/UiTest.h"

namespace {

constexpr int kPixels = 2048, kLines = 16, kH = CLScopeWnd::kHeight;

struct Block {
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> stamps;
    Block() : low(size_t(kPixels) * kLines), high(size_t(kPixels) * kLines), stamps(kLines) {
        for (size_t i = 0; i < low.size(); ++i) {
            low[i] = uint16_t(20000 + (i * 2654435761u >> 16) % 20000);
            high[i] = uint16_t(low[i] / 2 + 3000);
        }
        for (int j = 0; j < kLines; ++j) stamps[size_t(j)] = uint32_t(j * 1000);
    }
};

void BM_ScopeBlock(benchmark::State& state) {
    ui::test::Start();
    const int mode = int(state.range(0));
    Block b;
    CLScopeWnd wnd;
    wnd.Setup(kPixels, false);
    scope::MatRecorder acryl, fe;
    acryl.Start();
    scope::CopyView view;
    const uint64_t before = HeapAllocations();
    for (auto _ : state) {
        switch (mode) {
        case 0: wnd.DrawTraces(b.low.data(), b.high.data(), kPixels, false, false); break;
        case 1:
            wnd.DrawScatter(b.low.data(), b.high.data(), 0, kPixels, false, false, &acryl, &fe);
            break;
        case 2: wnd.DrawTimestamps(kLines, b.stamps.data()); break;
        case 3:
            wnd.DrawAdjustmentTraces(b.low.data(), kPixels, kLines, false, false);
            wnd.DrawIllumination(b.low.data(), kPixels, kLines, false, false, true);
            break;
        default: break;
        }
        wnd.Present(view, mode == 0);
    }
    ReportHeapAllocations(state, HeapAllocations() - before);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ScopeBlock)
        ->ArgName("mode")  // 0 traces with grid, 1 scatter, 2 time stamps, 3 adjustment
        ->DenseRange(0, 3)
        ->Unit(benchmark::kMicrosecond);

void BM_ScopeTracesVsDrawPoints(benchmark::State& state) {
    ui::test::Start();
    Block b;
    CLScopeWnd wnd;
    wnd.Setup(kPixels, false);
    QImage image(kPixels, kH, QImage::Format_BGR888);
    image.fill(Qt::black);
    std::vector<QPoint> low(kPixels), high(kPixels);
    SideBySide run;
    run.Run(
            state, [&] { wnd.DrawTraces(b.low.data(), b.high.data(), kPixels, false, false); },
            [&] {
                // The same points, erased and drawn again, as the trace does.
                QPainter p(&image);
                p.setPen(Qt::black);
                p.drawPoints(low.data(), kPixels);
                p.drawPoints(high.data(), kPixels);
                for (int i = 0; i < kPixels; ++i) {
                    low[size_t(i)] = QPoint(i, kH - 1 - b.low[size_t(i)] / 128);
                    high[size_t(i)] = QPoint(i, kH - 1 - b.high[size_t(i)] / 128);
                }
                p.setPen(QColor(0, 243, 251));
                p.drawPoints(low.data(), kPixels);
                p.setPen(QColor(0, 251, 11));
                p.drawPoints(high.data(), kPixels);
            });
    run.Report(state, "qpainter", true);
}
BENCHMARK(BM_ScopeTracesVsDrawPoints)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ScopeCopyVsResize(benchmark::State& state) {
    ui::test::Start();
    const int zoom = int(state.range(0));  // -1 Fit
    scope::ScopePicture pic;
    pic.Create(kPixels, kH);
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kPixels; ++x) pic.Put(x, row, {uint8_t(x), uint8_t(row), 7});
    const int clientW = 1008;
    CBitmap bmp;
    bmp.CreateBitmap(clientW, kH);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&bmp);
    scope::CopyView view;
    view.zoom = zoom;
    view.points = kPixels;
    view.scroll = 50;
    int x0 = 0, width = 0;
    view.Source(kPixels, clientW, x0, width);
    const cv::Mat source(kH, kPixels, CV_8UC3, const_cast<uint8_t*>(pic.Bits()), pic.Stride());
    cv::Mat out(kH, zoom < 0 ? clientW : width * zoom, CV_8UC3);
    const CRect client(0, 0, clientW, kH);
    cv::setNumThreads(1);  // one thread, as the copy has
    SideBySide run;
    run.Run(
            state, [&] { scope::CopyPicture(dc, pic, client, view); },
            [&] {
                cv::resize(source(cv::Rect(x0, 0, width, kH)), out, out.size(), 0, 0,
                           cv::INTER_NEAREST);
            });
    benchmark::DoNotOptimize(out.data);
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_ScopeCopyVsResize)
        ->ArgName("zoom")
        ->Arg(-1)
        ->Arg(4)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

}  // namespace
