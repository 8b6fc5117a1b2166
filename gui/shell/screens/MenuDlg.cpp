#include "gui/shell/screens/MenuDlg.h"

#include "gui/shell/screens/OnlineHelp.h"

#include "gui/host/GuiCore.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/screens/MachineFacts.h"
#include "gui/shell/screens/RemoteSupport.h"
#include "gui/setup/SetupTestDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/AboutDlg.h"
#include "platform/ui/Resources.h"

namespace {

struct MenuRow {
    UINT id;
    const wchar_t* caption;
    int y;
    int rights[4];  // -1: not registered
    int helpTextId;
    int panel;  // the panel it opens; -1 none built here
};

constexpr int kNoPanel = -1;
constexpr MenuRow kMenuRows[CMenuDlg::kButtons] = {
        {CMenuDlg::IDC_PRODUCT_SELECTION,
         L"Product Selection...",
         33,
         {2, 0, 0, 0},
         6021,
         int(Panel::ProductSelection)},
        {CMenuDlg::IDC_EDIT_PRODUCT,
         L"Edit Product...",
         63,
         {2, 2, 0, 0},
         6022,
         int(Panel::ProductCreation)},
        {CMenuDlg::IDC_BATCH_SETTINGS,
         L"Batch Settings...",
         93,
         {2, 2, 2, 0},
         6023,
         int(Panel::BatchDefinition)},
        {CMenuDlg::IDC_USER_LEVEL,
         L"User Level...",
         123,
         {-1, -1, -1, -1},
         0,
         int(Panel::UserLevel)},
        {CMenuDlg::IDC_MACHINE, L"Machine...", 153, {2, 0, 0, 0}, 6025, int(Panel::Machine)},
        {CMenuDlg::IDC_INFO, L"Info...", 183, {2, 0, 0, 0}, 6026, int(Panel::Info)},
        {CMenuDlg::IDC_SYSTEM, L"System...", 214, {2, 2, 0, 0}, 6027, int(Panel::System)},
        {CMenuDlg::IDC_ABOUT, L"About...", 243, {2, 0, 0, 0}, 6028, kNoPanel},
        {CMenuDlg::IDC_HELP, L"Help...", 273, {2, 0, 0, 0}, 6029, kNoPanel},
        {CMenuDlg::IDC_REMOTE_SUPPORT, L"Remote Support...", 303, {2, 2, 0, 0}, 6108, kNoPanel},
        {CMenuDlg::IDC_SETUP_TEST, L"Setup Test", 363, {2, 0, 0, 0}, 0, kNoPanel},
        {CMenuDlg::IDC_BACK, L"Back", 447, {-1, -1, -1, -1}, 0, int(Panel::Main)},
};

int MenuIndexOf(UINT id) {
    for (int i = 0; i < CMenuDlg::kButtons; ++i)
        if (kMenuRows[i].id == id) return i;
    return -1;
}

CNorvoDlg* PanelOf(int panel) { return panel >= 0 ? ShellPanel(Panel(panel)) : nullptr; }

int TargetOf(const MenuRow& row) {
    if (row.id == CMenuDlg::IDC_PRODUCT_SELECTION &&
        GetGuiConfig().GetSettings().productSwitchMode == 1)
        return int(Panel::Shifts);
    return row.panel;
}

}  // namespace

void CMenuDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Menu";
    t.cx = 172, t.cy = 475;
    t.items.push_back({L"STATIC", IDC_CAPTION, L"Menu", SS_OWNERDRAW, 0, 7, 7, 158, 14});
    for (const MenuRow& row : kMenuRows)
        t.items.push_back({L"BUTTON", row.id, row.caption, BS_OWNERDRAW, 0, 7, row.y, 156, 20});
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoButton& CMenuDlg::GetButton(UINT id) {
    const int i = MenuIndexOf(id);
    return buttons_[size_t(i < 0 ? kButtons - 1 : i)];
}

BOOL CMenuDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Menu");
    CGuiConfig& config = GetGuiConfig();
    for (int i = 0; i < kButtons; ++i) {
        buttons_[size_t(i)].SubclassDlgItem(kMenuRows[i].id, this);
        const MenuRow& row = kMenuRows[i];
        if (row.rights[0] >= 0)
            config.RegisterControlAccess(this, IDD, int(row.id), row.rights[0], row.rights[1],
                                         row.rights[2], row.rights[3], row.helpTextId);
    }
    config.ApplyAccessRights(IDD);
    UpdateControls();
    return 1;
}

void CMenuDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&GetButton(IDC_PRODUCT_SELECTION));
    for (int i = 0; i < kButtons; ++i)
        nav.AddControl(&buttons_[size_t(i)], nullptr,
                       &buttons_[size_t((i + kButtons - 1) % kButtons)], nullptr,
                       &buttons_[size_t((i + 1) % kButtons)]);
}

void CMenuDlg::OnShown() {
    GetGuiConfig().ApplyAccessRights(IDD);
    // Offered once its command is configured.
    ShowWindowByAccess(&GetButton(IDC_REMOTE_SUPPORT),
                       RemoteSupportCommand().empty() ? SW_HIDE : SW_SHOW);
    ShowWindowByAccess(&GetButton(IDC_SETUP_TEST), SW_SHOW);
    for (const MenuRow& row : kMenuRows)
        EnableWindowByAccess(&GetButton(row.id),
                             row.id == IDC_ABOUT || row.id == IDC_HELP ||
                                     row.id == IDC_REMOTE_SUPPORT ||
                                     PanelOf(TargetOf(row)) != nullptr ||
                                     (row.id == IDC_SETUP_TEST && GetGuiCore() != nullptr));
    UpdateHelpButton();
}

void CMenuDlg::UpdateHelpButton() {
    if (IsOnlineHelpBlocked())
        GetButton(IDC_HELP).EnableWindow(0);
    else
        EnableWindowByAccess(&GetButton(IDC_HELP), true);
}

void CMenuDlg::ShowAbout() {
    LaneDocs* docs = GetLaneDocs();
    CGuiConfig::MachineFacts facts;
    const bool machine = CollectMachineFacts(facts);
    CAboutDlg box(this, IsDevelopmentBuild(), machine ? &facts : nullptr, [docs](CRect r) {
        return docs ? docs->CenterRectInMainWindow(r) : r;
    });
    box.DoModal();
}

bool CMenuDlg::SwitchTo(int panel) {
    CNorvoDlg* target = PanelOf(panel);
    if (!target) return false;
    HideDialog();
    target->ShowDialog();
    return true;
}

LRESULT CMenuDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) {
            SetTimer(kHelpTimer, kHelpTimerMs);
            OnShown();
        } else {
            KillTimer(kHelpTimer);
        }
        return r;
    }
    case WM_TIMER:
        if (wParam != kHelpTimer) break;
        UpdateHelpButton();
        return 0;
    case WM_COMMAND: {
        const int i = MenuIndexOf(LOWORD(wParam));
        if (i < 0) break;
        if (!GetButton(kMenuRows[i].id).IsWindowEnabled()) return 0;
        if (kMenuRows[i].id == IDC_ABOUT) {
            ShowAbout();
        } else if (kMenuRows[i].id == IDC_HELP) {
            OpenOnlineHelp(this);
        } else if (kMenuRows[i].id == IDC_REMOTE_SUPPORT) {
            StartRemoteSupport(RemoteSupportCommand());
        } else if (kMenuRows[i].id == IDC_SETUP_TEST) {
            SetupTestDlg dialog(this);
            dialog.DoModal();
        } else {
            SwitchTo(TargetOf(kMenuRows[i]));
        }
        return 0;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
