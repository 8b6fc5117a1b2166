#include <gtest/gtest.h>

#include "platform/ui/DcQt.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"

using namespace Gdiplus;

namespace {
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
    SolidBrush brush(Color(0xD4FFFFFF));
    EXPECT_EQ(g.FillRectangle(&brush, 0, 0, 10, 10), Ok);
    EXPECT_EQ(dc.GetPixel(5, 5), RGB(212, 212, 212));
    EXPECT_EQ(dc.GetPixel(15, 5), RGB(0, 0, 0));
}

TEST_F(GraphicsFixture, TextureRepeatsAtItsSizeAndGradientsRunBetweenTheirColours) {
    Bitmap tile(64, 64);
    Graphics tg(&tile);
    SolidBrush blue(Color(255, 0, 0, 255)), red(Color(255, 255, 0, 0));
    tg.FillRectangle(&blue, 0, 0, 64, 64);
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
    EXPECT_LT(GetRValue(dc.GetPixel(2, 80)), 10);
    EXPECT_GT(GetRValue(dc.GetPixel(197, 80)), 245);
    EXPECT_NEAR(GetRValue(dc.GetPixel(100, 80)), 128, 6);
}

TEST_F(GraphicsFixture, StringsMeasureWrapAndAlign) {
    Graphics g(&dc);
    Font font(L"Arial Unicode MS", 16, FontStyleBold, UnitPixel);
    StringFormat fmt;
    RectF one, wide, wrapped;
    g.MeasureString(L"Start", -1, &font, RectF(0, 0, 0, 0), &fmt, &one);
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, 0, 0), &fmt, &wide);
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, one.Width + 4, 100), &fmt, &wrapped);
    EXPECT_GT(one.Width, 20);
    EXPECT_GT(wide.Width, one.Width * 1.8f);
    EXPECT_GT(wrapped.Height, one.Height * 1.8f);
    fmt.SetFormatFlags(StringFormatFlagsNoWrap);
    RectF single;
    g.MeasureString(L"Start Start", -1, &font, RectF(0, 0, one.Width + 4, 100), &fmt, &single);
    EXPECT_FLOAT_EQ(single.Height, one.Height);

    // Far alignment puts the ink at the right edge of the layout rectangle.
    SolidBrush white(Color(255, 255, 255, 255));
    fmt.SetAlignment(StringAlignmentFar);
    fmt.SetLineAlignment(StringAlignmentCenter);
    g.DrawString(L"II", -1, &font, RectF(0, 0, 200, 40), &fmt, &white);
    int rightmost = -1;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y)
            if (dc.GetPixel(x, y) != 0) rightmost = x;
    EXPECT_GT(rightmost, 185);
}

TEST_F(GraphicsFixture, ErrorsAreKeptAsTheLastStatus) {
    Graphics none(static_cast<CDC*>(nullptr));
    SolidBrush brush(Color(255, 1, 2, 3));
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(none.FillRectangle(&brush, 0, 0, 1, 1), InvalidParameter);
    Graphics g(&dc);
    EXPECT_EQ(g.FillRectangle(nullptr, 0, 0, 1, 1), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
    TextureBrush noImage(nullptr);
    EXPECT_EQ(noImage.GetLastStatus(), InvalidParameter);
    const char junk[] = "not a picture";
    auto bad = Bitmap::FromMemory(junk, sizeof junk);
    EXPECT_EQ(bad->GetLastStatus(), InvalidParameter);
    EXPECT_EQ(bad->GetWidth(), 0u);
    EXPECT_EQ(Bitmap::FromResource(4242), nullptr);  // unknown resource: logged, no picture
}
