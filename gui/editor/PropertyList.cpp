/*
 * Shows name/value rows in two columns and lets a value be edited in place. rows_ owns the rows,
 * while the list box items carry raw pointers to those not hidden under a collapsed section. A
 * mouse release sets current_ and calls OnSelChange, which toggles a section or lays a shared
 * combo box or edit field over the value cell. A combo choice is stored at once by ComboChanged;
 * typed text waits in the field, with editRow_ naming its row, until CommitEdit runs on focus
 * loss, scrolling, a divider drag or a step to the next row. Both paths report to owner_.
 */
#include "gui/editor/PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <functional>

#include "platform/text/Text.h"

namespace {

constexpr COLORREF kEdgeLight = RGB(255, 255, 255), kEdgeDark = RGB(128, 128, 128);

// The sunken inner edge's lines on the chosen sides of r.
void SunkenEdge(CDC* dc, const CRect& r, bool right, bool bottom) {
    // The light lines lie on the outermost pixels, the dark ones one pixel further in and one
    // pixel shorter, so the light corner stays unbroken. With right = 100 and a height of 20,
    // light fills x = 99 over 20 pixels and dark x = 98 over 19.
    if (right) dc->FillSolidRect(r.right - 1, r.top, 1, r.Height(), kEdgeLight);
    if (bottom) dc->FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, kEdgeLight);
    if (right) dc->FillSolidRect(r.right - 2, r.top, 1, r.Height() - 1, kEdgeDark);
    if (bottom) dc->FillSolidRect(r.left, r.bottom - 2, r.Width() - 1, 1, kEdgeDark);
}

// Callers add 16 per nesting level to 192, so depth 4 would reach 256 and wrap to black in RGB
// without this cap.
int Grey(int level) { return std::min(255, level); }

// The in-place editors tell the list when they lose the focus.
template <class Base>
class FocusNotice : public Base {
public:
    std::function<void()> lost;
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        // The control handles the message first, so its own focus-loss work is done before the
        // callback commits or hides it.
        const LRESULT r = Base::WindowProc(message, w, l);
        if (message == WM_KILLFOCUS && lost) lost();
        return r;
    }
};

// A whole decimal number (blanks around it allowed).
bool ReadNumber(const std::wstring& text, double& out) {
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    // wcstod skips leading blanks itself, and the loop below skips trailing ones: "12 " passes,
    // "12a" stops at the letter and fails. Note that out is written even when the result is false,
    // with 0 if no number was found.
    out = std::wcstod(begin, &end);
    if (end == begin) return false;
    while (*end == L' ' || *end == L'\t') ++end;
    return *end == 0;
}

}  // namespace

// The depth is computed once from the parent, so a parent must be constructed before its children
// and its depth must not change afterwards.
CPropertyRow::CPropertyRow(const std::wstring& n, const std::wstring& v, const std::wstring& lo,
                           const std::wstring& hi, int k, const std::wstring& o, CPropertyRow* p,
                           void* data, int check)
    : name(n), value(v), min(lo), max(hi), kind(k), rangeCheck(check), options(o),
      userData(data), parent(p), depth(p ? p->depth + 1 : 0) {}

std::vector<std::wstring> CPropertyRow::Choices() const {
    std::vector<std::wstring> out;
    size_t start = 0;
    // Text counts as a choice only once a bar closes it: "a|b|" yields a and b, "a|b" yields just
    // a, and an empty string yields none.
    for (size_t bar = options.find(L'|'); bar != std::wstring::npos;
         start = bar + 1, bar = options.find(L'|', start))
        out.push_back(options.substr(start, bar - start));
    return out;
}

CPropertyList::CPropertyList() {
    font_.CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial Unicode MS");
    bold_.CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial Unicode MS");
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        lastMouse_ = p;
        // A press within 5 pixels of the divider starts a drag: at 100, that is x from 95 to 105.
        // It returns without the default handling, so no row is selected. divider_ is 0 until the
        // first row has been drawn, and there is nothing to grab before that.
        if (divider_ > 0 && std::abs(p.x - divider_) <= kHotZone) {
            HideEditors();
            tracking_ = true;
            dragLine_ = Clamped(p.x);
            // With the capture held, moves and the release still arrive when the pointer leaves
            // the list.
            SetCapture();
            Invalidate(0);
            return 0;
        }
        tracking_ = false;
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (!tracking_) return DefWindowProc(WM_MOUSEMOVE, w, l);
        // The line follows the pointer, kept inside the list as the divider will be.
        const int x = Clamped(GET_X_LPARAM(l));
        if (x != dragLine_) {
            dragLine_ = x;
            Invalidate(0);
        }
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        lastMouse_ = p;
        if (tracking_) {
            tracking_ = false;
            if (GetCapture() == this) ReleaseCapture();
            // The columns move only now; during the drag divider_ keeps its old value and just
            // dragLine_ changes.
            divider_ = Clamped(p.x);
            Invalidate(1);
            return 0;
        }
        BOOL outside = 0;
        const int index = int(ItemFromPoint(p, outside));
        if (!outside) current_ = index;
        const LRESULT r = DefWindowProc(WM_LBUTTONUP, w, l);
        // The press selected the row; its release opens the row's editor.
        if (!outside && CListBox::GetCurSel() == index) OnSelChange(p);
        return r;
    });
    MapMessage(WM_VSCROLL, [this](WPARAM w, LPARAM l) -> LRESULT {
        // The editors stand at fixed client coordinates while the rows scroll beneath them, so a
        // pending edit is committed and the editors hidden before the rows move.
        HideEditors();
        return DefWindowProc(WM_VSCROLL, w, l);
    });
    MapNotify(kComboId, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        ComboChanged();
        return 0;
    });
}

CPropertyList::~CPropertyList() {
    // The window goes while combo_ and edit_ still exist, because their focus callbacks look at
    // these pointers. The fonts go last, since the editors were given font_.
    if (GetSafeHwnd()) DestroyWindow();
    combo_.reset(), edit_.reset();
    font_.DeleteObject(), bold_.DeleteObject();
}

void CPropertyList::PreSubclassWindow() {
    // The fixed and variable owner-draw styles exclude each other, so one is cleared before the
    // other is set. A zero divider_ tells DrawItem to place it at half the row's width.
    m_style = (m_style & ~DWORD(LBS_OWNERDRAWFIXED)) | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY;
    divider_ = 0, tracking_ = false, current_ = 1;
}

void CPropertyList::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = kRowHeight; }

int CPropertyList::Clamped(int x) const {
    CRect client;
    GetClientRect(&client);
    // A client width of 200 gives the range 10 to 190. Below 20 pixels the upper limit would fall
    // under the lower one, which std::clamp does not allow, so the inner max makes both equal.
    return std::clamp(x, client.left + kEdgeStop,
                      std::max(client.left + kEdgeStop, client.right - kEdgeStop));
}

bool CPropertyList::Visible(const CPropertyRow* row) {
    // Every ancestor has to be open; the row's own flag plays no part, so a collapsed section
    // still shows its own line.
    for (const CPropertyRow* p = row->parent; p; p = p->parent)
        if (!p->open) return false;
    return true;
}

int CPropertyList::AddRow(CPropertyRow* row) {
    if (!row) return -1;
    // Ownership passes here even when -1 is returned for a hidden row, which Refill brings in
    // later. The row must therefore come from new and have no other owner. Rows appear in the
    // order they are added, so a section goes in before its children.
    rows_.emplace_back(row);
    if (!Visible(row)) return -1;
    const int index = AddString(L"");
    SetItemData(index, reinterpret_cast<uintptr_t>(row));
    return index;
}

void CPropertyList::ResetContent() {
    editRow_ = nullptr;  // its row goes now; the focus loss committed it already
    HideEditors();
    // The items hold raw pointers into rows_, so they are removed before the rows are freed.
    CListBox::ResetContent();
    rows_.clear();
}

CPropertyRow* CPropertyList::GetRow(int index) {
    // Callers rely on null for a bad index: current_ starts at 1, even while the list is empty.
    if (index < 0 || index >= GetCount()) return nullptr;
    return reinterpret_cast<CPropertyRow*>(GetItemData(index));
}

void CPropertyList::Refill() {
    const int top = GetTopIndex(), selected = CListBox::GetCurSel();
    // The base class version empties the box alone; this class's own ResetContent would delete the
    // rows as well. Toggling a section changes only the items below it, so the section's old index
    // is still right when the selection is restored.
    CListBox::ResetContent();
    for (const auto& row : rows_)
        if (Visible(row.get())) {
            const int index = AddString(L"");
            SetItemData(index, reinterpret_cast<uintptr_t>(row.get()));
        }
    if (selected != -1) CListBox::SetCurSel(selected);
    if (top != -1) SetTopIndex(top);
    Invalidate();
}

CRect CPropertyList::ExpandBox(int index) {
    CRect item;
    GetItemRect(index, &item);
    const CPropertyRow* row = GetRow(index);
    const int left = item.left + kIndent * (row ? row->depth : 0);
    // This must match the box DrawItem paints, or clicks miss it. At depth 1 in a row starting at
    // (0, 40), the box runs from (26, 46) to (35, 55).
    return CRect(left + 6, item.top + 6, left + 15, item.top + 15);
}

CRect CPropertyList::ValueRect(int index) {
    CRect r;
    GetItemRect(index, &r);
    r.left = divider_;
    return r;
}

void CPropertyList::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = int(dis->itemID);
    auto* row = reinterpret_cast<CPropertyRow*>(dis->itemData);
    // Windows sends item -1 when an empty list box needs its focus drawn.
    if (!dc || index < 0 || !row) return;
    const CRect R(dis->rcItem);
    if (divider_ == 0) divider_ = R.Width() / 2;
    CRect N = R, V = R;
    N.right = divider_ - 1;
    V.left = divider_;
    CFont* old = dc->SelectObject(&font_);
    dc->SetBkMode(TRANSPARENT);
    // One strip is drawn per ancestor level, 192, 208, 224 and so on. A section fills its line
    // with the same formula for its own depth, so the strip beside its children continues its
    // colour.
    for (int i = 0; i < row->depth; ++i) {
        const CRect box(R.left + kIndent * i, R.top, R.left + kIndent * (i + 1), R.bottom);
        const int g = Grey(192 + 16 * i);
        dc->FillSolidRect(&box, RGB(g, g, g));
        SunkenEdge(dc, box, true, false);
    }
    N.left += kIndent * row->depth;
    if (row->kind == CPropertyRow::kSection) {
        const int g = Grey(192 + 16 * row->depth);
        dc->FillSolidRect(N.left, R.top, R.right - N.left, R.Height(), RGB(g, g, g));
        const CRect box(N.left + 6, R.top + 6, N.left + 15, R.top + 15);
        dc->FrameRect(&box, GetStockBrush(BLACK_BRUSH));
        const int cx = box.left + 4, cy = box.top + 4;
        dc->FillSolidRect(cx - 2, cy, 5, 1, RGB(0, 0, 0));
        // The horizontal bar is there in both states; the vertical one turns the minus into a plus
        // while the section is collapsed.
        if (!row->open) dc->FillSolidRect(cx, cy - 2, 1, 5, RGB(0, 0, 0));
        if (index == CListBox::GetCurSel()) dc->SelectObject(&bold_);
        dc->SetTextColor(RGB(0, 0, 0));
        CRect text(N.left + 23, R.top + 3, R.right - 3, R.bottom + 3);
        dc->DrawText(row->name, &text, DT_SINGLELINE);
    } else {
        COLORREF ink = RGB(0, 0, 0);
        // On a choice or text row, a cleared flag means read-only: it is drawn grey here and
        // OnSelChange opens no editor for it.
        if (!row->open) {
            dc->FillSolidRect(&V, RGB(240, 240, 240));
            ink = RGB(109, 109, 109);
        }
        SunkenEdge(dc, N, true, true);
        SunkenEdge(dc, V, false, true);
        dc->SetTextColor(ink);
        CRect name(N.left + 3, N.top + 3, N.right - 3, N.bottom + 3);
        CRect value(V.left + 3, V.top + 3, V.right + 3, V.bottom + 3);
        dc->DrawText(row->name, &name, DT_SINGLELINE);
        dc->DrawText(row->value, &value, DT_SINGLELINE);
    }
    dc->SelectObject(old);
    if (tracking_) {
        // The divider being dragged: a line inverting the row beneath it.
        const int mode = dc->SetROP2(R2_NOT);
        dc->MoveTo(dragLine_, R.top);
        dc->LineTo(dragLine_, R.bottom);
        dc->SetROP2(mode);
    }
}

void CPropertyList::HideEditors() {
    if (combo_ && combo_->GetSafeHwnd() && combo_->IsWindowVisible()) combo_->ShowWindow(SW_HIDE);
    // editRow_ marks a pending edit. CommitEdit clears it, so a focus loss that follows the hiding
    // finds nothing to commit a second time.
    if (edit_ && edit_->GetSafeHwnd() && editRow_) {
        CommitEdit();
        edit_->ShowWindow(SW_HIDE);
    }
}

void CPropertyList::OnSelChange(POINT at) {
    CPropertyRow* row = GetRow(current_);
    if (!row) return;
    const CRect rect = ValueRect(current_);
    if (row->kind == CPropertyRow::kSection) {
        if (ExpandBox(current_).PtInRect(at)) {
            row->open = !row->open;
            Refill();
        }
        return;
    }
    if (!row->open) return;
    if (row->kind == CPropertyRow::kChoice) {
        if (!combo_) {
            auto made = std::make_unique<FocusNotice<CComboBox>>();
            made->lost = [this] {
                if (combo_ && combo_->IsWindowVisible()) combo_->ShowWindow(SW_HIDE);
                Invalidate(0);
            };
            combo_ = std::move(made);
            CRect r = rect;
            r.bottom += 100;
            combo_->Create(L"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, r, this, kComboId);
            combo_->SetFont(&font_);
        }
        combo_->MoveWindow(rect);
        // While this is set, ComboChanged ignores notifications, so rebuilding the choices cannot
        // overwrite the row's value.
        filling_ = true;
        combo_->ResetContent();
        const std::vector<std::wstring> choices = row->Choices();
        for (const std::wstring& c : choices) combo_->AddString(c);
        // A value that matches no choice shows the first one, but the row keeps its value until
        // the user picks something.
        int selected = 0;
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == row->value) selected = int(i);
        combo_->SetCurSel(selected);
        combo_->ShowWindow(SW_SHOW);
        combo_->SetFocus();
        filling_ = false;
        return;
    }
    if (!edit_) {
        auto made = std::make_unique<FocusNotice<CEdit>>();
        made->lost = [this] {
            if (!edit_ || !editRow_) return;
            CommitEdit();
            edit_->ShowWindow(SW_HIDE);
            Invalidate(0);
        };
        edit_ = std::move(made);
        edit_->Create(L"", WS_CHILD | WS_VISIBLE | WS_BORDER, rect, this, kEditId);
        edit_->SetFont(&font_);
    }
    edit_->MoveWindow(rect);
    edit_->SetWindowText(row->value);
    edit_->ShowWindow(SW_SHOW);
    edit_->SetFocus();
    edit_->SetSel(0, -1);
    // Set after the field has received this row's text, so that text left from an earlier row
    // cannot be committed to this one.
    editRow_ = row;
}

void CPropertyList::ComboChanged() {
    CPropertyRow* row = GetRow(current_);
    if (!row || !combo_ || filling_) return;
    const int selected = combo_->GetCurSel();
    const std::vector<std::wstring> choices = row->Choices();
    if (selected < 0 || size_t(selected) >= choices.size()) return;
    row->value = choices[size_t(selected)];
    // On a refusal the row holds the value the owner put back, so the list is redrawn to show it.
    if (owner_ && !owner_->OnPropertyChanged(row)) Invalidate(0);
}

void CPropertyList::CommitEdit() {
    CPropertyRow* row = editRow_;
    if (committing_ || !row || !edit_) return;
    committing_ = true;
    // Cleared before the message box below can appear: the box takes the focus from the field,
    // whose callback would otherwise start another commit.
    editRow_ = nullptr;
    const std::wstring text = edit_->GetWindowText();
    bool accepted = true;
    if (row->kind == CPropertyRow::kText && row->rangeCheck) {
        double v = 0, lo = 0, hi = 0;
        // The results are ignored because a bound without a number reads as 0. Both limits are
        // inclusive: with 0 and 10, "10" is accepted, while "10.5" and "abc" are rejected.
        ReadNumber(row->min, lo);
        ReadNumber(row->max, hi);
        // A row with a range takes numbers only.
        if (!ReadNumber(text, v) || v < lo || v > hi) {
            accepted = false;
            ::MessageBox(this,
                       plat::FormatWString(L"Parameter %s out of range!\n\nValid range: %s .. %s",
                                           row->name.c_str(), row->min.c_str(), row->max.c_str()),
                       L"Error", MB_ICONERROR);
        }
    }
    if (accepted) row->value = text;
    // The owner is told even after a rejected entry, when the row still holds its old value. The
    // answer is not needed, as the list is redrawn either way.
    if (owner_) owner_->OnPropertyChanged(row);
    Invalidate(0);
    committing_ = false;
}

bool CPropertyList::SelectNextRow(bool enable) {
    const int selected = CListBox::GetCurSel();
    if (selected < 0 || !enable) return false;
    // The last row wraps to the first: with 5 rows and row 4 selected, 5 >= 5 gives 0.
    const int next = selected + 1 >= GetCount() ? 0 : selected + 1;
    if (combo_ && combo_->GetSafeHwnd() && CWnd::GetFocus() == combo_.get())
        combo_->ShowWindow(SW_HIDE);
    else if (edit_ && edit_->GetSafeHwnd() && editRow_) {
        CommitEdit();
        edit_->ShowWindow(SW_HIDE);
    }
    current_ = next;
    CListBox::SetCurSel(next);
    // Setting the selection from code sends no notification, so the editor is opened directly. The
    // point lies outside any expand box, so a section reached this way is selected but not
    // toggled.
    OnSelChange(CPoint(-1000, -1000));
    return true;
}
