#include "gui/setup/limits/ZOISetpointsDlg.h"

#include "gui/controls/AccessItem.h"
#include "gui/host/LaneDoc.h"
#include "tessaro/core/config/PhysicalValueDescription.h"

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

bool CZOISetpointsDlg::ShowForLearning(LaneDoc* doc, int operatorIndex, int valueId,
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
    if (LaneDocs* app = GetLaneDocs()) app->SetEditMode(false);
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
