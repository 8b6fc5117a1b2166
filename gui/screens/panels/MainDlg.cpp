/*
 * Runs the operator's home panel: a frame with title, view arrows and tab buttons around a counter
 * page and a sensitivity page. RefreshFromDocument pulls product, validation state and counters
 * from the active lane document into the controls, and a timer on the counter page alternates
 * between count and rate. Statistics and the system record are read under the core lock. Actions
 * that first ask the operator something keep the document's ids and look the document up again
 * afterwards. The dialog templates must be added before the panel is created, and the pages must
 * exist before the focus navigation is built.
 */
#include "gui/screens/panels/MainDlg.h"

#include <cstdio>

#include "Base/Trace.h"
#include "gui/controls/ShellLook.h"
#include "gui/host/CoreRecords.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/setup/calibration/CheckRejectDistanceDlg.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/limits/SensitivityTabDlg.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/NorvoToolBar.h"
#include "gui/screens/viewers/HTMLDlg.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/statistics/RejectReport.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

constexpr int kTraceCountersReset = 9;
constexpr int kMessageBoxYesNo = 4;

// The fallback covers an id whose string is missing or empty in the resources, so a label or
// question still has text.
std::wstring Text(UINT id, const wchar_t* fallback) {
    std::wstring s = ui::LoadStringRes(id);
    return s.empty() ? fallback : s;
}

ui::DialogItem Item(const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                    int cx, int cy) {
    return {cls, id, text, style, 0, x, y, cx, cy};
}

// Shows the control by its rights, or hides it.
void ShowByRights(CWnd& control, bool show) {
    ShowWindowByAccess(&control, show ? SW_SHOW : SW_HIDE);
}

}  // namespace

// Null both without a document list and without an active lane view; callers in this panel test
// the result before using it.
LaneDoc* GetActiveDocument() {
    LaneDocs* docs = GetLaneDocs();
    return docs ? docs->GetActiveLaneDoc() : nullptr;
}

// ---- main tab -----------------------------------------------------------------------------

BOOL CMainTabDlg::Create(CWnd* parent) { return BuildFromTemplate(IDD, parent, true); }

// The controls are attached to their windows first, because the pictures, colors and access rights
// set afterwards act on those windows. The value rows and the timer come last.
BOOL CMainTabDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    passesLabel_.SubclassDlgItem(IDC_PASSES_LABEL, this);
    passes_.SubclassDlgItem(IDC_PASSES, this);
    rejectsLabel_.SubclassDlgItem(IDC_REJECTS_LABEL, this);
    rejects_.SubclassDlgItem(IDC_REJECTS, this);
    validate_.SubclassDlgItem(IDC_VALIDATE, this);
    reset_.SubclassDlgItem(IDC_RESET, this);
    rejectCheck_.SubclassDlgItem(IDC_REJECT_CHECK, this);
    rejecterSetup_.SubclassDlgItem(IDC_REJECTER_SETUP, this);
    rejectStatistic_.SubclassDlgItem(IDC_REJECT_STATISTIC, this);
    reset_.SetFontSize(10);
    // With swapped buttons "Validate" and the tool bar's "Help" trade their pictures.
    validate_.SetPngImage(GetGuiConfig().GetSettings().swapValidationButton ? 3236 : 3214);
    rejectCheck_.SetPngImage(3969);
    rejecterSetup_.SetPngImage(3525);
    rejectStatistic_.SetPngImage(3171);
    for (CNorvoStatic* label : {&passesLabel_, &rejectsLabel_}) {
        label->SetBackColor(ArgbToColorRef(COLOR_BG_LIGHT));
        label->SetForeColor(0xFFFFFFFF);
    }
    CGuiConfig& config = GetGuiConfig();
    // Registration has to come before ApplyAccessRights(IDD) below, which works on the controls
    // registered for this dialog. The reject check button is left out on purpose of this list and
    // is shown and hidden by hand.
    config.RegisterControlAccess(this, IDD, IDC_PASSES, 3, 3, 3, 3, 6015);
    config.RegisterControlAccess(this, IDD, IDC_REJECTS, 3, 3, 3, 3, 6016);
    config.RegisterControlAccess(this, IDD, IDC_VALIDATE, 2, 2, 0, 0, 6018);
    config.RegisterControlAccess(this, IDD, IDC_RESET, 2, 2, 0, 0, 6018);
    config.RegisterControlAccess(this, IDD, IDC_REJECTER_SETUP, 2, 2, 0, 0, 6019);
    config.RegisterControlAccess(this, IDD, IDC_REJECT_STATISTIC, 2, 2, 0, 0, 6019);
    config.ApplyAccessRights(IDD);
    // Validate's check mark is not set at the click but in the UpdateDialogControls passes, which
    // RefreshValues and ToggleValidationMode start. It therefore follows the document's real
    // state, also when something else changed it.
    MapUpdateCommandUI(IDC_VALIDATE, IDC_VALIDATE, [this](CCmdUI* ui) { OnUpdateValidate(ui); });
    // Stays hidden until the page is first shown; WM_SHOWWINDOW brings it up.
    rejectCheck_.ShowWindow(SW_HIDE);
    CreateValueRows();
    ratePhase_ = false;
    // One tick each 5000 ms flips ratePhase_, so a full cycle of count and rate takes 10 s.
    SetTimer(TIMER_RATE, RATE_PERIOD_MS);
    return 1;
}

void CMainTabDlg::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, ArgbToColorRef(COLOR_BG_LIGHT));
}

// Fills the counts for the active document, or returns false when document, core or statistic is
// missing; the caller then leaves the display as it is.
bool CMainTabDlg::ReadCounts(Counts& c) {
    LaneDoc* doc = GetActiveDocument();
    CoreRecords* core = GetCoreRecords();
    if (!doc || !core) return false;
    // Held over the processor lookup and all the reads, so total, passes and rejects belong to the
    // same moment and a rate cannot mix two images.
    plat::CriticalSectionLock guard(core->GetCoreLock());
    StatisticIfc* statistic = doc->GetStatisticProcessor();
    if (!statistic) return false;
    c.total = statistic->GetImageCount();
    c.passes = statistic->GetGoodCount();
    c.rejects = statistic->GetRejectCount();
    // Without this option kind0 keeps its initial 0, as it does when no reject report is
    // available.
    if (GetGuiConfig().GetSettings().chickenOptionEnabled) {
        RejectReport report;
        if (statistic->GetRejectReport(report)) c.kind0 = report.GetBankCount(0);
    }
    return true;
}

// One body serves both displays: the passes flag picks label, LCD and the remembered values by
// reference. An unforced call may skip the redraw when the value has not changed; a forced one
// redraws in any case.
void CMainTabDlg::UpdateDisplay(bool force, bool passes) {
    Counts c;
    if (!ReadCounts(c)) return;
    const auto& settings = GetGuiConfig().GetSettings();
    CNorvoStatic& label = passes ? passesLabel_ : rejectsLabel_;
    CNorvoLCD& lcd = passes ? passes_ : rejects_;
    int& lastCount = passes ? lastPasses_ : lastRejects_;
    double& lastRate = passes ? lastPassesRate_ : lastRejectsRate_;
    // Drawing and remembering go together, so the next unforced call compares with the rate last
    // put on the LCD.
    auto showRate = [&](double rate) {
        lcd.SetLabel(rate);
        lastRate = rate;
    };
    auto showCount = [&](int count) {
        lcd.SetValue(count);
        lastCount = count;
    };
    // This variant ignores force and redraws on every call. Mode 1 shows the rate, mode 2
    // alternates with ratePhase_, and other modes show the count.
    if (settings.chickenOptionEnabled) {
        // Here the rejects display counts only bank 0 of the reject report, not all rejects.
        const int count = passes ? c.passes : c.kind0;
        double rate = 0;
        // Every counted product a kind-0 reject leaves no base for the passes rate: 0.
        const int base = passes ? c.total - c.kind0 : c.total;
        // With total 200, kind0 20 and passes 150, the passes rate is 100 / 180 * 150 = 83.3, and
        // the rejects rate is 100 / 200 * 20 = 10. The test on base also keeps the division from
        // running with zero.
        if (c.total > 0 && base > 0) rate = 100.0 / base * count;
        label.SetWindowText(passes ? GetGuiConfig().GetPassesTitle()
                                   : GetGuiConfig().GetRejectsTitle());
        if (settings.chickenDisplayMode == 1 || (settings.chickenDisplayMode == 2 && ratePhase_))
            showRate(rate);
        else
            showCount(count);
        label.Invalidate(1);
        lcd.Invalidate(0);
        return;
    }
    const int count = passes ? c.passes : c.rejects;
    // For example 30 rejects of 200 images give 100 / 200 * 30 = 15; before the first image the
    // rate is 0 rather than a division by zero.
    const double rate = c.total > 0 ? 100.0 / c.total * count : 0.0;
    // The setting alone is not enough: the rate appears only in the rate phase, the count in the
    // other one.
    const bool rateShown =
            (passes ? settings.showPassesRate : settings.showRejectRate) && ratePhase_;
    if (rateShown) {
        // Exact comparison of doubles works here, since unchanged counts go through the same
        // calculation and give the same bits.
        if (rate == lastRate && !force) return;
        label.SetWindowText(passes ? Text(6106, L"Passes-Rate") : Text(3960, L"Reject-Rate"));
        showRate(rate);
    } else {
        // lastCount holds the last count shown, not what the LCD shows now. If the count was 50
        // before a rate phase and is 50 after it, only a forced call replaces the rate; the timer
        // therefore forces.
        if (count == lastCount && !force) return;
        label.SetWindowText(passes ? Text(3035, L"Passes") : Text(3022, L"Rejects"));
        showCount(count);
    }
    label.Invalidate(1);
    lcd.Invalidate(0);
}

void CMainTabDlg::UpdatePasses(bool force) { UpdateDisplay(force, true); }
void CMainTabDlg::UpdateRejects(bool force) { UpdateDisplay(force, false); }

// Both LCDs must change together: RefreshFromDocument looks at the flag of the passes LCD alone to
// decide whether the overlay is up to date.
void CMainTabDlg::SetValidationOverlay(bool on) {
    passes_.m_greenOverlay = rejects_.m_greenOverlay = on;
    passes_.Invalidate(0);
    rejects_.Invalidate(0);
}

// Runs for each document refresh and when the page is shown. The steps are ordered so that the
// batch panel's rule has the last word on the reset button.
void CMainTabDlg::RefreshValues() {
    UpdatePasses(false);
    UpdateRejects(false);
    GetGuiConfig().ApplyAccessRights(IDD);
    PanelShell* shell = GetPanelShell();
    // Has to follow ApplyAccessRights, which could otherwise show the button again while the batch
    // panel is visible.
    if (shell && shell->IsBatchPanelVisible()) reset_.ShowWindow(SW_HIDE);
    FillValueRows();
    // Sends the update handlers through the page, among them OnUpdateValidate for the check mark.
    UpdateDialogControls(this, 0);
}

// With swapped buttons the check mark reflects the help frame, otherwise the validation mode of
// the active document. Without a document the mark is left as it was.
void CMainTabDlg::OnUpdateValidate(CCmdUI* ui) {
    CGuiConfig& config = GetGuiConfig();
    if (config.GetSettings().swapValidationButton) {
        PanelShell* shell = GetPanelShell();
        const int help = shell ? shell->GetHelpFrameState() : -1;
        // A negative state, which also stands for a missing shell, leaves visibility and check
        // mark untouched.
        if (help < 0) return;
        const bool show = config.GetUserLevel() != 3 && validate_.CurrentRight() != 2;
        // Comparing first avoids a ShowWindow call on each refresh when nothing changes.
        if (bool(validate_.IsWindowVisible()) != show)
            validate_.ShowWindow(show ? SW_SHOW : SW_HIDE);
        ui->SetCheck(help == 1 ? 1 : 0);
        return;
    }
    if (LaneDoc* doc = GetActiveDocument()) ui->SetCheck(doc->IsValidation() ? 1 : 0);
}

void CMainTabDlg::OnValidate() {
    if (GetGuiConfig().GetSettings().swapValidationButton) {
        if (PanelShell* shell = GetPanelShell()) shell->ToggleHelp();
        return;
    }
    ToggleValidationMode();
}

// Toggles by the document's present state. The way on leads through a modal prompt, so everything
// needed afterwards is taken from the document before it opens.
void CMainTabDlg::ToggleValidationMode() {
    CGuiConfig& config = GetGuiConfig();
    LaneDoc* doc = GetActiveDocument();
    if (!doc) return;
    if (doc->IsValidation()) {
        doc->SetValidation(false, false, false, L"");
        UpdateDialogControls(this, 0);
        return;
    }
    // The ids outlast the prompt, the pointer may not: messages are still handled while the prompt
    // is open, and the lane view can close meanwhile.
    const int laneId = doc->GetLaneId(), setupId = doc->GetSetupId(),
              productId = doc->GetProductId();
    std::wstring user, password;
    bool saveImages = false;
    // Cancelling ends here, so neither the validation state nor the reminder changes.
    if (!RunValidationPrompt(user, password, saveImages)) return;
    if (config.CheckValidationUser(user, password)) {
        // The lane view may have gone while the prompt was open.
        LaneDocs* docs = GetLaneDocs();
        // The lookup takes lane, setup and product together, so validation goes to the view the
        // operator started from even if another one is active by now. Without a match nothing is
        // switched on and no message appears.
        if (LaneDoc* found = docs ? docs->FindLaneDocByIds(laneId, setupId, productId) : nullptr)
            found->SetValidation(true, false, saveImages, user);
    } else {
        CNorvoMsgBox::Show(L"", Text(3057, L"Login-Error, please check your input."), 0, this);
    }
    // Reached after a failed login as well: any confirmed prompt restarts the reminder, a
    // cancelled one does not.
    if (config.GetSettings().validationReminder.enabled)
        if (PanelShell* shell = GetPanelShell()) shell->ResetValidationReminder();
    UpdateDialogControls(this, 0);
}

// The output arguments are written only on IDOK; on false they keep the caller's values.
bool CMainTabDlg::RunValidationPrompt(std::wstring& user, std::wstring& password,
                                      bool& saveImages) {
    CValidationDlg prompt(this);
    prompt.ShowSaveImagesOption(SW_SHOW);
    if (prompt.Run(Text(3065, L"Validation Mode"),
                   Text(3264, L"Do you really want to switch to Validation Mode?")) != IDOK)
        return false;
    user = prompt.GetUserName();
    password = prompt.GetPassword();
    saveImages = prompt.GetSaveImages();
    return true;
}

void CMainTabDlg::OnRejectStatistic() {
    // The lane's reject statistic in place of its image frames; a second tap brings them back.
    if (LaneDoc* doc = GetActiveDocument())
        doc->ShowStatisticFrame(!doc->HasStatisticFrame(), -1);
}

// Asks before it discards anything, then finds the document again, records the reset in trace,
// repository and trace feed, and ends the product run last. Each early return before that leaves
// the counters alone.
void CMainTabDlg::OnReset() {
    const CGuiConfig::Settings& settings = GetGuiConfig().GetSettings();
    // Comes before the document is fetched, so the pointer used below is that of the view active
    // after the page was opened. It also opens when there turns out to be nothing to reset.
    if (settings.gatewayWebpageEnabled) {
        CHTMLGatewayDlg gateway(this);
        gateway.Open(settings.gatewayWebpageUrl);
    }
    LaneDoc* doc = GetActiveDocument();
    CoreRecords* core = GetCoreRecords();
    if (!doc || !core) return;
    const int laneId = doc->GetLaneId(), setupId = doc->GetSetupId(),
              productId = doc->GetProductId();
    // The lock lives in its own block and is released before the question appears; otherwise
    // everyone waiting for the core lock would stand still until the operator answers.
    int total = 0;
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* statistic = doc->GetStatisticProcessor())
            total = statistic->GetImageCount();
    }
    // With no image counted there is nothing to reset, so no question is asked. A missing
    // statistic ends here too, since total stays 0.
    if (total < 1) return;
    const int answer = CNorvoMsgBox::Show(
            L"",
            Text(3265, L"Do you really want to reset the counters and statistics of this product?"),
            kMessageBoxYesNo, this);
    if (answer != IDYES) return;
    // The product may have changed while the question was open.
    LaneDocs* docs = GetLaneDocs();
    // Say the question was asked for lane 1, setup 2, product 5. If that lane has moved on to
    // product 6, the lookup gives null and the reset is dropped with a trace line instead of
    // hitting the wrong product.
    doc = docs ? docs->FindLaneDocByIds(laneId, setupId, productId) : nullptr;
    if (!doc) {
        TraceFormat("Reset aborted for active document [%d/%d/%d]", laneId, setupId, productId);
        return;
    }
    const std::wstring product = doc->GetProductName();
    TraceFormatW(L"Manual reset for statistics and counters of product '%s'", product.c_str());
    const std::wstring text =
            plat::FormatWString(L"Statistics and Counters reset for Product '%s'", product.c_str());
    // The repository is optional: without one the event is not stored, but the reset goes on.
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    {
        // Guards the image count read from the GUI processor. The count goes into the event, so
        // this must happen before EndProductRun; -1 marks a document without that processor.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        GuiIfc* gui = doc->GetGuiProcessor();
        uint32_t uuid[4];
        TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendEvent(kTraceCountersReset, text, uuid, laneId, setupId, productId,
                            gui ? gui->GetImageCount() : -1, 0.0);
    }
    // Called last, after the lock's block has closed and with the name and image count already
    // recorded.
    doc->EndProductRun(true);
}

LRESULT CMainTabDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == TIMER_RATE) {
            // The flip changes which form is shown, not the value itself, so both updates must be
            // forced or an unchanged number would keep its old form on the LCD.
            ratePhase_ = !ratePhase_;
            UpdatePasses(true);
            UpdateRejects(true);
        }
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_RESET) {
            OnReset();
            return 0;
        }
        if (LOWORD(wParam) == IDC_VALIDATE) {
            OnValidate();
            return 0;
        }
        if (LOWORD(wParam) == IDC_REJECT_CHECK) {
            // Modal, so the dialog can live on the stack; the command returns once it is closed.
            CheckRejectDistanceDlg check(this);
            check.DoModal();
            return 0;
        }
        if (LOWORD(wParam) == IDC_REJECT_STATISTIC) {
            OnRejectStatistic();
            return 0;
        }
        if (LOWORD(wParam) == IDC_REJECTER_SETUP) {
            // The main panel hands over to the rejecter setup of the active lane view.
            CNorvoDlg* setup = ShellPanel(Panel::RejectSetup);
            CNorvoDlg* main = ShellPanel(Panel::Main);
            // Both panels must exist before the main one is hidden, otherwise the operator would
            // be left without a panel.
            if (setup && main) {
                main->HideDialog();
                setup->ShowDialog();
            }
            return 0;
        }
        break;
    case WM_SHOWWINDOW: {
        // The base class handles the message first; rights and values are then applied only when
        // the page is being shown, not when it is hidden.
        const LRESULT r = CDialog::WindowProc(message, wParam, lParam);
        if (wParam) {
            GetGuiConfig().ApplyAccessRights(IDD);
            RefreshValues();
            rejectCheck_.ShowWindow(SW_SHOW);  // at every level: not registered for rights
        }
        return r;
    }
    case WM_TOUCH_NAVIGATE:
        // The panel moves the focus.
        if (GetParent()) return GetParent()->SendMessage(message, wParam, lParam);
        return 0;
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// ---- main panel ---------------------------------------------------------------------------

CMainDlg::CMainDlg()
    : tab_(std::make_unique<CMainTabDlg>()), sensitivity_(std::make_unique<CSensitivityTabDlg>()) {}
// Defined here because the header only forward-declares CSensitivityTabDlg, and unique_ptr needs
// the complete type to delete it.
CMainDlg::~CMainDlg() = default;

// Must run before the panel and its pages are created, as they are built from the templates stored
// under their IDD.
void CMainDlg::AddTemplates() {
    ui::ResourceModule& app = ui::AppModule();
    {
        ui::DialogTemplate t;
        t.style = WS_CHILD;
        t.cx = 172, t.cy = 475;
        // "Menu..." and "Back to Configuration..." share one rectangle, so only one of them may be
        // visible at a time; OnShown chooses which.
        t.items = {
                Item(L"STATIC", IDC_CAPTION, L"", SS_OWNERDRAW, 7, 7, 158, 14),
                Item(L"BUTTON", IDC_PREVIOUS, L"<<", BS_OWNERDRAW, 7, 35, 24, 16),
                Item(L"STATIC", IDC_VIEW_TITLE, L"", SS_OWNERDRAW, 33, 35, 105, 16),
                Item(L"BUTTON", IDC_NEXT, L">>", BS_OWNERDRAW, 140, 35, 24, 16),
                Item(L"BUTTON", IDC_AUTO_LEARN, L"Auto-Learn...", BS_OWNERDRAW, 15, 380, 140, 18),
                Item(L"BUTTON", IDC_TAB_MAIN, L"Main", BS_OWNERDRAW, 7, 408, 78, 18),
                Item(L"BUTTON", IDC_TAB_SENSITIVITY, L"Sensitivity", BS_OWNERDRAW, 85, 408, 78, 18),
                Item(L"BUTTON", IDC_MENU, L"Menu...", BS_OWNERDRAW, 7, 447, 156, 20),
                Item(L"BUTTON", IDC_BACK_TO_CONFIGURATION, L"Back to Configuration...",
                     BS_OWNERDRAW, 7, 447, 156, 20)};
        app.AddDialog(IDD, t);
    }
    {
        ui::DialogTemplate t;
        t.style = WS_CHILD;
        // The page begins at y 56 and is 352 high, so it ends at 408, exactly where the tab
        // buttons start. A change to one of these numbers needs the others adapted. The Auto-Learn
        // button at y 380 lies inside this area and is hidden with the main tab.
        t.x = 7, t.y = 56, t.cx = 156, t.cy = 352;
        using T = CMainTabDlg;
        t.items = {
                Item(L"STATIC", T::IDC_PASSES_LABEL, L"Passes", SS_OWNERDRAW, 4, 4, 148, 12),
                Item(L"BUTTON", T::IDC_PASSES, L"PassesLCD", BS_OWNERDRAW, 4, 17, 148, 32),
                Item(L"STATIC", T::IDC_REJECTS_LABEL, L"Rejects", SS_OWNERDRAW, 4, 54, 148, 12),
                Item(L"BUTTON", T::IDC_REJECTS, L"RejectsLCD", BS_OWNERDRAW, 4, 67, 148, 32),
                Item(L"BUTTON", T::IDC_VALIDATE, L"Validate", BS_OWNERDRAW, 4, 106, 72, 22),
                Item(L"BUTTON", T::IDC_RESET, L"Rst", BS_OWNERDRAW, 80, 106, 72, 22),
                Item(L"BUTTON", T::IDC_REJECT_CHECK, L"RejectCheck", BS_OWNERDRAW, 4, 132, 46, 22),
                Item(L"BUTTON", T::IDC_REJECTER_SETUP, L"Rejecter Setup", BS_OWNERDRAW, 4, 158, 72,
                     22),
                Item(L"BUTTON", T::IDC_REJECT_STATISTIC, L"Reject Statistic", BS_OWNERDRAW, 80, 158,
                     72, 22)};
        app.AddDialog(CMainTabDlg::IDD, t);
    }
    CSensitivityTabDlg::AddTemplate();
}

// An id not listed here yields the menu button, so the result is a valid reference in every case.
CNorvoButton& CMainDlg::GetButton(UINT id) {
    switch (id) {
    case IDC_PREVIOUS: return previous_;
    case IDC_NEXT: return next_;
    case IDC_AUTO_LEARN: return autoLearn_;
    case IDC_BACK_TO_CONFIGURATION: return backToConfiguration_;
    default: return menu_;
    }
}

// Attaches the controls, registers their rights, creates both pages and then builds the
// navigation, which needs all of them.
BOOL CMainDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    menu_.SubclassDlgItem(IDC_MENU, this);
    backToConfiguration_.SubclassDlgItem(IDC_BACK_TO_CONFIGURATION, this);
    previous_.SubclassDlgItem(IDC_PREVIOUS, this);
    next_.SubclassDlgItem(IDC_NEXT, this);
    previous_.SetPngImage(3140);
    next_.SetPngImage(3142);
    viewTitle_.SubclassDlgItem(IDC_VIEW_TITLE, this);
    autoLearn_.SubclassDlgItem(IDC_AUTO_LEARN, this);
    tabMain_.SubclassDlgItem(IDC_TAB_MAIN, this);
    tabSensitivity_.SubclassDlgItem(IDC_TAB_SENSITIVITY, this);
    CGuiConfig& config = GetGuiConfig();
    config.RegisterControlAccess(this, IDD, IDC_PREVIOUS, 0, 0, 0, 0, -1);
    config.RegisterControlAccess(this, IDD, IDC_NEXT, 0, 0, 0, 0, -1);
    config.RegisterControlAccess(this, IDD, IDC_TAB_MAIN, 2, 2, 0, 0, 6020);
    config.RegisterControlAccess(this, IDD, IDC_TAB_SENSITIVITY, 2, 2, 0, 0, 6020);
    config.RegisterControlAccess(this, IDD, IDC_AUTO_LEARN, 0, 0, 0, 0, 6017);
    autoLearn_.ShowWindow(SW_HIDE);
    autoLearn_.SetFontSize(11);
    // Both pages are created up front and then only shown or hidden, so switching tabs keeps their
    // state. The main page must exist before UpdateControls, which fetches its buttons by id.
    tab_->Create(this);
    tab_->ShowWindow(SW_SHOW);
    sensitivity_->Create(this);
    sensitivity_->ShowWindow(SW_HIDE);
    viewTitle_.SetBackColor(ArgbToColorRef(COLOR_BG_MEDIUM));
    // The button states must match the visible page, because OnMainTab and OnSensitivityTab return
    // early on them.
    tabMain_.SetState(1, true);
    tabSensitivity_.SetState(0, true);
    tabMain_.SetShape(3);
    tabSensitivity_.SetShape(3);
    UpdateControls();
    return 1;
}

// The strip is drawn after the base class has painted, through a separate client DC, so that it
// lies on top.
void CMainDlg::OnPaint() {
    CNorvoDlg::OnPaint();
    CClientDC dc(this);
    CRect strip(11, 600, 11 + 234, 600 + 63);
    dc.FillSolidRect(&strip, ArgbToColorRef(COLOR_BG_LIGHT));
}

// Rebuilds the focus order from scratch. Controls are added with their neighbors in the order
// left, up, right, down.
void CMainDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    LaneDocs* docs = GetLaneDocs();
    const bool views = docs && docs->GetLaneDocCount() >= 2;
    // The arrows are shown only with two or more lane views; with fewer, the focus starts at the
    // menu button.
    nav.SetFirstControl(views ? static_cast<CWnd*>(&previous_) : &menu_);
    // Left neighbor of the left column; it stays null when there is no shell or tool bar.
    CWnd* toolBar = nullptr;
    if (PanelShell* shell = GetPanelShell())
        if (CNorvoToolBar* bar = shell->GetToolBar())
            toolBar = bar->GetNavigator().GetFirstControl();
    CMainTabDlg& t = *tab_;
    CWnd* validate = t.GetDlgItem(CMainTabDlg::IDC_VALIDATE);
    CWnd* setup = t.GetDlgItem(CMainTabDlg::IDC_REJECTER_SETUP);
    CWnd* statistic = t.GetDlgItem(CMainTabDlg::IDC_REJECT_STATISTIC);
    // Two columns, top to bottom; the last row ("Menu...") leads down to "<<" again.
    CWnd* rows[][2] = {{&previous_, &next_},
                       {validate, &t.GetResetButton()},
                       {setup, statistic},
                       {&tabMain_, &tabSensitivity_},
                       {&menu_, &menu_}};
    constexpr int n = int(std::size(rows));
    for (int i = 0; i < n; ++i) {
        // Adding n before the modulo keeps the index from going negative. For row 0 of 5 the upper
        // neighbor is row (0 + 4) % 5 = 4, the menu button, and the lower one is row 1, Validate.
        CWnd* up0 = rows[(i + n - 1) % n][0];
        CWnd* down0 = rows[(i + 1) % n][0];
        nav.AddControl(rows[i][0], toolBar, up0, rows[i][1] != rows[i][0] ? rows[i][1] : nullptr,
                       down0);
        // The last row names the same button twice; this test adds it once and without a right
        // neighbor.
        if (rows[i][1] != rows[i][0])
            nav.AddControl(rows[i][1], rows[i][0], rows[(i + n - 1) % n][1], nullptr,
                           rows[(i + 1) % n][1]);
    }
}

// The caption shows the active product run's charge number when the settings ask for one, else the
// system's name. If the source is missing, the old text stays.
void CMainDlg::UpdateTitle() {
    const auto& settings = GetGuiConfig().GetSettings();
    CNorvoStatic& title = GetCaption();
    CoreRecords* core = GetCoreRecords();
    if (settings.enterChargeNumber) {
        title.SetBackColor(ArgbToColorRef(COLOR_BG_DARK));
        LaneDoc* doc = GetActiveDocument();
        if (doc && core) {
            // The lock also covers SetWindowText, so the text taken from the statistic is used
            // while the core cannot change it.
            plat::CriticalSectionLock guard(core->GetCoreLock());
            if (StatisticIfc* statistic = doc->GetStatisticProcessor())
                title.SetWindowText(statistic->GetChargeNumber());
        }
    } else if (core) {
        title.ClearBackground();
        plat::CriticalSectionLock guard(core->GetCoreLock());
        title.SetWindowText(core->GetSystemRecord().GetName());
    }
    title.Invalidate(1);
}

// withProduct adds the product name and the validation overlay to the refresh; without it only the
// counters, title and navigation follow. With no active document just the arrows are updated.
void CMainDlg::RefreshFromDocument(bool withProduct) {
    LaneDocs* docs = GetLaneDocs();
    const bool views = docs && docs->GetLaneDocCount() >= 2;
    ShowByRights(previous_, views);
    ShowByRights(next_, views);
    LaneDoc* doc = GetActiveDocument();
    if (!doc) return;
    if (withProduct) {
        const std::wstring name = doc->GetProductName();
        // The comparison saves a repaint, and with it flicker, when the same product is still
        // shown.
        if (viewTitle_.GetWindowText() != name) {
            viewTitle_.SetWindowText(name);
            viewTitle_.Invalidate(1);
        }
        if (tab_->GetPassesLCD().m_greenOverlay != doc->IsValidation())
            tab_->SetValidationOverlay(doc->IsValidation());
    }
    tab_->RefreshValues();
    // Every new image refreshes the counters; the rows only for another view or product.
    if (sensitivity_->IsWindowVisible()) sensitivity_->RefreshRows(false);
    UpdateTitle();
    UpdateControls();
}

// The Auto-Learn button is hidden before the early return, so it also goes when the main tab is
// already current, as it can be on a call from OnShown.
void CMainDlg::OnMainTab() {
    autoLearn_.ShowWindow(SW_HIDE);
    if (tabMain_.GetState()) return;
    tabMain_.SetState(1, true);
    tabSensitivity_.SetState(0, true);
    sensitivity_->ShowWindow(SW_HIDE);
    tab_->ShowWindow(SW_SHOW);
    UpdateControls();
}

// Counterpart of OnMainTab. The rights decide first whether the Auto-Learn button is shown, then
// the sensitivity page updates it.
void CMainDlg::OnSensitivityTab() {
    if (tabSensitivity_.GetState()) return;
    tabMain_.SetState(0, true);
    tabSensitivity_.SetState(1, true);
    tab_->ShowWindow(SW_HIDE);
    sensitivity_->ShowWindow(SW_SHOW);
    ShowByRights(autoLearn_, true);
    sensitivity_->UpdateAutoLearnButton();
    UpdateControls();
}

// Brings the panel to a defined state each time it appears. Rights come first, because the
// explicit show and hide calls after them must have the last word.
void CMainDlg::OnShown() {
    GetGuiConfig().ApplyAccessRights(IDD);
    ShowByRights(menu_, true);
    // The menu panel may not be there yet; its button is then never pressed.
    menu_.EnableWindow(ShellPanel(Panel::Menu) != nullptr);
    backToConfiguration_.ShowWindow(SW_HIDE);
    ShowByRights(tabMain_, true);
    ShowByRights(tabSensitivity_, true);
    // Starting from the main tab also serves the operator setup: it clears the sensitivity
    // button's state, so OnSensitivityTab below does not return early and shows the Auto-Learn
    // button again.
    OnMainTab();
    // Both tab buttons go, which keeps the operator on the sensitivity page until the way back to
    // the configuration is taken.
    if (operatorSetup_) {
        menu_.ShowWindow(SW_HIDE);
        backToConfiguration_.ShowWindow(SW_SHOW);
        backToConfiguration_.EnableWindow(ShellPanel(Panel::Configuration) != nullptr);
        tabMain_.ShowWindow(SW_HIDE);
        tabSensitivity_.ShowWindow(SW_HIDE);
        OnSensitivityTab();
    }
    UpdateTitle();
    RefreshFromDocument(true);
}

// The flag is set before ShowDialog, since showing the panel triggers OnShown, which reads it.
void CMainDlg::ShowOperatorSetup() {
    operatorSetup_ = true;
    // Must be read before ShowDialog makes the panel visible; afterwards it could not tell whether
    // OnShown still has to be called by hand.
    const bool shown = IsWindowVisible();
    ShowDialog();
    if (shown) OnShown();  // no WM_SHOWWINDOW for a panel already shown
}

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        // The base class goes first, so OnShown adjusts the controls after the default handling.
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) OnShown();
        return r;
    }
    case WM_COMMAND: {
        LaneDocs* docs = GetLaneDocs();
        switch (LOWORD(wParam)) {
        case IDC_PREVIOUS:
            if (docs) docs->SelectPreviousDoc();
            // Passes true because another lane view can bring another product name and validation
            // state.
            RefreshFromDocument(true);
            return 0;
        case IDC_NEXT:
            if (docs) docs->SelectNextDoc();
            RefreshFromDocument(true);
            return 0;
        case IDC_TAB_MAIN: OnMainTab(); return 0;
        case IDC_TAB_SENSITIVITY: OnSensitivityTab(); return 0;
        case IDC_AUTO_LEARN:
            // The panel is hidden only when the learn panel exists, has the expected type and
            // there is a document to learn from; otherwise the click does nothing.
            if (auto* learn = dynamic_cast<CAutoLearnDlg*>(ShellPanel(Panel::AutoLearn));
                learn && docs && docs->GetActiveLaneDoc()) {
                HideDialog();
                learn->Start(docs->GetActiveLaneDoc(), 1);
            }
            return 0;
        case IDC_BACK_TO_CONFIGURATION:
            // Works only in operator setup. Clearing the flag makes the next showing an ordinary
            // home panel again, with tabs and menu button.
            if (CNorvoDlg* config = ShellPanel(Panel::Configuration); config && operatorSetup_) {
                // Coming back does not refill the tree.
                operatorSetup_ = false;
                SetConfigurationTreeRefresh(false);
                HideDialog();
                config->ShowDialog();
            }
            return 0;
        case IDC_MENU:
            // As with the other hand-overs, this panel stays visible when the target does not
            // exist.
            if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) {
                HideDialog();
                menu->ShowDialog();
            }
            return 0;
        default: break;
        }
        break;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
