#pragma once
// The ROI tracker of an image frame: a rectangle in image coordinates, so it stays on the same
// image area at every zoom and scroll position. It converts the view's pointer positions
// through its frame, hit-tests its handles, follows drags and keyboard steps inside the image
// and draws itself with a striped frame and eight square handles.
#include <memory>
#include <utility>

#include "platform/ui/Types.h"

class CBitmap;
class CBrush;
class CDC;
class CWnd;

// What the tracker needs of the frame that shows its image.
class TrackerFrame {
public:
    virtual ~TrackerFrame() = default;
    // A view client point as an image point, limited to the clip or the full rectangle.
    virtual CPoint ClientToImage(POINT point, bool clampToClip) const = 0;
    virtual CPoint ImageToView(POINT point) const = 0;
    virtual CRect ImageRectToView(const RECT& rect) const = 0;
    virtual CRect GetClipRect() const = 0;
    virtual CRect GetFullRect() const = 0;
};

class CNorvoTracker {
public:
    enum Style { solidLine = 1, dottedLine = 2 };
    // Hit codes: corners clockwise from top-left, edges clockwise from the top, inside.
    enum Hit {
        hitNothing = -1,
        hitTopLeft = 0,
        hitTopRight,
        hitBottomRight,
        hitBottomLeft,
        hitTop,
        hitRight,
        hitBottom,
        hitLeft,
        hitMiddle
    };

    CNorvoTracker();
    ~CNorvoTracker();
    CNorvoTracker(const CNorvoTracker&) = delete;
    CNorvoTracker& operator=(const CNorvoTracker&) = delete;

    CRect m_rect;
    int m_nStyle = dottedLine;
    int m_nHandleSize = 6;
    CWnd* m_owner = nullptr;

    void SetFrame(const TrackerFrame* frame) { frame_ = frame; }
    bool IsActive() const { return active_; }
    void SetActive(bool on) { active_ = on; }
    bool IsDragging() const { return dragging_; }

    // A view client point: which handle, the inside or nothing. The boxes are image pixels.
    int HitTest(POINT point) const;
    // The pointer shape for a hit code 0..9.
    static void SetCursorFor(int hit);
    // One step of a drag begun at `start` with `hit`, now at `current` (view client points).
    void MoveTo(POINT start, POINT current, int hit);
    // Ends a drag: ordered edges, at least 10 pixels each way, inside the image.
    void Normalize();
    // Moves the edges outward by the amounts (left, top, right, bottom), within the clip.
    void Grow(int left, int top, int right, int bottom);
    void Offset(int dx, int dy);
    void NextPattern() { pattern_ = pattern_ >= 4 ? 0 : pattern_ + 1; }
    int GetPattern() const { return pattern_; }
    // Draws on the view's context in its drawing coordinates.
    void Draw(CDC* dc) const;

private:
    void LimitToClip();
    void DrawHandle(CDC* dc, POINT imagePoint) const;

    const TrackerFrame* frame_ = nullptr;
    CPoint dragOffset_;
    bool dragging_ = false;
    bool active_ = false;
    int pattern_ = 0;
    std::unique_ptr<CBitmap> dragBitmap_, frameBitmaps_[5];
    std::unique_ptr<CBrush> dragBrush_, frameBrushes_[5], handleBrush_;
};
