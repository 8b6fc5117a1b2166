/*
 * Lets the operator pick a setup for each lane and then apply the picks in one go. Showing the
 * panel takes the editing lock and rebuilds the lane list and choices_ from the lane documents;
 * hiding it gives the lock back. While the panel is open, the list, lane and find messages only
 * change members and the displayed list, and no lane is switched. OnAccept is the one place that
 * acts: it walks choices_, switches and records lane by lane, then leads on to the batch or menu
 * panel.
 */
#include "gui/setup/products/ProductSelectionDlg.h"

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "Base/Trace.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/host/CoreEditing.h"
#include "gui/host/MachineHost.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"

namespace {

// Distance by which OnShown moves the saved rectangles down when the bottomAlignedControls setting
// is on.
constexpr int kSelectionBottomShift = 200;

}  // namespace

// Has to run before a panel is created with IDD, since the creation looks the template up by that
// number.
void CProductSelectionDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Product Selection";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Product Selection", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"BUTTON", IDC_MANUAL, L"Manual", BS_OWNERDRAW, 0, 7, 30, 78, 10},
               {L"BUTTON", IDC_SHIFTS, L"Shifts", BS_OWNERDRAW, 0, 85, 30, 78, 10},
               {L"STATIC", IDC_LANE_LABEL, L"Lane:", SS_OWNERDRAW, 0, 7, 50, 156, 10},
               {L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 0, 7, 63, 156, 98},
               {L"STATIC", IDC_SWITCH_LABEL, L"Switch to Product:", SS_OWNERDRAW, 0, 7, 90, 156, 10},
               {L"LISTBOX", IDC_PRODUCTS, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 103, 156, 248},
               {L"STATIC", IDC_FIND_LABEL, L"Find:", SS_OWNERDRAW, 0, 7, 365, 156, 10},
               {L"EDIT", IDC_FIND, L"", 0, 0, 7, 378, 156, 18},
               {L"BUTTON", IDC_ACCEPT, L"Accept", BS_OWNERDRAW, 0, 7, 417, 156, 20},
               {L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CProductSelectionDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    manual_.SubclassDlgItem(IDC_MANUAL, this);
    shifts_.SubclassDlgItem(IDC_SHIFTS, this);
    laneLabel_.SubclassDlgItem(IDC_LANE_LABEL, this);
    lane_.SubclassDlgItem(IDC_LANE, this);
    switchLabel_.SubclassDlgItem(IDC_SWITCH_LABEL, this);
    products_.SubclassDlgItem(IDC_PRODUCTS, this);
    findLabel_.SubclassDlgItem(IDC_FIND_LABEL, this);
    find_.SubclassDlgItem(IDC_FIND, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    find_.SetDefaultFont();
    // The running setup is never offered.
    products_.m_includeCurrent = false;
    CGuiConfig& config = GetGuiConfig();
    config.RegisterControlAccess(this, IDD, IDC_MANUAL, 2, 0, 0, 0, 6030);
    config.RegisterControlAccess(this, IDD, IDC_SHIFTS, 2, 0, 0, 0, 6030);
    config.RegisterControlAccess(this, IDD, IDC_FIND_LABEL, 0, 0, 0, 0, 0);
    config.RegisterControlAccess(this, IDD, IDC_FIND, 0, 0, 0, 0, 0);
    config.RegisterControlAccess(this, IDD, IDC_LANE, 3, 3, 3, 3, 6031);
    config.RegisterControlAccess(this, IDD, IDC_PRODUCTS, 3, 3, 3, 3, 6032);
    CWnd* moved[6] = {&manual_, &shifts_, &laneLabel_, &lane_, &products_, &switchLabel_};
    // Taken once, before anything is moved. OnShown starts from these rectangles each time, so the
    // bottom shift does not add up over repeated showings. The index ties a rectangle to its
    // control, so this array and the one in OnShown must keep the same order.
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = ChildRectIn(this, moved[i]);
    UpdateControls();
    return 1;
}

void CProductSelectionDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    // The four controls form a closed ring. For products_ (i = 0) the neighbours are ring[3],
    // cancel_, and ring[1], find_; for cancel_ (i = 3) they are accept_ and products_ again.
    CWnd* ring[4] = {&products_, &find_, &accept_, &cancel_};
    for (int i = 0; i < 4; ++i)
        nav.AddControl(ring[i], nullptr, ring[(i + 3) % 4], nullptr, ring[(i + 1) % 4]);
}

// Starts afresh at each showing: lane 0, no find text and no pending choice, so picks left without
// Accept are forgotten.
void CProductSelectionDlg::OnShown() {
    laneIndex_ = 0;
    manual_.SetCheck(1, true);
    shifts_.SetCheck(0, true);
    LaneDocs* docs = GetLaneDocs();
    const int lanes = docs ? docs->GetLaneCount() : 0;
    choices_.fill({-1, -1});
    lane_.ResetContent();
    for (int i = 0; i < lanes; ++i) {
        // A lane without a config still gets an entry, with an empty name, because the combo's
        // index is used as the lane index. choices_ holds kMaxLanes lanes, hence the check before
        // writing to it.
        const LaneInfo* lane = docs->GetLaneConfig(i);
        if (i < kMaxLanes) choices_[size_t(i)] = {lane ? lane->GetCurrentSetup() : -1, -1};
        lane_.AddString(lane ? lane->GetName() : std::wstring());
    }
    lane_.SetCurSel(laneIndex_);
    const int show = lanes > 1 ? SW_SHOW : SW_HIDE;
    if (lanes > 1) {
        ShowWindowByAccess(&laneLabel_, show);
        ShowWindowByAccess(&lane_, show);
    } else {
        laneLabel_.ShowWindow(SW_HIDE);
        lane_.ShowWindow(SW_HIDE);
    }
    findText_.clear();
    find_.SetWindowText(L"");
    Refill();
    GetGuiConfig().ApplyAccessRights(IDD);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* moved[6] = {&manual_, &shifts_, &laneLabel_, &lane_, &products_, &switchLabel_};
    for (size_t i = 0; i < saved_.size(); ++i) {
        CRect r = saved_[i];
        if (bottom) {
            // The product list keeps its bottom edge and gives up height, while the other controls
            // move down whole. A list from 100 to 500 becomes 300 to 500; a label from 80 to 96
            // becomes 280 to 296.
            r.top += kSelectionBottomShift;
            if (moved[i] != &products_) r.bottom += kSelectionBottomShift;
        }
        moved[i]->MoveWindow(r);
    }
}

// Rebuilds the list for the current lane and find text, then selects the lane's pending choice
// again. The choice lives in choices_, not in the list, so it survives a change of lane or a new
// filter.
void CProductSelectionDlg::Refill() {
    products_.SetFilter(findText_);
    products_.FillFromLane(laneIndex_);
    if (laneIndex_ >= 0 && laneIndex_ < kMaxLanes && choices_[size_t(laneIndex_)].second >= 0)
        products_.SelectSetup(choices_[size_t(laneIndex_)].second);
}

void CProductSelectionDlg::OnAccept() {
    ui::WaitCursor wait;
    CGuiConfig& config = GetGuiConfig();
    config.SetProductSwitchMode(0);
    LaneDocs* docs = GetLaneDocs();
    const int lanes = docs ? docs->GetLaneCount() : 0;
    for (int i = 0; i < lanes && i < kMaxLanes; ++i) {
        const auto [current, chosen] = choices_[size_t(i)];
        // Passes over a lane whose choice is the running setup, is missing, or is no longer within
        // the lane's setups. With three setups, {0, 2} is switched, while {0, -1}, {0, 0} and {0,
        // 3} are skipped.
        if (chosen == current || chosen < 0 || chosen >= docs->GetSetupCount(i)) continue;
        // Gathered before the switch, for both the failure trace and the event. A config that is
        // not found leaves its name empty and its id at -1.
        std::wstring laneName, oldName, newName;
        int32_t laneId = -1, oldId = -1, newId = -1;
        if (const LaneInfo* lane = docs->GetLaneConfig(i)) {
            laneName = lane->GetName();
            laneId = lane->GetUniqueID();
        }
        if (const SetupInfo* setup = docs->GetSetupConfig(i, current)) {
            oldName = setup->GetName();
            oldId = setup->GetUniqueID();
        }
        if (const SetupInfo* setup = docs->GetSetupConfig(i, chosen)) {
            newName = setup->GetName();
            newId = setup->GetUniqueID();
        }
        // A switch the core refused is no switch: logged, and neither recorded nor normalized.
        if (!docs->SwitchSetup(i, chosen, true)) {
            TraceTextW(plat::FormatWString(
                    L"ERROR: Manual Product-Switch on Lane '%s' to Setup '%s' failed",
                    laneName.c_str(), newName.c_str())
                               .c_str());
            continue;
        }
        std::wstring text = plat::FormatWString(
                L"Manual Product-Switch on Lane '%s' from Setup '%s' to Setup '%s'",
                laneName.c_str(), oldName.c_str(), newName.c_str());
        // Long lane or setup names can push the text past this limit; the tail is cut and the
        // event is still recorded.
        if (text.size() > 511) text.resize(511);
        RecordConfigurationEvent(kSwitchEvent, text, laneId, oldId, newId);
        // Asked once per switched lane, so two switches make two requests. The event depends on
        // the request's answer: with no machine commands, or a request answered with false,
        // nothing is recorded.
        if (config.GetSettings().normalizeAfterProductChange)
            if (MachineCommands* machine = GetMachineCommands();
                machine && machine->RequestNormalization()) {
                RecordConfigurationEvent(kNormalizeEvent,
                                         L"Normalization after manual product change", laneId,
                                         newId);
            }
    }
    // Sent once after all lanes, even when no switch was made, and before HideDialog, so the
    // editing lock is still held.
    if (CoreEditing* core = GetCoreEditing()) core->SendMachineRecord();
    SetConfigurationTreeRefresh(true);
    PanelShell* shell = GetPanelShell();
    CNorvoDlg* menu = ShellPanel(Panel::Menu);
    CNorvoDlg* batch = ShellPanel(Panel::BatchDefinition);
    const int level = config.GetUserLevel();
    // The batch panel follows only when both panels exist and its settings are open for this user
    // level; otherwise the menu is shown.
    const bool batchOpen = batch && menu && shell->IsBatchSettingsOpen(level);
    HideDialog();
    if (batchOpen)
        batch->ShowDialog();
    else if (menu)
        menu->ShowDialog();
}

void CProductSelectionDlg::BackToMenu() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

// Acts by the focus: with the focus in the list, the find box or elsewhere, the key does nothing
// and the panel stays open.
void CProductSelectionDlg::OnOK() {
    CWnd* focus = GetFocus();
    if (focus == &accept_) OnAccept();
    else if (focus == &cancel_) BackToMenu();
}

void CProductSelectionDlg::OnCancel() { BackToMenu(); }

LRESULT CProductSelectionDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        if (wParam) {
            // The lock is entered before OnShown reads the lane documents, and left on hiding
            // whichever way the panel is closed.
            lock_.Enter();
            OnShown();
        } else {
            lock_.Leave();
        }
        break;
    case WM_LIST_CHOSEN:
        if (wParam == IDC_PRODUCTS && laneIndex_ >= 0 && laneIndex_ < kMaxLanes) {
            choices_[size_t(laneIndex_)].second = products_.GetSelectedSetup();
            return 0;
        }
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_ACCEPT) {
            OnAccept();
            return 0;
        }
        if (id == IDC_CANCEL) {
            BackToMenu();
            return 0;
        }
        if (id == IDC_SHIFTS && code == BN_CLICKED) {
            HideDialog();
            if (CNorvoDlg* shifts = ShellPanel(Panel::Shifts)) shifts->ShowDialog();
            return 0;
        }
        if (id == IDC_LANE && code == CBN_SELCHANGE) {
            // The earlier lane's choice stays in choices_. Only the find text is dropped, so that
            // the new lane starts with an unfiltered list.
            laneIndex_ = lane_.GetCurSel();
            findText_.clear();
            find_.SetWindowText(L"");
            Refill();
            return 0;
        }
        if (id == IDC_FIND && code == EN_CHANGE) {
            findText_ = find_.GetWindowText();
            Refill();
            return 0;
        }
        break;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
