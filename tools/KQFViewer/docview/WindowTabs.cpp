/*
 * Draws one tab per child window and answers the mouse from a stored list, tabs_, rather than from
 * the windows themselves. Refresh alone rebuilds that list, with its texts, states and rectangles;
 * it runs from OnUpdateCmdUI and after a click that activates a window. Painting and hit tests use
 * the same stored rectangles, so they agree. Both context menus are built by BuildMenu, and the
 * chosen command goes to the frame as WM_COMMAND.
 */
#include "tools/KQFViewer/docview/WindowTabs.h"

#include <algorithm>
#include <cstdint>

#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "tools/KQFViewer/docview/BitmapMask.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/PopupMenu.h"

BOOL CWindowTabBar::Create(CMDIFrameWnd* frame, UINT id) {
    frame_ = frame;
    barStyle_ = CBRS_ALIGN_TOP;
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, kHeight), frame, id)) return 0;
    frame->AddControlBar(this);
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        CMDIChildWnd* child = nullptr;
        for (const Tab& t : tabs_)
            if (t.rect.PtInRect(p)) child = t.child;
        if (child) {
            child->MDIActivate();
            Refresh();
        }
        return 0;
    });
    // The tip follows the tab under the pointer.
    MapMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        std::wstring tip;
        for (const Tab& t : tabs_)
            if (t.rect.PtInRect(p)) tip = TipFor(t.child);
        // Off the tabs the tip is empty and replaces the last one; an unchanged tip is not set
        // again on each move.
        if (tip != GetToolTipText()) SetToolTipText(tip);
        return 0;
    });
    // The tab's menu: its window becomes the active one, the commands go to its view.
    MapMessage(WM_RBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        CMDIChildWnd* child = nullptr;
        for (const Tab& t : tabs_)
            if (t.rect.PtInRect(p)) child = t.child;
        if (!child) {
            if (barMenu_.empty()) return 0;
            CPopupMenu menu;
            BuildMenu(menu, barMenu_, frame_);
            ClientToScreen(&p);
            // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed,
            // instead of sending the command, so it is posted by hand. The menu wants screen
            // coordinates, hence the conversion after the hit test.
            const UINT chosen = menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, p.x, p.y, frame_);
            if (chosen) frame_->PostMessage(WM_COMMAND, chosen, 0);
            return 0;
        }
        // The tabs are made anew here: only the window is kept.
        child->MDIActivate();
        Refresh();
        CWnd* view = child->GetActiveView();
        CPopupMenu menu;
        BuildMenu(menu, TabMenuItems(), view ? static_cast<CWnd*>(view) : frame_);
        ClientToScreen(&p);
        const UINT chosen = menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, p.x, p.y,
                                                view ? static_cast<CWnd*>(view) : frame_);
        if (chosen) frame_->SendMessage(WM_COMMAND, chosen, 0);
        return 0;
    });
    return 1;
}

// A missing window, view or document, or a document of another type, leaves path empty and so
// gives the same text as a document without a path; dynamic_cast of null is null.
std::wstring CWindowTabBar::TipFor(CMDIChildWnd* child) {
    CView* view = child ? child->GetActiveView() : nullptr;
    CDocument* doc = view ? view->GetDocument() : nullptr;
    std::wstring path;
    if (auto* image = dynamic_cast<CKQFViewerDoc*>(doc))
        path = image->GetPathName();
    else if (auto* mask = dynamic_cast<CBitmapMaskDoc*>(doc))
        path = mask->GetPathName();
    if (path.empty()) path = L"A new unsaved file";
    if (path.size() > 79) path.resize(79);
    return path;
}

void CWindowTabBar::BuildMenu(CPopupMenu& menu, const std::vector<std::pair<UINT, const wchar_t*>>& items,
                              CWnd* target) {
    // The commands with the pictures of tool bar 131, their states from the target's route;
    // the title, put in afterwards, stays an ordinary item, shown bold.
    menu.CreatePopupMenu();
    // Titles wait here with their final positions. Inserted in rising order, each finds the items
    // before it already in place: for titles at 0 and 3, the first shifts the rest by one and the
    // second then lands exactly at 3.
    std::vector<std::pair<UINT, const wchar_t*>> titles;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& [id, text] = items[i];
        if (id == 0 && text)
            titles.push_back({UINT(i), text});
        else
            menu.AppendMenu(id ? MF_STRING : MF_SEPARATOR, id, text ? text : L"");
    }
    menu.LoadToolBarImages(CPopupMenu::kToolBar);
    menu.MakeOwnerDraw(menu);
    menu.UpdateMenuUI(menu, target);
    for (const auto& [at, text] : titles)
        menu.InsertMenu(at, MF_BYPOSITION | MF_STRING | MF_GRAYED | MF_DEFAULT, 0, text);
}

const std::vector<std::pair<UINT, const wchar_t*>>& CWindowTabBar::TabMenuItems() {
    // A title, then the commands for the tab's window (0 with a text: the title; 0 alone: a
    // separator).
    static const std::vector<std::pair<UINT, const wchar_t*>> items = {
            {0, L"Active View Tab"}, {0, nullptr},          {32778, L"&Close"},
            {57603, L"&Save\tCtrl+S"}, {57604, L"Save &As..."}, {0, nullptr},
            {57607, L"&Print\tCtrl+P"}, {57609, L"Print Pre&view"}};
    return items;
}

ui::IconPicture kqfv::ChildWindowIcon(bool bitmapMask) {
    ui::IconPicture p;
    p.width = p.height = 16;
    // All 256 pixels start transparent; the loops cover 1 to 14, so a border one pixel wide stays
    // clear.
    p.argb.assign(256, 0);
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 15; ++x) {
            const bool rim = x == 1 || y == 1 || x == 14 || y == 14;
            // The mask's squares are 4 pixels wide: at (2, 2) the sum 0 + 0 is even and gives
            // white, at (4, 2) it is 1 and gives black. The ramp runs from 40 + 2 * 15 = 70 to 40
            // + 13 * 15 = 235; up to 255 the multiplication copies the grey into red, green and
            // blue without a carry.
            uint32_t c;
            if (rim)
                c = 0xFF1E3C8Cu;  // dark blue frame
            else if (bitmapMask)
                c = ((x / 4 + y / 4) % 2) ? 0xFF000000u : 0xFFFFFFFFu;
            else  // a ramp of greys, dark at the left
                c = 0xFF000000u | (uint32_t(40 + x * 15) * 0x010101u);
            p.argb[size_t(y * 16 + x)] = c;
        }
    return p;
}

bool CWindowTabBar::Refresh() {
    if (!frame_ || !GetSafeHwnd()) return false;
    std::vector<Tab> tabs;
    CMDIChildWnd* active = frame_->MDIGetActive();
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    if (GetFont()) measure.SelectObject(GetFont());
    int x = kInset;
    for (CMDIChildWnd* child : frame_->GetChildFrames()) {
        Tab t{child, child->GetWindowText(), child == active, false, {}, false, {}};
        if (CView* v = child->GetActiveView())
            if (CDocument* d = v->GetDocument()) t.modified = d->IsModified() != 0, t.shown = true;
        if (const ui::IconPicture* icon = child->GetIcon(0)) t.icon = *icon;
        // Room for the icon is counted even without one. A text 60 wide gives 60 + 24 + 16 + 4 =
        // 104: as the first tab it spans 10 to 114, and the next starts at 116.
        const int w = measure.GetTextExtent(t.text).cx + 24 + kIconSize + kIconLeft;
        t.rect = CRect(x, 4, x + w, kHeight - 2);
        x += w + 2;
        tabs.push_back(std::move(t));
    }
    auto same = [](const Tab& a, const Tab& b) {
        return a.child == b.child && a.text == b.text && a.active == b.active &&
               a.modified == b.modified && a.shown == b.shown;
    };
    // The sizes are compared first because std::equal reads as many entries of tabs_ as tabs has.
    const bool changed = tabs.size() != tabs_.size() ||
                         !std::equal(tabs.begin(), tabs.end(), tabs_.begin(), same);
    // Worked out before the move below, while the old list still exists. The layout in turn has to
    // come after the move, since GetDepth reads tabs_.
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
        // Only a window that shows a document gets its icon and text.
        if (!t.shown) continue;
        CRect text = t.rect;
        if (const ui::IconPicture* icon = &t.icon; !icon->Empty()) {
            const int top = t.rect.top + (t.rect.Height() - kIconSize) / 2;
            // A larger icon is cut to its top left 16 x 16 pixels, not scaled; the index still
            // uses the full icon width.
            for (int y = 0; y < std::min(icon->height, kIconSize); ++y)
                for (int x = 0; x < std::min(icon->width, kIconSize); ++x) {
                    const uint32_t c = icon->argb[size_t(y * icon->width + x)];
                    if (c >> 24) dc.SetPixel(t.rect.left + kIconLeft + x, top + y, RGB((c >> 16) & 255, (c >> 8) & 255, c & 255));
                }
            text.left += kIconLeft + kIconSize;
        }
        // Modified wins over active: the active tab of a changed document has red text on its
        // white ground.
        dc.SetTextColor(t.modified ? kModified : t.active ? kSelected : kOther);
        dc.DrawText(t.text, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
}
