/*
 * Keeps a bar of tabs, one for each MDI child frame, in step with the main frame. Refresh rebuilds
 * the list from the frame's children and lays out the rectangles; OnPaint draws from that list and
 * the mouse handler searches it. Both therefore see the state of the last Refresh, which must be
 * called again when children, titles, activation or modified flags change.
 */
#include "tools/KQFViewer/WindowTabs.h"

#include "platform/ui/Dc.h"

BOOL CWindowTabBar::Create(CMDIFrameWnd* frame, UINT id) {
    frame_ = frame;
    barStyle_ = CBRS_ALIGN_TOP;
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, kHeight), frame, id)) return 0;
    frame->AddControlBar(this);
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        for (const Tab& t : tabs_)
            if (t.rect.PtInRect(p)) {
                t.child->MDIActivate();
                Refresh();
                // Refresh has just replaced tabs_, so t and the loop's iterators are no longer
                // valid and the loop must end here.
                break;
            }
        return 0;
    });
    return 1;
}

bool CWindowTabBar::Refresh() {
    if (!frame_ || !GetSafeHwnd()) return false;
    std::vector<Tab> tabs;
    CMDIChildWnd* active = frame_->MDIGetActive();
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    // Measures with the font OnPaint uses, so that the widths match the drawn text.
    if (GetFont()) measure.SelectObject(GetFont());
    int x = kInset;
    for (CMDIChildWnd* child : frame_->GetChildFrames()) {
        Tab t{child, child->GetWindowText(), child == active, false, {}};
        if (CView* v = child->GetActiveView())
            if (CDocument* d = v->GetDocument()) t.modified = d->IsModified() != 0;
        // A text 50 pixels wide gets a 74 pixel tab, and the next one starts 76 pixels further on.
        const int w = measure.GetTextExtent(t.text).cx + 24;
        t.rect = CRect(x, 4, x + w, kHeight - 2);
        x += w + 2;
        tabs.push_back(std::move(t));
    }
    auto same = [](const Tab& a, const Tab& b) {
        return a.child == b.child && a.text == b.text && a.active == b.active &&
               a.modified == b.modified;
    };
    const bool changed = tabs.size() != tabs_.size() ||
                         !std::equal(tabs.begin(), tabs.end(), tabs_.begin(), same);
    const bool room = tabs.empty() != tabs_.empty();
    tabs_ = std::move(tabs);
    if (room) frame_->RecalcLayout();  // the bar comes with the first child, goes with the last
    if (changed) Invalidate();
    return changed;
}

void CWindowTabBar::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(212, 208, 200));
    if (GetFont()) dc.SelectObject(GetFont());
    dc.SetBkMode(TRANSPARENT);
    for (const Tab& t : tabs_) {
        dc.FillSolidRect(&t.rect, t.active ? RGB(255, 255, 255) : RGB(228, 226, 220));
        CBrush frame(RGB(128, 128, 128));
        dc.FrameRect(&t.rect, &frame);
        // The modified colour wins over the active one; an active tab still shows by its white
        // background.
        dc.SetTextColor(t.modified ? kModified : t.active ? kSelected : kOther);
        CRect text = t.rect;
        dc.DrawText(t.text, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
}
