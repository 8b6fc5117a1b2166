/*
 * Runs the product edit menu and the rename and delete panels behind it. The menu finds the
 * clicked button in a table, hides itself and shows the panel named there. Rename and delete share
 * a lane choice and a product list: showing the panel takes a lock and refills the list, and a new
 * selection, lane or typed name decides anew whether the action button is enabled. The action asks
 * for confirmation, changes the core's records under CoreRecordLock, records an event and goes
 * back to the main menu.
 */
#include "gui/setup/products/ProductEditDlg.h"

#include <cwctype>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"

namespace {

// The resource text wins, and the fallback serves when the resource is missing or empty. The
// fallback must not be null, because a std::wstring is built from it.
std::wstring EditText(UINT id, const wchar_t* fallback) {
    std::wstring text = ui::LoadStringRes(id);
    return text.empty() ? fallback : text;
}

// The edit menu's buttons: Copy, Delete, Rename, Create, Back.
struct EditMenuRow {
    UINT id;
    const wchar_t* text;
    // Vertical place in the dialog template, used for the normal layout.
    int y;
    // Passed to RegisterControlAccess for the first three rows only, so the zeros of Create and
    // Back are not used.
    int help;
    Panel target;
    // Window rectangle for the bottom-aligned layout, given to MoveWindow as it stands. The order
    // turns round there: Copy, the top button in the template, gets the lowest place at 660, and
    // Delete, Rename and Create follow upwards in steps of 48.
    RECT bottom;
};
// Row i belongs to buttons_[i], and code below relies on the positions: rows 0 to 2 have access
// rights, row 3 is the hidden Create and the last one is Back. A moved row needs those indexes
// changed too.
constexpr EditMenuRow kEditMenuRows[5] = {
        {CProductCreationDlg::IDC_COPY, L"Copy...", 33, 6035, Panel::CopyProduct, {11, 660, 245, 693}},
        {CProductCreationDlg::IDC_DELETE, L"Delete...", 63, 6036, Panel::DeleteProduct, {11, 612, 245, 645}},
        {CProductCreationDlg::IDC_RENAME, L"Rename...", 94, 6037, Panel::RenameProduct, {11, 564, 245, 597}},
        {CProductCreationDlg::IDC_CREATE, L"Create...", 123, 0, Panel::CreateProduct, {11, 516, 245, 549}},
        {CProductCreationDlg::IDC_BACK, L"Back", 447, 0, Panel::Menu, {0, 0, 0, 0}},
};

}  // namespace

// Accepts a name with at least one visible character and no control character. " A " passes with
// its spaces kept, while an empty name, a name of spaces only and "A<tab>B" fail, the last because
// a tab is a control character.
bool IsUsableProductName(const std::wstring& name) {
    bool visible = false;
    for (wchar_t c : name) {
        if (std::iswcntrl(wint_t(c))) return false;
        if (!std::iswspace(wint_t(c))) visible = true;
    }
    return visible;
}

// Compares without regard to case and within the given lane only, so two lanes may hold the same
// name. Without lane documents the count is 0 and the name counts as unused.
bool IsProductNameUsed(int lane, const std::wstring& name) {
    LaneDocs* docs = GetLaneDocs();
    const std::wstring lowered = plat::ToLower(name);
    const int setups = docs ? docs->GetSetupCount(lane) : 0;
    for (int s = 0; s < setups; ++s)
        if (const SetupInfo* setup = docs->GetSetupConfig(lane, s))
            if (plat::ToLower(setup->GetName()) == lowered) return true;
    return false;
}

// --- product edit menu -------------------------------------------------------------------------

void CProductCreationDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Edit Product";
    t.cx = 170, t.cy = 474;
    t.items.push_back({L"STATIC", IDC_CAPTION, L"Edit Product", SS_OWNERDRAW, 0, 7, 7, 156, 12});
    for (const EditMenuRow& row : kEditMenuRows)
        t.items.push_back({L"BUTTON", row.id, row.text, BS_OWNERDRAW, 0, 7, row.y, 156, 20});
    ui::AppModule().AddDialog(IDD, t);
}

// An id that is not in the table yields the last button, Back, so the reference is valid for an
// unknown id too.
CNorvoButton& CProductCreationDlg::Button(UINT id) {
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (kEditMenuRows[i].id == id) return buttons_[i];
    return buttons_.back();
}

BOOL CProductCreationDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    CGuiConfig& config = GetGuiConfig();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i].SubclassDlgItem(kEditMenuRows[i].id, this);
        // Create and Back are not registered for access rights here.
        if (i < 3)
            config.RegisterControlAccess(this, IDD, int(kEditMenuRows[i].id), 2, 2, 0, 0,
                                         kEditMenuRows[i].help);
    }
    config.ApplyAccessRights(IDD);
    // Taken before anything moves the buttons, because OnShown needs these places to return from
    // the bottom-aligned layout to the normal one.
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = ChildRectIn(this, &buttons_[i]);
    // The menu never offers "Create...".
    buttons_[3].ShowWindow(SW_HIDE);
    UpdateControls();
    return 1;
}

void CProductCreationDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    // The last button is Back, which is where keyboard navigation starts.
    nav.SetFirstControl(&buttons_.back());
}

void CProductCreationDlg::OnShown() {
    // Rights and layout are applied on each show, so changed settings take effect without
    // rebuilding the panel. The rights come first so that the disabling of buttons without a
    // panel, further down, has the last word.
    GetGuiConfig().ApplyAccessRights(IDD);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    for (size_t i = 0; i < saved_.size(); ++i) {
        buttons_[i].MoveWindow(bottom ? CRect(kEditMenuRows[i].bottom) : saved_[i]);
        // A panel that is not built here leaves its button without effect.
        if (i < 3 && !ShellPanel(kEditMenuRows[i].target)) buttons_[i].EnableWindow(0);
    }
    buttons_[3].ShowWindow(SW_HIDE);
}

void CProductCreationDlg::OnCancel() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

LRESULT CProductCreationDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        // The base class handles the message before OnShown runs; CProductPanel does it the other
        // way round.
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) OnShown();
        return r;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
        for (size_t i = 0; i < buttons_.size(); ++i)
            if (kEditMenuRows[i].id == LOWORD(wParam)) {
                CNorvoDlg* target = ShellPanel(kEditMenuRows[i].target);
                // Tested before the menu hides, so a click without a target panel leaves the menu
                // on screen instead of an empty place. The click counts as handled either way.
                if (!target || !buttons_[i].IsWindowEnabled()) return 0;
                HideDialog();
                target->ShowDialog();
                return 0;
            }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}

// --- shared lane and product list --------------------------------------------------------------

BOOL CProductListPanel::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    laneLabel_.SubclassDlgItem(IDC_LANE_LABEL, this);
    laneChoice_.SubclassDlgItem(IDC_LANE, this);
    listLabel_.SubclassDlgItem(IDC_LIST_LABEL, this);
    products_.SubclassDlgItem(IDC_PRODUCTS, this);
    // The derived panel supplies actionId_, so the same member action_ is its Rename or its Delete
    // button.
    action_.SubclassDlgItem(actionId_, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    products_.m_includeCurrent = true;
    // OnShown lists the same controls in the same order. The product list has to stay last, as
    // index 3 is treated differently there.
    CWnd* moved[4] = {&laneLabel_, &laneChoice_, &listLabel_, &products_};
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = ChildRectIn(this, moved[i]);
    UpdateControls();
    return 1;
}

void CProductListPanel::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&back_);
}

void CProductListPanel::OnShown() {
    laneChoice_.ResetContent();
    LaneDocs* docs = GetLaneDocs();
    const int lanes = docs ? docs->GetLaneCount() : 0;
    // With one lane or none there is nothing to choose: the chooser is hidden and lane 0 is used.
    if (lanes > 1) {
        ShowWindowByAccess(&laneLabel_, SW_SHOW);
        ShowWindowByAccess(&laneChoice_, SW_SHOW);
        for (int i = 0; i < lanes; ++i) {
            const LaneInfo* lane = docs->GetLaneConfig(i);
            // A lane without a record still gets an empty entry. Skipping it would shift the later
            // ones, and the position in the combo box is used directly as the lane index.
            laneChoice_.AddString(lane ? lane->GetName() : std::wstring());
        }
        laneChoice_.SetCurSel(0);
    } else {
        laneLabel_.ShowWindow(SW_HIDE);
        laneChoice_.ShowWindow(SW_HIDE);
    }
    // Set here together with the refill, so the list matches the first entry without waiting for a
    // CBN_SELCHANGE message.
    lane_ = 0;
    Refill();
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* moved[4] = {&laneLabel_, &laneChoice_, &listLabel_, &products_};
    for (size_t i = 0; i < saved_.size(); ++i) {
        // Each show starts from the saved rectangle, so the shift does not add up over several
        // visits.
        CRect r = saved_[i];
        if (bottom) {
            r.top += shift_;
            // The labels and the combo box move as a whole, while the list keeps its bottom edge
            // and gets shorter. With a shift of 40, a list from 100 to 400 would become one from
            // 140 to 400.
            if (i < 3) r.bottom += shift_;
        }
        moved[i]->MoveWindow(r);
    }
}

void CProductListPanel::Refill() {
    products_.FillFromLane(lane_);
    // The derived panel judges its action button anew, since the old selection says nothing about
    // the new list.
    OnSelectionChanged();
}

// The way back to the edit menu; ToMenu below leads to the main menu and is taken once a rename or
// delete has been carried out or has failed.
void CProductPanel::ToEditMenu() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::ProductCreation)) menu->ShowDialog();
}

void CProductPanel::ToMenu() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

LRESULT CProductPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        if (wParam) {
            // lock_ is held from show to hide, and it is entered before OnShown so that the lists
            // are already filled under it. Each show therefore needs its matching hide.
            lock_.Enter();
            OnShown();
        } else {
            lock_.Leave();
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}

LRESULT CProductListPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LIST_CHOSEN:
        if (wParam == IDC_PRODUCTS) {
            OnSelectionChanged();
            return 0;
        }
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_BACK && code == BN_CLICKED) {
            Back();
            return 0;
        }
        if (id == actionId_ && code == BN_CLICKED) {
            // The command message alone does not prove that the button is enabled, so its state is
            // checked before the action starts.
            if (action_.IsWindowEnabled()) OnAction();
            return 0;
        }
        if (id == IDC_LANE && code == CBN_SELCHANGE) {
            // GetCurSel is negative when nothing is selected; lane 0 is taken then.
            lane_ = laneChoice_.GetCurSel() < 0 ? 0 : laneChoice_.GetCurSel();
            Refill();
            return 0;
        }
        break;
    }
    default: break;
    }
    // Everything else goes on to CProductPanel, which needs WM_SHOWWINDOW for the lock and the
    // refill.
    return CProductPanel::WindowProc(message, wParam, lParam);
}

// --- rename ------------------------------------------------------------------------------------

void CRenameProductDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Rename Product";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Rename Product", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"STATIC", IDC_LANE_LABEL, L"Lane", SS_OWNERDRAW, 0, 7, 31, 156, 10},
               {L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 0, 7, 47, 156, 73},
               {L"STATIC", IDC_LIST_LABEL, L"Select Product to Rename:", SS_OWNERDRAW, 0, 7, 90, 156, 10},
               {L"LISTBOX", IDC_PRODUCTS, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 104, 156, 232},
               {L"STATIC", IDC_NAME_LABEL, L"Rename Product to:", SS_OWNERDRAW, 0, 7, 364, 156, 8},
               {L"EDIT", IDC_NAME, L"", 0, 0, 7, 379, 156, 18},
               {L"BUTTON", IDC_RENAME, L"Rename", BS_OWNERDRAW, 0, 7, 417, 156, 20},
               {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CRenameProductDlg::OnInitDialog() {
    nameLabel_.SubclassDlgItem(IDC_NAME_LABEL, this);
    name_.SubclassDlgItem(IDC_NAME, this);
    name_.SetDefaultFont();
    name_.SetFollowUp(&action_);
    products_.m_singleViewOnly = true;
    CProductListPanel::OnInitDialog();
    return 1;
}

void CRenameProductDlg::OnShown() {
    // Emptied before the base call, because the refill there runs OnSelectionChanged, which reads
    // this field. A name left from the last visit could otherwise enable Rename.
    name_.SetWindowText(L"");
    CProductListPanel::OnShown();
    action_.EnableWindow(0);
}

void CRenameProductDlg::OnSelectionChanged() {
    const std::wstring typed = name_.GetWindowText();
    const int selected = products_.GetSelectedSetup();
    const bool used = IsProductNameUsed(lane_, typed);
    // The selected product's own name counts as used as well: with "Alpha" in the lane, typing
    // "ALPHA" keeps the button disabled, even when "Alpha" is the one selected. Disabling is done
    // directly, while enabling goes through the access rights.
    if (used || !IsUsableProductName(typed) || selected < 0) action_.EnableWindow(0);
    else EnableWindowByAccess(&action_, 1);
}

void CRenameProductDlg::OnAction() {
    if (CNorvoMsgBox::Show(GetCaption().GetWindowText(),
                           EditText(3038, L"Do you really want to rename the selected Product?"), 4,
                           this) != IDYES)
        return;
    const std::wstring name = name_.GetWindowText();
    const int index = products_.GetSelectedSetup();
    LaneDocs* docs = GetLaneDocs();
    // Carries the result out of the block below, so that the failure box opens after the core lock
    // is released and the core does not wait for the operator.
    bool failed = false;
    if (docs && IsUsableProductName(name)) {
        CoreRecordLock hold;
        const LaneInfo* lane = docs->GetLaneConfig(lane_);
        // The shared records of the core, changed under its lock.
        auto* setup = const_cast<SetupInfo*>(docs->GetSetupConfig(lane_, index));
        if (lane && setup) {
            // Copied before SetName, as both the trace line and the event text need the old name
            // afterwards.
            const std::wstring old = setup->GetName();
            if (!setup->SetName(name)) {
                failed = true;
                TraceFormat(L"ERROR: Renaming product '%s' on lane %d to '%s' failed", old.c_str(),
                            lane_, name.c_str());
            } else {
                SetConfigurationTreeRefresh(true);
                std::wstring text = plat::FormatWString(
                        L"Renamed product '%s' on lane '%s' to '%s'", old.c_str(),
                        lane->GetName().c_str(), name.c_str());
                // Long names can make the text longer than this, and the end is cut: 1600
                // characters would lose the last 65.
                if (text.size() > 1535) text.resize(1535);
                RecordConfigurationEvent(kRenamedEvent, text, lane->GetUniqueID(),
                                         setup->GetUniqueID());
            }
        }
    }
    if (failed)
        CNorvoMsgBox::Show(GetCaption().GetWindowText(), L"Renaming product failed.", 0, this);
    ToMenu();
}

LRESULT CRenameProductDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Each change of the typed text judges the button again, just as a new selection does.
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_NAME && HIWORD(wParam) == EN_CHANGE) {
        OnSelectionChanged();
        return 0;
    }
    return CProductListPanel::WindowProc(message, wParam, lParam);
}

// --- delete ------------------------------------------------------------------------------------

void CDeleteProductDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Delete Product";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Delete Product", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"STATIC", IDC_LANE_LABEL, L"Lane:", SS_OWNERDRAW, 0, 7, 31, 156, 10},
               {L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 0, 7, 45, 156, 84},
               {L"STATIC", IDC_LIST_LABEL, L"Select Product to delete:", SS_OWNERDRAW, 0, 7, 74, 156, 10},
               {L"LISTBOX", IDC_PRODUCTS, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 88, 156, 308},
               {L"BUTTON", IDC_DELETE, L"Delete", BS_OWNERDRAW, 0, 7, 417, 156, 20},
               {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

void CDeleteProductDlg::OnShown() {
    CProductListPanel::OnShown();
    OnSelectionChanged();
}

// Only a selection is needed here; a negative index means that none is made.
void CDeleteProductDlg::OnSelectionChanged() {
    if (products_.GetSelectedSetup() >= 0) EnableWindowByAccess(&action_, 1);
    else action_.EnableWindow(0);
}

void CDeleteProductDlg::OnAction() {
    const std::wstring caption = GetCaption().GetWindowText();
    // Read once, before the boxes open, so the product that is checked and confirmed is also the
    // index that gets deleted.
    const int index = products_.GetSelectedSetup();
    LaneDocs* docs = GetLaneDocs();
    if (!docs || index < 0) return;
    // The lane would run a product that is gone: the operator switches first.
    const LaneInfo* probe = docs->GetLaneConfig(lane_);
    if (probe && probe->GetCurrentSetup() == index) {
        CNorvoMsgBox::Show(caption,
                           L"This product runs on the lane. Please switch the lane to another "
                           L"product before deleting it.",
                           0, this);
        // The panel stays open, so another product can be chosen at once. Answering the next
        // question with anything but Yes has the same effect.
        return;
    }
    if (CNorvoMsgBox::Show(caption,
                           EditText(3037, L"Do you really want to delete this Product? This "
                                          L"cannot be undone!"),
                           4, this) != IDYES)
        return;
    bool removed = false;
    // These copies outlive the block below: the event is recorded after the lock is released, when
    // the deleted setup's record can no longer be asked.
    std::wstring laneName, setupName;
    int32_t laneId = -1, setupId = -1;
    {
        CoreRecordLock hold;
        auto* lane = const_cast<LaneInfo*>(docs->GetLaneConfig(lane_));
        const SetupInfo* setup = docs->GetSetupConfig(lane_, index);
        // The running product is checked again under the lock, because the lane may have been
        // switched while the confirmation box was open. In that case nothing is deleted and the
        // failure box appears.
        if (lane && setup && lane->GetCurrentSetup() != index) {
            laneName = lane->GetName();
            laneId = lane->GetUniqueID();
            setupName = setup->GetName();
            setupId = setup->GetUniqueID();
            docs->ReinitLaneDocs(lane_);
            // The running setup stays the running one when one before it goes: its index moves
            // down with it, saved together with the list.
            const int current = lane->GetCurrentSetup();
            IniFile* file = lane->GetIniFile();
            // With setup 4 running and setup 2 deleted, 3 is written before the list shrinks. With
            // setup 1 running the index does not change and nothing is written.
            if (file && current > index) file->WriteInt(L"Lane", L"CurrentSetup", current - 1);
            removed = lane->DeleteSetup(index);
            // A failed delete leaves the list as it was, so the old index is written back, 4 in
            // the example above.
            if (!removed && file && current > index) file->WriteInt(L"Lane", L"CurrentSetup", current);
        }
    }
    if (removed) {
        std::wstring text = plat::FormatWString(L"Deleted product '%s' on lane '%s'",
                                                setupName.c_str(), laneName.c_str());
        if (text.size() > 1023) text.resize(1023);
        RecordConfigurationEvent(kDeletedEvent, text, laneId, setupId);
    } else {
        TraceFormat(L"ERROR: Deleting product %d on lane %d failed", index, lane_);
        CNorvoMsgBox::Show(caption, L"Deleting product failed.", 0, this);
    }
    // The configuration tree is marked for refresh after a failed delete too, whereas a rename
    // marks it only on success.
    SetConfigurationTreeRefresh(true);
    ToMenu();
}
