/*
 * Drives the configuration panel and supplies the helpers the product panels share: the record
 * lock guard, the tree refresh flag and the event recorder. ShowDialog takes the editing lock and
 * HideDialog gives it back, so the two calls must stay paired. Commands from the tree and the two
 * buttons arrive in WindowProc, which hands them to the private handlers. Operator Setup leaves
 * straight for the main panel's page, while Back first brings the documents and the lane image
 * mode up to date.
 */
#include "gui/setup/products/ConfigurationDlg.h"

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "Base/Trace.h"
#include "gui/host/CoreRecords.h"
#include "gui/host/CoreLanes.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

// Shared by the whole program and cleared once ShowDialog has rebuilt the tree, so several changes
// between two showings cost one rebuild.
bool g_configTreeRefresh = false;

}  // namespace

CRect ChildRectIn(CWnd* parent, CWnd* child) {
    CRect r;
    child->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    return r;
}

// The core is looked up once and kept, so the destructor leaves the same lock that was entered
// here. Without a core both do nothing.
CoreRecordLock::CoreRecordLock() : core_(GetCoreRecords()) {
    if (core_) core_->GetCoreLock().Enter();
}

CoreRecordLock::~CoreRecordLock() {
    if (core_) core_->GetCoreLock().Leave();
}

void SetConfigurationTreeRefresh(bool on) { g_configTreeRefresh = on; }
bool GetConfigurationTreeRefresh() { return g_configTreeRefresh; }

// Repository and feed are independent: when one is missing, the other still gets the event.
void RecordConfigurationEvent(int code, const std::wstring& text, int32_t a, int32_t b, int32_t c,
                              int32_t d) {
    TraceTextW(text.c_str());
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    if (TraceFeed* feed = TraceFeed::GetInstance()) {
        uint32_t uuid[4];
        TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
        feed->SendEvent(code, text, uuid, a, b, c, d, 0.0);
    }
}

void CConfigurationDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Configuration";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Configuration", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"SysTreeView32", IDC_TREE, L"",
                WS_TABSTOP, 0, 7, 33, 156, 371},  // buttons, lines and the selection always
               {L"BUTTON", IDC_OPERATOR_SETUP, L"Operator Setup", BS_OWNERDRAW, 0, 7, 416, 156, 20},
               {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 446, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CConfigurationDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    tree_.SubclassDlgItem(IDC_TREE, this);
    operatorSetup_.SubclassDlgItem(IDC_OPERATOR_SETUP, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    const CGuiConfig& config = GetGuiConfig();
    tree_.SetProgramFolder(config.GetProgramFolder());
    tree_.SetConfigurationFolder(config.GetConfigFolder());
    tree_.SetBkColor(RGB(255, 255, 255));
    UpdateControls();
    return 1;
}

void CConfigurationDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&back_);
    // Left leads to the tool bar (the frame's), up and down stay on "Back".
    nav.AddControl(&back_, nullptr, &back_, nullptr, &back_);
}

void CConfigurationDlg::ShowDialog() {
    // Entered before the rebuild, so the tree is filled while this panel already holds the lock.
    lock_.Enter();
    if (g_configTreeRefresh) {
        tree_.Rebuild();
        ++refills_;
        g_configTreeRefresh = false;
    }
    CNorvoDlg::ShowDialog();
}

void CConfigurationDlg::HideDialog() {
    // The window goes first and the lock second, so the panel is not on screen without its lock.
    CNorvoDlg::HideDialog();
    lock_.Leave();
}

// Disabling is unconditional, but enabling goes through the access check, so a tree that becomes
// usable again does not by itself release the buttons.
void CConfigurationDlg::OnTreeState() {
    const bool enabled = tree_.IsWindowEnabled();
    if (enabled) {
        EnableWindowByAccess(&operatorSetup_, 1);
        EnableWindowByAccess(&back_, 1);
    } else {
        operatorSetup_.EnableWindow(0);
        back_.EnableWindow(0);
    }
}

void CConfigurationDlg::OnOperatorSetup() {
    PanelShell* shell = GetPanelShell();
    // Tested before hiding, so the panel stays up when there is no main panel to go to.
    if (!shell || !shell->GetPanel(Panel::Main)) return;
    HideDialog();
    shell->ShowOperatorSetup();
}

void CConfigurationDlg::OnBack() {
    ui::WaitCursor wait;
    tree_.CloseProperties();
    if (PanelShell* shell = GetPanelShell()) {
        shell->GetFrameWnd()->Invalidate(1);
        // Repaints the frame at once; Invalidate alone would wait for a later WM_PAINT.
        shell->GetFrameWnd()->UpdateWindow();
    }
    // Runs before HideDialog, so the editing lock is still held while the documents are set up
    // again.
    if (LaneDocs* docs = GetLaneDocs()) docs->InitDocuments();
    if (CoreLanes* core = GetCoreLanes()) {
        const int level = GetGuiConfig().GetUserLevel();
        core->SetLanesImageMode(level == 2 ? 1 : level == 3 ? 2 : 0);
    }
    HideDialog();
    if (CNorvoDlg* system = ShellPanel(Panel::System)) system->ShowDialog();
    RecordConfigurationEvent(kEndEditingEvent, L"End editing configuration");
}

// Enter works as Back just when that button has the focus, while Escape works from any control.
// Both respect the disabled state set by OnTreeState.
void CConfigurationDlg::OnOK() {
    if (GetFocus() == &back_ && back_.IsWindowEnabled()) OnBack();
}

void CConfigurationDlg::OnCancel() {
    if (back_.IsWindowEnabled()) OnBack();
}

LRESULT CConfigurationDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        if (id == IDC_TREE && HIWORD(wParam) == ModuleTree::kNotifyCode) {
            OnTreeState();
            return 0;
        }
        if (id == IDC_BACK && back_.IsWindowEnabled()) {
            OnBack();
            return 0;
        }
        if (id == IDC_OPERATOR_SETUP && operatorSetup_.IsWindowEnabled()) {
            OnOperatorSetup();
            return 0;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
