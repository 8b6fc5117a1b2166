// The report list control: our own widget, so owner drawing, item rectangles and the top row
// behave alike with and without owner drawing.
#include <QWidget>
#include <algorithm>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Internal.h"

namespace ui {

class ReportWidget : public Widget {
public:
    using Widget::Widget;
    struct Column {
        std::wstring heading;
        int format = LVCFMT_LEFT;
        int width = 80;
    };
    struct Row {
        std::vector<std::wstring> cells;
        uintptr_t data = 0;
        UINT state = 0;
    };
    std::vector<Column> columns;
    std::vector<Row> rows;
    int top = 0;
    int rowHeight = 0;
    COLORREF back = RGB(255, 255, 255);
    COLORREF text = 0;
};

ReportWidget* ReportOf(const CWnd* wnd) { return dynamic_cast<ReportWidget*>(WidgetOf(wnd)); }

QWidget* MakeReportWidget(CControl* control, QWidget* parent) {
    auto* w = new ReportWidget(control, parent, Qt::Widget);
    w->setFocusPolicy(Qt::StrongFocus);
    return w;
}

int RowHeight(ReportWidget& r) {
    if (r.rowHeight == 0) {
        CDC dc;
        r.rowHeight = dc.GetTextExtent(L"Xg").cy + 4;
    }
    return r.rowHeight;
}
int HeaderHeight(const CControl* c, ReportWidget& r) {
    return (c->GetStyle() & LVS_NOCOLUMNHEADER) ? 0 : RowHeight(r) + 2;
}
CRect RowRect(const CControl* c, ReportWidget& r, int item) {
    CRect client;
    c->GetClientRect(&client);
    const int h = RowHeight(r);
    const int y = HeaderHeight(c, r) + (item - r.top) * h;
    return CRect(0, y, client.right, y + h);
}

void NotifyChanged(CControl* c, int item, UINT oldState, UINT newState) {
    NMLISTVIEW nm;
    nm.hdr.hwndFrom = c->GetSafeHwnd(), nm.hdr.idFrom = c->GetDlgCtrlID(),
    nm.hdr.code = LVN_ITEMCHANGED;
    nm.iItem = item, nm.uOldState = oldState, nm.uNewState = newState;
    if (CWnd* p = c->GetParent())
        p->SendMessage(WM_NOTIFY, c->GetDlgCtrlID(), reinterpret_cast<LPARAM>(&nm));
}

void SelectRow(CControl* c, ReportWidget& r, int item) {
    for (int i = 0; i < int(r.rows.size()); ++i) {
        const UINT old = r.rows[size_t(i)].state;
        const UINT now = i == item ? (old | LVIS_SELECTED | LVIS_FOCUSED)
                                   : (old & ~(LVIS_SELECTED | LVIS_FOCUSED));
        if (old == now) continue;
        r.rows[size_t(i)].state = now;
        NotifyChanged(c, i, old, now);
    }
    r.update();
}

void PaintReport(CControl* c, ReportWidget& r) {
    CPaintDC dc(c);
    CRect client;
    c->GetClientRect(&client);
    SyncRowScrollBar(c, r.top, int(r.rows.size()),
                     (client.Height() - HeaderHeight(c, r)) / RowHeight(r));
    dc.FillSolidRect(&client, r.back);
    dc.SetBkMode(TRANSPARENT);
    const int header = HeaderHeight(c, r);
    if (header) {
        int x = 0;
        for (const auto& col : r.columns) {
            CRect cell(x, 0, x + col.width, header);
            dc.FillSolidRect(&cell, RGB(240, 240, 240));
            dc.Draw3dRect(&cell, RGB(255, 255, 255), RGB(160, 160, 160));
            cell.DeflateRect(4, 0);
            dc.SetTextColor(0);
            dc.DrawText(col.heading, &cell,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            x += col.width;
        }
    }
    dc.IntersectClipRect(0, header, client.right, client.bottom);
    const bool owner = (c->GetStyle() & LVS_OWNERDRAWFIXED) != 0;
    for (int i = r.top; i < int(r.rows.size()); ++i) {
        const CRect row = RowRect(c, r, i);
        if (row.top >= client.bottom) break;
        const bool selected = r.rows[size_t(i)].state & LVIS_SELECTED;
        if (owner) {
            DRAWITEMSTRUCT dis;
            dis.CtlType = 102 /* ODT_LISTVIEW */, dis.CtlID = c->GetDlgCtrlID(),
            dis.itemID = UINT(i);
            dis.itemState = selected ? ODS_SELECTED : 0;
            dis.hwndItem = c->GetSafeHwnd(), dis.pDC = &dc, dis.rcItem = row;
            dis.itemData = r.rows[size_t(i)].data;
            c->DrawItem(&dis);
            continue;
        }
        if (selected) dc.FillSolidRect(&row, RGB(0, 120, 215));
        dc.SetTextColor(selected ? RGB(255, 255, 255) : r.text);
        int x = 0;
        for (size_t k = 0; k < r.columns.size(); ++k) {
            CRect cell(x + 4, row.top, x + r.columns[k].width - 4, row.bottom);
            const UINT align = r.columns[k].format == LVCFMT_RIGHT    ? DT_RIGHT
                               : r.columns[k].format == LVCFMT_CENTER ? DT_CENTER
                                                                      : DT_LEFT;
            if (k < r.rows[size_t(i)].cells.size())
                dc.DrawText(r.rows[size_t(i)].cells[k], &cell,
                            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
            x += r.columns[k].width;
        }
    }
    if (c->GetStyle() & WS_BORDER) {
        dc.SelectClipRgn(nullptr);
        CBrush frame(RGB(130, 135, 144));
        dc.FrameRect(&client, &frame);
    }
}

LRESULT ReportMessage(CControl* c, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    ReportWidget& r = *ReportOf(c);
    handled = true;
    switch (message) {
    case WM_PAINT: PaintReport(c, r); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
        c->SetFocus();
        const int item = static_cast<CListCtrl*>(c)->HitTest(
                CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        if (item >= 0) SelectRow(c, r, item);
        NMHDR hdr;
        hdr.hwndFrom = c->GetSafeHwnd(), hdr.idFrom = c->GetDlgCtrlID();
        hdr.code = message == WM_LBUTTONDOWN   ? NM_CLICK
                   : message == WM_RBUTTONDOWN ? NM_RCLICK
                                               : NM_DBLCLK;
        if (CWnd* p = c->GetParent())
            p->SendMessage(WM_NOTIFY, c->GetDlgCtrlID(), reinterpret_cast<LPARAM>(&hdr));
        return 0;
    }
    case WM_VSCROLL: {
        CRect client;
        c->GetClientRect(&client);
        r.top = ScrolledTop(LOWORD(wParam), HIWORD(wParam), r.top, int(r.rows.size()),
                            (client.Height() - HeaderHeight(c, r)) / RowHeight(r));
        r.update();
        return 0;
    }
    case WM_MOUSEWHEEL: {
        const int delta = int16_t(HIWORD(wParam));
        r.top = std::clamp(r.top - delta / 120 * 3, 0, std::max(0, int(r.rows.size()) - 1));
        r.update();
        return 0;
    }
    case WM_KEYDOWN:
        if ((wParam == VK_DOWN || wParam == VK_UP) && !r.rows.empty()) {
            const int cur = static_cast<CListCtrl*>(c)->GetNextItem(-1, LVNI_SELECTED);
            const int next =
                    std::clamp(cur + (wParam == VK_DOWN ? 1 : -1), 0, int(r.rows.size()) - 1);
            SelectRow(c, r, next);
            static_cast<CListCtrl*>(c)->EnsureVisible(next);
            return 0;
        }
        break;
    default: break;
    }
    handled = false;
    return 0;
}

}  // namespace ui

using ui::ReportOf;

int CListCtrl::InsertColumn(int column, const std::wstring& heading, int format, int width) {
    auto* r = ReportOf(this);
    if (!r) return -1;
    column = std::clamp(column, 0, int(r->columns.size()));
    ui::ReportWidget::Column c;
    c.heading = heading, c.format = format;
    c.width = width >= 0 ? width : CDC().GetTextExtent(heading).cx + 16;
    r->columns.insert(r->columns.begin() + column, c);
    for (auto& row : r->rows)
        if (size_t(column) <= row.cells.size()) row.cells.insert(row.cells.begin() + column, L"");
    r->update();
    return column;
}
int CListCtrl::GetColumnCount() const {
    return ReportOf(this) ? int(ReportOf(this)->columns.size()) : 0;
}
int CListCtrl::GetColumnWidth(int column) const {
    auto* r = ReportOf(this);
    return r && column >= 0 && size_t(column) < r->columns.size() ? r->columns[size_t(column)].width
                                                                  : 0;
}
BOOL CListCtrl::SetColumnWidth(int column, int width) {
    auto* r = ReportOf(this);
    if (!r || column < 0 || size_t(column) >= r->columns.size()) return 0;
    r->columns[size_t(column)].width = std::max(0, width);
    r->update();
    return 1;
}
int CListCtrl::InsertItem(int index, const std::wstring& text) {
    auto* r = ReportOf(this);
    if (!r) return -1;
    index = std::clamp(index, 0, int(r->rows.size()));
    ui::ReportWidget::Row row;
    row.cells.assign(std::max<size_t>(1, r->columns.size()), L"");
    row.cells[0] = text;
    r->rows.insert(r->rows.begin() + index, row);
    r->update();
    return index;
}
BOOL CListCtrl::SetItemText(int item, int sub, const std::wstring& text) {
    auto* r = ReportOf(this);
    if (!r || item < 0 || size_t(item) >= r->rows.size() || sub < 0) return 0;
    auto& cells = r->rows[size_t(item)].cells;
    if (size_t(sub) >= cells.size()) cells.resize(size_t(sub) + 1);
    cells[size_t(sub)] = text;
    r->update();
    return 1;
}
std::wstring CListCtrl::GetItemText(int item, int sub) const {
    auto* r = ReportOf(this);
    if (!r || item < 0 || size_t(item) >= r->rows.size() || sub < 0) return {};
    const auto& cells = r->rows[size_t(item)].cells;
    return size_t(sub) < cells.size() ? cells[size_t(sub)] : std::wstring();
}
BOOL CListCtrl::DeleteItem(int item) {
    auto* r = ReportOf(this);
    if (!r || item < 0 || size_t(item) >= r->rows.size()) return 0;
    r->rows.erase(r->rows.begin() + item);
    r->top = std::min(r->top, std::max(0, int(r->rows.size()) - 1));
    r->update();
    return 1;
}
BOOL CListCtrl::DeleteAllItems() {
    auto* r = ReportOf(this);
    if (!r) return 0;
    r->rows.clear(), r->top = 0;
    r->update();
    return 1;
}
int CListCtrl::GetItemCount() const {
    return ReportOf(this) ? int(ReportOf(this)->rows.size()) : 0;
}
BOOL CListCtrl::SetBkColor(COLORREF color) {
    auto* r = ReportOf(this);
    if (!r) return 0;
    r->back = color;
    r->update();
    return 1;
}

BOOL CListCtrl::SetTextColor(COLORREF color) {
    auto* r = ReportOf(this);
    if (!r) return 0;
    r->text = color;
    r->update();
    return 1;
}

BOOL CListCtrl::SetItemData(int item, uintptr_t data) {
    auto* r = ReportOf(this);
    if (!r || item < 0 || size_t(item) >= r->rows.size()) return 0;
    r->rows[size_t(item)].data = data;
    return 1;
}
uintptr_t CListCtrl::GetItemData(int item) const {
    auto* r = ReportOf(this);
    return r && item >= 0 && size_t(item) < r->rows.size() ? r->rows[size_t(item)].data : 0;
}
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    auto* r = ReportOf(this);
    if (!r) return 0;
    // Item -1 means every item, as on the platform.
    const int first = item < 0 ? 0 : item, last = item < 0 ? int(r->rows.size()) - 1 : item;
    if (item >= int(r->rows.size())) return 0;
    for (int i = first; i <= last; ++i) {
        UINT& s = r->rows[size_t(i)].state;
        const UINT old = s;
        s = (s & ~mask) | (state & mask);
        if (old != s) ui::NotifyChanged(this, i, old, s);
    }
    r->update();
    return 1;
}
UINT CListCtrl::GetItemState(int item, UINT mask) const {
    auto* r = ReportOf(this);
    return r && item >= 0 && size_t(item) < r->rows.size() ? r->rows[size_t(item)].state & mask : 0;
}
int CListCtrl::GetNextItem(int start, UINT flags) const {
    auto* r = ReportOf(this);
    if (!r) return -1;
    for (int i = start + 1; i < int(r->rows.size()); ++i)
        if (!(flags & LVNI_SELECTED) || (r->rows[size_t(i)].state & LVIS_SELECTED)) return i;
    return -1;
}
UINT CListCtrl::GetSelectedCount() const {
    auto* r = ReportOf(this);
    UINT n = 0;
    if (r)
        for (const auto& row : r->rows) n += (row.state & LVIS_SELECTED) ? 1 : 0;
    return n;
}
BOOL CListCtrl::GetItemRect(int item, RECT* out, UINT) const {
    auto* r = ReportOf(this);
    if (!r || !out || item < 0 || size_t(item) >= r->rows.size()) return 0;
    *out = ui::RowRect(this, *r, item);
    return 1;
}
int CListCtrl::HitTest(POINT p) const {
    auto* r = ReportOf(this);
    if (!r || p.y < GetHeaderHeight()) return -1;
    const int item = r->top + (p.y - GetHeaderHeight()) / GetRowHeight();
    return item >= 0 && item < int(r->rows.size()) ? item : -1;
}
int CListCtrl::GetTopIndex() const { return ReportOf(this) ? ReportOf(this)->top : 0; }
BOOL CListCtrl::EnsureVisible(int item, BOOL) {
    auto* r = ReportOf(this);
    if (!r || item < 0 || size_t(item) >= r->rows.size()) return 0;
    CRect client;
    GetClientRect(&client);
    const int visible = std::max(1, (client.Height() - GetHeaderHeight()) / GetRowHeight());
    if (item < r->top)
        r->top = item;
    else if (item >= r->top + visible)
        r->top = item - visible + 1;
    r->update();
    return 1;
}
int CListCtrl::GetRowHeight() const { return ReportOf(this) ? ui::RowHeight(*ReportOf(this)) : 0; }
int CListCtrl::GetHeaderHeight() const {
    return ReportOf(this) ? ui::HeaderHeight(this, *ReportOf(this)) : 0;
}
