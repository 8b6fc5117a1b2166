/*
 * Lays out the stepper shutter page and turns its buttons and timer into calls on the shutter
 * object. Opening the port fills the information list and stored positions and unlocks the motion
 * buttons; closing it clears and locks them again. While the page is active, a timer tick copies
 * the shutter's state to the fields and also advances the endless test, so the test has no thread
 * or loop of its own. The test lives in testRunning_, nextIsAcrylRamp_ and cycles_, which the
 * Start and Stop handlers set and the tick reads.
 */
#include "LineScopeLib/diagnostics/PageDiagStepper.h"

#include <string>

#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/ui/Controls.h"

namespace {

// The order is binding: label i sits beside field IDC_POS_FIRST + i and button IDC_GO_FIRST + i,
// and belongs to entry i + 1 of the shutter's position table.
const wchar_t* const kStoredLabels[6] = {L"Open Pos:", L"Al Pos:",   L"Ac Pos:",
                                         L"FE Pos:",   L"LoCL Pos:", L"HiCL Pos:"};

}  // namespace

MDriveShutterDiagnose::MDriveShutterDiagnose(MDriveCalibShutter& shutter)
    : CPropertyPage(IDD, L"MDrive Calibration Shutter Stepper"), shutter_(shutter) {
    // The base class gets only the template's id, so the layout behind that id is registered here,
    // before a window is made from it.
    AddTemplate();
}

void MDriveShutterDiagnose::AddTemplate() {
    diag::TemplateBuilder t(L"MDrive Calibration Shutter Stepper");
    t.Group(L"Communication Port", 4, 4, 200, 40);
    t.Add(L"COMBOBOX", IDC_PORT, L"", WS_VSCROLL, 10, 20, 70, 120);
    t.Button(IDC_OPEN, L"Open", 88, 22, 50);
    t.Button(IDC_CLOSE, L"Close", 144, 22, 50);
    t.Add(L"LISTBOX", IDC_INFO, L"", WS_VSCROLL | WS_BORDER, 4, 50, 200, 190);

    t.Group(L"Feedback", 212, 4, 220, 76);
    const struct {
        const wchar_t* label;
        UINT id;
    } feedback[] = {{L"Status", IDC_STATUS},
                    {L"Position", IDC_POSITION},
                    {L"Position Name", IDC_POSITION_NAME},
                    {L"Velocity", IDC_VELOCITY}};
    for (int i = 0; i < 4; ++i) {
        t.Label(feedback[i].label, 218, 18 + 14 * i, 60);
        t.Edit(feedback[i].id, 285, 18 + 14 * i, 140, L"");
    }
    t.Add(L"STATIC", IDC_SAFETY, L"", 0, 212, 86, 448, 24);

    t.Group(L"Movement Control", 212, 114, 220, 126);
    // Rows are 14 units apart, from y = 128 for row 0 to y = 198 for row 5. The control ids are
    // computed from the row, so both id ranges must stay consecutive.
    for (int i = 0; i < 6; ++i) {
        const int y = 128 + 14 * i;
        t.Label(kStoredLabels[i], 218, y, 50);
        t.Edit(IDC_POS_FIRST + UINT(i), 270, y, 60, L"");
        t.Button(IDC_GO_FIRST + UINT(i), L"Go", 336, y, 30);
    }
    t.Button(IDC_JOG_PLUS, L"Jog +", 376, 128, 50);
    t.Button(IDC_JOG_MINUS, L"Jog --", 376, 144, 50);
    t.Button(IDC_STOP_MOTION, L"Stop Motion", 376, 160, 50);
    t.Button(IDC_HOMING, L"Homing", 376, 176, 50);

    t.Group(L"Continous Shutter-Test between the two end-points", 440, 4, 220, 60);
    t.Button(IDC_START, L"Start", 446, 22, 50);
    t.Button(IDC_STOP, L"Stop", 502, 22, 50);
    t.Label(L"Cycles: ", 446, 44, 40);
    t.Edit(IDC_CYCLES, 490, 44, 60, L"0");
    t.Register(IDD);
}

void MDriveShutterDiagnose::Enable(UINT id, bool on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
}

// Jog and Stop Motion are left out on purpose of this group: OnJog locks the group, and the user
// must still be able to press Stop Motion to unlock it.
void MDriveShutterDiagnose::EnableMotion(bool on) {
    Enable(IDC_HOMING, on);
    for (UINT i = 0; i < 6; ++i) Enable(IDC_GO_FIRST + i, on);
    Enable(IDC_START, on);
    Enable(IDC_STOP, on);
}

void MDriveShutterDiagnose::ResetDisplay() {
    for (UINT id : {IDC_STATUS, IDC_POSITION, IDC_POSITION_NAME, IDC_VELOCITY}) SetDlgItemText(id, L"");
    for (UINT i = 0; i < 6; ++i) SetDlgItemText(IDC_POS_FIRST + i, L"");
    SetDlgItemText(IDC_CYCLES, L"0");
    EnableMotion(false);
    for (UINT id : {IDC_STOP_MOTION, IDC_JOG_PLUS, IDC_JOG_MINUS}) Enable(id, false);
    SendDlgItemMessage(IDC_INFO, LB_RESETCONTENT);
}

// Entry 0 of the seven-entry table is not shown: field 0 takes first[1] and field 5 takes
// first[6]. The second array is needed for the call only.
void MDriveShutterDiagnose::ShowStoredPositions() {
    double first[7], second[7];
    shutter_.GetPositionTable(first, second);
    for (UINT i = 0; i < 6; ++i)
        SetDlgItemText(IDC_POS_FIRST + i, diag::Format("%.0f", first[i + 1]));
}

void MDriveShutterDiagnose::FillInformation() {
    // Emptying the list first keeps a second opening from appending to the old lines.
    SendDlgItemMessage(IDC_INFO, LB_RESETCONTENT);
    auto add = [this](const std::wstring& line) {
        SendDlgItemMessage(IDC_INFO, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    };
    add(L"Part No: " + diag::Widen(shutter_.ReadPartNumber()));
    add(L"Serial No: " + diag::Widen(shutter_.ReadSerialNumber()));
    add(L"Firmware Version: " + diag::Widen(shutter_.ReadFirmwareVersion()));
    add(L"Settings:");
    const std::string settings = shutter_.ReadControllerSettings();
    // Splits the settings at line feeds and drops a trailing carriage return. With "A=1\r\nB=2",
    // the first pass finds end = 4 and adds "A=1"; the second starts at 5, finds no line feed,
    // takes end = 8 and adds "B=2"; start = 9 then ends the loop.
    for (size_t start = 0; start < settings.size();) {
        size_t end = settings.find('\n', start);
        if (end == std::string::npos) end = settings.size();
        std::string line = settings.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        add(L"    " + diag::Widen(line));
        start = end + 1;
    }
    ShowStoredPositions();
    EnableMotion(true);
    for (UINT id : {IDC_STOP_MOTION, IDC_JOG_PLUS, IDC_JOG_MINUS}) Enable(id, true);
    // EnableMotion has just enabled Stop along with the others, so this must come after it. The
    // port list stays locked until OnClose.
    Enable(IDC_STOP, false);
    Enable(IDC_PORT, false);
}

BOOL MDriveShutterDiagnose::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    for (int port = 2; port <= 32; ++port) {
        // The name is display only; OnOpen derives the port number from the list index, so entries
        // must be added in ascending order without gaps.
        const std::wstring name = (port == 28 || port == 32 ? L"COM" : L"COM ") + std::to_wstring(port);
        SendDlgItemMessage(IDC_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // Starts from the locked, empty state; FillInformation unlocks it if the port is already open.
    ResetDisplay();
    if (shutter_.IsPortOpen()) {
        Enable(IDC_OPEN, false);
        Enable(IDC_CLOSE, true);
        // The list begins at port 2, so port 5 is entry 3.
        SendDlgItemMessage(IDC_PORT, CB_SETCURSEL, WPARAM(shutter_.GetComPort() - 2));
        FillInformation();
    } else {
        Enable(IDC_OPEN, true);
        Enable(IDC_CLOSE, false);
    }
    if (CWnd* safety = GetDlgItem(IDC_SAFETY)) {
        LOGFONTW lf;
        CFont* current = safety->GetFont() ? safety->GetFont() : GetFont();
        if (current) current->GetLogFont(&lf);
        lf.lfHeight += 40;
        // The control does not own a font given to it, so the font is a member and lives as long
        // as the page.
        safetyFont_.CreateFontIndirect(lf);
        safety->SetFont(&safetyFont_);
    }
    return 1;
}

BOOL MDriveShutterDiagnose::OnSetActive() {
    ShowStoredPositions();
    SetTimer(kTimer, kTimerMs);
    return CPropertyPage::OnSetActive();
}

// Leaving the page ends the test and the motion.
BOOL MDriveShutterDiagnose::OnKillActive() {
    // The timer goes first so that no further tick can order a test move.
    KillTimer(kTimer);
    OnStopTest();
    shutter_.Stop();
    return CPropertyPage::OnKillActive();
}

void MDriveShutterDiagnose::OnOpen() {
    // With nothing selected the list returns a negative index; otherwise index 3 means port 5.
    const int selected = int(SendDlgItemMessage(IDC_PORT, CB_GETCURSEL));
    if (selected < 0) return;  // no port chosen: nothing to open
    shutter_.SetComPort(selected + 2);
    // On failure the buttons keep their state, so the user can choose another port and try again.
    if (!shutter_.OpenPort()) {
        const std::wstring error = L"ERROR: Could not open com port!";
        SendDlgItemMessage(IDC_INFO, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(error.c_str()));
        return;
    }
    Enable(IDC_OPEN, false);
    Enable(IDC_CLOSE, true);
    FillInformation();
}

void MDriveShutterDiagnose::OnClose() {
    shutter_.ClosePort();
    ResetDisplay();
    Enable(IDC_OPEN, true);
    Enable(IDC_PORT, true);
    Enable(IDC_CLOSE, false);
}

void MDriveShutterDiagnose::OnJog(bool forward) {
    // Homing, Go, Start and Stop stay locked until Stop Motion is pressed.
    EnableMotion(false);
    forward ? shutter_.JogPlus() : shutter_.JogMinus();
}

void MDriveShutterDiagnose::OnStopMotion() {
    EnableMotion(true);
    shutter_.Stop();
}

// Relies on the positions being numbered consecutively from Open, in the order of the labels:
// index 2 gives AcrylRamp.
void MDriveShutterDiagnose::OnGo(int index) { shutter_.GotoPosition(CalibShutter::Open + index); }

void MDriveShutterDiagnose::OnStartTest() {
    cycles_ = 0;
    // No move is ordered here; the next tick that finds the shutter at rest sends it to AcrylRamp.
    nextIsAcrylRamp_ = true;
    testRunning_ = true;
    Enable(IDC_START, false);
    Enable(IDC_STOP, true);
}

void MDriveShutterDiagnose::OnStopTest() {
    testRunning_ = false;
    shutter_.GotoPosition(CalibShutter::Blocked);
    Enable(IDC_START, true);
    Enable(IDC_STOP, false);
}

void MDriveShutterDiagnose::OnTick() {
    SetDlgItemText(IDC_POSITION, diag::Format("%.0f", shutter_.GetActualPosition()));
    SetDlgItemText(IDC_POSITION_NAME, diag::Widen(CalibShutter::GetPositionName(shutter_.GetPosition())));
    SetDlgItemText(IDC_STATUS, diag::Widen(CalibShutter::GetStateName(shutter_.GetState())));
    SetDlgItemText(IDC_VELOCITY, diag::FormatInt("%lld", shutter_.ReadVelocity()));
    SetDlgItemText(IDC_CYCLES, diag::FormatInt("%lld", cycles_));
    // One test step per standstill. The first idle tick orders AcrylRamp and raises cycles_ to 1,
    // ticks during the move do nothing, the next idle tick orders Blocked, and the one after that
    // starts cycle 2. A cycle is therefore counted when it begins.
    if (testRunning_ && !shutter_.IsMoving()) {
        if (nextIsAcrylRamp_) {
            shutter_.GotoPosition(CalibShutter::AcrylRamp);
            ++cycles_;
        } else {
            shutter_.GotoPosition(CalibShutter::Blocked);
        }
        nextIsAcrylRamp_ = !nextIsAcrylRamp_;
    }
    // Written on each tick, so the warning disappears by itself once the shutter is no longer
    // disabled.
    SetDlgItemText(IDC_SAFETY, shutter_.IsDisabled()
                                       ? L"Shutter disabled! Check safety system and press reset button."
                                       : L"");
}

LRESULT MDriveShutterDiagnose::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        OnTick();
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        // The six Go buttons share one handler; id 9391 becomes index 2.
        if (id >= IDC_GO_FIRST && id < IDC_GO_FIRST + 6) {
            OnGo(int(id - IDC_GO_FIRST));
            return 0;
        }
        switch (id) {
        case IDC_OPEN: OnOpen(); return 0;
        case IDC_CLOSE: OnClose(); return 0;
        case IDC_HOMING: shutter_.Home(); return 0;
        case IDC_JOG_PLUS: OnJog(true); return 0;
        case IDC_JOG_MINUS: OnJog(false); return 0;
        case IDC_STOP_MOTION: OnStopMotion(); return 0;
        case IDC_START: OnStartTest(); return 0;
        case IDC_STOP: OnStopTest(); return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
