#pragma once
// The on-screen rectangle of the region of interest, in client (device) coordinates of the
// view, always inside the shown image's device rectangle; converts to and from the region in
// canvas coordinates at the view's zoom and scroll position.
#include "platform/ui/Types.h"

class CDC;

namespace kqfv {

class RegionTracker {
public:
    // Hit codes: nothing, inside the rectangle, and its eight resize handles outside it
    // (kCorner the bottom-right one).
    enum Hit { kNone, kInside, kCorner, kTopLeft, kTopRight, kBottomLeft, kTop, kRight, kBottom, kLeft };
    static constexpr int kHandle = 6;
    // The edges a handle drags: 1 left, 2 top, 4 right, 8 bottom (0 for none or inside).
    static int HandleEdges(Hit hit);
    // The handle's square outside the rectangle (empty for none or inside).
    CRect HandleRect(Hit hit) const;
    // The tracker's pointer over a hit (a size arrow per handle, the four-way move inside).
    static UINT CursorFor(Hit hit);

    // The image rectangle (canvas coordinates) and the scroll position it is shown at.
    void SetImageBounds(const CRect& image, float zoom, CPoint scroll);
    // The region from the tracker rectangle.
    void UpdateImageRoi(float zoom, CPoint scroll);
    CRect GetImageRoi() const { return roi_; }
    // Bounds and tracker rectangle anew for another zoom or scroll position.
    void Rescale(float zoom, CPoint scroll);
    // Edge offsets in device pixels; crossed edges swap; limited to the bounds.
    void MoveResizeBy(int dLeft, int dTop, int dRight, int dBottom, float zoom, CPoint scroll);
    void HideRect() { rect_ = CRect(32000, 32000, 32000, 32000); }
    // The tracker rectangle from client points (rubber band or a drag), limited to the bounds.
    void SetRect(const CRect& r);
    CRect GetRect() const { return rect_; }
    CRect GetBounds() const { return bounds_; }
    Hit HitTest(CPoint client) const;
    // Dotted line, hatched border and the resize handle.
    void Draw(CDC* dc) const;

    // The limiting rule in its order: right, left, top, bottom.
    static void ClampToBounds(CRect& r, const CRect& b);

private:
    CRect ToDevice(const CRect& r, float zoom, CPoint scroll) const;
    CRect bounds_{0, 0, 0, 0}, rect_{32000, 32000, 32000, 32000};
    CRect image_{0, 0, 0, 0}, roi_{0, 0, 0, 0};
};

}  // namespace kqfv
