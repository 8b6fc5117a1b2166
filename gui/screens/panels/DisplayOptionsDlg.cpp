/*
 * Edits how one physical value is displayed: a check box for its main bar, two for the additional
 * bar, and the statistic that the additional bar shows. Load copies the stored settings into the
 * controls, OnEdited changes only controls and members, and Write copies them back when OK is
 * pressed. The list offers fewer statistics on some setup pages, so lines_ translates between a
 * list line and the stored statistic number. OnInitDialog has to run before the first Load,
 * because Load places the controls from the rectangles recorded there.
 */
#include "gui/screens/panels/DisplayOptionsDlg.h"

#include "gui/host/PanelShell.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoToolBar.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/PhysicalValueDescription.h"

namespace {

// initial_ is filled and read with the same index as this table, so its size and the loops over 8
// must change together.
constexpr UINT kMovable[8] = {
        CDisplayOptionsDlg::IDC_MAIN_GROUP,      CDisplayOptionsDlg::IDC_SECOND_GROUP,
        CDisplayOptionsDlg::IDC_MAIN_LABEL,      CDisplayOptionsDlg::IDC_SECOND_LABEL,
        CDisplayOptionsDlg::IDC_MAIN_ON_IMAGE,   CDisplayOptionsDlg::IDC_SECOND_ON_FRONT,
        CDisplayOptionsDlg::IDC_SECOND_ON_IMAGE, CDisplayOptionsDlg::IDC_STATISTIC};
constexpr int kBottomShift = 260;

// These pages drop statistics 3 to 5 from the list and take the texts of statistics 0 to 2 from a
// separate block of string ids.
bool WeightedPage(int page) { return page == 5 || page == 6 || page == 7 || page == 11; }

}  // namespace

void CDisplayOptionsDlg::AddTemplate() {
    AddTexts();
    std::vector<ui::DialogItem> items = {
            {L"STATIC", IDC_MAIN_LABEL, L"Main Value Bar:", SS_OWNERDRAW, 0, 7, 75, 156, 10},
            {L"BUTTON", IDC_MAIN_GROUP, L"", BS_GROUPBOX, 0, 7, 85, 156, 31},
            {L"BUTTON", IDC_MAIN_ON_IMAGE, L"Show on x-ray image", BS_OWNERDRAW, 0, 14, 97, 142,
             10},
            {L"STATIC", IDC_SECOND_LABEL, L"Additional Value Bar:", SS_OWNERDRAW, 0, 7, 135, 156,
             10},
            {L"BUTTON", IDC_SECOND_GROUP, L"", BS_GROUPBOX, 0, 7, 145, 156, 90},
            {L"BUTTON", IDC_SECOND_ON_FRONT, L"Show on front page", BS_OWNERDRAW, 0, 14, 157, 142,
             10},
            {L"BUTTON", IDC_SECOND_ON_IMAGE, L"Show on x-ray image", BS_OWNERDRAW, 0, 14, 177, 142,
             10},
            {L"COMBOBOX", IDC_STATISTIC, L"", 0, 0, 14, 200, 142, 100},
    };
    pvpanel::AddPanelTemplate(IDD, L"Display Options", std::move(items), 327);
}

BOOL CDisplayOptionsDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    mainLabel_.SubclassDlgItem(IDC_MAIN_LABEL, this);
    secondLabel_.SubclassDlgItem(IDC_SECOND_LABEL, this);
    mainOnImage_.SubclassDlgItem(IDC_MAIN_ON_IMAGE, this);
    secondOnFront_.SubclassDlgItem(IDC_SECOND_ON_FRONT, this);
    secondOnImage_.SubclassDlgItem(IDC_SECOND_ON_IMAGE, this);
    statistic_.SubclassDlgItem(IDC_STATISTIC, this);
    displayOptions_.ShowWindow(SW_HIDE);
    // Recorded once, before Load moves anything. Load always shifts from these rectangles, so
    // repeated loads don't add up the offset.
    for (int i = 0; i < 8; ++i)
        if (CWnd* w = GetDlgItem(kMovable[i])) initial_[i] = ChildRect(*w);
    UpdateControls();
    return 1;
}

void CDisplayOptionsDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    CWnd* toolBar = nullptr;
    if (PanelShell* shell = GetPanelShell())
        if (CNorvoToolBar* bar = shell->GetToolBar())
            toolBar = bar->GetNavigator().GetFirstControl();
    nav.AddControl(&statistic_, toolBar, &cancel_, nullptr, &ok_);
    nav.AddControl(&ok_, toolBar, &statistic_, nullptr, &cancel_);
    nav.AddControl(&cancel_, toolBar, &ok_, nullptr, &statistic_);
}

// Pages 5, 6, 7 and 11 get 0, 1, 2, 6 ... 18, which is 16 entries; other pages get all 19. After
// the gap a list line no longer equals its statistic.
std::vector<int> CDisplayOptionsDlg::OfferedStatistics(int setupPage) {
    std::vector<int> offered;
    for (int s = 0; s < kStatistics; ++s)
        if (!(WeightedPage(setupPage) && s >= 3 && s <= 5)) offered.push_back(s);
    return offered;
}

// Statistic 2 gives text 3902 on page 5 and 3883 on page 1, while statistic 6 gives 3887 on both.
UINT CDisplayOptionsDlg::StatisticText(int statistic, int setupPage) {
    if (statistic < 3) return UINT((WeightedPage(setupPage) ? 3900 : 3881) + statistic);
    return UINT(3881 + statistic);
}

// Any id other than the first two yields the third box, so callers must check the id first, as
// OnEdited does.
CNorvoCheckbox& CDisplayOptionsDlg::GetCheck(UINT id) {
    if (id == IDC_MAIN_ON_IMAGE) return mainOnImage_;
    return id == IDC_SECOND_ON_FRONT ? secondOnFront_ : secondOnImage_;
}

void CDisplayOptionsDlg::Load(PhysicalValueDescription* value) {
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    for (int i = 0; i < 8; ++i)
        if (CWnd* w = GetDlgItem(kMovable[i]))
            w->MoveWindow(bottom ? pvpanel::Moved(initial_[i], kBottomShift) : initial_[i]);
    // The controls are already placed by now; without a value their contents and chosen_ stay as
    // they were.
    if (!value) return;
    statistic_.ResetContent();
    lines_ = OfferedStatistics(value->SetupPage);
    for (int s : lines_)
        statistic_.AddString(ui::LoadStringRes(StatisticText(s, value->SetupPage)));
    mainOnImage_.SetCheck(value->ShowOnXRaysImage ? 1 : 0, true);
    secondOnFront_.SetCheck(value->Show2ndValueOnMainPage ? 1 : 0, true);
    secondOnImage_.SetCheck(value->Show2ndValueOnXRaysImage ? 1 : 0, true);
    EnableList();
    chosen_ = value->Display2ndValue;
    if (chosen_ < 0 || chosen_ >= kStatistics) chosen_ = 0;
    // A stored statistic that the page doesn't offer, such as 4 on page 5, leaves no line
    // selected. chosen_ still holds 4, so OK writes it back unless the user picks a line.
    int selected = -1;
    for (int line = 0; line < int(lines_.size()) && selected < 0; ++line)
        if (lines_[size_t(line)] == chosen_) selected = line;
    statistic_.SetCurSel(selected);
}

// The statistic matters only while the additional bar is shown somewhere, and an access right of 1
// keeps the list disabled even then.
void CDisplayOptionsDlg::EnableList() {
    const bool on = secondOnFront_.GetCheck() != 0 || secondOnImage_.GetCheck() != 0;
    statistic_.EnableWindow(on && statistic_.CurrentRight() != 1);
}

bool CDisplayOptionsDlg::OnEdited(UINT id) {
    if (id == IDC_MAIN_ON_IMAGE || id == IDC_SECOND_ON_FRONT || id == IDC_SECOND_ON_IMAGE) {
        CNorvoCheckbox& box = GetCheck(id);
        // The owner-drawn box is toggled here, so its check state is the only record of the edit
        // until Write reads it.
        box.SetCheck(box.GetCheck() ? 0 : 1, true);
        if (id != IDC_MAIN_ON_IMAGE) EnableList();
    } else if (id == IDC_STATISTIC) {
        const int line = statistic_.GetCurSel();
        if (line >= 0 && size_t(line) < lines_.size()) chosen_ = lines_[size_t(line)];
    }
    return false;  // nothing of the limits
}

void CDisplayOptionsDlg::Write() {
    // The value is looked up again at OK rather than kept from Load; if it is not found, nothing
    // is written.
    PhysicalValueDescription* value = FindValue();
    if (!value) return;
    value->ShowOnXRaysImage = mainOnImage_.GetCheck() != 0;
    value->Show2ndValueOnXRaysImage = secondOnImage_.GetCheck() != 0;
    value->Show2ndValueOnMainPage = secondOnFront_.GetCheck() != 0;
    value->Display2ndValue = chosen_;
    value->WriteSettings();
}

LRESULT CDisplayOptionsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // OK is handled entirely here and does not reach the base class. Settings are written before
    // the panel is left.
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_OK) {
        Write();
        ReturnToMainDialog();
        return 0;
    }
    return CPhysicalValueSetupDlg::WindowProc(message, wParam, lParam);
}
