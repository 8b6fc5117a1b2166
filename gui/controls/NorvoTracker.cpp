/*
 * Keeps a selection rectangle in image coordinates, changes it by pointer drags and steps, and
 * draws it through its frame's conversions. HitTest turns a pointer position into a hit code,
 * which picks the cursor and tells MoveTo which edges follow the pointer. The first MoveTo sets
 * dragging_, and until Normalize ends the drag the edges may be crossed. Draw reads the same flag:
 * a plain checkered frame during a drag, stripes and handles otherwise. It does not look at
 * active_, so the caller decides whether to draw.
 */
#include "gui/controls/NorvoTracker.h"

#include <algorithm>
#include <utility>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

// A black and white picture repeated by a brush: diagonal stripes, 2 white and 3 black pixels
// in a period of 5, shifted by `phase`; the drag pattern is a 2 x 2 checker.
std::unique_ptr<CBitmap> Pattern(int size, int phase, bool checker) {
    auto bitmap = std::make_unique<CBitmap>();
    // On failure the caller still gets an object, just without a picture in it.
    if (!bitmap->CreateBitmap(size, size)) return bitmap;
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap* old = dc.SelectObject(bitmap.get());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // In row 0, phase 0 makes x = 0 and 1 white and 2 to 4 black; phase 1 makes 0 and 4
            // white, a shift of one pixel to the left. The size must be a multiple of the period
            // (10 of 5, 2 of 2) or the tiles would not join.
            const bool white = checker ? (x + y) % 2 == 0 : (x + y + phase) % 5 < 2;
            dc.SetPixel(x, y, white ? RGB(255, 255, 255) : RGB(0, 0, 0));
        }
    // The bitmap has to leave the context before the context is destroyed and a brush is made from
    // it.
    dc.SelectObject(old);
    return bitmap;
}

}  // namespace

CNorvoTracker::CNorvoTracker() {
    handleBrush_ = std::make_unique<CBrush>();
    handleBrush_->CreateSolidBrush(RGB(0, 0, 0));
    dragBitmap_ = Pattern(2, 0, true);
    dragBrush_ = std::make_unique<CBrush>();
    dragBrush_->CreatePatternBrush(dragBitmap_.get());
    // One brush per phase: stepping pattern_ from 0 to 4 and back to 0 makes the stripes travel
    // without a jump.
    for (int i = 0; i < 5; ++i) {
        frameBitmaps_[i] = Pattern(10, i, false);
        frameBrushes_[i] = std::make_unique<CBrush>();
        frameBrushes_[i]->CreatePatternBrush(frameBitmaps_[i].get());
    }
}

// Defined here because the header only declares CBitmap and CBrush, and unique_ptr needs the
// complete types to delete them.
CNorvoTracker::~CNorvoTracker() = default;

int CNorvoTracker::HitTest(POINT point) const {
    if (!frame_) return hitNothing;
    const CPoint p = frame_->ClientToImage(point, false);
    // A handle size of 6 gives s = 3, so a box covers centre - 3 to centre + 2, six image pixels.
    const int s = m_nHandleSize / 2;
    const CRect& r = m_rect;
    const int hw = (r.right - r.left) / 2, hh = (r.bottom - r.top) / 2;
    const CPoint centres[8] = {{r.left, r.top},         {r.right, r.top},     {r.right, r.bottom},
                               {r.left, r.bottom},      {r.left + hw, r.top}, {r.right, r.top + hh},
                               {r.left + hw, r.bottom}, {r.left, r.top + hh}};
    // The order of the centres is that of the Hit codes, so the index is the result. Handles come
    // before the inside, and where boxes overlap on a small rectangle the lower code wins, corners
    // before edges.
    for (int i = 0; i < 8; ++i)
        if (p.x >= centres[i].x - s && p.x < centres[i].x + s && p.y >= centres[i].y - s &&
            p.y < centres[i].y + s)
            return i;
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom ? hitMiddle
                                                                            : hitNothing;
}

void CNorvoTracker::SetCursorFor(int hit) {
    // The framework's tracker cursors, in hit-code order.
    static const UINT cursors[10] = {ui::IDC_TRACKNWSE, ui::IDC_TRACKNESW, ui::IDC_TRACKNWSE,
                                     ui::IDC_TRACKNESW, ui::IDC_TRACKNS,   ui::IDC_TRACKWE,
                                     ui::IDC_TRACKNS,   ui::IDC_TRACKWE,   ui::IDC_TRACK4WAY,
                                     ui::IDC_MOVE4WAY};
    // HitTest returns at most 8, so entry 9 serves only callers that pass 9 themselves; hitNothing
    // leaves the cursor as it is.
    if (hit >= 0 && hit <= 9) ui::SetCursorShape(cursors[hit]);
}

void CNorvoTracker::MoveTo(POINT start, POINT current, int hit) {
    if (!frame_) return;
    const CPoint p = frame_->ClientToImage(current, true);
    if (!dragging_) {
        // Taken once, before the rectangle changes, so that it keeps its place under the pointer:
        // with left at 100 and the pointer at 130 the offset is -30, and a pointer at 150 puts
        // left at 120.
        dragOffset_ = CPoint(m_rect.left - p.x, m_rect.top - p.y);
        dragging_ = true;
    }
    CRect& r = m_rect;
    switch (hit) {
    case hitNothing: {
        // Rebuilt from the start point at every step; dragging up or left leaves the edges crossed
        // until Normalize.
        const CPoint a = frame_->ClientToImage(start, true);
        r = CRect(a.x, a.y, p.x, p.y);
        break;
    }
    case hitTopLeft: r.left = p.x, r.top = p.y; break;
    case hitTopRight: r.right = p.x, r.top = p.y; break;
    case hitBottomRight: r.right = p.x, r.bottom = p.y; break;
    case hitBottomLeft: r.left = p.x, r.bottom = p.y; break;
    case hitTop: r.top = p.y; break;
    case hitRight: r.right = p.x; break;
    case hitBottom: r.bottom = p.y; break;
    case hitLeft: r.left = p.x; break;
    case hitMiddle: {
        // Stopped by the clip's left and top, cut by its right and bottom.
        const CRect clip = frame_->GetClipRect();
        // Read anew at each step. With a clip ending at 500, a rectangle 100 wide moved to 450 is
        // cut to 50.
        const int w = r.Width(), h = r.Height();
        r.left = std::max(p.x + dragOffset_.x, clip.left);
        r.top = std::max(p.y + dragOffset_.y, clip.top);
        r.right = std::min(r.left + w, clip.right);
        r.bottom = std::min(r.top + h, clip.bottom);
        break;
    }
    default: break;
    }
}

void CNorvoTracker::Normalize() {
    CRect& r = m_rect;
    // Remembered before the swap because it tells which edge the drag started from, and that edge
    // must stay when the size is raised to 10. A drag from 200 back to 196 becomes 190 to 200, not
    // 196 to 206.
    const bool swappedX = r.right < r.left, swappedY = r.bottom < r.top;
    if (swappedX) std::swap(r.left, r.right);
    if (swappedY) std::swap(r.top, r.bottom);
    if (r.Width() < 10) {
        if (swappedX)
            r.left = r.right - 10;
        else
            r.right = r.left + 10;
    }
    if (r.Height() < 10) {
        if (swappedY)
            r.top = r.bottom - 10;
        else
            r.bottom = r.top + 10;
    }
    if (frame_) {
        const CRect b = frame_->GetFullRect();
        r.top = std::max(r.top, b.top);
        r.left = std::max(r.left, b.left);
        // Past the right or bottom the rectangle is pushed back rather than cut: with an image
        // ending at 640, 635 to 645 becomes 630 to 640.
        if (r.right > b.right) {
            r.left -= r.right - b.right;
            r.right = b.right;
        }
        if (r.bottom > b.bottom) {
            r.top -= r.bottom - b.bottom;
            r.bottom = b.bottom;
        }
    }
    // Without this the next drag would reuse the old offset and Draw would keep to the drag frame.
    dragging_ = false;
}

// Cuts the edges at the clip instead of moving the rectangle: one from 450 to 500 at a clip ending
// at 500, offset by 10, becomes 460 to 500.
void CNorvoTracker::LimitToClip() {
    if (!frame_) return;
    const CRect clip = frame_->GetClipRect();
    m_rect.left = std::max(m_rect.left, clip.left);
    m_rect.top = std::max(m_rect.top, clip.top);
    m_rect.right = std::min(m_rect.right, clip.right);
    m_rect.bottom = std::min(m_rect.bottom, clip.bottom);
}

// Negative amounts pull the edges inward. The minimum size is applied by Normalize, not here.
void CNorvoTracker::Grow(int left, int top, int right, int bottom) {
    m_rect.left -= left;
    m_rect.top -= top;
    m_rect.right += right;
    m_rect.bottom += bottom;
    LimitToClip();
}

void CNorvoTracker::Offset(int dx, int dy) {
    m_rect.left += dx, m_rect.right += dx;
    m_rect.top += dy, m_rect.bottom += dy;
    LimitToClip();
}

// Relies on Draw having checked frame_. The box is measured in view pixels after the conversion,
// so it looks the same at every zoom.
void CNorvoTracker::DrawHandle(CDC* dc, POINT imagePoint) const {
    const CPoint p = frame_->ImageToView(imagePoint);
    const int s = m_nHandleSize / 2;
    const CRect box(p.x - s, p.y - s, p.x + s, p.y + s);
    dc->FillSolidRect(&box, RGB(255, 255, 255));
    dc->FrameRect(&box, handleBrush_.get());
}

void CNorvoTracker::Draw(CDC* dc) const {
    if (!frame_ || !dc) return;
    if (dragging_) {
        // Ordered in a copy, because m_rect must keep its crossed edges for Normalize to see the
        // direction of the drag.
        CRect ordered = m_rect;
        if (ordered.left > ordered.right) std::swap(ordered.left, ordered.right);
        if (ordered.top > ordered.bottom) std::swap(ordered.top, ordered.bottom);
        const CRect r = frame_->ImageRectToView(ordered);
        dc->FrameRect(&r, dragBrush_.get());
        return;
    }
    const CRect r = frame_->ImageRectToView(m_rect);
    dc->FrameRect(&r, frameBrushes_[pattern_].get());
    const CRect& m = m_rect;
    const int hw = (m.right - m.left) / 2, hh = (m.bottom - m.top) / 2;
    DrawHandle(dc, CPoint(m.left, m.top));
    DrawHandle(dc, CPoint(m.right, m.top));
    DrawHandle(dc, CPoint(m.left, m.bottom));
    DrawHandle(dc, CPoint(m.right, m.bottom));
    // The middle handles need a side longer than 10 image pixels, so a rectangle of the minimum
    // size shows only its corners.
    if (m.bottom - m.top > 10) DrawHandle(dc, CPoint(m.left, m.top + hh));
    if (m.right - m.left > 10) DrawHandle(dc, CPoint(m.left + hw, m.top));
    if (m.bottom - m.top > 10) DrawHandle(dc, CPoint(m.right, m.top + hh));
    if (m.right - m.left > 10) DrawHandle(dc, CPoint(m.left + hw, m.bottom));
}
