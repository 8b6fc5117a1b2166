// The animated conveyor picture: the conveyor in its frame, the chevrons or the arrow at the
// phase, mirrored for a conveyor running right to left, one step on every repaint.
#include <QImage>

#include "gui/controls/LouverBitmap.h"
#include "gui/controls/testsupport/TouchFixture.h"

namespace {

using touchtest::TouchTest;

class Louver : public TouchTest {};

QImage ToImage(Gdiplus::Bitmap& b) {
    QImage img(int(b.GetWidth()), int(b.GetHeight()), QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            Gdiplus::Color c;
            b.GetPixel(x, y, &c);
            img.setPixel(x, y, c.GetValue());
        }
    return img;
}

// Green-dominated pixels (the chevrons and the arrow) in the columns [from, to).
int Green(const QImage& img, int from, int to) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = from; x < to; ++x) {
            const QRgb p = img.pixel(x, y);
            n += qGreen(p) > 180 && qGreen(p) > qRed(p) + 40 && qGreen(p) > qBlue(p) + 40;
        }
    return n;
}

}  // namespace

TEST_F(Louver, ArrowsPointTheConveyorsWayAndTheRightToLeftPictureIsMirrored) {
    CLouverBitmap forward(true), backward(false);
    EXPECT_EQ(forward.m_mode, CLouverBitmap::kChevrons);
    const int w = 200, h = 160;
    const QImage f = ToImage(*forward.Render(w, h, 90));
    const QImage b = ToImage(*backward.Render(w, h, 90));
    // The conveyor picture sits centred in its white frame.
    const int x0 = (w - 140) / 2, y0 = (h - 110) / 2;
    const auto light = [](QRgb p) { return qRed(p) > 130 && qGreen(p) > 130 && qBlue(p) > 130; };
    EXPECT_TRUE(light(f.pixel(x0, y0 + 50)));
    EXPECT_TRUE(light(f.pixel(x0 + 139, y0 + 50)));
    EXPECT_FALSE(light(f.pixel(x0 + 4, y0 + 60)));
    // Chevrons on the left of the picture for left to right, mirrored for the other way.
    EXPECT_GT(Green(f, 28, 90), 30);
    EXPECT_EQ(Green(f, w - 90, w - 28), 0);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) ASSERT_EQ(b.pixel(w - 1 - x, y), f.pixel(x, y)) << x << "," << y;
    // The moving arrow: 15 pixels on at a quarter turn, 15 back at three quarters.
    forward.m_mode = CLouverBitmap::kMovingArrow;
    const QImage on = ToImage(*forward.Render(w, h, 90));
    const QImage back = ToImage(*forward.Render(w, h, 270));
    const auto green = [](QRgb p) { return qGreen(p) > 200 && qRed(p) < 160; };
    EXPECT_TRUE(green(on.pixel(x0 + 70, y0 + 70)));
    EXPECT_FALSE(green(on.pixel(x0 + 25, y0 + 70)));
    EXPECT_TRUE(green(back.pixel(x0 + 25, y0 + 70)));
    EXPECT_FALSE(green(back.pixel(x0 + 70, y0 + 70)));
    // Not animating: the conveyor alone.
    forward.m_animate = false;
    EXPECT_EQ(Green(ToImage(*forward.Render(w, h, 90)), 0, w), 0);
}

TEST_F(Louver, EveryRepaintAdvancesTheSharedPhaseByOneStep) {
    CLouverBitmap picture(true);
    ASSERT_TRUE(picture.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 200, 160),
                                 &panel_, 4711));
    CLouverBitmap::SetPhase(0);
    ui::test::Render(&picture);
    EXPECT_DOUBLE_EQ(CLouverBitmap::Phase(), 20);
    for (int i = 0; i < 17; ++i) ui::test::Render(&picture);
    EXPECT_DOUBLE_EQ(CLouverBitmap::Phase(), 0);  // 18 steps: a full turn
    picture.DestroyWindow();
}
