/*
 * Shows a Spellman generator's readings, faults and operating hours on a property page, and offers
 * setpoint changes, X-ray switching and seasoning. A timer tick reads the generator into members,
 * and Show copies those members to the controls, so the display and the setpoint dialog work from
 * the last tick's values. Two modal dialogs do the rest: one checks a new setpoint and hands it
 * back for the page to send, the other starts seasoning itself and polls for its end. The page
 * also opens without such a generator; the commands are then skipped.
 */
#include "LineScopeLib/diagnostics/SPGenDiag.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"

namespace spgen {

// Entry i names the fault with code i + 1 for the first nine; the last belongs to code 40000. The
// order must match kFaultBoxes and faults_, which use the same index.
constexpr const wchar_t* kFaultNames[10] = {
        L"Temperature Fault", L"Arc Fault",        L"High Current Fault", L"Low Current Fault",
        L"Low Voltage Fault", L"High Voltage Fault", L"Watchdog Fault",   L"Power Limit Fault",
        L"Interlock Fault (disappears when X-Rays switched on)", L"Communication Fault"};

std::wstring Widen(const char* text) {
    // Widens byte by byte. The cast to unsigned char keeps bytes above 127 from being
    // sign-extended to wrong characters. The text must not be null, as it is read at once.
    std::wstring out;
    while (*text) out += wchar_t(static_cast<unsigned char>(*text++));
    return out;
}

// The whole text as one finite number.
bool ParseNumber(const std::wstring& text, double& value) {
    // Trailing blanks and tabs are allowed, any other remainder is not: "12.5 " gives 12.5, while
    // "12kV" is refused. An empty text is refused because the end pointer stays at the start, and
    // infinity, NaN or an overflowing number fails the finite test. On false, value is left
    // untouched.
    wchar_t* end = nullptr;
    const double v = std::wcstod(text.c_str(), &end);
    while (end && (*end == L' ' || *end == L'\t')) ++end;
    if (!end || end == text.c_str() || *end != 0 || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace spgen

// --- SPGenDiag ------------------------------------------------------------------------------

SPGenDiag::SPGenDiag(Generator& generator, int generatorType)
    : CPropertyPage(IDD, L"NV Generator"),
      generator_(dynamic_cast<SpellmanGenerator*>(&generator)),
      generatorType_(generatorType) {
    AddTemplate();
    // The cast yields null for a generator of another kind. Tick then returns at once, so this
    // note stays on the status line.
    if (!generator_) status_ = L"NOTE: Generator not connected!";
}

void SPGenDiag::AddTemplate() {
    diag::TemplateBuilder t(L"NV Generator");
    t.Group(L"Readbacks", 4, 4, 250, 120);
    const struct {
        const wchar_t* label;
        UINT id;
        const wchar_t* unit;
    } rows[6] = {{L"Temperature", IDC_TEMPERATURE, L"\u00B0C"},
                 {L"Filament Status", IDC_FILAMENT, L""},
                 {L"kV Setpoint", IDC_KV_SETPOINT, L"kV"},
                 {L"kV Readback", IDC_KV_READBACK, L"kV"},
                 {L"mA Setpoint", IDC_MA_SETPOINT, L"mA"},
                 {L"mA Readback", IDC_MA_READBACK, L"mA"}};
    int y = 18;
    // Six rows of 14 units from y = 18 leave y at 102, which puts the two buttons below at 106.
    for (const auto& row : rows) {
        t.Label(row.label, 10, y, 80);
        t.Add(L"STATIC", row.id, L"0", 0, 95, y, 70, 10);
        t.Label(row.unit, 170, y, 20);
        y += 14;
    }
    t.Button(IDC_CHANGE_KV, L"Change kV Setpoint", 10, y + 4, 110, 16);
    t.Button(IDC_CHANGE_MA, L"Change mA Setpoint", 130, y + 4, 110, 16);
    t.Group(L"Faults", 260, 4, 250, 170);
    for (int i = 0; i < 10; ++i)  // display only: a click does not change them
        t.Add(L"BUTTON", kFaultBoxes[i], spgen::kFaultNames[i], BS_CHECKBOX, 266, 16 + i * 14, 240, 12);
    t.Button(IDC_RESET_FAULTS, L"Reset All Faults", 266, 18 + 10 * 14 + 4, 110, 16);
    t.Group(L"X-Rays", 4, 130, 250, 44);
    t.Button(IDC_XRAYS_ON, L"X-Rays On", 10, 148, 110, 16);
    t.Button(IDC_XRAYS_OFF, L"X-Rays Off", 130, 148, 110, 16);
    t.Group(L"Seasoning", 4, 180, 506, 50);
    t.Label(L"Recommended Seasoning process:", 10, 194, 150);
    t.Add(L"STATIC", IDC_SEASONING, L"Unknown", 0, 162, 194, 340, 10);
    t.Button(IDC_START_SEASONING, L"Start Seasoning", 10, 212, 110, 16);
    t.Group(L"Hours", 4, 236, 506, 76);
    const wchar_t* hours[4] = {L"Overall X-Rays On time", L"X-Rays Off time\nsince last seasoning",
                               L"Unit Off time\nsince last seasoning",
                               L"Idle time\nsince last seasoning"};
    // The columns start at x = 10, 135, 260 and 385. IDC_HOURS_ON and the three ids after it must
    // stay consecutive and follow the order of hours_.
    for (int i = 0; i < 4; ++i) {
        const int x = 10 + i * 125;
        t.Label(hours[i], x, 250, 120, 20);
        t.Add(L"STATIC", IDC_HOURS_ON + UINT(i), L"0", 0, x, 274, 80, 10);
        t.Label(L" h", x + 82, 274, 15);
    }
    t.Add(L"STATIC", IDC_STATUS, L"", 0, 4, 320, 506, 10);
    t.Register(IDD);
}

const wchar_t* SPGenDiag::SeasoningAdvice(int profile) {
    // Profiles 0 to 3 stand for rising off times; any other value reads as nothing to do.
    switch (profile) {
    case 0: return L"Seasoning process required due to a off time between 1 and 7 days.";
    case 1: return L"Seasoning process required due to a off time between 7 and 14 days.";
    case 2: return L"Seasoning process required due to a off time between 14 and 30 days.";
    case 3: return L"Seasoning process required due to a off time greater than 30 days.";
    default: return L"No seasoning pocess required.";
    }
}

std::wstring SPGenDiag::Number(double value) {
    char text[64];
    // Fifteen significant digits hide binary rounding: 0.1 shows as "0.1" and 35.0 as "35". The
    // setpoint dialog uses the same format for its start value.
    std::snprintf(text, sizeof text, "%.15g", value);
    return spgen::Widen(text);
}

BOOL SPGenDiag::OnInitDialog() {
    // Fills the controls from the members' initial values, as the first tick comes only after the
    // page is active.
    Show();
    return 1;
}

BOOL SPGenDiag::OnSetActive() {
    // Without a generator there is nothing to poll, so no timer is started.
    if (generator_) SetTimer(kTimer, 500);
    return CPropertyPage::OnSetActive();
}

BOOL SPGenDiag::OnKillActive() {
    KillTimer(kTimer);
    return CPropertyPage::OnKillActive();
}

void SPGenDiag::Tick() {
    if (!generator_) return;
    SpellmanGenerator& g = *generator_;
    temperature_ = g.GetTemperatureInCelsius();
    filament_ = g.GetFilamentStatus();
    kVSet_ = g.GetVoltageSetpoint();
    kVRead_ = g.GetActualVoltage();
    mASet_ = g.GetCurrentSetpoint();
    mARead_ = g.GetActualCurrent();
    seasoning_ = SeasoningAdvice(g.GetRecommendSeasoningProfile());
    // The generator reports a single code, so the old flags are dropped before the new one is set,
    // and a fault that has gone loses its mark on the next tick. Code 3 sets faults_[2], the high
    // current fault; code 40000 lies outside the range and is mapped to the last box. Code 43 has
    // no box and goes to the status line instead.
    for (bool& f : faults_) f = false;
    const int fault = g.GetFault();
    if (fault >= 1 && fault <= 9) faults_[fault - 1] = true;
    if (fault == 40000) faults_[9] = true;
    if (fault == 43) status_ = L"NOTE: Generator preventative maintenance required!";
    hours_[0] = g.GetXRayOnHours();
    hours_[1] = g.GetXRayOffHoursSincelastSeasoning();
    hours_[2] = g.GetUnitOffHoursSinceLastSeasoning();
    hours_[3] = g.GetIdleHoursSinceLastSeasoning();
    Show();
}

void SPGenDiag::Show() {
    // Without a window there are no controls to write to; the members keep the values for the next
    // call.
    if (!GetSafeHwnd()) return;
    SetDlgItemText(IDC_TEMPERATURE, Number(temperature_));
    SetDlgItemText(IDC_FILAMENT, std::to_wstring(filament_));
    SetDlgItemText(IDC_KV_SETPOINT, Number(kVSet_));
    SetDlgItemText(IDC_KV_READBACK, Number(kVRead_));
    SetDlgItemText(IDC_MA_SETPOINT, Number(mASet_));
    SetDlgItemText(IDC_MA_READBACK, Number(mARead_));
    for (int i = 0; i < 10; ++i) CheckDlgButton(kFaultBoxes[i], faults_[i] ? 1 : 0);
    SetDlgItemText(IDC_SEASONING, seasoning_);
    SetDlgItemText(IDC_STATUS, status_);
    for (int i = 0; i < 4; ++i) SetDlgItemText(IDC_HOURS_ON + UINT(i), Number(hours_[i]));
}

void SPGenDiag::ChangeSetpoint(int kind) {
    SPGenChangeSetpoint dialog(this);
    // Kind 0 means kV, anything else mA. Kind, type and start value must be set before DoModal,
    // because OnInitDialog derives the limits and texts from them.
    dialog.kind = kind;
    dialog.generatorType = generatorType_;
    dialog.value = kind == 0 ? kVSet_ : mASet_;
    // The dialog changes only its own value; the generator gets it here, and only after OK has
    // accepted it.
    if (dialog.DoModal() != IDOK || !generator_) return;
    if (kind == 0)
        generator_->SetVoltageSetpoint(dialog.value);
    else
        generator_->SetCurrentSetpoint(dialog.value);
}

LRESULT SPGenDiag::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        Tick();
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_CHANGE_KV: ChangeSetpoint(0); return 0;
        case IDC_CHANGE_MA: ChangeSetpoint(1); return 0;
        case IDC_XRAYS_ON:
            if (generator_) generator_->SetXRays(true);
            return 0;
        case IDC_XRAYS_OFF:
            if (generator_) generator_->SetXRays(false);
            return 0;
        case IDC_RESET_FAULTS:
            if (generator_) generator_->ClearFaults();
            // Clears the page's copy only. The boxes follow at the next tick, which marks a fault
            // again if the generator still reports it.
            for (bool& f : faults_) f = false;
            return 0;
        case IDC_START_SEASONING:
            if (generator_) {
                // The dialog gets the generator itself and controls the process directly; the page
                // takes no result from it.
                SPGenSeasoning dialog(generator_, this);
                dialog.DoModal();
            }
            return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

// --- SPGenChangeSetpoint --------------------------------------------------------------------

SPGenChangeSetpoint::SPGenChangeSetpoint(CWnd* parent)
    : CDialog(IDD, parent), maximum(DBL_MAX) {
    // The upper limit starts wide open; OnInitDialog narrows it for the generator type that has
    // fixed limits.
    AddTemplate();
}

void SPGenChangeSetpoint::AddTemplate() {
    diag::TemplateBuilder t(L"Change setpoint");
    t.Popup(220, 90);
    t.Add(L"STATIC", IDC_TEXT, L"", 0, 8, 6, 204, 24);
    t.Add(L"STATIC", IDC_LABEL, L"New kv Setpoint", 0, 8, 38, 70, 10);
    t.Edit(IDC_VALUE, 80, 38, 60, L"", false);
    t.Add(L"STATIC", IDC_UNIT, L"", 0, 145, 38, 20, 10);
    t.Button(IDOK, L"OK", 50, 68, 50);
    t.Button(IDCANCEL, L"Cancel", 120, 68, 50);
    t.Register(IDD);
}

BOOL SPGenChangeSetpoint::OnInitDialog() {
    // Type 16 is limited to 35 to 140 kV and 0.001 to 8 mA. Other types keep the limits the dialog
    // already holds, and OnOK checks against whichever apply.
    if (generatorType == 16) {
        minimum = kind == 0 ? 35.0 : 0.001;
        maximum = kind == 0 ? 140.0 : 8.0;
    }
    wchar_t text[160];
    if (kind == 0) {
        SetWindowText(L"Change kV setpoint");
        std::swprintf(text, 160,
                      L"Please enter the new kV setpoint.\nValid values are between %.1fkV and "
                      L"%.1fkV.",
                      minimum, maximum);
    } else {
        SetWindowText(L"Change mA setpoint");
        // Three decimals here, against one for kV, because the lower limit of 0.001 mA would
        // otherwise read as 0.0.
        std::swprintf(text, 160,
                      L"Please enter the new mA setpoint.\nValid values are between %.3fmA and "
                      L"%.3fmA.",
                      minimum, maximum);
    }
    SetDlgItemText(IDC_TEXT, text);
    SetDlgItemText(IDC_UNIT, kind == 0 ? L"kV" : L"mA");
    SetDlgItemText(IDC_VALUE, SPGenDiag::Number(value));
    return 1;
}

void SPGenChangeSetpoint::OnOK() {
    double v = 0;
    const bool number = spgen::ParseNumber(GetDlgItemText(IDC_VALUE), v);
    // Both limits are inclusive: for type 16, 35 and 140 kV pass and 140.1 is refused. Returning
    // without the base OnOK keeps the dialog open, with the focus back in the field.
    if (!number || v < minimum || v > maximum) {
        wchar_t text[120];
        std::swprintf(text, 120, L"Please enter a number between %g and %g.", minimum, maximum);
        AfxMessageBox(number ? text : L"Please enter a number.");
        if (CWnd* edit = GetDlgItem(IDC_VALUE)) edit->SetFocus();
        return;
    }
    // Stored only after the checks, so a refused entry never replaces the value the caller reads.
    value = v;
    CDialog::OnOK();
}

// --- SPGenSeasoning -------------------------------------------------------------------------

SPGenSeasoning::SPGenSeasoning(SpellmanGenerator* generator, CWnd* parent)
    : CDialog(IDD, parent), generator_(generator) {
    AddTemplate();
}

void SPGenSeasoning::AddTemplate() {
    diag::TemplateBuilder t(L"Generator Seasoning");
    t.Popup(260, 110);
    t.Add(L"STATIC", IDC_TEXT, L"", 0, 8, 6, 244, 70);
    t.Button(IDOK, L"Start", 60, 88, 60);
    t.Button(IDCANCEL, L"Cancel", 140, 88, 60);
    t.Register(IDD);
}

const wchar_t* SPGenSeasoning::Advice(int profile) {
    // The same profiles as on the page, here with the expected duration, from 10 minutes for
    // profile 0 to 4 hours for profile 3, and the warning that Start switches X-rays on.
    switch (profile) {
    case 0:
        return L"Generator seasoning process required due to a off time between 1 and 7 "
               L"days.\nPlease press 'Start' to start the seasoning process.\nThis process may "
               L"take up to 10 minutes.\n\nCAUTION: After Pressing 'Start' x-rays will be "
               L"switched on!";
    case 1:
        return L"Generator seasoning process required due to a off time between 7 and 14 "
               L"days.\nPlease press 'Start' to start the seasoning process.\nThis process may "
               L"take up to 15 minutes.\n\nCAUTION: After Pressing 'Start' x-rays will be "
               L"switched on!";
    case 2:
        return L"Generator seasoning process required due to a off time between 14 and 30 "
               L"days.\nPlease press 'Start' to start the seasoning process.\nThis process may "
               L"take up to 1 hour.\n\nCAUTION: After Pressing 'Start' x-rays will be switched "
               L"on!";
    case 3:
        return L"Generator seasoning process required due to a off time greater than 30 "
               L"days.\nPlease press 'Start' to start the seasoning process.\nThis process may "
               L"take up to 4 hours.\n\nCAUTION: After Pressing 'Start' x-rays will be switched "
               L"on!";
    default: return L"No generator seasoning process required.";
    }
}

BOOL SPGenSeasoning::OnInitDialog() {
    if (!generator_) {
        SetDlgItemText(IDC_TEXT,
                       L"Generator seasoning process not possible due to an unknown state.");
        return 1;
    }
    // Read once and kept, so the process started by OnOK is the one the text has announced, even
    // if the recommendation changes meanwhile.
    profile_ = generator_->GetRecommendSeasoningProfile();
    SetDlgItemText(IDC_TEXT, Advice(profile_));
    return 1;
}

void SPGenSeasoning::OnOK() {
    SetDlgItemText(IDC_TEXT, L"Please wait until the seasoning process ended.");
    if (!generator_) return;
    // Start can be pressed once per dialog. The base OnOK is not called, so the dialog stays open
    // to watch the process.
    if (CWnd* start = GetDlgItem(IDOK)) start->EnableWindow(0);
    // Profile 99 is started as profile 0; other values are passed on as they are.
    generator_->StartSeasoning(profile_ == 99 ? 0 : profile_);
    running_ = true;
    SetTimer(kTimer, 500);
}

void SPGenSeasoning::Tick() {
    // Polled twice a second; state 2 is taken as the end of the process. Ticks before that, or
    // after running_ has been cleared, do nothing.
    if (!running_ || !generator_ || generator_->GetSeasoningState() != 2) return;
    generator_->StopSeasoning();
    running_ = false;
    KillTimer(kTimer);
    SetDlgItemText(IDC_TEXT, L"Generator seasoning process ended.\nPress 'Close' to continue.");
    // Only the caption changes: the button keeps the id IDCANCEL, so closing after the end also
    // runs through OnCancel.
    if (CWnd* close = GetDlgItem(IDCANCEL)) close->SetWindowText(L"Close");
}

void SPGenSeasoning::OnCancel() {
    // Serves both to abort a running process and to close the finished dialog. The timer goes
    // first so that no tick follows, and StopSeasoning is sent in either case, so leaving this way
    // does not let a started process run on.
    KillTimer(kTimer);
    running_ = false;
    if (generator_) generator_->StopSeasoning();
    CDialog::OnCancel();
}

LRESULT SPGenSeasoning::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        Tick();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
