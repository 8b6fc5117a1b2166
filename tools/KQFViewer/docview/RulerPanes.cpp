/*
 * Paints the pixel rulers and the row and column profile bars round the image view, and builds the
 * two nested splitters that hold them. Data comes in through the Update methods, which store it
 * and invalidate, and OnDraw later paints from that stored state alone. The outer splitter passes
 * ruler updates on to the nested one and hands profile updates to its own two bars. Create has to
 * succeed before AttachView or the ruler calls have an effect, because it sets rulers_ as its last
 * step. Hidden panes are shrunk to size 0, not destroyed, so they go on receiving updates.
 */
#include "tools/KQFViewer/docview/RulerPanes.h"

#include <memory>
#include <string>

#include "platform/ui/Dc.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"

namespace {

constexpr BYTE kTrueTypePrecision = 4, kDefaultClip = 0, kProofQuality = 2, kVariablePitch = 2;
constexpr COLORREF kGrid = RGB(192, 192, 192);
constexpr UINT kFirstPane = 0xE900;
constexpr int kShownGap = 3, kHiddenGap = 1;

// The rulers' and bars' font: upright 12 high across the top, turned upward 10 high at the left.
void MakeFont(CFont& font, bool horizontal) {
    // In tenths of a degree: 900 turns both the baseline and the glyphs a quarter
    // counterclockwise, so the text reads upward.
    const int turn = horizontal ? 0 : 900;
    font.CreateFont(horizontal ? 12 : 10, 0, turn, turn, FW_NORMAL, 0, 0, 0, ANSI_CHARSET,
                    kTrueTypePrecision, kDefaultClip, kProofQuality, kVariablePitch | FF_ROMAN,
                    L"Times New Roman");
}

void Line(CDC* dc, int x0, int y0, int x1, int y1) {
    dc->MoveTo(x0, y0);
    dc->LineTo(x1, y1);
}

}  // namespace

// ---- ruler --------------------------------------------------------------------------------

void CRulerView::Update(int kind, int sx, int sy, int mx, int my, int width, int height,
                        double z) {
    zoom = z;
    extentWidth = width;
    extentHeight = height;
    scrollX = sx;
    scrollY = sy;
    updated = true;
    // Other kinds leave the marker alone, though the scroll, zoom and extents above are taken for
    // any kind. With width 1000 at zoom 0.4, an mx of 400 is still accepted and 401 is ignored. A
    // negative position is stored and hides the line in OnDraw.
    if (kind == 3) {
        // A position beyond the zoomed canvas leaves the marker where it was.
        if (orientation == 1 && !(mx > extentWidth * zoom)) markerX = mx;
        if (orientation == 0 && !(my > extentHeight * zoom)) markerY = my;
    }
    // The marker is drawn with the ruler, so a move repaints instead of inverting pixels.
    if (GetSafeHwnd()) Invalidate(0);
}

void CRulerView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    if (!updated) return;
    const bool horizontal = orientation == 1;
    const int extent = horizontal ? int(zoom * extentWidth) : int(extentHeight * zoom);
    CFont font;
    MakeFont(font, horizontal);
    CFont* oldFont = dc->SelectObject(&font);
    // Both settings put a label before its tick: left of it on the top ruler, and above it on the
    // left one, where the turned text starts at the tick and runs upward.
    const UINT oldAlign = dc->SetTextAlign(horizontal ? TA_RIGHT | TA_TOP : TA_LEFT | TA_TOP);
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* oldPen = dc->SelectObject(&pen);
    struct Series {
        int step, offset;
        bool labelled;
    };
    // The offset is where a tick starts across the ruler; it runs from there to the edge facing
    // the image, so the labelled hundreds are the longest.
    for (const Series& s : {Series{100, 0, true}, Series{10, 10, false}, Series{5, 12, false}}) {
        // Step 100 at zoom 2 over an extent of 1000 gives spacing 200 and count 5, so the labels
        // 100 to 500 stand at 200 to 1000, less the scroll. A spacing below 1 gives count 0 and
        // the series is left out.
        const kqfv::TickSeries t = kqfv::Ticks(s.step, zoom, extent);
        int p = 0;
        for (int k = 1; k <= t.count; ++k) {
            p += t.spacing;
            const std::wstring text = std::to_wstring(k * s.step);
            if (horizontal) {
                Line(dc, p - scrollX, s.offset, p - scrollX, client.bottom);
                if (s.labelled) dc->TextOut(p - scrollX, 0, text);
            } else {
                Line(dc, s.offset, p - scrollY, client.right, p - scrollY);
                if (s.labelled) dc->TextOut(0, p - scrollY, text);
            }
        }
    }
    // The marker starts at -1 and stays hidden until an update of kind 3. Unlike the ticks it is
    // drawn as stored, with no scroll subtracted.
    if (horizontal && markerX >= 0) Line(dc, markerX, client.top, markerX, client.bottom);
    if (!horizontal && markerY >= 0) Line(dc, client.left, markerY, client.right, markerY);
    // The old objects go back before the local pen and font are destroyed, since GDI does not
    // delete an object that is still selected.
    dc->SelectObject(oldPen);
    dc->SetBkMode(oldMode);
    dc->SetTextAlign(oldAlign);
    dc->SelectObject(oldFont);
}

void CRulerCornerView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(220, 220, 220));
}

// ---- profile bar --------------------------------------------------------------------------

void CCrossSecView::Update(const kqfv::CrossSectionUpdate& u, bool shown) {
    // Taken over even while the bar is hidden. The copy holds a bare document pointer, which
    // OnDraw never follows: it plots the samples copied below.
    state = u;
    updated = true;
    const bool horizontal = orientation == 1;
    // Samples between the origin and the end of the canvas; an origin beyond the end gives 0.
    const int n = std::max(0, horizontal ? u.extentWidth - u.originX : u.extentHeight - u.originY);
    if (shown && u.doc) {
        // The row or column is held inside the layer (a position off it was read out of
        // bounds); samples past the layer's own size are not plotted.
        const CRect layer = u.doc->GetViewRect(u.viewIndex);
        const int length = horizontal ? layer.Width() : layer.Height();
        // GetRow and GetColumn write the layer's full length whatever n is, so the buffer takes
        // the larger of the two. Extent 800, origin 100 and a layer 600 wide give n = 700, a
        // buffer of 700 and 600 plotted samples.
        const size_t size = size_t(std::max(n, std::max(0, length)));
        if (profile.size() != size) profile.assign(size, 0.0);
        plotted = std::min(n, std::max(0, length));
        if (plotted > 0) {
            if (horizontal)
                u.doc->GetRow(u.viewIndex, u.layerMode, kqfv::ClampIntoLayer(u.profileY, layer.Height()),
                              profile.data());
            else
                u.doc->GetColumn(u.viewIndex, u.layerMode,
                                 kqfv::ClampIntoLayer(u.profileX, layer.Width()), profile.data());
        }
    }
    if (GetSafeHwnd()) Invalidate(0);
}

void CCrossSecView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    if (!updated) return;
    const kqfv::CrossSectionUpdate& s = state;
    const bool horizontal = orientation == 1;
    const double low = s.valueLow, high = s.valueHigh;
    const int offset = kqfv::kBarImageOffset;
    const int end = horizontal ? int(s.zoom * s.extentWidth + offset)
                               : int(s.extentHeight * s.zoom + offset);
    const int start = horizontal ? int(s.originX * s.zoom + offset) - s.scrollX
                                 : int(s.originY * s.zoom + offset) - s.scrollY;
    // (a, b): a across the bar (the value axis), b along it.
    auto line = [&](int a0, int b0, int a1, int b1) {
        if (horizontal)
            Line(dc, b0, a0, b1, a1);
        else
            Line(dc, a0, b0, a1, b1);
    };
    CPen grid(PS_DASH, 1, kGrid);
    CPen* oldPen = dc->SelectObject(&grid);
    // The lines mark roughly the quarters of the 60 pixel band from 65 (low) up to 5 (high).
    for (int a : {65, 50, 34, 19, 5}) line(a, start, a, end);
    CFont font;
    MakeFont(font, horizontal);
    CFont* oldFont = dc->SelectObject(&font);
    const UINT oldAlign = dc->SetTextAlign(horizontal ? TA_BASELINE : TA_BASELINE | TA_RIGHT);
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    const struct {
        int at;
        double fraction;
    } labels[] = {{65, 0.0}, {8, 1.0}, {51, 0.25}, {37, 0.5}, {21, 0.75}};
    for (const auto& l : labels) {
        // The top label takes high itself, free of rounding. A range of 0 to 65535 is labelled 0,
        // 16383, 32767, 49151 and 65535, as the cast drops the fraction.
        const double v = l.fraction == 1.0 ? high : low + l.fraction * (high - low);
        const std::wstring text = std::to_wstring(static_cast<long long>(v));
        if (horizontal)
            dc->TextOut(end + 2, l.at, text);
        else
            dc->TextOut(l.at, end + 2, text);
    }
    if (plotted > 0) {
        CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
        dc->SelectObject(&pen);
        std::vector<POINT>& points = points_;
        points.resize(size_t(plotted));
        for (int i = 0; i < plotted; ++i) {
            // With a range of 0 to 65535 the value 32768 gives 65 - 30 = 35. A value outside the
            // range lands outside the band.
            const int a = kqfv::BandPosition(profile[size_t(i)], low, high);
            // With zoom 2, origin 10 and scroll 0, start is 20 + 19 = 39, and sample 2 lies at 43.
            const int b = (i == 0 ? 0 : int(i * s.zoom)) + start;
            points[size_t(i)] = horizontal ? POINT{b, a} : POINT{a, b};
        }
        dc->Polyline(points.data(), plotted);
    }
    // The position line through the pointer or the secondary cursor.
    dc->SelectObject(&grid);
    if (horizontal && !(s.markerX > s.extentWidth * s.zoom))
        Line(dc, s.markerX + offset, client.bottom, s.markerX + offset, client.top);
    if (!horizontal && !(s.markerY > s.extentHeight * s.zoom))
        Line(dc, client.left, s.markerY + offset, client.right, s.markerY + offset);
    dc->SelectObject(oldPen);
    dc->SetBkMode(oldMode);
    dc->SetTextAlign(oldAlign);
    dc->SelectObject(oldFont);
}

// ---- splitters ----------------------------------------------------------------------------

namespace {

// Corner (0, 0), a horizontal pane (0, 1) and a vertical one (1, 0), the first row and column
// of size 0.
template <typename Pane>
bool MakeEdgePanes(CSplitterWnd& s) {
    // The orientation is set while the pane is still held here, because the move gives it to the
    // splitter. Pane (1, 1) is left for the caller to fill.
    auto top = std::make_unique<Pane>();
    auto left = std::make_unique<Pane>();
    top->orientation = 1;
    left->orientation = 0;
    if (!s.CreateView(0, 0, std::make_unique<CRulerCornerView>(), CSize(0, 0)) ||
        !s.CreateView(0, 1, std::move(top), CSize(0, 0)) ||
        !s.CreateView(1, 0, std::move(left), CSize(0, 0)))
        return false;
    s.SetColumnInfo(0, 0, 0);
    s.SetRowInfo(0, 0, 0);
    s.m_cxSplitterGap = s.m_cySplitterGap = kHiddenGap;
    return true;
}

void ShowEdge(CSplitterWnd& s, bool show, int thickness) {
    s.SetColumnInfo(0, show ? thickness : 0, 0);
    s.SetRowInfo(0, show ? thickness : 0, 0);
    s.m_cxSplitterGap = s.m_cySplitterGap = show ? kShownGap : kHiddenGap;
    // The new sizes and gaps take effect with this call, so it comes last. It is virtual: for the
    // outer splitter it lays out the nested one too.
    s.RecalcLayout();
}

}  // namespace

BOOL CRulerSplitterWnd::Create(CWnd* parent, UINT id) {
    if (!CreateStatic(parent, 2, 2, WS_CHILD | WS_VISIBLE | WS_BORDER, id)) return 0;
    return MakeEdgePanes<CRulerView>(*this);
}

void CRulerSplitterWnd::ShowRulers(bool show) {
    shown_ = show;
    ShowEdge(*this, show, kqfv::kRulerThickness);
}

CRulerView* CRulerSplitterWnd::GetRuler(bool horizontal) const {
    // Null when the pane is missing or of another type, so callers test the result.
    return dynamic_cast<CRulerView*>(horizontal ? GetPane(0, 1) : GetPane(1, 0));
}

void CRulerSplitterWnd::UpdateRulers(int kind, int sx, int sy, int mx, int my, int w, int h,
                                     double zoom) {
    for (bool horizontal : {true, false})
        if (CRulerView* r = GetRuler(horizontal)) r->Update(kind, sx, sy, mx, my, w, h, zoom);
}

BOOL CCrossSecSplitterWnd::Create(CFrameWnd* frame) {
    if (!CreateStatic(frame, 2, 2, WS_CHILD | WS_VISIBLE, kFirstPane)) return 0;
    if (!MakeEdgePanes<CCrossSecView>(*this)) return 0;
    auto rulers = std::make_unique<CRulerSplitterWnd>();
    // The id of pane (1, 1) by the splitter's numbering: 16 ids to a row, plus the column.
    if (!rulers->Create(this, kFirstPane + 16 + 1)) return 0;
    CRulerSplitterWnd* made = rulers.get();
    if (!CreateView(1, 1, std::move(rulers), CSize(0, 0))) return 0;
    // Set after the splitter has accepted the pane, so a failed Create leaves no pointer to a
    // destroyed window.
    rulers_ = made;
    return 1;
}

BOOL CCrossSecSplitterWnd::AttachView(CView* view) {
    return rulers_ && view && rulers_->AttachPane(1, 1, view);
}

CCrossSecView* CCrossSecSplitterWnd::GetBar(bool horizontal) const {
    return dynamic_cast<CCrossSecView*>(horizontal ? GetPane(0, 1) : GetPane(1, 0));
}

void CCrossSecSplitterWnd::ShowCrossSections(bool show) {
    // The flag also decides whether UpdateCrossSections reads samples. Showing the bars reads
    // nothing by itself; the profile is renewed by the next update.
    shown_ = show;
    ShowEdge(*this, show, kqfv::kCrossSectionThickness);
}

void CCrossSecSplitterWnd::ShowRulers(bool show) {
    if (rulers_) rulers_->ShowRulers(show);
    RecalcLayout();
}

void CCrossSecSplitterWnd::UpdateRulers(int kind, int sx, int sy, int mx, int my, int w, int h,
                                        double zoom) {
    if (rulers_) rulers_->UpdateRulers(kind, sx, sy, mx, my, w, h, zoom);
}

void CCrossSecSplitterWnd::UpdateCrossSections(const kqfv::CrossSectionUpdate& u) {
    for (bool horizontal : {true, false})
        if (CCrossSecView* bar = GetBar(horizontal)) bar->Update(u, shown_);
}

void CCrossSecSplitterWnd::RecalcLayout() {
    // The outer layout goes first because it gives the nested splitter the size that its own
    // layout then divides.
    CSplitterWnd::RecalcLayout();
    if (rulers_ && rulers_->GetSafeHwnd()) rulers_->RecalcLayout();
}
