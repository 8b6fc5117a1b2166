// Drawing the display bitmap and rendering it for the clipboard.
#include <gtest/gtest.h>

#include <cstring>

#include "imagefile/CDib.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"

namespace {

using ui::test::Canvas;

// Colour of palette index i as the bitmap's colour table holds it.
COLORREF Colour(const CDib& d, uint8_t i) {
    const dib::RgbQuad q = d.GetColorTable()[i];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Memory row r (0 = bottom line of the picture), column c gets a distinct overlay entry.
void FillDistinct(CDib& d) {
    for (int r = 0; r < d.GetHeight(); ++r)
        for (int c = 0; c < d.GetWidth(); ++c)
            d.GetBits()[r * d.GetWidth() + c] = uint8_t(10 + (r * d.GetWidth() + c) % 16);
}

}  // namespace

TEST(CDibDraw, MirrorAndUprightTurnThePicture) {
    CDib d(nullptr, 4, 2, DIB_PALETTE_GRAY);
    FillDistinct(d);
    const uint8_t* bits = d.GetBits();
    const dib::Rect all{0, 0, 4, 2};
    struct Case {
        int mirror, upright;
        int row, col;  // memory position seen at the canvas's top-left pixel
    } cases[] = {{0, 1, 1, 0}, {1, 1, 1, 3}, {0, 0, 0, 0}, {1, 0, 0, 3}};
    for (const auto& c : cases) {
        Canvas canvas(4, 2);
        EXPECT_EQ(d.Draw(&canvas.dc, all, all, c.mirror, c.upright), 1);
        EXPECT_EQ(canvas.dc.GetPixel(0, 0), Colour(d, bits[c.row * 4 + c.col]))
                << c.mirror << c.upright;
        // The opposite corner shows the opposite memory position.
        EXPECT_EQ(canvas.dc.GetPixel(3, 1), Colour(d, bits[(1 - c.row) * 4 + (3 - c.col)]));
    }
}

TEST(CDibDraw, BandedDrawAtTheSourceSizeCopiesPixelForPixel) {
    CDib d(nullptr, 64, 48, DIB_PALETTE_COLOR);
    for (int i = 0; i < 64 * 48; ++i) d.GetBits()[i] = uint8_t(26 + (i * 7919) % 220);
    Canvas canvas(80, 60);
    canvas.dc.FillSolidRect(0, 0, 80, 60, RGB(1, 2, 3));
    const dib::Rect src{8, 4, 40, 36}, dest{5, 6, 37, 38};
    d.DrawBanded(&canvas.dc, dest, src, 0, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int memRow = d.GetHeight() - 1 - (src.top + y);
            ASSERT_EQ(canvas.dc.GetPixel(dest.left + x, dest.top + y),
                      Colour(d, d.GetBits()[memRow * 64 + src.left + x]))
                    << x << "," << y;
        }
    EXPECT_EQ(canvas.dc.GetPixel(4, 6), RGB(1, 2, 3));
    EXPECT_EQ(canvas.dc.GetPixel(37, 38), RGB(1, 2, 3));
    EXPECT_EQ(d.RealizePalette(nullptr, true), 0);

    // Scaled: a tall source in bands gives the same picture as one stretch.
    CDib tall(nullptr, 16, 4100, DIB_PALETTE_GRAY);
    for (int i = 0; i < 16 * 4100; ++i) tall.GetBits()[i] = uint8_t(26 + (i / 16 / 41) % 100);
    Canvas banded(16, 4100 / 2), single(16, 4100 / 2);
    const dib::Rect tallSrc{0, 0, 16, 4100}, half{0, 0, 16, 2050};
    tall.DrawBanded(&banded.dc, half, tallSrc, 0, 1);
    tall.Draw(&single.dc, half, tallSrc, 0, 1);
    int differing = 0;
    for (int y = 0; y < 2050; ++y)
        differing += banded.dc.GetPixel(3, y) != single.dc.GetPixel(3, y);
    EXPECT_LT(differing, 4);  // band edges may round one line differently
}

TEST(CDibDraw, ClipboardRendersOnRequestAndNothingOnceTheBitmapIsGone) {
    const uint32_t formats[] = {plat::CF_DIB, plat::CF_BITMAP, plat::CF_PALETTE};
    std::vector<uint8_t> dibBytes, palette;
    {
        CDib d(nullptr, 32, 16, DIB_PALETTE_GRAY);
        std::memset(d.GetBits(), 26 + 219, 32 * 16);  // white
        ASSERT_TRUE(d.PrepareClipboard(nullptr, {0, 0, 20, 10}, {2, 2, 13, 12}));
        for (uint32_t f : formats) EXPECT_TRUE(plat::IsClipboardFormatAvailable(f));
        ASSERT_TRUE(plat::OpenClipboard(nullptr));
        EXPECT_TRUE(plat::GetClipboardData(plat::CF_DIB, dibBytes));
        EXPECT_TRUE(plat::GetClipboardData(plat::CF_PALETTE, palette));
        plat::CloseClipboard();
    }
    ASSERT_GE(dibBytes.size(), 40u);
    BITMAPINFOHEADER h;
    std::memcpy(&h, dibBytes.data(), 40);
    EXPECT_EQ(h.biWidth, 20);
    EXPECT_EQ(h.biHeight, 10);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(dibBytes.size(), 40u + 60 * 10);
    EXPECT_EQ(dibBytes[40], 254);  // grey of the top level: 219 x 256 / 220
    ASSERT_EQ(palette.size(), 4u + 256 * 4);
    for (size_t i = 4 + 3; i < palette.size(); i += 4) ASSERT_EQ(palette[i], 0);  // flags cleared
    // Delayed formats left behind by a destroyed bitmap render nothing.
    std::vector<uint8_t> bitmap;
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    EXPECT_FALSE(plat::GetClipboardData(plat::CF_BITMAP, bitmap));
    plat::EmptyClipboard();
    plat::CloseClipboard();
}

TEST(CDibDraw, GalleryPicture) {
    CDib d(nullptr, 256, 128, DIB_PALETTE_COLOR);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 256; ++c)
            d.GetBits()[r * 256 + c] =
                    uint8_t(((c / 16 + r / 16) % 5 == 0) ? 10 + (c / 16) % 16 : 26 + c * 219 / 255);
    Canvas canvas(384, 192);
    d.Draw(&canvas.dc, {0, 0, 384, 192}, {0, 0, 256, 128}, 0, 1);
    ui::test::SaveGallery(ui::ImageOf(canvas.bmp)->copy(), "cdib");
}
