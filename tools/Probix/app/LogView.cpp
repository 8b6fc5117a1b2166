/*
 * Runs the log window: the timer set in Start fires Tick, which takes the ring's lines since the
 * last read, strips the level digit and keeps the level as the list item's data, from which
 * drawing later picks the text colour. Start opens the ring before the timer runs, and Close shuts
 * it before the windows go. Pausing stops only the reading.
 */
#include "tools/Probix/app/LogView.h"

#include <algorithm>

#include "platform/ui/Dc.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

namespace {
constexpr UINT ListId = 101, TickTimer = 101, ListDoubleClick = 2;
}

COLORREF LogView::LevelColour(uintptr_t data, COLORREF plain) {
    switch (data) {
    case 1: return RGB(0, 0, 0);
    case 2: return RGB(128, 100, 0);
    case 3: return RGB(200, 0, 0);
    case 4: return RGB(128, 0, 128);
    default: return plain;
    }
}

std::pair<int, std::wstring> LogView::SplitLevel(const std::wstring& line) {
    // "3,Lost" gives level 3 and "Lost"; "12,Lost" has its comma in third place, so it stays whole
    // at level 0.
    if (line.size() >= 2 && line[1] == L',' && line[0] >= L'0' && line[0] <= L'9')
        return {line[0] - L'0', line.substr(2)};
    return {0, line};
}

void LogList::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    // An item number of -1 stands for an empty list, and a mere focus change alters nothing drawn
    // here, so both return early.
    if (!dc || int(dis->itemID) < 0 || !(dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    CRect r(dis->rcItem);
    dc->FillSolidRect(&r, selected ? RGB(0, 120, 215) : RGB(255, 255, 255));
    const COLORREF old = dc->GetTextColor();
    dc->SetTextColor(selected ? RGB(255, 255, 255) : LogView::LevelColour(GetItemData(int(dis->itemID)), old));
    dc->SetBkMode(TRANSPARENT);
    const std::wstring text = GetText(int(dis->itemID));
    const CSize size = dc->GetTextExtent(text);
    dc->TextOut(r.left + 6, (r.top + r.bottom - size.cy) / 2, text);
    dc->SetTextColor(old);
}

LogView::LogView() {
    MapMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
        CRect r;
        GetClientRect(&r);
        if (list.GetSafeHwnd()) list.MoveWindow(r);
        return 0;
    });
    // Answering without destroying anything keeps the window and its timer alive; Close ends both.
    MapMessage(WM_CLOSE, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        if (id == TickTimer) Tick();
        return 0;
    });
    MapNotify(ListId, ListDoubleClick, [this](WPARAM, LPARAM) -> LRESULT {
        list.ResetContent();
        return 0;
    });
}

bool LogView::Start(const std::wstring& baseTitle, int show) {
    title_ = baseTitle + L"::LogView";
    if (!CreateEx(0, title_, WS_POPUP | WS_OVERLAPPEDWINDOW, CRect(0, 0, 650, 480), nullptr, 0)) return false;
    list.Create(L"list", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY,
                CRect(0, 0, 32, 32), this, ListId);
    CRect r;
    GetClientRect(&r);
    list.MoveWindow(r);
    Utils::Log().Open();
    ShowWindow(show);
    SetTimer(TickTimer, 200);
    return true;
}

void LogView::Tick() {
    if (paused) return;
    const std::vector<std::wstring> lines = Utils::Log().TakeFrom(readIndex_);
    if (lines.empty()) return;
    for (const std::wstring& line : lines) {
        const auto [level, text] = SplitLevel(line);
        const int at = list.AddString(text);
        // Level 3 is stored as 4, which LevelColour turns into purple; level 0 becomes 1, black.
        list.SetItemData(at, uintptr_t(1 + level));
        ++shownCount;
    }
    // Scrolled to the bottom: the newest line last in view.
    CRect r;
    list.GetClientRect(&r);
    // 20 is the row height set by MeasureItem: a client area 480 pixels high holds 24 rows, so
    // with 100 items row 76 comes to the top.
    const int visible = std::max(1, int(r.Height()) / 20);
    list.SetTopIndex(std::max(0, list.GetCount() - visible));
}

void LogView::Close() {
    Utils::Log().Close();
    if (GetSafeHwnd()) {
        KillTimer(TickTimer);
        list.DestroyWindow();
        DestroyWindow();
    }
}

std::wstring LogView::JoinedText() {
    std::wstring text;
    const int n = list.GetCount();
    for (int i = 0; i < n; ++i) text += list.GetText(i) + L"\n";
    return text;
}

}  // namespace Probix
