#pragma once
// The panes around an image frame's view: pixel rulers along the top and left edge and, outside
// them, the intensity profiles (cross sections) of the image row and column under the cursor
// or the marker. Two nested static splitters hold them; the frame's view lies in the inner
// one's last pane.
#include <array>
#include <string>
#include <utility>

#include "platform/ui/DocView.h"

class CNorvoFrame;

// Pixel ruler; horizontal above the image, vertical left of it.
class CRulerView : public CView {
public:
    void OnDraw(CDC* dc) override;
    void OnUpdate(CView*, LPARAM, void*) override { Invalidate(0); }
    int m_horizontal = 1;  // 0: the vertical pane

    // The view coordinate of the image's far edge before scrolling.
    static int Extent(bool horizontal, const RECT& clipRect, float zoom, bool clip);
    // Distance of two ticks of `step` image pixels in view pixels, at least 1.
    static int TickSpacing(int step, float zoom);

private:
    void DrawTicks(CDC* dc, const CNorvoFrame& frame, int step, int offset, bool labels,
                   const CRect& client);
    void DrawCursorLine(CDC* dc, const CNorvoFrame& frame, int at, const CRect& client);
};

// Intensity profile of the row (horizontal pane) or column (vertical pane) under the cursor.
class CCrossSecView : public CView {
public:
    void OnDraw(CDC* dc) override;
    void OnUpdate(CView*, LPARAM, void*) override { Invalidate(0); }
    int m_horizontal = 1;

    // Where a value lies across the pane: lo at 65, hi at 5.
    static int AxisPosition(double value, double lo, double hi);
    // The five labels (axis position, text) of the intensity window.
    static std::array<std::pair<int, std::wstring>, 5> Labels(double lo, double hi);

private:
    void DrawProfile(CDC* dc, const CNorvoFrame& frame, POINT at, const CRect& client);
    void DrawCursorLine(CDC* dc, const CNorvoFrame& frame, const CRect& client);
};

class CRulerCornerView : public CView {
public:
    void OnDraw(CDC* dc) override;
};

// Corner, two rulers and the frame's view.
class CRulerSplitterWnd : public CSplitterWnd {
public:
    CRulerSplitterWnd();
    BOOL CreatePanes(CWnd* parent, UINT id);
    bool m_rulersShown = false;
};

// The frame's client: corner, two cross sections and the ruler splitter.
class CCrossSecSplitterWnd : public CSplitterWnd {
public:
    CCrossSecSplitterWnd();
    BOOL CreatePanes(CFrameWnd* frame);
    // The frame's view goes into the ruler splitter's last pane; the panes show its document.
    BOOL AttachView(CView* view);
    void ShowRulers(bool show);
    void ShowCrossSections(bool show);
    CRulerSplitterWnd* GetRulerSplitter() const { return rulers_; }
    // The nested splitter too: a hidden window learns its new size only when shown.
    void RecalcLayout() override;
    bool m_crossSectionsShown = false;

private:
    CRulerSplitterWnd* rulers_ = nullptr;  // owned as pane (1, 1)
};
