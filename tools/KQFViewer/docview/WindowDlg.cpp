/*
 * Shows the frame's child windows in a sorted, multi-selection list and runs commands on the
 * chosen ones. Each row carries its window's pointer as item data; the title is only for display,
 * and the commands get their windows back through Selected and Listed. Closing, saving and
 * minimizing leave the dialog open and rebuild the list, while activating a window ends the
 * dialog. The buttons follow the number of selected rows, so UpdateButtons has to run after a
 * change of the selection.
 */
#include "tools/KQFViewer/docview/WindowDlg.h"

#include <algorithm>
#include <cstdint>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"

UINT CWindowDlg::Template() {
    // The initializer of a local static runs once, so the template is added on the first call and
    // later dialogs reuse it. The function is static because the constructor calls it before the
    // CDialog base exists.
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Windows";
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = 262, t.cy = 150;
        t.items = {
                {L"STATIC", 0xFFFF, L"Select &window:", 0, 0, 7, 7, 150, 9},
                {L"LISTBOX", IDC_LIST, L"",
                 LBS_SORT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_EXTENDEDSEL | LBS_NOTIFY |
                         LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
                 0, 7, 18, 172, 125},
                {L"BUTTON", IDC_ACTIVATE, L"&Activate", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 186, 7, 70, 14},
                {L"BUTTON", IDOK, L"&OK", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 24, 70, 14},
                {L"BUTTON", IDC_SAVE, L"&Save", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 41, 70, 14},
                {L"BUTTON", IDC_CLOSE_WINDOWS, L"&Close Window(s)", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 58, 70, 14},
                {L"BUTTON", IDC_CASCADE, L"Cascade", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 75, 70, 14},
                {L"BUTTON", IDC_TILE_HORZ, L"Tile &Horizontaly", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 92, 70, 14},
                {L"BUTTON", IDC_TILE_VERT, L"Tile &Verticaly", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 109, 70, 14},
                {L"BUTTON", IDC_MINIMIZE, L"Minimize", BS_PUSHBUTTON | WS_TABSTOP, 0, 186, 126, 70, 14},
        };
        ui::AppModule().AddDialog(IDD, t);
        return true;
    }();
    (void)added;
    return IDD;
}

CWindowDlg::CWindowDlg(CMainFrame* frame) : CDialog(Template(), frame), frame_(frame) {
    MapCommand(IDC_ACTIVATE, [this](UINT) { Activate(); });
    MapCommand(IDC_CLOSE_WINDOWS, [this](UINT) { CloseSelected(); });
    MapCommand(IDC_SAVE, [this](UINT) { SaveSelected(); });
    MapCommand(IDC_MINIMIZE, [this](UINT) { MinimizeSelected(); });
    for (const UINT id : {IDC_CASCADE, IDC_TILE_HORZ, IDC_TILE_VERT})
        MapCommand(id, [this](UINT how) { ArrangeSelected(how); });
    MapNotify(IDC_LIST, LBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        UpdateButtons();
        return 0;
    });
    MapNotify(IDC_LIST, LBN_DBLCLK, [this](WPARAM, LPARAM) -> LRESULT {
        Activate();
        return 0;
    });
    MapMessage(WM_DRAWITEM, [this](WPARAM, LPARAM l) -> LRESULT {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
        if (!dis || dis->CtlID != IDC_LIST) return 0;
        DrawListItem(dis);
        return 1;
    });
}

BOOL CWindowDlg::OnInitDialog() {
    list_.SubclassDlgItem(IDC_LIST, this);
    FillList();
    SelectActive();
    UpdateButtons();
    return 1;
}

void CWindowDlg::FillList() {
    list_.ResetContent();
    if (!frame_) return;
    for (CMDIChildWnd* child : frame_->GetChildFrames()) {
        std::wstring title = child->GetWindowText();
        if (title.size() > 260) title.resize(260);
        const int at = list_.AddString(title);
        // With LBS_SORT the row lands at its sorted place, not at the end, so the pointer goes to
        // the index AddString returns. A negative index means the row was not added.
        if (at >= 0) list_.SetItemData(at, reinterpret_cast<uintptr_t>(child));
    }
}

void CWindowDlg::SelectActive() {
    // Index -1 addresses every row of a multi-selection list: the old selection is cleared before
    // the active window is looked up.
    list_.SetSel(-1, 0);
    CMDIChildWnd* active = frame_ ? frame_->MDIGetActive() : nullptr;
    for (int i = 0; i < list_.GetCount(); ++i)
        if (reinterpret_cast<CMDIChildWnd*>(list_.GetItemData(i)) == active) list_.SetSel(i, 1);
}

void CWindowDlg::UpdateButtons() {
    // An error count of -1 is taken as 0 and disables the seven command buttons. One row enables
    // all but the arrangements; three rows enable all but Activate.
    const int n = std::max(0, list_.GetSelCount());
    auto enable = [this](UINT id, bool on) {
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
    };
    for (const UINT id : {IDC_CLOSE_WINDOWS, IDC_SAVE, IDC_MINIMIZE}) enable(id, n >= 1);
    for (const UINT id : {IDC_TILE_HORZ, IDC_TILE_VERT, IDC_CASCADE}) enable(id, n >= 2);
    enable(IDC_ACTIVATE, n == 1);
}

void CWindowDlg::Refill() {
    FillList();
    SelectActive();
    UpdateButtons();
}

std::vector<CMDIChildWnd*> CWindowDlg::Listed() {
    std::vector<CMDIChildWnd*> out;
    for (int i = 0; i < list_.GetCount(); ++i)
        out.push_back(reinterpret_cast<CMDIChildWnd*>(list_.GetItemData(i)));
    return out;
}

std::vector<CMDIChildWnd*> CWindowDlg::Selected() {
    std::vector<CMDIChildWnd*> out;
    for (int i = 0; i < list_.GetCount(); ++i)
        if (list_.GetSel(i) > 0) out.push_back(reinterpret_cast<CMDIChildWnd*>(list_.GetItemData(i)));
    return out;
}

void CWindowDlg::Activate() {
    const std::vector<CMDIChildWnd*> chosen = Selected();
    // A double click comes here without passing the button's enabled state, so the count is tested
    // again.
    if (chosen.size() != 1) return;
    if (chosen[0]->IsIconic()) chosen[0]->ShowWindow(SW_RESTORE);
    chosen[0]->MDIActivate();
    EndDialog(IDOK);
}

void CWindowDlg::CloseSelected() {
    // From the last to the first; a window that stays (a cancelled save) stops the rest.
    const std::vector<CMDIChildWnd*> chosen = Selected();
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        if (!frame_->CloseChild(*it)) break;
    // Rows of the windows just closed still hold their old pointers, so the list is rebuilt before
    // the user can choose again.
    Refill();
}

void CWindowDlg::SaveSelected() {
    for (CMDIChildWnd* child : Selected())
        if (CView* v = child->GetActiveView())
            if (!CMainFrame::QuerySaveDocument(v->GetDocument())) break;
    // A saved document may no longer be modified, which changes its tab's colour.
    frame_->GetTabBar().Refresh();
    Refill();
}

void CWindowDlg::MinimizeSelected() {
    for (CMDIChildWnd* child : Selected()) child->ShowWindow(SW_MINIMIZE);
    Refill();
}

void CWindowDlg::ArrangeSelected(UINT how) {
    const std::vector<CMDIChildWnd*> chosen = Selected();
    if (chosen.size() < 2) return;
    CWnd* client = frame_->GetClient();
    // Painting is off while the windows change one by one; the Invalidate at the end asks for one
    // repaint of the whole client.
    client->SetRedraw(0);
    // The chosen ones normal, every other one an icon; then the arrangement.
    const std::vector<CMDIChildWnd*> all = Listed();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const bool picked = std::find(chosen.begin(), chosen.end(), *it) != chosen.end();
        (*it)->ShowWindow(picked ? SW_RESTORE : SW_MINIMIZE);
    }
    // Cascading and tiling leave minimized windows out, so after the loop above they arrange just
    // the chosen ones. MDITile gets true for vertical tiling and false for horizontal.
    if (how == IDC_CASCADE)
        frame_->MDICascade();
    else
        frame_->MDITile(how == IDC_TILE_VERT);
    client->SetRedraw(1);
    client->Invalidate();
}

void CWindowDlg::DrawListItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc || int(dis->itemID) >= list_.GetCount()) return;
    const CRect r(dis->rcItem);
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    dc->FillSolidRect(&r, selected ? RGB(10, 36, 106) : RGB(255, 255, 255));
    auto* child = reinterpret_cast<CMDIChildWnd*>(dis->itemData);
    const int square = r.Height();
    if (const ui::IconPicture* icon = child ? child->GetIcon(0) : nullptr; icon && !icon->Empty()) {
        // The small icon centred in the square at 2 pixels from the left.
        const int x0 = r.left + 2 + (square - icon->width) / 2, y0 = r.top + (square - icon->height) / 2;
        for (int y = 0; y < icon->height; ++y)
            for (int x = 0; x < icon->width; ++x) {
                const uint32_t c = icon->argb[size_t(y * icon->width + x)];
                if ((c >> 24) && y0 + y >= r.top && y0 + y < r.bottom)
                    dc->SetPixel(x0 + x, y0 + y, RGB((c >> 16) & 255, (c >> 8) & 255, c & 255));
            }
    }
    CRect text = r;
    // The icon's square, the 2 pixels left of it and 2 more as a gap: in a row 16 high the text
    // starts 20 pixels in.
    text.left += square + 4;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    dc->DrawText(list_.GetText(int(dis->itemID)), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    if (dis->itemState & ODS_FOCUS) {
        CBrush focus(RGB(128, 128, 128));
        dc->FrameRect(&r, &focus);
    }
}
