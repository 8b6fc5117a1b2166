// Window messages handled per second from four posting threads, and the display bitmap's draw
// of a 4096 x 2000 image into the 768 x 770 view. Each runs its toolkit peer interleaved on the
// same load (the toolkit's own cross-thread posted events; the toolkit's scaled draw of the same
// 8-bit picture). Reported time is ours alone; counter "vs_toolkit" = our time / the peer's.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "imagefile/CDib.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

constexpr int kThreads = 4;
constexpr int kPerThread = 25000;

struct Counter : CWnd {
    int handled = 0;
    Counter() {
        MapMessage(WM_USER + 1, [this](WPARAM, LPARAM) -> LRESULT { return ++handled; });
    }
};

struct Receiver : QObject {
    std::atomic<int> handled{0};
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++handled;
        return true;
    }
};

template <class Post, class Done, class Serve>
double RunLoad(Post post, Done done, Serve serve) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) post(t, i);
        });
    while (!done()) serve();
    for (auto& th : threads) th.join();
    return Seconds(start);
}

void BM_PostedMessagesFromFourThreads(benchmark::State& state) {
    ui::test::Start();
    Counter target;
    target.Create(L"bench", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0);
    Receiver peer;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        target.handled = 0;
        const double t = RunLoad([&](int th, int i) { ::PostMessage(target, WM_USER + 1, th, i); },
                                 [&] { return target.handled == kThreads * kPerThread; },
                                 [] { ui::PumpUntilIdle(); });
        peer.handled = 0;
        theirs += RunLoad(
                [&](int, int) { QCoreApplication::postEvent(&peer, new QEvent(QEvent::User)); },
                [&] { return peer.handled == kThreads * kPerThread; },
                [&] { QCoreApplication::sendPostedEvents(&peer); });
        ours += t;
        state.SetIterationTime(t);
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
    state.counters["vs_toolkit"] = ours / theirs;
}
BENCHMARK(BM_PostedMessagesFromFourThreads)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CDibDraw4096x2000Into768x770(benchmark::State& state) {
    ui::test::Start();
    CDib dib(nullptr, 4096, 2000, DIB_PALETTE_GRAY);
    for (int i = 0; i < 4096 * 2000; ++i)
        dib.GetBits()[i] = uint8_t(26 + (i * 31 + i / 4096) % 220);
    CBitmap view;
    CDC dc;
    view.CreateBitmap(768, 770);
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&view);
    // The peer: the same rows and colour table as a toolkit image, drawn scaled and upright.
    QImage indexed(dib.GetBits(), 4096, 2000, 4096, QImage::Format_Indexed8);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const auto& q = dib.GetColorTable()[i];
        table[i] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    indexed.setColorTable(table);
    QPainter* p = ui::PainterOf(dc);
    const dib::Rect dest{0, 0, 768, 770}, src{0, 0, 4096, 2000};
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(dib.Draw(&dc, dest, src, 0, 1));
        const double t = Seconds(start);
        start = Clock::now();
        p->save();
        p->setTransform(QTransform(1, 0, 0, -1, 0, 770));  // bottom-up rows
        p->drawImage(QRect(0, 0, 768, 770), indexed);
        p->restore();
        theirs += Seconds(start);
        ours += t;
        state.SetIterationTime(t);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["vs_toolkit"] = ours / theirs;
}
BENCHMARK(BM_CDibDraw4096x2000Into768x770)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
