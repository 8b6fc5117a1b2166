/*
 * Lets the operators of one lane view learn from inserted products and applies or drops the
 * result. Start stores the lane, setup, view and mode, then shows the panel; the WM_SHOWWINDOW
 * that follows takes the lock, turns edit mode on and starts the learning. WM_AUTO_LEARN messages
 * from the document raise the count, and Accept opens at three. Finish ends the learning by
 * button, while Release covers every other way of hiding, so the lock and edit mode are given back
 * in both cases.
 */
#include "gui/setup/limits/AutoLearnDlg.h"

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/WindowRects.h"
#include "gui/host/CoreRecords.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/ProductInfo.h"

namespace {

constexpr uint32_t kAutoLearnTextWhite = 0xFFFFFFFF;
// How far the steps move down when the controls are bottom aligned.
constexpr int kAutoLearnBottomShift = 340;

}  // namespace

void CAutoLearnDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Foreign Material Auto-Learn";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Foreign Material Auto-Learn", SS_OWNERDRAW, 0, 7, 7, 156,
                12},
               {L"STATIC", IDC_STEP1, L"1. Insert the product 10 times (3 minimum)", SS_OWNERDRAW,
                0, 7, 35, 156, 22},
               {L"BUTTON", IDC_COUNT, L"LCD", BS_OWNERDRAW, 0, 7, 60, 156, 30},
               {L"STATIC", IDC_STEP2, L"2. Finished, press 'Accept'.", SS_OWNERDRAW, 0, 7, 115, 156,
                22}};
    pvpanel::AddBottomButtons(t.items, IDC_ACCEPT, L"Accept", IDC_CANCEL);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CAutoLearnDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    step1_.SubclassDlgItem(IDC_STEP1, this);
    counter_.SubclassDlgItem(IDC_COUNT, this);
    step2_.SubclassDlgItem(IDC_STEP2, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    // The template's texts are kept because OnShown writes them back at each showing.
    title_ = GetCaption().GetWindowText();
    step1Text_ = step1_.GetWindowText();
    CWnd* const steps[3] = {&step1_, &counter_, &step2_};
    // These are the unshifted positions, read once. OnShown places the steps from them and must
    // list its controls in the same order.
    for (size_t i = 0; i < stepRects_.size(); ++i) stepRects_[i] = GetChildRect(steps[i], this);
    UpdateControls();
    return 1;
}

void CAutoLearnDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
}

// Everything must be stored before ShowDialog, since OnShown already starts the operators with it.
// Without a document the lane is -1 and the tag 0, so no operator is touched and no message is
// counted.
void CAutoLearnDlg::Start(LaneDoc* doc, int mode) {
    mode_ = mode;
    doc_ = doc;
    docTag_ = doc ? doc->GetMessageTag() : 0;
    // Kept apart from the document: its operators are cancelled even once it has gone.
    lane_ = doc ? doc->GetLaneIndex() : -1;
    setup_ = doc ? doc->GetSetupIndex() : -1;
    view_ = doc ? doc->GetViewIndex() : -1;
    ShowDialog();
}

void CAutoLearnDlg::OnOperators(Action action) {
    CoreRecords* core = GetCoreRecords();
    if (!core || lane_ < 0) return;
    // The core lock covers the configuration lookup as well as the loop, so product and the
    // operators are used only while it is held.
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const ProductInfo* product = FindViewConfig(*core, lane_, setup_, view_);
    if (!product) return;
    for (int i = 0; i < product->GetOperatorCount(); ++i) {
        Operator* op = core->GetLaneOperator(lane_, i, view_);
        // Operators in another learning mode are left alone, so one panel can serve several modes.
        if (!op || op->GetAutoLearnMode() != mode_) continue;
        switch (action) {
        case Action::Start: op->StartAutoLearn(nullptr); break;
        case Action::Accept: op->AcceptAutoLearn(); break;
        case Action::Cancel: op->CancelAutoLearn(); break;
        }
    }
}

void CAutoLearnDlg::OnShown() {
    lock_.Enter();
    GetCaption().SetWindowText(title_);
    step1_.SetWindowText(step1Text_);
    count_ = 0;
    counter_.SetValue(0);
    step2Shown_ = false;
    step1_.SetForeColor(kAutoLearnTextWhite);
    ShowWindowByAccess(&step2_, SW_HIDE);
    EnableWindowByAccess(&accept_, 0);
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(true);
    OnOperators(Action::Start);
    // From here on messages are counted, and leaving the panel has a learning to end.
    learning_ = true;
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const steps[3] = {&step1_, &counter_, &step2_};
    // The shift starts from the stored rectangles, not the current ones; otherwise a second
    // showing would put the steps 680 down instead of 340.
    for (size_t i = 0; i < stepRects_.size(); ++i)
        steps[i]->MoveWindow(bottom ? pvpanel::Moved(stepRects_[i], kAutoLearnBottomShift)
                                    : stepRects_[i]);
}

// May run twice for one showing: learning_ and the lock each record what is still open, so a
// second call does nothing.
void CAutoLearnDlg::Release() {
    if (learning_) {
        // Hidden by any other way: what was learned is dropped, never applied.
        OnOperators(Action::Cancel);
        learning_ = false;
    }
    if (!lock_.IsHeld()) return;
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
    lock_.Leave();
}

// learning_ must be cleared before HideDialog. Hiding can reach Release through WM_SHOWWINDOW,
// which would otherwise cancel the operators just accepted. doc_ is only looked up among the open
// documents here, not dereferenced, as it may be gone.
void CAutoLearnDlg::Finish(bool accept) {
    if (!learning_) return;
    LaneDocs* docs = GetLaneDocs();
    // The learning of a document that went away is cancelled, never accepted.
    const bool docOpen = doc_ && docs && docs->IsOpenLaneDoc(doc_);
    OnOperators(accept && docOpen ? Action::Accept : Action::Cancel);
    learning_ = false;
    if (docs) docs->SetEditMode(false);
    HideDialog();
    if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
    Release();
}

void CAutoLearnDlg::OnOK() {
    // Enter works only on a focused Cancel; it never accepts a learning.
    if (CWnd::GetFocus() == &cancel_) Finish(false);
}

LRESULT CAutoLearnDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_AUTO_LEARN) {
        // The tag ties the message to the document given to Start, so other documents' products
        // don't count. The test for zero matters because docTag_ is 0 without a document.
        if (learning_ && lParam && lParam == docTag_) {
            counter_.SetValue(++count_);
            // At the third product count_ becomes 3, the second step appears and Accept is
            // enabled. Further products still raise the number, but step2Shown_ keeps this block
            // from running again.
            if (count_ >= 3 && !step2Shown_) {
                SetIndicatorGrey(&step1_);
                ShowWindowByAccess(&step2_, SW_SHOW);
                EnableWindowByAccess(&accept_, 1);
                step2Shown_ = true;
            }
            counter_.Invalidate(0);
        }
        return 0;
    }
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam)
            OnShown();
        else
            Release();  // every way out gives the lock and the edit mode back once
        return r;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_ACCEPT:
            // A command can arrive without a tap on the button, so the enabled state is checked
            // again; with two products counted, nothing is accepted.
            if (accept_.IsWindowEnabled()) Finish(true);
            return 0;
        case IDC_CANCEL: Finish(false); return 0;
        default: break;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
