/*
 * Sets up graph axes, histogram diagrams and framed graphs, draws them on canvases, and checks
 * both the numbers left in the objects and the pixels of known colours. Axes get their ranges
 * before they are drawn, while a histogram diagram takes its ranges from the histogram during
 * drawing. Drawing also fixes the plot area, which the tests read back from the rectangle they
 * passed in.
 */
#include <gtest/gtest.h>

#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"
#include "util/GraphFrame.h"
#include "util/Histogram.h"

namespace {

using ui::test::Canvas;

constexpr COLORREF kBars = 0xFF0000;  // blue in the colour-reference order

}  // namespace

TEST(GraphAxes, RangesDecimalsAndTimeSteps) {
    GraphAxes a;
    EXPECT_EQ(a.SetRangeX(0, 10, -3, 0), 1);
    EXPECT_EQ(a.xLabelsEvery, 1);
    EXPECT_EQ(a.xTickStep, 1.0);
    // A label distance of 20 divided by 4 gives a tick every 5 and a label at every fourth tick.
    // The -3 and 0 given for x are no usable distance and division, and that axis falls back to 1
    // for both.
    EXPECT_EQ(a.SetRangeY(0, 100, 20, 4), 4);
    EXPECT_EQ(a.yTickStep, 5.0);
    a.SetDecimalsX(7);
    EXPECT_EQ(a.GetDecimalsX(), 5);
    a.SetDecimalsX(-1);
    EXPECT_EQ(a.GetDecimalsX(), 0);

    const time_t start = a.TimeFromSeconds(86400.0 * 365);
    EXPECT_EQ(a.SetTimeRangeX(start, start + 7200), 1);
    EXPECT_TRUE(a.timeAxis);
    // Two hours become 24 ticks of 300 seconds, with a label at every second one, so every ten
    // minutes.
    EXPECT_EQ(a.xTickStep, 300.0);
    EXPECT_EQ(a.xLabelsEvery, 2);
    EXPECT_EQ(a.SetTimeRangeX(start, start + 30), 30);
    EXPECT_EQ(a.xTickStep, 2.5);
    EXPECT_EQ(a.xLabelsEvery, 30);
    EXPECT_EQ(fmod(a.xMin, 60.0), 0.0);
    EXPECT_EQ(a.TimeFromSeconds(a.SecondsFromTime(start)), start);
}

TEST(GraphAxes, PixelsAndDataConvertBothWays) {
    Canvas c(400, 300);
    GraphAxes a;
    a.SetRangeX(-50, 150, 50, 2);
    a.SetRangeY(0, 1000, 200, 2);
    CRect r(0, 0, 400, 300);
    a.Draw(&c.dc, r);
    ASSERT_TRUE(a.plotValid);
    EXPECT_EQ(a.plotLeft, r.left);
    EXPECT_EQ(a.plotBottom, r.bottom);
    for (auto [x0, y0] : {std::pair{-50.0, 0.0}, {37.5, 420.0}, {150.0, 1000.0}}) {
        double x = x0, y = y0;
        a.DataToPixel(x, y);
        a.PixelToData(x, y);
        EXPECT_NEAR(x, x0, 1e-9);
        EXPECT_NEAR(y, y0, 1e-9);
    }
    double x = 150, y = 1000;
    a.DataToPixel(x, y);
    // The largest y lies on the top edge, since pixel rows count downwards while data values grow
    // upwards.
    EXPECT_NEAR(x, r.right, 1e-9);
    EXPECT_NEAR(y, r.top, 1e-9);
}

TEST(GraphAxes, GridLeavesTheAxesSolid) {
    Canvas c(400, 300);
    GraphAxes a;
    a.SetRangeX(0, 100, 20, 2);
    a.SetRangeY(0, 100, 20, 2);
    CRect r(0, 0, 400, 300);
    a.Draw(&c.dc, r);
    // No dotted grid line runs along an axis: grey meets an axis only where a grid line
    // crosses it, once per labelled tick.
    int greyOnAxes = 0;
    for (int y = r.top; y < r.bottom; ++y) greyOnAxes += c.dc.GetPixel(r.left, y) != 0;
    for (int x = r.left; x < r.right; ++x) greyOnAxes += c.dc.GetPixel(x, r.bottom) != 0;
    // Labels every 20 from 0 to 100 make six crossings on each axis, twelve on both.
    EXPECT_LE(greyOnAxes, 12);
    EXPECT_GT(c.Count(RGB(0xA0, 0xA0, 0xA0), r), 100);  // there is a grid
}

TEST(HistoDiagram, FitsAxesToTheValuesAndDrawsColumns) {
    Histogram h(0, 4095, true);
    for (int v = 250; v <= 1234; ++v)
        for (int k = 0; k < 1 + (v % 7); ++k) h.Add(v);
    h.Smooth(5, 2, false);
    Canvas c(640, 480);
    HistoDiagram d;
    d.title = L"Histogram";
    d.footer = L"Mean";
    CRect r(0, 0, 640, 480);
    d.DrawHistogram(&c.dc, r, &h);
    EXPECT_EQ(d.xMin, 200);
    EXPECT_EQ(d.xMax, 1300);
    // The axis spans 1100, cut into ticks of 22 with a label at every fifth: ten label steps of
    // 110.
    EXPECT_EQ(d.xTickStep, 22);
    EXPECT_EQ(d.xLabelsEvery, 5);
    EXPECT_EQ(d.yMax, h.GetPeakCount());
    EXPECT_GT(c.Count(kBars, r), 1000);
    EXPECT_GT(c.Count(RGB(255, 0, 0), r), 10);  // the mean line
    ui::test::SaveGallery(ui::ImageOf(c.bmp)->copy(), "histogram-diagram");
}

TEST(HistoDiagram, EmptyOrMissingHistogramDrawsBareAxes) {
    Histogram empty(0, 100, false);
    for (Histogram* h : {&empty, static_cast<Histogram*>(nullptr)}) {
        Canvas c(320, 240);
        HistoDiagram d;
        CRect r(0, 0, 320, 240);
        d.DrawHistogram(&c.dc, r, h);
        EXPECT_EQ(d.xMax, 100);
        EXPECT_EQ(d.yMax, 10);
        EXPECT_EQ(c.Count(kBars, CRect(0, 0, 320, 240)), 0);
    }
}

TEST(HistoDiagram, ZeroSizedPlotAreaDrawsNothing) {
    Histogram h(0, 1000, false);
    // With one value counted, missing columns are due to the area and not to an empty histogram.
    h.Add(500);
    for (CRect r : {CRect(0, 0, 40, 40), CRect(0, 0, 0, 0), CRect(10, 10, 5, 5)}) {
        Canvas c(100, 100);
        HistoDiagram d;
        d.DrawHistogram(&c.dc, r, &h);
        EXPECT_FALSE(d.plotValid) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_EQ(c.Count(kBars, CRect(0, 0, 100, 100)), 0);
    }
}

// The histogram window's statistics line of a 16-bit image, in its 764-pixel window: the line
// shrinks until it fits; at its own 12 points it would lose both ends.
TEST(GraphFrame, AFooterWiderThanTheFrameShrinksUntilItFits) {
    const std::wstring line =
            L"#: 4915200   Range: 1 - 65535   Most freq.: 65535 (4915200)  Avg: 32767.50   "
            L"StdDev: 18918.46   AutoThres: 32768";
    Canvas c(764, 420);
    GraphFrame f;
    f.footer = line;
    f.footerSize = 12;
    CRect r(0, 0, 764, 420);
    f.Draw(&c.dc, r);
    // No pixel has these starting values: right stays -1 when no black pixel is found, and the
    // assertion below then ends the test before the edges are compared.
    int left = 764, right = -1;
    for (int y = 380; y < 420; ++y)
        for (int x = 0; x < 764; ++x)
            if (c.dc.GetPixel(x, y) == 0) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0) << "no footer drawn";
    EXPECT_GE(left, 2);
    EXPECT_LE(right, 761);
    EXPECT_GT(right - left, 600);  // still the whole line, not a few words
    CFont twelve;
    twelve.CreateFont(12 * 96 / 72, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_ROMAN,
                      L"Arial");
    CFont* old = c.dc.SelectObject(&twelve);
    EXPECT_GT(c.dc.GetTextExtent(line).cx, 764);  // the case the shrinking is for
    // The old font goes back before twelve is destroyed, because a font must not be deleted while
    // a device context has it selected.
    c.dc.SelectObject(old);
}
