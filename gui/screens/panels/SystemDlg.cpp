/*
 * Runs two full-height side panels, one a column of five command buttons, the other a calendar and
 * clock picker that sets the computer's local time. Both react to WM_SHOWWINDOW: the base class
 * handles it first, then OnShown refreshes the controls and lays them out for the
 * bottomAlignedControls setting, working from rectangles saved in OnInitDialog. Button clicks
 * arrive as WM_COMMAND and Enter arrives through OnOK, and both routes end in the same handlers.
 * Panels replace each other through SwitchPanel, so the panel being left is hidden and not
 * destroyed. RecordEvent writes one event to the trace, the repository and the feed.
 */
#include "gui/screens/panels/SystemDlg.h"

#include <cwchar>

#include "Base/Trace.h"
#include "gui/host/PanelShell.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ShellLook.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/shell/EjectDriveDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/file/File.h"
#include "platform/time/Time.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

using SystemRow = PanelButtonRow;

// The row order is also the index into buttons_, and the first four rows share their index with
// saved_ and kBottomRects. Moving or inserting a row means changing those arrays with it; Back
// stays last because it has no saved or bottom rectangle.
constexpr SystemRow kSystemRows[CSystemDlg::kButtons] = {
        {CSystemDlg::IDC_CONFIGURATION, L"Configuration...", 33, {2, 2, 2, 0}, 6059},
        {CSystemDlg::IDC_DATE_TIME, L"Set Date & Time...", 63, {2, 2, 0, 0}, 6060},
        {CSystemDlg::IDC_EJECT, L"Eject Drive...", 93, {0, 0, 0, 0}, 6061},
        {CSystemDlg::IDC_QUIT, L"Quit Tessaro\u2122", 183, {2, 2, 2, 0}, 6063},
        {CSystemDlg::IDC_BACK, L"Back", 447, {-1, -1, -1, -1}, 0},
};
// With BottomAlignedControls, Configuration, Date & Time, Eject, Quit from the lowest up.
constexpr RECT kBottomRects[4] = {
        {11, 660, 245, 693}, {11, 612, 245, 645}, {11, 564, 245, 597}, {11, 516, 245, 549}};

// The current panel is hidden even when the target is null, which would leave neither on view.
// RunCommand therefore checks that the configuration panel exists before it comes here.
void SwitchPanel(CNorvoDlg* from, Panel to) {
    CNorvoDlg* target = ShellPanel(to);
    from->HideDialog();
    if (target) target->ShowDialog();
}

// The trace line, the repository's event and the feed's event with the four numbers.
void RecordEvent(int code, const wchar_t* text, const int32_t values[4]) {
    TraceTextW(text);
    // The repository and the feed are tried independently: when either has no instance it is
    // skipped and the other still gets the event.
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    if (TraceFeed* feed = TraceFeed::GetInstance()) {
        uint32_t uuid[4];
        TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
        feed->SendEvent(code, text, uuid, values[0], values[1], values[2], values[3], 0.0);
    }
}

CRect Moved(const CRect& r, int dy) { return CRect(r.left, r.top + dy, r.right, r.bottom + dy); }

// GetWindowRect answers in screen coordinates, while MoveWindow on a child expects the parent's
// client coordinates, so the rectangle is converted before it is saved.
CRect RectIn(CWnd* parent, CWnd* child) {
    CRect r;
    child->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    return r;
}

}  // namespace

// --- system panel -----------------------------------------------------------------------------

CSystemDlg::CSystemDlg() : CButtonColumnDlg(kSystemRows, buttons_) {}

void CSystemDlg::AddTemplate() {
    AddColumnTemplate(IDD, L"System", 170, 474, 156, 10, kSystemRows);
}

BOOL CSystemDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"System");
    AttachButtons(IDD);
    // The bound is the four entries of saved_, not the five buttons, so Back is neither recorded
    // here nor moved in OnShown.
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = RectIn(this, &buttons_[i]);
    UpdateControls();
    return 1;
}

void CSystemDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&GetButton(IDC_CONFIGURATION));
    // The buttons form a closed ring. Adding kButtons - 1 instead of subtracting 1 keeps the index
    // from going negative: for i = 0 the previous button is (0 + 4) % 5 = 4, Back, and for i = 4
    // the next is 5 % 5 = 0, Configuration.
    for (int i = 0; i < kButtons; ++i)
        nav.AddControl(&buttons_[size_t(i)], nullptr, &buttons_[size_t((i + kButtons - 1) % kButtons)],
                       nullptr, &buttons_[size_t((i + 1) % kButtons)]);
}

// Runs on every show, so a changed alignment setting or access right takes effect the next time
// the panel appears. The positions come from fixed or saved rectangles, never from the current
// ones, so repeated shows cannot drift.
void CSystemDlg::OnShown() {
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    for (size_t i = 0; i < saved_.size(); ++i)
        buttons_[i].MoveWindow(bottom ? CRect(kBottomRects[i]) : saved_[i]);
    // The rights for the whole panel are applied first; the Configuration button then gets its own
    // state, which also depends on whether its panel exists.
    GetGuiConfig().ApplyAccessRights(IDD);
    // The configuration panel is not in this program yet.
    EnableWindowByAccess(&GetButton(IDC_CONFIGURATION), ShellPanel(Panel::Configuration) != nullptr);
}

// Shared by clicks and by Enter. It does not test whether the button is enabled, so both callers
// do that before they call.
void CSystemDlg::RunCommand(UINT id) {
    switch (id) {
    case IDC_CONFIGURATION: {
        // Leaves before the event is recorded, so the log never announces an edit that could not
        // begin.
        if (!ShellPanel(Panel::Configuration)) return;
        const int32_t zeros[4] = {};
        RecordEvent(18, L"Begin editing configuration", zeros);
        SwitchPanel(this, Panel::Configuration);
        return;
    }
    case IDC_DATE_TIME: SwitchPanel(this, Panel::DateTime); return;
    case IDC_EJECT: {
        // The eject dialog is modal and lives only for this call; this panel stays where it is
        // behind it.
        CEjectDriveDlg dlg(nullptr);
        dlg.DoModal();
        return;
    }
    case IDC_QUIT:
        TraceText("Manual Tessaro shutdown");
        // Closing is only requested from the shell; this handler returns and the panel is still
        // alive afterwards. Without a shell nothing but the trace line results.
        if (PanelShell* shell = GetPanelShell()) shell->PostClose();
        return;
    case IDC_BACK: SwitchPanel(this, Panel::Menu); return;
    default: return;
    }
}

void CSystemDlg::OnOK() {
    // Enter runs the focused button, "Eject Drive..." included.
    CWnd* focus = GetFocus();
    // The focus was read once before the loop, so a command that moves the focus to another button
    // cannot make a later row run as well. If the focus is on none of the five buttons, Enter does
    // nothing.
    for (const SystemRow& row : kSystemRows)
        if (focus == &GetButton(row.id) && GetButton(row.id).IsWindowEnabled()) RunCommand(row.id);
}

void CSystemDlg::OnCancel() { SwitchPanel(this, Panel::Menu); }

LRESULT CSystemDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        // OnShown comes after the base class has dealt with the message, and only for showing;
        // wParam is zero when the window is being hidden.
        if (wParam) OnShown();
        return r;
    }
    // LOWORD(wParam) is the control's id. An id from the table counts as handled even when its
    // button is disabled, in which case the command is dropped; other ids go on to the base class.
    if (message == WM_COMMAND && RowIndex(LOWORD(wParam)) >= 0) {
        if (GetButton(LOWORD(wParam)).IsWindowEnabled()) RunCommand(LOWORD(wParam));
        return 0;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}

// --- date and time panel -----------------------------------------------------------------------

void CDateTimeDlg::AddTemplate() {
    // The template must be registered under IDD before the dialog is created from it. Each id used
    // here is attached to its member by SubclassDlgItem in OnInitDialog.
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Date & Time";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Date & Time", SS_OWNERDRAW, 0, 6, 7, 157, 10},
               {L"STATIC", IDC_DATE_LABEL, L"Date:", 0, 0, 6, 70, 157, 10},
               {L"SysMonthCal32", IDC_DATE, L"", 0, 0, 6, 82, 157, 170},
               {L"STATIC", IDC_TIME_LABEL, L"Time:", 0, 0, 6, 300, 157, 10},
               {L"SysDateTimePick32", IDC_TIME, L"", 0, 0, 6, 312, 157, 22},
               {L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 0, 6, 417, 157, 20},
               {L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 6, 447, 157, 20}};
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CDateTimeDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Date & Time");
    dateLabel_.SubclassDlgItem(IDC_DATE_LABEL, this);
    timeLabel_.SubclassDlgItem(IDC_TIME_LABEL, this);
    date_.SubclassDlgItem(IDC_DATE, this);
    time_.SubclassDlgItem(IDC_TIME, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    time_.SetFormat(L"HH:mm:ss");
    calendarFont_.CreatePointFont(120, GUI_FONT_FACE);
    timeFont_.CreatePointFont(160, GUI_FONT_FACE);
    date_.SetFont(&calendarFont_);
    time_.SetFont(&timeFont_);
    date_.SetColor(MCSC_BACKGROUND, ArgbToColorRef(COLOR_BG_LIGHT));
    date_.SetColor(MCSC_MONTHBK, RGB(192, 192, 192));
    date_.SetColor(MCSC_TEXT, ArgbToColorRef(COLOR_BG_DARK));
    date_.SetColor(MCSC_TITLEBK, ArgbToColorRef(COLOR_BG_DARK));
    date_.SetColor(MCSC_TITLETEXT, RGB(255, 255, 255));
    // The on-screen keyboard's Enter in the time goes on to OK.
    time_.m_keyboardFollowUp = &ok_;
    // Same order as saved_ and as the arrays in OnShown; the three are matched by index alone.
    CWnd* const controls[4] = {&dateLabel_, &date_, &timeLabel_, &time_};
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = RectIn(this, controls[i]);
    UpdateControls();
    return 1;
}

void CDateTimeDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    // Cancel is the first control, so an Enter pressed while it holds the focus leaves the clock
    // untouched.
    nav.SetFirstControl(&cancel_);
}

void CDateTimeDlg::OnShown() {
    // Every show starts from the present time: a cancelled choice is not kept.
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    date_.SetCurSel(&now);
    date_.SetToday(&now);
    time_.SetTime(&now);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const controls[4] = {&dateLabel_, &date_, &timeLabel_, &time_};
    // Pixels to move down, one for each control. A label and its picker share a value and so keep
    // their distance: a calendar saved at top 100 goes to 260, and its label moves by the same
    // 160.
    const int moves[4] = {160, 160, 110, 110};
    for (size_t i = 0; i < saved_.size(); ++i)
        controls[i]->MoveWindow(bottom ? Moved(saved_[i], moves[i]) : saved_[i]);
}

void CDateTimeDlg::OnSetTime() {
    SYSTEMTIME previous;
    // The old time has to be read before SetLocalTime, since the event reports what the clock
    // showed before the change.
    plat::GetLocalTime(previous);
    SYSTEMTIME chosen{}, clock{};
    date_.GetCurSel(&chosen);
    time_.GetTime(&clock);
    // The calendar supplies the date and the time picker the time of day; only these three fields
    // are taken from the picker, and its own date is ignored.
    chosen.wHour = clock.wHour;
    chosen.wMinute = clock.wMinute;
    chosen.wSecond = clock.wSecond;
    chosen.wMilliseconds = 0;
    if (plat::SetLocalTime(chosen)) {
        // Each number holds two 16-bit fields, the first in the low half and the second in the
        // high half. March 2024 gives 2024 + 65536 * 3 = 198632, and 14:30 gives 14 + 65536 * 30 =
        // 1966094. The largest millisecond value, 999, still fits a signed 32-bit number.
        const int32_t packed[4] = {
                int32_t(previous.wYear + 65536 * previous.wMonth),
                int32_t(previous.wDayOfWeek + 65536 * previous.wDay),
                int32_t(previous.wHour + 65536 * previous.wMinute),
                int32_t(previous.wSecond + 65536 * previous.wMilliseconds)};
        RecordEvent(kTimeChangedEvent, L"System time changed", packed);
    } else {
        // Fetched before the message text is loaded, because a later system call may replace the
        // last error.
        const uint32_t error = plat::GetLastError();
        wchar_t text[256];
        std::swprintf(text, 256, L"%ls Error Code: %d", ui::LoadStringRes(IDS_SET_TIME_FAILED).c_str(),
                      int(error));
        CNorvoMsgBox::Show(L"", text, MB_OK, this);
    }
    // Reached after success and after failure alike; on failure the user has closed the message
    // box first.
    BackToSystem();
}

void CDateTimeDlg::BackToSystem() { SwitchPanel(this, Panel::System); }

void CDateTimeDlg::OnOK() {
    CWnd* focus = GetFocus();
    // The focus decides what Enter means. In the calendar or the time picker it neither sets the
    // clock nor leaves the panel.
    if (focus == &ok_) OnSetTime();
    else if (focus == &cancel_) BackToSystem();
}

void CDateTimeDlg::OnCancel() { BackToSystem(); }

LRESULT CDateTimeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) OnShown();
        return r;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_OK) {
        OnSetTime();
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_CANCEL) {
        BackToSystem();
        return 0;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
