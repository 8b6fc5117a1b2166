/*
 * Builds the menu's button column and carries out its commands. One table describes the buttons, a
 * second one with the same row order names the panel behind each, and a row index ties both to the
 * button array. Showing the window decides afresh which buttons are enabled and starts a timer
 * that keeps the help button current. A click is turned into its row, dropped if the button is
 * disabled, and then opens a dialog, starts help or remote support, or replaces the menu with the
 * target panel.
 */
#include "gui/screens/panels/MenuDlg.h"

#include "gui/screens/viewers/OnlineHelp.h"

#include "gui/host/CoreChecks.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/screens/panels/MachineFacts.h"
#include "gui/screens/viewers/RemoteSupport.h"
#include "gui/setup/calibration/SetupTestDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/AboutDlg.h"
#include "platform/ui/Resources.h"

namespace {

// Marks the rows that WindowProc handles itself; PanelOf turns it into null.
constexpr int kNoPanel = -1;
// The position in this table is the row index used for kMenuPanels and for the navigation over
// buttons_, so a new or moved row needs the same change in kMenuPanels, and a new one a larger
// kButtons.
constexpr PanelButtonRow kMenuRows[CMenuDlg::kButtons] = {
        {CMenuDlg::IDC_PRODUCT_SELECTION, L"Product Selection...", 33, {2, 0, 0, 0}, 6021},
        {CMenuDlg::IDC_EDIT_PRODUCT, L"Edit Product...", 63, {2, 2, 0, 0}, 6022},
        {CMenuDlg::IDC_BATCH_SETTINGS, L"Batch Settings...", 93, {2, 2, 2, 0}, 6023},
        {CMenuDlg::IDC_USER_LEVEL, L"User Level...", 123, {-1, -1, -1, -1}, 0},
        {CMenuDlg::IDC_MACHINE, L"Machine...", 153, {2, 0, 0, 0}, 6025},
        {CMenuDlg::IDC_INFO, L"Info...", 183, {2, 0, 0, 0}, 6026},
        {CMenuDlg::IDC_SYSTEM, L"System...", 214, {2, 2, 0, 0}, 6027},
        {CMenuDlg::IDC_ABOUT, L"About...", 243, {2, 0, 0, 0}, 6028},
        {CMenuDlg::IDC_HELP, L"Help...", 273, {2, 0, 0, 0}, 6029},
        {CMenuDlg::IDC_REMOTE_SUPPORT, L"Remote Support...", 303, {2, 2, 0, 0}, 6108},
        {CMenuDlg::IDC_SETUP_TEST, L"Setup Test", 363, {2, 0, 0, 0}, 0},
        {CMenuDlg::IDC_BACK, L"Back", 447, {-1, -1, -1, -1}, 0},
};
// The panel each row opens, in the rows' order.
constexpr int kMenuPanels[CMenuDlg::kButtons] = {
        int(Panel::ProductSelection),
        int(Panel::ProductCreation),
        int(Panel::BatchDefinition),
        int(Panel::UserLevel),
        int(Panel::Machine),
        int(Panel::Info),
        int(Panel::System),
        kNoPanel,
        kNoPanel,
        kNoPanel,
        kNoPanel,
        int(Panel::Main),
};

// Null both for kNoPanel and for a panel the shell doesn't have. OnShown uses this to disable the
// button and SwitchTo to refuse the change.
CNorvoDlg* PanelOf(int panel) { return panel >= 0 ? ShellPanel(Panel(panel)) : nullptr; }

// In switch mode 1, which saving in the shifts panel sets, the product selection button leads to
// the shifts panel. The setting is read on each call, so enabling and clicking both follow a
// change.
int TargetOf(int i) {
    if (kMenuRows[i].id == CMenuDlg::IDC_PRODUCT_SELECTION &&
        GetGuiConfig().GetSettings().productSwitchMode == 1)
        return int(Panel::Shifts);
    return kMenuPanels[i];
}

}  // namespace

void CMenuDlg::AddTemplate() {
    AddColumnTemplate(IDD, L"Menu", 172, 475, 158, 14, kMenuRows);
}

CMenuDlg::CMenuDlg() : CButtonColumnDlg(kMenuRows, buttons_) {}

BOOL CMenuDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Menu");
    AttachButtons(IDD);
    GetGuiConfig().ApplyAccessRights(IDD);
    UpdateControls();
    return 1;
}

void CMenuDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&GetButton(IDC_PRODUCT_SELECTION));
    // Up and down form a ring. Row 0 goes up to (0 + 12 - 1) % 12 = 11, the Back button, and row
    // 11 goes down to 0. Adding kButtons first keeps the left side of % from going negative.
    for (int i = 0; i < kButtons; ++i)
        nav.AddControl(&buttons_[size_t(i)], nullptr,
                       &buttons_[size_t((i + kButtons - 1) % kButtons)], nullptr,
                       &buttons_[size_t((i + 1) % kButtons)]);
}

void CMenuDlg::OnShown() {
    // Repeated on each showing, since the user level may have changed while another panel was up.
    GetGuiConfig().ApplyAccessRights(IDD);
    // Offered once its command is configured.
    ShowWindowByAccess(&GetButton(IDC_REMOTE_SUPPORT),
                       RemoteSupportCommand().empty() ? SW_HIDE : SW_SHOW);
    ShowWindowByAccess(&GetButton(IDC_SETUP_TEST), SW_SHOW);
    for (int i = 0; i < kButtons; ++i) {
        const UINT id = kMenuRows[i].id;
        // About, help and remote support have no panel and are always offered here, the setup test
        // needs the core checks, and every other row needs its target panel to exist. Access
        // rights still apply on top.
        EnableWindowByAccess(&GetButton(id),
                             id == IDC_ABOUT || id == IDC_HELP || id == IDC_REMOTE_SUPPORT ||
                                     PanelOf(TargetOf(i)) != nullptr ||
                                     (id == IDC_SETUP_TEST && GetCoreChecks() != nullptr));
    }
    // Has to follow the loop, which enables the help button without asking whether help is
    // blocked.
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
    // The box gets null facts when none could be collected. The facts are a local variable, which
    // is enough because DoModal returns before they go out of scope. Without lane documents the
    // rectangle stays where it is.
    CAboutDlg box(this, IsDevelopmentBuild(), machine ? &facts : nullptr, [docs](CRect r) {
        return docs ? docs->CenterRectInMainWindow(r) : r;
    });
    box.DoModal();
}

bool CMenuDlg::SwitchTo(int panel) {
    CNorvoDlg* target = PanelOf(panel);
    // Checked before hiding, so a missing panel leaves the menu on screen instead of an empty
    // window.
    if (!target) return false;
    HideDialog();
    target->ShowDialog();
    return true;
}

LRESULT CMenuDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        // The timer runs only while the menu is shown and rechecks the help button five times a
        // second.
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
        // A negative index means the command belongs to no menu row and goes to the base class.
        const int i = RowIndex(LOWORD(wParam));
        if (i < 0) break;
        // A command can arrive without a mouse click on the button, so the enabled state is
        // checked again here; a disabled row swallows it.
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
            SwitchTo(TargetOf(i));
        }
        return 0;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
