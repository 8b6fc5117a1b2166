#include "platform/ui/Dialog.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace {
int MulDiv(int a, int b, int c) {
    const int64_t p = int64_t(a) * b;
    return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
}
}  // namespace

// --- dialogs ----------------------------------------------------------------------------------

CDialog::~CDialog() { DestroyWindow(); }

void CDialog::MapDialogRect(RECT* r) {
    r->left = MulDiv(r->left, 6, 4), r->right = MulDiv(r->right, 6, 4);
    r->top = MulDiv(r->top, 13, 8), r->bottom = MulDiv(r->bottom, 13, 8);
}

BOOL CDialog::BuildFromTemplate(UINT templateId, CWnd* parent, bool asChild) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(templateId);
    if (!t) return 0;
    m_nIDHelp = templateId;
    CRect r(t->x, t->y, t->x + t->cx, t->y + t->cy);
    MapDialogRect(&r);
    DWORD style = (t->style & ~WS_VISIBLE) | ((t->style & WS_CHILD) ? 0 : WS_POPUP);
    if (asChild) style = (style & ~(WS_POPUP | WS_CAPTION)) | WS_CHILD;
    if (!CreateEx(0, t->caption, style, r, parent, templateId)) return 0;
    for (const auto& item : t->items) {
        auto c = std::make_unique<CControl>(item.className);
        CRect ir(item.x, item.y, item.x + item.cx, item.y + item.cy);
        MapDialogRect(&ir);
        if (!c->CreateEx(item.exStyle, L"", item.style | WS_CHILD, ir, this, item.id)) continue;
        if (!item.text.empty())
            c->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
        controls_.push_back(std::move(c));
    }
    CRect before;
    GetWindowRect(&before);
    Dispatch(WM_INITDIALOG, 0, 0);
    OnInitDialog();
    if (t->fitTexts) ui::FitControlsToTexts(this);
    CRect after;
    GetWindowRect(&after);
    placedByInit_ = after.TopLeft() != before.TopLeft();
    return 1;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (!BuildFromTemplate(templateId, parent ? parent : m_pParentWnd)) return 0;
    const ui::DialogTemplate* t = ui::FindDialogTemplate(templateId);
    if (t && (t->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
    return 1;
}

namespace {

void ActivateTopLevel(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    if (!w || !(w = w->window()) || !w->isVisible()) return;
    w->raise();
    w->activateWindow();
}

}  // namespace

intptr_t CDialog::DoModal() {
    if (!m_hWnd && !BuildFromTemplate(m_nIDHelp, m_pParentWnd ? m_pParentWnd : AfxGetMainWnd()))
        return -1;
    modal_ = true;
    CWnd* owner = GetParent();
    const bool ownerWasEnabled = owner && owner->IsWindowEnabled();
    if (owner) owner->EnableWindow(0);
    ShowWindow(SW_SHOW);
    // Centred once shown, when the frame is known; a dialog that placed itself stays there.
    if (!placedByInit_) CenterWindow();
    SetFocus();
    // The box takes the keyboard from its owner's window, and gives it back when it ends.
    ActivateTopLevel(this);
    const int result = RunModalLoop();
    if (owner && ownerWasEnabled && CWnd::IsWindow(owner->GetSafeHwnd())) owner->EnableWindow(1);
    if (owner && CWnd::IsWindow(owner->GetSafeHwnd())) ActivateTopLevel(owner);
    modal_ = false;
    DestroyWindow();
    controls_.clear();
    return result;
}

BOOL CDialog::OnEraseBkgnd(CDC* dc) {
    // A dialog asks for its own colours; the answer's brush paints its background.
    const auto* brush = reinterpret_cast<CBrush*>(SendMessage(
            WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(GetSafeHwnd())));
    if (!brush || !dc) return CWnd::OnEraseBkgnd(dc);
    CRect r;
    GetClientRect(&r);
    dc->FillRect(&r, const_cast<CBrush*>(brush));
    return 1;
}

void CDialog::EndDialog(int result) {
    if (IsInModalLoop())
        EndModalLoop(result);
    else
        ShowWindow(SW_HIDE);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message != WM_KEYDOWN) return 0;
    CWnd* target = CWnd::FromHandle(msg->hwnd);
    // Keys of a window of its own that this dialog owns (a file dialog it opened) are that
    // window's: Enter there must not press this dialog's buttons.
    for (CWnd* w = target; w && w != this; w = w->GetParent())
        if (!(w->GetStyle() & WS_CHILD)) return 0;
    const auto* control = dynamic_cast<CControl*>(target);
    const bool multiline = control && (control->GetStyle() & ES_MULTILINE);
    // A control that wants every key (WM_GETDLGCODE) keeps Enter and Escape.
    if (target && target != this &&
        (target->SendMessage(WM_GETDLGCODE, msg->wParam, 0) & DLGC_WANTALLKEYS))
        return 0;
    if (msg->wParam == VK_RETURN && !multiline) {
        // Enter presses a focused push button, else the default button (IDOK).
        UINT id = IDOK;
        if (control && control->ClassName() == L"BUTTON" &&
            (control->GetStyle() & 0xF) <= BS_DEFPUSHBUTTON)
            id = control->GetDlgCtrlID();
        SendMessage(WM_COMMAND, id, 0);
        return 1;
    }
    if (msg->wParam == VK_ESCAPE) {
        SendMessage(WM_COMMAND, IDCANCEL, 0);
        return 1;
    }
    return 0;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A dialog's controls ask the dialog's own update handlers only.
    if (message == WM_IDLEUPDATECMDUI) {
        if (IsWindowVisible()) UpdateDialogControls(this, BOOL(wParam));
        return 0;
    }
    if (message == WM_CLOSE) {
        // The close box is the dialog's Cancel, run while the dialog and its controls still
        // stand (it ends the threads that post to them); a window it leaves is closed after.
        // OnCancel may have destroyed the dialog, and with it this object.
        const HWND h = m_hWnd;
        OnCancel();
        if (!IsWindow(h)) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK)
            OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            OnCancel();
    }
    return r;
}

void CDialog::SetDlgItemText(UINT id, const std::wstring& text) {
    if (CWnd* c = GetDlgItem(id))
        c->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
std::wstring CDialog::GetDlgItemText(UINT id) const {
    CWnd* c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::wstring();
}
int CDialog::IsDlgButtonChecked(UINT id) const {
    CWnd* c = GetDlgItem(id);
    return c ? int(c->SendMessage(BM_GETCHECK)) : 0;
}
void CDialog::CheckDlgButton(UINT id, int check) {
    if (CWnd* c = GetDlgItem(id)) c->SendMessage(BM_SETCHECK, WPARAM(check));
}

// --- message box --------------------------------------------------------------------------------

int MessageBox(CWnd* owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    struct Button {
        int id;
        const wchar_t* text;
    };
    std::vector<Button> buttons;
    switch (type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}, {IDIGNORE, L"&Ignore"}};
        break;
    case MB_YESNOCANCEL: buttons = {{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, L"&Yes"}, {IDNO, L"&No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, L"&Retry"}, {IDCANCEL, L"Cancel"}}; break;
    default: buttons = {{IDOK, L"OK"}}; break;
    }
    ui::DialogTemplate t;
    t.caption = caption;
    t.style = WS_POPUP | WS_CAPTION;
    // Wide enough for the longest line of the text (about 5 dialog units a character), up to
    // the width of the screen (a long file name stays whole).
    size_t longest = 0;
    int lines = 0;
    for (size_t begin = 0; begin <= text.size(); ++lines) {
        const size_t end = std::min(text.find(L'\n', begin), text.size());
        longest = std::max(longest, end - begin);
        begin = end + 1;
    }
    const int width = std::max({60 + 55 * int(buttons.size()), 200,
                                std::min(int(longest) * 5 + 20, 660)});
    // High enough for every line (about 10 dialog units each): a text of several lines was
    // cut at its first and last.
    const int textHeight = std::max(30, lines * 10 + 4);
    t.cx = width, t.cy = textHeight + 40;
    t.items.push_back({L"STATIC", 0xFFFF, text, 0, 0, 10, 10, width - 20, textHeight});
    int x = width - 55 * int(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        t.items.push_back({L"BUTTON", UINT(buttons[i].id), buttons[i].text,
                           i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 0, x, textHeight + 18, 50, 14});
        x += 55;
    }
    // A private template id above the program's range.
    static UINT nextId = 0xF000;
    const UINT id = nextId++;
    ui::AppModule().AddDialog(id, t);
    // Escape only ends a box that offers Cancel (or is a plain OK box).
    struct Box : CDialog {
        Box(UINT id, CWnd* parent, bool cancel, int first)
            : CDialog(id, parent), cancel_(cancel), first_(first) {}
        void OnOK() override { EndDialog(first_); }
        void OnCancel() override {
            if (cancel_) EndDialog(IDCANCEL);
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && LOWORD(w) != IDOK &&
                LOWORD(w) != IDCANCEL && LOWORD(w) >= IDABORT && LOWORD(w) <= IDNO) {
                EndDialog(LOWORD(w));
                return 0;
            }
            return CDialog::WindowProc(m, w, l);
        }
        bool cancel_;
        int first_;
    };
    bool hasCancel = false;
    for (const auto& b : buttons) hasCancel |= b.id == IDCANCEL;
    if ((type & 0xF) == MB_OK) hasCancel = true;
    Box box(id, owner, hasCancel, buttons.front().id);
    int result = int(box.DoModal());
    if ((type & 0xF) == MB_OK && result == IDCANCEL) result = IDOK;
    return result;
}

int AfxMessageBox(const std::wstring& text, UINT type) {
    return MessageBox(AfxGetMainWnd(), text, AfxGetApp() ? AfxGetApp()->m_pszAppName : L"", type);
}
