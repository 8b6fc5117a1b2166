#include "gui/controls/PropList.h"

#include <algorithm>
#include <cstdio>

#include "gui/controls/GuiColors.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Resources.h"

namespace {

CPropListItem* Parented(CPropListItem* parent, int& level) {
    level = parent ? parent->level + 1 : 0;
    return parent;
}

// The GUI colour lightened by `step` on each component, each stopping at 255.
COLORREF Lighter(uint32_t argb, int step) {
    const auto c = [step](uint32_t v) { return std::min(255, int(v & 0xFF) + step); };
    return RGB(c(argb >> 16), c(argb >> 8), c(argb));
}

constexpr COLORREF kEdgeLight = RGB(227, 227, 227), kEdgeDark = RGB(160, 160, 160);

// The sunken inner edge's lines on the chosen sides of r.
void SunkenEdge(CDC* dc, const CRect& r, bool right, bool bottom) {
    if (right) dc->FillSolidRect(r.right - 1, r.top, 1, r.Height(), kEdgeLight);
    if (bottom) dc->FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, kEdgeLight);
    if (right) dc->FillSolidRect(r.right - 2, r.top, 1, r.Height() - 1, kEdgeDark);
}

// The editors tell the list where the focus went.
template <class Base>
class FocusNotice : public Base {
public:
    std::function<void(CWnd* to)> lost;
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        const LRESULT r = Base::WindowProc(message, w, l);
        if (message == WM_KILLFOCUS && lost) lost(CWnd::FromHandle(reinterpret_cast<HWND>(w)));
        return r;
    }
};

}  // namespace

CPropListItem::CPropListItem(const std::wstring& n, const std::wstring& v, int k,
                             const std::wstring& o, CPropListItem* p, std::shared_ptr<void> d)
    : name(n), value(v), kind(k), options(o), data(std::move(d)), parent(Parented(p, level)) {}

CPropListItem::CPropListItem(const std::wstring& n, int selected, int k, const std::wstring& o,
                             CPropListItem* p, std::shared_ptr<void> d)
    : name(n), kind(k), selectedIndex(selected), options(o), data(std::move(d)),
      parent(Parented(p, level)) {}

CPropListItem::CPropListItem(const std::wstring& n, const std::wstring& v, int k,
                             const std::wstring& o, int mode, CPropListItem* p,
                             std::shared_ptr<void> d)
    : name(n), value(v), kind(k), options(o), data(std::move(d)), parent(Parented(p, level)),
      inputMode(mode) {}

std::vector<std::wstring> CPropListItem::Options(const std::wstring& options) {
    std::vector<std::wstring> out;
    size_t start = 0;
    for (size_t bar = options.find(L'|'); bar != std::wstring::npos;
         start = bar + 1, bar = options.find(L'|', start))
        out.push_back(options.substr(start, bar - start));
    return out;
}

std::wstring CPropListItem::OptionAt(const std::wstring& options, int index) {
    const std::vector<std::wstring> all = Options(options);
    return index >= 0 && size_t(index) < all.size() ? all[size_t(index)] : std::wstring();
}

CPropList::CPropList() {
    font_.CreatePointFont(120, GUI_FONT_NAME);
    smallFont_.CreatePointFont(72, GUI_FONT_NAME);
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        if (divider_ > 0 && std::abs(p.x - divider_) <= kHotZone) {
            HideEditors(false);
            CRect client;
            GetClientRect(&client);
            ui::SetCursorShape(ui::IDC_SIZEWE);
            // The pointer stays over the list, 10 px off its left and right edges.
            CRect clip;
            GetWindowRect(&clip);
            clip.DeflateRect(kEdgeStop, 0);
            ClipCursor(&clip);
            tracking_ = true;
            dividerTop_ = client.top, dividerBottom_ = client.bottom;
            trackX_ = Clamped(p.x);
            InvertLine(trackX_);
            SetCapture();
            return 0;
        }
        tracking_ = false;
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    // Over the divider (and while it is dragged) the pointer is the sizing arrow.
    MapMessage(WM_SETCURSOR, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (tracking_ || OverDivider()) {
            ui::SetCursorShape(ui::IDC_SIZEWE);
            return 1;
        }
        return DefWindowProc(WM_SETCURSOR, w, l);
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (!tracking_) return DefWindowProc(WM_MOUSEMOVE, w, l);
        InvertLine(trackX_);
        trackX_ = Clamped(GET_X_LPARAM(l));
        InvertLine(trackX_);
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        if (tracking_) {
            tracking_ = false;
            if (GetCapture() == this) ReleaseCapture();
            ClipCursor(nullptr);
            InvertLine(trackX_);
            divider_ = Clamped(p.x);
            Invalidate(1);
            return 0;
        }
        BOOL outside = 0;
        const int entry = int(ItemFromPoint(p, outside));
        current_ = outside ? -1 : entry;
        const LRESULT r = DefWindowProc(WM_LBUTTONUP, w, l);
        // The release of a touch on a row reports its selection to the list itself.
        if (current_ >= 0 && current_ == CListBox::GetCurSel()) OnSelChange(p);
        return r;
    });
    MapMessage(WM_VSCROLL, [this](WPARAM w, LPARAM l) -> LRESULT {
        HideEditors(true);
        return DefWindowProc(WM_VSCROLL, w, l);
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_SHOWWINDOW, w, l);
        CListBox::SetCurSel(-1);
        if (!w) HideEditors(true);
        if (!w && tracking_) {  // a drag cut short leaves no clip behind
            tracking_ = false;
            ClipCursor(nullptr);
        }
        if (CurrentRight() == 1) EnableWindow(0);
        return 0;
    });
    MapNotify(kComboId, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        CPropListItem* r = GetRecord(current_);
        if (!r || !combo_ || filling_) return 0;
        r->selectedIndex = combo_->GetCurSel();
        r->edited = true;
        if (CWnd* p = GetParent())
            p->PostMessage(WM_PROPLIST_CHOICE, reinterpret_cast<WPARAM>(r), 0);
        return 0;
    });
    MapNotify(kEditId, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        EditChanged(edit_.get());
        return 0;
    });
    MapNotify(kMaskedEditId, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        EditChanged(masked_.get());
        return 0;
    });
    MapCommand(kButtonId, [this](UINT) { OnButton(); });
}

CPropList::~CPropList() {
    if (tracking_) ClipCursor(nullptr);
    // The window and its editors go before the records they show and edit.
    if (GetSafeHwnd()) DestroyWindow();
    combo_.reset(), edit_.reset(), masked_.reset(), button_.reset();
    font_.DeleteObject(), smallFont_.DeleteObject();
    for (CPropListItem* r : records_) delete r;
}

void CPropList::PreSubclassWindow() {
    m_style = (m_style & ~DWORD(LBS_OWNERDRAWVARIABLE)) | LBS_OWNERDRAWFIXED | LBS_NOTIFY;
    current_ = 1, divider_ = 0, tracking_ = false;
}

void CPropList::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = kRowHeight; }

bool CPropList::OverDivider() const {
    POINT p;
    if (divider_ <= 0 || !GetCursorPos(&p)) return false;
    CPoint client(p);
    ScreenToClient(&client);
    CRect r;
    GetClientRect(&r);
    return r.PtInRect(client) && std::abs(client.x - divider_) <= kHotZone;
}

int CPropList::Clamped(int x) const {
    CRect client;
    GetClientRect(&client);
    return std::clamp(x, client.left + kEdgeStop, std::max(client.left + kEdgeStop,
                                                          client.right - kEdgeStop));
}

bool CPropList::Listed(const CPropListItem* r) {
    for (const CPropListItem* p = r->parent; p; p = p->parent)
        if (!p->expanded) return false;
    return true;
}

int CPropList::AddProperty(CPropListItem* record) {
    if (!record) return -1;
    records_.push_back(record);
    return AddListEntry(record);
}

int CPropList::AddListEntry(CPropListItem* record) {
    if (!Listed(record)) return -1;
    const int entry = AddString(L"");
    SetItemData(entry, reinterpret_cast<uintptr_t>(record));
    return entry;
}

void CPropList::RemoveAll() {
    HideEditors(true);
    ResetContent();
    for (CPropListItem* r : records_) delete r;
    records_.clear();
}

CPropListItem* CPropList::GetRecord(int entry) {
    if (entry < 0 || entry >= GetCount()) return nullptr;
    return reinterpret_cast<CPropListItem*>(GetItemData(entry));
}

void CPropList::RebuildList() {
    const int top = GetTopIndex(), selected = CListBox::GetCurSel();
    ResetContent();
    for (CPropListItem* r : records_) AddListEntry(r);
    if (selected != -1) CListBox::SetCurSel(selected);
    if (top != -1) SetTopIndex(top);
    Invalidate();
}

void CPropList::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int entry = int(dis->itemID);
    CPropListItem* r = reinterpret_cast<CPropListItem*>(dis->itemData);
    if (!dc || entry < 0 || !r) return;
    const CRect R(dis->rcItem);
    if (divider_ == 0) divider_ = R.Width() / 2;
    CRect N = R, V = R;
    N.right = divider_ - 1;
    V.left = divider_;
    CFont* old = dc->SelectObject(&font_);
    dc->SetBkMode(TRANSPARENT);

    for (int i = 0; i < r->level; ++i) {
        const CRect sq(R.left + kIndent * i, R.top, R.left + kIndent * (i + 1), R.bottom);
        dc->FillSolidRect(&sq, Lighter(GuiColorMedium, 16 * i));
        SunkenEdge(dc, sq, true, false);
    }
    N.left += kIndent * r->level;

    if (r->kind == CPropListItem::kGroup) {
        dc->FillSolidRect(N.left, R.top, R.right - N.left, R.Height(),
                          Lighter(GuiColorMedium, 16 * r->level));
        const CRect box(N.left + 6, R.top + 6, N.left + 25, R.top + 25);
        dc->FrameRect(&box, GetStockBrush(WHITE_BRUSH));
        const int cx = N.left + 15, cy = R.top + 15;
        dc->FillSolidRect(cx - 2, cy, 5, 1, RGB(255, 255, 255));
        if (!r->expanded) dc->FillSolidRect(cx, cy - 2, 1, 5, RGB(255, 255, 255));
        dc->SetTextColor(RGB(255, 255, 255));
        CRect text(N.left + 33, R.top + 3, R.right - 3, R.bottom + 3);
        dc->DrawText(r->name, &text, DT_SINGLELINE);
    } else if (r->kind == CPropListItem::kSection) {
        dc->FillSolidRect(N.left, R.top, R.right - N.left, R.Height(), ColorRefOf(GuiColorLight));
        dc->FillSolidRect(divider_ - 2, V.top, 1, V.Height(), RGB(255, 255, 255));
        dc->SetTextColor(RGB(255, 255, 255));
        CRect name(N.left + 3, N.top + 3, N.right - 3, N.bottom + 3);
        CRect text(V.left + 3, V.top + 3, V.right + 3, V.bottom + 3);
        dc->DrawText(r->name, &name, DT_SINGLELINE);
        dc->DrawText(r->options, &text, DT_SINGLELINE);
    } else {
        SunkenEdge(dc, N, true, true);
        SunkenEdge(dc, V, false, true);
        CRect cell = N;
        cell.DeflateRect(1, 1);
        dc->FillSolidRect(&cell, r->highlighted ? RGB(255, 212, 212) : RGB(255, 255, 255));
        if (dc->GetTextExtent(r->name).cx > cell.Width()) dc->SelectObject(&smallFont_);
        dc->SetTextColor(RGB(0, 0, 0));
        CRect name(N.left + 3, N.top + 3, N.right - 3, N.bottom + 3);
        dc->DrawText(r->name, &name, DT_WORDBREAK);
        dc->SelectObject(&font_);
        std::wstring value = r->kind == CPropListItem::kChoice
                                     ? CPropListItem::OptionAt(r->options, r->selectedIndex)
                                     : r->value;
        if (r->masked) value.assign(value.size(), L'\u25CF');
        CRect vcell = V;
        vcell.DeflateRect(1, 1);
        dc->FillSolidRect(&vcell, RGB(255, 255, 255));
        CRect text(V.left + 3, V.top + 3, V.right + 3, V.bottom + 3);
        dc->DrawText(value, &text, DT_SINGLELINE);
    }
    dc->SelectObject(old);
}

CRect CPropList::EditorRect(int entry) {
    CRect r;
    GetItemRect(entry, &r);
    r.left = divider_;
    return r;
}

void CPropList::HideEditors(bool withButton) {
    if (combo_ && combo_->GetSafeHwnd()) combo_->ShowWindow(SW_HIDE);
    if (edit_ && edit_->GetSafeHwnd()) edit_->ShowWindow(SW_HIDE);
    if (masked_ && masked_->GetSafeHwnd()) masked_->ShowWindow(SW_HIDE);
    if (withButton && button_ && button_->GetSafeHwnd()) button_->ShowWindow(SW_HIDE);
}

void CPropList::OnSelChange(POINT at) {
    // A selection that no touched row stands behind (the keyboard's) opens nothing.
    CPropListItem* r = GetRecord(current_);
    if (!r) return;
    CRect rect = EditorRect(current_);
    if (button_ && button_->GetSafeHwnd()) button_->ShowWindow(SW_HIDE);
    switch (r->kind) {
    case CPropListItem::kChoice: {
        if (!combo_) {
            combo_ = std::make_unique<FocusNotice<CNorvoCombo>>();
            static_cast<FocusNotice<CNorvoCombo>*>(combo_.get())->lost = [this](CWnd* to) {
                EditorLostFocus(combo_.get(), to);
            };
            CRect made = rect;
            made.bottom = made.top + 400;
            combo_->Create(L"", WS_CHILD | WS_VISIBLE | WS_BORDER, made, this,
                           kComboId);
        }
        combo_->MoveWindow(CRect(rect.left, rect.top, rect.right, rect.top + 300));
        filling_ = true;
        combo_->ResetContent();
        for (const std::wstring& o : CPropListItem::Options(r->options)) combo_->AddString(o);
        if (combo_->CurrentRight() != 2) combo_->ShowWindow(SW_SHOW);
        combo_->SetFocus();
        combo_->SetCurSel(r->selectedIndex == -1 ? 0 : r->selectedIndex);
        filling_ = false;
        break;
    }
    case CPropListItem::kText: {
        rect.bottom -= 3;
        std::unique_ptr<CNorvoEdit>& edit = r->masked ? masked_ : edit_;
        if (!edit) {
            auto made = std::make_unique<FocusNotice<CNorvoEdit>>();
            CNorvoEdit* self = made.get();
            made->lost = [this, self](CWnd* to) { EditorLostFocus(self, to); };
            edit = std::move(made);
            edit->Create(L"", WS_CHILD | WS_VISIBLE | WS_BORDER |
                                      (r->masked ? ES_PASSWORD : 0),
                         rect, this, r->masked ? kMaskedEditId : kEditId);
        }
        edit->MoveWindow(rect);
        edit->SetInputMode(r->inputMode);
        filling_ = true;
        if (edit->CurrentRight() != 2) edit->ShowWindow(SW_SHOW);
        edit->SetFocus();
        edit->SetWindowText(r->value);
        edit->SetSel(int(r->value.size()), int(r->value.size()));
        filling_ = false;
        break;
    }
    case CPropListItem::kGroup: {
        CRect item;
        GetItemRect(current_, &item);
        const int left = item.left + kIndent * r->level;
        const CRect box(left + 6, item.top + 6, left + 25, item.top + 25);
        if (box.PtInRect(at)) {
            r->expanded = !r->expanded;
            RebuildList();
        }
        break;
    }
    case CPropListItem::kSection:
    case CPropListItem::kReadOnly: break;
    default: ShowButton(rect); break;
    }
}

void CPropList::ShowButton(CRect r) {
    if (r.Width() > 25) r.left = r.right - 25;
    r.bottom -= 3;
    if (!button_) {
        button_ = std::make_unique<CButton>();
        button_->Create(L"...", WS_CHILD | WS_VISIBLE, r, this, kButtonId);
        button_->SetFont(&font_);
    }
    button_->MoveWindow(r);
    button_->ShowWindow(SW_SHOW);
    button_->SetFocus();
}

void CPropList::EditChanged(CNorvoEdit* edit) {
    CPropListItem* r = GetRecord(current_);
    if (!r || !edit || filling_) return;
    r->value = edit->GetWindowText();
    r->edited = true;
    if (CWnd* p = GetParent()) p->PostMessage(WM_PROPLIST_TEXT, reinterpret_cast<WPARAM>(r), 0);
}

void CPropList::EditorLostFocus(CWnd* editor, CWnd* to) {
    // Typing goes on through the on-screen keyboard; the drop-down's own list is no window here.
    if (!to || to == editor || (editor != combo_.get() && touch::IsKeyboard(to))) return;
    editor->ShowWindow(SW_HIDE);
    Invalidate(0);
}

void CPropList::OnButton() {
    CPropListItem* r = GetRecord(current_);
    if (!r) return;
    bool chosen = false;
    if (r->kind == CPropListItem::kColor) {
        COLORREF initial = 0;
        if (r->value.find(L"RGB") != std::wstring::npos) {
            // "RGB(r,g,b)": red from position 4 up to the first comma, then green and blue.
            const size_t c1 = r->value.find(L',', 3);
            const size_t c2 = c1 == std::wstring::npos ? c1 : r->value.find(L',', c1 + 1);
            const size_t end = c2 == std::wstring::npos ? c2 : r->value.find(L')', c2 + 1);
            const auto number = [&](size_t from, size_t to) {
                if (from == std::wstring::npos || from > r->value.size()) return 0;
                return int(std::wcstol(r->value.substr(from, to - from).c_str(), nullptr, 10));
            };
            const int red = number(4, c1);
            const int green = c1 == std::wstring::npos ? 0 : number(c1 + 1, c2);
            const int blue = c2 == std::wstring::npos ? 0 : number(c2 + 1, end);
            initial = RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
        }
        CColorDialog dlg(initial, 0, this);
        if (dlg.DoModal() == IDOK) {
            const COLORREF c = dlg.GetColor();
            wchar_t text[40];
            std::swprintf(text, 40, L"RGB(%d,%d,%d)", GetRValue(c), GetGValue(c), GetBValue(c));
            r->value = text;
            chosen = true;
        }
    } else if (r->kind == CPropListItem::kFont) {
        CFontDialog dlg(nullptr, 0, this);
        if (dlg.DoModal() == IDOK) r->value = dlg.GetFaceName(), chosen = true;
    } else if (r->kind == CPropListItem::kFile) {
        CFileDialog dlg(1, L"", L"", 0, L"Gif Files (*.gif)|*.gif||", this);
        dlg.SetWindowText(L"Select file");
        if (!r->value.empty()) {
            const size_t slash = r->value.find_last_of(L"\\/");
            if (slash != std::wstring::npos) dlg.SetInitialFolder(r->value.substr(0, slash));
        }
        if (dlg.DoModal() == IDOK) r->value = dlg.GetPathName(), chosen = true;
    } else {
        return;
    }
    if (!chosen) return;
    r->edited = true;
    if (button_) button_->ShowWindow(SW_HIDE);
    Invalidate(0);
}

void CPropList::InvertLine(int x) {
    CClientDC dc(this);
    CBitmap white;
    white.CreateBitmap(1, std::max(1, dividerBottom_ - dividerTop_));
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    CBitmap* old = mem.SelectObject(&white);
    mem.FillSolidRect(0, 0, 1, dividerBottom_ - dividerTop_, RGB(255, 255, 255));
    // White XOR the screen: the line inverts what lies below and a second one takes it away.
    dc.BitBlt(x, dividerTop_, 1, dividerBottom_ - dividerTop_, &mem, 0, 0, SRCINVERT);
    mem.SelectObject(old);
}
