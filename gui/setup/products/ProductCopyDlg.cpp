/*
 * Runs two panels that add a product to a lane, one by copying an existing setup and one from an
 * entry of the standard setups file. OnShown resets and fills the controls, Judge switches the
 * action button as the name or target lane changes, and the action handler repeats the checks
 * under the core record lock before the core changes anything. Message boxes come up after that
 * lock is released. Success raises the tree refresh flag and records an event; the copy panel then
 * stays open, while the create panel moves on to another panel.
 */
#include "gui/setup/products/ProductCopyDlg.h"

#include <string>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/host/CoreEditing.h"
#include "gui/host/CoreRecords.h"
#include "gui/setup/products/ProductEditDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"

namespace {

// Gives an empty name when there are no documents or the lane has no configuration, so callers can
// format it without a test.
std::wstring LaneName(LaneDocs* docs, int lane) {
    const LaneInfo* info = docs ? docs->GetLaneConfig(lane) : nullptr;
    return info ? info->GetName() : std::wstring();
}

// Rows are added in lane order, including lanes without a name, so a row's index is its lane
// number. LaneOf and the selection handlers depend on that.
void FillLanes(CNorvoCombo& combo, LaneDocs* docs) {
    combo.ResetContent();
    const int lanes = docs ? docs->GetLaneCount() : 0;
    for (int i = 0; i < lanes; ++i) combo.AddString(LaneName(docs, i));
    if (lanes > 0) combo.SetCurSel(0);
}

// Hiding is unconditional, while showing is subject to the access check.
void ShowByLanes(CWnd* w, bool show) {
    if (show)
        ShowWindowByAccess(w, SW_SHOW);
    else
        w->ShowWindow(SW_HIDE);
}

// The standard setups file as the create panel reads it, anew each time.
struct StandardEntries {
    // Reads the file on construction, so an object shows the file as it was at that moment. With
    // an empty path no reading is attempted.
    explicit StandardEntries(const std::wstring& path) : file(path) {
        if (!path.empty()) file.ReadFile();
    }
    // Counts the keys of the Name section, while Read picks its key from the Setup section. The
    // two agree as long as both sections list the same entries.
    int Count() const { return file.GetKeyCount(L"Name"); }
    // The sections are linked by key name: for Description and i = 2 the third key of Setup is
    // taken and then looked up in Description. A missing key or value gives an empty string, not a
    // null.
    std::wstring Read(const wchar_t* section, int i) const {
        const wchar_t* key = file.GetKeyName(L"Setup", i);
        const wchar_t* v = key ? file.ReadString(section, key, L"") : nullptr;
        return v ? v : L"";
    }
    IniFile file;
};

}  // namespace

// --- copy --------------------------------------------------------------------------------------

void CCopyProductDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Copy Product";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Copy Product", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"STATIC", IDC_FROM_LABEL, L"Lane to copy from:", SS_OWNERDRAW, 0, 7, 30, 156, 10},
               {L"COMBOBOX", IDC_FROM, L"", WS_VSCROLL, 0, 7, 45, 156, 98},
               {L"STATIC", IDC_SOURCE_LABEL, L"Select the Product to copy", SS_OWNERDRAW, 0, 7, 70,
                156, 10},
               {L"LISTBOX", IDC_SOURCE, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 85, 156, 100},
               {L"STATIC", IDC_TO_LABEL, L"Copy the Product to Lane:", SS_OWNERDRAW, 0, 7, 200, 156,
                10},
               {L"COMBOBOX", IDC_TO, L"", WS_VSCROLL, 0, 7, 215, 156, 109},
               {L"LISTBOX", IDC_TARGET, L"", LBS_OWNERDRAWFIXED, 0, 7, 238, 156, 100},
               {L"STATIC", IDC_NAME_LABEL, L"New Product Name", SS_OWNERDRAW, 0, 7, 350, 156, 10},
               {L"EDIT", IDC_NAME, L"", 0, 0, 7, 365, 156, 18},
               {L"BUTTON", IDC_COPY, L"Copy", BS_OWNERDRAW, 0, 7, 417, 156, 20},
               {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CCopyProductDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    fromLabel_.SubclassDlgItem(IDC_FROM_LABEL, this);
    from_.SubclassDlgItem(IDC_FROM, this);
    sourceLabel_.SubclassDlgItem(IDC_SOURCE_LABEL, this);
    source_.SubclassDlgItem(IDC_SOURCE, this);
    toLabel_.SubclassDlgItem(IDC_TO_LABEL, this);
    to_.SubclassDlgItem(IDC_TO, this);
    target_.SubclassDlgItem(IDC_TARGET, this);
    nameLabel_.SubclassDlgItem(IDC_NAME_LABEL, this);
    name_.SubclassDlgItem(IDC_NAME, this);
    copy_.SubclassDlgItem(IDC_COPY, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    name_.SetDefaultFont();
    name_.SetFollowUp(&copy_);
    // The order matters: saved_, the same array in OnShown and the kShift table there are matched
    // by index.
    CWnd* kept[9] = {&fromLabel_, &from_,   &sourceLabel_, &source_, &toLabel_,
                     &to_,        &target_, &nameLabel_,   &name_};
    // Taken before anything is moved, so OnShown can start from the template places each time.
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = ChildRectIn(this, kept[i]);
    UpdateControls();
    return 1;
}

void CCopyProductDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&back_);
}

// No selection counts as lane 0, so callers get an index that is not negative.
int CCopyProductDlg::LaneOf(CNorvoCombo& combo) {
    const int sel = combo.GetCurSel();
    return sel < 0 ? 0 : sel;
}

void CCopyProductDlg::OnShown() {
    LaneDocs* docs = GetLaneDocs();
    // With a single lane the lane selectors and the target list are hidden. The combos are still
    // filled, so both stand on lane 0 and the other methods need no special case.
    const bool lanes = docs && docs->GetLaneCount() > 1;
    for (CWnd* w : std::initializer_list<CWnd*>{&from_, &fromLabel_, &to_, &toLabel_, &target_})
        ShowByLanes(w, lanes);
    // Clearing the text raises EN_CHANGE and so runs Judge. The button is disabled afterwards,
    // which makes it start disabled whatever Judge decided.
    name_.SetWindowText(L"");
    copy_.EnableWindow(0);
    // Source block down 110, target block down 70 (both lists 40 shorter), name down 26.
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* kept[9] = {&fromLabel_, &from_,   &sourceLabel_, &source_, &toLabel_,
                     &to_,        &target_, &nameLabel_,   &name_};
    constexpr int kShift[9] = {110, 110, 110, 110, 70, 70, 70, 26, 26};
    for (size_t i = 0; i < saved_.size(); ++i) {
        // Starts from the recorded place and not from the current one; otherwise the
        // bottom-aligned shifts would add up with each showing.
        CRect r = saved_[i];
        if (bottom) {
            r.OffsetRect(0, kShift[i]);
            if (kept[i] == &source_ || kept[i] == &target_) r.bottom -= 40;
        }
        kept[i]->MoveWindow(r);
    }
    // Held to the end of the method, so the lane names and both product lists are read from one
    // state of the records.
    CoreRecordLock hold;
    FillLanes(from_, docs);
    FillLanes(to_, docs);
    source_.FillFromLane(0);
    target_.FillFromLane(0);
}

// The name has to be unused on the destination lane only. A copy within one lane therefore needs a
// new name, while a copy to another lane may keep the old one if it is free there.
void CCopyProductDlg::Judge() {
    const std::wstring typed = name_.GetWindowText();
    CoreRecordLock hold;
    if (!IsUsableProductName(typed) || IsProductNameUsed(LaneOf(to_), typed))
        copy_.EnableWindow(0);
    else
        EnableWindowByAccess(&copy_, 1);
}

void CCopyProductDlg::OnCopy() {
    const std::wstring caption = GetCaption().GetWindowText();
    const int from = LaneOf(from_), to = LaneOf(to_);
    const int setup = source_.GetSelectedSetup();
    const std::wstring name = name_.GetWindowText();
    // The button depends on the name alone, so a missing source selection is caught here.
    if (setup < 0) {
        CNorvoMsgBox::Show(caption, ui::LoadStringRes(3717), 0, this);
        return;
    }
    if (name.empty()) {
        CNorvoMsgBox::Show(caption, ui::LoadStringRes(3716), 0, this);
        return;
    }
    LaneDocs* docs = GetLaneDocs();
    bool failed = false;
    {
        // The block ends the lock before the error box and InitDocuments below, so the records are
        // not held while the user reads a message.
        CoreRecordLock hold;
        // Judged again: the destination lane may have changed since the name was typed.
        if (!IsUsableProductName(name) || IsProductNameUsed(to, name)) {
            copy_.EnableWindow(0);
            return;
        }
        // Comes before the configuration pointers are fetched, so they are looked up after the
        // lane's documents have been set up again.
        if (docs) docs->ReinitLaneDocs(from);
        if (CoreEditing* core = GetCoreEditing()) {
            const LaneInfo* source = docs ? docs->GetLaneConfig(from) : nullptr;
            const LaneInfo* target = docs ? docs->GetLaneConfig(to) : nullptr;
            const SetupInfo* original = docs ? docs->GetSetupConfig(from, setup) : nullptr;
            // Name and ids are copied out before the paste. What follows then does not rely on
            // pointers obtained before PasteSetup changed the records. An id that cannot be read
            // is reported as -1.
            const std::wstring originalName = original ? original->GetName() : std::wstring();
            const int32_t sourceId = source ? source->GetUniqueID() : -1;
            const int32_t setupId = original ? original->GetUniqueID() : -1;
            const int32_t targetId = target ? target->GetUniqueID() : -1;
            // If the setup cannot be copied to the clipboard, the paste is not tried, so old
            // clipboard contents do not end up on the target lane.
            failed = !core->CopySetupToClipboard(from, setup) || !core->PasteSetup(to, name);
            if (failed) {
                TraceFormat(L"ERROR: Copying product '%s' of lane %d to lane %d as '%s' failed",
                            originalName.c_str(), from, to, name.c_str());
            } else {
                std::wstring text = plat::FormatWString(
                        L"Copied product '%s' from lane '%s' as product '%s' to lane '%s'",
                        originalName.c_str(), LaneName(docs, from).c_str(), name.c_str(),
                        LaneName(docs, to).c_str());
                // Long names are cut off here: at most 2047 characters go into the event.
                if (text.size() > 2047) text.resize(2047);
                RecordConfigurationEvent(kCopiedEvent, text, sourceId, setupId, targetId);
            }
        }
    }
    if (failed) {
        CNorvoMsgBox::Show(caption, ui::LoadStringRes(3718), 0, this);
        return;
    }
    if (docs) docs->InitDocuments();
    // The tree is not rebuilt now; the flag makes the configuration panel do it when it is next
    // shown.
    SetConfigurationTreeRefresh(true);
    name_.SetWindowText(L"");
    copy_.EnableWindow(0);
    CoreRecordLock hold;
    // Both lists are refilled, because with the same lane on both sides the source list has a new
    // entry too. The lanes stay selected for a further copy.
    source_.FillFromLane(from);
    target_.FillFromLane(to);
}

LRESULT CCopyProductDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LIST_CHOSEN:
        // The destination list only shows what the lane has.
        if (wParam == IDC_TARGET) target_.SetCurSel(-1);
        // Choosing a source needs no action, since OnCopy reads the selection when it runs.
        if (wParam == IDC_SOURCE || wParam == IDC_TARGET) return 0;
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_BACK && code == BN_CLICKED) {
            ToEditMenu();
            return 0;
        }
        if (id == IDC_COPY && code == BN_CLICKED) {
            // The state is tested again, so a command that arrives while the button is disabled
            // does not start a copy.
            if (copy_.IsWindowEnabled()) OnCopy();
            return 0;
        }
        if (id == IDC_NAME && code == EN_CHANGE) {
            Judge();
            return 0;
        }
        if ((id == IDC_FROM || id == IDC_TO) && code == CBN_SELCHANGE) {
            CNorvoCombo& combo = id == IDC_FROM ? from_ : to_;
            if (combo.GetCurSel() >= 0)
                (id == IDC_FROM ? source_ : target_).FillFromLane(combo.GetCurSel());
            // Only the destination decides whether the name is free, so a change of the source
            // lane needs no new judgement.
            if (id == IDC_TO) Judge();
            return 0;
        }
        break;
    }
    default: break;
    }
    return CProductPanel::WindowProc(message, wParam, lParam);
}

// --- create ------------------------------------------------------------------------------------

void CCreateProductDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Create Product";
    t.cx = 170, t.cy = 474;
    t.items = {
            {L"STATIC", IDC_CAPTION, L"Create Product", SS_OWNERDRAW, 0, 7, 7, 156, 10},
            {L"STATIC", IDC_LIST_LABEL, L"Select a Standard Product", SS_OWNERDRAW, 0, 7, 33, 156,
             10},
            {L"LISTBOX", IDC_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 46, 156, 120},
            {L"STATIC", IDC_DESCRIPTION_LABEL, L"Description", SS_OWNERDRAW, 0, 7, 175, 156, 10},
            {L"BUTTON", 0xFFFF, L"", BS_GROUPBOX, 0, 7, 185, 156, 123},
            {L"STATIC", IDC_DESCRIPTION, L"", SS_OWNERDRAW, 0, 14, 195, 141, 107},
            {L"STATIC", IDC_LANE_LABEL, L"Copy Product to Lane:", SS_OWNERDRAW, 0, 7, 318, 156, 10},
            {L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 0, 7, 331, 156, 51},
            {L"STATIC", IDC_NAME_LABEL, L"New Product Name:", SS_OWNERDRAW, 0, 7, 362, 156, 10},
            {L"EDIT", IDC_NAME, L"", 0, 0, 7, 375, 156, 18},
            {L"BUTTON", IDC_ACCEPT, L"Accept", BS_OWNERDRAW, 0, 7, 417, 156, 20},
            {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CCreateProductDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    listLabel_.SubclassDlgItem(IDC_LIST_LABEL, this);
    list_.SubclassDlgItem(IDC_LIST, this);
    descriptionLabel_.SubclassDlgItem(IDC_DESCRIPTION_LABEL, this);
    description_.SubclassDlgItem(IDC_DESCRIPTION, this);
    laneLabel_.SubclassDlgItem(IDC_LANE_LABEL, this);
    lane_.SubclassDlgItem(IDC_LANE, this);
    nameLabel_.SubclassDlgItem(IDC_NAME_LABEL, this);
    name_.SubclassDlgItem(IDC_NAME, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    description_.SetFontSize(13);
    name_.SetDefaultFont();
    name_.SetFollowUp(&accept_);
    UpdateControls();
    return 1;
}

void CCreateProductDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&back_);
}

void CCreateProductDlg::OnShown() {
    LaneDocs* docs = GetLaneDocs();
    const bool lanes = docs && docs->GetLaneCount() > 1;
    ShowByLanes(&lane_, lanes);
    ShowByLanes(&laneLabel_, lanes);
    // With one lane the combo is left empty and reports no selection; OnAccept turns that into
    // lane 0.
    if (lanes)
        FillLanes(lane_, docs);
    else
        lane_.ResetContent();
    // The lane Judge tests the name against. It matches the first row, which FillLanes selects.
    laneIndex_ = 0;
    list_.ResetContent();
    list_.SetCurSel(-1);
    description_.SetWindowText(L"");
    // The core copies from the file the setting names now.
    const std::wstring path = GetGuiConfig().GetStdSetupsFile();
    // Set together with the list below, because the chosen product is passed to the core as an
    // index: list and core must go by the same file.
    if (CoreEditing* core = GetCoreEditing()) core->SetStandardSetupFile(path);
    const StandardEntries entries(path);
    const int n = entries.Count();
    for (int i = 0; i < n; ++i) {
        const int row = list_.AddString(entries.Read(L"Name", i));
        // Each row remembers its entry's index in the file, and OnAccept passes that on instead of
        // the row number.
        list_.SetItemData(row, uintptr_t(i));
    }
    if (n > 0) {
        list_.SetCurSel(0);
        description_.SetWindowText(entries.Read(L"Description", 0));
    }
    name_.SetWindowText(L"");
    accept_.EnableWindow(0);
}

// Uses laneIndex_ and not the combo, which has no selection when there is a single lane. A name
// without a selected standard product is not enough either.
void CCreateProductDlg::Judge() {
    const std::wstring typed = name_.GetWindowText();
    if (!IsUsableProductName(typed) || list_.GetCurSel() < 0 ||
        IsProductNameUsed(laneIndex_, typed))
        accept_.EnableWindow(0);
    else
        EnableWindowByAccess(&accept_, 1);
}

// Reads the file anew, so it may have fewer entries than when the list was filled. The range test
// covers that case and leaves the old text standing.
void CCreateProductDlg::ShowDescription() {
    const StandardEntries entries(GetGuiConfig().GetStdSetupsFile());
    const int b = list_.GetCurSel();
    if (b >= 0 && b < entries.Count()) description_.SetWindowText(entries.Read(L"Description", b));
    description_.Invalidate(1);
}

void CCreateProductDlg::OnAccept() {
    const std::wstring caption = GetCaption().GetWindowText();
    LaneDocs* docs = GetLaneDocs();
    const int lanes = docs ? docs->GetLaneCount() : 0;
    int lane = lane_.GetCurSel();
    // Applies to the emptied combo of a single-lane system. With several lanes and no selection
    // the lane stays -1 and the creation below is refused.
    if (lane < 0 && lanes == 1) lane = 0;
    const int row = list_.GetCurSel();
    const int entry = row < 0 ? -1 : int(list_.GetItemData(row));
    const std::wstring name = name_.GetWindowText();
    CoreEditing* core = GetCoreEditing();
    CoreRecords* records = GetCoreRecords();
    int setup = -1;
    bool made = false;
    {
        CoreRecordLock hold;
        // Judged again under the lock: another panel may have used the name meanwhile.
        if (lane >= 0 && entry >= 0 && IsUsableProductName(name) &&
            !IsProductNameUsed(lane, name) && core &&
            core->CreateSetupFromStandard(lane, entry, name)) {
            // The new setup is taken to be the last of the lane: with 6 setups after the creation
            // its index is 5.
            setup = docs->GetSetupCount(lane) - 1;
            made = setup >= 0;
        }
    }
    // Every refused condition and a failure in the core end here alike, with the panel still open
    // and the typed name kept.
    if (!made) {
        TraceFormat(L"ERROR: Creating product '%s' on lane %d from standard entry %d failed",
                    name.c_str(), lane, entry);
        CNorvoMsgBox::Show(caption, ui::LoadStringRes(3765), 0, this);
        return;
    }
    SetConfigurationTreeRefresh(true);
    int views = 0;
    {
        // A second, separate hold of the lock for reading the names and ids. The view count is
        // copied out so that the decision below can be made without the lock.
        CoreRecordLock hold;
        const LaneInfo* laneInfo = docs->GetLaneConfig(lane);
        const SetupInfo* created = docs->GetSetupConfig(lane, setup);
        std::wstring text = plat::FormatWString(L"New product '%s' created on lane '%s'",
                                                name.c_str(), LaneName(docs, lane).c_str());
        if (text.size() > 1023) text.resize(1023);
        RecordConfigurationEvent(kCreatedEvent, text, laneInfo ? laneInfo->GetUniqueID() : -1,
                                 created ? created->GetUniqueID() : -1);
        views = docs->GetViewCount(lane, setup);
    }
    // With two or more views learning is not offered, and the user goes straight to the main
    // panel.
    if (views >= 2) {
        HideDialog();
        if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
        return;
    }
    // The product already exists at this point. Declining here, or stopping at one of the later
    // checks, skips the learning but does not remove the product.
    if (CNorvoMsgBox::Show(caption, ui::LoadStringRes(3744), 4, this) != IDYES) {
        ToEditMenu();
        return;
    }
    // Must come before the operators are examined: GetLaneOperator is given the lane but not the
    // setup, so the lane has to be on the new setup first.
    docs->SwitchSetup(lane, setup, true);
    docs->InitDocuments();
    bool learnable = false;
    {
        CoreRecordLock hold;
        const ProductInfo* product = docs->GetViewConfig(lane, setup, 0);
        const int operators = product ? product->GetOperatorCount() : 0;
        // One operator in auto-learn mode 1 is enough, and the loop stops there. Operators that
        // cannot be found are passed over.
        for (int i = 0; i < operators && !learnable; ++i) {
            const Operator* op = records ? records->GetLaneOperator(lane, i, 0) : nullptr;
            learnable = op && op->GetAutoLearnMode() == 1;
        }
    }
    if (!learnable) {
        CNorvoMsgBox::Show(caption, ui::LoadStringRes(3046), 0, this);
        ToEditMenu();
        return;
    }
    if (!docs->ConfirmShiftsDisabled()) {
        ToEditMenu();
        return;
    }
    HideDialog();
    auto* learn = dynamic_cast<CAutoLearnDlg*>(ShellPanel(Panel::AutoLearn));
    LaneDoc* doc = docs->FindLaneDocForView(lane, setup, 0);
    // This panel is already hidden, so when the learning panel or the document is missing, the
    // product creation menu is shown instead.
    if (learn && doc)
        learn->Start(doc, 1);
    else if (CNorvoDlg* menu = ShellPanel(Panel::ProductCreation))
        menu->ShowDialog();
}

LRESULT CCreateProductDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LIST_CHOSEN:
        if (wParam == IDC_LIST) {
            // The selection is one of Judge's conditions, so a name typed earlier can become
            // acceptable through this choice.
            Judge();
            ShowDescription();
            return 0;
        }
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_BACK && code == BN_CLICKED) {
            ToEditMenu();
            return 0;
        }
        if (id == IDC_ACCEPT && code == BN_CLICKED) {
            if (accept_.IsWindowEnabled()) OnAccept();
            return 0;
        }
        if (id == IDC_NAME && code == EN_CHANGE) {
            Judge();
            return 0;
        }
        if (id == IDC_LANE && code == CBN_SELCHANGE) {
            // The lane is stored before judging, because a name that is free on one lane may be in
            // use on another.
            laneIndex_ = lane_.GetCurSel() < 0 ? 0 : lane_.GetCurSel();
            Judge();
            return 0;
        }
        break;
    }
    default: break;
    }
    return CProductPanel::WindowProc(message, wParam, lParam);
}
