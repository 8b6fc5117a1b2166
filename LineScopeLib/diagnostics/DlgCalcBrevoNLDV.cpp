/*
 * Runs a modal calculator whose template is built in code and registered on first use. Calc reads
 * three numbers, passes them with the two list selections to the static Calculate and writes its
 * Result back into the fields; the arithmetic touches no control, so it also works without a
 * window. The mode given at construction selects the row of pixel pitches, the labels and whether
 * the line time is judged. conflict_ carries the outcome from Calc to the painting of the result
 * text, which turns red when a value is out of range.
 */
#include "LineScopeLib/diagnostics/DlgCalcBrevoNLDV.h"

#include <climits>
#include <cmath>
#include <cwchar>

#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/ui/Dc.h"

namespace {

// Pixel pitch on the belt: detector pitch over the magnification of each machine.
constexpr double kPitch[2][2] = {{0.8 / 1.345, 0.4 / 1.345}, {0.8 / 1.428, 0.4 / 1.428}};
// Indexed by the entries of the unit list. 100 feet/minute are 100 * 5.08 = 508 mm/s.
constexpr double kToMmPerSecond[3] = {304.8 / 60, 1000.0 / 60, 1000.0};

// Truncated towards zero; what lies outside the integer range (a belt speed of 0 gives an
// infinite line time) shows as the nearest end of it.
int Truncate(double x) {
    // Converting a NaN (0 / 0, for instance) or a double beyond the int range is undefined in C++,
    // and a NaN would slip through both comparisons below, so these cases are settled before the
    // cast.
    if (std::isnan(x)) return 0;
    if (x >= double(INT_MAX)) return INT_MAX;
    if (x <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

}  // namespace

// A mode other than 2 is stored as 1, so the later tests against 2 tell the two machines apart.
CDlgCalcBrevoNLDV::CDlgCalcBrevoNLDV(double measuredPulseRate, int mode, CWnd* parent)
    : CDialog(IDD, parent), measured_(measuredPulseRate), mode_(mode == 2 ? 2 : 1) {}

void CDlgCalcBrevoNLDV::AddTemplate() {
    // A second dialog finds the template under IDD and does not register it again.
    if (ui::AppModule().FindDialog(IDD)) return;
    diag::TemplateBuilder t(L"Calculate BrevoNLDV Parameters");
    t.Popup(373, 198);
    t.Group(L"Measure and enter:", 4, 4, 365, 60);
    t.Add(L"STATIC", IDC_SPEED_LABEL, L"Fastest ( 100% ) Belt Speed:", 0, 10, 18, 185, 10);
    t.Edit(IDC_SPEED, 200, 18, 60, L"0", false);
    t.Add(L"COMBOBOX", IDC_UNIT, L"", 0, 265, 16, 90, 60);
    t.Label(L"Current Belt Encoder Programmed Value:", 10, 32, 185);
    t.Edit(IDC_CURRENT, 200, 32, 60, L"0", false);
    t.Label(L"BEPs/ Lines  per Revolution", 265, 32, 100);
    t.Label(L"Current Periph Diag Belt Measurement Value:", 10, 46, 185);
    t.Edit(IDC_MEASURED, 200, 46, 60, L"0", false);
    t.Label(L"BEPs/ Lines  per second", 265, 46, 100);
    t.Group(L"New Parameters:", 4, 68, 365, 50);
    t.Label(L"Select Detector:", 10, 82, 185);
    t.Add(L"COMBOBOX", IDC_DETECTOR, L"", 0, 200, 80, 60, 60);
    t.Label(L"New BEPs per Rev to prgram into belt encoder:", 10, 96, 185);
    t.Edit(IDC_NEW_PULSES, 200, 96, 60, L"0");
    t.Label(L"BEPs per Rev", 265, 96, 60);
    t.Add(L"STATIC", IDC_LINE_TIME_LABEL, L"Tessaro Acquisition Time:", 0, 10, 108, 185, 10);
    t.Edit(IDC_LINE_TIME, 200, 108, 60, L"0");
    t.Add(L"STATIC", IDC_USEC_LABEL, L"usec", 0, 265, 108, 30, 10);
    t.Group(L"Result", 4, 122, 365, 50);
    t.Add(L"STATIC", IDC_RESULT, L"", 0, 10, 134, 353, 34);
    t.Add(L"BUTTON", IDOK, L"Calc", BS_DEFPUSHBUTTON, 235, 178, 60, 14);
    t.Add(L"BUTTON", IDCANCEL, L"Close", BS_PUSHBUTTON, 305, 178, 60, 14);
    t.Register(IDD);
}

intptr_t CDlgCalcBrevoNLDV::DoModal() {
    // The template has to be registered before the base class looks for IDD to create the window.
    AddTemplate();
    return CDialog::DoModal();
}

BOOL CDlgCalcBrevoNLDV::OnInitDialog() {
    CDialog::OnInitDialog();
    // The order of the entries matters: the selected index goes straight into kToMmPerSecond, and
    // the detector index picks the column of kPitch.
    for (const wchar_t* unit : {L"feet/minute", L"meter/min", L"meter/sec"})
        SendDlgItemMessage(IDC_UNIT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(unit));
    for (const wchar_t* detector : {L"0.8mm", L"0.4mm"})
        SendDlgItemMessage(IDC_DETECTOR, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(detector));
    SendDlgItemMessage(IDC_UNIT, CB_SETCURSEL, 0);
    SendDlgItemMessage(IDC_DETECTOR, CB_SETCURSEL, 0);
    // %g keeps six significant digits, so 1234.567 appears as 1234.57, and Calc works from the
    // text in the field.
    SetDlgItemText(IDC_MEASURED, diag::Format("%g", measured_));
    SetDlgItemText(IDC_RESULT, L"");
    if (mode_ == 2) {
        SetWindowText(L"Calculate Sondo Encoder Parameter");
        SetDlgItemText(IDC_SPEED_LABEL, L"Measure and enter Belt Speed:");
        for (UINT id : {IDC_LINE_TIME_LABEL, IDC_LINE_TIME, IDC_USEC_LABEL})
            if (CWnd* c = GetDlgItem(id)) c->ShowWindow(SW_HIDE);
    }
    return 1;
}

// measured / current is revolutions per second, so v * current / measured is the belt travel per
// revolution; divided by the pitch d it gives one pulse per pixel. Mode 1, 0.8mm, 100 feet/minute,
// current and measured both 1000: v = 508, d = 0.5948, hence 854 pulses and a line time of 1170.
CDlgCalcBrevoNLDV::Result CDlgCalcBrevoNLDV::Calculate(int mode, double speed, int unit,
                                                       double current, double measured,
                                                       int detector) {
    Result r;
    // An index outside the list, such as CB_ERR (-1) when nothing is selected, falls back to
    // feet/minute; the detector falls back to 0.8mm in the same way.
    const double v = speed * kToMmPerSecond[unit < 0 || unit > 2 ? 0 : unit];
    const double d = kPitch[mode == 2 ? 1 : 0][detector == 1 ? 1 : 0];
    r.pulsesPerRevolution = Truncate((current / d) * (v / measured));
    // mm over mm/s gives seconds, shown as microseconds. Speed 0 ends as INT_MAX, which the range
    // test of mode 1 rejects.
    r.lineTime = Truncate((d / v) * 1000000);
    if (r.pulsesPerRevolution >= 1 && r.pulsesPerRevolution <= 10000) {
        r.text = diag::FormatInt("Program the encoder with %lld\r\n", r.pulsesPerRevolution);
    } else {
        r.conflict = true;
        r.text = L"Conflict: Sick DFC60B encoder value has to be within 1....10000\r\n";
    }
    // Mode 2 gets fixed advice, so its line time cannot raise a conflict.
    if (mode == 2) {
        r.text +=
                L"Set Tessaro line time to any value > 500\xB5sec to achieve 50% linescope-signal "
                L"with ext. encoder mode disabled\r\n";
    } else if (r.lineTime >= 240 && r.lineTime <= 10000) {
        r.text += diag::FormatInt("Set Tessaro line time to %lld\r\n", r.lineTime);
    } else {
        r.conflict = true;
        r.text += L"Conflict: Tessaro line time has to be within 240....10000 \xB5sec !";
    }
    // One pulse per pitch makes v / d pulses per second, 854 in the example above.
    if (!r.conflict)
        r.text += diag::FormatInt("New Tessaro BEPs Per Sec Value should be around %lld",
                                  Truncate(v / d));
    return r;
}

// Writes value on success only. Blanks around the number pass; an empty field, "12x", and the
// "inf" and "nan" that wcstod accepts do not. After a refusal the focus goes to the field
// concerned.
bool CDlgCalcBrevoNLDV::TakeNumber(UINT id, double& value, double low, double high) {
    const std::wstring text = GetDlgItemText(id);
    wchar_t* end = nullptr;
    const double v = std::wcstod(text.c_str(), &end);
    while (end && (*end == L' ' || *end == L'\t')) ++end;
    bool ok = end && end != text.c_str() && *end == 0 && std::isfinite(v);
    if (!ok) {
        AfxMessageBox(L"Please enter a number.");
    } else if (v < low || v > high) {
        ok = false;
        AfxMessageBox(L"Please enter a number between 0.0001 and 1000000.");
    }
    if (!ok) {
        if (CWnd* edit = GetDlgItem(id)) edit->SetFocus();
        return false;
    }
    value = v;
    return true;
}

void CDlgCalcBrevoNLDV::OnOK() {
    double speed = 0, current = 0, measured = 0;
    // Infinite limits switch the range test off for speed and current, while the lower limit for
    // measured keeps the divisor in Calculate above 0. The first bad field ends the chain, so one
    // message appears and the old results stay.
    if (!TakeNumber(IDC_SPEED, speed, -HUGE_VAL, HUGE_VAL) ||
        !TakeNumber(IDC_CURRENT, current, -HUGE_VAL, HUGE_VAL) ||
        !TakeNumber(IDC_MEASURED, measured, 0.0001, 1000000))
        return;
    measured_ = measured;
    const Result r =
            Calculate(mode_, speed, int(SendDlgItemMessage(IDC_UNIT, CB_GETCURSEL)), current,
                      measured, int(SendDlgItemMessage(IDC_DETECTOR, CB_GETCURSEL)));
    // Set before the text changes, because OnCtlColor reads it when the result is painted.
    conflict_ = r.conflict;
    SetDlgItemText(IDC_RESULT, r.text);
    SetDlgItemText(IDC_NEW_PULSES, diag::FormatInt("%lld", r.pulsesPerRevolution));
    SetDlgItemText(IDC_LINE_TIME, diag::FormatInt("%lld", r.lineTime));
    if (CWnd* result = GetDlgItem(IDC_RESULT)) result->Invalidate();
}

CBrush* CDlgCalcBrevoNLDV::OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) {
    if (child && child->GetDlgCtrlID() == int(IDC_RESULT) && dc) {
        dc->SetTextColor(conflict_ ? RGB(255, 0, 0) : RGB(0, 0, 0));
        return nullptr;
    }
    return CDialog::OnCtlColor(dc, child, ctlColor);
}
