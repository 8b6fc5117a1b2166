#include "gui/app/RepeatedProductDlg.h"

#include <cwchar>

#include "gui/app/DocRegistry.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/WeightSetupDlg.h"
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

std::wstring Fixed(int decimals, double v) { return plat::FormatWString(L"%.*f", decimals, v); }

void ShowMain() {
    CMainFrame* frame = GetMainFrame();
    if (CNorvoDlg* main = frame ? frame->GetPanel(Panel::Main) : nullptr) main->ShowDialog();
}

}  // namespace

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

bool CRepeatedProductDlg::Begin(CNorvoDoc* doc, int operatorIndex, int valueId,
                                CPhysicalValueSetupDlg* caller) {
    if (!doc || operatorIndex < 0 || valueId < 0) return false;
    PhysicalValueDescription* value = pvpanel::FindValue(doc, valueId);
    if (!value) return false;
    lock_.Enter();
    doc_ = doc;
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
    if (CNorvoAppDocs* app = GetAppDocs()) app->SetEditMode(true);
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
    if (CNorvoAppDocs* app = GetAppDocs()) app->SetEditMode(false);
    lock_.Leave();
}

LRESULT CRepeatedProductDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == imageMessage_) {
        auto* image = reinterpret_cast<ImageInfo*>(wParam);
        if (image && lock_.IsHeld() && reinterpret_cast<CNorvoDoc*>(lParam) == doc_) OnImage(image);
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

// --- auto-zero -----------------------------------------------------------------------------------

void CAutoZeroDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Auto Zero";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Auto Zero", SS_OWNERDRAW, 0, 7, 7, 156, 12},
               {L"STATIC", IDC_STEP3, L"3. Calculated Auto-Zero Correction:", SS_OWNERDRAW, 0, 7,
                170, 156, 10},
               {L"EDIT", IDC_PROPOSAL, L"", 0, 0, 7, 186, 85, 18},
               {L"STATIC", IDC_PROPOSAL_UNIT, L"unit", SS_OWNERDRAW, 0, 97, 189, 30, 10}};
    AddStepItems(t.items, 113);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CAutoZeroDlg::OnInitDialog() {
    proposal_.SubclassDlgItem(IDC_PROPOSAL, this);
    proposalUnit_.SubclassDlgItem(IDC_PROPOSAL_UNIT, this);
    proposal_.EnableWindow(0);
    results_ = {&proposal_, &proposalUnit_};
    CRepeatedProductDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Auto Zero");
    return 1;
}

bool CAutoZeroDlg::Start(CNorvoDoc* doc, int operatorIndex, int valueId,
                         CPhysicalValueSetupDlg* caller) {
    if (!Begin(doc, operatorIndex, valueId, caller)) return false;
    proposalUnit_.SetWindowText(grossUnit_.GetWindowText());
    proposal_.SetWindowText(L"");
    grossWeight_ = 0;
    int tare = 0, offset = 0;
    page_ = WeightTareAndOffsetSlots(opening_.SetupPage, tare, offset) && opening_.SetupPage != 0
                    ? opening_.SetupPage
                    : -1;
    tare_ = page_ >= 0 ? opening_.Value(tare) : 0.0;
    PlaceSteps(280, 280, 280);
    ShowDialog();
    return true;
}

void CAutoZeroDlg::OnSet() {
    SetIndicatorGrey(&step2_);
    SetIndicatorGrey(&grossUnit_);
    gross_.EnableWindow(0);
    set_.ShowWindow(SW_HIDE);
    gross_.GetDouble(grossWeight_);
    ShowWindowByAccess(&step3_, SW_SHOW);
    proposal_.SetWindowText(Fixed(decimals_, Offset()));
    ShowWindowByAccess(&proposal_, SW_SHOW);
    ShowWindowByAccess(&proposalUnit_, SW_SHOW);
    EnableWindowByAccess(&accept_, page_ >= 0);
}

void CAutoZeroDlg::Accept() {
    int tare = 0, offset = 0;
    const double proposal = Offset();
    if (WeightTareAndOffsetSlots(page_, tare, offset)) {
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
    HideDialog();
    ShowMain();
}

// --- zone of indecision --------------------------------------------------------------------------

void CZOISetpointsDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"ZOI Setpoints Adjustment";
    t.cx = 170, t.cy = 474;
    t.items = {
            {L"STATIC", IDC_CAPTION, L"ZOI Setpoints Adjustment", SS_OWNERDRAW, 0, 7, 7, 156, 10},
            {L"STATIC", IDC_STEP3,
             L"3. Press 'Accept' if you want the Setpoints to be adjusted as shown below",
             SS_OWNERDRAW, 0, 7, 170, 156, 36},
            {L"STATIC", 3784, L"old", SS_OWNERDRAW, 0, 7, 357, 60, 9},
            {L"STATIC", 3785, L"new", SS_OWNERDRAW, 0, 70, 357, 60, 9}};
    const UINT labels[3] = {3578, 3573, 3574}, units[3] = {3565, 3566, 3567};
    const wchar_t* texts[3] = {L"Offset", L"TU1", L"TU2"};
    for (int i = 0; i < 3; ++i) {
        const int y = 230 + 45 * i;
        t.items.push_back({L"STATIC", labels[i], texts[i], SS_OWNERDRAW, 0, 7, y, 156, 10});
        t.items.push_back({L"EDIT", kOld[i], L"", 0, 0, 7, y + 15, 60, 18});
        t.items.push_back({L"EDIT", kNew[i], L"", 0, 0, 70, y + 15, 60, 18});
        t.items.push_back({L"STATIC", units[i], L"unit", SS_OWNERDRAW, 0, 138, y + 19, 25, 10});
    }
    AddStepItems(t.items, 114);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CZOISetpointsDlg::OnInitDialog() {
    const UINT labels[5] = {3578, 3573, 3574, 3784, 3785}, units[3] = {3565, 3566, 3567};
    results_.clear();
    for (int i = 0; i < 3; ++i) {
        old_[i].SubclassDlgItem(kOld[i], this);
        new_[i].SubclassDlgItem(kNew[i], this);
        old_[i].EnableWindow(0);
        new_[i].EnableWindow(0);
        units_[i].SubclassDlgItem(units[i], this);
        results_.insert(results_.end(), {&old_[i], &new_[i], &units_[i]});
    }
    for (int i = 0; i < 5; ++i) {
        labels_[i].SubclassDlgItem(labels[i], this);
        results_.push_back(&labels_[i]);
    }
    CRepeatedProductDlg::OnInitDialog();
    GetCaption().SetWindowText(L"ZOI Setpoints Adjustment");
    return 1;
}

bool CZOISetpointsDlg::ShowForLearning(CNorvoDoc* doc, int operatorIndex, int valueId,
                                       CPhysicalValueSetupDlg* caller) {
    if (!Begin(doc, operatorIndex, valueId, caller)) return false;
    for (CNorvoStatic& unit : units_) unit.SetWindowText(grossUnit_.GetWindowText());
    computed_ = false;
    PlaceSteps(90, 80, 60);
    ShowDialog();
    return true;
}

void CZOISetpointsDlg::ShowResults(int command) {
    for (CWnd* w : results_) ShowWindowByAccess(w, command);
}

void CZOISetpointsDlg::OnSet() {
    SetIndicatorGrey(&step2_);
    SetIndicatorGrey(&grossUnit_);
    gross_.EnableWindow(0);
    set_.EnableWindow(0);
    if (CNorvoAppDocs* app = GetAppDocs()) app->SetEditMode(false);
    PhysicalValueDescription* value = pvpanel::FindValue(doc_, valueId_);
    if (!value) return;
    PhysicalValueLimits old;
    value->ReadLimits(old);
    limits_ = old;
    if (limits_.SetupPage != 0) return;  // only the EU value has a zone of indecision
    double gross = 0;
    gross_.GetDouble(gross);
    const double t = TolerableNegativeError(limits_.Value(1));
    // The previous zone comes out first, so repeated adjustments do not climb.
    if (const double z0 = old.Value(8); z0 > t / 4) {
        limits_.Value(4) -= z0 / 2 - t / 8;
        limits_.Value(5) -= z0 / 2 - t / 8;
    }
    limits_.Value(7) = gross - stats_.Mean(0) - old.Value(6);
    const double z = 6 * stats_.StdDev(0);
    if (z > t / 4) {
        limits_.Value(4) += z / 2 - t / 8;
        limits_.Value(5) += z / 2 - t / 8;
    }
    limits_.Value(8) = z;
    const int slots[3] = {7, 4, 5};
    for (int i = 0; i < 3; ++i) {
        old_[i].SetWindowText(Fixed(decimals_, old.Value(slots[i])));
        new_[i].SetWindowText(Fixed(decimals_, limits_.Value(slots[i])));
    }
    ShowResults(SW_SHOW);
    computed_ = true;
    EnableWindowByAccess(&accept_, 1);
}

void CZOISetpointsDlg::Accept() {
    if (computed_) {
        const PhysicalValueLimits computed = limits_;
        const std::wstring product = doc_->GetProductName();
        const bool written = pvpanel::WriteAndRecord(
                doc_, valueId_,
                [&](PhysicalValueLimits& l) {
                    for (int slot : {4, 5, 7, 8}) l.Value(slot) = computed.Value(slot);
                },
                [&](const PhysicalValueDescription& v) {
                    return CPhysicalValueSetupDlg::Format2(
                            L"Configuration changed for zone of indecision '%ls' of product "
                            L"'%ls'",
                            v.Name, product);
                });
        if (!written) return;  // logged; the operator may try again or cancel
    }
    Cancel();
}
