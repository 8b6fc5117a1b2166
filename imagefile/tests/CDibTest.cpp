// Display bitmap: block layout, palettes, transfer curves and the display conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Base/CpuFeatures.h"
#include "imagefile/CDib.h"

namespace {

TEST(CDibBitmap, BlockHeaderAndSizes) {
    CDib d(nullptr, 101, 7, DIB_PALETTE_GRAY);
    EXPECT_EQ(104, d.GetWidth());
    EXPECT_EQ(7, d.GetHeight());
    EXPECT_EQ(101, d.GetSourceWidth());
    EXPECT_EQ((104u * 7 + 1068 + 3) / 4 * 4, d.GetBlockSize());
    const dib::BitmapInfoHeader* h = d.GetHeader();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(40u, h->biSize);
    EXPECT_EQ(104, h->biWidth);
    EXPECT_EQ(7, h->biHeight);
    EXPECT_EQ(1, h->biPlanes);
    EXPECT_EQ(8, h->biBitCount);
    EXPECT_EQ(0u, h->biCompression);
    EXPECT_EQ(104u * 7, h->biSizeImage);
    EXPECT_EQ(256u, h->biClrUsed);
    EXPECT_EQ(256u, h->biClrImportant);
    EXPECT_EQ(d.GetBlock() + 40 + 1024, d.GetBits());
    EXPECT_EQ(44, d.GetLevelTable()[300]);  // i modulo 256 before any curve
    EXPECT_EQ(256, d.GetPaletteEntryCount());

    // Growing keeps the colours and sets the header for the new size.
    const dib::RgbQuad c = d.GetColorTable()[100];
    EXPECT_EQ(1, d.Resize(300, 200));
    EXPECT_EQ(300, d.GetHeader()->biWidth);
    EXPECT_EQ(200, d.GetHeader()->biHeight);
    EXPECT_GE(d.GetBlockSize(), 300u * 200 + 1064);
    EXPECT_EQ(0, std::memcmp(&c, &d.GetColorTable()[100], sizeof c));
    std::memset(d.GetBits(), 1, 300 * 200);  // the whole new size is writable
    EXPECT_EQ(0, d.Resize(0, 5));

    dib::BitmapInfoHeader hh;
    EXPECT_EQ(2u * 4, CDib::InitHeader(hh, 3, 2, 1));
    EXPECT_EQ(1, hh.biBitCount);
    EXPECT_EQ(3u * 32, CDib::InitHeader(hh, 10, 3, 16));  // taken as 24 bits
    EXPECT_EQ(24, hh.biBitCount);
    hh.biClrUsed = 0;
    hh.biBitCount = 8;
    EXPECT_EQ(256u, CDib::ColorCount(hh));
    EXPECT_EQ(1024u, CDib::ColorTableSize(hh));
    hh.biBitCount = 16;
    EXPECT_EQ(65535u, CDib::ColorCount(hh));
    EXPECT_EQ(262140u, CDib::ColorTableSize(hh));
    hh.biClrUsed = 12;
    EXPECT_EQ(48u, CDib::ColorTableSize(hh));
    hh.biClrUsed = 0x10003;  // a 16-bit count
    EXPECT_EQ(12u, CDib::ColorTableSize(hh));
    EXPECT_EQ(8, CDib::RowLength1Bit(33));
}

void ExpectColor(const CDib& d, int index, int r, int g, int b) {
    const dib::RgbQuad& q = d.GetColorTable()[index];
    EXPECT_EQ(r, q.rgbRed) << index;
    EXPECT_EQ(g, q.rgbGreen) << index;
    EXPECT_EQ(b, q.rgbBlue) << index;
    EXPECT_EQ(0, q.rgbReserved) << index;
    const dib::PaletteEntry& p = d.GetPalette()->palPalEntry[index];
    EXPECT_EQ(r, p.peRed) << index;
    EXPECT_EQ(g, p.peGreen) << index;
    EXPECT_EQ(b, p.peBlue) << index;
    EXPECT_EQ(dib::PC_RESERVED, p.peFlags) << index;
}

TEST(CDibPalette, GreyColourAndOverlayEntries) {
    CDib d(nullptr, 8, 2, DIB_PALETTE_GRAY);
    ExpectColor(d, 26, 0, 0, 0);
    ExpectColor(d, 26 + 55, 63, 63, 63);
    ExpectColor(d, 26 + 110, 127, 127, 127);
    ExpectColor(d, 245, 254, 254, 254);
    const int overlay[16][3] = {{255, 128, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                                {166, 124, 82},  {128, 128, 255}, {255, 0, 255}, {0, 128, 0},
                                {0, 255, 255},   {255, 128, 0},   {128, 0, 128}, {164, 164, 0},
                                {51, 153, 136},  {170, 68, 34},   {0, 64, 128},  {255, 255, 0}};
    for (int i = 0; i < 16; ++i)
        ExpectColor(d, 10 + i, overlay[i][0], overlay[i][1], overlay[i][2]);
    EXPECT_EQ(0, d.GetPalette()->palPalEntry[5].peRed);
    EXPECT_EQ(0x300, d.GetPalette()->palVersion);

    ASSERT_EQ(1, d.RebuildPalette(DIB_PALETTE_COLOR));
    ExpectColor(d, 26, 23, 23, 95);
    ExpectColor(d, 65, 62, 62, 251);
    ExpectColor(d, 66, 255, 128, 0);
    ExpectColor(d, 66 + 90, 255, 128 + 90 * 127 / 179, 90 * 255 / 179);
    ExpectColor(d, 245, 255, 255, 255);
    ExpectColor(d, 25, 255, 255, 0);

    // The system palette presets what the ramps leave alone.
    std::vector<dib::PaletteEntry> system(256, dib::PaletteEntry{1, 2, 3, 0});
    CDib s(system.data(), 8, 2, 9);
    EXPECT_EQ(3, s.GetPalette()->palPalEntry[100].peBlue);  // no ramp for an unknown type
    EXPECT_EQ(3, s.GetColorTable()[250].rgbBlue);
    ExpectColor(s, 12, 0, 255, 0);
}

TEST(CDibTransferCurve, ShapesAndInversion) {
    CDib d(nullptr, 4, 1, DIB_PALETTE_GRAY);
    const uint8_t* t = d.GetLevelTable();
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, false);
    EXPECT_DOUBLE_EQ(219.0 / 65535.0, d.GetScale());
    for (int i = 0; i < 220; ++i) ASSERT_EQ(i + 26, t[i]);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, true);
    for (int i = 0; i < 220; ++i) ASSERT_EQ(245 - i, t[i]);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LOGARITHMIC,
                       false);
    EXPECT_EQ(26, t[0]);
    EXPECT_EQ(118, t[10]);
    EXPECT_EQ(241, t[219]);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_SQUARE, false);
    EXPECT_EQ(40, t[1]);
    EXPECT_EQ(174, t[100]);
    EXPECT_EQ(245, t[219]);
    // An empty range: r becomes 1, the table stays.
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 500, 500, 50, 50, DIB_SHAPE_LINEAR, true);
    EXPECT_EQ(1.0, d.GetScale());
    EXPECT_EQ(174, t[100]);
}

TEST(CDibTransferCurve, HistogramShapesFollowTheImage) {
    // Most pixels dark, a few bright: equalisation spends most levels on the dark ones.
    std::vector<uint16_t> pixels(10000);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 10 == 0 ? 60000 : uint16_t(2000 + i % 5000);
    for (int shape : {DIB_SHAPE_HISTOGRAM, DIB_SHAPE_GAUSS}) {
        for (bool invert : {false, true}) {
            CDib d(nullptr, 4, 1, DIB_PALETTE_GRAY);
            d.SetTransferCurve(pixels.data(), DIB_PIXEL_UINT16, 100, 100, 0, 65535, 50, 50, shape,
                               invert);
            const uint8_t* t = d.GetLevelTable();
            for (int i = 0; i < 220; ++i) {
                ASSERT_GE(t[i], 26);
                ASSERT_LE(t[i], 245);
                if (i) {
                    ASSERT_TRUE(invert ? t[i] <= t[i - 1] : t[i] >= t[i - 1]) << shape << " " << i;
                }
            }
            if (shape == DIB_SHAPE_HISTOGRAM && !invert) {
                // Nine in ten pixels count in bin 0, the rest in bin 198: equalised, every
                // level below 198 shows as 5 (31 in the palette), the levels from 198 white.
                EXPECT_EQ(31, t[0]);
                EXPECT_EQ(31, t[197]);
                EXPECT_GE(t[198], 244);
            }
        }
    }
    // Other pixel types are counted the same way; an unknown type counts nothing.
    std::vector<float> floats(pixels.begin(), pixels.end());
    CDib a(nullptr, 4, 1, 0), b(nullptr, 4, 1, 0);
    a.SetTransferCurve(pixels.data(), DIB_PIXEL_UINT16, 100, 100, 0, 65535, 50, 50,
                       DIB_SHAPE_HISTOGRAM, false);
    b.SetTransferCurve(floats.data(), DIB_PIXEL_FLOAT, 100, 100, 0, 65535, 50, 50,
                       DIB_SHAPE_HISTOGRAM, false);
    EXPECT_EQ(0, std::memcmp(a.GetLevelTable(), b.GetLevelTable(), 220));
    b.SetTransferCurve(floats.data(), 77, 100, 100, 0, 65535, 50, 50, DIB_SHAPE_GAUSS, false);
}

// Converts one row of 16-bit values with FillPacked and returns the indices.
std::vector<int> Convert(const std::vector<uint16_t>& values, const std::vector<uint16_t>* overlay,
                         double brightness, double contrast) {
    const int n = int(values.size());
    CDib d(nullptr, n, 1, DIB_PALETTE_GRAY);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, brightness, contrast,
                       DIB_SHAPE_LINEAR, false);
    d.FillPacked(values.data(), overlay ? overlay->data() : nullptr, DIB_PIXEL_UINT16, {0, 0, n, 1},
                 n, brightness, contrast, 0);
    return std::vector<int>(d.GetBits(), d.GetBits() + n);
}

TEST(CDibConversion, LevelsOfBrightnessAndContrast) {
    const std::vector<uint16_t> v = {0, 1000, 32768, 65535};
    EXPECT_EQ((std::vector<int>{26 + 0, 26 + 3, 26 + 109, 26 + 219}), Convert(v, nullptr, 50, 50));
    EXPECT_EQ(std::vector<int>(4, 26 + 219), Convert(v, nullptr, 100, 50));
    EXPECT_EQ(std::vector<int>(4, 26), Convert(v, nullptr, 0, 50));
    const std::vector<uint16_t> ov = {16, 1, 0, 0xFFFF};
    EXPECT_EQ((std::vector<int>{10, 11, 26 + 109, 25}), Convert(v, &ov, 50, 50));
}

TEST(CDibConversion, TwoRanges) {
    uint8_t table[512];
    for (int i = 0; i < 512; ++i) table[i] = uint8_t(i);
    const float gain = float(219.0 / 65535.0);
    EXPECT_EQ(180, TwoRangeLevel(table, 32767, gain, 0, 50));
    EXPECT_EQ(219, TwoRangeLevel(table, 65535, gain, 0, 50));
    EXPECT_EQ(109, TwoRangeLevel(table, 32766, gain, 0, 50));
    EXPECT_EQ(179, TwoRangeLevel(table, 65534, gain, -100, 100));  // capped below the threshold
    EXPECT_EQ(180, TwoRangeLevel(table, 65535, gain, 0, 100));     // divisor 0 taken as 1
    EXPECT_EQ(0, TwoRangeLevel(table, 10, gain, 50, 50));

    // The same through a region fill.
    CDib d(nullptr, 4, 1, DIB_PALETTE_COLOR);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, false);
    const uint16_t px[4] = {0, 32766, 32767, 65535};
    d.FillRegion(px, nullptr, DIB_PIXEL_UINT16, {0, 0, 4, 1}, 4, 50, 50, 0, true, 50);
    EXPECT_EQ((std::vector<int>{26, 26 + 109, 26 + 180, 26 + 219}),
              std::vector<int>(d.GetBits(), d.GetBits() + 4));
}

// A source whose pixel value tells its line and column, and a finder for it.
struct Source {
    int W, H;
    std::vector<uint16_t> px;
    Source(int w, int h) : W(w), H(h), px(size_t(w) * h) {}
};

TEST(CDibConversion, RotatedFitGeometry) {
    struct Case {
        int W, H, n;
        bool columns;  // the image takes bitmap columns (else rows)
        int margin;
    };
    for (const Case& c : {Case{1000, 100, 20, true, 190}, Case{100, 1000, 40, false, 80}}) {
        for (bool mirrored : {false, true}) {
            // Line 0 bright, last column dark-ish, everything else black.
            std::vector<uint16_t> px(size_t(c.W) * c.H, 0);
            for (int x = 0; x < c.W; ++x) px[size_t(x)] = 65535;
            for (int y = 1; y < c.H; ++y) px[size_t(y) * c.W + c.W - 1] = 32768;
            CDib d(nullptr, 400, 200, DIB_PALETTE_GRAY);
            d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR,
                               false);
            const dib::Rect r{0, 0, c.W, c.H};
            if (mirrored)
                d.FillRotatedMirrored(px.data(), nullptr, DIB_PIXEL_UINT16, r, c.W, 50, 50, 0, 0,
                                      1.0, false, 0);
            else
                d.FillRotated(px.data(), nullptr, DIB_PIXEL_UINT16, r, c.W, 50, 50, 0, 0, 1.0,
                              false, 0);
            EXPECT_EQ(c.W, d.GetSourceWidth());
            const uint8_t* bits = d.GetBits();
            auto at = [&](int row, int col) { return int(bits[row * 400 + col]); };
            const int margin = 26, bright = 245, mid = 26 + 109, black = 26;
            if (c.columns) {
                for (int row = 0; row < 200; ++row) {
                    for (int col = 0; col < c.margin; ++col) ASSERT_EQ(margin, at(row, col));
                    for (int col = c.margin + c.n; col < 400; ++col)
                        ASSERT_EQ(margin, at(row, col));
                    // The first line is the first image column (the last when mirrored).
                    ASSERT_EQ(bright, at(row, mirrored ? c.margin + c.n - 1 : c.margin));
                }
                // The last source column lies in bitmap row 0.
                ASSERT_EQ(mid, at(0, mirrored ? c.margin : c.margin + 5));
                ASSERT_EQ(black, at(1, mirrored ? c.margin : c.margin + 5));
            } else {
                for (int col = 0; col < 400; ++col) {
                    for (int row = 0; row < c.margin; ++row) ASSERT_EQ(margin, at(row, col));
                    for (int row = c.margin + c.n; row < 200; ++row)
                        ASSERT_EQ(margin, at(row, col));
                }
                // Row m shows the last source column; column 0 (or the last) the first line.
                ASSERT_EQ(mid, at(c.margin, mirrored ? 10 : 389));
                ASSERT_EQ(bright, at(c.margin + 10, mirrored ? 399 : 0));
                ASSERT_EQ(black, at(c.margin + 10, mirrored ? 0 : 399));
            }
        }
    }
    // Other pixel types leave the bitmap as it was; an empty rectangle gives margins only.
    CDib d(nullptr, 8, 8, DIB_PALETTE_GRAY);
    std::memset(d.GetBits(), 7, 64);
    const uint16_t one = 1;
    d.FillRotated(&one, nullptr, DIB_PIXEL_UINT8, {0, 0, 1, 1}, 1, 50, 50, 0, 0, 1.0, false, 0);
    EXPECT_EQ(7, d.GetBits()[0]);
    d.FillRotated(&one, nullptr, DIB_PIXEL_UINT16, {0, 0, 0, 0}, 1, 50, 50, 0, 0, 1.0, false, 0);
    EXPECT_EQ(d.GetLevelTable()[0], d.GetBits()[63]);
}

TEST(CDibConversion, RegionCopyKeepsColumnsAndTurnsLines) {
    const int W = 6, H = 3, lineLength = 10;
    std::vector<uint16_t> px(size_t(lineLength) * 5, 0);
    px[size_t(1) * lineLength + 2] = 65535;  // first line of the rectangle, first column
    CDib d(nullptr, 8, 4, DIB_PALETTE_GRAY);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, false);
    d.FillRegion(px.data(), nullptr, DIB_PIXEL_UINT16, {2, 1, 2 + W, 1 + H}, lineLength, 50, 50, 0,
                 false, 0);
    // Bitmap row Hd-1 holds the rectangle's first line, at its own column.
    EXPECT_EQ(245, d.GetBits()[3 * 8 + 2]);
    EXPECT_EQ(26, d.GetBits()[3 * 8 + 3]);
    EXPECT_EQ(26, d.GetBits()[0]);
    // A rectangle larger than the bitmap is cut at the bitmap's edges.
    std::vector<uint16_t> big(size_t(100) * 100, 65535);
    d.FillRegion(big.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, 100, 100}, 100, 50, 50, 0, false, 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(245, d.GetBits()[i]);
    d.FillPacked(big.data(), nullptr, DIB_PIXEL_UINT16, {5, 0, 105, 100}, 100, 50, 50, 0);
    EXPECT_EQ(26, d.GetBits()[4]);
    EXPECT_EQ(245, d.GetBits()[5]);
}

TEST(CDibConversion, PixelTypes) {
    // One value per type that lands on level 109 with brightness 50, contrast 50 and r = 1/300.
    CDib d(nullptr, 4, 1, DIB_PALETTE_GRAY);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65700, 50, 50, DIB_SHAPE_LINEAR, false);
    auto fill = [&](const void* px, const void* ov, int type) {
        d.FillRegion(px, ov, type, {0, 0, 4, 1}, 4, 50, 50, 0, false, 0);
        return std::vector<int>(d.GetBits(), d.GetBits() + 4);
    };
    const std::vector<int> expected = {26, 26 + 109, 26 + 219, 26};
    const uint8_t u8[4] = {0, 255, 255, 0};
    const uint32_t u32[4] = {0, 32800, 4000000000u, 0};
    const int16_t i16[4] = {-5, 32767, 32767, -32768};
    const int32_t i32[4] = {-100000, 32800, 2000000000, 0};
    const double dd[4] = {-1.0, 32800.0, 1e300, std::numeric_limits<double>::quiet_NaN()};
    const float ff[4] = {-1.0f, 32800.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    const float fo[4] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -1.0f, 17.9f};
    EXPECT_EQ(expected[2], fill(u32, nullptr, DIB_PIXEL_UINT32)[2]);
    EXPECT_EQ(expected, fill(u32, nullptr, DIB_PIXEL_UINT32));
    EXPECT_EQ(expected, fill(i32, nullptr, DIB_PIXEL_INT32));
    EXPECT_EQ(expected, fill(dd, nullptr, DIB_PIXEL_DOUBLE));
    EXPECT_EQ(expected, fill(ff, nullptr, DIB_PIXEL_FLOAT));
    EXPECT_EQ((std::vector<int>{26, 26 + 109, 26 + 109, 26}), fill(i16, nullptr, DIB_PIXEL_INT16));
    EXPECT_EQ((std::vector<int>{26, 26, 26, 26}), fill(u8, nullptr, DIB_PIXEL_UINT8));
    // Float overlays: NaN and 0 show the pixel, others their colour.
    EXPECT_EQ((std::vector<int>{26, 26 + 109, 25, 11}), fill(ff, fo, DIB_PIXEL_FLOAT));
}

}  // namespace

namespace {

// Large 16-bit conversions map through a table of every value; they must give exactly what
// the pixel-by-pixel mapping of small ones gives, overlay and two ranges included.
TEST(CDibLargeConversion, GivesThePixelByPixelLevels) {
    constexpr int W = 600, H = 500, Small = 400;  // 300,000 pixels vs 240,000
    std::vector<uint16_t> px(size_t(W) * H);
    std::vector<int16_t> overlay(px.size(), 0);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = uint16_t(i * 2654435761u >> 16);
        if (i % 101 == 0) overlay[i] = int16_t(i % 31);
    }
    for (bool twoRange : {false, true}) {
        for (const int16_t* ov :
             {static_cast<const int16_t*>(nullptr), static_cast<const int16_t*>(overlay.data())}) {
            CDib big(nullptr, W, H, DIB_PALETTE_COLOR), small(nullptr, W, Small, DIB_PALETTE_COLOR);
            for (CDib* d : {&big, &small}) {
                d->SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 1000, 60000, 40, 70,
                                    DIB_SHAPE_LOGARITHMIC, false);
                d->FillRegion(px.data(), ov, DIB_PIXEL_UINT16, {0, 0, W, H}, W, 40, 70, 1000,
                              twoRange, 35);
            }
            // Line k of the image is row H-1-k of the big bitmap and Small-1-k of the small one.
            for (int k = 0; k < Small; ++k)
                ASSERT_EQ(0, std::memcmp(big.GetBits() + size_t(H - 1 - k) * W,
                                         small.GetBits() + size_t(Small - 1 - k) * W, W))
                        << "line " << k << " two ranges " << twoRange;
        }
    }

    // The rotated fit of a one-value image: every pixel inside the margins has that value's
    // level, as a pixel-by-pixel conversion of a few pixels gives it.
    for (uint16_t v : {uint16_t(0), uint16_t(1200), uint16_t(32767), uint16_t(65535)}) {
        std::vector<uint16_t> flat(size_t(2048) * 600, v);
        CDib fit(nullptr, 600, 520, DIB_PALETTE_GRAY), one(nullptr, 4, 1, DIB_PALETTE_GRAY);
        for (CDib* d : {&fit, &one})
            d->SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR,
                                false);
        one.FillRegion(flat.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, 4, 1}, 4, 50, 60, 0, true,
                       50);
        fit.FillRotated(flat.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, 2048, 600}, 2048, 50, 60, 0,
                        0, 1.0, true, 50);
        const uint8_t expected = one.GetBits()[0];
        const uint8_t margin = fit.GetLevelTable()[0];
        size_t inside = 0;
        for (size_t i = 0; i < size_t(600) * 520; ++i) {
            const uint8_t b = fit.GetBits()[i];
            if (b == expected)
                ++inside;
            else
                ASSERT_EQ(b, margin) << i;
        }
        EXPECT_GT(inside, size_t(600) * 100) << v;
    }
}

}  // namespace

TEST(CDibConversion, AFillOfUnknownPixelsClearsThePicture) {
    // A fill over the whole bitmap writes every pixel itself; one that writes none (a pixel
    // type without a conversion) still leaves the first level everywhere, not the last image.
    CDib d(nullptr, 4, 1, DIB_PALETTE_GRAY);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, false);
    const uint16_t px[4] = {0, 20000, 40000, 65535};
    d.FillRegion(px, nullptr, DIB_PIXEL_UINT16, {0, 0, 4, 1}, 4, 50, 50, 0, false, 0);
    EXPECT_NE(d.GetBits()[3], d.GetLevelTable()[0]);
    d.FillRegion(px, nullptr, 99, {0, 0, 4, 1}, 4, 50, 50, 0, false, 0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.GetBits()[x], d.GetLevelTable()[0]) << x;
}

namespace {

// The vector forms of the conversion against the plain loops (vectors limited to none): the
// linear curve computed in vectors, the table of every value filled in vectors, and the
// rotated fit walked in tiles against the walk pixel by pixel.
struct PlainLoops {
    explicit PlainLoops(bool on) { VectorBitsLimit() = on ? 0 : 512; }
    ~PlainLoops() { VectorBitsLimit() = 512; }
};

struct Look {
    double lo, hi, brightness, contrast;
    int shape;
    bool invert, twoRange;
};

const Look kLooks[] = {
        {0, 65535, 50, 50, DIB_SHAPE_LINEAR, false, false},
        {0, 65535, 50, 50, DIB_SHAPE_LINEAR, true, false},
        {1000, 60000, 37, 83, DIB_SHAPE_LINEAR, false, false},
        {1000, 60000, -20, 150, DIB_SHAPE_LINEAR, true, false},
        {30000, 30001, 50, 50, DIB_SHAPE_LINEAR, false, false},  // steep: most values held
        {0, 65535, 50, 1e30, DIB_SHAPE_LINEAR, false, false},    // infinite gain: 0 x gain is NaN
        {500, 40000, 60, 40, DIB_SHAPE_LOGARITHMIC, false, false},
        {500, 40000, 60, 40, DIB_SHAPE_SQUARE, true, false},
        {0, 65535, 50, 50, DIB_SHAPE_LINEAR, false, true},
};

std::vector<uint16_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint16_t> v(n);
    for (uint16_t& x : v) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        x = uint16_t(seed);
    }
    return v;
}

std::vector<uint8_t> Bits(const CDib& d) {
    return {d.GetBits(), d.GetBits() + size_t(d.GetWidth()) * size_t(d.GetHeight())};
}

TEST(CDibVectorConversion, RegionCopyGivesThePlainLevels) {
    struct Case {
        int bitmapW, bitmapH;
        dib::Rect rect;
        int lineLength;
        bool packed;
    } cases[] = {
            {40, 5, {3, 2, 36, 7}, 40, false},            // 33 columns: one vector and a tail
            {1024, 301, {0, 0, 1023, 301}, 1023, false},  // through the table when plain
            {80, 9, {5, 0, 72, 9}, 67, true},
            {4096, 16, {0, 0, 4096, 16}, 4096, false},  // every 16-bit value once
            {4096, 64, {0, 0, 4096, 64}, 4096, false},  // ... four times, through the table
            {1, 3, {0, 0, 1, 3}, 1, false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> px = Noise(size_t(c.lineLength) * size_t(c.rect.bottom), 99);
        if (c.lineLength == 4096)
            for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 40503u);
        for (const Look& look : kLooks) {
            std::vector<uint8_t> result[2];
            for (bool plain : {true, false}) {
                PlainLoops loops(plain);
                CDib d(nullptr, c.bitmapW, c.bitmapH, DIB_PALETTE_COLOR);
                d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, look.lo, look.hi,
                                   look.brightness, look.contrast, look.shape, look.invert);
                if (c.packed)
                    d.FillPacked(px.data(), nullptr, DIB_PIXEL_UINT16, c.rect, c.lineLength,
                                 look.brightness, look.contrast, look.lo);
                else
                    d.FillRegion(px.data(), nullptr, DIB_PIXEL_UINT16, c.rect, c.lineLength,
                                 look.brightness, look.contrast, look.lo, look.twoRange, 35);
                result[plain] = Bits(d);
            }
            ASSERT_EQ(result[0], result[1])
                    << c.bitmapW << "x" << c.bitmapH << " brightness " << look.brightness
                    << " contrast " << look.contrast << " shape " << look.shape;
        }
    }
}

// The rotated fit pixel by pixel: index[v] is the index of the value v without an overlay.
std::vector<uint8_t> FitOneByOne(int Wd, int Hd, const uint16_t* px, const int16_t* ov,
                                 const dib::Rect& rect, int lineLength, const uint8_t* index,
                                 uint8_t margin, bool mirrored) {
    std::vector<uint8_t> bits(size_t(Wd) * Hd, margin);
    const int W = rect.right - rect.left, H = rect.bottom - rect.top;
    auto pixel = [&](int line, int column) {
        const size_t at = size_t(rect.top + line) * lineLength + size_t(rect.left + column);
        return ov && ov[at] != 0 ? uint8_t((ov[at] & 15) + 10) : index[px[at]];
    };
    const double sa = double(W) / Hd, sb = double(H) / Wd;
    const double s = sb < sa ? sa : sb;
    const int n = sb < sa ? std::clamp(int(H / s), 0, Wd) : std::clamp(int(W / s), 0, Hd);
    const int m = ((sb < sa ? Wd : Hd) - n) / 2;
    double across = 0.0;
    for (int r = 0; r < (sb < sa ? Hd : n); ++r, across += s) {
        const int column = std::clamp(int(W - 1 - across), 0, W - 1);
        uint8_t* row = bits.data() + size_t(sb < sa ? r : m + r) * Wd;
        double along = 0.0;
        for (int c = 0; c < (sb < sa ? n : Wd); ++c, along += s) {
            const int line = std::min(int(along), H - 1);
            const int at =
                    sb < sa ? (mirrored ? m + n - 1 - c : m + c) : (mirrored ? Wd - 1 - c : c);
            row[at] = pixel(line, column);
        }
    }
    return bits;
}

TEST(CDibVectorConversion, RotatedFitGivesThePixelByPixelWalk) {
    struct Case {
        int bitmapW, bitmapH;
        dib::Rect rect;
        int lineLength;
    } cases[] = {
            {400, 200, {0, 0, 1000, 100}, 1000},    // image in columns, per pixel
            {600, 520, {3, 5, 2050, 1506}, 2053},   // columns; rows in three chunks, the table
            {700, 401, {0, 0, 301, 2999}, 301},     // image in rows of 700 positions
            {400, 300, {1, 1, 38, 24}, 40},         // enlarged: lines and columns repeat
            {1024, 512, {0, 0, 2048, 4000}, 2048},  // the view of a full image
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> px =
                Noise(size_t(c.lineLength) * size_t(c.rect.bottom), uint32_t(c.bitmapW));
        std::vector<int16_t> ov(px.size(), 0);
        for (size_t i = 0; i < ov.size(); i += 37) ov[i] = int16_t(i % 43 - 21);
        // The levels come through the table or pixel by pixel here: a few looks suffice.
        for (const Look& look : {kLooks[0], kLooks[5], kLooks[6], kLooks[8]}) {
            // The index of every value, pixel by pixel.
            std::vector<uint16_t> all(65536);
            for (size_t v = 0; v < all.size(); ++v) all[v] = uint16_t(v);
            CDib values(nullptr, 65536, 1, DIB_PALETTE_COLOR);
            {
                PlainLoops loops(true);
                values.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, look.lo, look.hi,
                                        look.brightness, look.contrast, look.shape, look.invert);
                values.FillRegion(all.data(), nullptr, DIB_PIXEL_UINT16, {0, 0, 65536, 1}, 65536,
                                  look.brightness, look.contrast, look.lo, look.twoRange, 35);
            }
            for (const int16_t* overlay :
                 {static_cast<const int16_t*>(nullptr), static_cast<const int16_t*>(ov.data())})
                for (bool mirrored : {false, true}) {
                    CDib d(nullptr, c.bitmapW, c.bitmapH, DIB_PALETTE_COLOR);
                    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, look.lo, look.hi,
                                       look.brightness, look.contrast, look.shape, look.invert);
                    if (mirrored)
                        d.FillRotatedMirrored(px.data(), overlay, DIB_PIXEL_UINT16, c.rect,
                                              c.lineLength, look.brightness, look.contrast, look.lo,
                                              0, 1.0, look.twoRange, 35);
                    else
                        d.FillRotated(px.data(), overlay, DIB_PIXEL_UINT16, c.rect, c.lineLength,
                                      look.brightness, look.contrast, look.lo, 0, 1.0,
                                      look.twoRange, 35);
                    ASSERT_EQ(Bits(d), FitOneByOne(d.GetWidth(), d.GetHeight(), px.data(), overlay,
                                                   c.rect, c.lineLength, values.GetBits(),
                                                   d.GetLevelTable()[0], mirrored))
                            << c.bitmapW << "x" << c.bitmapH << " mirrored " << mirrored
                            << " overlay " << (overlay != nullptr) << " shape " << look.shape
                            << " contrast " << look.contrast;
                }
        }
    }
}

}  // namespace
