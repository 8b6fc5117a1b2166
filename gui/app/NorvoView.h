#pragma once
// The image view of an image frame: turns the document's current image into the 8-bit display
// bitmap and paints it. At the service level a scrolling, zoomed view with second cursor and
// ROI; at the operator levels the picture over the whole client area, and a touch brings its
// lane to the front. Every setting it uses belongs to its parent frame.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/DocView.h"

class CBitmap;
class CBrush;
class CDib;
namespace Gdiplus {
class Graphics;
}
class CNorvoDoc;
struct BlendBatch;
class CNorvoFrame;
class CRoiToolTip;
class CSetupImgToolTip;
class CDispInfoToolTip;

constexpr UINT IDC_CANCEL_REJECT_NEXT = 4031;

class CNorvoView : public CScrollView {
public:
    CNorvoView();
    ~CNorvoView() override;

    void OnUpdate(CView* sender, LPARAM hint, void* hintObject) override;
    void OnDraw(CDC* dc) override;
    void DrawServiceImage(CDC* dc);
    // The touch-screen picture of the operator levels.
    void DrawOperatorScreen(CDC* dc);

    // The client rectangle stretched over the frames that show the document's other views,
    // so that texts run across them: `views` views, this frame showing `index`.
    static CRect CombineRect(CRect rect, int views, int index);
    void GetCombinedRect(CRect& rect) const;
    // The queue indicator for n squares in a client area of width x height.
    struct QueueGeometry {
        int size = 0, x0 = 0, y = 0;
    };
    static QueueGeometry GetQueueGeometry(int width, int height, int n);
    // The physical value lines for `rows` lines in a rectangle of width x height: margin,
    // bar and text heights, shrunk so that every line fits.
    struct ValueRows {
        int margin = 0;
        double bar = 0, text = 0;
    };
    static ValueRows GetValueRows(int width, int height, int rows);
    // The notice's alpha: a faded notice never wraps round to opaque; acquisition off is
    // always shown opaque.
    static int NoticeAlpha(int intensity, bool acquisitionOff);
    // The thirty lines of one column of the batch panel: the last batch's, or the current
    // one's with its running weight and fat; a local batch (mode 1) shows "n/a" for the
    // blend-only lines.
    static std::vector<std::wstring> BatchPanelLines(const BlendBatch& batch, bool current,
                                                     int passes, int rejects);

    CNorvoDoc* GetNorvoDoc() const;
    CNorvoFrame* GetNorvoFrame() const;
    const CDib* GetDib() const { return dib_.get(); }
    // Arrow keys: repeat count, Shift and Ctrl held, Caps Lock on.
    void OnArrowKey(UINT key, int repeat, bool shift, bool ctrl, bool caps);
    // The 250 ms step: the "Cancel" button follows the lane's reject-next request.
    void OnTick();
    bool IsCancelShown() const;
    // The service level's three tips, made with the view's window.
    CRoiToolTip* GetRoiTip() const { return roiTip_.get(); }
    CSetupImgToolTip* GetSetupImageTip() const { return setupTip_.get(); }
    CDispInfoToolTip* GetDisplayTip() const { return displayTip_.get(); }

protected:
    BOOL OnCreate() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    // Hint 2: false when a condition failed (no scroll-size update then).
    bool RebuildDisplay();
    void UpdateScrollSizes();
    void OnButtonDown(CPoint point);
    void OnButtonUp(CPoint point);
    void OnMouseMove(CPoint point);
    // The ROI, setup-image and display tips follow the pointer.
    void UpdateTips(CNorvoDoc* doc, CNorvoFrame* frame, CPoint point);
    // Other frames of the document follow this view's scroll position under LockSettings.
    void FollowScroll(bool horizontal);
    void DrawProductPhoto(Gdiplus::Graphics& g);
    // `under` repaints what lies beneath the band (down to its bottom) before the band is
    // filled; the band's bottom in client coordinates goes to *bottom.
    int DrawHeader(Gdiplus::Graphics& g, const std::function<void(int bottom)>& under = {},
                   int* bottom = nullptr);
    void DrawRejectNextBanner(Gdiplus::Graphics& g, int y);
    void DrawViewNumber(Gdiplus::Graphics& g);
    void DrawNotice(Gdiplus::Graphics& g);
    void DrawBarcode(Gdiplus::Graphics& g);
    void DrawQueueIndicator(Gdiplus::Graphics& g);
    // Drawn below `top` only: nothing of it crosses the header band's text.
    void DrawRejectFrame(Gdiplus::Graphics& g, int top);
    void DrawPhysicalValues(Gdiplus::Graphics& g);
    void DrawBatchPanel(Gdiplus::Graphics& g);

    bool firstPaint_ = true;
    std::unique_ptr<CDib> dib_;
    // The same picture without the object marks, shown beneath the header band.
    std::unique_ptr<CDib> unmarkedDib_;
    int dibWidth_ = 0, dibHeight_ = 0;
    CPoint pressPoint_;
    bool pressed_ = false;
    int hitCode_ = -1;
    std::unique_ptr<CWnd> cancel_;
    bool rejectNext_ = false;
    // The background while only rejects are shown: a pattern brush of bitmap 3222.
    std::unique_ptr<CBitmap> rejectPattern_;
    std::unique_ptr<CBrush> rejectBrush_;
    std::unique_ptr<CRoiToolTip> roiTip_;
    std::unique_ptr<CSetupImgToolTip> setupTip_;
    std::unique_ptr<CDispInfoToolTip> displayTip_;
};
