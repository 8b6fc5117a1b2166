/*
 * Keeps one kind number per row beside the list control's own items and paints the rows itself.
 * InsertDrive stores the kind at the row's index and DrawItem looks it up by item number, so both
 * sequences must stay in step; DeleteAllItems therefore empties both.
 */
#include "gui/controls/DriveList.h"

#include <algorithm>

#include "platform/ui/Dc.h"

CDriveList::CDriveList() {
    for (int k = 0; k < 3; ++k) pictures_[k].LoadFromResource(kPictures[k], L"PNG");
}

CDriveList::~CDriveList() {
    for (PngBitmap& p : pictures_) p.Release();
}

void CDriveList::PreSubclassWindow() { m_style |= LVS_OWNERDRAWFIXED; }

int CDriveList::InsertDrive(int index, const std::wstring& name, int kind) {
    const int item = InsertItem(index, name);
    if (item < 0) return item;
    // The index the control returned counts, not the one asked for. The clamp keeps the iterator
    // within the vector: with two kinds stored, item 5 is appended.
    kinds_.insert(kinds_.begin() + std::clamp(item, 0, int(kinds_.size())), kind);
    return item;
}

BOOL CDriveList::DeleteAllItems() {
    kinds_.clear();
    return CListCtrl::DeleteAllItems();
}

int CDriveList::GetDriveKind(int item) const {
    return item >= 0 && item < int(kinds_.size()) ? kinds_[size_t(item)] : -1;
}

void CDriveList::DrawItem(DRAWITEMSTRUCT* dis) {
    if (!dis || !dis->pDC) return;
    CDC& dc = *dis->pDC;
    const CRect row(dis->rcItem);
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    if (selected) dc.FillSolidRect(&row, RGB(0, 120, 215));
    const int item = int(dis->itemID);
    const int kind = GetDriveKind(item);
    // A row 24 high gives a 22 pixel picture and a name starting 30 pixels in; an unknown kind
    // draws no picture but keeps that indent.
    const int side = row.Height() - 2;
    if (kind >= 0 && kind < 3 && side > 0) {
        Gdiplus::Graphics g(&dc);
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        pictures_[kind].DrawStretched(
                g, Gdiplus::RectF(float(row.left + 2), float(row.top + 1), float(side), float(side)),
                0);
    }
    CRect text(row.left + side + 8, row.top, row.right - 4, row.bottom);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.DrawText(GetItemText(item, 0), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                                                     DT_END_ELLIPSIS);
}
