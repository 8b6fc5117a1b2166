/*
 * Guides the operator through weight learning as a fixed sequence of steps that each unlock the
 * next: tare, passes of a product, its gross weight, for two-group panels the same again, then
 * Accept. ShowForLearning fixes the target and shows the window, and the show message resets all
 * steps through OnShown. Product messages drive the counters, while the Set buttons hand net
 * weights to the learning operator. The learning_ flag ties it together: it is true from the tare
 * until Accept or Cancel, and hiding the window while it is true cancels the learning.
 */
#include "gui/setup/limits/LearnWeightDlg.h"

#include <cwchar>
#include <iterator>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/WindowRects.h"
#include "gui/host/CoreRecords.h"
#include "gui/setup/limits/RepeatedProductDlg.h"
#include "gui/controls/AccessItem.h"
#include "platform/sync/Sync.h"
#include "gui/controls/ControlNavigator.h"
#include "gui/services/GuiConfig.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

constexpr uint32_t kLearnWeightWhite = 0xFFFFFFFF;
// The third image of a group asks for its gross weight; the tenth marks the counter as complete.
// Images between and after these still count.
constexpr int kLearnWeightGroupMinimum = 3, kLearnWeightGroupAdvice = 10;

// The edit's number as the platform reads wide text (no number reads 0); false when empty.
bool EditNumber(CNorvoEdit& edit, double& value) {
    const std::wstring text = edit.GetWindowText();
    // An empty field leaves `value` as the caller set it, so callers initialise it first.
    if (text.empty()) return false;
    value = std::wcstod(text.c_str(), nullptr);
    return true;
}

}  // namespace

void CLearnWeightPanel::AddPanelTemplate(UINT id, bool twoGroups) {
    // A template already registered under this id is kept, so a second call does nothing.
    if (ui::AppModule().FindDialog(id)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Learn Weight";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Learn Weight", SS_OWNERDRAW, 0, 7, 7, 156, 12},
               {L"STATIC", IDC_STEP1, L"1. Enter the Tare:", SS_OWNERDRAW, 0, 7, 35, 152, 10},
               {L"EDIT", IDC_TARE, L"", 0, 0, 7, 48, 70, 18},
               {L"STATIC", IDC_TARE_UNIT, L"unit", SS_OWNERDRAW, 0, 80, 52, 30, 10},
               {L"BUTTON", IDC_SET_TARE, L"Set", BS_OWNERDRAW, 0, 113, 48, 50, 18},
               {L"STATIC", IDC_STEP2,
                twoGroups ? L"2. Insert a product near the low reject point 10 times (3 minimum)"
                          : L"2. Insert the product 10 times (3 minimum)",
                SS_OWNERDRAW, 0, 7, 90, 156, 33},
               {L"BUTTON", IDC_COUNT1, L"LCD1", BS_OWNERDRAW, 0, 7, 125, 156, 30},
               {L"STATIC", IDC_STEP3, L"3. Enter product gross weight:", SS_OWNERDRAW, 0, 7, 170,
                156, 10},
               {L"EDIT", IDC_GROSS1, L"", 0, 0, 7, twoGroups ? 184 : 183, 70, 18},
               {L"STATIC", IDC_GROSS1_UNIT, L"unit", SS_OWNERDRAW, 0, 80, 188, 30, 10},
               {L"BUTTON", IDC_SET_GROSS1, L"Set", BS_OWNERDRAW, 0, 113, 184, 50, 18}};
    // Step 4 carries a different meaning in each variant: with two groups it asks for the second
    // product, with one group it is the closing text. OnSetGrossWeight and OnProductMeasured
    // choose their step controls accordingly.
    if (twoGroups) {
        const ui::DialogItem more[] = {
                {L"STATIC", IDC_STEP4,
                 L"4. Insert a different product near the high reject point 10 times (3 minimum)",
                 SS_OWNERDRAW, 0, 7, 220, 152, 33},
                {L"BUTTON", IDC_COUNT2, L"LCD2", BS_OWNERDRAW, 0, 7, 255, 156, 30},
                {L"STATIC", IDC_STEP5, L"5. Enter product gross weight", SS_OWNERDRAW, 0, 7, 300,
                 156, 10},
                {L"EDIT", IDC_GROSS2, L"", 0, 0, 7, 313, 70, 18},
                {L"STATIC", IDC_GROSS2_UNIT, L"unit", SS_OWNERDRAW, 0, 80, 317, 30, 10},
                {L"BUTTON", IDC_SET_GROSS2, L"Set", BS_OWNERDRAW, 0, 113, 313, 50, 18},
                {L"STATIC", IDC_STEP6, L"6. Learning finished, press 'Accept'", SS_OWNERDRAW, 0, 7,
                 350, 156, 20}};
        t.items.insert(t.items.end(), std::begin(more), std::end(more));
    } else {
        t.items.push_back({L"STATIC", IDC_STEP4, L"4. Learning finished, press 'Accept'",
                           SS_OWNERDRAW, 0, 7, 216, 156, 20});
    }
    pvpanel::AddBottomButtons(t.items, IDC_ACCEPT, L"Accept", IDC_CANCEL);
    ui::AppModule().AddDialog(id, t);
}

// The order of this list is a contract: stepRects_ is filled from it in OnInitDialog and read back
// by index in OnShown. It gives 11 controls for one group and 17 for two, so controls that have no
// window in the one-group panel are left out.
std::vector<CWnd*> CLearnWeightPanel::StepControls() {
    std::vector<CWnd*> steps = {&step1_, &tare_,   &tareUnit_,   &setTare_,   &step2_, &count1Lcd_,
                                &step3_, &gross1_, &gross1Unit_, &setGross1_, &step4_};
    if (twoGroups_)
        steps.insert(steps.end(),
                     {&count2Lcd_, &step5_, &gross2_, &gross2Unit_, &setGross2_, &step6_});
    return steps;
}

BOOL CLearnWeightPanel::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    step1_.SubclassDlgItem(IDC_STEP1, this);
    tare_.SubclassDlgItem(IDC_TARE, this);
    tareUnit_.SubclassDlgItem(IDC_TARE_UNIT, this);
    setTare_.SubclassDlgItem(IDC_SET_TARE, this);
    step2_.SubclassDlgItem(IDC_STEP2, this);
    count1Lcd_.SubclassDlgItem(IDC_COUNT1, this);
    step3_.SubclassDlgItem(IDC_STEP3, this);
    gross1_.SubclassDlgItem(IDC_GROSS1, this);
    gross1Unit_.SubclassDlgItem(IDC_GROSS1_UNIT, this);
    setGross1_.SubclassDlgItem(IDC_SET_GROSS1, this);
    step4_.SubclassDlgItem(IDC_STEP4, this);
    // The one-group template has no items with these ids, so the second group's controls stay
    // without a window there. Code that touches them has to test twoGroups_ or the window handle
    // first.
    if (twoGroups_) {
        count2Lcd_.SubclassDlgItem(IDC_COUNT2, this);
        step5_.SubclassDlgItem(IDC_STEP5, this);
        gross2_.SubclassDlgItem(IDC_GROSS2, this);
        gross2Unit_.SubclassDlgItem(IDC_GROSS2_UNIT, this);
        setGross2_.SubclassDlgItem(IDC_SET_GROSS2, this);
        step6_.SubclassDlgItem(IDC_STEP6, this);
    }
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    tare_.SetInputMode(CNorvoEdit::kDecimal);
    tare_.SetFollowUp(&setTare_);
    gross1_.SetInputMode(CNorvoEdit::kDecimal);
    gross1_.SetFollowUp(&setGross1_);
    if (twoGroups_) {
        gross2_.SetInputMode(CNorvoEdit::kDecimal);
        gross2_.SetFollowUp(&setGross2_);
    }
    // The template positions are measured once, before OnShown moves anything. Measuring later
    // would add the bottom shift again at each showing.
    for (CWnd* w : StepControls()) stepRects_.push_back(GetChildRect(w, this));
    UpdateControls();
    return 1;
}

void CLearnWeightPanel::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
}

// Looks the operator up anew for each action and holds the core's lock during both lookup and
// action, so no pointer to it outlives the lock. The lookup uses the stored lane, view and
// operator numbers, not doc_, and therefore works after the document has closed. An action should
// neither keep the reference nor wait for something that needs the same lock.
bool CLearnWeightPanel::WithLearningOperator(const std::function<void(Operator&)>& action) const {
    CoreRecords* core = GetCoreRecords();
    if (!core || lane_ < 0 || operatorIndex_ < 0) return false;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    Operator* op = core->GetLaneOperator(lane_, operatorIndex_, view_);
    if (op) action(*op);
    return op != nullptr;
}

// The pointer is only compared with the open documents here, not followed, so the question can be
// asked about a document that has gone. Ask it before using doc_ in a step that may come long
// after the panel was opened.
bool CLearnWeightPanel::DocumentOpen() const {
    LaneDocs* docs = GetLaneDocs();
    return doc_ && docs && docs->IsOpenLaneDoc(doc_);
}

// All target fields are set before ShowDialog, because showing the window runs OnShown. The unit
// texts are also set first, so that the panel appears with the units of this value.
void CLearnWeightPanel::ShowForLearning(LaneDoc* doc, int operatorIndex, int valueId) {
    doc_ = doc;
    docTag_ = doc ? doc->GetMessageTag() : 0;
    // Kept apart from the document: the learning is cancelled even once it has gone.
    lane_ = doc ? doc->GetLaneIndex() : -1;
    view_ = doc ? doc->GetViewIndex() : -1;
    operatorIndex_ = operatorIndex;
    valueId_ = valueId;
    if (PhysicalValueDescription* value = pvpanel::FindValue(doc_, valueId_))
        for (CNorvoStatic* unit : {&tareUnit_, &gross1Unit_, &gross2Unit_})
            if (unit->GetSafeHwnd()) unit->SetWindowText(value->Unit);
    ShowDialog();
    // Focus comes last: OnShown enables the tare edit, which a former run left disabled.
    ControlNavigator::SetFocusedControl(&tare_);
}

// Puts the panel back to step 1 whatever state the last run left it in: weights, counters,
// prompts, colours, visibility and positions. The lock entered here is given back by Release when
// the window hides, so the two must stay paired.
void CLearnWeightPanel::OnShown() {
    lock_.Enter();
    tareWeight_ = 0;
    prompt1_ = prompt2_ = false;
    firstGroup_ = true;
    count1_ = count2_ = 0;
    // With `show` false the texts are made white and hidden; with true they are only made white,
    // undoing the grey that a finished step leaves behind.
    const auto white = [](std::initializer_list<CNorvoStatic*> texts, bool show) {
        for (CNorvoStatic* text : texts) {
            text->SetForeColor(kLearnWeightWhite);
            if (!show) text->ShowWindow(SW_HIDE);
        }
    };
    white({&step1_, &tareUnit_}, true);
    tare_.SetWindowText(L"");
    EnableWindowByAccess(&tare_, 1);
    ShowWindowByAccess(&setTare_, SW_SHOW);
    // The tare is empty at this point, so Set waits until OnEditChange finds a usable number.
    setTare_.EnableWindow(0);
    white({&step2_}, false);
    count1Lcd_.SetValue(0);
    count1Lcd_.m_pending = false;
    count1Lcd_.Invalidate(0);
    count1Lcd_.ShowWindow(SW_HIDE);
    white({&step3_, &gross1Unit_, &step4_}, false);
    for (CNorvoEdit* edit : {&gross1_}) {
        EnableWindowByAccess(edit, 1);
        edit->ShowWindow(SW_HIDE);
        edit->SetWindowText(L"");
    }
    setGross1_.EnableWindow(0);
    setGross1_.ShowWindow(SW_HIDE);
    if (twoGroups_) {
        count2Lcd_.SetValue(0);
        count2Lcd_.m_pending = false;
        count2Lcd_.ShowWindow(SW_HIDE);
        white({&step5_, &gross2Unit_, &step6_}, false);
        EnableWindowByAccess(&gross2_, 1);
        gross2_.ShowWindow(SW_HIDE);
        gross2_.SetWindowText(L"");
        setGross2_.EnableWindow(0);
        setGross2_.ShowWindow(SW_HIDE);
    }
    // Accept stays disabled until the last gross weight has been set.
    accept_.EnableWindow(0);
    UpdateControls();
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    // Positions are always computed from the template rectangles, not from the current ones, so
    // repeated showings do not add up. A control whose original top is 48 lands at 48 plus
    // bottomShift_ each time.
    const std::vector<CWnd*> steps = StepControls();
    for (size_t i = 0; i < steps.size() && i < stepRects_.size(); ++i)
        steps[i]->MoveWindow(bottom ? pvpanel::Moved(stepRects_[i], bottomShift_) : stepRects_[i]);
}

// Runs at each change of the tare or a gross edit and decides whether its Set button can be
// pressed. The tare has the minimum 0, a gross weight the tare already set: with a tare of 20, a
// gross of 19 disables Set and 20 enables it.
void CLearnWeightPanel::OnEditChange(CNorvoEdit& edit, CNorvoButton& set, double minimum) {
    double value = 0;
    // A tare or gross weight of 0 is a weight; an empty field, a negative number or a gross
    // weight below the tare (a negative net weight for the node) is none.
    if (!EditNumber(edit, value) || value < 0 || value < minimum)
        set.EnableWindow(0);
    else
        EnableWindowByAccess(&set, 1);
}

// Closes step 1 and starts the learning. The tare is frozen from here on, since the later gross
// weights are checked against it and reduced by it.
void CLearnWeightPanel::OnSetTare() {
    SetIndicatorGrey(&step1_);
    SetIndicatorGrey(&tareUnit_);
    setTare_.ShowWindow(SW_HIDE);
    tare_.EnableWindow(0);
    EditNumber(tare_, tareWeight_);
    // Edit mode goes on before the operator starts to learn; Accept, Cancel and Release each
    // switch it off again.
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(true);
    WithLearningOperator([](Operator& op) { op.StartAutoLearn(nullptr); });
    // From now on product messages are counted, and hiding the panel cancels the learning. The
    // flag is set even when no operator was found; a later cancel then finds none either and does
    // nothing.
    learning_ = true;
    ShowWindowByAccess(&step2_, SW_SHOW);
    ShowWindowByAccess(&count1Lcd_, SW_SHOW);
}

// Closes a group by giving the operator its net weight, then either opens the second group or
// enables Accept.
void CLearnWeightPanel::OnSetGrossWeight(int group) {
    CNorvoEdit& edit = group == 1 ? gross1_ : gross2_;
    double gross = 0;
    if (!EditNumber(edit, gross) || gross < tareWeight_) return;  // no negative net weight
    SetIndicatorGrey(group == 1 ? &step3_ : &step5_);
    SetIndicatorGrey(group == 1 ? &gross1Unit_ : &gross2Unit_);
    (group == 1 ? setGross1_ : setGross2_).ShowWindow(SW_HIDE);
    edit.EnableWindow(0);
    // The nodes learn net weights: a gross of 520 with a tare of 20 passes 500.
    WithLearningOperator([&](Operator& op) { op.SetAutoLearnValue(gross - tareWeight_); });
    if (group == 1 && twoGroups_) {
        // Later product messages count for the second group from here. Returning early keeps
        // Accept disabled until that group has its weight too.
        firstGroup_ = false;
        ShowWindowByAccess(&step4_, SW_SHOW);
        ShowWindowByAccess(&count2Lcd_, SW_SHOW);
        return;
    }
    ShowWindowByAccess(twoGroups_ ? &step6_ : &step4_, SW_SHOW);
    EnableWindowByAccess(&accept_, 1);
}

// Counts one live image for the group that is open. The one-group panel always uses the first set
// of controls.
void CLearnWeightPanel::OnProductMeasured(LPARAM document) {
    // Images that arrive before the tare is set, or that belong to another document, are not
    // counted. The tag is compared instead of the document being used.
    if (!learning_ || document != docTag_) return;
    const bool first = !twoGroups_ || firstGroup_;
    int& count = first ? count1_ : count2_;
    bool& prompted = first ? prompt1_ : prompt2_;
    CNorvoLCD& lcd = first ? count1Lcd_ : count2Lcd_;
    lcd.SetValue(++count);
    // `prompted` makes this happen once per group. Without it, the fourth image would take the
    // focus again while the operator types, and an image after Set would bring back the hidden
    // button.
    if (count >= kLearnWeightGroupMinimum && !prompted) {
        SetIndicatorGrey(first ? &step2_ : &step4_);
        CNorvoEdit& edit = first ? gross1_ : gross2_;
        for (CWnd* w : {static_cast<CWnd*>(first ? &step3_ : &step5_), static_cast<CWnd*>(&edit),
                        static_cast<CWnd*>(first ? &gross1Unit_ : &gross2Unit_),
                        static_cast<CWnd*>(first ? &setGross1_ : &setGross2_)})
            ShowWindowByAccess(w, SW_SHOW);
        edit.SetFocus();
        prompted = true;
    }
    if (count >= kLearnWeightGroupAdvice) lcd.m_pending = true;  // the group is complete
    lcd.Invalidate(0);
}

void CLearnWeightPanel::BackToMain() {
    HideDialog();
    if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
}

// Ends the learning by keeping it, then stores the tare in the value's limits and returns to the
// main panel.
void CLearnWeightPanel::OnAccept() {
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
    if (!DocumentOpen()) {
        // The document went away (lanes rebuilt): nothing learned is kept, nothing written.
        OnCancelButton();
        return;
    }
    WithLearningOperator([](Operator& op) { op.AcceptAutoLearn(); });
    // Cleared before BackToMain hides the window; otherwise Release would cancel the learning
    // after it was accepted.
    learning_ = false;
    // The value is looked up only after the operator has accepted, so no pointer is carried across
    // that step. If it is gone, or its page has no tare slot, the learned result stays and no tare
    // is written.
    if (PhysicalValueDescription* value = pvpanel::FindValue(doc_, valueId_)) {
        int tare = 0, offset = 0;
        const double tareWeight = tareWeight_;
        if (WeightTareAndOffsetSlots(value->SetupPage, tare, offset)) {
            const std::wstring product = doc_->GetProductName();
            pvpanel::WriteAndRecord(
                    doc_, valueId_, [&](PhysicalValueLimits& l) { l.Value(tare) = tareWeight; },
                    [&](const PhysicalValueDescription& v) {
                        return CPhysicalValueSetupDlg::Format2(
                                L"Configuration changed for weight tare '%ls' of product '%ls'",
                                v.Name, product);
                    });
        }
    }
    BackToMain();
}

// Also reached from OnAccept when the document has closed. Clearing learning_ before the window
// hides keeps Release from cancelling a second time.
void CLearnWeightPanel::OnCancelButton() {
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
    if (learning_) WithLearningOperator([](Operator& op) { op.CancelAutoLearn(); });
    learning_ = false;
    BackToMain();
}

// Runs whenever the window hides. After Accept or Cancel learning_ is already false and only the
// lock remains to be given back.
void CLearnWeightPanel::Release() {
    if (learning_) {
        // Hidden by any other way: what was learned is dropped, never kept.
        WithLearningOperator([](Operator& op) { op.CancelAutoLearn(); });
        learning_ = false;
        if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
    }
    lock_.Leave();
}

LRESULT CLearnWeightPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Each panel has its own message number, given to the constructor. The image reference is
    // released even when the image was not counted, because the message hands it over to the
    // panel.
    if (message == productMessage_) {
        OnProductMeasured(lParam);
        if (wParam) reinterpret_cast<ImageInfo*>(wParam)->Release();
        return 0;
    }
    // The base handles the message first, so the steps are reset or released on a window whose
    // base state is up to date.
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam)
            OnShown();
        else
            Release();
        return r;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        if (HIWORD(wParam) == EN_CHANGE) {
            if (id == IDC_TARE) OnEditChange(tare_, setTare_, 0);
            if (id == IDC_GROSS1) OnEditChange(gross1_, setGross1_, tareWeight_);
            if (id == IDC_GROSS2 && twoGroups_) OnEditChange(gross2_, setGross2_, tareWeight_);
            return 0;
        }
        switch (id) {
        case IDC_SET_TARE:
            // A command can arrive without a mouse click, so each Set button and Accept is checked
            // for being enabled. This keeps the steps in order.
            if (setTare_.IsWindowEnabled()) OnSetTare();
            return 0;
        case IDC_SET_GROSS1:
            if (setGross1_.IsWindowEnabled()) OnSetGrossWeight(1);
            return 0;
        case IDC_SET_GROSS2:
            if (twoGroups_ && setGross2_.IsWindowEnabled()) OnSetGrossWeight(2);
            return 0;
        case IDC_ACCEPT:
            if (accept_.IsWindowEnabled()) OnAccept();
            return 0;
        case IDC_CANCEL: OnCancelButton(); return 0;
        default: break;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
