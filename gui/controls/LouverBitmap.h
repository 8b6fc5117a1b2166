#pragma once
// The animated conveyor picture: the conveyor with arrows or chevrons moving in its running
// direction, one animation step on every repaint; a conveyor running right to left shows the
// picture mirrored.
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"

class CLouverBitmap : public CButton {
public:
    static constexpr UINT IDB_CONVEYOR = 3198;
    static constexpr int kStepDegrees = 20;
    enum Mode : int { kMovingArrow = 0, kPulsingArrow = 1, kChevrons = 2 };

    // The conveyor's direction as the configuration has it when the picture is made.
    explicit CLouverBitmap(bool leftToRight);
    ~CLouverBitmap() override;

    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    // The picture at the phase, W x H, as the control paints it (and without advancing).
    std::unique_ptr<Gdiplus::Bitmap> Render(int width, int height, double phase) const;

    bool m_animate = true;
    int m_mode = kChevrons;
    bool IsLeftToRight() const { return leftToRight_; }
    // The phase every picture shares, in degrees.
    static double Phase();
    static void SetPhase(double degrees);

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void DrawChevrons(Gdiplus::Graphics& g, double phase) const;
    bool leftToRight_;
    std::unique_ptr<Gdiplus::Bitmap> conveyor_;
};
