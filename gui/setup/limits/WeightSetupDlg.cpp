/*
 * Builds and runs the setup panels for weight limits: zone weights, EU average weight and
 * moving-average weight. A panel registers its dialog template, binds the controls in
 * OnInitDialog, copies the limits of a value into its edits in Load and takes them out again in
 * Fill. Taps and edits arrive in OnEdited, which adjusts dependent fields and calls Validate; that
 * highlights entries breaking a rule and decides whether OK and the two lead buttons are usable.
 * Load and Fill reach the limits through numbered slots whose meaning depends on SetupPage, so the
 * two must stay in step. Load does not validate, which is why OnShown does.
 */
#include "gui/setup/limits/WeightSetupDlg.h"

#include <cfloat>
#include <string>

#include "gui/host/PanelShell.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "tessaro/core/config/PhysicalValueDescription.h"

namespace pvweight {

using Item = ui::DialogItem;

CNorvoDlg* PanelOf(Panel panel) {
    return ShellPanel(panel);
}

// Auto Zero or ZOI Setpoints, and Learn Weight, at their places for the layout.
void PlaceButtons(CWnd& upper, const CRect& upperRect, CWnd& learn, const CRect& learnRect) {
    // The setting is read again on each call, so a layout change takes effect the next time a
    // panel is shown. The bottom places are fixed rectangles of 234 by 33, 15 apart; otherwise the
    // buttons go back to the places saved from the template.
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    upper.MoveWindow(bottom ? CRect(11, 533, 245, 566) : upperRect);
    learn.MoveWindow(bottom ? CRect(11, 581, 245, 614) : learnRect);
}

// The check boxes are created with BS_OWNERDRAW, a style for which Windows keeps no check state of
// its own, so the click handlers have to flip it here.
void Toggle(CNorvoCheckbox& box) { box.SetCheck(box.GetCheck() ? 0 : 1, true); }

}  // namespace pvweight

// --- shared ---------------------------------------------------------------------------------------

void CWeightSetupBase::BindLeadButtons(UINT leadId) {
    // The buttons must be bound before their rectangles are read, and the rectangles read before
    // PlaceLeadButtons first moves anything. Run after a move, this would save the bottom places
    // as the template ones and the normal layout would be lost.
    learn_.SubclassDlgItem(IDC_LEARN_WEIGHT, this);
    lead_.SubclassDlgItem(leadId, this);
    learnRect_ = ChildRect(learn_);
    leadRect_ = ChildRect(lead_);
}

void CWeightSetupBase::PlaceLeadButtons() {
    ShowLearnWeightButton(learn_, FindValue());
    ShowWindowByAccess(&lead_, SW_SHOW);
    pvweight::PlaceButtons(lead_, leadRect_, learn_, learnRect_);
}

void CWeightSetupBase::EnableLeadButtons(bool valid, CNorvoDlg* lead) {
    // Both leads need valid limits as well as a target panel, so they go off together with OK as
    // soon as an entry breaks a rule.
    EnableByRules(learn_, valid && LearnWeightPanel());
    EnableByRules(lead_, valid && lead);
}

// The result says whether the id belonged to one of the two buttons, not whether the panel was
// left: a tap on a disabled button is used up without effect. Only Learn Weight passes on the
// caption id; the other lead passes 0.
bool CWeightSetupBase::LeadTapped(UINT id, CNorvoDlg* lead, UINT learnCaptionId) {
    if (id == IDC_LEARN_WEIGHT) {
        if (learn_.IsWindowEnabled()) LeaveTo(LearnWeightPanel(), learnCaptionId);
        return true;
    }
    // The id is asked of the bound control because it differs between panels: Auto Zero on the
    // zone and moving-average panels, ZOI Setpoints on the EU panel.
    if (id == UINT(lead_.GetDlgCtrlID())) {
        if (lead_.IsWindowEnabled()) LeaveTo(lead, 0);
        return true;
    }
    return false;
}

// --- 2-, 3- and 5-zone weights ------------------------------------------------------------------

namespace {

// These tables, kZoneTexts, kZoneTops and kEdits share one row index: 0 high reject, 1 high
// accept, 2 nominal, 3 low accept, 4 low reject, 5 tare, 6 offset. ZoneRows, Load, Fill and the
// member arrays use the same numbers, so a row can only be moved or inserted in all of them
// together.
constexpr UINT kZoneLabels[CWeight5ZoneDlg::kRows] = {3590, 3596, 3570, 3592, 3588, 3575, 3578};
constexpr UINT kZoneUnits[CWeight5ZoneDlg::kRows] = {3595, 3594, 3585, 3586, 3587, 3599, 3601};
constexpr const wchar_t* kZoneTexts[CWeight5ZoneDlg::kRows] = {L"High Reject Weight",
                                                               L"High Accept Weight",
                                                               L"Nominal Weight",
                                                               L"Low Accept Weight",
                                                               L"Low Reject Weight",
                                                               L"Tare",
                                                               L"Offset"};
constexpr int kZoneTops[CWeight5ZoneDlg::kRows] = {55, 90, 125, 160, 195, 230, 265};

// The rows a page judges, highest first.
std::vector<int> ZoneRows(int page) {
    // Tare and offset are in no list, as they take no part in the ordering. Any page other than 1
    // to 3 gives an empty list, which leaves Validate nothing to object to.
    switch (page) {
    case 1: return {2, 4};
    case 2: return {0, 2, 4};
    case 3: return {0, 1, 2, 3, 4};
    default: return {};
    }
}

}  // namespace

void CWeight5ZoneDlg::AddTemplate() {
    AddTexts();
    std::vector<pvweight::Item> items;
    std::vector<pvpanel::LimitRow> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back(
                {kZoneLabels[i], kZoneTexts[i], kEdits[i], kZoneUnits[i], L"g", kZoneTops[i]});
    pvpanel::AddRows(items, rows, {10, 15, 100, 14, 115, 15, 30, 12});
    items.push_back(
            {L"BUTTON", IDC_AUTO_MEAN, L"Auto Mean Correction", BS_OWNERDRAW, 0, 7, 306, 156, 10});
    items.push_back(
            {L"BUTTON", IDC_LEARN_WEIGHT, L"Learn Weight...", BS_OWNERDRAW, 0, 7, 357, 156, 20});
    items.push_back({L"BUTTON", IDC_AUTO_ZERO, L"Auto Zero...", BS_OWNERDRAW, 0, 7, 387, 156, 20});
    pvpanel::AddPanelTemplate(IDD, L"5-Zone Weight Setup", std::move(items), 327);
}

CNorvoEdit& CWeight5ZoneDlg::GetEdit(UINT id) {
    for (int i = 0; i < kRows; ++i)
        if (kEdits[i] == id) return edits_[i];
    // An id that matches no row falls through to the offset edit, so a wrong id yields a real
    // control rather than an error.
    return edits_[kRows - 1];
}

BOOL CWeight5ZoneDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    for (int i = 0; i < kRows; ++i) {
        labels_[i].SubclassDlgItem(kZoneLabels[i], this);
        labels_[i].SetFontSize(14);
        units_[i].SubclassDlgItem(kZoneUnits[i], this);
        units_[i].SetFontSize(14);
        edits_[i].SubclassDlgItem(kEdits[i], this);
        edits_[i].SetInputMode(CNorvoEdit::kDecimal);
    }
    // This replaces the mode set in the loop, so it has to come after it. Offset is the one row
    // that accepts a minus sign.
    edits_[6].SetInputMode(CNorvoEdit::kDecimal | CNorvoEdit::kSigned);
    // Tare and offset are for display only, in line with ZoneRows not judging them and Fill not
    // writing them.
    edits_[5].EnableWindow(0);
    edits_[6].EnableWindow(0);
    autoMean_.SubclassDlgItem(IDC_AUTO_MEAN, this);
    BindLeadButtons(IDC_AUTO_ZERO);
    UpdateControls();
    return 1;
}

void CWeight5ZoneDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    // The controls form a closed ring: (i + 10) % 11 is the one before and (i + 1) % 11 the one
    // after, so for i = 0 they are Cancel and row 1. Learn Weight is the exception, leading back
    // to the offset edit instead of the check box. The modulus and the loop bound must follow the
    // size of the array.
    CWnd* const ring[11] = {&edits_[0], &edits_[1], &edits_[2], &edits_[3], &edits_[4], &edits_[5],
                            &edits_[6], &autoMean_, &learn_,    &ok_,       &cancel_};
    for (int i = 0; i < 11; ++i)
        nav.AddControl(ring[i], nullptr, ring[i] == &learn_ ? &edits_[6] : ring[(i + 10) % 11],
                       nullptr, ring[(i + 1) % 11]);
}

// Spreads the numbered limits over the seven fixed rows. The numbering is packed per page, so the
// same row has different slots: nominal is Value(1) on page 1, Value(2) on page 2 and Value(3) on
// page 3.
void CWeight5ZoneDlg::Load(PhysicalValueDescription* value) {
    // Another page (the auto-zero panel returns here for any weight) keeps what was shown.
    if (!value || value->SetupPage < 1 || value->SetupPage > 3) {
        // A null value keeps the current page. A value of a foreign page still sets page_, which
        // makes ZoneRows empty, while edits, title and row visibility stay as they are.
        page_ = value ? value->SetupPage : page_;
        return;
    }
    page_ = value->SetupPage;
    PhysicalValueLimits l;
    value->ReadLimits(l);
    for (CNorvoStatic& unit : units_) unit.SetWindowText(value->Unit);
    // Starting from zero matters on pages 1 and 2: the rows they do not use are written to their
    // hidden edits too, and so get 0 rather than what an earlier page left there.
    double v[kRows] = {};
    const wchar_t* title = L"5-Zone Weight Setup";
    if (page_ == 1) {
        title = L"2-Zone Weight Setup";
        v[2] = l.Value(1), v[4] = l.Value(2), v[5] = l.Value(3), v[6] = l.Value(4);
    } else if (page_ == 2) {
        title = L"3-Zone Weight Setup";
        v[0] = l.Value(1), v[2] = l.Value(2), v[4] = l.Value(3), v[5] = l.Value(4),
        v[6] = l.Value(5);
    } else {
        for (int i = 0; i < kRows; ++i) v[i] = l.Value(i + 1);
    }
    GetCaption().SetWindowText(title);
    // The auto mean flag is read from and written to byte (8, 0) on page 3 only; on the other
    // pages the box is simply cleared.
    autoMean_.SetCheck(page_ == 3 ? l.Byte(8, 0) : 0, true);
    // High reject appears from page 2 on and the two accept limits on page 3 only; the remaining
    // four rows are common to all three pages.
    const bool shown[kRows] = {page_ >= 2, page_ == 3, true, page_ == 3, true, true, true};
    for (int i = 0; i < kRows; ++i) {
        const int show = shown[i] ? SW_SHOW : SW_HIDE;
        ShowWindowByAccess(&labels_[i], show);
        ShowWindowByAccess(&edits_[i], show);
        ShowWindowByAccess(&units_[i], show);
        SetNumber(edits_[i], v[i]);
    }
    const std::vector<int> rows = ZoneRows(page_);
    // The chain is linked again on each load because the visible rows change with the page. On
    // page 2 it runs from high reject to nominal to low reject and then to OK, passing over the
    // hidden accept limits.
    for (size_t i = 0; i + 1 < rows.size(); ++i) edits_[rows[i]].SetFollowUp(&edits_[rows[i + 1]]);
    if (!rows.empty()) edits_[rows.back()].SetFollowUp(&ok_);
}

void CWeight5ZoneDlg::OnShown() {
    PlaceLeadButtons();
    // Load only fills the edits, so the highlights and the state of the buttons are brought up to
    // date here.
    Validate();
}

// Compares each judged row with all the others, not just its neighbours, and highlights both sides
// of a conflict. With 110, 100 and 105 on page 2, nominal 100 lies below low reject 105, so those
// two are highlighted while 110 stays plain. Equal values pass. With no rows to judge, the result
// is valid.
void CWeight5ZoneDlg::Validate() {
    const std::vector<int> rows = ZoneRows(page_);
    bool all = true;
    // Each limit keeps its place in the order against every other limit of the page.
    for (size_t i = 0; i < rows.size(); ++i) {
        const double v = Number(edits_[rows[i]]);
        bool ok = true;
        for (size_t j = 0; j < rows.size(); ++j) {
            const double w = Number(edits_[rows[j]]);
            if ((j < i && w < v) || (j > i && w > v)) ok = false;
        }
        edits_[rows[i]].SetHighlight(!ok);
        all = all && ok;
    }
    EnableByRules(ok_, all);
    EnableLeadButtons(all, pvweight::PanelOf(Panel::AutoZero));
}

// The page is taken from the limits being written, not from page_, so the slots fit the record.
// This is the reverse of the mapping in Load; rows that a page does not have are read from the
// edits but not stored.
void CWeight5ZoneDlg::Fill(PhysicalValueLimits& l) {
    double v[kRows];
    for (int i = 0; i < kRows; ++i) v[i] = Number(edits_[i]);
    // Tare and offset are shown, not edited: they go back as read.
    switch (l.SetupPage) {
    case 1: l.Value(1) = v[2], l.Value(2) = v[4]; break;
    case 2: l.Value(1) = v[0], l.Value(2) = v[2], l.Value(3) = v[4]; break;
    case 3:
        for (int i = 0; i < 5; ++i) l.Value(i + 1) = v[i];
        l.Byte(8, 0) = autoMean_.GetCheck() ? 1 : 0;
        break;
    default: break;
    }
}

std::wstring CWeight5ZoneDlg::EventText(const PhysicalValueDescription& value,
                                        const std::wstring& product) const {
    switch (value.SetupPage) {
    case 1:
        return Format2(L"Configuration changed for 2-zone weight '%ls' of product '%ls'",
                       value.Name, product);
    case 2:
        return Format2(L"Configuration changed for 3-zone weight '%ls' of product '%ls'",
                       value.Name, product);
    case 3:
        return Format2(L"Configuration changed for 5-zone weight '%ls' of product '%ls'",
                       value.Name, product);
    case 10:
        return Format2(L"Configuration changed for moving average weight '%ls' of product '%ls'",
                       value.Name, product);
    default:
        // Format2 takes two strings, but this text needs the page number and only one name. The
        // number is therefore built into the format itself, the product fills the first
        // placeholder and an empty string the second. The temporary string lives until the call
        // has returned.
        return Format2((L"Configuration changed for weight of type " +
                        std::to_wstring(value.SetupPage) + L" of product '%ls'%ls")
                               .c_str(),
                       product, L"");
    }
}

bool CWeight5ZoneDlg::OnEdited(UINT id) {
    if (id == IDC_AUTO_MEAN) {
        pvweight::Toggle(autoMean_);
        return true;
    }
    // Leaving for another panel changes no limit, so it reports false, unlike the check box and
    // the edits, which report true.
    if (LeadTapped(id, pvweight::PanelOf(Panel::AutoZero), IDS_LEARN_WEIGHT)) return false;
    for (UINT edit : kEdits)
        if (edit == id) {
            Validate();
            return true;
        }
    return false;
}

// --- EU weight -----------------------------------------------------------------------------------

void CWeightEUDlg::AddTemplate() {
    AddTexts();
    struct Row {
        UINT label;
        const wchar_t* text;
        UINT edit, unit;
        int y;
    } rows[7] = {{3570, L"Nominal Weight", IDC_NOMINAL, 3563, 50},
                 {3571, L"Target Weight", IDC_TARGET, 3564, 80},
                 {3572, L"High Reject Weight", IDC_HIGH_REJECT, 3565, 110},
                 {3573, L"TU1 Reject Weight", IDC_TU1, 0, 140},
                 {3574, L"TU2 Reject Weight", IDC_TU2, 0, 170},
                 {3787, L"Tare Weight", IDC_TARE, 3566, 200},
                 {3584, L"Offset", IDC_OFFSET, 3567, 230}};
    std::vector<pvweight::Item> items;
    for (const Row& r : rows) {
        items.push_back({L"STATIC", r.label, r.text, SS_OWNERDRAW, 0, 7, r.y, 156, 9});
        items.push_back({L"EDIT", r.edit, L"", 0, 0, 62, r.y + 10, 46, 13});
        // TU1 and TU2 have unit id 0 and get no unit text, since the space to the right of their
        // edits is taken by the sign and the upper bound added below.
        if (r.unit)
            items.push_back({L"STATIC", r.unit, L"g", SS_OWNERDRAW, 0, 113, r.y + 11, 50, 9});
    }
    // Lower bounds left of target, high reject, TU1 and TU2; upper bounds right of TU1 and TU2.
    const UINT lowBounds[4] = {3606, 3607, 3608, 3610}, lowSigns[4] = {3598, 3600, 3602, 3604};
    const int lowTops[4] = {90, 120, 150, 180};
    for (int i = 0; i < 4; ++i) {
        items.push_back({L"STATIC", lowBounds[i], L"", SS_OWNERDRAW, 0, 7, lowTops[i], 46, 13});
        items.push_back(
                {L"STATIC", lowSigns[i], L"\u2264", SS_OWNERDRAW, 0, 53, lowTops[i], 9, 12});
    }
    items.push_back({L"STATIC", 3603, L"\u2264", SS_OWNERDRAW, 0, 109, 150, 8, 12});
    items.push_back({L"STATIC", 3609, L"", SS_OWNERDRAW, 0, 117, 150, 46, 13});
    items.push_back({L"STATIC", 3605, L"\u2264", SS_OWNERDRAW, 0, 109, 180, 8, 12});
    items.push_back({L"STATIC", 3611, L"", SS_OWNERDRAW, 0, 117, 180, 46, 13});
    items.push_back(
            {L"BUTTON", IDC_AUTO_MEAN, L"Auto Mean Correction", BS_OWNERDRAW, 0, 7, 270, 156, 10});
    items.push_back(
            {L"BUTTON", IDC_REJECT_HIGH, L"Reject High Weights", BS_OWNERDRAW, 0, 7, 290, 156, 10});
    items.push_back(
            {L"BUTTON", IDC_LEARN_WEIGHT, L"Learn Weight...", BS_OWNERDRAW, 0, 7, 357, 156, 20});
    items.push_back({L"BUTTON", IDC_ZOI, L"ZOI Setpoints...", BS_OWNERDRAW, 0, 7, 387, 156, 20});
    pvpanel::AddPanelTemplate(IDD, L"EU Weight Setup", std::move(items), 327);
    // Cancel is 3381 on this panel.
    ui::DialogTemplate t = *ui::AppModule().FindDialog(IDD);
    for (pvweight::Item& item : t.items)
        if (item.id == IDC_CANCEL) item.id = IDC_EU_CANCEL;
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoEdit& CWeightEUDlg::GetEdit(UINT id) {
    switch (id) {
    case IDC_NOMINAL: return nominal_;
    case IDC_TARGET: return target_;
    case IDC_HIGH_REJECT: return high_;
    case IDC_TU1: return tu1_;
    case IDC_TU2: return tu2_;
    case IDC_TARE: return tare_;
    default: return offset_;
    }
}

BOOL CWeightEUDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    const UINT labels[7] = {3570, 3571, 3572, 3573, 3574, 3787, 3584};
    const UINT units[5] = {3563, 3564, 3565, 3566, 3567};
    const UINT signs[6] = {3598, 3600, 3602, 3603, 3604, 3605};
    for (int i = 0; i < 7; ++i) labels_[i].SubclassDlgItem(labels[i], this);
    for (int i = 0; i < 5; ++i) {
        units_[i].SubclassDlgItem(units[i], this);
        units_[i].SetFontSize(13);
    }
    for (int i = 0; i < 6; ++i) {
        bounds_[i].SubclassDlgItem(kBounds[i], this);
        bounds_[i].SetFontSize(12);
        signs_[i].SubclassDlgItem(signs[i], this);
    }
    const UINT edits[7] = {IDC_NOMINAL, IDC_TARGET, IDC_HIGH_REJECT, IDC_TU1,
                           IDC_TU2,     IDC_TARE,   IDC_OFFSET};
    for (UINT id : edits) {
        GetEdit(id).SubclassDlgItem(id, this);
        GetEdit(id).SetInputMode(CNorvoEdit::kDecimal);
    }
    // Must follow the loop, which gives every edit, this one included, the unsigned mode.
    offset_.SetInputMode(CNorvoEdit::kDecimal | CNorvoEdit::kSigned);
    tare_.EnableWindow(0);
    offset_.EnableWindow(0);
    // Read together, these links run from the highest limit to the lowest: high reject, target,
    // nominal, TU1, TU2, then OK.
    nominal_.SetFollowUp(&tu1_);
    tu1_.SetFollowUp(&tu2_);
    tu2_.SetFollowUp(&ok_);
    high_.SetFollowUp(&target_);
    target_.SetFollowUp(&nominal_);
    autoMean_.SubclassDlgItem(IDC_AUTO_MEAN, this);
    rejectHigh_.SubclassDlgItem(IDC_REJECT_HIGH, this);
    euCancel_.SubclassDlgItem(IDC_EU_CANCEL, this);
    BindLeadButtons(IDC_ZOI);
    UpdateControls();
    return 1;
}

void CWeightEUDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&nominal_);
    CWnd* const ring[12] = {&nominal_,  &target_,     &high_,  &tu1_,  &tu2_, &offset_,
                            &autoMean_, &rejectHigh_, &learn_, &lead_, &ok_,  &euCancel_};
    for (int i = 0; i < 12; ++i)
        nav.AddControl(ring[i], nullptr, ring[(i + 11) % 12], nullptr, ring[(i + 1) % 12]);
}

// Enter in a dialog arrives as OnOK. Instead of accepting the panel, it is turned into a click on
// the focused button, sent as the same WM_COMMAND that a tap would cause, with the id in the low
// word and BN_CLICKED in the high word. With the focus in an edit or nowhere, nothing happens.
void CWeightEUDlg::OnOK() {
    CWnd* focus = GetFocus();
    const UINT id = focus ? UINT(focus->GetDlgCtrlID()) : 0;
    if (id == IDC_AUTO_MEAN || id == IDC_REJECT_HIGH || id == IDC_LEARN_WEIGHT || id == IDC_ZOI ||
        id == IDC_OK || id == IDC_EU_CANCEL)
        SendMessage(WM_COMMAND, MAKELPARAM(id, BN_CLICKED), LPARAM(focus->GetSafeHwnd()));
}

void CWeightEUDlg::Load(PhysicalValueDescription* value) {
    if (!value) return;
    PhysicalValueLimits l;
    value->ReadLimits(l);
    for (int i = 0; i < 5; ++i) units_[i].SetWindowText(value->Unit);
    // Only page 0 has the slot layout used below. For any other page the unit texts are updated
    // and the edits keep their contents.
    if (l.SetupPage != 0) return;
    CNorvoEdit* const edits[7] = {&nominal_, &target_, &high_, &tu1_, &tu2_, &tare_, &offset_};
    // The array order is the slot order: Value(1) is nominal and Value(7) offset. Fill uses the
    // same order but stops after TU2, so tare and offset remain in the record untouched.
    for (int i = 0; i < 7; ++i) SetNumber(*edits[i], l.Value(i + 1));
    autoMean_.SetCheck(l.Byte(9, 4), true);
    rejectHigh_.SetCheck(l.Byte(9, 5), true);
}

void CWeightEUDlg::OnShown() {
    PlaceLeadButtons();
    Validate();
}

// The permitted range of TU1 is target - TNE to target, and that of TU2 is target - 2 TNE to TU1,
// ends included. With target 500 and a TNE of 15, TU1 may be 485 to 500; if it is 490, TU2 may be
// 470 to 490. The TNE follows from the nominal weight, not from the target.
void CWeightEUDlg::Validate() {
    const double nominal = Number(nominal_), target = Number(target_), high = Number(high_),
                 tu1 = Number(tu1_), tu2 = Number(tu2_);
    const double tne = TolerableNegativeError(nominal);
    nominal_.SetHighlight(nominal < 5);
    target_.SetHighlight(nominal > target);
    high_.SetHighlight(target > high);
    tu1_.SetHighlight(tu1 < target - tne || tu1 > target);
    tu2_.SetHighlight(tu2 < target - 2 * tne || tu2 > tu1);
    const bool all = !nominal_.IsHighlighted() && !target_.IsHighlighted() &&
                     !high_.IsHighlighted() && !tu1_.IsHighlighted() && !tu2_.IsHighlighted();
    // Has to come after the highlights are set, because UpdateBounds looks at the highlight of
    // TU1.
    UpdateBounds();
    EnableByRules(ok_, all);
    EnableLeadButtons(all, pvweight::PanelOf(Panel::ZOISetpoints));
}

void CWeightEUDlg::UpdateBounds() {
    const double nominal = Number(nominal_), target = Number(target_);
    const double tne = TolerableNegativeError(nominal);
    // The order matches kBounds. The last entry, the upper bound of TU2, is normally TU1 itself;
    // while TU1 is out of range, target - TNE is shown instead, so that a bad entry is not offered
    // as a limit.
    const double b[6] = {nominal,          target,
                         target - tne,     target,
                         target - 2 * tne, tu1_.IsHighlighted() ? target - tne : Number(tu1_)};
    for (int i = 0; i < 6; ++i) bounds_[i].SetWindowText(FormatLimit(b[i]));
}

void CWeightEUDlg::Fill(PhysicalValueLimits& l) {
    if (l.SetupPage != 0) return;
    CNorvoEdit* const edits[5] = {&nominal_, &target_, &high_, &tu1_, &tu2_};
    for (int i = 0; i < 5; ++i) l.Value(i + 1) = Number(*edits[i]);
    l.Byte(9, 4) = autoMean_.GetCheck() ? 1 : 0;
    l.Byte(9, 5) = rejectHigh_.GetCheck() ? 1 : 0;
}

std::wstring CWeightEUDlg::EventText(const PhysicalValueDescription& value,
                                     const std::wstring& product) const {
    return Format2(L"Configuration changed for EU-weight '%ls' of product '%ls'", value.Name,
                   product);
}

bool CWeightEUDlg::OnEdited(UINT id) {
    switch (id) {
    // Cancel has its own id on this panel and is handled here: it returns to the main dialog
    // without calling Fill.
    case IDC_EU_CANCEL: ReturnToMainDialog(); return false;
    case IDC_AUTO_MEAN: pvweight::Toggle(autoMean_); return true;
    case IDC_REJECT_HIGH: pvweight::Toggle(rejectHigh_); return true;
    case IDC_LEARN_WEIGHT:
    case IDC_ZOI: LeadTapped(id, pvweight::PanelOf(Panel::ZOISetpoints), 0); return false;
    case IDC_NOMINAL: {
        // A nominal of at least 5 g suggests the limits the directive allows.
        const double nominal = Number(nominal_);
        // With nominal 500 and a TNE of 15, this sets target 500, TU1 485, TU2 470 and high reject
        // 515, overwriting whatever was entered there. Below 5 the other fields are left alone and
        // Validate highlights the nominal.
        if (nominal >= 5) {
            const double tne = TolerableNegativeError(nominal);
            SetNumber(target_, nominal);
            SetNumber(tu1_, nominal - tne);
            SetNumber(tu2_, nominal - 2 * tne);
            SetNumber(high_, nominal + tne);
        }
        Validate();
        return true;
    }
    case IDC_TARGET: {
        const double target = Number(target_);
        // A target at or above nominal moves the other three limits along with it: nominal 500,
        // target 505 and a TNE of 15 give TU1 490, TU2 475 and high reject 520. A target below
        // nominal moves nothing and is highlighted.
        if (Number(nominal_) <= target) {
            const double tne = TolerableNegativeError(Number(nominal_));
            SetNumber(tu1_, target - tne);
            SetNumber(tu2_, target - 2 * tne);
            SetNumber(high_, target + tne);
        }
        Validate();
        return true;
    }
    // These three are the ends of the dependency: changing one is checked but does not alter any
    // other field.
    case IDC_HIGH_REJECT:
    case IDC_TU1:
    case IDC_TU2: Validate(); return true;
    default: return false;
    }
}

// --- moving-average weight -----------------------------------------------------------------------

void CWeightMovingAvgDlg::AddTemplate() {
    AddTexts();
    std::vector<pvweight::Item> items;
    pvpanel::AddRows(items,
                     {{3590, L"High Reject Weight", IDC_HIGH_REJECT, 3595, L"g", 50},
                      {0, L"", IDC_UPPER_OFFSET, 3594, L"g", 80},
                      {3570, L"Nominal Weight", IDC_NOMINAL, 3585, L"g", 110},
                      {3592, L"Lower Average Offset", IDC_LOWER_OFFSET, 3586, L"g", 140},
                      {3588, L"Low Reject Weight", IDC_LOW_REJECT, 3587, L"g", 170},
                      {3865, L"Num Avg Packs", IDC_PACKS, 0, L"", 200},
                      {0, L"", IDC_INITIAL, 3596, L"g", 230}},
                     {10, 10, 100, 14, 115, 10, 30, 12});
    // The two rows above with label id 0 have no caption of their own; these check boxes stand in
    // its place, at 77 and 227, and switch the edit of their row on or off.
    const pvweight::Item more[] = {
            {L"BUTTON", IDC_USE_UPPER, L"Upper Average Offset", BS_OWNERDRAW, 0, 7, 77, 156, 10},
            {L"BUTTON", IDC_USE_INITIAL, L"Initial Moving Avg Value", BS_OWNERDRAW, 0, 7, 227, 156,
             10},
            {L"STATIC", 3575, L"Tare", SS_OWNERDRAW, 0, 7, 260, 50, 10},
            {L"EDIT", IDC_TARE, L"", 0, 0, 7, 270, 50, 14},
            {L"STATIC", 3599, L"g", SS_OWNERDRAW, 0, 60, 270, 20, 12},
            {L"STATIC", 3578, L"Offset", SS_OWNERDRAW, 0, 90, 260, 50, 10},
            {L"EDIT", IDC_OFFSET, L"", 0, 0, 90, 270, 50, 14},
            {L"STATIC", 3601, L"g", SS_OWNERDRAW, 0, 143, 270, 20, 12},
            {L"BUTTON", IDC_LEARN_WEIGHT, L"Learn Weight...", BS_OWNERDRAW, 0, 7, 357, 156, 20},
            {L"BUTTON", IDC_AUTO_ZERO, L"Auto Zero...", BS_OWNERDRAW, 0, 7, 387, 156, 20}};
    items.insert(items.end(), std::begin(more), std::end(more));
    pvpanel::AddPanelTemplate(IDD, L"Moving Average Weight Setup", std::move(items), 327);
}

CNorvoEdit& CWeightMovingAvgDlg::GetEdit(UINT id) {
    switch (id) {
    case IDC_HIGH_REJECT: return high_;
    case IDC_UPPER_OFFSET: return upper_;
    case IDC_NOMINAL: return nominal_;
    case IDC_LOWER_OFFSET: return lower_;
    case IDC_LOW_REJECT: return low_;
    case IDC_PACKS: return packs_;
    case IDC_INITIAL: return initial_;
    case IDC_TARE: return tare_;
    default: return offset_;
    }
}

BOOL CWeightMovingAvgDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    const UINT labels[9] = {3590, 3570, 3592, 3588, 3865, 3575, 3578, 0, 0};
    // The positions count: EnableOptionalEdits relies on index 1 being the unit of the upper
    // offset and index 5 that of the initial value.
    const UINT units[8] = {3595, 3594, 3585, 3586, 3587, 3596, 3599, 3601};
    // Only the first seven ids are real labels; the two zeros at the end of the array are not
    // bound.
    for (int i = 0; i < 7; ++i) {
        labels_[i].SubclassDlgItem(labels[i], this);
        labels_[i].SetFontSize(12);
    }
    for (int i = 0; i < 8; ++i) {
        units_[i].SubclassDlgItem(units[i], this);
        units_[i].SetFontSize(12);
    }
    const UINT edits[9] = {IDC_HIGH_REJECT,  IDC_UPPER_OFFSET, IDC_NOMINAL,
                           IDC_LOWER_OFFSET, IDC_LOW_REJECT,   IDC_PACKS,
                           IDC_INITIAL,      IDC_TARE,         IDC_OFFSET};
    for (UINT id : edits) {
        GetEdit(id).SubclassDlgItem(id, this);
        GetEdit(id).SetInputMode(CNorvoEdit::kDecimal);
    }
    // The lower offset must accept a minus sign, because Validate allows only values of zero or
    // less for it.
    lower_.SetInputMode(CNorvoEdit::kDecimal | CNorvoEdit::kSigned);
    offset_.SetInputMode(CNorvoEdit::kDecimal | CNorvoEdit::kSigned);
    packs_.SetInputMode(CNorvoEdit::kWhole);
    tare_.EnableWindow(0);
    offset_.EnableWindow(0);
    useUpper_.SubclassDlgItem(IDC_USE_UPPER, this);
    useInitial_.SubclassDlgItem(IDC_USE_INITIAL, this);
    BindLeadButtons(IDC_AUTO_ZERO);
    UpdateControls();
    return 1;
}

void CWeightMovingAvgDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    CWnd* const ring[10] = {&high_, &upper_,  &nominal_, &lower_, &low_,
                            &tare_, &offset_, &learn_,   &ok_,    &cancel_};
    for (int i = 0; i < 10; ++i)
        nav.AddControl(ring[i], nullptr, ring[(i + 9) % 10], nullptr, ring[(i + 1) % 10]);
}

void CWeightMovingAvgDlg::Load(PhysicalValueDescription* value) {
    if (!value) return;
    PhysicalValueLimits l;
    value->ReadLimits(l);
    for (CNorvoStatic& unit : units_) unit.SetWindowText(value->Unit);
    // The slots below belong to page 10 alone, so a value of another page changes nothing but the
    // unit texts.
    if (l.SetupPage != 10) return;
    SetNumber(high_, l.Value(1));
    SetNumber(upper_, l.Value(2));
    SetNumber(nominal_, l.Value(3));
    SetNumber(lower_, l.Value(4));
    SetNumber(low_, l.Value(5));
    SetNumber(tare_, l.Value(6));
    SetNumber(offset_, l.Value(7));
    SetNumber(initial_, l.Value(8));
    // The number is kept beside its text so that Fill can write back exactly what was read,
    // without a trip through the edit.
    weightOffset_ = l.Value(7);
    packs_.SetInt(l.Int(9, 1));
    useInitial_.SetCheck(l.Byte(9, 0), true);
    useUpper_.SetCheck(l.Byte(10, 0), true);
}

void CWeightMovingAvgDlg::EnableOptionalEdits() {
    EnableWindowByAccess(&upper_, useUpper_.GetCheck() != 0);
    EnableWindowByAccess(&units_[1], useUpper_.GetCheck() != 0);
    EnableWindowByAccess(&initial_, useInitial_.GetCheck() != 0);
    EnableWindowByAccess(&units_[5], useInitial_.GetCheck() != 0);
}

void CWeightMovingAvgDlg::OnShown() {
    // Load sets the check boxes but not the state of the edits that depend on them, so this is
    // made up for here.
    EnableOptionalEdits();
    PlaceLeadButtons();
    Validate();
}

// Requires high reject >= nominal >= low reject, with equality allowed, and highlights each entry
// that is part of a conflict. With high 100, nominal 110 and low 90, high and nominal are
// highlighted and low is not. The offsets are relative: the upper one must not be negative, the
// lower one not positive.
void CWeightMovingAvgDlg::Validate() {
    const double high = Number(high_), upper = Number(upper_), nominal = Number(nominal_),
                 lower = Number(lower_), low = Number(low_), initial = Number(initial_);
    const bool highOk = high >= nominal && high >= low;
    // The upper offset and the initial value count only while their check box is on, so a leftover
    // bad number in a switched-off field does not block OK.
    const bool upperOk = upper >= 0 || !useUpper_.GetCheck();
    const bool nominalOk = high >= nominal && nominal >= low;
    const bool lowerOk = lower <= 0;
    const bool lowOk = low <= high && low <= nominal;
    const bool initialOk = initial > 0 || !useInitial_.GetCheck();
    high_.SetHighlight(!highOk);
    upper_.SetHighlight(!upperOk);
    nominal_.SetHighlight(!nominalOk);
    lower_.SetHighlight(!lowerOk);
    low_.SetHighlight(!lowOk);
    initial_.SetHighlight(!initialOk);
    const bool all = highOk && upperOk && nominalOk && lowerOk && lowOk && initialOk;
    EnableByRules(ok_, all);
    EnableLeadButtons(all, pvweight::PanelOf(Panel::AutoZero));
}

void CWeightMovingAvgDlg::Fill(PhysicalValueLimits& l) {
    if (l.SetupPage != 10) return;
    l.Value(1) = Number(high_);
    l.Value(2) = Number(upper_);
    l.Value(3) = Number(nominal_);
    l.Value(4) = Number(lower_);
    l.Value(5) = Number(low_);
    l.Value(6) = Number(tare_);
    l.Value(7) = weightOffset_;
    l.Value(8) = Number(initial_);
    // Starts at 0 so that a defined number is stored even if GetInt leaves it unchanged.
    int packs = 0;
    packs_.GetInt(packs);
    l.Int(9, 1) = packs;
    l.Byte(9, 0) = useInitial_.GetCheck() ? 1 : 0;
    l.Byte(10, 0) = useUpper_.GetCheck() ? 1 : 0;
}

std::wstring CWeightMovingAvgDlg::EventText(const PhysicalValueDescription& value,
                                            const std::wstring& product) const {
    return Format2(L"Configuration changed for weight moving avg '%ls' of product '%ls'",
                   value.Name, product);
}

bool CWeightMovingAvgDlg::OnEdited(UINT id) {
    switch (id) {
    case IDC_USE_UPPER:
    case IDC_USE_INITIAL:
        pvweight::Toggle(id == IDC_USE_UPPER ? useUpper_ : useInitial_);
        // Switching an option also changes which entries Validate judges: turning on the initial
        // value while it is 0 makes the panel invalid at once. So both the edits and the checks
        // are refreshed after the box has been flipped.
        EnableOptionalEdits();
        Validate();
        return true;
    case IDC_LEARN_WEIGHT:
    case IDC_AUTO_ZERO:
        LeadTapped(id, pvweight::PanelOf(Panel::AutoZero), IDS_LEARN_WEIGHT);
        return false;
    case IDC_HIGH_REJECT:
    case IDC_UPPER_OFFSET:
    case IDC_NOMINAL:
    case IDC_LOWER_OFFSET:
    case IDC_LOW_REJECT:
    case IDC_PACKS:
    case IDC_INITIAL: Validate(); return true;
    default: return false;
    }
}
