#include "platform/ui/Dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace {
int MulDiv(int a, int b, int c) {
    const int64_t p = int64_t(a) * b;
    return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
}
std::wstring Upper(std::wstring s) {
    for (auto& ch : s) ch = towupper(ch);
    return s;
}
}  // namespace

// --- controls ---------------------------------------------------------------------------------

void CControl::Notify(UINT code) {
    if (CWnd* p = GetParent())
        p->SendMessage(WM_COMMAND, (WPARAM(code) << 16) | (m_id & 0xFFFF),
                       reinterpret_cast<LPARAM>(GetSafeHwnd()));
}

void CControl::CreateImpl(CWnd* parent) {
    QWidget* pw = ui::WidgetOf(parent);
    const std::wstring cls = Upper(className_);
    const DWORD kind = m_style & 0xF;
    QWidget* w = nullptr;
    if (cls == L"BUTTON") {
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
            auto* b = new QCheckBox(pw);
            QObject::connect(b, &QCheckBox::clicked, [this] { Notify(BN_CLICKED); });
            w = b;
        } else if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
            auto* b = new QRadioButton(pw);
            b->setAutoExclusive(false);
            QObject::connect(b, &QRadioButton::clicked, [this] { Notify(BN_CLICKED); });
            w = b;
        } else if (kind == BS_GROUPBOX) {
            w = new QGroupBox(pw);
        } else {
            auto* b = new QPushButton(pw);
            b->setDefault(kind == BS_DEFPUSHBUTTON);
            QObject::connect(b, &QPushButton::clicked, [this] { Notify(BN_CLICKED); });
            w = b;
        }
    } else if (cls == L"EDIT") {
        if (m_style & ES_MULTILINE) {
            auto* e = new QPlainTextEdit(pw);
            QObject::connect(e, &QPlainTextEdit::textChanged, [this] { Notify(EN_CHANGE); });
            w = e;
        } else {
            auto* e = new QLineEdit(pw);
            if (m_style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
            e->setReadOnly(m_style & ES_READONLY);
            QObject::connect(e, &QLineEdit::textEdited, [this] { Notify(EN_CHANGE); });
            w = e;
        }
    } else if (cls == L"LISTBOX") {
        auto* l = new QListWidget(pw);
        QObject::connect(l, &QListWidget::currentRowChanged, [this] { Notify(LBN_SELCHANGE); });
        w = l;
    } else if (cls == L"COMBOBOX") {
        auto* c = new QComboBox(pw);
        // The template's height includes the drop-down list; the box itself is one line.
        c->setMaximumHeight(c->sizeHint().height());
        QObject::connect(c, QOverload<int>::of(&QComboBox::activated),
                         [this] { Notify(CBN_SELCHANGE); });
        w = c;
    } else if (cls == L"MSCTLS_TRACKBAR32") {
        auto* s = new QSlider(Qt::Horizontal, pw);
        QObject::connect(s, &QSlider::valueChanged, [this](int v) {
            if (CWnd* p = GetParent())
                p->SendMessage(WM_HSCROLL, WPARAM(v) << 16 | 5,
                               reinterpret_cast<LPARAM>(GetSafeHwnd()));
        });
        w = s;
    } else if (cls == L"MSCTLS_PROGRESS32") {
        auto* b = new QProgressBar(pw);
        b->setTextVisible(false);
        w = b;
    } else {
        w = new QLabel(pw);  // "STATIC" and unknown classes show their text
    }
    w->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    impl_->widget = w;
}

LRESULT CControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* w = ui::WidgetOf(this);
    switch (message) {
    case WM_SETTEXT: {
        const QString t = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lParam));
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(t);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(t);
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            m->setPlainText(t);
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(t);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(t);
        return 1;
    }
    case BM_GETCHECK:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
        return 0;
    case BM_SETCHECK:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setCheckable(true);
            b->setChecked(wParam != 0);
        }
        return 0;
    case LB_ADDSTRING:
    case CB_ADDSTRING: {
        const QString t = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lParam));
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            l->addItem(t);
            return l->count() - 1;
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            QSignalBlocker block(c);
            c->addItem(t);
            return c->count() - 1;
        }
        return -1;
    }
    case LB_RESETCONTENT:
    case CB_RESETCONTENT:
        if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
        if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
        return 0;
    case LB_SETCURSEL:
    case CB_SETCURSEL:
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            QSignalBlocker block(l);
            l->setCurrentRow(int(wParam));
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(int(wParam));
        return LRESULT(wParam);
    case LB_GETCURSEL:
    case CB_GETCURSEL:
        if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
        return -1;
    case LB_GETCOUNT:
    case CB_GETCOUNT:
        if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
        return 0;
    case TBM_SETRANGE:
    case PBM_SETRANGE: {
        const int lo = LOWORD(uintptr_t(lParam)), hi = HIWORD(uintptr_t(lParam));
        if (auto* s = qobject_cast<QSlider*>(w)) s->setRange(lo, hi);
        if (auto* b = qobject_cast<QProgressBar*>(w)) b->setRange(lo, hi);
        return 0;
    }
    case TBM_SETPOS:
        if (auto* s = qobject_cast<QSlider*>(w)) {
            QSignalBlocker block(s);
            s->setValue(int(lParam));
        }
        return 0;
    case TBM_GETPOS:
        if (auto* s = qobject_cast<QSlider*>(w)) return s->value();
        return 0;
    case PBM_SETPOS:
        if (auto* b = qobject_cast<QProgressBar*>(w)) {
            const int old = b->value();
            b->setValue(int(wParam));
            return old;
        }
        return 0;
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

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
    Dispatch(WM_INITDIALOG, 0, 0);
    OnInitDialog();
    return 1;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (!BuildFromTemplate(templateId, parent ? parent : m_pParentWnd)) return 0;
    const ui::DialogTemplate* t = ui::FindDialogTemplate(templateId);
    if (t && (t->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
    return 1;
}

intptr_t CDialog::DoModal() {
    if (!m_hWnd && !BuildFromTemplate(m_nIDHelp, m_pParentWnd ? m_pParentWnd : AfxGetMainWnd()))
        return -1;
    modal_ = true;
    CWnd* owner = GetParent();
    const bool ownerWasEnabled = owner && owner->IsWindowEnabled();
    if (owner) owner->EnableWindow(0);
    ShowWindow(SW_SHOW);
    SetFocus();
    const int result = RunModalLoop();
    if (owner && ownerWasEnabled && CWnd::IsWindow(owner->GetSafeHwnd())) owner->EnableWindow(1);
    modal_ = false;
    DestroyWindow();
    controls_.clear();
    return result;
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
    const auto* control = dynamic_cast<CControl*>(target);
    const bool multiline = control && (control->GetStyle() & ES_MULTILINE);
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
    const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK)
            OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            OnCancel();
    }
    if (message == WM_CLOSE) OnCancel();
    return r;
}

void CDialog::SetDlgItemText(UINT id, const std::wstring& text) {
    if (CWnd* c = GetDlgItem(id))
        c->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
std::wstring CDialog::GetDlgItemText(UINT id) const {
    CWnd* c = GetDlgItem(id);
    QWidget* w = ui::WidgetOf(c);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdWString();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdWString();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText().toStdWString();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdWString();
    return {};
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
    const int width = std::max(60 + 55 * int(buttons.size()), 200);
    t.cx = width, t.cy = 70;
    t.items.push_back({L"STATIC", 0xFFFF, text, 0, 0, 10, 10, width - 20, 30});
    int x = width - 55 * int(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        t.items.push_back({L"BUTTON", UINT(buttons[i].id), buttons[i].text,
                           i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 0, x, 48, 50, 14});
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
