#include "gui/controls/NorvoLogListBox.h"

#include "platform/ui/Dc.h"

namespace {
constexpr int kLineHeight = 16;
}

void CNorvoLogListBox::PreSubclassWindow() { m_style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS; }

void CNorvoLogListBox::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = kLineHeight; }

void CNorvoLogListBox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc || static_cast<int>(dis->itemID) < 0) return;
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    CRect r(dis->rcItem);
    dc->FillSolidRect(&r, selected ? RGB(0x39, 0x62, 0x9E) : RGB(255, 255, 255));
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    r.left += 2;
    dc->DrawText(GetText(static_cast<int>(dis->itemID)), &r,
                 DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
}
