/*
 * Draws rulers and intensity profiles beside an image view and arranges them in two nested 2 by 2
 * splitters. The outer splitter has the profile panes along the top and left and holds the ruler
 * splitter in its last pane; the last pane of that one takes the image view. CreatePanes builds
 * both with the side panes at size 0, AttachView then puts in the image view and hands its
 * document to the others, and the Show methods open or close the side panes. When painting, the
 * panes read zoom, scroll position and cursors from the frame, so they hold no image state of
 * their own.
 */
#include "gui/app/CrossSection.h"

#include <algorithm>

#include "gui/app/NorvoFrame.h"
#include "platform/ui/Dc.h"
#include "tessaro/core/records/ImageData.h"

namespace {

// The profile axis spans positions 5 to 65, so the cross section depth must stay above 65;
// AxisPosition and Labels have to change with it.
constexpr int kRulerDepth = 16, kCrossSectionDepth = 68;
constexpr COLORREF kCursorGrey = RGB(128, 128, 128), kMarkerMagenta = RGB(255, 0, 255);

// "Times New Roman", 12 pixels across the top, 10 pixels turned to read upwards on the left.
void MakeFont(CFont& font, bool horizontal) {
    // CreateFont counts angles in tenths of a degree, so 900 is a quarter turn.
    font.CreateFont(horizontal ? 12 : 10, 0, horizontal ? 0 : 900, horizontal ? 0 : 900, FW_NORMAL,
                    0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_ROMAN, L"Times New Roman");
}

const CNorvoFrame* FrameOf(const CView& view) {
    // A pane gets its document in AttachView. Until then this gives null and the panes paint just
    // their white background.
    if (!view.GetDocument()) return nullptr;
    return dynamic_cast<const CNorvoFrame*>(view.GetParentFrame());
}

// The line from `at` across the pane: vertical in a horizontal pane, else horizontal.
void CrossLine(CDC* dc, bool horizontal, int at, const CRect& client) {
    if (horizontal) {
        dc->MoveTo(at, 0);
        dc->LineTo(at, client.bottom);
    } else {
        dc->MoveTo(0, at);
        dc->LineTo(client.right, at);
    }
}

}  // namespace

// ---- ruler --------------------------------------------------------------------------------

int CRulerView::Extent(bool horizontal, const RECT& clipRect, float zoom, bool clip) {
    // Unclipped, the part before the rectangle counts too: from 100 to 300 at zoom 2 the extent is
    // 200 + 400 = 600. Clipped, the view begins at the rectangle and the extent is 400.
    const int near = horizontal ? clipRect.left : clipRect.top;
    const int far = horizontal ? clipRect.right : clipRect.bottom;
    return static_cast<int>(static_cast<float>(near) * zoom) * (clip ? 0 : 1) +
           static_cast<int>(static_cast<float>(far - near) * zoom);
}

int CRulerView::TickSpacing(int step, float zoom) {
    // Rounded to whole pixels and at least 1, because DrawTicks divides by it: a step of 5 at zoom
    // 0.05 would round to 0.
    return std::max(1, static_cast<int>(static_cast<float>(step) * zoom + 0.5f));
}

void CRulerView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    const CNorvoFrame* frame = FrameOf(*this);
    if (!frame) return;
    const int saved = dc->SaveDC();
    CFont font;
    MakeFont(font, m_horizontal != 0);
    dc->SelectObject(&font);
    dc->SetTextAlign(m_horizontal ? TA_TOP | TA_RIGHT : TA_TOP | TA_LEFT);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    // Minor ticks start 10 and 12 pixels in and run to the edge beside the image, which makes them
    // 6 and 4 pixels long in a pane 16 deep. Where positions coincide, the longest tick is the one
    // seen.
    DrawTicks(dc, *frame, 100, 0, true, client);
    DrawTicks(dc, *frame, 10, 10, false, client);
    DrawTicks(dc, *frame, 5, 12, false, client);
    CPen grey(PS_SOLID, 1, kCursorGrey);
    dc->SelectObject(&grey);
    const CRect& r = frame->m_clipRect;
    const int limit = static_cast<int>(static_cast<float>(m_horizontal ? r.Width() : r.Height()) *
                                       frame->m_zoom);
    const int cursor = m_horizontal ? frame->m_cursorPos.x : frame->m_cursorPos.y;
    // No line once the pointer is past the zoomed rectangle: a width of 200 at zoom 2 draws it up
    // to 400.
    if (cursor <= limit) DrawCursorLine(dc, *frame, cursor, client);
    if (frame->m_secondCursorShown) {
        CPen magenta(PS_SOLID, 1, kMarkerMagenta);
        dc->SelectObject(&magenta);
        // The second cursor is kept in image coordinates, so it stays on its pixel when zoom or
        // scroll change. It is converted here, unlike m_cursorPos, which is already a window
        // position.
        const CPoint at = frame->ImageToView(frame->m_secondCursor);
        DrawCursorLine(dc, *frame,
                       m_horizontal ? at.x - frame->m_scrollPos.x : at.y - frame->m_scrollPos.y,
                       client);
    }
    dc->RestoreDC(saved);
}

void CRulerView::DrawTicks(CDC* dc, const CNorvoFrame& frame, int step, int offset, bool labels,
                           const CRect& client) {
    const int spacing = TickSpacing(step, frame.m_zoom);
    const int ticks =
            Extent(m_horizontal != 0, frame.m_clipRect, frame.m_zoom, frame.m_clip != 0) / spacing;
    const int scroll = m_horizontal ? frame.m_scrollPos.x : frame.m_scrollPos.y;
    CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* old = dc->SelectObject(&black);
    // Zero gets no tick. With zoom 2, step 100 and an extent of 600 the spacing is 200 and there
    // are three ticks; scrolled by 50, the third stands at 550 and is labelled 300, the image
    // coordinate.
    for (int k = 1; k <= ticks; ++k) {
        const int at = k * spacing - scroll;
        if (m_horizontal) {
            dc->MoveTo(at, offset);
            dc->LineTo(at, client.bottom);
        } else {
            dc->MoveTo(offset, at);
            dc->LineTo(client.right, at);
        }
        if (labels)
            dc->TextOut(m_horizontal ? at : 0, m_horizontal ? 0 : at, std::to_wstring(k * step));
    }
    // The pen that was selected before goes back in before black is destroyed.
    dc->SelectObject(old);
}

void CRulerView::DrawCursorLine(CDC* dc, const CNorvoFrame&, int at, const CRect& client) {
    CrossLine(dc, m_horizontal != 0, at, client);
}

// ---- cross section ------------------------------------------------------------------------

int CCrossSecView::AxisPosition(double value, double lo, double hi) {
    // The axis is turned over, since window positions grow away from the origin: lo lands on 65
    // and hi on 5. For a window of 0 to 4000 the value 1000 gives 65 - 15 = 50. Values outside the
    // window land beyond that span. The caller must rule out hi == lo, which would divide by zero.
    return 65 - static_cast<int>((value - lo) * 60.0 / (hi - lo));
}

// Quarter values next to the grid lines of DrawProfile, not in ascending order. Fractions are cut
// off: a window of 0 to 10 is labelled 0, 2, 5, 7 and 10.
std::array<std::pair<int, std::wstring>, 5> CCrossSecView::Labels(double lo, double hi) {
    auto text = [](double v) { return std::to_wstring(static_cast<long long>(v)); };
    const double span = hi - lo;
    return {{{65, text(lo)},
             {8, text(hi)},
             {51, text(lo + span / 4)},
             {37, text(lo + span / 2)},
             {21, text(lo + 3 * span / 4)}}};
}

void CCrossSecView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    const CNorvoFrame* frame = FrameOf(*this);
    if (!frame) return;
    const int saved = dc->SaveDC();
    CPoint at;
    CPen pen;
    // A second cursor takes precedence over the pointer, so the profile stays on the marked pixel
    // while the mouse moves; its magenta pen tells the two cases apart.
    if (frame->m_secondCursorShown) {
        at = frame->m_secondCursor;
        pen.CreatePen(PS_SOLID, 1, kMarkerMagenta);
    } else {
        at = frame->ClientToImage(frame->m_cursorPos, true);
        pen.CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    }
    // DrawProfile draws its curve with whatever pen is selected on entry, so this has to come
    // before the call.
    dc->SelectObject(&pen);
    DrawProfile(dc, *frame, at, client);
    DrawCursorLine(dc, *frame, client);
    dc->RestoreDC(saved);
}

void CCrossSecView::DrawCursorLine(CDC* dc, const CNorvoFrame& frame, const CRect& client) {
    // Positions in the frame count from the image view, while this pane also runs along the ruler.
    // Showing the rulers moves the image in by kRulerDepth, so the shift grows by the same 16.
    const int shift = frame.m_rulersShown ? 17 : 1;
    CPen grey(PS_DASH, 1, kCursorGrey);
    CPen* old = dc->SelectObject(&grey);
    CrossLine(dc, m_horizontal != 0,
              (m_horizontal ? frame.m_cursorPos.x : frame.m_cursorPos.y) + shift, client);
    if (frame.m_secondCursorShown) {
        CPen magenta(PS_DASH, 1, kMarkerMagenta);
        dc->SelectObject(&magenta);
        const CPoint mark = frame.ImageToView(frame.m_secondCursor);
        CrossLine(dc, m_horizontal != 0,
                  (m_horizontal ? mark.x - frame.m_scrollPos.x : mark.y - frame.m_scrollPos.y) +
                          shift,
                  client);
    }
    dc->SelectObject(old);
}

void CCrossSecView::DrawProfile(CDC* dc, const CNorvoFrame& frame, POINT at, const CRect& client) {
    const bool horizontal = m_horizontal != 0;
    CFont font;
    MakeFont(font, horizontal);
    CFont* oldFont = dc->SelectObject(&font);
    dc->SetTextAlign(TA_BASELINE | (horizontal ? TA_RIGHT : TA_LEFT));
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    CPen grid(PS_DOT, 1, RGB(192, 192, 192));
    // The caller's pen is kept for the curve while the grid is drawn.
    CPen* profilePen = dc->SelectObject(&grid);
    for (int n : {65, 50, 35, 20, 5}) {
        if (horizontal) {
            dc->MoveTo(0, n);
            // The grid stops 30 pixels short to leave room for the labels at the end of the pane.
            dc->LineTo(client.right - 30, n);
        } else {
            dc->MoveTo(n, 0);
            dc->LineTo(n, client.bottom - 30);
        }
    }
    const double lo = frame.IntensityLo, hi = frame.IntensityHi;
    for (const auto& [position, text] : Labels(lo, hi))
        dc->TextOut(horizontal ? client.right - 3 : position,
                    horizontal ? position : client.bottom - 3, text);
    // Pen and font go back before the early returns below, so none of them leaves a local object
    // selected. Grid and labels therefore appear even when there is no image to profile.
    dc->SelectObject(profilePen);
    dc->SelectObject(oldFont);

    // An empty intensity window has no scale: no profile.
    const ImageData* image = frame.GetDisplayedImage();
    // A negative layer has to be refused ahead of the cast below, which would make it a huge
    // index.
    if (!image || hi == lo || frame.m_layer < 0) return;
    const uint16_t* pixels = image->GetLayer(static_cast<uint32_t>(frame.m_layer));
    if (!pixels) return;
    const int width = static_cast<int>(image->GetWidth());
    const int lines = static_cast<int>(image->GetLines());
    const float zoom = frame.m_zoom;
    const int c = frame.m_clip ? 1 : 0;
    const int shift = frame.m_rulersShown ? 19 : 0;
    auto value = [&](int x, int y) -> double {
        // Pixels lie line after line, so (x, y) is at y * width + x. A coordinate outside the
        // image reads as 0 instead of reaching past the buffer.
        if (x < 0 || y < 0 || x >= width || y >= lines) return 0.0;
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    if (horizontal) {
        if (at.y < image->firstLine || at.y > image->lastLine) return;
        // Window position of the curve's start. With left 100, zoom 2, shift 19 and scroll 50 it
        // is 200 + 19 - 50 = 169; in clip mode the first term drops out, because the view then
        // begins at the rectangle.
        const int x0 =
                static_cast<int>(static_cast<float>(frame.m_clipRect.left) * zoom) * (1 - c) +
                shift - frame.m_scrollPos.x;
        dc->MoveTo(x0, AxisPosition(value(image->firstColumn, at.y), lo, hi));
        for (int i = 1; i < image->lastColumn - image->firstColumn; ++i)
            dc->LineTo(static_cast<int>(static_cast<float>(i) * zoom) + x0,
                       AxisPosition(value(image->firstColumn + i, at.y), lo, hi));
    } else {
        if (at.x < image->firstColumn || at.x > image->lastColumn) return;
        const int y0 = static_cast<int>(static_cast<float>(image->firstLine) * zoom) * (1 - c) +
                       shift - frame.m_scrollPos.y;
        // The axes change places in the left pane: intensity runs across and the image line runs
        // down.
        dc->MoveTo(AxisPosition(value(at.x, image->firstLine), lo, hi), y0);
        for (int i = 1; i < image->lastLine - image->firstLine; ++i)
            dc->LineTo(AxisPosition(value(at.x, image->firstLine + i), lo, hi),
                       static_cast<int>(static_cast<float>(i) * zoom) + y0);
    }
}

// ---- corner and splitters -----------------------------------------------------------------

void CRulerCornerView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    // Both splitters use this view for their corner and it tells them apart by width: up to the
    // ruler depth it is the ruler corner, wider it belongs to the cross sections.
    dc->FillSolidRect(&client,
                      client.Width() <= kRulerDepth ? RGB(192, 192, 192) : RGB(57, 98, 158));
}

namespace {

template <class View>
std::unique_ptr<View> Pane(int horizontal) {
    auto view = std::make_unique<View>();
    // Set before the pane is handed to its splitter, so the orientation is known by the first
    // paint: 1 for the top pane, 0 for the left.
    view->m_horizontal = horizontal;
    return view;
}

}  // namespace

// Panes are fixed: no dragging, no splitter cursor.
CRulerSplitterWnd::CRulerSplitterWnd() {
    m_cxSplitterGap = m_cySplitterGap = 1;
    MapMessage(WM_LBUTTONDOWN, [](WPARAM, LPARAM) { return LRESULT{0}; });
    MapMessage(WM_MOUSEMOVE, [](WPARAM, LPARAM) { return LRESULT{0}; });
}

// Leaves pane (1, 1) empty for AttachView. The first row and column start at 0, which hides the
// rulers until ShowRulers.
BOOL CRulerSplitterWnd::CreatePanes(CWnd* parent, UINT id) {
    if (!CreateStatic(parent, 2, 2, WS_CHILD | WS_VISIBLE | WS_BORDER, id)) return 0;
    if (!CreateView(0, 0, std::make_unique<CRulerCornerView>(), CSize(0, 0)) ||
        !CreateView(0, 1, Pane<CRulerView>(1), CSize(0, 0)) ||
        !CreateView(1, 0, Pane<CRulerView>(0), CSize(0, 0)))
        return 0;
    SetColumnInfo(0, 0, 0);
    SetRowInfo(0, 0, 0);
    return 1;
}

CCrossSecSplitterWnd::CCrossSecSplitterWnd() {
    m_cxSplitterGap = m_cySplitterGap = 1;
    MapMessage(WM_LBUTTONDOWN, [](WPARAM, LPARAM) { return LRESULT{0}; });
    MapMessage(WM_MOUSEMOVE, [](WPARAM, LPARAM) { return LRESULT{0}; });
}

BOOL CCrossSecSplitterWnd::CreatePanes(CFrameWnd* frame) {
    if (!CreateStatic(frame, 2, 2, WS_CHILD | WS_VISIBLE, 0xE900)) return 0;
    if (!CreateView(0, 0, std::make_unique<CRulerCornerView>(), CSize(0, 0)) ||
        !CreateView(0, 1, Pane<CCrossSecView>(1), CSize(0, 0)) ||
        !CreateView(1, 0, Pane<CCrossSecView>(0), CSize(0, 0)))
        return 0;
    auto rulers = std::make_unique<CRulerSplitterWnd>();
    if (!rulers->CreatePanes(this, 0xE900 + 16 + 1)) return 0;
    // Ownership moves into the splitter below, so a plain pointer is kept for later calls. It is
    // reset if that fails, because the object may no longer exist.
    rulers_ = rulers.get();
    if (!CreateView(1, 1, std::move(rulers), CSize(0, 0))) {
        rulers_ = nullptr;
        return 0;
    }
    SetColumnInfo(0, 0, 0);
    SetRowInfo(0, 0, 0);
    RecalcLayout();
    return 1;
}

BOOL CCrossSecSplitterWnd::AttachView(CView* view) {
    if (!rulers_ || !view || !rulers_->AttachPane(1, 1, view)) return 0;
    // The outer splitter's last pane is the ruler splitter, not a view, so the cast skips it, and
    // the image view already has its document. The rest need the document, since FrameOf returns
    // null without one.
    for (CSplitterWnd* splitter :
         {static_cast<CSplitterWnd*>(this), static_cast<CSplitterWnd*>(rulers_)})
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                if (auto* pane = dynamic_cast<CView*>(splitter->GetPane(row, col));
                    pane && pane != view)
                    pane->SetDocument(view->GetDocument());
    return 1;
}

void CCrossSecSplitterWnd::RecalcLayout() {
    // The outer layout goes first because it sizes the ruler splitter, which then divides its new
    // area. The base class may call this before rulers_ is set, hence the test.
    CSplitterWnd::RecalcLayout();
    if (rulers_ && rulers_->GetSafeHwnd()) rulers_->RecalcLayout();
}

void CCrossSecSplitterWnd::ShowRulers(bool show) {
    if (!rulers_) return;
    rulers_->SetColumnInfo(0, show ? kRulerDepth : 0, 0);
    rulers_->SetRowInfo(0, show ? kRulerDepth : 0, 0);
    rulers_->m_cxSplitterGap = rulers_->m_cySplitterGap = 1;
    // This flag belongs to the ruler splitter. The profile panes take their shift from the frame's
    // own m_rulersShown, so the two must agree.
    rulers_->m_rulersShown = show;
    RecalcLayout();
}

void CCrossSecSplitterWnd::ShowCrossSections(bool show) {
    // Changes the outer splitter alone, so rulers and cross sections can be shown independently.
    SetColumnInfo(0, show ? kCrossSectionDepth : 0, 0);
    SetRowInfo(0, show ? kCrossSectionDepth : 0, 0);
    m_cxSplitterGap = m_cySplitterGap = 1;
    m_crossSectionsShown = show;
    RecalcLayout();
}
