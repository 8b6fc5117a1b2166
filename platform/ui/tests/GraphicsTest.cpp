/*
 * Pixel and measurement tests for the drawing classes. Drawing goes through Graphics into a memory
 * DC, and GetPixel then reads the result back from that DC. The bitmap starts out black, so a
 * pixel that is not zero counts as ink in the text tests. Text sizes are compared with one another
 * or with the ink, not with fixed numbers, which leaves room for differing font metrics. Several
 * tests close the Graphics in an inner block before they read pixels.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/ui/DcQt.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"

using namespace Gdiplus;

namespace {
// bmp is declared before dc, so dc is destroyed first, while the bitmap selected into it still
// exists. Keep that order when adding members.
struct GraphicsFixture : ::testing::Test {
    CBitmap bmp;
    CDC dc;
    void SetUp() override {
        ui::test::Start();
        bmp.CreateBitmap(200, 100);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, 200, 100, 0);
    }
};
}  // namespace

TEST_F(GraphicsFixture, TranslucentWhiteOverBlackIsGrey) {
    Graphics g(&dc);
    // 0xD4 is the alpha byte, 212 of 255. White at that alpha over black gives 255 * 212 / 255 =
    // 212 in each channel.
    SolidBrush brush(Color(0xD4FFFFFF));
    EXPECT_EQ(g.FillRectangle(&brush, 0, 0, 10, 10), Ok);
    EXPECT_EQ(dc.GetPixel(5, 5), RGB(212, 212, 212));
    // x 15 lies outside the 10 pixel wide rectangle, so it must still be black.
    EXPECT_EQ(dc.GetPixel(15, 5), RGB(0, 0, 0));
}

TEST_F(GraphicsFixture, TextureRepeatsAtItsSizeAndGradientsRunBetweenTheirColours) {
    Bitmap tile(64, 64);
    Graphics tg(&tile);
    SolidBrush blue(Color(255, 0, 0, 255)), red(Color(255, 255, 0, 0));
    tg.FillRectangle(&blue, 0, 0, 64, 64);
    // One red column at the left of the blue tile marks where each repetition begins: x 0, 64 and
    // 128 are red, while x 63 is the last blue column of the first tile.
    tg.FillRectangle(&red, 0, 0, 1, 64);
    TextureBrush texture(&tile);
    {
        Graphics g(&dc);
        g.FillRectangle(&texture, 0, 0, 200, 64);
    }
    EXPECT_EQ(dc.GetPixel(0, 10), RGB(255, 0, 0));
    EXPECT_EQ(dc.GetPixel(63, 10), RGB(0, 0, 255));
    EXPECT_EQ(dc.GetPixel(64, 10), RGB(255, 0, 0));
    EXPECT_EQ(dc.GetPixel(128, 10), RGB(255, 0, 0));
    {
        Graphics g(&dc);
        LinearGradientBrush grad(RectF(0, 70, 200, 30), Color(255, 0, 0, 0),
                                 Color(255, 255, 255, 255), 0);
        g.FillRectangle(&grad, 0, 70, 200, 30);
    }
    // The ramp rises by 255 / 200 for each pixel: about 3 at x 2, 251 at x 197 and 128 in the
    // middle. The limits leave room for rounding.
    EXPECT_LT(GetRValue(dc.GetPixel(2, 80)), 10);
    EXPECT_GT(GetRValue(dc.GetPixel(197, 80)), 245);
    EXPECT_NEAR(GetRValue(dc.GetPixel(100, 80)), 128, 6);
}

TEST_F(GraphicsFixture, StringsMeasureWrapAndAlign) {
    Graphics g(&dc);
    Font font(L"Arial Unicode MS", 16, FontStyleBold, UnitPixel);
    StringFormat fmt;
    RectF one, wide, wrapped;
    // A layout rectangle of zero size sets no limit, so this gives the natural size on one line.
    // The length -1 means the text runs to its terminating null.
    g.MeasureString(L"Start", -1, &font, RectF(0, 0, 0, 0), &fmt, &one);
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, 0, 0), &fmt, &wide);
    // There is room for one word and 4 pixels more, so the second word has to go to a second line
    // and the height nearly doubles.
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, one.Width + 4, 100), &fmt, &wrapped);
    EXPECT_GT(one.Width, 20);
    EXPECT_GT(wide.Width, one.Width * 1.8f);
    EXPECT_GT(wrapped.Height, one.Height * 1.8f);
    fmt.SetFormatFlags(StringFormatFlagsNoWrap);
    RectF single;
    // The same narrow rectangle as for the wrapped case; with NoWrap the height must stay that of
    // a single line.
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, one.Width + 4, 100), &fmt, &single);
    EXPECT_FLOAT_EQ(single.Height, one.Height);

    // Far alignment puts the ink at the right edge of the layout rectangle.
    SolidBrush white(Color(255, 255, 255, 255));
    fmt.SetAlignment(StringAlignmentFar);
    fmt.SetLineAlignment(StringAlignmentCenter);
    g.DrawString(L"II", -1, &font, RectF(0, 0, 200, 40), &fmt, &white);
    // Columns are visited from left to right, so the last assignment is the rightmost column with
    // ink. With no ink it stays -1 and the check below fails.
    int rightmost = -1;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y)
            if (dc.GetPixel(x, y) != 0) rightmost = x;
    EXPECT_GT(rightmost, 185);
}

TEST_F(GraphicsFixture, ErrorsAreKeptAsTheLastStatus) {
    // A constructor cannot return a status, so the object keeps it and later calls answer with it.
    // The cast selects the constructor for a DC, since Graphics can also be made from a bitmap.
    Graphics none(static_cast<CDC*>(nullptr));
    SolidBrush brush(Color(255, 1, 2, 3));
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(none.FillRectangle(&brush, 0, 0, 1, 1), InvalidParameter);
    Graphics g(&dc);
    // Here the Graphics is valid and the brush is missing; the failed call must also leave its
    // status behind for GetLastStatus.
    EXPECT_EQ(g.FillRectangle(nullptr, 0, 0, 1, 1), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
    TextureBrush noImage(nullptr);
    EXPECT_EQ(noImage.GetLastStatus(), InvalidParameter);
    const char junk[] = "not a picture";
    // Undecodable bytes still give an object, which carries the error and has width 0, whereas an
    // unknown resource below gives a null pointer. Callers have to test for both.
    auto bad = Bitmap::FromMemory(junk, sizeof junk);
    EXPECT_EQ(bad->GetLastStatus(), InvalidParameter);
    EXPECT_EQ(bad->GetWidth(), 0u);
    EXPECT_EQ(Bitmap::FromResource(4242), nullptr);  // unknown resource: logged, no picture
}

// Character ranges measure where DrawString puts those characters: the ink of the text drawn
// through a range's region is the ink of that part alone.
TEST_F(GraphicsFixture, CharacterRangesMeasureAndClipParts) {
    Graphics g(&dc);
    Font font(L"Arial Unicode MS", 20, FontStyleRegular, UnitPixel);
    StringFormat fmt(StringFormatFlagsNoWrap);
    // Each pair is a start index and a length. Characters 3 and 4, the colon and the space, belong
    // to neither range, which leaves a gap between the two regions.
    const CharacterRange ranges[2] = {{0, 3}, {5, 3}};  // "Lab", "Xyz"
    ASSERT_EQ(fmt.SetMeasurableCharacterRanges(2, ranges), Ok);
    const RectF layout(10, 20, 180, 40);
    Region parts[2];
    ASSERT_EQ(g.MeasureCharacterRanges(L"Lab: Xyz", -1, &font, layout, &fmt, 2, parts), Ok);
    RectF a, b;
    parts[0].GetBounds(&a);
    parts[1].GetBounds(&b);
    RectF whole;
    g.MeasureString(L"Lab: Xyz", -1, &font, layout, &fmt, &whole);
    EXPECT_FLOAT_EQ(a.X, 10);
    EXPECT_FLOAT_EQ(a.Y, 20);
    EXPECT_FLOAT_EQ(a.Height, whole.Height);
    EXPECT_GT(b.X, a.X + a.Width);
    // The second range ends with the text, so its right edge must meet the measured end of the
    // whole string, counted from the layout's left edge at 10.
    EXPECT_NEAR(b.X + b.Width, 10 + whole.Width, 1.0f);

    // Drawn white through the second region: only columns of "Xyz".
    SolidBrush white(Color(255, 255, 255, 255));
    g.SetClip(&parts[1]);
    g.DrawString(L"Lab: Xyz", -1, &font, layout, &fmt, &white);
    g.ResetClip();
    // Both start outside the bitmap, so the first pixel with ink replaces them.
    int left = 200, right = -1;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (dc.GetPixel(x, y) != 0) left = std::min(left, x), right = std::max(right, x);
    // The measured bounds are fractional: truncation rounds the left limit down, and the extra
    // column on the right admits a partly covered pixel.
    EXPECT_GE(left, int(b.X));
    EXPECT_LE(right, int(b.X + b.Width) + 1);
    // The same part drawn on its own at its measured place has ink in the same columns.
    CBitmap alone;
    alone.CreateBitmap(200, 100);
    CDC other;
    other.CreateCompatibleDC(nullptr);
    other.SelectObject(&alone);
    other.FillSolidRect(0, 0, 200, 100, 0);
    {
        Graphics og(&other);
        og.DrawString(L"Xyz", -1, &font, RectF(b.X, 20, 180, 40), &fmt, &white);
    }
    int aloneLeft = 200;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (other.GetPixel(x, y) != 0) aloneLeft = std::min(aloneLeft, x);
    EXPECT_NEAR(left, aloneLeft, 1);
    EXPECT_TRUE(parts[0].IsVisible(a.X + 1, a.Y + 1));
    EXPECT_FALSE(parts[0].IsVisible(b.X + 1, b.Y + 1));
    // The format still holds two ranges, so room for one region is refused.
    EXPECT_EQ(g.MeasureCharacterRanges(L"x", -1, &font, layout, &fmt, 1, parts), InvalidParameter);
}

// Dashed pens: a horizontal line's pixels run on and off in the style's lengths.
TEST_F(GraphicsFixture, DashedPensAlternate) {
    // Draws on a cleared bitmap and returns the run lengths along row 50, positive for lit and
    // negative for dark. A dash of 6 on and 2 off reads as 6, -2, 6, -2. The run still open at x
    // 109 is not recorded.
    const auto runs = [&](auto draw) {
        dc.FillSolidRect(0, 0, 200, 100, 0);
        draw();
        std::vector<int> lengths;
        bool on = GetRValue(dc.GetPixel(10, 50)) > 128;
        int n = 0;
        for (int x = 10; x < 110; ++x) {
            const bool lit = GetRValue(dc.GetPixel(x, 50)) > 128;
            if (lit != on) lengths.push_back(on ? n : -n), n = 0, on = lit;
            ++n;
        }
        return lengths;
    };
    // The platform's own pens: dots alternate pixel by pixel, dashes 6 on, 2 off.
    for (auto [style, on, off] : {std::tuple{PS_DOT, 1, 1}, {PS_DASH, 6, 2}}) {
        CPen pen(style, 1, RGB(255, 255, 255));
        const std::vector<int> r = runs([&] {
            CPen* old = dc.SelectObject(&pen);
            dc.MoveTo(10, 50);
            dc.LineTo(150, 50);
            // The old pen goes back before this one is destroyed at the end of the loop body, so
            // dc is not left holding it.
            dc.SelectObject(old);
        });
        // A solid or an empty line has no changes and gives no runs, which would let the loop
        // below pass without checking anything.
        ASSERT_GT(r.size(), 6u) << style;
        for (size_t i = 1; i + 1 < r.size(); ++i) EXPECT_EQ(r[i], r[i] > 0 ? on : -off) << style;
    }
    // The second graphics interface's: 3 widths on, 1 off; over pixel row 50 exactly.
    Pen pen(Color(255, 255, 255, 255), 1.0f);
    ASSERT_EQ(pen.SetDashStyle(DashStyleDash), Ok);
    const std::vector<int> r = runs([&] {
        Graphics g(&dc);
        g.DrawLine(&pen, 10, 50.5f, 150, 50.5f);
    });
    ASSERT_GT(r.size(), 6u);
    for (size_t i = 1; i + 1 < r.size(); ++i) EXPECT_EQ(r[i], r[i] > 0 ? 3 : -1);
}

// Word trimming keeps whole words and puts the ellipsis after the last one that fits: the same
// ink as those words drawn untrimmed.
TEST_F(GraphicsFixture, WordTrimmingNeverCutsAWord) {
    Font font(L"Arial Unicode MS", 16, FontStyleRegular, UnitPixel);
    SolidBrush white(Color(255, 255, 255, 255));
    // Returns a copy of the pixels and clears the bitmap first, so the two calls compared below
    // can run in either order on the same DC.
    const auto ink = [&](const std::wstring& text, float width, StringTrimming trimming) {
        dc.FillSolidRect(0, 0, 200, 100, 0);
        {
            Graphics g(&dc);
            StringFormat fmt(StringFormatFlagsNoWrap);
            fmt.SetTrimming(trimming);
            g.DrawString(text, -1, &font, RectF(0, 0, width, 40), &fmt, &white);
        }
        std::vector<COLORREF> px;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x) px.push_back(dc.GetPixel(x, y));
        return px;
    };
    Graphics g(&dc);
    StringFormat plain(StringFormatFlagsNoWrap);
    RectF dots, word, both;
    g.MeasureString(L"\u2026", -1, &font, RectF(0, 0, 0, 0), &plain, &dots);
    g.MeasureString(L"Draw\u2026", -1, &font, RectF(0, 0, 0, 0), &plain, &word);
    g.MeasureString(L"Draw Title", -1, &font, RectF(0, 0, 0, 0), &plain, &both);
    // Each width is that of the expected text plus 2 pixels: enough for that text, but not for the
    // next longer one. The last case has no room for any word, so the ellipsis stands alone.
    const struct {
        float width;
        const wchar_t* shown;
    } cases[] = {{both.Width + 2, L"Draw Title"}, {word.Width + 2, L"Draw\u2026"}, {dots.Width + 2, L"\u2026"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width);
        EXPECT_EQ(ink(L"Draw Title", c.width, StringTrimmingEllipsisWord),
                  ink(c.shown, 200, StringTrimmingNone));
    }
}
