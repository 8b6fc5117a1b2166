/*
 * Asks a question and, depending on the configured validation users, for a name and a password.
 * Run registers the template, stores the two texts and blocks in DoModal; OnInitDialog binds the
 * controls and then lets OnShown choose the visible rows. Accept is the one way to IDOK: it copies
 * the typed texts into the members that the getters return after Run, without judging them.
 */
#include "gui/setup/calibration/ValidationDlg.h"

#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/Resources.h"

CValidationDlg::CValidationDlg(CWnd* parent) : CDialog(IDD, parent) {}

void CValidationDlg::AddTemplate() {
    // A template already registered under this id is kept, so Run can call this before every
    // prompt.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 233;
    auto item = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                     int cx, int cy) {
        t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
    };
    item(L"STATIC", IDC_QUESTION, L"", SS_OWNERDRAW, 10, 32, 280, 54);
    item(L"STATIC", IDC_LOGIN_HEADING, L"Please log in:", SS_OWNERDRAW, 10, 95, 280, 17);
    item(L"STATIC", IDC_NAME_LABEL, L"Name", SS_OWNERDRAW, 60, 126, 50, 10);
    item(L"EDIT", IDC_NAME, L"", 0, 120, 122, 120, 18);
    item(L"STATIC", IDC_PASSWORD_LABEL, L"Password", SS_OWNERDRAW, 60, 156, 50, 10);
    item(L"EDIT", IDC_PASSWORD, L"", ES_PASSWORD, 120, 152, 120, 18);
    item(L"BUTTON", IDC_SAVE_IMAGES, L"Save Validation Images", BS_OWNERDRAW, 11, 182, 279, 10);
    item(L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 127, 203, 77, 20);
    item(L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 213, 203, 77, 20);
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CValidationDlg::Run(const std::wstring& title, const std::wstring& question) {
    AddTemplate();
    title_ = title;
    question_ = question;
    return DoModal();
}

BOOL CValidationDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    questionText_.SubclassDlgItem(IDC_QUESTION, this);
    heading_.SubclassDlgItem(IDC_LOGIN_HEADING, this);
    nameLabel_.SubclassDlgItem(IDC_NAME_LABEL, this);
    name_.SubclassDlgItem(IDC_NAME, this);
    passwordLabel_.SubclassDlgItem(IDC_PASSWORD_LABEL, this);
    passwordEdit_.SubclassDlgItem(IDC_PASSWORD, this);
    saveImages_.SubclassDlgItem(IDC_SAVE_IMAGES, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    saveImages_.SetCheck(GetGuiConfig().GetSettings().saveValidationImages ? 1 : 0, false);
    OnShown();
    return 1;
}

void CValidationDlg::OnShown() {
    const CGuiConfig& config = GetGuiConfig();
    // saveImagesShow_ starts as SW_HIDE, so the box appears only when the caller chose another
    // show command before Run.
    ShowWindowByAccess(&saveImages_, saveImagesShow_);
    questionText_.SetWindowText(question_);
    PlaceModalDialog(this);
    // Names and passwords configured give both rows; names alone give the name row; passwords
    // without names give neither. passwordOnly_ overrides the configuration: the password row
    // shows and the name row stays hidden.
    const bool passwords = passwordOnly_ || config.HasValidationPasswords();
    const bool names = !passwordOnly_ && config.HasValidationUserNames();
    ShowWindowByAccess(&passwordLabel_, passwords && (names || passwordOnly_) ? SW_SHOW : SW_HIDE);
    ShowWindowByAccess(&passwordEdit_, passwords && (names || passwordOnly_) ? SW_SHOW : SW_HIDE);
    ShowWindowByAccess(&nameLabel_, names ? SW_SHOW : SW_HIDE);
    ShowWindowByAccess(&name_, names ? SW_SHOW : SW_HIDE);
    // Neither row is visible in this case, so the prompt is just the question and its buttons.
    if (!names && !passwordOnly_) heading_.ShowWindow(SW_HIDE);
    // The on-screen keyboard's Enter goes on to the next field, or to OK.
    name_.SetFollowUp(passwords ? static_cast<CWnd*>(&passwordEdit_) : &ok_);
    passwordEdit_.SetFollowUp(&ok_);
    // Typed texts are never shown again.
    name_.SetWindowText(L"");
    passwordEdit_.SetWindowText(L"");
}

// The texts must be copied before the edits are emptied, or the caller would get two empty
// strings.
void CValidationDlg::Accept() {
    userName_ = name_.GetWindowText();
    password_ = passwordEdit_.GetWindowText();
    name_.SetWindowText(L"");
    passwordEdit_.SetWindowText(L"");
    EndDialog(IDOK);
}

// Enter walks through the fields instead of accepting at once. With both rows visible, the first
// press goes from name to password, the second to OK, and the third accepts. With no focused
// window it only moves the focus to OK.
void CValidationDlg::OnOK() {
    CWnd* focus = CWnd::GetFocus();
    if (focus == &name_) {
        (passwordEdit_.IsWindowVisible() ? static_cast<CWnd*>(&passwordEdit_) : &ok_)->SetFocus();
    } else if (focus == &passwordEdit_) {
        ok_.SetFocus();
    } else {
        ok_.SetFocus();
        if (focus) Accept();
    }
}

void CValidationDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT CValidationDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        // IDC_OK is not IDOK, so a tap on the button accepts from any field, while Enter takes the
        // steps in OnOK.
        case IDC_OK: Accept(); return 0;
        case IDC_CANCEL: EndDialog(IDCANCEL); return 0;
        case IDC_SAVE_IMAGES: {
            // Stored at once, whatever the answer to the dialog.
            const int check = saveImages_.GetCheck() ? 0 : 1;
            saveImages_.SetCheck(check, true);
            GetGuiConfig().SetSaveValidationImages(check != 0);
            return 0;
        }
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
