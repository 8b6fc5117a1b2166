#include "gui/setup/limits/RepeatedProductDlg.h"

#include <cwchar>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/WindowRects.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"

bool WeightTareAndOffsetSlots(int page, int& tare, int& offset) {
    switch (page) {
    case 0: tare = 6, offset = 7; return true;
    case 1: tare = 3, offset = 4; return true;
    case 2: tare = 4, offset = 5; return true;
    case 3:
    case 10: tare = 6, offset = 7; return true;
    default: return false;
    }
}

namespace {

constexpr uint32_t kTextWhite = 0xFFFFFFFF;

}  // namespace

std::wstring CRepeatedProductDlg::Fixed(int decimals, double v) {
    return plat::FormatWString(L"%.*f", decimals, v);
}

void CRepeatedProductDlg::ShowMain() {
    if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
}

// --- the shared steps ----------------------------------------------------------------------------

void CRepeatedProductDlg::AddStepItems(std::vector<ui::DialogItem>& items, int setX) {
    const ui::DialogItem steps[] = {
            {L"STATIC", IDC_STEP1,
             L"1. Insert the same product near the target weight 10 times (3 minimum)",
             SS_OWNERDRAW, 0, 7, 35, 156, 22},
            {L"BUTTON", IDC_COUNT, L"LCD", BS_OWNERDRAW, 0, 7, 60, 156, 30},
            {L"STATIC", IDC_STEP2, L"2. Enter product gross weight", SS_OWNERDRAW, 0, 7, 115, 156,
             10},
            {L"EDIT", IDC_GROSS, L"", 0, 0, 7, 131, 85, 18},
            {L"STATIC", IDC_GROSS_UNIT, L"unit", SS_OWNERDRAW, 0, 97, 135, 30, 10},
            {L"BUTTON", IDC_SET, L"Set", BS_OWNERDRAW, 0, setX, 131, 50, 18},
            {L"BUTTON", IDC_ACCEPT, L"Accept", BS_OWNERDRAW, 0, 7, 417, 156, 20},
            {L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    items.insert(items.end(), std::begin(steps), std::end(steps));
}

BOOL CRepeatedProductDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    step1_.SubclassDlgItem(IDC_STEP1, this);
    count_.SubclassDlgItem(IDC_COUNT, this);
    step2_.SubclassDlgItem(IDC_STEP2, this);
    gross_.SubclassDlgItem(IDC_GROSS, this);
    grossUnit_.SubclassDlgItem(IDC_GROSS_UNIT, this);
    set_.SubclassDlgItem(IDC_SET, this);
    step3_.SubclassDlgItem(IDC_STEP3, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    gross_.SetInputMode(CNorvoEdit::kDecimal);
    gross_.SetFollowUp(&set_);
    CWnd* const steps[6] = {&step1_, &count_, &step2_, &gross_, &grossUnit_, &set_};
    for (size_t i = 0; i < stepRects_.size(); ++i) stepRects_[i] = GetChildRect(steps[i], this);
    results_.insert(results_.begin(), &step3_);
    for (CWnd* w : results_) resultRects_.push_back(GetChildRect(w, this));
    UpdateControls();
    return 1;
}

void CRepeatedProductDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
}

bool CRepeatedProductDlg::Begin(LaneDoc* doc, int operatorIndex, int valueId,
                                CPhysicalValueSetupDlg* caller) {
    if (!doc || operatorIndex < 0 || valueId < 0) return false;
    PhysicalValueDescription* value = pvpanel::FindValue(doc, valueId);
    if (!value) return false;
    lock_.Enter();
    doc_ = doc;
    docTag_ = doc ? doc->GetMessageTag() : 0;
    operatorIndex_ = operatorIndex;
    valueId_ = valueId;
    caller_ = caller;
    decimals_ = value->DecimalPlaces;
    grossUnit_.SetWindowText(value->Unit);
    opening_ = PhysicalValueLimits();
    value->ReadLimits(opening_);
    int tare = 0, offset = 0;
    openingOffset_ = WeightTareAndOffsetSlots(opening_.SetupPage, tare, offset)
                             ? opening_.Value(offset)
                             : 0.0;
    stats_.Reset();
    counted_ = 0;
    step2Shown_ = false;
    count_.SetValue(0);
    step1_.SetForeColor(kTextWhite);
    for (CNorvoStatic* text : {&step2_, &grossUnit_, &step3_}) {
        text->SetForeColor(kTextWhite);
        text->ShowWindow(SW_HIDE);
    }
    gross_.ShowWindow(SW_HIDE);
    gross_.SetWindowText(L"");
    EnableWindowByAccess(&gross_, 1);
    set_.ShowWindow(SW_HIDE);
    set_.EnableWindow(0);
    for (CWnd* w : results_) w->ShowWindow(SW_HIDE);
    accept_.EnableWindow(0);
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(true);
    return true;
}

void CRepeatedProductDlg::PlaceSteps(int firstDy, int grossDy, int restDy) {
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const steps[6] = {&step1_, &count_, &step2_, &gross_, &grossUnit_, &set_};
    for (size_t i = 0; i < stepRects_.size(); ++i)
        steps[i]->MoveWindow(bottom ? pvpanel::Moved(stepRects_[i], i < 2 ? firstDy : grossDy)
                                    : stepRects_[i]);
    for (size_t i = 0; i < results_.size(); ++i)
        results_[i]->MoveWindow(bottom ? pvpanel::Moved(resultRects_[i], restDy) : resultRects_[i]);
}

void CRepeatedProductDlg::OnImage(ImageInfo* image) {
    // An image without the value's result was not measured: it says nothing of the weight.
    const ResultInfo* result = nullptr;
    for (const ResultInfo* r : image->GetResultInfos())
        if (r && r->valueId == valueId_) {
            result = r;
            break;
        }
    if (!result) return;
    stats_.Add(result->value - openingOffset_, 0);
    count_.SetValue(++counted_);
    count_.Invalidate(0);
    if (counted_ >= 3 && !step2Shown_) {
        SetIndicatorGrey(&step1_);
        for (CWnd* c : {static_cast<CWnd*>(&step2_), static_cast<CWnd*>(&grossUnit_),
                        static_cast<CWnd*>(&set_), static_cast<CWnd*>(&gross_)})
            ShowWindowByAccess(c, SW_SHOW);
        gross_.SetFocus();
        step2Shown_ = true;
    }
}

void CRepeatedProductDlg::Cancel() {
    HideDialog();
    if (caller_ && pvpanel::FindValue(doc_, valueId_))
        caller_->ShowForValue(doc_, operatorIndex_, valueId_);
    else
        ShowMain();
}

void CRepeatedProductDlg::Leave() {
    if (!lock_.IsHeld()) return;
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
    lock_.Leave();
}

LRESULT CRepeatedProductDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == imageMessage_) {
        auto* image = reinterpret_cast<ImageInfo*>(wParam);
        if (image && lock_.IsHeld() && lParam == docTag_) OnImage(image);
        if (image) image->Release();  // the reference the sender added, on every path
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
            if (HIWORD(wParam) == EN_CHANGE) {
                double gross = 0;
                const bool number = gross_.GetDouble(gross);
                EnableWindowByAccess(&set_, number && GrossUsable(gross));
            }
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
