#pragma once
// The panes around an image frame's view: pixel rulers with a position marker and, outside
// them, the profile bars of one image row and one image column. Two nested 2 x 2 static
// splitters hold them; the image view lies in the inner one's pane (1, 1).
#include <algorithm>
#include <vector>

#include "platform/ui/DocView.h"

class CKQFViewerDoc;

namespace kqfv {

constexpr int kRulerThickness = 16, kCrossSectionThickness = 68;
// The image view's edge inside a bar: the ruler and the gap beside it.
constexpr int kBarImageOffset = kRulerThickness + 3;

// One tick series of a ruler: ticks every `spacing` pixels, `count` of them.
struct TickSeries {
    int spacing = 0, count = 0;
};
// Ticks every `step` image pixels at the zoom over `extent` device pixels.
inline TickSeries Ticks(int step, double zoom, int extent) {
    TickSeries t;
    t.spacing = int(step * zoom + 0.5);
    if (t.spacing < 1) return t;
    t.count = extent / t.spacing;
    if (t.count < 1) t.count = 0;
    return t;
}

// Where a value lies across a bar: `low` at 65, `high` at 5. A range without width has no
// scale, so every value lies on the base line.
inline int BandPosition(double v, double low, double high) {
    if (!(high != low)) return 65;
    // Held to a range that converts to int (a value far outside a narrow range).
    return 65 - int(std::clamp((v - low) * (60.0 / (high - low)), -1e6, 1e6));
}

// Held inside 0 .. size - 1 (0 for an empty layer).
inline int ClampIntoLayer(int at, int size) { return size <= 0 ? 0 : at < 0 ? 0 : at >= size ? size - 1 : at; }

// What a bar is handed on every update.
struct CrossSectionUpdate {
    int kind = 3;
    int scrollX = 0, scrollY = 0, markerX = 0, markerY = 0;
    int extentWidth = 0, extentHeight = 0;
    double zoom = 1.0;
    int originX = 0, originY = 0, profileX = 0, profileY = 0;
    double valueLow = 0.0, valueHigh = 65535.0;
    int viewIndex = 0, layerMode = 0;
    const CKQFViewerDoc* doc = nullptr;
};

}  // namespace kqfv

// One ruler in image pixels, horizontal (orientation 1) or vertical (0).
class CRulerView : public CView {
public:
    void OnDraw(CDC* dc) override;
    void OnUpdate(CView*, LPARAM, void*) override { Invalidate(0); }
    // Kind 1 redraws the vertical, 2 the horizontal ruler; 3 moves the marker, unless it
    // lies beyond the zoomed canvas.
    void Update(int kind, int scrollX, int scrollY, int markerX, int markerY, int width,
                int height, double zoom);
    int orientation = 1;
    int scrollX = 0, scrollY = 0, markerX = -1, markerY = -1;
    int extentWidth = 0, extentHeight = 0;
    double zoom = 1.0;
    bool updated = false;

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
};

// The empty square where two bars or two rulers meet.
class CRulerCornerView : public CView {
public:
    void OnDraw(CDC* dc) override;
};

// The profile of one row (horizontal bar, orientation 1) or one column (0) of the shown layer.
class CCrossSecView : public CView {
public:
    void OnDraw(CDC* dc) override;
    void OnUpdate(CView*, LPARAM, void*) override { Invalidate(0); }
    // Takes the arguments; while shown reads the row or column anew and repaints.
    void Update(const kqfv::CrossSectionUpdate& u, bool shown);
    int orientation = 1;
    kqfv::CrossSectionUpdate state;
    bool updated = false;
    // The values plotted: the layer's row or column (its part of the canvas extent).
    std::vector<double> profile;
    int plotted = 0;

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    std::vector<POINT> points_;  // kept: the bar redraws on every pointer move
};

// Corner, two rulers and the image view.
class CRulerSplitterWnd : public CSplitterWnd {
public:
    BOOL Create(CWnd* parent, UINT id);
    void ShowRulers(bool show);
    void UpdateRulers(int kind, int scrollX, int scrollY, int markerX, int markerY, int width,
                      int height, double zoom);
    CRulerView* GetRuler(bool horizontal) const;
    bool IsShown() const { return shown_; }

private:
    bool shown_ = false;
};

// The frame's client: corner, two profile bars and the ruler splitter.
class CCrossSecSplitterWnd : public CSplitterWnd {
public:
    // Both splitters and their views; false when one cannot be made.
    BOOL Create(CFrameWnd* frame);
    // The image view (a child of the ruler splitter) into pane (1, 1) of the ruler splitter.
    BOOL AttachView(CView* view);
    void ShowCrossSections(bool show);
    void ShowRulers(bool show);
    void UpdateRulers(int kind, int scrollX, int scrollY, int markerX, int markerY, int width,
                      int height, double zoom);
    void UpdateCrossSections(const kqfv::CrossSectionUpdate& u);
    CRulerSplitterWnd* GetRulerSplitter() const { return rulers_; }
    CCrossSecView* GetBar(bool horizontal) const;
    bool AreCrossSectionsShown() const { return shown_; }
    // The nested splitter too.
    void RecalcLayout() override;

private:
    CRulerSplitterWnd* rulers_ = nullptr;  // owned as pane (1, 1)
    bool shown_ = false;
};
