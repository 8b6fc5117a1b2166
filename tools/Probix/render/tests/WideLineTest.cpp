#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QSize>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"
#include "tools/Probix/render/RenderQt.h"
#include "tools/Probix/render/WideLine.h"

namespace {

constexpr uint32_t Ink = 0xFF32CD32u, Paper = 0xFF000000u;

struct Picture {
    QImage image;
    Picture(int w, int h) : image(w, h, QImage::Format_RGB32) { image.fill(Paper); }
    Render::PixelTarget Target() {
        return {reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(), image.bytesPerLine() / 4};
    }
    bool Inked(int x, int y) const {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) == Ink;
    }
    int Count() const {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += Inked(x, y);
        return n;
    }
    // Pixels inked here with no inked pixel of the other picture at most one pixel away.
    int Strays(const Picture& other) const {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (!Inked(x, y)) continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) near = other.Inked(x + dx, y + dy);
                n += !near;
            }
        return n;
    }
};

TEST(WideLineTest, PixelCentresInsideTheLineAreInked) {
    struct Case {
        const char* what;
        std::vector<Render::PointF> points;
        float width;
        int inked;       // pixels in all (-1: not counted)
        int x, y;        // one that must be inked (-1: none)
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
            // Centres 9.5 and 10.5 lie within 10 -+ 0.75; columns 2 ... 19 (flat caps).
            {"horizontal 1.5", {{2, 10}, {20, 10}}, 1.5f, 2 * 18, 2, 9},
            // 3.5 ... 6.5: the centre on the near edge is out, the one on the far edge in.
            {"vertical 3", {{5, 0}, {5, 8}}, 3.0f, 3 * 8, 6, 7},
            {"thinner than a pixel draws one", {{0, 4.2f}, {10, 4.2f}}, 0.3f, 10, 9, 4},
            {"a point draws nothing", {{6, 6}, {6, 6}}, 2.0f, 0, -1, -1},
            {"far off the picture", {{-1e9f, -1e9f}, {1e9f, -1e9f}}, 2.0f, 0, -1, -1},
            {"through the picture from far away", {{-1e7f, 3}, {1e7f, 3}}, 2.0f, 2 * 32, 31, 2},
            {"not finite", {{0, 0}, {inf, 3}, {nan, 4}, {1, nan}}, 2.0f, 0, -1, -1},
            // At the apex of a V only the join covers the pixel above the joint: bevelled on
            // the outer side up to 2 pixels of width, rounded above.
            {"bevel on the outer side", {{5, 20}, {15, 5}, {25, 20}}, 2.0f, -1, 15, 4},
            {"round join", {{5, 20}, {15, 5}, {25, 20}}, 4.0f, -1, 15, 3},
    };
    for (const Case& c : cases) {
        Picture p(32, 24);
        Render::StrokePolyline(p.Target(), c.points, c.width, Ink);
        if (c.inked >= 0) {
            EXPECT_EQ(p.Count(), c.inked) << c.what;
        }
        if (c.x >= 0) {
            EXPECT_TRUE(p.Inked(c.x, c.y)) << c.what;
        }
    }
}

// A noisy trace as the Diodes page draws it, against the toolkit's aliased pen of the same
// width, caps and joins: the same pixels give or take one.
TEST(WideLineTest, MatchesTheToolkitsPenOnANoisyTrace) {
    std::vector<Render::PointF> trace;
    QPolygonF polygon;
    for (int c = 0; c < 380; ++c) {
        const float y = 150.0f + 100.0f * std::sin(0.05f * float(c)) + float((c * 7919) % 37) - 18.0f;
        trace.push_back({10.0f + float(c), y});
        polygon << QPointF(10.0 + c, double(y));
    }
    for (const float width : {1.5f, 2.0f, 3.0f, 4.0f}) {
        Picture ours(400, 300), theirs(400, 300);
        Render::StrokePolyline(ours.Target(), trace, width, Ink);
        {
            QPainter painter(&theirs.image);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(QBrush(QColor(Ink)), width, Qt::SolidLine, Qt::FlatCap,
                                width > 2.0f ? Qt::RoundJoin : Qt::BevelJoin));
            painter.drawPolyline(polygon);
        }
        // Lines on whole coordinates put pixel centres on their edges: the same pixels exactly.
        Picture oursStraight(100, 80), theirsStraight(100, 80);
        const std::vector<std::vector<Render::PointF>> straight = {{{20, 10}, {20, 60}}, {{30, 30}, {90, 30}}, {{40, 70}, {80, 70}}};
        {
            QPainter painter(&theirsStraight.image);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(QBrush(QColor(Ink)), width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            for (const auto& line : straight) {
                Render::StrokePolyline(oursStraight.Target(), line, width, Ink);
                painter.drawLine(QPointF(line[0].x, line[0].y), QPointF(line[1].x, line[1].y));
            }
        }
        EXPECT_EQ(oursStraight.image, theirsStraight.image) << width;
        const int n = theirs.Count();
        ASSERT_GT(n, 380) << width;
        EXPECT_EQ(ours.Strays(theirs), 0) << width;
        EXPECT_EQ(theirs.Strays(ours), 0) << width;
        EXPECT_LT(std::abs(ours.Count() - n), n / 20) << width << ": " << ours.Count() << " against " << n;
    }
}

// A filled trace over the stored background (taken from its tinted copy) and over a target
// drawn on since (blended in place) gives the same picture, frame after frame.
TEST(WideLineTest, FilledTraceOverTheBackgroundTheSameBothWays) {
    ui::test::Start();
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, L"Graph", WS_POPUP, CRect(0, 0, 200, 120), nullptr, 0));
    Render::D3DDevice device;
    ASSERT_TRUE(device.Create(&window));
    device.Resize(200, 120);
    Render::D2DRenderer renderer;
    ASSERT_TRUE(renderer.AttachDevice(device));
    renderer.brushes->aliases[L"Fill"] = L"0x6032CD32";
    renderer.brushes->aliases[L"Band"] = L"0x7f404040";
    const Render::SolidColorBrush* fill = renderer.brushes->GetBrush(L"Fill");
    const Render::SolidColorBrush* trace = renderer.brushes->GetBrush(L"LimeGreen");
    std::vector<Render::PointF> points{{10, 110}};
    for (int c = 10; c < 190; ++c) points.push_back({float(c), 60.0f + 40.0f * std::sin(0.1f * float(c))});
    points.push_back({189, 110});
    auto frame = [&](bool drawnOn, const Render::SolidColorBrush* colour) {
        EXPECT_TRUE(renderer.BeginDraw());
        EXPECT_TRUE(renderer.RestoreBackground());
        // Off the picture: nothing changes, but the target no longer counts as the background.
        if (drawnOn) renderer.FillRectangle({-20, -20, -10, -10}, trace);
        renderer.DrawTrace(points, 110, trace, 1.5f, colour);
        renderer.EndDraw();
        return device.Buffer()->image.copy();
    };
    ASSERT_TRUE(renderer.BeginDraw());
    renderer.Clear({0, 0, 0, 1});
    for (float x = 0; x < 200; x += 40) renderer.FillRectangle({x, 0, x + 20, 120}, renderer.brushes->GetBrush(L"Band"));
    renderer.StoreBackground();
    renderer.EndDraw();
    const QImage blended = frame(true, fill);
    EXPECT_EQ(frame(false, fill), blended);
    EXPECT_EQ(frame(false, fill), blended) << "the tinted copy is kept";
    EXPECT_NE(blended.pixel(100, 108), blended.pixel(100, 2)) << "the area under the trace is filled";
    // Another colour tints anew.
    const QImage red = frame(true, renderer.brushes->GetBrush(L"Red"));
    EXPECT_EQ(frame(false, renderer.brushes->GetBrush(L"Red")), red);
    EXPECT_NE(red, blended);
    renderer.ReleaseResources();
    window.DestroyWindow();
}

}  // namespace
