#include "tools/KQFViewer/dialogs/LoginDlg.h"

#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/dialogs/LevelPasswords.h"

namespace {
// The template, added once on first use.
UINT LoginTemplate() {
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Login";
        t.style = WS_POPUP | WS_CAPTION;
        t.cx = 160, t.cy = 52;
        t.items.push_back({L"STATIC", 0xFFFF, L"Password:", 0, 0, 7, 9, 40, 10});
        t.items.push_back({L"EDIT", DlgPassword::IDC_PASSWORD, L"", ES_PASSWORD | WS_TABSTOP, 0,
                           50, 7, 100, 12});
        t.items.push_back({L"BUTTON", DlgPassword::IDC_LOGIN, L"Login",
                           BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 46, 30, 50, 14});
        t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 100,
                           30, 50, 14});
        t.fitTexts = true;
        ui::AppModule().AddDialog(DlgPassword::IDD, t);
        return true;
    }();
    (void)added;
    return DlgPassword::IDD;
}
}  // namespace

DlgPassword::DlgPassword(CWinApp& app, int& level, CWnd* parent)
    : CDialog(LoginTemplate(), parent), app_(app), level_(level) {
    MapCommand(IDC_LOGIN, [this](UINT) { OnLogin(); });
}

void DlgPassword::OnLogin() {
    const int level = kqfv::LevelOfPassword(app_, GetDlgItemText(IDC_PASSWORD));
    if (level == 0) {
        // Owned by the dialog: once it closes the dialog stays in front and takes the keys
        // (owned by the main window it fell behind it, the main window disabled).
        MessageBox(L"Wrong password !", AfxGetApp() ? AfxGetApp()->m_pszAppName : L"", MB_OK | MB_ICONWARNING);
        if (CWnd* edit = GetDlgItem(IDC_PASSWORD)) edit->SetFocus();
        return;  // stays open, the level as it was
    }
    level_ = level;
    EndDialog(IDOK);
}
