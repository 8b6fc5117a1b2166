/*
 * Operates the shutter servo by hand from a property page, with the buttons on the GUI thread and
 * the motions on a worker thread. A motion handler stores the wanted motion in operation_ and then
 * sets an event; Work wakes, starts a command in the drive and polls it, sending feedback to the
 * page as window messages. The polling ends when operation_ changes, so the new value has to be
 * stored before its event is set. Motions are started by number from the command table that
 * OnProgramDrive and OnGo write into the drive. Log posts numbered lines to the list box.
 */
#include "LineScopeLib/diagnostics/PageDiagServo.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <thread>

#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Resources.h"

namespace {

// This message is posted. The four below are sent with SendMessage, so the worker waits until the
// page has handled them.
constexpr UINT kServoLogLine = WM_APP + 0x71;  // lParam: a std::wstring the page deletes
constexpr UINT kServoFeedback = WM_APP + 0x72;
constexpr UINT kServoRelease = WM_APP + 0x73;
constexpr UINT kServoGo = WM_APP + 0x74;
constexpr UINT kServoStartEnabled = WM_APP + 0x75;
constexpr uint8_t kSlave = GVCalibShutterServo::kSlaveAddress;

// Process-wide, as the log's numbers: they go on across "Clear" and across pages.
std::atomic<int> g_servoLogLines{0};
// Null until a page is initialised and again after it is destroyed; Log then still counts a line
// but shows it nowhere.
std::atomic<HWND> g_servoLogWindow{nullptr};
// The first and third are the waits of StoreToNvm, the second follows the warm start in
// OnProgramMotor.
std::atomic<int> g_storeMs{3000}, g_restartMs{1000}, g_storeLimitMs{20000};

const wchar_t* const kPositionLabels[7] = {L"Lead Pos 0:", L"Open Pos 1:", L"Al Pos 2:",
                                           L"Ac Pos 3:",   L"FE Pos 4:",   L"LoCL Pos 5:",
                                           L"HiCL Pos 6:"};
// Indexed by the operating mode the drive reports, so the order has to match the drive's codes.
// The readers check for 0 to 6 first and show UNKNOWN for other values.
const wchar_t* const kModeNames[7] = {L"DISABLED", L"READY",    L"FAULT",       L"HOMING",
                                      L"INDEXING", L"JOGGING", L"DECELERATING"};
// What the motion lock disables (and its release enables), besides the seven "Go" buttons.
constexpr UINT kLockedButtons[] = {9172, 9152, 9153, 9154, 9155, 9157,
                                   9159, 9156, 9158, 9165, 9167, 9192, 9199};

// Goes along with a posted log line as the way to free its text. A line that reaches WindowProc is
// freed there instead.
void DropLogLine(UINT, WPARAM, LPARAM lParam) { delete reinterpret_cast<std::wstring*>(lParam); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// One round of readings. The initial values are what remains when a reading fails, so the page
// shows UNKNOWN or n/a instead of an old number; mode -1 lies outside the named modes 0 to 6.
struct GVCalibShutterDiagnose::Feedback {
    int mode = -1;
    std::wstring status = L"UNKNOWN", position = L"n/a", followingError = L"n/a",
                 velocity = L"n/a", torque = L"n/a";
};

// Replaces the defaults of 3000, 1000 and 20000 ms. A wait reads its value when it begins, so a
// change does not alter one already running.
void GVCalibShutterDiagnose::SetProgrammingTimes(int storeMs, int restartMs, int storeLimitMs) {
    g_storeMs = storeMs;
    g_restartMs = restartMs;
    g_storeLimitMs = storeLimitMs;
}

GVCalibShutterDiagnose::GVCalibShutterDiagnose(GVCalibShutterServo& servo)
    : CPropertyPage(IDD, L"GV Calibration Shutter Servo"), servo_(servo), drive_(servo.GetDrive()) {
    AddTemplate();
}

// The worker ends first, because it logs and changes the verbosity until then. The previous
// callback and verbosity exist only after OnInitDialog has run, which installed_ records; a page
// that was never shown has nothing to put back.
GVCalibShutterDiagnose::~GVCalibShutterDiagnose() {
    EndWorker();
    if (installed_) {
        servo_.SetLogCallback(previousLog_);
        servo_.SetVerbose(previousVerbose_);
    }
}

// A motion still running (the sheet closed by Escape during a jog) is stopped first: the
// worker polls a jog until its operation changes, and the drive would go on moving.
void GVCalibShutterDiagnose::EndWorker() {
    // Both WM_DESTROY and the destructor come here; the flag turns the second call into a no-op.
    if (!workerStarted_) return;
    const bool gui = ui::IsGuiThread();
    // The new operation_ gets the worker out of its polling loop, and the event then makes Work
    // call RunStop, which stops the drive and sets kNone. This also clears a motion that ended on
    // a disabled drive and left operation_ set. A stop already requested is not repeated.
    if (operation_ != kNone && operation_ != kStopMotion) {
        operation_ = kStopMotion;
        stop_.Set();
    }
    // The worker reports through SendMessage, which blocks until the GUI thread handles it, so a
    // GUI caller has to pump messages here or both would wait for each other. The loop gives up
    // after 2000 rounds of 5 ms, about 10 s plus the time spent pumping.
    for (int waited = 0; operation_ != kNone && waited < 10000; waited += 5) {
        if (gui) ui::PumpUntilIdle();
        SleepMs(5);
    }
    // Set only after the stop has had its time, since Work returns on this event without touching
    // the drive. The wait that follows has no limit and goes on serving messages for the worker's
    // last reports.
    terminate_.Set();
    if (gui) ui::WaitServingMessages(worker_.EndedEvent(), plat::INFINITE_WAIT);
    worker_.Join();
    workerStarted_ = false;
}

void GVCalibShutterDiagnose::AddTemplate() {
    diag::TemplateBuilder t(L"GV Calibration Shutter Servo");
    // Buttons start disabled unless told otherwise; MotionRelease enables them once the drive is
    // connected. The given y is that of the row's text and the button sits 3 units higher: Open,
    // given 21, lands at 18, level with the port list.
    auto button = [&t](UINT id, const wchar_t* text, int x, int y, int w, bool enabled = false) {
        t.Add(L"BUTTON", id, text, BS_PUSHBUTTON | (enabled ? 0 : WS_DISABLED), x, y - 3, w, 14);
    };
    t.Group(L"Communication Port", 4, 4, 150, 34);
    t.Add(L"COMBOBOX", IDC_PORT, L"", WS_VSCROLL, 10, 18, 70, 120);
    button(IDC_OPEN, L"Open", 88, 21, 60, true);
    t.Group(L"Status", 4, 42, 150, 62);
    button(IDC_READ_ENABLE, L"Read Drive Enable Input", 10, 58, 138);
    button(IDC_READ_MODE, L"Read Operating Mode", 10, 74, 138);
    button(IDC_READ_HOME, L"Read Home Sensor Input", 10, 90, 138);
    t.Group(L"Drive Enable/Disable", 4, 108, 150, 34);
    button(IDC_ENABLE, L"Enable Drive", 10, 124, 66);
    button(IDC_DISABLE, L"Disable Drive", 82, 124, 66);
    t.Group(L"Custom Motor", 4, 146, 150, 78);
    button(IDC_PROGRAM_MOTOR, L"Program Motor", 10, 162, 138);
    button(IDC_READ_MOTOR, L"ReadOut Motor", 10, 178, 138);
    button(IDC_PROGRAM_DRIVE, L"Program EI203", 10, 194, 138);
    button(IDC_READ_DRIVE, L"ReadOut EI203", 10, 210, 138);

    t.Group(L"Log Window", 160, 4, 300, 220);
    t.Add(L"LISTBOX", IDC_LOG, L"", WS_VSCROLL | WS_BORDER, 166, 16, 288, 184);
    button(IDC_CLEAR, L"Clear", 166, 210, 60, true);
    button(IDC_SAVE_LOG, L"Save Log to file...", 232, 210, 90, true);

    t.Group(L"Feedback", 466, 4, 196, 84);
    const struct {
        const wchar_t* label;
        UINT id;
    } feedback[] = {{L"Status", IDC_STATUS},
                    {L"Position", IDC_POSITION},
                    {L"Follow. Error", IDC_FOLLOWING_ERROR},
                    {L"Velocity", IDC_VELOCITY},
                    {L"Torque", IDC_TORQUE}};
    for (int i = 0; i < 5; ++i) {
        t.Label(feedback[i].label, 472, 18 + 13 * i, 60);
        t.Edit(feedback[i].id, 535, 18 + 13 * i, 120, L"");
    }
    t.Group(L"Continous Shutter-Test between the two end-points", 466, 94, 196, 48);
    button(IDC_START, L"Start", 472, 110, 50, true);
    button(IDC_STOP, L"Stop", 528, 110, 50, true);
    t.Label(L"Cycles: ", 472, 128, 40);
    t.Edit(IDC_CYCLES, 515, 128, 60, L"0");

    t.Group(L"Movement Control", 4, 230, 658, 118);
    for (int i = 0; i < 7; ++i) {
        const int y = 244 + 14 * i;
        t.Label(kPositionLabels[i], 10, y, 56);
        t.Edit(kPositionIds[i], 70, y, 60, L"", false);
        t.Label(L"revs", 136, y, 20);
        button(kGoIds[i], L"Go", 160, y, 30);
    }
    button(IDC_CALC, L"Calc Pos 1..5 from Pos 0,6", 210, 244, 120);
    button(IDC_JOG_PLUS, L"Jog +", 340, 244, 60);
    button(IDC_JOG_MINUS, L"Jog --", 340, 260, 60);
    button(IDC_STOP_MOTION, L"Stop Motion", 340, 276, 60);
    button(IDC_HOMING, L"Homing", 340, 292, 60);
    t.Register(IDD);
}

// --- the log ----------------------------------------------------------------------------------

void GVCalibShutterDiagnose::Log(const char* message) {
    char line[600];
    std::snprintf(line, sizeof line, "%05d:  %s", ++g_servoLogLines, message);
    // Posted, also from the GUI thread: the lines keep their order, and a drive access that
    // logs while it holds the drive's lock never waits for the GUI.
    if (HWND page = g_servoLogWindow.load()) {
        auto* text = new std::wstring(diag::Widen(line));
        if (!PostMessageOwned(page, kServoLogLine, 0, LPARAM(text), &DropLogLine)) delete text;
    }
}

// --- feedback and buttons ----------------------------------------------------------------------

GVCalibShutterDiagnose::Feedback GVCalibShutterDiagnose::ReadFeedback() {
    // The readings are independent: one that fails keeps its placeholder and the rest are still
    // tried. A mode above 6 is kept in f.mode although its text stays UNKNOWN.
    Feedback f;
    int mode = -1;
    if (drive_.Read_ActualOperatingMode(&mode) == 0) {
        f.mode = mode;
        if (mode >= 0 && mode <= 6) f.status = kModeNames[mode];
    }
    double v = 0;
    if (drive_.Read_PositionFeedback(&v) == 0) f.position = diag::Format("%lf revs", v);
    if (drive_.Read_FollowingError(&v) == 0) f.followingError = diag::Format("%lf", v);
    if (drive_.Read_VelocityFeedback(&v) == 0) f.velocity = diag::Format("%lf", v);
    if (drive_.Read_TorqueCommand(&v) == 0) f.torque = diag::Format("%lf", v);
    return f;
}

void GVCalibShutterDiagnose::Show(const Feedback& f) {
    SetDlgItemText(IDC_STATUS, f.status);
    SetDlgItemText(IDC_POSITION, f.position);
    SetDlgItemText(IDC_FOLLOWING_ERROR, f.followingError);
    SetDlgItemText(IDC_VELOCITY, f.velocity);
    SetDlgItemText(IDC_TORQUE, f.torque);
}

// Usable from either thread. The worker passes a pointer to its own local variable, which is valid
// only because SendMessage returns after the page has shown the values; a posted message would
// find it gone.
void GVCalibShutterDiagnose::RefreshFeedback() {
    Feedback f = ReadFeedback();
    if (ui::IsGuiThread())
        Show(f);
    else
        ::SendMessage(page_, kServoFeedback, 0, LPARAM(&f));
}

// Reads and shows the mode alone, so the other four feedback fields keep their earlier values.
void GVCalibShutterDiagnose::ShowMode() {
    int mode = -1;
    const bool read = drive_.Read_ActualOperatingMode(&mode) == 0;
    SetDlgItemText(IDC_STATUS, read && mode >= 0 && mode <= 6 ? kModeNames[mode] : L"UNKNOWN");
}

// "%g" keeps six significant digits: 1.6666667 appears as 1.66667, and that shorter number is what
// TakePositions later reads back.
void GVCalibShutterDiagnose::ShowMembers() {
    for (int i = 0; i < 7; ++i) SetDlgItemText(kPositionIds[i], diag::Format("%g", positions_[i]));
    SetDlgItemText(IDC_CYCLES, diag::FormatInt("%lld", cycles_));
}

void GVCalibShutterDiagnose::ReadDecimalPoints() {
    uint8_t dp = 0;
    drive_.Read_UserUnitDecimalPoint(&dp);
    drive_.Read_UserAccelDecimalPoint(&dp);
    drive_.Read_UserVelocityDecimalPoint(&dp);
}

// Takes over all seven edit fields or none: the values collect in a local array and reach
// positions_ only after the last one has passed. The first bad field gets a message and the focus,
// and the caller must give up on false.
bool GVCalibShutterDiagnose::TakePositions() {
    double taken[7];
    for (int i = 0; i < 7; ++i) {
        const std::wstring text = GetDlgItemText(kPositionIds[i]);
        wchar_t* end = nullptr;
        errno = 0;
        const double v = std::wcstod(text.c_str(), &end);
        // The whole text has to be a number. An empty field leaves end at the start, "12x" leaves
        // it at the x, and "1e999" sets ERANGE. errno is cleared beforehand because wcstod does
        // not reset it on success.
        const bool number = end && end != text.c_str() && *end == 0 && errno != ERANGE;
        // The limits 0 and 24 themselves are accepted.
        if (!number || v < 0 || v > 24) {
            AfxMessageBox(number ? L"Please enter a number between 0 and 24."
                                 : L"Please enter a number.");
            if (CWnd* edit = GetDlgItem(kPositionIds[i])) edit->SetFocus();
            return false;
        }
        taken[i] = v;
    }
    for (int i = 0; i < 7; ++i) positions_[i] = taken[i];
    return true;
}

// Leaves Stop Motion as the way out of a running motion and gives it the focus. A caller that
// locks because the port is closed has to disable Stop Motion again afterwards, as OnOpen and
// OnApply do.
void GVCalibShutterDiagnose::MotionLock() {
    for (UINT id : kLockedButtons)
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(false);
    for (UINT id : kGoIds)
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(false);
    if (CWnd* stop = GetDlgItem(IDC_STOP_MOTION)) {
        stop->EnableWindow(true);
        stop->SetFocus();
    }
}

// Touches the controls directly, so the worker does not call it but sends kServoRelease.
void GVCalibShutterDiagnose::MotionRelease() {
    for (UINT id : kLockedButtons)
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(true);
    for (UINT id : kGoIds)
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(true);
    if (CWnd* stop = GetDlgItem(IDC_STOP_MOTION)) stop->EnableWindow(false);
}

// Sends instead of posting: the page has changed its controls, on the GUI thread, before the
// worker takes its next step.
void GVCalibShutterDiagnose::ToGui(UINT message, WPARAM wParam) {
    ::SendMessage(page_, message, wParam, 0);
}

// --- initialisation and closing ---------------------------------------------------------------

BOOL GVCalibShutterDiagnose::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    page_ = GetSafeHwnd();  // the worker's way to the window, taken before it starts
    g_servoLogWindow = page_;
    // The servo's own worker finishes its command first (bounded: a worker that never does
    // must not freeze the panel).
    {
        ui::WaitCursor wait;
        for (int waited = 0; servo_.IsWorkerBusy() && waited < 30000; ++waited) SleepMs(1);
    }
    // Taken over only after the wait above, and the previous values are kept for the destructor.
    // Verbosity 3 is also the level the motions return to after polling at 0.
    previousLog_ = servo_.SetLogCallback(&GVCalibShutterDiagnose::Log);
    previousVerbose_ = servo_.SetVerbose(3);
    installed_ = true;
    for (int port = 1; port <= 32; ++port) {
        const std::wstring name = (port == 28 || port == 32 ? L"COM" : L"COM ") + std::to_wstring(port);
        SendDlgItemMessage(IDC_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // The selection goes by list index, which is the port number less one: port 7 is index 6.
    // OnOpen adds the one back and does not parse the text, so the entries must stay in port order
    // without gaps.
    SendDlgItemMessage(IDC_PORT, CB_SETCURSEL, WPARAM(servo_.GetComPort() - 1));
    workerStarted_ = worker_.Create([this] {
        Work();
        return 0u;
    });
    // Without the worker no motion could run or be stopped, so the page does not offer to open the
    // port.
    if (!workerStarted_) {
        Log("Can't create execution thread !");
        if (CWnd* open = GetDlgItem(IDC_OPEN)) open->EnableWindow(false);
    }
    Show(Feedback{});
    cycles_ = 0;
    for (UINT id : kPositionIds) SetDlgItemText(id, L"n/a");
    SetDlgItemText(IDC_CYCLES, L"0");
    // The port was open before this page came up. wasConnected_ makes OnApply leave it open, and
    // the disabled Open button keeps the page from closing it.
    if (drive_.IsConnected(kSlave)) {
        wasConnected_ = true;
        if (CWnd* open = GetDlgItem(IDC_OPEN)) open->EnableWindow(false);
        MotionRelease();
        if (CWnd* w = GetDlgItem(IDC_START)) w->EnableWindow(true);
        if (CWnd* w = GetDlgItem(IDC_STOP)) w->EnableWindow(false);
        ReadDecimalPoints();
        RefreshFeedback();
        ShowMembers();
    }
    return 1;
}

BOOL GVCalibShutterDiagnose::OnKillActive() {
    // Returning 0 keeps the page active. A motion that ended on a disabled drive also counts as
    // running here, until Stop Motion has set operation_ back to kNone.
    if (operation_ != kNone) {
        AfxMessageBox(L"Shutter is currently moving.\nPls wait until operation is finished\nand "
                      L"then switch to another page !");
        return 0;
    }
    return CPropertyPage::OnKillActive();
}

BOOL GVCalibShutterDiagnose::OnApply() {
    if (operation_ != kNone) {
        AfxMessageBox(L"Shutter is currently moving.\nPls wait until operation is finished\nand "
                      L"then close dialog !");
        return 0;
    }
    if (!wasConnected_) {  // the page connected the drive: it gives the port back
        drive_.ClosePort();
        SetDlgItemText(IDC_OPEN, L"Open");
    }
    MotionLock();
    if (CWnd* stop = GetDlgItem(IDC_STOP_MOTION)) stop->EnableWindow(false);
    return CPropertyPage::OnApply();
}

// --- GUI handlers ----------------------------------------------------------------------------

void GVCalibShutterDiagnose::OnOpen() {
    // The connection decides what the click does, not the button's label. If opening or its test
    // fails, the label stays "Open" and the lock is left as it was. The readings further down run
    // in either case.
    if (drive_.IsConnected(kSlave)) {
        drive_.ClosePort();
        SetDlgItemText(IDC_OPEN, L"Open");
        MotionLock();
        if (CWnd* stop = GetDlgItem(IDC_STOP_MOTION)) stop->EnableWindow(false);
    } else {
        servo_.SetComPort(int(SendDlgItemMessage(IDC_PORT, CB_GETCURSEL)) + 1);
        servo_.OpenPortAndTest();
        if (servo_.GetStatus() == GVCalibShutterServo::Ok) {
            SetDlgItemText(IDC_OPEN, L"Close");
            MotionRelease();
        }
    }
    ReadDecimalPoints();
    RefreshFeedback();
    ShowMembers();
}

void GVCalibShutterDiagnose::OnHoming() {
    // Starts at 0, so homing is refused, before anything is locked, unless the read reports an
    // enabled input.
    uint8_t enabled = 0;
    drive_.Read_DriveEnableInputLineStatus(&enabled);
    if (enabled == 0) {
        Log("Drive is disabled on J3-Pin10 !");
        return;
    }
    ShowMode();
    int mode = -1;
    // A mode that cannot be read is treated like one that is not READY. The 1 written here is the
    // same value the Enable Drive button writes.
    if (drive_.Read_ActualOperatingMode(&mode) != 0 || mode != EmersonEI::READY) {
        drive_.Write_OperatingMode(1);
        ShowMode();
    }
    MotionLock();
    // Has to come before the event: RunHoming loops only while it finds kHoming, and a worker that
    // woke earlier would skip the motion. The target 0 becomes the current position once the home
    // sensor is active.
    operation_ = kHoming;
    servo_.SetTargetPosition(0);
    homing_.Set();
}

void GVCalibShutterDiagnose::OnGo(int index) {
    MotionLock();
    // Rewrites entry 2 of the drive's command table for the wanted index; Go for position 4 makes
    // it IndexInitiate with parameter 4. This must precede the event, because RunIndexing merely
    // starts entry 2.
    drive_.Write_MotionCommand(2, EmersonEI::IndexInitiate, index);
    operation_ = kIndexing;
    servo_.SetTargetPosition(index);
    indexing_.Set();
}

// A jog has no target, so it goes on until Stop Motion, and the buttons stay locked until RunStop
// releases them.
void GVCalibShutterDiagnose::OnJog(bool plus) {
    MotionLock();
    operation_ = plus ? kJogPlus : kJogMinus;
    (plus ? jogPlus_ : jogMinus_).Set();
}

// During a motion the changed operation_ brings the worker back to Work, where it finds the event.
// After a motion that ended on a disabled drive the worker is already waiting there, and RunStop
// only has to clean up and release the buttons.
void GVCalibShutterDiagnose::OnStopMotion() {
    operation_ = kStopMotion;
    stop_.Set();
}

void GVCalibShutterDiagnose::OnStartTest() {
    cycles_ = 0;
    SetDlgItemText(IDC_CYCLES, L"0");
    if (CWnd* w = GetDlgItem(IDC_START)) w->EnableWindow(false);
    if (CWnd* w = GetDlgItem(IDC_STOP)) w->EnableWindow(true);
    // 1 means under way to position 0, 2 under way to position 6, and 0 no test. RunIndexing
    // advances it on arrival. It is set before OnGo because the worker may finish the move at any
    // time after that.
    testState_ = 1;
    OnGo(0);
}

void GVCalibShutterDiagnose::OnStopTest() {
    if (CWnd* w = GetDlgItem(IDC_STOP)) w->EnableWindow(false);
    // The drive is not stopped here. The current move runs to its end, where RunIndexing finds 0,
    // starts no further move and has Start enabled again.
    testState_ = 0;
}

void GVCalibShutterDiagnose::OnCalc() {
    if (!TakePositions()) return;
    // Spaces positions 1 to 5 evenly between the two ends: with 1 and 13 the step is 2 and they
    // become 3, 5, 7, 9 and 11. ShowMembers has to come before OnProgramDrive, which reads the
    // positions back from the edit fields. Answering No there leaves the new values on the page
    // and the drive unchanged.
    const double step = (positions_[6] - positions_[0]) / 6;
    for (int k = 1; k <= 5; ++k) positions_[k] = positions_[0] + k * step;
    ShowMembers();
    OnProgramDrive();
}

// The drive copies its parameters into its memory; its flag clears when it is done. A drive
// that never clears it ends the wait with an error line.
bool GVCalibShutterDiagnose::StoreToNvm() {
    drive_.Write_WriteRAMtoNVM(1);
    SleepMs(g_storeMs);
    // The limit starts after the first sleep, so with the defaults a store may take 3 s plus 20 s.
    // The calling thread, here the GUI thread, is blocked for that time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_storeLimitMs.load());
    uint8_t busy = 1;
    while (busy) {
        if (drive_.Read_WriteRAMtoNVM(&busy) != 0) {
            Log("ERROR: GVCalibShutterDiagnose: the drive's store flag cannot be read!");
            return false;
        }
        // Checked only after a read that still reports busy, so a store found finished counts as a
        // success even past the limit.
        if (busy && std::chrono::steady_clock::now() > limit) {
            Log("ERROR: GVCalibShutterDiagnose: the drive did not finish storing its parameters!");
            return false;
        }
    }
    return true;
}

void GVCalibShutterDiagnose::OnProgramMotor() {
    // The steps depend on their order: mode 0 before the parameters change, the key before the
    // motor values, and the store before the warm start, so that the values are in the drive's
    // memory when it restarts. The key then goes back to 0 and the mode to 1.
    drive_.Write_OperatingMode(0);
    ShowMode();
    drive_.Write_PriveledgedKey(servo_.GetPrivilegedKey());
    drive_.Write_CustomMotorFlag(1);
    drive_.Write_UserDefinedMotorName("XV-6011");
    drive_.Write_MotorPoles(8);
    drive_.Write_MotorEncoderLinesPerRevolution(2048);
    drive_.Write_MotorEncoderLinesExponent(0);
    drive_.Write_MotorEncoderMarkerAngle(180);
    drive_.Write_MotorEncoderUAngle(180);
    drive_.Write_MotorEncoderRefMotion(0);
    drive_.Write_MotorInertia(0.00028);
    drive_.Write_MotorKE(29.5);
    drive_.Write_MotorResistance(1.64);
    drive_.Write_MotorInductance(7.3);
    drive_.Write_MotorPeakCurrent(8.3);
    drive_.Write_MotorContinousCurrent(2.89);
    drive_.Write_MotorMaxOperatingSpeed(3000);
    drive_.Write_MotorEncoderType(1);
    drive_.Write_MotorVariableGain(0);
    // Writes the whole register, leaving just bit 4 set. Bit 6, which RunHoming sets after homing,
    // is cleared with the rest.
    drive_.Write_UserDefinedRegister1(0x10);
    StoreToNvm();
    drive_.Write_WarmstartExecute(1);
    SleepMs(g_restartMs);
    uint8_t restarting = 0;
    drive_.Read_WarmstartExecute(&restarting);
    drive_.Write_PriveledgedKey(0);
    drive_.Write_OperatingMode(1);
    ShowMode();
}

void GVCalibShutterDiagnose::OnProgramDrive() {
    if (AfxMessageBox(
                L"This operation will programm the controller will all parameters\nincluding the "
                L"calibration shutter index positions, shown on this dialog !\nThis should be "
                L"done only on the following conditions!\n\n1.This is a brandnew controller "
                L"which was never before used in this calibration shutter.\n2.You want to update "
                L"the controller with newer/better index positions.\n\nThis operations overwrites "
                L"the current positions already programmed in the controller !\nIn order to read "
                L"them out first, use the ReadOutEI203-button.\n\nDo you want to program now ?",
                MB_YESNO) != IDYES)
        return;
    if (!TakePositions()) return;
    // Entries 7 to 13 hold the calibration set: they keep what the drive holds.
    double held[7];
    // All seven are read before the first write, so a failure here leaves the drive as it was.
    // held[0] is entry 7 and held[6] is entry 13.
    for (int i = 0; i < 7; ++i)
        if (drive_.Read_IndexPosition(&held[i], 7 + i) != 0) {
            Log("ERROR: GVCalibShutterDiagnose: the drive's index positions 7 to 13 cannot be "
                "read; nothing programmed!");
            return;
        }
    drive_.Write_OperatingMode(0);
    ShowMode();
    drive_.Write_UserUnitDecimalPoint(4);
    drive_.Write_UserAccelDecimalPoint(1);
    drive_.Write_UserVelocityDecimalPoint(1);
    drive_.Write_UserUnitRev(1.0);
    drive_.Write_InertiaRatio(1.0);
    drive_.Write_AxisName("GVCalibShutter");
    // The home sensor function gets 1 and the others get 0, which replaces whatever mapping the
    // drive had.
    for (int function = 0; function <= 20; ++function)
        drive_.Write_InputFunctionMapping(function, function == EmersonEI::HomeSensor ? 1 : 0);
    drive_.Write_BackoffSensorBeforeHoming(1);
    drive_.Write_InputFunctionActiveOffBitmap(0);
    drive_.Write_InputFunctionAlwaysActiveBitmap(0);
    drive_.Write_FollowingErrorLimit(0.2);
    drive_.Write_FollowingErrorEnable(1);
    drive_.Write_HomeAcceleration(1000);
    drive_.Write_HomeDeceleration(1000);
    drive_.Write_HomeVelocity(-100);
    drive_.Write_HomeLimitDistance(24);
    drive_.Write_HomeLimitDistanceEnable(1);
    drive_.Write_HomeOffset(0);
    drive_.Write_HomeOffsetEnable(1);
    drive_.Write_HomeReference(2);
    drive_.Write_EndOfHomePosition(0);
    drive_.Write_PositiveDirection(1);
    drive_.Write_InfiniteChaining(0);
    // All 14 entries get the same motion settings and differ only in position: entry 3 takes
    // positions_[3], while entry 9 gets back held[2].
    for (int i = 0; i < 14; ++i) {
        drive_.Write_IndexType(1, i);
        drive_.Write_IndexAcceleration(1000, i);
        drive_.Write_IndexDeceleration(1000, i);
        drive_.Write_IndexVelocity(100, i);
        drive_.Write_IndexControl(0x20, i);
        drive_.Write_IndexPosition(i < 7 ? positions_[i] : held[i - 7], i);
        drive_.Write_IndexDwell(0, i);
        drive_.Write_IndexCount(1, i);
    }
    drive_.Write_JogVelocity(50);
    drive_.Write_JogAcceleration(1000);
    drive_.Write_JogDeceleration(1000);
    for (int line = 0; line <= 12; ++line)
        drive_.Write_InputLineDebounceTime(line, line == 0 ? 5 : line <= 2 ? 0.5 : 0);
    // The row is the number the worker starts a motion by: 0 stop, 1 homing, 2 indexing, 3 jog
    // plus, 4 jog minus. RunHoming, RunStop, RunIndexing and RunJog use these numbers directly, so
    // rows and callers must change together. OnGo replaces the parameter of row 2 before each
    // move.
    const int commands[8][2] = {{EmersonEI::StopCommand, 0},    {EmersonEI::HomeInitiate, 0},
                                {EmersonEI::IndexInitiate, 0},  {EmersonEI::JogPlusCommand, 0},
                                {EmersonEI::JogMinusCommand, 0}, {EmersonEI::NoCommand, 0},
                                {EmersonEI::NoCommand, 0},      {EmersonEI::NoCommand, 0}};
    for (int n = 0; n < 8; ++n) drive_.Write_MotionCommand(n, commands[n][0], commands[n][1]);
    drive_.Write_Response(50);
    drive_.Write_StopAllMotion(0);
    drive_.Write_StopDeceleration(100);
    drive_.Write_TorqueLimit(300);
    uint16_t user = 0;
    drive_.Read_UserDefinedRegister1(&user);
    // Sets bits 0 and 5, clears bits 1, 2, 3 and 6, and keeps the others: 0x50 becomes 0x31. With
    // bit 6 the mark from RunHoming goes too, until the next homing sets it.
    user = uint16_t((user & ~((1u << 1) | (1u << 2) | (1u << 3) | (1u << 6))) | 1u | (1u << 5));
    drive_.Write_UserDefinedRegister1(user);
    StoreToNvm();
    drive_.Write_OperatingMode(1);
    ShowMode();
}

// The variables are overwritten from read to read and then dropped. What the user gets are the log
// lines these accesses write at verbosity 3.
void GVCalibShutterDiagnose::OnReadMotor() {
    uint16_t w = 0;
    double d = 0;
    uint8_t b = 0;
    char name[32] = {};
    drive_.Read_CustomMotorFlag(&w);
    drive_.Read_UserDefinedMotorName(name);
    drive_.Read_MotorPoles(&w);
    drive_.Read_MotorEncoderLinesPerRevolution(&w);
    drive_.Read_MotorEncoderLinesExponent(&w);
    drive_.Read_MotorEncoderMarkerAngle(&w);
    drive_.Read_MotorEncoderUAngle(&w);
    drive_.Read_MotorEncoderRefMotion(&b);
    drive_.Read_MotorInertia(&d);
    drive_.Read_MotorKE(&d);
    drive_.Read_MotorResistance(&d);
    drive_.Read_MotorInductance(&d);
    drive_.Read_MotorPeakCurrent(&d);
    drive_.Read_MotorContinousCurrent(&d);
    drive_.Read_MotorMaxOperatingSpeed(&w);
    drive_.Read_MotorEncoderType(&w);
    drive_.Read_MotorVariableGain(&w);
}

void GVCalibShutterDiagnose::OnReadDrive() {
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t bits = 0;
    int n = 0, type = 0, parameter = 0;
    double d = 0;
    char text[32] = {};
    drive_.Read_UserUnitDecimalPoint(&b);
    drive_.Read_UserAccelDecimalPoint(&b);
    drive_.Read_UserVelocityDecimalPoint(&b);
    drive_.Read_InertiaRatio(&d);
    drive_.Read_AxisName(text);
    drive_.Read_ProductSerialNumber(text);
    drive_.Read_UserDefinedMotorName(text);
    for (int function = 0; function <= 20; ++function) drive_.Read_InputFunctionMapping(function, &b);
    drive_.Read_BackoffSensorBeforeHoming(&b);
    drive_.Read_InputFunctionActiveOffBitmap(&bits);
    drive_.Read_InputFunctionAlwaysActiveBitmap(&bits);
    drive_.Read_FollowingErrorLimit(&d);
    drive_.Read_FollowingErrorEnable(&b);
    drive_.Read_FollowingError(&d);
    drive_.Read_HomeAcceleration(&d);
    drive_.Read_HomeDeceleration(&d);
    drive_.Read_HomeVelocity(&d);
    drive_.Read_HomeLimitDistance(&d);
    drive_.Read_HomeLimitDistanceEnable(&b);
    drive_.Read_HomeOffset(&d);
    drive_.Read_HomeOffsetEnable(&b);
    drive_.Read_HomeReference(&n);
    drive_.Read_EndOfHomePosition(&d);
    drive_.Read_PositiveDirection(&b);
    drive_.Read_InfiniteChaining(&b);
    double read[7] = {};
    for (int i = 0; i < 14; ++i) {
        drive_.Read_IndexType(&n, i);
        drive_.Read_IndexAcceleration(&d, i);
        drive_.Read_IndexDeceleration(&d, i);
        drive_.Read_IndexVelocity(&d, i);
        drive_.Read_IndexControl(&w, i);
        // Only positions 0 to 6 are kept for the question below; those of entries 7 to 13 go into
        // the scratch variable and so just into the log.
        drive_.Read_IndexPosition(i < 7 ? &read[i] : &d, i);
        drive_.Read_IndexDwell(&w, i);
        drive_.Read_IndexCount(&w, i);
    }
    drive_.Read_JogVelocity(&d);
    drive_.Read_JogAcceleration(&d);
    drive_.Read_JogDeceleration(&d);
    drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &b);
    drive_.Read_InputFunctionStatusBitmap(&bits);
    drive_.Read_InputLineDebounceTime(0, &d);
    drive_.Read_InputLineDebounceTime(1, &d);
    for (int c = 0; c < 8; ++c) drive_.Read_MotionCommand(c, &type, &parameter);
    for (int c = 0; c < 8; ++c) drive_.Read_InitiateMotionCommand(c, &b);
    drive_.Read_ReadNVMtoRAM(&b);
    drive_.Read_Response(&w);
    drive_.Read_RolloverEnable(&b);
    drive_.Read_StopAllMotion(&b);
    drive_.Read_StopDeceleration(&d);
    drive_.Read_TorqueLimit(&w);
    drive_.Read_TorqueCommand(&d);
    drive_.Read_UserDefinedRegister1(&w);
    drive_.Read_UserUnitRev(&d);
    drive_.Read_PriveledgedKey(&w);  // the drive never logs its value
    char question[600];
    std::snprintf(question, sizeof question,
                  "The following index positions were read from the controller:\nCalib Pos 0: "
                  "%lf\nCalib Pos 1: %lf\nCalib Pos 2: %lf\nCalib Pos 3: %lf\nCalib Pos 4: "
                  "%lf\nCalib Pos 5: %lf\nCalib Pos 6: %lf\nDo want to take over these values "
                  "into the calibration index positions ?",
                  read[0], read[1], read[2], read[3], read[4], read[5], read[6]);
    // Yes copies the positions into the page's members and edit fields. Nothing is written to the
    // drive; that takes "Program EI203".
    if (AfxMessageBox(diag::Widen(question), MB_YESNO) != IDYES) return;
    for (int i = 0; i < 7; ++i) positions_[i] = read[i];
    ShowMembers();
}

void GVCalibShutterDiagnose::OnSaveLog() {
    CFileDialog dialog(0, L"log", L"log/GVCalibShutterServo.log", OFN_OVERWRITEPROMPT,
                       L"Log Files (*.log)|*.log|All Files (*.*)|*.*||", this);
    if (dialog.DoModal() != IDOK) return;
    const std::wstring path = dialog.GetPathName();
    std::ofstream file(std::string(path.begin(), path.end()));
    if (!file) {
        Log(("Can't open file " + std::string(path.begin(), path.end())).c_str());
        return;
    }
    const std::time_t now = std::time(nullptr);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    file << "GVCalibration Shutter Servo Log generated: " << stamp << "\n\n";
    const int count = int(SendDlgItemMessage(IDC_LOG, LB_GETCOUNT));
    for (int i = 0; i < count; ++i) {
        std::wstring line;
        // The list box is given the address of a std::wstring to fill, not a character buffer, so
        // no length has to be asked for first.
        SendDlgItemMessage(IDC_LOG, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(&line));
        std::string narrow;
        // The file gets one byte per character; one above 255 is written as '?'.
        for (wchar_t c : line) narrow += c < 256 ? char(c) : '?';
        file << narrow << '\n';
    }
}

// --- the worker -------------------------------------------------------------------------------

void GVCalibShutterDiagnose::Undefined() {
    // After a stop, a fault or a disabled drive the shutter may stand between two positions, so
    // neither the target nor the current one is kept.
    servo_.SetTargetPosition(CalibShutter::Undefined);
    servo_.SetCurrentPosition(CalibShutter::Undefined);
}

// Reads and shows the feedback at least once and repeats while the drive reports the moving mode
// and the operation is unchanged. An unreadable mode, -1, also ends it. After a stop request the
// result may still be the moving mode, so callers have to look at operation_ as well. There is no
// pause between rounds; the drive reads and the blocking message set the pace.
int GVCalibShutterDiagnose::Poll(int moving, int operation) {
    for (;;) {
        Feedback f = ReadFeedback();
        ::SendMessage(page_, kServoFeedback, 0, LPARAM(&f));
        if (f.mode != moving || operation_ != operation) return f.mode;
    }
}

void GVCalibShutterDiagnose::Work() {
    // The place in this array is the case number below, so the two must stay in step. One thread
    // runs the motions in turn, and a stop event is therefore served only after the running
    // handler has returned.
    plat::Waitable* events[6] = {&terminate_, &homing_, &stop_, &indexing_, &jogPlus_, &jogMinus_};
    for (;;) {
        const uint32_t which = plat::WaitForMultiple(events, 6, plat::INFINITE_WAIT);
        switch (which - plat::WAIT_OBJECT_0) {
        case 1: RunHoming(); break;
        case 2: RunStop(); break;
        case 3: RunIndexing(); break;
        case 4: RunJog(true); break;
        case 5: RunJog(false); break;
        default: return;  // terminate, or a failed wait
        }
    }
}

void GVCalibShutterDiagnose::RunHoming() {
    uint8_t active = 0;
    drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &active);
    // With the sensor already active one completed homing is enough, otherwise two are made. From
    // inactive, the first READY leaves one pass and starts the command again, and the second READY
    // ends the loop. A cleared fault repeats the command without using up a pass.
    int passes = active ? 1 : 2, faults = 0;
    while (operation_ == kHoming) {
        drive_.Write_InitiateMotionCommand(1, 1);
        drive_.SetVerbose(0);  // the refresh reads would flood the log
        int mode = -1;
        for (;;) {
            mode = Poll(EmersonEI::HOMING, kHoming);
            if (mode == EmersonEI::DISABLED) {
                drive_.SetVerbose(3);
                Log("Drive disabled on J3-Pin10 !");
                Undefined();
                return;  // the lock stays until "Stop Motion"
            }
            if (mode == EmersonEI::READY) {
                --passes;
                break;
            }
            if (mode == EmersonEI::FAULT) {
                drive_.Write_ClearFault(1);
                // Counts the faults of the whole homing, not consecutive ones: the first two are
                // cleared and retried, the third gives up. That return, like the one for a
                // disabled drive, leaves the buttons locked and operation_ at kHoming until Stop
                // Motion.
                if (++faults >= 3) {
                    drive_.SetVerbose(3);
                    Log("Fault occured !");
                    Undefined();
                    return;
                }
                break;
            }
            break;  // the operation changed (or an unreadable mode)
        }
        drive_.SetVerbose(3);
        if (passes <= 0 || (mode != EmersonEI::READY && mode != EmersonEI::FAULT)) break;
    }
    drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &active);
    // The sensor decides whether homing counts as done: bit 6 is set while the other bits are
    // kept, and the target 0 from OnHoming becomes the current position. If a stop was requested
    // meanwhile, RunStop sets both positions to Undefined afterwards.
    if (active) {
        uint16_t user = 0;
        drive_.Read_UserDefinedRegister1(&user);
        drive_.Write_UserDefinedRegister1(uint16_t(user | (1u << 6)));
        servo_.SetCurrentPosition(servo_.GetTargetPosition());
        servo_.SetTargetPosition(0);
    }
    // If the operation has changed, command 1 and the buttons are left to RunStop.
    if (operation_ == kHoming) {
        drive_.Write_InitiateMotionCommand(1, 0);
        ToGui(kServoRelease);
        operation_ = kNone;
    }
}

void GVCalibShutterDiagnose::RunStop() {
    // Looks for the motion commands that are still on, switches each off and pulses command 0, the
    // stop, for 100 ms. If none is on, no stop is sent, yet the positions and buttons are still
    // reset below.
    for (int number = 1; number <= 4; ++number) {
        uint8_t on = 0;
        if (drive_.Read_InitiateMotionCommand(number, &on) == 0 && on == 1) {
            drive_.Write_InitiateMotionCommand(number, 0);
            drive_.Write_InitiateMotionCommand(0, 1);
            SleepMs(100);
            drive_.Write_InitiateMotionCommand(0, 0);
        }
    }
    RefreshFeedback();
    Undefined();
    ToGui(kServoRelease);
    operation_ = kNone;
}

void GVCalibShutterDiagnose::RunIndexing() {
    drive_.Write_InitiateMotionCommand(2, 1);
    drive_.SetVerbose(0);
    const int mode = Poll(EmersonEI::INDEXING, kIndexing);
    drive_.SetVerbose(3);
    // Returns without releasing the buttons and with operation_ still at kIndexing, so Stop Motion
    // has to be pressed before the next move.
    if (mode == EmersonEI::DISABLED || mode == EmersonEI::FAULT) {
        if (mode == EmersonEI::FAULT) drive_.Write_ClearFault(1);
        Log(mode == EmersonEI::FAULT ? "Fault occured !" : "Drive disabled on J3-Pin 10 !");
        Undefined();
        return;
    }
    // A stop was requested. Command 2 stays on here so that RunStop finds it and stops the drive.
    if (operation_ != kIndexing) return;
    drive_.Write_InitiateMotionCommand(2, 0);
    ToGui(kServoRelease);
    servo_.SetCurrentPosition(servo_.GetTargetPosition());
    servo_.SetTargetPosition(CalibShutter::Undefined);
    // Must come before the messages below: kServoGo makes the page call OnGo, which sets kIndexing
    // again while the worker waits in SendMessage, and a later kNone would wipe that out. The
    // event OnGo sets is picked up once this method has returned to Work.
    operation_ = kNone;
    switch (testState_.load()) {
    case 0: ToGui(kServoStartEnabled); break;
    case 1:
        // Arrivals at position 0 are counted, the first one included: 0 gives 1, the move to 6
        // adds nothing, and the return to 0 gives 2.
        ++cycles_;
        testState_ = 2;
        ToGui(kServoGo, 6);
        break;
    default:
        testState_ = 1;
        ToGui(kServoGo, 0);
        break;
    }
}

void GVCalibShutterDiagnose::RunJog(bool plus) {
    const int operation = plus ? kJogPlus : kJogMinus;
    drive_.Write_InitiateMotionCommand(plus ? 3 : 4, 1);
    drive_.SetVerbose(0);
    for (;;) {
        const int mode = Poll(EmersonEI::JOGGING, operation);
        if (mode == EmersonEI::DISABLED) {
            drive_.SetVerbose(3);
            Log("Drive disabled on J3-Pin10 !");
            return;
        }
        // Only a fault keeps the jog loop going: it is cleared, logged and polled again. Any other
        // result that gets here, including a stop request, ends the loop.
        if (mode != EmersonEI::FAULT) break;
        drive_.Write_ClearFault(1);
        drive_.SetVerbose(3);
        Log("Fault occured !");
        drive_.SetVerbose(0);
        if (operation_ != operation) break;
    }
    // The jog command stays on and the buttons stay locked. RunStop finds command 3 or 4 still on,
    // switches it off and releases the page.
    drive_.SetVerbose(3);
}

// --- messages ---------------------------------------------------------------------------------

LRESULT GVCalibShutterDiagnose::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kServoLogLine: {
        // Takes ownership of the text that Log allocated, so it is freed once the line has been
        // added.
        std::unique_ptr<std::wstring> line(reinterpret_cast<std::wstring*>(lParam));
        const LRESULT at =
                SendDlgItemMessage(IDC_LOG, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line->c_str()));
        // Selecting the new line brings it into view, so the list follows the log.
        SendDlgItemMessage(IDC_LOG, LB_SETCURSEL, WPARAM(at));
        return 0;
    }
    // The sender is blocked in SendMessage until this returns, so its local Feedback still exists.
    case kServoFeedback: Show(*reinterpret_cast<const Feedback*>(lParam)); return 0;
    case kServoRelease: MotionRelease(); return 0;
    case kServoGo:
        // The cycle count is refreshed here, at each further move of the test, because the worker
        // only changes the number and leaves the controls to this thread.
        SetDlgItemText(IDC_CYCLES, diag::FormatInt("%lld", cycles_));
        OnGo(int(wParam));
        return 0;
    case kServoStartEnabled:
        if (CWnd* w = GetDlgItem(IDC_START)) w->EnableWindow(true);
        return 0;
    case WM_DESTROY: {
        // none
        EndWorker();
        // No log line may reach a window that is gone.
        HWND self = GetSafeHwnd();
        // Clears the log target only if it is still this page, so a page that has registered since
        // keeps its log. The worker has ended by then and sends nothing more to page_.
        g_servoLogWindow.compare_exchange_strong(self, nullptr);
        break;
    }
    case WM_COMMAND: {
        if (HIWORD(wParam) != BN_CLICKED) break;
        const UINT id = LOWORD(wParam);
        for (int i = 0; i < 7; ++i)
            if (id == kGoIds[i]) {
                OnGo(i);
                return 0;
            }
        switch (id) {
        case IDC_OPEN: OnOpen(); return 0;
        case IDC_READ_ENABLE: {
            uint8_t on = 0;
            // The value is not used here; the user sees the result in the log line of the access.
            // The home sensor button works the same way.
            drive_.Read_DriveEnableInputLineStatus(&on);
            return 0;
        }
        case IDC_READ_MODE: ShowMode(); return 0;
        case IDC_READ_HOME: {
            uint8_t active = 0;
            drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &active);
            return 0;
        }
        case IDC_ENABLE:
        case IDC_DISABLE:
            drive_.Write_OperatingMode(id == IDC_ENABLE ? 1 : 0);
            ShowMode();
            return 0;
        case IDC_CLEAR: SendDlgItemMessage(IDC_LOG, LB_RESETCONTENT); return 0;
        case IDC_SAVE_LOG: OnSaveLog(); return 0;
        case IDC_PROGRAM_MOTOR: OnProgramMotor(); return 0;
        case IDC_READ_MOTOR: OnReadMotor(); return 0;
        case IDC_PROGRAM_DRIVE: OnProgramDrive(); return 0;
        case IDC_READ_DRIVE: OnReadDrive(); return 0;
        case IDC_HOMING: OnHoming(); return 0;
        case IDC_JOG_PLUS: OnJog(true); return 0;
        case IDC_JOG_MINUS: OnJog(false); return 0;
        case IDC_STOP_MOTION: OnStopMotion(); return 0;
        case IDC_START: OnStartTest(); return 0;
        case IDC_STOP: OnStopTest(); return 0;
        case IDC_CALC: OnCalc(); return 0;
        default: break;
        }
        break;
    }
    default: break;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
