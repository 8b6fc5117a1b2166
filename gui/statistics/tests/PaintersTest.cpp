// The statistic pictures as a person sees them: each drawn at 720 x 540 into the build
// folder's gallery and probed pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <cfloat>

#include "gui/statistics/HistogramPainter.h"
#include "gui/statistics/StatisticPainter.h"
#include "gui/statistics/StatisticTexts.h"
#include "gui/statistics/TimelinePainter.h"
#include "gui/statistics/tests/PdfText.h"
#include "platform/text/Text.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Histogramm.h"
#include "tessaro/core/statistics/Timeline.h"

namespace gp = Gdiplus;

namespace {

constexpr int kW = 720, kH = 540;
const CRect kPicture(0, 0, kW, kH);

struct Picture {
    QImage image{kW, kH, QImage::Format_ARGB32};
    CDC dc;
    std::unique_ptr<gp::Graphics> g;
    Picture() {
        image.fill(Qt::white);
        ui::AttachImage(dc, &image);
        g = std::make_unique<gp::Graphics>(&dc);
    }
    QRgb At(int x, int y) const { return image.pixel(x, y) & 0xFFFFFF; }
    void Save(const std::string& name) {
        g.reset();
        ui::test::SaveGallery(image, name);
    }
    // Pixels inside the rectangle that the test says yes to.
    template <class Test>
    int CountIf(const CRect& r, Test test) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += test(qRed(At(x, y)), qGreen(At(x, y)), qBlue(At(x, y)));
        return n;
    }
    // Pixels of exactly that colour inside the rectangle.
    int Count(QRgb rgb, const CRect& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(x, y) == rgb;
        return n;
    }
};

constexpr QRgb kBandRed = 0xFFC0C0, kBandYellow = 0xFFFFC0, kBandGreen = 0xC0FFC0;
constexpr QRgb kDotGreen = 0x008000, kDotOrange = 0xFFA500, kDotRed = 0xFF0000;
constexpr QRgb kForest = 0x228B22;

class Painters : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        statistics::AddStatisticTexts(ui::AppModule());
    }
    // Limits low reject, low accept, nominal, high accept, high reject.
    static StatisticInfo Value(int type, double lr, double la, double n, double ha, double hr) {
        StatisticInfo s;
        s.valueId = 3, s.setupPage = type, s.decimalPlaces = 0;
        s.lowerLimit = lr, s.lowerWarning = la, s.nominal = n, s.upperWarning = ha;
        s.upperLimit = hr;
        return s;
    }
    // A time that many minutes and seconds from now (the timeline's slots start now).
    static SYSTEMTIME At(int minute, int second) {
        SYSTEMTIME now;
        plat::GetLocalTime(now);
        FILETIME ft;
        plat::SystemTimeToFileTime(now, ft);
        ft = plat::UInt64ToFileTime(plat::FileTimeToUInt64(ft) +
                                    uint64_t(minute * 60 + second) * 10000000u);
        SYSTEMTIME t;
        plat::FileTimeToSystemTime(ft, t);
        return t;
    }
};

TEST_F(Painters, TicksAndTimeLabels) {
    struct Case {
        double lo, hi;
        int decimals;
        double step;
        size_t ticks;
    } cases[] = {{0, 7, 0, 1, 8}, {0, 100, 0, 10, 11}, {0, 0.07, 2, 0.01, 8}, {5, 5, 0, 0.1, 0}};
    for (const Case& c : cases) {
        StatisticPainter p;
        p.SetValueAxis(0, c.lo, c.hi, c.decimals);
        const std::vector<double> ticks = p.GetNumericTicks(0);
        SCOPED_TRACE(c.hi);
        if (c.lo == c.hi) {
            // No width: drawn over [min, min + 1], never divided by zero.
            ASSERT_FALSE(ticks.empty());
            EXPECT_DOUBLE_EQ(ticks.front(), 5);
            EXPECT_DOUBLE_EQ(ticks.back(), 6);
            continue;
        }
        ASSERT_EQ(ticks.size(), c.ticks);
        EXPECT_NEAR(ticks[1] - ticks[0], c.step, 1e-12);
        EXPECT_NEAR(ticks.back(), c.hi, 1e-12);
    }
    EXPECT_EQ(StatisticPainter::NiceStep(0), 1);
    EXPECT_EQ(StatisticPainter::NiceStep(0.7), 1);
    EXPECT_EQ(StatisticPainter::NiceStep(2.5), 5);
    // Time axes: 5 minutes ticks every 50 s with seconds, 15 minutes every 150 s without.
    for (int range : {0, 1}) {
        Timeline t;
        t.Add(At(30, 0), 10, 0, false, 0, true);
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, Value(1, 5, 5, 10, 10, 10), t, range);
        const std::vector<int64_t> ticks = painter.GetTimeTicks(3);
        ASSERT_EQ(ticks.size(), 7u);
        EXPECT_EQ(ticks[1] - ticks[0], range == 0 ? 50 : 150);
        const std::wstring label = StatisticPainter::TimeLabel(ticks[0], ticks[1] - ticks[0] < 120);
        EXPECT_EQ(label.find(L'\n'), range == 0 ? 8u : 5u) << plat::WideToUtf8(label);
    }
    EXPECT_EQ(TimelinePainter::GetRangeLabel(1), L"15min");
    EXPECT_EQ(TimelinePainter::GetRangeLabel(7), L"");
}

// Bands and dots of a value timeline: one dot in each zone at known slots.
TEST_F(Painters, ValueTimelineGallery) {
    struct Case {
        const char* name;
        int type;
        bool highWeights;
        double values[3];   // newest slot first
        QRgb dots[3];       // their colours
        bool upperRedBand;  // a red band above the high reject limit
    } cases[] = {
            {"timeline_type0_high",
             0,
             true,
             {100, 107, 112},
             {kDotGreen, kDotOrange, kDotRed},
             true},
            {"timeline_type0",
             0,
             false,
             {100, 107, 112},
             {kDotGreen, kDotOrange, kDotOrange},
             false},
            {"timeline_type1", 1, false, {100, 85, 104}, {kDotGreen, kDotRed, kDotGreen}, false},
            {"timeline_type3", 3, false, {100, 93, 85}, {kDotGreen, kDotOrange, kDotRed}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatisticInfo s = Value(c.type, 90, 95, 100, 105, 110);
        if (c.type == 1) s = Value(1, 90, 90, 100, 100, 100);
        s.rejectHighWeights = c.highWeights;
        Timeline t;
        // Oldest first: slot 2, then 1, then the newest, 5 minutes of 2-second slots.
        for (int k = 2; k >= 0; --k) t.Add(At(0, 11 - 2 * k), c.values[k], 0, false, 0, true);
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, t, 0);
        const CRect p = painter.GetPlotRect(kPicture);
        double lo = painter.GetAxis(0).minimum, hi = painter.GetAxis(0).maximum;
        auto y = [&](double v) {
            return int(p.top + p.Height() - (v - lo) * p.Height() / (hi - lo));
        };
        // Bands in the middle of the plot, away from dots and lines.
        const int mid = (p.left + p.right) / 2;
        if (c.type == 1) {
            EXPECT_EQ(pic.At(mid, y(89)), kBandRed);
            EXPECT_EQ(pic.At(mid, y(97)), kBandGreen);
        } else {
            EXPECT_EQ(pic.At(mid, y(87)), kBandRed);
            EXPECT_EQ(pic.At(mid, y(92)), kBandYellow);
            EXPECT_EQ(pic.At(mid, y(102)), kBandGreen);
            EXPECT_EQ(pic.At(mid, y(107)), kBandYellow);
            EXPECT_EQ(pic.At(mid, y(113)), c.upperRedBand ? kBandRed : kBandYellow);
        }
        // The high reject line's label left of the plot, in red, only where the line is drawn.
        if (c.type != 1) {
            const CRect label(0, y(110) - 8, p.left, y(110) + 8);
            // Text is smoothed: red ink is red-dominated, orange ink has a middle green.
            auto red = [](int r, int g, int b) { return r > 200 && g < 110 && b < 110; };
            auto orange = [](int r, int g, int b) {
                return r > 200 && g > 130 && g < 200 && b < 90;
            };
            EXPECT_EQ(pic.CountIf(label, red) > 5, c.type != 0 || c.highWeights);
            EXPECT_GT(pic.CountIf(CRect(0, y(105) - 8, p.left, y(105) + 8), orange), 5);
        }
        for (int i = 0; i < 3; ++i) {
            const int x = int(p.right - double(i) * p.Width() / 150);
            const double v = std::clamp(c.values[i], lo, hi);
            EXPECT_EQ(pic.At(x, y(v)), c.dots[i]) << "dot " << i;
        }
        pic.Save(c.name);
    }
}

TEST_F(Painters, CountAndMovingAverageTimelines) {
    {
        StatisticInfo s = Value(4, 2, 2, 3, 5, 5);
        Timeline t;
        t.Add(At(0, 0), 8, 0, true, 0, true);
        t.Add(At(0, 2), 3, 0, false, 0, true);
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, t, 0);
        const CRect p = painter.GetPlotRect(kPicture);
        double lo = painter.GetAxis(0).minimum, hi = painter.GetAxis(0).maximum;
        auto y = [&](double v) {
            return int(p.top + p.Height() - (v - lo) * p.Height() / (hi - lo));
        };
        EXPECT_EQ(pic.At(p.left + 100, y(3.5)), kBandGreen);
        EXPECT_EQ(pic.At(p.left + 100, y(5.5)), kBandRed);
        EXPECT_EQ(pic.At(p.right, y(3)), kDotGreen);
        EXPECT_EQ(pic.At(int(p.right - p.Width() / 150.0), y(std::min(8.0, hi))), kDotRed);
        pic.Save("timeline_type4");
    }
    {
        // Moving average 100 with offsets +-3 and limits 90 to 110: the band is green
        // from 97 to 103, red outside.
        StatisticInfo s = Value(10, 90, -3, 100, 3, 110);
        Timeline t;
        for (int k = 0; k < 20; ++k) t.Add(At(0, 2 * k), k == 19 ? 106 : 100, 100, false, 0, true);
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, t, 0);
        const CRect p = painter.GetPlotRect(kPicture);
        double lo = painter.GetAxis(0).minimum, hi = painter.GetAxis(0).maximum;
        auto y = [&](double v) {
            return int(p.top + p.Height() - (v - lo) * p.Height() / (hi - lo));
        };
        const int x = p.left + p.Width() / 2;
        EXPECT_EQ(pic.At(x, y(98.5)), kBandGreen);
        EXPECT_EQ(pic.At(x, y(105)), kBandRed);
        EXPECT_EQ(pic.At(p.right - 2, y(106)), kDotRed);
        pic.Save("timeline_type10");
    }
}

TEST_F(Painters, RejectTimelines) {
    StatisticInfo s;
    s.valueId = -1, s.setupPage = 9;
    for (int k = 0; k < 4; ++k) s.SetText(k, (L"Bank " + std::to_wstring(k + 1)).c_str());
    Timeline t;
    for (int i = 0; i < 3; ++i) t.Add(At(0, 5), 0, 0, true, 0, true);
    for (int i = 0; i < 2; ++i) t.Add(At(0, 5), 0, 0, true, 1, true);
    {
        // No rejecter: the notice alone, grey and centred, no axis drawn.
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, t, 0, 0);
        EXPECT_EQ(pic.Count(0x000000, kPicture), 0);
        int minX = kW, maxX = 0, minY = kH, maxY = 0, grey = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (pic.At(x, y) == 0x808080) {
                    ++grey, minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
        ASSERT_GT(grey, 100);
        EXPECT_NEAR((minX + maxX) / 2.0, kW / 2.0, 6);
        EXPECT_NEAR((minY + maxY) / 2.0, kH / 2.0, 6);
        pic.Save("timeline_reject_0banks");
    }
    for (int banks : {1, 4}) {
        TimelinePainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, t, 0, banks);
        const CRect p = painter.GetPlotRect(kPicture);
        // N = 3 + 2 + 1 + 1; bank 0 from 0 to 3, bank 1 from 3 to 5.
        ASSERT_EQ(painter.GetAxis(0).maximum, 7);
        const int x = p.right - 2;  // the bar, beside the right axis
        auto y = [&](double c) { return int(p.bottom - c * p.Height() / 7); };
        EXPECT_EQ(pic.At(x, y(1.5)), kDotRed);
        EXPECT_EQ(pic.At(x, y(4)), kForest);
        EXPECT_EQ(pic.At(x, y(5.5)), 0xFFFFFFu);
        // Legend: one row with one bank, two rows with four.
        const CRect legend(p.left, 0, p.right, p.top);
        EXPECT_GT(pic.Count(0xFF0000, legend), 20);
        EXPECT_EQ(pic.Count(0xFFA500, legend) > 20, banks == 4);
        pic.Save("timeline_reject_" + std::to_string(banks) + "banks");
    }
}

TEST_F(Painters, HistogramGallery) {
    struct Case {
        const char* name;
        int type;
        int values;
        std::vector<QRgb> boxes;
    } cases[] = {
            {"histogram_type1", 1, 20, {kBandRed, kBandGreen}},
            {"histogram_type10", 10, 20, {kBandRed, kBandRed, kBandGreen, kBandRed, kBandRed}},
            {"histogram_empty", 3, 0, {kBandRed, kBandYellow, kBandGreen, kBandYellow, kBandRed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatisticInfo s = c.type == 1 ? Value(1, 90, 90, 100, 100, 100)
                                      : Value(c.type, 90, 95, 100, 105, 110);
        Histogramm h;
        h.SetRange(s.lowerLimit, s.upperLimit, 0);
        for (int i = 0; i < c.values; ++i) {
            h.Add(96 + i % 8);
            s.zone3.count[0] += 1;
        }
        s.countAll = c.values;
        HistogramPainter painter;
        Picture pic;
        painter.Paint(*pic.g, kPicture, s, h);
        const CRect p = painter.GetPlotRect(kPicture);
        const int n = int(c.boxes.size());
        const int bw = p.Width() / n;
        for (int j = 0; j < n; ++j) {
            // The box's left edge area, clear of its centred text.
            EXPECT_EQ(pic.At(p.left + j * bw + 3, p.top - 28), c.boxes[j]) << "box " << j;
        }
        if (c.type == 1) {
            // Two boxes of half the plot width each.
            EXPECT_EQ(pic.At(p.left + p.Width() / 2 - 2, p.top - 28), kBandRed);
            EXPECT_EQ(pic.At(p.left + p.Width() / 2 + 2, p.top - 28), kBandGreen);
        }
        if (c.type == 10) {
            // No stripes: the plot stays white away from the bars.
            EXPECT_EQ(pic.At(p.left + 5, p.top + 5), 0xFFFFFFu);
        }
        if (c.values == 0) {
            // Nothing counted: a red stripe left of the low reject limit, no bars, and every
            // box reads "0 (0.00%)".
            EXPECT_EQ(pic.At(p.left + 2, p.top + p.Height() / 2), kBandRed);
            const std::vector<std::string> lines =
                    pdftext::DrawAndRead([&](gp::Graphics& g, const CRect& page) {
                        HistogramPainter().Paint(g, page, s, h);
                    });
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "0 (0.00%) 0 (0.00%) 0 (0.00%) 0 (0.00%) 0 (0.00%)");
        }
        pic.Save(c.name);
    }
}

}  // namespace
