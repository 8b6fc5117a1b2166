// The frame display: automatic windowing, gamma, and the picture it draws in a window in
// each of its five palettes.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <vector>

#include "detectors/KYControl/image/KYDisplay.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"

namespace {

class KYDisplayTest : public ::testing::Test {
protected:
    void SetUp() override { ui::test::Start(); }
};

TEST_F(KYDisplayTest, TheWindowFollowsTheFrame) {
    CKYDisplay display;
    ASSERT_EQ(display.Open(16, 16, 16, nullptr, 0), 1);
    EXPECT_EQ(display.GetIsDDrawEnable(), 0);
    std::vector<uint16_t> frame(16 * 16, 1500);
    frame[0] = 2000;       // the first sample raises the largest only
    frame[4 * 16 + 8] = 1000;
    display.PutImgDataAddress(reinterpret_cast<unsigned char*>(frame.data()));
    display.Display();
    EXPECT_EQ(display.GetWindowLow(), 872u);
    EXPECT_EQ(display.GetWindowHigh(), 2128u);
    // One value v: low v - 128, high v + 128, so v is the middle index.
    std::fill(frame.begin(), frame.end(), 3000);
    display.Display();
    EXPECT_EQ(display.GetWindowLow(), 2872u);
    EXPECT_EQ(display.GetWindowHigh(), 3128u);
    EXPECT_EQ(display.GetDisplayFrame()[37], 127);
    // Samples that raise the largest are not compared with the smallest: a rising first row
    // leaves the smallest to the later samples, and a frame that only rises has no window.
    for (int x = 0; x < 16; ++x) frame[x] = static_cast<uint16_t>(100 + 100 * x);
    display.Display();
    EXPECT_EQ(display.GetWindowLow(), 2872u);
    EXPECT_EQ(display.GetWindowHigh(), 3128u);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(10 + i);
    display.Display();
    EXPECT_EQ(display.GetWindowLow(), 65535u - 128u);
    EXPECT_EQ(display.GetDisplayFrame()[100], 127);
    std::fill(frame.begin(), frame.end(), 3000);
    display.Display();
    // Gamma bends the ramp between the bounds.
    display.PutGammaVal(2.0f);
    display.Display();
    EXPECT_EQ(display.GetDisplayFrame()[37], 63);
    display.PutGammaVal(5.0f);
    EXPECT_FLOAT_EQ(display.GetGammaVal(), 4.0f);
    display.PutGammaVal(0.01f);
    EXPECT_FLOAT_EQ(display.GetGammaVal(), 0.1f);
    display.Close();
    ASSERT_EQ(display.Open(16, 16, 12, nullptr, 0), 1);
    EXPECT_FLOAT_EQ(display.GetGammaVal(), 1.0f);
    // Above the largest value of the pixel bits: the top index.
    std::fill(frame.begin(), frame.end(), 100);
    frame[5] = 5000;
    display.Display();
    EXPECT_EQ(display.GetDisplayFrame()[5], 255);
    EXPECT_EQ(display.GetWindowLow(), 0u);
}

// Every 16-bit value against 255 × (v − low) / (high − low), truncated, for several windows:
// the sampled grid (every fourth pixel of every fourth row) sets the window, the other
// pixels hold every value once.
TEST_F(KYDisplayTest, GammaOneMapsEveryValueToItsTruncatedRatio) {
    constexpr int kW = 512, kH = 256;
    for (const auto& [lowSample, highSample] : {std::pair{1000, 2000}, std::pair{300, 65000}, std::pair{5000, 5005},
                                                std::pair{0, 65535}, std::pair{40000, 41357}}) {
        std::vector<uint16_t> frame(kW * kH);
        uint32_t next = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool sampled = x % 4 == 0 && y % 4 == 0;
                frame[y * kW + x] = sampled ? uint16_t(x == 0 && y == 0 ? highSample : lowSample)
                                            : uint16_t(next++ & 0xFFFF);
            }
        CKYDisplay display;
        ASSERT_EQ(display.Open(kW, kH, 16, nullptr, 0), 1);
        display.PutImgDataAddress(reinterpret_cast<unsigned char*>(frame.data()));
        display.Display();
        const unsigned long low = display.GetWindowLow(), high = display.GetWindowHigh();
        EXPECT_EQ(low, lowSample < 128 ? 0u : unsigned(lowSample - 128));
        EXPECT_EQ(high, 65535 - highSample < 128 ? 65535u : unsigned(highSample + 128));
        int wrong = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const unsigned long v = frame[i];
            const unsigned want = v <= low ? 0 : v >= high ? 255 : unsigned(255ull * (v - low) / (high - low));
            wrong += display.GetDisplayFrame()[i] != want;
        }
        EXPECT_EQ(wrong, 0) << low << ".." << high;
    }
}

TEST_F(KYDisplayTest, EightBitFramesAreCopiedAsTheyAre) {
    CKYDisplay display;
    ASSERT_EQ(display.Open(8, 4, 8, nullptr, 0), 1);
    std::vector<uint8_t> frame(32);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(200 + i);
    display.PutImgDataAddress(frame.data());
    display.Display();
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), display.GetDisplayFrame()));
}

// The colour of index i in a palette, from the palettes' definitions.
QColor PaletteColour(int palette, int i) {
    const double t = i / 255.0;
    double b = i, g = i, r = i;
    if (palette == 1) {
        b = 255 * std::sin(6.283 * t + 0.5235833333333334);
        g = 255 * std::sin(6.283 * t + 0.785375);
        r = 255 * std::sin(6.283 * t + 1.57075);
    } else if (palette == 2) {
        b = 255 * std::cos(5.6547 * i + 0.2);
        g = 255 * std::cos(5.6547 * i + 0.1);
        r = 255 * std::cos(5.6547 * i);
    } else if (palette == 3) {
        b = t > 0.75 ? 1020 * (t - 0.75) : 0;
        g = t > 0.3 ? 255 * std::min(3 * (t - 0.3), 1.0) : 0;
        r = 255 * std::min(3 * t, 1.0);
    } else if (palette == 4) {
        if (t <= 0.125) b = 1020 * (t + 0.125), g = r = 0;
        else if (t <= 0.375) b = 255, g = 1020 * (t - 0.125), r = 0;
        else if (t <= 0.625) b = -1020 * (t - 0.625), g = 255, r = 1020 * (t - 0.375);
        else if (t <= 0.875) b = 0, g = -1020 * (t - 0.875), r = 255;
        else b = g = 0, r = -1020 * (t - 1.125);
    }
    auto byte = [](double c) { return static_cast<int>(c) & 0xFF; };
    return QColor(byte(r), byte(g), byte(b));
}

TEST_F(KYDisplayTest, EachPaletteColoursTheFrameInTheWindow) {
    // Bands of 16 columns rising to the right in the top half; the bottom half is dark.
    constexpr int kWidth = 256, kHeight = 64;
    std::vector<uint16_t> frame(kWidth * kHeight, 0);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = static_cast<uint16_t>((x / 16) * 4000);
    for (int palette = 0; palette < 5; ++palette) {
        CWnd window;
        ASSERT_TRUE(window.Create(L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), nullptr, 0));
        CKYDisplay display;
        ASSERT_EQ(display.Open(kWidth, kHeight, 16, window.GetSafeHwnd(), palette), 1);
        display.PutImgDataAddress(reinterpret_cast<unsigned char*>(frame.data()));
        display.Display();
        const QImage picture = ui::test::Render(&window);
        ui::test::SaveGallery(picture, "kydisplay-palette-" + std::to_string(palette));
        ASSERT_EQ(picture.width(), kWidth);
        const uint8_t* mapped = display.GetDisplayFrame();
        for (int band = 0; band < 16; ++band) {
            const int x = band * 16 + 8;
            EXPECT_EQ(picture.pixelColor(x, 8), PaletteColour(palette, mapped[8 * kWidth + x]))
                    << "palette " << palette << " band " << band;
            EXPECT_EQ(picture.pixelColor(x, kHeight - 8), PaletteColour(palette, mapped[(kHeight - 8) * kWidth + x]));
        }
        EXPECT_EQ(mapped[8 * kWidth + 8], 0);
        EXPECT_GT(mapped[8 * kWidth + 248], 240);
        display.Close();
        window.DestroyWindow();
    }
}

// A width that is not a whole number of 32-bit words: the bitmap's rows are padded.
TEST_F(KYDisplayTest, OddWidthsKeepTheirRowsInPlace) {
    constexpr int kWidth = 30, kHeight = 20;
    std::vector<uint16_t> frame(kWidth * kHeight, 100);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = static_cast<uint16_t>(1000 + 2000 * x);
    CWnd window;
    ASSERT_TRUE(window.Create(L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), nullptr, 0));
    CKYDisplay display;
    ASSERT_EQ(display.Open(kWidth, kHeight, 16, window.GetSafeHwnd(), 0), 1);
    display.PutImgDataAddress(reinterpret_cast<unsigned char*>(frame.data()));
    display.Display();
    const QImage picture = ui::test::Render(&window);
    for (int x : {2, 10, 15}) {  // columns the stretch over one more pixel leaves in place
        const int top = display.GetDisplayFrame()[3 * kWidth + x];
        EXPECT_EQ(picture.pixelColor(x, 3), QColor(top, top, top)) << x;
        EXPECT_EQ(picture.pixelColor(x, kHeight - 3), QColor(0, 0, 0)) << x;
    }
    EXPECT_GT(display.GetDisplayFrame()[3 * kWidth + 15], 100);
    display.Close();
    window.DestroyWindow();
}

}  // namespace
