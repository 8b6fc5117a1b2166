#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"

namespace {

struct DcFixture : ::testing::Test {
    void SetUp() override { ui::test::Start(); }
};

using ui::test::Canvas;

}  // namespace

TEST_F(DcFixture, BlockTransfersCombinePixelsByRasterOperation) {
    struct Case {
        DWORD rop;
        COLORREF src, dst, want;
    } cases[] = {
            {SRCPAINT, RGB(0, 255, 0), RGB(255, 0, 0), RGB(255, 255, 0)},  // green on red: yellow
            {SRCCOPY, RGB(0, 255, 0), RGB(255, 0, 0), RGB(0, 255, 0)},
            {SRCAND, RGB(0, 255, 255), RGB(255, 255, 0), RGB(0, 255, 0)},
            {SRCINVERT, RGB(255, 255, 0), RGB(255, 0, 0), RGB(0, 255, 0)},
    };
    for (const auto& c : cases) {
        Canvas src(8, 8, c.src), dst(8, 8, c.dst);
        EXPECT_TRUE(dst.dc.BitBlt(2, 2, 4, 4, &src.dc, 0, 0, c.rop));
        EXPECT_EQ(dst.dc.GetPixel(3, 3), c.want) << std::hex << c.rop;
        EXPECT_EQ(dst.dc.GetPixel(0, 0), c.dst);
    }
}

TEST_F(DcFixture, TurnedFontRunsUpwards) {
    Canvas c(300, 300, RGB(255, 255, 255));
    CFont font;
    font.CreateFont(-24, 0, 900, 900, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_ROMAN,
                    L"Times New Roman");
    c.dc.SelectObject(&font);
    c.dc.SetBkMode(TRANSPARENT);
    c.dc.TextOut(150, 250, L"Upwards text");
    // The ink lies above the start point in a tall, narrow column.
    int top = 300, bottom = -1, left = 300, right = -1;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (c.dc.GetPixel(x, y) != RGB(255, 255, 255)) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_LE(bottom, 252);
    EXPECT_GT(bottom - top, 3 * (right - left));
    EXPECT_GE(left, 148);  // top-aligned: the letters' tops face left, the line is at x 150
    EXPECT_LE(right, 150 + 30);
    EXPECT_EQ(ui::MapFontFace(L"Times New Roman"), L"DejaVu Serif");
    EXPECT_TRUE(ui::IsFontInstalled(L"Times New Roman"));
    EXPECT_TRUE(ui::IsFontInstalled(L"Lucida Console"));
}

TEST_F(DcFixture, StretchDIBitsMirrorsAndScalesBottomUpBitmaps) {
    // 4 x 2, bottom-up: memory row 0 is the picture's bottom line.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } info{};
    info.h = {40, 4, 2, 1, 8, 0, 8, 0, 0, 256, 256};
    for (int i = 0; i < 256; ++i) info.colours[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    const uint8_t bits[8] = {10, 20, 30, 40,   // bottom line
                             50, 60, 70, 80};  // top line
    auto grey = [](int v) { return RGB(v, v, v); };
    Canvas c(8, 4, 0);
    auto* bi = reinterpret_cast<const BITMAPINFO*>(&info);
    ASSERT_EQ(c.dc.StretchDIBits(0, 0, 4, 2, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(c.dc.GetPixel(0, 0), grey(50));
    EXPECT_EQ(c.dc.GetPixel(3, 1), grey(40));
    // Both ways turned: x from right - 1, y from bottom - 1, negative sizes.
    c.dc.StretchDIBits(3, 1, -4, -2, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.dc.GetPixel(0, 0), grey(40));
    EXPECT_EQ(c.dc.GetPixel(3, 1), grey(50));
    // Doubled.
    c.dc.StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.dc.GetPixel(1, 1), grey(50));
    EXPECT_EQ(c.dc.GetPixel(7, 3), grey(40));
    // A source rectangle outside the bitmap draws nothing.
    EXPECT_EQ(c.dc.StretchDIBits(0, 0, 4, 2, 2, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST_F(DcFixture, StretchDIBitsGivesTheSamePixelsWithAndWithoutAClip) {
    // A plain copy is written straight into the bitmap; a clipped one is painted. Both must
    // sample alike: 24-bit, bottom-up, padded rows, zoomed and mirrored, at an offset origin.
    constexpr int kW = 5, kH = 3, kStride = (kW * 3 + 3) / 4 * 4;
    uint8_t bits[kStride * kH] = {};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) bits[y * kStride + x * 3 + c] = uint8_t(40 * x + 10 * y + c);
    BITMAPINFO info{};
    info.bmiHeader = {40, kW, kH, 1, 24, 0, 0, 0, 0, 0, 0};
    struct Case {
        int x, y, w, h, sx, sy, sw, sh;
    } cases[] = {{1, 1, 15, 9, 0, 0, 5, 3}, {14, 8, -12, -6, 1, 0, 4, 3}, {0, 0, 4, 2, 1, 1, 4, 2}};
    for (const auto& k : cases) {
        Canvas straight(20, 12, RGB(9, 9, 9)), painted(20, 12, RGB(9, 9, 9));
        for (Canvas* c : {&straight, &painted}) c->dc.SetViewportOrg(2, 1);
        painted.dc.IntersectClipRect(-2, -1, 18, 11);  // the whole canvas, but a clip
        ASSERT_EQ(straight.dc.StretchDIBits(k.x, k.y, k.w, k.h, k.sx, k.sy, k.sw, k.sh, bits,
                                            &info, DIB_RGB_COLORS, SRCCOPY),
                  k.sh);
        ASSERT_EQ(painted.dc.StretchDIBits(k.x, k.y, k.w, k.h, k.sx, k.sy, k.sw, k.sh, bits,
                                           &info, DIB_RGB_COLORS, SRCCOPY),
                  k.sh);
        int differ = 0, drawn = 0;
        for (int y = -1; y < 11; ++y)
            for (int x = -2; x < 18; ++x) {
                differ += straight.dc.GetPixel(x, y) != painted.dc.GetPixel(x, y);
                drawn += straight.dc.GetPixel(x, y) != RGB(9, 9, 9);
            }
        EXPECT_EQ(differ, 0) << k.x << "," << k.w;
        EXPECT_EQ(drawn, std::abs(k.w * k.h)) << k.x << "," << k.w;
    }
    // The top-left destination pixel of the first case shows the picture's top-left pixel.
    Canvas c(20, 12, 0);
    c.dc.StretchDIBits(1, 1, 15, 9, 0, 0, 5, 3, bits, &info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.dc.GetPixel(1, 1), RGB(22, 21, 20));  // memory row 2 is the top line
    EXPECT_EQ(c.dc.GetPixel(15, 9), RGB(162, 161, 160));
}

TEST_F(DcFixture, StretchDIBitsReadsEveryPixelOfTightAndPaddedRows) {
    // Each destination pixel shows its own source pixel's blue, green and red, opaque, up to
    // the last pixel of the last memory row; the bitmap is exactly as long as its rows, so a
    // read past its end shows under the address sanitizer. Widths with and without padding,
    // 32-bit pixels whose fourth byte is not opaque, mirrored and doubled.
    struct Case {
        int width, bpp, zoom;
        bool mirrored;
    } cases[] = {{4, 24, 1, false}, {4, 24, 1, true},  {5, 24, 1, false}, {7, 24, 2, false},
                 {8, 24, 2, true},  {3, 32, 1, false}, {6, 32, 2, true}};
    for (const Case& k : cases) {
        constexpr int kRows = 3;
        const int n = k.bpp / 8;
        const size_t stride = (size_t(k.width) * n + 3) / 4 * 4;
        std::vector<uint8_t> bits(stride * kRows);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 37 + 11);
        BITMAPINFO info{};
        info.bmiHeader = {40, k.width, kRows, 1, uint16_t(k.bpp), 0, 0, 0, 0, 0, 0};
        const int dw = k.width * k.zoom, dh = kRows * k.zoom;
        Canvas c(dw, dh, RGB(9, 9, 9));
        ASSERT_EQ(c.dc.StretchDIBits(k.mirrored ? dw - 1 : 0, 0, k.mirrored ? -dw : dw, dh, 0, 0,
                                     k.width, kRows, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY),
                  kRows);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const int column = (k.mirrored ? dw - 1 - x : x) / k.zoom;
                const uint8_t* px =
                        bits.data() + size_t(kRows - 1 - y / k.zoom) * stride + size_t(column) * n;
                ASSERT_EQ(c.dc.GetPixel(x, y), RGB(px[2], px[1], px[0]))
                        << k.width << "x" << k.bpp << " at " << x << "," << y;
            }
    }
}

TEST_F(DcFixture, ShapesTextAndClipping) {
    Canvas c(40, 40, RGB(255, 255, 255));
    CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
    CBrush brush(RGB(0, 0, 255));
    c.dc.SelectObject(&pen);
    c.dc.SelectObject(&brush);
    c.dc.Rectangle(10, 10, 20, 20);
    EXPECT_EQ(c.dc.GetPixel(10, 10), RGB(255, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(19, 19), RGB(255, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(20, 20), RGB(255, 255, 255));  // right and bottom excluded
    EXPECT_EQ(c.dc.GetPixel(15, 15), RGB(0, 0, 255));
    c.dc.MoveTo(0, 30);
    c.dc.LineTo(5, 30);
    EXPECT_EQ(c.dc.GetPixel(4, 30), RGB(255, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(5, 30), RGB(255, 255, 255));  // end point not drawn
    // A wide pen's ends are round unless flat ones are asked for.
    for (int style : {PS_SOLID, PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT}) {
        CPen wide(style, 5, RGB(0, 128, 0));
        c.dc.SelectObject(&wide);
        c.dc.MoveTo(25, 35);
        c.dc.LineTo(35, 35);
        EXPECT_EQ(c.dc.GetPixel(23, 35) == RGB(0, 128, 0), style == PS_SOLID) << style;
        c.dc.FillSolidRect(20, 30, 20, 10, RGB(255, 255, 255));
    }
    c.dc.SelectObject(&pen);

    CRgn clip;
    clip.CreateRectRgn(0, 0, 5, 5);
    c.dc.SelectClipRgn(&clip);
    c.dc.FillSolidRect(0, 0, 40, 40, RGB(0, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(4, 4), RGB(0, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(5, 5),
              RGB(255, 0, 0) == c.dc.GetPixel(5, 5) ? RGB(255, 0, 0) : RGB(255, 255, 255));
    c.dc.SelectClipRgn(nullptr);

    CRect r(0, 0, 200, 0);
    const int h = c.dc.DrawText(L"&Two\nlines", &r, DT_CALCRECT);
    EXPECT_GT(h, 0);
    EXPECT_EQ(r.Height(), h);
    CSize one = c.dc.GetTextExtent(L"Two");
    EXPECT_GT(h, one.cy);  // two lines
}

TEST_F(DcFixture, WindowsEraseAndPaintThroughTheirContexts) {
    struct Painted : CWnd {
        void OnPaint() override {
            CPaintDC dc(this);
            dc.FillSolidRect(10, 10, 5, 5, RGB(0, 128, 0));
        }
    } w;
    ASSERT_TRUE(w.Create(L"", WS_POPUP, CRect(0, 0, 40, 30), nullptr, 0));
    const QImage img = ui::test::Render(&w);
    EXPECT_EQ(img.pixelColor(2, 2), QColor(240, 240, 240));
    EXPECT_EQ(img.pixelColor(12, 12), QColor(0, 128, 0));
}
