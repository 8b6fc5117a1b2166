// The value bar as a person sees it: drawn into a bitmap and read back pixel by pixel.
#include <gtest/gtest.h>

#include <cfloat>
#include <cwchar>
#include <cmath>
#include <limits>

#include "gui/statistics/ValueBarPainter.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"

namespace gp = Gdiplus;

namespace {

enum class Seen { Background, Red, Green, Yellow, Other };

// What the eye sees of a half-transparent fill over white.
Seen Look(gp::Color c) {
    const int r = c.GetR(), g = c.GetG(), b = c.GetB();
    if (r > 240 && g > 240 && b > 240) return Seen::Background;
    if (r > 200 && g < 170 && b < 170) return Seen::Red;
    if (g > 200 && r < 170 && b < 170) return Seen::Green;
    if (r > 200 && g > 200 && b < 170) return Seen::Yellow;
    return Seen::Other;
}

const char* Name(Seen s) {
    static const char* names[] = {"background", "red", "green", "yellow", "other"};
    return names[int(s)];
}

class ValueBar : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        bitmap_ = std::make_unique<gp::Bitmap>(640, 80);
        graphics_ = std::make_unique<gp::Graphics>(bitmap_.get());
        graphics_->Clear(gp::Color(0xFFFFFFFF));
        stat_.valueId = 7;
        stat_.decimalPlaces = 0;
        image_ = new ImageInfo(nullptr);
        image_->AddRef();
    }
    void TearDown() override { image_->Release(); }
    // Limits low reject, low accept, nominal, high accept, high reject.
    void Limits(double lr, double la, double n, double ha, double hr) {
        stat_.lowerLimit = lr, stat_.lowerWarning = la, stat_.nominal = n;
        stat_.upperWarning = ha, stat_.upperLimit = hr;
    }
    void Paint(bool compact = false, bool showStatistic = false, int selector = 0) {
        ValueBarPainter().Paint(*graphics_, rect_, &stat_, image_, compact, showStatistic,
                                selector);
    }
    gp::Color Pixel(int x, int y) {
        gp::Color c;
        bitmap_->GetPixel(x, y, &c);
        return c;
    }
    gp::ARGB Rgb(int x, int y) { return Pixel(x, y).GetValue() & 0xFFFFFF; }
    // The strip's x of a value over [0, 100]: -20 to 120 over 560 pixels, 4 per unit.
    int X(double v) const { return rect_.left + int(std::lround((v + 20) * 4)); }

    // 560 x 40 at (20, 20): the text stays in the right quarter.
    CRect rect_{20, 20, 580, 60};
    StatisticInfo stat_;
    ImageInfo* image_ = nullptr;
    std::unique_ptr<gp::Bitmap> bitmap_;
    std::unique_ptr<gp::Graphics> graphics_;
};

TEST_F(ValueBar, BarColourByValueTypeAndValue) {
    struct Case {
        int type;
        double value;
        bool rejectHigh;
        Seen bar;
    };
    const Case cases[] = {
            {0, -5, false, Seen::Red},    {0, 10, false, Seen::Yellow},
            {0, 50, false, Seen::Green},  {0, 110, false, Seen::Green},
            {0, 110, true, Seen::Red},    {1, 30, false, Seen::Green},
            {1, -1, false, Seen::Red},    {2, 50, false, Seen::Green},
            {2, 101, false, Seen::Red},   {3, 10, false, Seen::Yellow},
            {3, 50, false, Seen::Green},  {3, 90, false, Seen::Yellow},
            {3, 101, false, Seen::Red},   {5, 50, false, Seen::Green},
            {11, -3, false, Seen::Red},   {8, 50, false, Seen::Green},
            {10, 50, false, Seen::Green}, {10, 25, false, Seen::Red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        graphics_->Clear(gp::Color(0xFFFFFFFF));
        stat_.setupPage = c.type;
        stat_.rejectHighWeights = c.rejectHigh;
        stat_.lastValue = c.value;
        // Type 10: the moving average 10 moves the accept band 20..80 to 30..90.
        stat_.lastSecondValue = 10;
        Limits(0, 20, 50, 80, 100);
        Paint();
        // The start of the strip, clear of every mark.
        EXPECT_STREQ(Name(Look(Pixel(rect_.left + 3, rect_.top + 3))), Name(c.bar));
    }
}

TEST_F(ValueBar, MarksAtTheLimitsInTheirColours) {
    stat_.setupPage = 3;  // five zones: every mark
    Limits(0, 20, 50, 80, 100);
    stat_.lastValue = -19;  // nearly no bar
    Paint();
    const int y = rect_.top + 5;
    EXPECT_EQ(Rgb(X(0), y), 0xFF0000u);
    EXPECT_EQ(Rgb(X(20), y), 0xFFFF00u);
    EXPECT_EQ(Rgb(X(50), y), 0x00FF00u);
    EXPECT_EQ(Rgb(X(80), y), 0xFFFF00u);
    EXPECT_EQ(Look(Pixel(X(35), y)), Seen::Background);
    // The frame: black, one pixel, inside the rectangle.
    EXPECT_EQ(Rgb(rect_.left, rect_.top + 10), 0u);
    EXPECT_EQ(Rgb(rect_.right - 1, rect_.top + 10), 0u);
    EXPECT_EQ(Rgb(rect_.left + 100, rect_.bottom - 1), 0u);
    EXPECT_EQ(Look(Pixel(rect_.left + 100, rect_.bottom)), Seen::Background);
}

TEST_F(ValueBar, TheImagesOwnResultWinsOverTheLastValue) {
    stat_.setupPage = 2;
    Limits(0, 0, 50, 100, 100);
    stat_.lastValue = 90;
    auto* result = new ResultInfo();
    result->AddRef();
    result->valueId = 7;
    result->value = 10;
    image_->AddResultInfo(result);
    Paint();
    const int y = rect_.top + 5;
    EXPECT_EQ(Look(Pixel(X(5), y)), Seen::Green);
    EXPECT_EQ(Look(Pixel(X(30), y)), Seen::Background);  // not filled up to 90
}

TEST_F(ValueBar, FillStopsAtTheRightEdgeAndAValueBelowTheStripFillsNothing) {
    const int y = rect_.top + 5;
    ValueBarPainter painter;
    painter.FillValueBar(*graphics_, 0xFFFF0000, 1e9, 0, 100, rect_);
    EXPECT_EQ(Rgb(rect_.right - 1, y), 0xFF0000u);
    EXPECT_EQ(Look(Pixel(rect_.right, y)), Seen::Background);
    EXPECT_EQ(Rgb(rect_.left, y), 0xFF0000u);

    graphics_->Clear(gp::Color(0xFFFFFFFF));
    painter.FillValueBar(*graphics_, 0xFFFF0000, -1e9, 0, 100, rect_);
    for (int x = 0; x < rect_.right; x += 4)
        ASSERT_EQ(Look(Pixel(x, y)), Seen::Background) << x;  // nothing, left of it neither

    // No range (limits never set): no bar, no marks, no division by zero.
    graphics_->Clear(gp::Color(0xFFFFFFFF));
    stat_.setupPage = 2;
    Limits(0, 0, 0, 0, 0);
    stat_.lastValue = 5;
    Paint();
    EXPECT_EQ(Look(Pixel(rect_.left + 3, y)), Seen::Background);
}

TEST_F(ValueBar, AStartValueShowsNothingButBackgroundAndFrame) {
    stat_.setupPage = 2;
    Limits(0, 0, 50, 100, 100);
    stat_.ResetAccumulators();  // the maxima start at minus the largest double
    stat_.display2ndValue = 12;
    Paint(true, true, 12);
    for (int x = rect_.left + 1; x < rect_.right - 1; x += 3)
        for (int y = rect_.top + 1; y < rect_.bottom - 1; y += 3)
            ASSERT_EQ(Rgb(x, y), 0xD3D3D3u) << x << "," << y;
    EXPECT_EQ(Rgb(rect_.left, rect_.top), 0u);
    // Its text, had it been drawn, carries no number.
    EXPECT_EQ(ValueBarPainter::ValueText(stat_, -DBL_MAX), L"out of range");
    EXPECT_EQ(ValueBarPainter::ValueText(stat_, std::nan("")), L"out of range");
    EXPECT_EQ(ValueBarPainter::ValueText(stat_, DBL_MIN), L"out of range");
    wcscpy(stat_.unit, L"kg");
    stat_.decimalPlaces = 2;
    EXPECT_EQ(ValueBarPainter::ValueText(stat_, 1.5), L"1.50 kg");
}

TEST_F(ValueBar, SelectorsPickTheStatisticAndSumsHaveNoBar) {
    stat_.setupPage = 5;  // CL: the means are weighted
    stat_.meanAll = 1, stat_.weightedMeanAll = 2, stat_.sumRejected = 3, stat_.minAccepted = 4;
    stat_.lastAboveUpperLimit = 5;
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 0, 9), 2);
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 5, 9), 3);
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 10, 9), 4);
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 18, 9), 5);
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 19, 9), 9);
    stat_.setupPage = 2;
    EXPECT_EQ(ValueBarPainter::SelectorValue(stat_, 0, 9), 1);

    Limits(0, 0, 50, 100, 100);
    stat_.sumAll = 50;
    stat_.display2ndValue = 3;
    Paint(false, true, 3);  // a sum: the number only
    EXPECT_EQ(Look(Pixel(rect_.left + 3, rect_.top + 5)), Seen::Background);
}

TEST_F(ValueBar, CountBoxesByLimitsAndCount) {
    stat_.setupPage = 4;
    struct Case {
        double min, max, count;
        std::vector<gp::ARGB> boxes;
    };
    const Case cases[] = {
            {1, 3, 0, {0xC0C0C0, 0xC0C0C0, 0xC0C0C0}},
            {0, 3, 0, {0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0xAAAAAA}},
            {1, 3, 2, {0x008000, 0x008000, 0xC0C0C0}},
            {1, 3, 5, {0xFF0000, 0xFF0000, 0xFF0000}},
            {0, 3, 4, {0xFF0000, 0xFF0000, 0xFF0000, 0xFF8080}},
            {2, 3, 2, {0x00C000, 0x008000, 0xC0C0C0, 0xAAAAAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " count " << c.count);
        graphics_->Clear(gp::Color(0xFFFFFFFF));
        Limits(c.min, c.min, c.min, c.max, c.max);
        stat_.lastValue = c.count;
        Paint();
        const int n = int(c.boxes.size());
        const int b = (rect_.Width() - 2) / n - 2;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Rgb(rect_.left + 2 + i * (b + 2) + 4, rect_.top + 4), c.boxes[size_t(i)])
                    << "box " << i + 1;
        // Nothing beyond the last box.
        EXPECT_NE(Rgb(rect_.left + 2 + n * (b + 2) + 1, rect_.top + 4), c.boxes.back());
    }
    // No count to show (a start value) and limits that leave no box: no boxes, no crash.
    for (double limit : {3.0, -1.0}) {
        graphics_->Clear(gp::Color(0xFFFFFFFF));
        Limits(0, 0, 0, limit, limit);
        stat_.lastValue = limit < 0 ? 1 : DBL_MAX;
        Paint(true);
        EXPECT_EQ(Rgb(rect_.left + 6, rect_.top + 4), limit < 0 ? 0xD3D3D3u : 0xFF0000u);
    }
    // More boxes than pixels: background and frame only.
    graphics_->Clear(gp::Color(0xFFFFFFFF));
    Limits(0, 0, 0, 5000, 5000);
    stat_.lastValue = 3;
    Paint(true);
    for (int x = rect_.left + 1; x < rect_.right - 1; x += 3)
        ASSERT_EQ(Rgb(x, rect_.top + 4), 0xD3D3D3u) << x;
}

TEST_F(ValueBar, NothingWithoutImageOrForTheRejectStatistic) {
    ValueBarPainter().Paint(*graphics_, rect_, &stat_, nullptr, true, false, 0);
    stat_.valueId = -1;
    Paint(true);
    EXPECT_EQ(Rgb(rect_.left + 5, rect_.top + 5), 0xFFFFFFu);
    EXPECT_EQ(Rgb(rect_.left, rect_.top), 0xFFFFFFu);
}

}  // namespace

namespace {

// The fat sample's values (CL and fat in %, one decimal; weight in kg, two) in the main tab's
// compact bars and the image's big ones, and in bars too short for them: the text stays inside
// the frame, never over it (its glyphs once ran into the frame: half a "%" showed).
TEST_F(ValueBar, TheTextStaysInsideTheFrameAtEveryFatSampleValue) {
    struct Value {
        int page, decimals;
        const wchar_t* unit;
        double low, high, from, to, step;
    };
    const Value values[] = {{5, 1, L"%", 70, 90, 60.0, 100.0, 1.1},
                            {11, 1, L"%", 10, 30, 0.0, 40.0, 1.1},
                            {2, 2, L"kg", 0.2, 2.0, 0.2, 2.0, 0.11}};
    struct Bar {
        bool compact;
        CRect rect;
    };
    const Bar bars[] = {{true, CRect(10, 10, 246, 30)},  // a main tab row
                        {false, CRect(10, 10, 630, 58)}, // the image's rows, one view
                        {false, CRect(10, 10, 330, 40)}, // four views
                        {true, CRect(10, 10, 60, 30)},   // too short: trimmed
                        {false, CRect(10, 10, 90, 58)}};
    auto dark = [&](int x, int y) {
        const gp::Color c = Pixel(x, y);
        return c.GetR() < 128 && c.GetG() < 128 && c.GetB() < 128;
    };
    int checked = 0;
    for (const Value& value : values) {
        stat_.setupPage = value.page;
        stat_.decimalPlaces = value.decimals;
        std::wcsncpy(stat_.unit, value.unit, 31);
        Limits(value.low, value.low, (value.low + value.high) / 2, value.high, value.high);
        for (double v = value.from; v <= value.to + 1e-9; v += value.step)
            for (const Bar& bar : bars) {
                rect_ = bar.rect;
                stat_.lastValue = value.page == 5 && v > 77 && v < 78 ? 77.8 : v;
                graphics_->Clear(gp::Color(0xFFFFFFFF));
                Paint(bar.compact);
                const CRect& r = rect_;
                bool over = false;
                // The columns just inside the frame stay clear of the text.
                CPoint at;
                for (int y = r.top + 1; y < r.bottom - 1 && !over; ++y)
                    for (int x : {int(r.left) + 1, int(r.right) - 2})
                        if (!over && dark(x, y)) over = true, at = CPoint(x, y);
                // The frame stays whole: no outline or glyph drawn over it.
                for (int x = r.left; x < r.right && !over; ++x)
                    for (int y : {int(r.top), int(r.bottom) - 1})
                        if (!over && !dark(x, y)) over = true, at = CPoint(x, y);
                for (int y = r.top; y < r.bottom && !over; ++y)
                    for (int x : {int(r.left), int(r.right) - 1})
                        if (!over && !dark(x, y)) over = true, at = CPoint(x, y);
                // The text is there.
                int ink = 0;
                for (int y = r.top + 2; y < r.bottom - 2; ++y)
                    for (int x = r.left + 2; x < r.right - 2; ++x) ink += dark(x, y);
                EXPECT_FALSE(over) << stat_.lastValue << " " << r.Width() << "x" << r.Height()
                                   << ": text at " << at.x << ", " << at.y;
                EXPECT_GT(ink, 10) << stat_.lastValue << " " << r.Width() << "x" << r.Height();
                ++checked;
                if (over) return;
            }
    }
    EXPECT_GT(checked, 300);
}

}  // namespace
