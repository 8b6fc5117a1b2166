/*
 * Keeps a selection rectangle in device pixels in step with a region in canvas coordinates, finds
 * the handle under a point and draws the frame. Zoom and scroll changes go through Rescale, which
 * rebuilds the device rectangle from the stored region. MoveResizeBy updates both forms, but
 * SetRect changes just the device one, so UpdateImageRoi must follow before the next Rescale.
 * SetImageBounds has to come first, since the limits start out empty.
 */
#include "tools/KQFViewer/docview/RegionTracker.h"

#include <algorithm>
#include <utility>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace kqfv {

CRect RegionTracker::ToDevice(const CRect& r, float zoom, CPoint scroll) const {
    // Left and top round to nearest so that the truncating way back finds them again: 3 at zoom
    // 1.5 becomes 5, and 5 / 1.5 gives 3, whereas a truncated 4 would give 2.
    CRect d(int(r.left * zoom + 0.5), int(r.top * zoom + 0.5), int(r.right * zoom),
            int(r.bottom * zoom));
    d.OffsetRect(-scroll.x, -scroll.y);
    return d;
}

void RegionTracker::ClampToBounds(CRect& r, const CRect& b) {
    r.right = std::max(std::min(r.right, b.right), b.left);
    r.left = std::max(std::min(r.left, b.right), b.left);
    r.top = std::max(std::min(r.top, b.bottom), b.top);
    r.bottom = std::max(std::min(r.bottom, b.bottom), b.top);
}

void RegionTracker::SetImageBounds(const CRect& image, float zoom, CPoint scroll) {
    image_ = image;
    bounds_ = ToDevice(image, zoom, scroll);
}

void RegionTracker::UpdateImageRoi(float zoom, CPoint scroll) {
    CRect r = rect_;
    // Scroll is added before dividing, the reverse of ToDevice: 40 with scroll 20 at zoom 2 gives
    // 30. The zoom must not be 0.
    r.OffsetRect(scroll.x, scroll.y);
    roi_ = CRect(int(r.left / zoom), int(r.top / zoom), int(r.right / zoom), int(r.bottom / zoom));
}

// HideRect leaves roi_ alone, so a Rescale after it brings the rectangle back.
void RegionTracker::Rescale(float zoom, CPoint scroll) {
    bounds_ = ToDevice(image_, zoom, scroll);
    rect_ = ToDevice(roi_, zoom, scroll);
}

void RegionTracker::MoveResizeBy(int dLeft, int dTop, int dRight, int dBottom, float zoom,
                                 CPoint scroll) {
    CRect r(rect_.left + dLeft, rect_.top + dTop, rect_.right + dRight, rect_.bottom + dBottom);
    // Dragging the left edge of 10..30 by 40 gives 50..30, which becomes 30..50.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    ClampToBounds(r, bounds_);
    rect_ = r;
    UpdateImageRoi(zoom, scroll);
}

void RegionTracker::SetRect(const CRect& r) {
    CRect n(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom));
    ClampToBounds(n, bounds_);
    rect_ = n;
}

int RegionTracker::HandleEdges(Hit hit) {
    switch (hit) {
    case kCorner: return 4 | 8;
    case kTopLeft: return 1 | 2;
    case kTopRight: return 4 | 2;
    case kBottomLeft: return 1 | 8;
    case kTop: return 2;
    case kRight: return 4;
    case kBottom: return 8;
    case kLeft: return 1;
    default: return 0;
    }
}

CRect RegionTracker::HandleRect(Hit hit) const {
    const int edges = HandleEdges(hit);
    if (!edges) return CRect(0, 0, 0, 0);
    const CRect& r = rect_;
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, h = kHandle;
    // Across: outside the left or right edge, or centred; likewise down.
    const int x = edges & 1 ? r.left - h : edges & 4 ? r.right : cx - h / 2;
    const int y = edges & 2 ? r.top - h : edges & 8 ? r.bottom : cy - h / 2;
    return CRect(x, y, x + h, y + h);
}

UINT RegionTracker::CursorFor(Hit hit) {
    switch (hit) {
    case kTopLeft:
    case kCorner: return ui::IDC_TRACKNWSE;
    case kTopRight:
    case kBottomLeft: return ui::IDC_TRACKNESW;
    case kTop:
    case kBottom: return ui::IDC_TRACKNS;
    case kLeft:
    case kRight: return ui::IDC_TRACKWE;
    case kInside: return ui::IDC_MOVE4WAY;
    default: return ui::IDC_ARROW;
    }
}

RegionTracker::Hit RegionTracker::HitTest(CPoint p) const {
    // On a small rectangle the handles overlap, and the order lets corners win over edges.
    for (Hit h : {kCorner, kTopLeft, kTopRight, kBottomLeft, kTop, kRight, kBottom, kLeft})
        if (HandleRect(h).PtInRect(p)) return h;
    if (rect_.PtInRect(p)) return kInside;
    return kNone;
}

void RegionTracker::Draw(CDC* dc) const {
    CRect r = rect_;
    ClampToBounds(r, bounds_);
    if (r.IsRectEmpty()) return;
    // Hatched border outside the dotted line, the eight handles outside too.
    CBrush hatch;
    hatch.CreateHatchBrush(HS_BDIAGONAL, RGB(0, 0, 0));
    const int b = 3;
    // The top and bottom strips include the corners and the side strips fit between them, so no
    // strip overlaps another.
    const CRect sides[] = {{r.left - b, r.top - b, r.right + b, r.top},
                           {r.left - b, r.bottom, r.right + b, r.bottom + b},
                           {r.left - b, r.top, r.left, r.bottom},
                           {r.right, r.top, r.right + b, r.bottom}};
    for (const CRect& s : sides) dc->FillRect(&s, &hatch);
    CPen dotted(PS_DOT, 1, RGB(0, 0, 0));
    CPen* old = dc->SelectObject(&dotted);
    dc->MoveTo(r.left, r.top);
    // Right and bottom are exclusive, so the last pixel inside is one less.
    dc->LineTo(r.right - 1, r.top);
    dc->LineTo(r.right - 1, r.bottom - 1);
    dc->LineTo(r.left, r.bottom - 1);
    dc->LineTo(r.left, r.top);
    dc->SelectObject(old);
    // A copy carries the limited rectangle, so the handles surround what is drawn while rect_
    // stays unchanged.
    RegionTracker shown = *this;
    shown.rect_ = r;
    for (Hit h : {kCorner, kTopLeft, kTopRight, kBottomLeft, kTop, kRight, kBottom, kLeft}) {
        const CRect handle = shown.HandleRect(h);
        dc->FillSolidRect(&handle, RGB(0, 0, 0));
    }
}

}  // namespace kqfv
