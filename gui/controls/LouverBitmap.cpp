/*
 * Paints an owner-drawn conveyor with a moving overlay. Render composes the picture off-screen for
 * a given phase, and DrawItem copies it to the control and then advances the phase. That phase is
 * shared by all controls of the class, so a repaint of one also moves the others on, and the speed
 * follows how often they are painted.
 */
#include "gui/controls/LouverBitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<double> g_phase{0.0};

double Sin(double degrees) { return std::sin(degrees * M_PI / 180.0); }

// Values outside 0 to 1 are clamped before scaling, so a negative sine is fully transparent
// instead of wrapping round in the byte; 0.5 gives 128.
BYTE Alpha(double s) {
    return BYTE(std::lround(std::fmax(0.0, std::fmin(1.0, s)) * 255.0));
}

// A thick line ending in a filled arrow head at (x2, y2).
void ArrowLine(Gdiplus::Graphics& g, Gdiplus::Color colour, float width, float x1, float y1,
               float x2, float y2) {
    // At width 15 the head measures 18 to each side of x2: the shaft stops 18 before it and the
    // tip lies 18 beyond.
    const float head = width * 1.2f, dir = x2 >= x1 ? 1.0f : -1.0f;
    Gdiplus::Pen pen(colour, width);
    g.DrawLine(&pen, x1, y1, x2 - dir * head, y2);
    Gdiplus::SolidBrush brush(colour);
    const Gdiplus::PointF tip[3] = {{x2 + dir * head, y2},
                                    {x2 - dir * head, y2 - head},
                                    {x2 - dir * head, y2 + head}};
    g.FillPolygon(&brush, tip, 3);
}

}  // namespace

CLouverBitmap::CLouverBitmap(bool leftToRight)
    : leftToRight_(leftToRight), conveyor_(Gdiplus::Bitmap::FromResource(IDB_CONVEYOR)) {}

CLouverBitmap::~CLouverBitmap() = default;

double CLouverBitmap::Phase() { return g_phase.load(); }
void CLouverBitmap::SetPhase(double degrees) { g_phase.store(degrees); }

void CLouverBitmap::PreSubclassWindow() { m_style |= BS_OWNERDRAW; }

void CLouverBitmap::DrawChevrons(Gdiplus::Graphics& g, double phase) const {
    for (int i = 0; i < 12; ++i) {
        // Each chevron trails the one before by 15 degrees, so twelve span one half wave. At phase
        // 40 the first stands at 20 degrees and the third at -10, which wraps to 170; for phases
        // from 0 to 360 the sine thus never turns negative.
        double a = phase / 2 - 15.0 * i;
        if (a < 0) a += 180;
        Gdiplus::Pen pen(Gdiplus::Color(Alpha(Sin(a)), 0, 255, 0), 2.0f);
        const float x = 42.0f + 4.0f * float(i), back = 30.0f + 4.0f * float(i);
        g.DrawLine(&pen, x, 80, back, 65);
        g.DrawLine(&pen, x, 80, back, 95);
    }
}

std::unique_ptr<Gdiplus::Bitmap> CLouverBitmap::Render(int width, int height, double phase) const {
    // A control without extent still gets a bitmap of one pixel.
    auto picture = std::make_unique<Gdiplus::Bitmap>(std::max(1, width), std::max(1, height));
    {
        // The inner block ends this object's life before the bitmap it draws on is flipped.
        Gdiplus::Graphics g(picture.get());
        g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
        int x0 = 0, y0 = 0;
        if (conveyor_) {
            const int d = int(conveyor_->GetWidth()), e = int(conveyor_->GetHeight());
            x0 = (width - d) / 2, y0 = (height - e) / 2;
            g.DrawImage(conveyor_.get(), float(x0), float(y0));
            Gdiplus::Pen frame(Gdiplus::Color(255, 255, 255, 255), 1.0f);
            g.DrawRectangle(&frame, float(x0), float(y0), float(d - 1), float(e - 1));
        }
        double s = Sin(phase);
        Gdiplus::Color colour(0xFF80FF80);
        if (m_mode == kPulsingArrow) {
            // Maps the sine from -1..1 to 0..1: opaque at phase 90, invisible at 270.
            s = 0.5 * s + 0.5;
            colour = Gdiplus::Color(Alpha(s), 0x80, 0xFF, 0x80);
        } else if (m_mode == kMovingArrow) {
            // The arrow swings up to 15 pixels to either side.
            s = 15 * s;
        }
        if (m_animate) {
            if (m_mode == kChevrons)
                DrawChevrons(g, phase);
            else
                ArrowLine(g, colour, 15.0f, float(x0 + s + 20), float(y0 + 70),
                          float(x0 + s + 60), float(y0 + 70));
        }
    }
    // All drawing above assumes left to right; mirroring the finished picture covers the other
    // direction.
    if (!leftToRight_) picture->RotateFlip(Gdiplus::RotateNoneFlipX);
    return picture;
}

void CLouverBitmap::DrawItem(DRAWITEMSTRUCT* dis) {
    if (!dis || !dis->pDC) return;
    const CRect r(dis->rcItem);
    const double phase = g_phase.load();
    const std::unique_ptr<Gdiplus::Bitmap> picture = Render(r.Width(), r.Height(), phase);
    Gdiplus::Graphics g(dis->pDC);
    g.DrawImage(picture.get(), float(r.left), float(r.top));
    // Wraps at a full turn: 340 + 20 becomes 0, so a cycle takes 18 paints.
    g_phase.store(std::fmod(phase + kStepDegrees, 360.0));
}
