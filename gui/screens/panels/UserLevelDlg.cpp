/*
 * Switches the program between four user levels, 0 to 3, from a side panel. Each show rebuilds the
 * list with the three levels other than the current one, and OnLevelSelected then decides whether
 * a password field is needed. OnLogin turns the chosen line back into a level, checks the
 * password, and hands the level to Apply, after which the menu panel returns. The list order and
 * TargetLevel depend on each other and must be changed together.
 */
#include "gui/screens/panels/UserLevelDlg.h"

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/controls/ShellLook.h"
#include "gui/services/GuiConfig.h"
#include "gui/screens/viewers/UserConfigDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/NorvoToolBar.h"
#include "platform/ui/Resources.h"

// Both are rewritten by each successful OnLogin. They are atomic, so other threads can read them
// without a lock.
std::atomic<bool> MasterPasswordLogin{false};
std::atomic<bool> SecondMasterPasswordLogin{false};

void CUserLevelDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"User Level";
    t.cx = 170, t.cy = 474;
    auto item = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int y, int h) {
        t.items.push_back({cls, id, text, style, 0, 7, y, 156, h});
    };
    item(L"STATIC", IDC_CAPTION, L"User Level", SS_OWNERDRAW, 7, 10);
    item(L"STATIC", IDC_CURRENT_LABEL, L"Current User:", SS_OWNERDRAW, 35, 10);
    item(L"STATIC", IDC_CURRENT, L"Static", SS_OWNERDRAW, 50, 16);
    item(L"STATIC", IDC_LOGIN_AS, L"Login as:", SS_OWNERDRAW, 86, 10);
    item(L"LISTBOX", IDC_LEVELS, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 105, 90);
    item(L"STATIC", IDC_PASSWORD_LABEL, L"Password:", SS_OWNERDRAW, 204, 10);
    item(L"EDIT", IDC_PASSWORD, L"", ES_PASSWORD, 219, 18);
    item(L"BUTTON", IDC_USER_SETTINGS, L"User Settings...", BS_OWNERDRAW, 282, 20);
    item(L"BUTTON", IDC_LOGOUT, L"Logout", BS_OWNERDRAW, 312, 20);
    item(L"BUTTON", IDC_LOGIN, L"Login", BS_OWNERDRAW, 417, 20);
    item(L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 447, 20);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CUserLevelDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"User Level");
    currentLabel_.SubclassDlgItem(IDC_CURRENT_LABEL, this);
    current_.SubclassDlgItem(IDC_CURRENT, this);
    loginAs_.SubclassDlgItem(IDC_LOGIN_AS, this);
    levels_.SubclassDlgItem(IDC_LEVELS, this);
    passwordLabel_.SubclassDlgItem(IDC_PASSWORD_LABEL, this);
    password_.SubclassDlgItem(IDC_PASSWORD, this);
    userSettings_.SubclassDlgItem(IDC_USER_SETTINGS, this);
    logout_.SubclassDlgItem(IDC_LOGOUT, this);
    login_.SubclassDlgItem(IDC_LOGIN, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    current_.SetBackColor(ArgbToColorRef(COLOR_BG_MEDIUM));
    // The two links chain the input: from the level list down to the password, and from the
    // password on to Login.
    password_.SetFollowUp(&login_);
    levels_.SetBelowControl(&password_);
    CGuiConfig& config = GetGuiConfig();
    config.RegisterControlAccess(this, IDD, IDC_CURRENT, 3, 3, 3, 3, 6039);
    config.RegisterControlAccess(this, IDD, IDC_LEVELS, 3, 3, 3, 3, 6040);
    config.RegisterControlAccess(this, IDD, IDC_LOGIN, 3, 3, 3, 3, 6041);
    config.RegisterControlAccess(this, IDD, IDC_USER_SETTINGS, 3, 3, 3, 3, 6042);
    config.RegisterControlAccess(this, IDD, IDC_LOGOUT, 3, 3, 3, 3, 6043);
    UpdateControls();
    return 1;
}

void CUserLevelDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&login_);
    // Stays null when there is no shell or the shell has no tool bar; the ring of buttons is built
    // all the same.
    CWnd* toolBar = nullptr;
    if (PanelShell* shell = GetPanelShell())
        if (CNorvoToolBar* bar = shell->GetToolBar())
            toolBar = bar->GetNavigator().GetFirstControl();
    CWnd* ring[] = {&login_, &userSettings_, &logout_, &cancel_};
    // Adding 3 modulo 4 steps back by one without a negative index: for Login, i = 0, the
    // neighbours are ring[3], Cancel, and ring[1], User Settings.
    for (int i = 0; i < 4; ++i)
        nav.AddControl(ring[i], toolBar, ring[(i + 3) % 4], nullptr, ring[(i + 1) % 4]);
}

int CUserLevelDlg::TargetLevel(int line, int current) {
    if (line < 0) return 0;
    return line < current ? line : line + 1;
}

void CUserLevelDlg::OnShown(bool shown) {
    logout_.ShowWindow(SW_HIDE);
    // A typed password never survives leaving the panel.
    password_.SetWindowText(L"");
    // Hiding needs only the clean-up above; everything below prepares the panel for view.
    if (!shown) return;
    CGuiConfig& config = GetGuiConfig();
    const int level = config.GetUserLevel();
    if (level == 0)
        userSettings_.ShowWindow(SW_HIDE);
    else
        ShowWindowByAccess(&userSettings_, SW_SHOW);
    levels_.ResetContent();
    // Levels are added in ascending order with the current one skipped, which is exactly what
    // TargetLevel undoes.
    for (int l = 0; l < 4; ++l)
        if (l != level) levels_.AddString(config.GetUserLevelName(l));
    levels_.SetCurSel(0);
    // Brings the password field and the focus into line with the freshly selected first entry.
    OnLevelSelected();
    current_.SetWindowText(config.GetUserLevelName(level));
    current_.Invalidate(1);
}

void CUserLevelDlg::OnLevelSelected() {
    const int level = GetGuiConfig().GetUserLevel();
    if (level == 0 || levels_.GetCurSel() != 0) {
        ShowWindowByAccess(&passwordLabel_, SW_SHOW);
        ShowWindowByAccess(&password_, SW_SHOW);
        ControlNavigator::SetFocusedControl(&password_);
    } else {
        passwordLabel_.ShowWindow(SW_HIDE);
        // Emptied as well as hidden, so that text typed for another level does not wait unseen in
        // the field.
        password_.SetWindowText(L"");
        password_.ShowWindow(SW_HIDE);
        ControlNavigator::SetFocusedControl(&login_);
    }
}

void CUserLevelDlg::Apply(int level) {
    // With documents present the level goes through them; otherwise it is set directly in the
    // configuration. Either way the tool bar's rights are applied afterwards, because they must
    // follow the new level.
    if (LaneDocs* docs = GetLaneDocs())
        docs->ApplyUserLevel(level, false);
    else
        GetGuiConfig().SetUserLevel(level);
    GetGuiConfig().ApplyAccessRights(CNorvoToolBar::IDD);
}

void CUserLevelDlg::BackToMenu() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

void CUserLevelDlg::OnLogin() {
    CGuiConfig& config = GetGuiConfig();
    // Worked out before Apply, since the meaning of a list line depends on the level that is still
    // current.
    const int target = TargetLevel(levels_.GetCurSel(), config.GetUserLevel());
    const std::wstring typed = password_.GetWindowText();
    bool master = false, second = false;
    // The level's own password is tried first, so a master flag is raised only when that one did
    // not match. The master passwords are accepted for level 3 alone; for any other target a
    // mismatch goes straight to the message.
    if (target != 0 && !config.CheckUserLevelPassword(target, typed)) {
        if (target == 3 && config.CheckMasterPassword(0, typed)) {
            master = true;
        } else if (target == 3 && config.CheckMasterPassword(1, typed)) {
            // The second master password sets both flags, because the first flag stands for either
            // of them.
            master = second = true;
        } else {
            std::wstring text = ui::LoadStringRes(IDS_WRONG_PASSWORD);
            CNorvoMsgBox::Show(L"", text.empty() ? L"Wrong Password!" : text, 0, this);
            password_.SetWindowText(L"");
            ControlNavigator::SetFocusedControl(&password_);
            // Leaves with the level and both master flags as they were; the panel stays open with
            // an empty, focused password field.
            return;
        }
    }
    Apply(target);
    MasterPasswordLogin = master;
    SecondMasterPasswordLogin = second;
    BackToMenu();
}

LRESULT CUserLevelDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        // Called for hiding too, because that is when the password field is emptied.
        OnShown(wParam != 0);
        return r;
    }
    case WM_LIST_CHOSEN: OnLevelSelected(); return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_LOGIN: OnLogin(); return 0;
        case IDC_CANCEL: BackToMenu(); return 0;
        case IDC_USER_SETTINGS: {
            // Built anew for every opening; it writes gui.ini when it goes.
            CUserConfigDlg sheet(GetGuiConfig());
            sheet.DoModal();
            // The panel was not hidden while the sheet was open, so no show message will refresh
            // it; the list, the level name and the rights are rebuilt here.
            OnShown(true);
            return 0;
        }
        case IDC_LOGOUT:
            Apply(0);
            BackToMenu();
            return 0;
        default: break;
        }
        break;
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
