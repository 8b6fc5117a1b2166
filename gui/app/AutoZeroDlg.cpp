/*
 * Walks the operator through a weighing session whose state lives in the members from Start until
 * the window is hidden. Start takes the editor lock, switches edit mode on and loads the value's
 * tare and offset. Image messages then feed the statistics, and the third counted image reveals
 * the gross weight entry. OnSet turns that entry into a proposed offset, and Accept writes the
 * offset to the limits record. Accept and Cancel both leave by hiding the window; the hide message
 * runs Leave, which gives back the edit mode and the lock.
 */
#include "gui/app/AutoZeroDlg.h"

#include <cwchar>

#include "gui/app/DocRegistry.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoDoc.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"

namespace {

// Tare and offset of the weight pages, by their slots in the limits record.
bool TareAndOffsetSlots(int page, int& tare, int& offset) {
    // The slot pair depends on the page: page 2 gives 4 and 5, while pages 3 and 10 share 6 and 7.
    // For another page the outputs stay untouched, so callers must test the result before using
    // them.
    switch (page) {
    case 1: tare = 3, offset = 4; return true;
    case 2: tare = 4, offset = 5; return true;
    case 3:
    case 10: tare = 6, offset = 7; return true;
    default: return false;
    }
}

constexpr uint32_t kWhite = 0xFFFFFFFF;

}  // namespace

void CAutoZeroDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Auto Zero";
    t.cx = 170, t.cy = 474;
    t.items = {
            {L"STATIC", IDC_CAPTION, L"Auto Zero", SS_OWNERDRAW, 0, 7, 7, 156, 12},
            {L"STATIC", IDC_STEP1,
             L"1. Insert the same product near the target weight 10 times (3 minimum)",
             SS_OWNERDRAW, 0, 7, 35, 156, 22},
            {L"STATIC", IDC_COUNT, L"LCD", SS_OWNERDRAW, 0, 7, 60, 156, 30},
            {L"STATIC", IDC_STEP2, L"2. Enter product gross weight", SS_OWNERDRAW, 0, 7, 115, 156,
             10},
            {L"EDIT", IDC_GROSS, L"", 0, 0, 7, 131, 85, 18},
            {L"STATIC", IDC_GROSS_UNIT, L"unit", SS_OWNERDRAW, 0, 97, 135, 30, 10},
            {L"BUTTON", IDC_SET, L"Set", BS_OWNERDRAW, 0, 113, 131, 50, 18},
            {L"STATIC", IDC_STEP3, L"3. Calculated Auto-Zero Correction:", SS_OWNERDRAW, 0, 7, 170,
             156, 10},
            {L"EDIT", IDC_PROPOSAL, L"", 0, 0, 7, 186, 85, 18},
            {L"STATIC", IDC_PROPOSAL_UNIT, L"unit", SS_OWNERDRAW, 0, 97, 189, 30, 10},
            {L"BUTTON", IDC_ACCEPT, L"Accept", BS_OWNERDRAW, 0, 7, 417, 156, 20},
            {L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CAutoZeroDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Auto Zero");
    step1_.SubclassDlgItem(IDC_STEP1, this);
    count_.SubclassDlgItem(IDC_COUNT, this);
    step2_.SubclassDlgItem(IDC_STEP2, this);
    gross_.SubclassDlgItem(IDC_GROSS, this);
    grossUnit_.SubclassDlgItem(IDC_GROSS_UNIT, this);
    set_.SubclassDlgItem(IDC_SET, this);
    step3_.SubclassDlgItem(IDC_STEP3, this);
    proposal_.SubclassDlgItem(IDC_PROPOSAL, this);
    proposalUnit_.SubclassDlgItem(IDC_PROPOSAL_UNIT, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    gross_.SetInputMode(CNorvoEdit::kDecimal);
    gross_.SetFollowUp(&set_);
    proposal_.EnableWindow(0);
    // Same controls in the same order as the array in Start, because rects_[i] belongs to kept[i].
    // The rectangles are taken here, before a Start has moved anything, so the shift of 280
    // applies to the template position and does not add up over repeated starts.
    CWnd* const kept[9] = {&step1_, &count_,  &step2_,    &gross_,       &grossUnit_,
                           &set_,   &step3_,  &proposal_, &proposalUnit_};
    for (size_t i = 0; i < rects_.size(); ++i) rects_[i] = GetChildRect(kept[i], this);
    UpdateControls();
    return 1;
}

void CAutoZeroDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
}

void CAutoZeroDlg::Start(CNorvoDoc* doc, int operatorIndex, int valueId,
                         CPhysicalValueSetupDlg* caller) {
    // Refused before the lock is taken, so a rejected start has nothing to give back.
    if (!doc || operatorIndex < 0 || valueId < 0) return;
    lock_.Enter();
    doc_ = doc;
    operatorIndex_ = operatorIndex;
    valueId_ = valueId;
    caller_ = caller;
    accept_.EnableWindow(0);
    stats_.Reset();
    tare_ = offset_ = 0;
    // -1 marks a value without known tare and offset slots; OnSet then keeps Accept disabled.
    page_ = -1;
    if (PhysicalValueDescription* value = pvpanel::FindValue(doc, valueId)) {
        grossUnit_.SetWindowText(value->Unit);
        proposalUnit_.SetWindowText(value->Unit);
        decimals_ = value->DecimalPlaces;
        PhysicalValueLimits limits;
        value->ReadLimits(limits);
        int tare = 0, offset = 0;
        if (TareAndOffsetSlots(limits.SetupPage, tare, offset)) {
            page_ = limits.SetupPage;
            tare_ = limits.Value(tare);
            offset_ = limits.Value(offset);
        }
    }
    // The panel is reused, so the greying and the fields revealed by an earlier session are undone
    // here.
    step1_.SetForeColor(kWhite);
    count_.SetValue(0);
    counted_ = 0;
    step2Shown_ = false;
    gross_weight_ = 0;
    for (CNorvoStatic* text : {&step2_, &grossUnit_, &step3_, &proposalUnit_}) {
        text->SetForeColor(kWhite);
        text->ShowWindow(SW_HIDE);
    }
    EnableWindowByAccess(&gross_, 1);
    gross_.SetWindowText(L"");
    gross_.ShowWindow(SW_HIDE);
    set_.ShowWindow(SW_HIDE);
    set_.EnableWindow(0);
    proposal_.SetWindowText(L"");
    proposal_.ShowWindow(SW_HIDE);
    if (CNorvoAppDocs* app = GetAppDocs()) app->SetEditMode(true);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const kept[9] = {&step1_, &count_,  &step2_,    &gross_,       &grossUnit_,
                           &set_,   &step3_,  &proposal_, &proposalUnit_};
    for (size_t i = 0; i < rects_.size(); ++i)
        kept[i]->MoveWindow(bottom ? pvpanel::Moved(rects_[i], 280) : rects_[i]);
    ShowDialog();
}

void CAutoZeroDlg::OnImage(ImageInfo* image) {
    // An image without the value's result was not measured: it says nothing of the weight.
    const ResultInfo* result = nullptr;
    for (const ResultInfo* r : image->GetResultInfos())
        if (r && r->valueId == valueId_) {
            result = r;
            break;
        }
    if (!result) return;
    // The offset in force is taken out of the measured value, so the mean is that of a zero
    // offset. The proposal can then replace the old offset instead of being added to it.
    stats_.Add(result->value - offset_, 0);
    count_.SetValue(++counted_);
    count_.Invalidate(0);
    // Three images are the minimum for a mean. The flag makes this happen once per session, so
    // later images still count but do not pull the focus back to the gross field.
    if (counted_ >= 3 && !step2Shown_) {
        SetIndicatorGrey(&step1_);
        for (CWnd* c : {static_cast<CWnd*>(&step2_), static_cast<CWnd*>(&grossUnit_),
                        static_cast<CWnd*>(&set_), static_cast<CWnd*>(&gross_)})
            ShowWindowByAccess(c, SW_SHOW);
        gross_.SetFocus();
        step2Shown_ = true;
    }
}

// Set follows the text as it is typed: with a tare of 20, an entry of 19.9 keeps it disabled and
// 20 enables it. Text that is not a number disables it too.
void CAutoZeroDlg::OnGrossChanged() {
    double gross = 0;
    const bool number = gross_.GetDouble(gross);
    // A gross weight below the tare leaves a negative net weight to match: no product.
    EnableWindowByAccess(&set_, number && gross >= 0 && gross >= tare_);
}

void CAutoZeroDlg::OnSet() {
    SetIndicatorGrey(&step2_);
    SetIndicatorGrey(&grossUnit_);
    gross_.EnableWindow(0);
    set_.ShowWindow(SW_HIDE);
    // Must come before Offset(), which works from gross_weight_ and not from the field.
    gross_.GetDouble(gross_weight_);
    ShowWindowByAccess(&step3_, SW_SHOW);
    // With gross 500, tare 20, offset in force 5 and measured values averaging 475, the statistics
    // hold 470 and the proposal is 500 - 20 - 470 = 10: 470 plus 10 meets the net weight of 480.
    proposal_.SetWindowText(plat::FormatWString(L"%.*f", decimals_, Offset()));
    ShowWindowByAccess(&proposal_, SW_SHOW);
    ShowWindowByAccess(&proposalUnit_, SW_SHOW);
    EnableWindowByAccess(&accept_, page_ >= 0);
}

void CAutoZeroDlg::Accept() {
    int tare = 0, offset = 0;
    const double proposal = Offset();
    if (TareAndOffsetSlots(page_, tare, offset)) {
        const std::wstring product = doc_->GetProductName();
        const bool written = pvpanel::WriteAndRecord(
                doc_, valueId_, [&](PhysicalValueLimits& l) { l.Value(offset) = proposal; },
                [&](const PhysicalValueDescription& v) {
                    return CPhysicalValueSetupDlg::Format2(
                            L"Configuration changed for weight offset '%ls' of product '%ls'",
                            v.Name, product);
                });
        if (!written) return;  // logged; the operator may try again or cancel
    }
    // Hiding goes first, since the hide message releases the editor lock and edit mode before the
    // main panel opens.
    HideDialog();
    CMainFrame* frame = GetMainFrame();
    if (CNorvoDlg* main = frame ? frame->GetPanel(Panel::Main) : nullptr) main->ShowDialog();
}

// Leave does not clear the document, operator and value, so they are still valid arguments for
// reopening the caller after the hide. Without a caller the main panel is shown.
void CAutoZeroDlg::Cancel() {
    HideDialog();
    if (caller_)
        caller_->ShowForValue(doc_, operatorIndex_, valueId_);
    else if (CMainFrame* frame = GetMainFrame(); frame && frame->GetPanel(Panel::Main))
        frame->GetPanel(Panel::Main)->ShowDialog();
}

void CAutoZeroDlg::Leave() {
    // Makes a hide without a running session harmless: edit mode is switched off by the session
    // that switched it on, and not a second time.
    if (!lock_.IsHeld()) return;
    if (CNorvoAppDocs* app = GetAppDocs()) app->SetEditMode(false);
    lock_.Leave();
}

LRESULT CAutoZeroDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_AUTO_ZERO_IMAGE) {
        auto* image = reinterpret_cast<ImageInfo*>(wParam);
        // Images that arrive after the session ended, or from another document, are not counted.
        // The message carries a reference, so the release below is done for them as well.
        if (image && lock_.IsHeld() && reinterpret_cast<CNorvoDoc*>(lParam) == doc_)
            OnImage(image);
        if (image) image->Release();
        return 0;
    }
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (!wParam) Leave();  // every way out gives the lock and the edit mode back once
        return r;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_GROSS:
            if (HIWORD(wParam) == EN_CHANGE) OnGrossChanged();
            return 0;
        case IDC_SET:
            if (set_.IsWindowEnabled()) OnSet();
            return 0;
        case IDC_ACCEPT:
            if (accept_.IsWindowEnabled()) Accept();
            return 0;
        case IDC_CANCEL: Cancel(); return 0;
        default: break;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
