#include "gui/statistics/SplitterTabWnd.h"

#include <algorithm>

namespace {
constexpr COLORREF kTabLine = RGB(192, 192, 192), kStripBlue = RGB(57, 98, 158),
                   kWhite = RGB(255, 255, 255), kButtonFace = RGB(240, 240, 240),
                   kWindow = RGB(255, 255, 255);
}  // namespace

CWndTab::CWndTab() {
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) { return OnLButtonDown(w, l); });
}

CWndTab::~CWndTab() = default;

BOOL CWndTab::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, kButtonFace);
    return 1;
}

int CWndTab::HitTest(int px) const {
    const int h = tabHeight_ - 1, s = h / 2;
    int x = firstTabX_;
    for (size_t i = 0; i < widths_.size(); ++i) {
        const int w = int(widths_[i]);
        if (x + s - 1 <= px && px <= x + s + w + 1) return int(i);
        x += s + w;
    }
    return -1;
}

void CWndTab::OnPaint() {
    CPaintDC dc(this);
    if (!font_) {
        font_ = std::make_unique<CFont>();
        font_->CreateFont(tabHeight_ - 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
    }
    CFont* oldFont = dc.SelectObject(font_.get());
    const int h = tabHeight_ - 1, s = h / 2;
    const int pages = splitter_ ? splitter_->GetPageCount() : 0;
    if (widthsDirty_ || int(widths_.size()) != pages) {
        widths_.clear();
        for (int i = 0; i < pages; ++i)
            widths_.push_back(UINT(dc.GetTextExtent(splitter_->GetTitle(i)).cx + 2 * textMargin_));
        widthsDirty_ = 0;
    }
    CPen pen(PS_SOLID, 1, kTabLine);
    CPen* oldPen = dc.SelectObject(&pen);
    dc.SetBkMode(TRANSPARENT);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(client.left, client.top, client.right, client.bottom - 1, kStripBlue);
    const COLORREF oldText = dc.SetTextColor(kTabLine);
    int x = firstTabX_, lastX = x, lastW = 0;
    for (int i = 0; i < pages; ++i) {
        const int w = int(widths_[size_t(i)]);
        dc.TextOut(x + s + textMargin_, 1, splitter_->GetTitle(i));
        lastX = x, lastW = w;
        if (i == pages - 1) {
            const POINT line[4] = {{x, h}, {x + s, 0}, {x + s + w, 0}, {x + 2 * s + w, h}};
            dc.Polyline(line, 4);
            x += 2 * s + w;
        } else {
            const POINT line[4] = {{x, h}, {x + s, 0}, {x + s + w, 0}, {x + s + w + h / 4, s}};
            dc.Polyline(line, 4);
            x += s + w;
        }
    }
    if (splitter_ && pages > 0) {
        dc.SetTextColor(kWhite);
        dc.TextOut(lastX + s + lastW + 50, 1, splitter_->GetCaption());
    }
    dc.SetTextColor(oldText);
    dc.SelectObject(oldPen);
    // The selected tab over the others.
    if (splitter_ && splitter_->GetCurrentPage() >= 0 && splitter_->GetCurrentPage() < pages) {
        const int current = splitter_->GetCurrentPage();
        int cx = firstTabX_;
        for (int i = 0; i < current; ++i) cx += s + int(widths_[size_t(i)]);
        const int w = int(widths_[size_t(current)]);
        const POINT shape[5] = {
                {cx, h}, {cx + s, 0}, {cx + s + w, 0}, {cx + 2 * s + w, h}, {cx, h}};
        CBrush fill(kWindow);
        CPen white(PS_SOLID, 1, kWhite);
        CBrush* oldBrush = dc.SelectObject(&fill);
        CPen* old = dc.SelectObject(&white);
        dc.Polygon(shape, 5);
        dc.SelectObject(old);
        dc.SelectObject(oldBrush);
        dc.TextOut(cx + s + textMargin_, 1, splitter_->GetTitle(current));
    }
    dc.SelectObject(oldFont);
}

LRESULT CWndTab::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    const int hit = HitTest(GET_X_LPARAM(lParam));
    if (hit >= 0 && splitter_) splitter_->SelectPage(hit);
    return DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
}

CSplitterTabWnd::CSplitterTabWnd() {
    m_cxSplitterGap = m_cySplitterGap = 0;
    // The strip cannot be dragged: no splitter cursor, no tracking.
    MapMessage(WM_LBUTTONDOWN, [](WPARAM, LPARAM) { return LRESULT(0); });
    MapMessage(WM_SETCURSOR, [](WPARAM, LPARAM) { return LRESULT(0); });
    MapMessage(WM_MOUSEMOVE,
               [this](WPARAM w, LPARAM l) { return DefWindowProc(WM_MOUSEMOVE, w, l); });
}

CSplitterTabWnd::~CSplitterTabWnd() = default;

int CSplitterTabWnd::AddPage(ViewFactory view, const std::wstring& title) {
    views_.push_back(std::move(view));
    titles_.push_back(title);
    if (tab_) tab_->MarkWidthsDirty();
    return int(titles_.size());
}

BOOL CSplitterTabWnd::Create(CFrameWnd* parentFrame, CDocument* document) {
    if (views_.empty() || !parentFrame) return 0;
    frame_ = parentFrame, document_ = document;
    if (!CreateStatic(parentFrame, 2, 1, WS_CHILD | WS_VISIBLE)) return 0;
    CRect r;
    parentFrame->GetClientRect(&r);
    std::unique_ptr<CView> view = views_[0]();
    if (!view) return 0;
    if (document) view->SetDocument(document);
    if (!CreateView(0, 0, std::move(view), CSize{r.Width(), std::max(0, r.Height() - 20)}))
        return 0;
    shownPage_ = 0;
    auto strip = std::make_unique<CWndTab>();
    CWndTab* raw = strip.get();
    if (!CreateView(1, 0, std::move(strip), CSize{r.Width(), 20})) return 0;
    tab_ = raw;
    tab_->SetSplitter(this);
    MoveWindow(r);
    ShowWindow(SW_SHOW);
    RecalcLayout();
    UpdateWindow();
    return 1;
}

CView* CSplitterTabWnd::GetPageView() const { return dynamic_cast<CView*>(GetPane(0, 0)); }

void CSplitterTabWnd::SelectPage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    SwitchView(index);
    currentPage_ = index;
    if (tab_) tab_->Invalidate(0);
}

bool CSplitterTabWnd::SwitchView(int index) {
    if (index == shownPage_ && GetPageView()) return true;
    CRect size;
    if (CWnd* old = GetPane(0, 0)) old->GetClientRect(&size);
    // The document is the template's; it outlives the moment its view here is gone.
    if (frame_ && frame_->GetActiveView() == GetPane(0, 0)) frame_->SetActiveView(nullptr);
    DeleteView(0, 0);
    shownPage_ = -1;
    std::unique_ptr<CView> view = views_[size_t(index)] ? views_[size_t(index)]() : nullptr;
    if (!view) return false;
    if (document_) view->SetDocument(document_);
    CView* raw = view.get();
    if (!CreateView(0, 0, std::move(view), CSize{size.Width(), size.Height()})) return false;
    shownPage_ = index;
    RecalcLayout();
    raw->UpdateWindow();
    if (frame_) frame_->SetActiveView(raw);
    return true;
}

void CSplitterTabWnd::RecalcLayout() {
    CRect r;
    GetClientRect(&r);
    const int strip = tab_ ? tab_->GetTabHeight() : 0;
    // The strip on top although it is row 1.
    if (tab_ && tab_->GetSafeHwnd()) tab_->MoveWindow(CRect(r.left, r.top, r.right, r.top + strip));
    if (CWnd* view = GetPane(0, 0); view && view->GetSafeHwnd())
        view->MoveWindow(CRect(r.left, r.top + strip, r.right, r.bottom));
}
