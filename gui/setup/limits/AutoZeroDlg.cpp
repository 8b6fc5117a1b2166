/*
 * Proposes a weight offset from repeated passes of one product and stores it when the operator
 * accepts. Start resets the panel and reads the tare, OnSet takes the typed gross weight and shows
 * the proposal, and Accept writes it into the value's limits. The last two share Offset(): gross
 * less tare less the mean.
 */
#include "gui/setup/limits/AutoZeroDlg.h"

#include "gui/controls/AccessItem.h"
#include "gui/host/LaneDoc.h"
#include "tessaro/core/config/PhysicalValueDescription.h"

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
    // The proposal is computed, not typed, so its edit stays disabled.
    proposal_.EnableWindow(0);
    results_ = {&proposal_, &proposalUnit_};
    CRepeatedProductDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Auto Zero");
    return 1;
}

bool CAutoZeroDlg::Start(LaneDoc* doc, int operatorIndex, int valueId,
                         CPhysicalValueSetupDlg* caller) {
    if (!Begin(doc, operatorIndex, valueId, caller)) return false;
    proposalUnit_.SetWindowText(grossUnit_.GetWindowText());
    proposal_.SetWindowText(L"");
    grossWeight_ = 0;
    int tare = 0, offset = 0;
    // A setup page without tare and offset slots, or page 0, leaves page_ at -1: the tare then
    // counts as 0 and OnSet keeps Accept disabled.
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
    // Offset() uses grossWeight_, so the edit is read before the proposal is formatted: gross 520,
    // tare 20 and a mean of 490 propose 10.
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
        // Only the offset slot changes, and it receives the computed number, not the text shown in
        // the edit.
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

