/*
 * Lets an operator drive a frequency converter by hand from a property page. The GUI thread
 * connects, reads the limits and the reference once, then starts a worker that keeps polling the
 * drive object; a one-second timer copies the worker's outcome under lock_ and fills the fields
 * and the graph from the drive. maximum_, minimum_ and reference_ belong to the GUI thread and
 * bound what the buttons may send. Commands are enabled while polling succeeds. Closing runs once,
 * from WM_DESTROY or the destructor, and stops the worker before it hands the reference to the
 * machine and restarts the drive.
 */
#include "LineScopeLib/diagnostics/FrequencyDriveDiagnostics.h"

#include <cstdio>
#include <cwchar>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/ui/Resources.h"

namespace fdd {

// Fields that hold a value read from the drive; ShowNA resets them together, so that no stale
// number stays on show once polling stops or fails.
constexpr UINT kValueFields[] = {
        FrequencyDriveDiagnostics::IDC_STATUS,       FrequencyDriveDiagnostics::IDC_MAX,
        FrequencyDriveDiagnostics::IDC_MAX_OPERATING, FrequencyDriveDiagnostics::IDC_MIN_OPERATING,
        FrequencyDriveDiagnostics::IDC_REFERENCE,    FrequencyDriveDiagnostics::IDC_SOURCE,
        FrequencyDriveDiagnostics::IDC_ROTATION_SETTING, FrequencyDriveDiagnostics::IDC_OUTPUT,
        FrequencyDriveDiagnostics::IDC_CURRENT,      FrequencyDriveDiagnostics::IDC_ROTATION,
        FrequencyDriveDiagnostics::IDC_ACCELERATION, FrequencyDriveDiagnostics::IDC_DECELERATION};
// Controls that act on the frequency reference, the entry field included. They follow
// EnableCommands, whereas resetting a fault and setting the minimum are not in the list and stay
// usable without polling.
constexpr UINT kCommands[] = {FrequencyDriveDiagnostics::IDC_UP10, FrequencyDriveDiagnostics::IDC_UP1,
                              FrequencyDriveDiagnostics::IDC_DOWN1,
                              FrequencyDriveDiagnostics::IDC_DOWN10,
                              FrequencyDriveDiagnostics::IDC_NEW_FREQUENCY,
                              FrequencyDriveDiagnostics::IDC_SET_FREQUENCY};

// Each char becomes one wchar_t without any code page conversion, which suits plain ASCII texts.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The whole text as one number.
bool Number(const std::wstring& text, double& v) {
    // wcstod skips leading blanks, but anything after the number, even a space, makes the text
    // invalid. An empty field leaves end at the start and fails as well. v is overwritten in
    // either case, so callers use it only after true.
    wchar_t* end = nullptr;
    v = std::wcstod(text.c_str(), &end);
    return end && end != text.c_str() && *end == 0;
}

}  // namespace fdd

FrequencyDriveDiagnostics::FrequencyDriveDiagnostics(FrequencyDrive* drive, Machine* machine)
    : CPropertyPage(IDD, L"Frequency Drive Diagnostics"), drive_(drive), machine_(machine) {
    // Registered here so that the template exists by the time the sheet creates the page from IDD.
    AddTemplate();
}

// Covers a page whose window was never created; after WM_DESTROY the closed_ flag turns this call
// into a no-op.
FrequencyDriveDiagnostics::~FrequencyDriveDiagnostics() { Close(); }

void FrequencyDriveDiagnostics::AddTemplate() {
    diag::TemplateBuilder t(L"Frequency Drive Diagnostics");
    t.Group(L"Connect", 4, 4, 200, 118);
    t.Label(L"COM Port", 10, 18, 60);
    t.Add(L"COMBOBOX", IDC_COM, L"", 0, 80, 16, 60, 120);
    t.Label(L"Modbus Device Address", 10, 34, 90);
    t.Edit(IDC_ADDRESS, 104, 34, 30, L"1", false);
    t.Button(IDC_CONNECT, L"Connect", 10, 52, 60);
    t.Button(IDC_UPDATE_INI, L"Update INI file", 80, 52, 70);
    t.Label(L"Fixed Connection Parameters:\nBaud Rate: 19200, Parity: None, StopBits: 1 bit", 10,
            66, 190, 18);
    t.Label(L"Required COM-Port Interface:\n 2-Wire RS485!", 10, 86, 190, 18);
    t.Label(L"Messages:", 10, 104, 40);
    t.Add(L"STATIC", IDC_MESSAGES, L"", 0, 10, 112, 190, 10);
    t.Group(L"Monitor", 208, 4, 454, 170);
    t.Label(L"Frequency Reference (Nominal Frequency) and Actual Frequency Hz vs Time", 214, 16,
            300, 10);
    t.Add(L"STATIC", IDC_GRAPH, L"", 0, 214, 28, 300, 120);
    t.Button(IDC_POLL, L"Poll", 214, 156, 50);
    t.Label(L"Messages:", 270, 156, 40);
    t.Add(L"STATIC", IDC_POLL_MESSAGES, L"...", 0, 310, 154, 350, 18);
    // Label and field of the monitor column, laid out 13 units apart from y = 30, so the ninth row
    // sits at 134. A further row needs its id in kValueFields too, or ShowNA will not reset it.
    const struct {
        const wchar_t* label;
        UINT id;
    } values[] = {{L"Status", IDC_STATUS},
                  {L"Max. Frequency [Hz]", IDC_MAX},
                  {L"Max. Operating Freq [Hz]", IDC_MAX_OPERATING},
                  {L"Min. Operating Freq [Hz]", IDC_MIN_OPERATING},
                  {L"Frequency Reference [Hz]", IDC_REFERENCE},
                  {L"Freq. Reference Source", IDC_SOURCE},
                  {L"Rotation (FWD/REV)", IDC_ROTATION_SETTING},
                  {L"Acceleration Time [s]", IDC_ACCELERATION},
                  {L"Deceleration Time [s]", IDC_DECELERATION}};
    int y = 30;
    for (const auto& v : values) {
        t.Label(v.label, 518, y, 100, 10);
        t.Edit(v.id, 620, y, 38, L"N.A.");
        y += 13;
    }
    t.Group(L"DF51 Display", 4, 126, 200, 48);
    t.Label(L"Output Frequency [Hz]", 10, 138, 90);
    t.Edit(IDC_OUTPUT, 120, 138, 46, L"N.A.");
    t.Label(L"Current [% of Rated Current]", 10, 150, 110);
    t.Edit(IDC_CURRENT, 120, 150, 46, L"N.A.");
    t.Label(L"Rotation (FWD/REV)", 10, 162, 90);
    t.Edit(IDC_ROTATION, 120, 162, 46, L"N.A.");
    t.Group(L"Nominal Frequency", 4, 178, 330, 90);
    t.Button(IDC_UP10, L"+10 UP+", 10, 194, 50);
    t.Button(IDC_UP1, L"+1 UP+", 64, 194, 50);
    t.Button(IDC_DOWN1, L"-1 DOWN-", 118, 194, 50);
    t.Button(IDC_DOWN10, L"-10 DOWN-", 172, 194, 50);
    t.Label(L"Enter new frequency", 10, 212, 80);
    t.Edit(IDC_NEW_FREQUENCY, 92, 212, 30, L"", false);
    t.Button(IDC_SET_FREQUENCY, L"Set New Frequency", 128, 212, 80);
    t.Add(L"STATIC", IDC_CLOSE_NOTE, L"", 0, 10, 230, 320, 20);
    t.Group(L"Reset", 338, 178, 324, 90);
    t.Button(IDC_RESET_FAULT, L"Reset Fault", 344, 194, 60);
    t.Label(L"After resetting a fault the Modbus frequency reference (nominal frequency) is set "
            L"to 0Hz.\nWhen this happens while the diagnostics dialog is open, you have to set "
            L"the\nfrequency reference back to the required value before leaving this dialog,\n"
            L"because this value is written to the setup configuration.",
            344, 212, 312, 54);
    t.Group(L"Minimum Operating Frequency", 4, 272, 330, 52);
    t.Edit(IDC_NEW_MINIMUM, 10, 288, 40, L"0", false);
    t.Button(IDC_SET_MINIMUM, L"Set Minimum Operating Frequency", 56, 288, 150);
    t.Label(L"Value is overwritten when leaving diagnostics", 10, 306, 200);
    t.Register(IDD);
}

BOOL FrequencyDriveDiagnostics::OnInitDialog() {
    graph_.CreateFromPlaceholder(this, IDC_GRAPH);
    graph_.ShowLabels(true);
    graph_.AddLine(0, RGB(255, 0, 0), 2);
    graph_.AddLine(1, RGB(0, 0, 255), 1);
    // Entry n - 1 stands for COMn. Connect and UpdateIni add the 1 back, so index 2 means COM3,
    // and the order of the list must not change.
    for (int n = 1; n <= 32; ++n) {
        const std::wstring item = L"COM" + std::to_wstring(n);
        SendDlgItemMessage(IDC_COM, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    // Stopped for as long as the page is in use; Close undoes it through RestartAfterDiagnostics.
    if (drive_) drive_->StopWatchdog();
    ShowNA();
    const bool connected = drive_ && drive_->IsConnected();
    SetDlgItemText(IDC_CONNECT, connected ? L"Disconnect" : L"Connect");
    SetDlgItemText(IDC_MESSAGES,
                   connected ? L"Connection established.\nAttention: Diagnostic loopback is also "
                               L"succesful if a modem is connected!"
                             : L"Change or accept communication parameters and click on "
                               L"'Connect'.");
    // Polling needs a connection, so the button follows the state the drive is already in when the
    // page opens.
    if (CWnd* poll = GetDlgItem(IDC_POLL)) poll->EnableWindow(connected);
    if (drive_) {
        // A stored port of 0 gives index -1, which clears the selection of a combo box.
        SendDlgItemMessage(IDC_COM, CB_SETCURSEL, WPARAM(int(drive_->GetComPort()) - 1));
        SetDlgItemText(IDC_ADDRESS, std::to_wstring(drive_->GetModbusAddress()));
    }
    SetDlgItemText(IDC_NEW_FREQUENCY, L"20.0");
    // The limits are unknown until Poll has read them, so nothing may be sent yet.
    EnableCommands(false);
    const bool global = machine_ && machine_->AreMachineSettingsActive();
    SetDlgItemText(IDC_CLOSE_NOTE,
                   global ? L"When this dialog is closed the new frequency is written to the "
                            L"global configuration. "
                          : L"When this dialog is closed the new frequency is written to the "
                            L"setup-specific configuration. ");
    return 1;
}

void FrequencyDriveDiagnostics::ShowNA() {
    for (UINT id : fdd::kValueFields) SetDlgItemText(id, L"N.A.");
}

void FrequencyDriveDiagnostics::EnableCommands(bool on) {
    for (UINT id : fdd::kCommands)
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? 1 : 0);
}

// Accepts whole numbers from 1 to 16: "3" and "3.0" pass, "3.5" and "17" bring up the message and
// leave address untouched. The callers rely on this range when they narrow the result to uint8_t.
bool FrequencyDriveDiagnostics::TakeAddress(int& address) {
    double v = 0;
    if (!fdd::Number(GetDlgItemText(IDC_ADDRESS), v) || v < 1 || v > 16 || v != int(v)) {
        AfxMessageBox(L"Please enter a number between 1 and 16.");
        return false;
    }
    address = int(v);
    return true;
}

// One button for both directions, decided by the state of the drive and not by the caption.
// Disconnecting also ends a running poll and puts the fields back to N.A.; connecting leaves
// polling to the Poll button.
void FrequencyDriveDiagnostics::Connect() {
    if (!drive_) return;
    if (drive_->IsConnected()) {
        drive_->Disconnect();
        SetDlgItemText(IDC_CONNECT, L"Connect");
        GetDlgItem(IDC_POLL)->EnableWindow(0);
        EnableCommands(false);
        if (Polling()) {
            KillTimer(kTimer);
            StopThread();
            SetDlgItemText(IDC_POLL, L"Poll");
            SetDlgItemText(IDC_POLL_MESSAGES, L"Not Connected");
            ShowNA();
        }
        return;
    }
    // The address is checked before the drive is touched, so a bad entry changes nothing.
    int address = 0;
    if (!TakeAddress(address)) return;
    const int port = int(SendDlgItemMessage(IDC_COM, CB_GETCURSEL)) + 1;
    // Receives the drive's explanation, which is shown as the message when the connection fails.
    char text[256] = "";
    if (drive_->ConnectForDiagnostics(uint8_t(address), uint8_t(port), text, sizeof text)) {
        SetDlgItemText(IDC_MESSAGES, L"Succesfully connected and diagnostic loopback performed.\n"
                                     L"Attention: Diagnostic loopback is also succesful if a "
                                     L"modem is connected!");
        SetDlgItemText(IDC_CONNECT, L"Disconnect");
        GetDlgItem(IDC_POLL)->EnableWindow(1);
    } else {
        SetDlgItemText(IDC_MESSAGES, fdd::Widen(text));
        GetDlgItem(IDC_POLL)->EnableWindow(0);
    }
}

// Stores the port and address now in the controls, whether or not a connection was made with them.
void FrequencyDriveDiagnostics::UpdateIni() {
    if (!drive_) return;
    int address = 0;
    if (!TakeAddress(address)) return;
    drive_->SetComPort(uint8_t(SendDlgItemMessage(IDC_COM, CB_GETCURSEL) + 1));
    drive_->SetModbusAddress(uint8_t(address));
    drive_->UpdateIniFile();
}

// Toggles polling. Starting reads maximum, minimum and reference in turn on the GUI thread, and
// the first failure skips the rest, shows its error and leaves the worker unstarted. The worker is
// launched after these reads, so they do not run beside its polling.
void FrequencyDriveDiagnostics::Poll() {
    if (!drive_) return;
    ui::WaitCursor wait;
    if (Polling()) {
        // Joins the worker, which clears running_; a Tick after this point would return without
        // touching the fields reset below.
        StopThread();
        KillTimer(kTimer);
        SetDlgItemText(IDC_POLL, L"Poll");
        SetDlgItemText(IDC_POLL_MESSAGES, L"...");
        ShowNA();
        EnableCommands(false);
        return;
    }
    std::string error;
    SetDlgItemText(IDC_POLL_MESSAGES, L"Reading maximum frequency...");
    uint16_t maximum = 0;
    bool ok = drive_->ReadMaximumFrequency(&maximum, &error);
    if (!ok) {
        TraceText("ERROR: FrequencyDrive Diagnostics: Could not read maximum frequency.");
    } else {
        // With a maximum of 0 the graph would have an empty range and Step would refuse every move
        // up from a positive reference, so 400 takes its place.
        maximum_ = maximum == 0 ? 400 : maximum;
        SetDlgItemText(IDC_POLL_MESSAGES, L"Reading minimum frequency...");
        ok = drive_->ReadMinimumOperatingFrequency(&minimum_, &error);
        if (!ok)
            TraceText("ERROR: FrequencyDrive Diagnostics: Could not read minimum operating "
                      "frequency.");
    }
    if (ok) {
        SetDlgItemText(IDC_POLL_MESSAGES, L"Reading frequency reference...");
        ok = drive_->ReadFrequencyReference(&reference_, &error);
        if (!ok)
            TraceText("ERROR: FrequencyDrive Diagnostics: Could not read frequency reference.");
    }
    if (!ok) {
        SetDlgItemText(IDC_POLL_MESSAGES, fdd::Widen(error));
        ShowNA();
        return;
    }
    // The entry field starts from the drive's own reference, so pressing Set New Frequency at once
    // sends that value again, rounded to one decimal.
    wchar_t text[32];
    std::swprintf(text, 32, L"%.1f", reference_);
    SetDlgItemText(IDC_NEW_FREQUENCY, text);
    drive_->RereadSettings();
    // The vertical scale is fixed from 0 to the maximum, and the labels have to name the same
    // ends.
    graph_.SetValueRange(0, maximum_);
    graph_.SetTopLabel(std::to_wstring(maximum_));
    graph_.SetBottomLabel(L"0");
    graph_.Update();
    SetDlgItemText(IDC_POLL_MESSAGES, L"Polling...");
    StartThread();
    SetTimer(kTimer, 1000);
    {
        // The worker is already running and may be counting, hence the lock. The counter covers
        // one polling session.
        std::lock_guard<std::mutex> g(lock_);
        errors_ = 0;
    }
    SetDlgItemText(IDC_POLL, L"Stop Polling");
    EnableCommands(true);
}

// Does nothing while a worker exists. stop_ has to be cleared before the thread is created,
// because the worker tests it first and would otherwise end at once after an earlier stop.
void FrequencyDriveDiagnostics::StartThread() {
    if (pollThread_) return;
    stop_ = false;
    pollThread_ = std::make_unique<plat::Thread>();
    pollThread_->Create([this] {
        PollThread();
        return 0u;
    });
    pollThread_->SetName("FrequencyDriveDiagnostics poll");
}

// Blocks until the worker has finished its current poll and its 10 ms pause. The lock is taken
// after Join: holding it earlier would deadlock, since the worker needs lock_ to publish its
// result and to leave. Resetting the pointer is what makes Polling() false.
void FrequencyDriveDiagnostics::StopThread() {
    if (!pollThread_) return;
    stop_ = true;
    pollThread_->Join();
    pollThread_.reset();
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

// Runs on the worker thread and touches no window; results travel through the members guarded by
// lock_ and through the drive object.
void FrequencyDriveDiagnostics::PollThread() {
    if (!drive_) {
        std::lock_guard<std::mutex> g(lock_);
        lastError_ = "Error: Can't get an object reference.";
        return;
    }
    if (drive_->IsVerbose()) TraceText("FrequencyDriveDiagnostics PollThread is starting...");
    while (!stop_) {
        std::string error;
        // The poll itself runs without the lock, so a slow answer from the drive does not hold up
        // Tick on the GUI thread.
        const bool ok = drive_->PollDriveValues(&error);
        {
            std::lock_guard<std::mutex> g(lock_);
            lastOk_ = ok;
            if (!ok) {
                lastError_ = error;
                // Counts all failures of the session, not consecutive ones; a good poll leaves the
                // count as it is.
                ++errors_;
            }
            // Set after the first result is stored, so Tick does not show lastOk_ before this
            // session has produced a value.
            running_ = true;
        }
        plat::Sleep(10);
    }
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

int FrequencyDriveDiagnostics::ErrorCount() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
}

// Called by the timer on the GUI thread. It copies the shared members first and releases the lock
// before updating controls, so the worker is not held up by drawing.
void FrequencyDriveDiagnostics::Tick() {
    bool running = false, ok = false;
    int errors = 0;
    std::string error;
    {
        std::lock_guard<std::mutex> g(lock_);
        running = running_;
        ok = lastOk_;
        errors = errors_;
        error = lastError_;
    }
    if (!running || !drive_) return;
    const std::wstring counter = L" (ErrorCounter: " + std::to_wstring(errors) + L")";
    if (!ok) {
        SetDlgItemText(IDC_POLL_MESSAGES,
                       L"Error while polling the Frequency Drive: " + fdd::Widen(error) + counter);
        // A failed poll blanks the values and locks the commands, but the worker carries on; the
        // next good result enables them again through the call below.
        ShowNA();
        EnableCommands(false);
        return;
    }
    EnableCommands(true);
    SetDlgItemText(IDC_POLL_MESSAGES, L"Polling... " + counter);
    FrequencyDrive& d = *drive_;
    SetDlgItemText(IDC_OUTPUT, fdd::Widen(d.FormatOutputFrequency()));
    SetDlgItemText(IDC_CURRENT, fdd::Widen(d.FormatOutputCurrent()));
    SetDlgItemText(IDC_ROTATION, fdd::Widen(d.GetDirectionText()));
    SetDlgItemText(IDC_ROTATION_SETTING, fdd::Widen(d.GetRotationText()));
    SetDlgItemText(IDC_SOURCE, fdd::Widen(d.GetFrequencySourceText()));
    SetDlgItemText(IDC_MAX, fdd::Widen(d.FormatMaximumFrequency()));
    SetDlgItemText(IDC_REFERENCE, fdd::Widen(d.FormatFrequencyReference()));
    // Keeps reference_ in step with the drive. Step builds on this value and Close hands it to the
    // machine.
    reference_ = d.GetFrequencyReference();
    SetDlgItemText(IDC_STATUS, fdd::Widen(d.GetStatusText()));
    SetDlgItemText(IDC_ACCELERATION, fdd::Widen(d.FormatAccelerationTime()));
    SetDlgItemText(IDC_DECELERATION, fdd::Widen(d.FormatDecelerationTime()));
    SetDlgItemText(IDC_MAX_OPERATING, fdd::Widen(d.FormatMaximumOperatingFrequency()));
    SetDlgItemText(IDC_MIN_OPERATING, fdd::Widen(d.FormatMinimumOperatingFrequency()));
    graph_.Push(d.GetOutputFrequency(), 0);
    graph_.Push(reference_, 1);
    graph_.Update();
}

// Checks the limit in the direction of travel and drops a step that would cross it instead of
// clipping: at 45 with a maximum of 50, +10 sends nothing and +1 sends 46. A negative reference_
// means that none has been read yet. reference_ itself changes with the next good Tick.
void FrequencyDriveDiagnostics::Step(double delta) {
    if (!drive_ || reference_ < 0) return;
    ui::WaitCursor wait;
    const double r = reference_ + delta;
    if (delta > 0 ? r <= maximum_ : r >= minimum_) drive_->SetFrequencyReference(r);
}

// Sends the entry if it lies within the limits, then reads the reference back and shows what the
// drive holds. With a maximum of 50, an entry of 60 is not sent and the field returns to the old
// value, say 20.0.
void FrequencyDriveDiagnostics::SetNewFrequency() {
    if (!drive_) return;
    ui::WaitCursor wait;
    double f = 0;
    if (!fdd::Number(GetDlgItemText(IDC_NEW_FREQUENCY), f)) {
        AfxMessageBox(L"Please enter a number.");
        return;
    }
    if (f >= minimum_ && f <= maximum_) drive_->SetFrequencyReference(f);
    double back = 0;
    std::string error;
    if (!drive_->ReadFrequencyReference(&back, &error)) {
        TraceText("ERROR: FrequencyDrive Diagnostics: Could not read frequency reference.");
        return;
    }
    if (back != f) {
        wchar_t text[32];
        std::swprintf(text, 32, L"%.1f", back);
        SetDlgItemText(IDC_NEW_FREQUENCY, text);
    }
}

void FrequencyDriveDiagnostics::SetMinimum() {
    if (!drive_) return;
    double f = 0;
    if (!fdd::Number(GetDlgItemText(IDC_NEW_MINIMUM), f)) {
        AfxMessageBox(L"Please enter a number.");
        return;
    }
    // On failure minimum_ keeps its old value, so the limits used by Step and SetNewFrequency
    // still match the last minimum known.
    std::string error;
    if (!drive_->SetMinimumOperatingFrequency(f, &error)) {
        TraceFormat("ERROR: FrequencyDriveDiagnostics::OnBnClickedBtnNewMinimumOpFreq: Error "
                    "message: %s.",
                    error.c_str());
        return;
    }
    // The reference written at close keeps to the drive's minimum as it is now.
    minimum_ = f;
}

// The order matters: the timer and the worker end first, so nothing polls while the drive
// restarts, and the belt speed is set before that restart.
void FrequencyDriveDiagnostics::Close() {
    if (closed_) return;
    closed_ = true;
    // The destructor may get here without a window, and then there is no timer to kill.
    if (GetSafeHwnd()) KillTimer(kTimer);
    StopThread();
    if (!drive_) return;
    // A reference of -1 (not read) or 0 (as after a fault reset) is not written, so the configured
    // speed survives. A value below the minimum is raised to it: reference 5 with minimum 10
    // writes 10.
    if (reference_ > 0 && machine_)
        machine_->SetBeltSpeed(reference_ >= minimum_ ? reference_ : minimum_);
    drive_->RestartAfterDiagnostics();
}

LRESULT FrequencyDriveDiagnostics::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        Tick();
        return 0;
    }
    // Closes while the window still exists, so the timer can be killed, and then lets the base
    // class handle the message as well.
    if (message == WM_DESTROY) Close();
    // BN_CLICKED is 0, so the notification code in the high word has to be tested explicitly to
    // tell clicks from other notifications of the same control.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_CONNECT: Connect(); return 0;
        case IDC_UPDATE_INI: UpdateIni(); return 0;
        case IDC_POLL: Poll(); return 0;
        case IDC_UP1: Step(1); return 0;
        case IDC_UP10: Step(10); return 0;
        case IDC_DOWN1: Step(-1); return 0;
        case IDC_DOWN10: Step(-10); return 0;
        case IDC_SET_FREQUENCY: SetNewFrequency(); return 0;
        case IDC_RESET_FAULT: {
            ui::WaitCursor wait;
            if (drive_) drive_->ResetFaultSignal();
            return 0;
        }
        case IDC_SET_MINIMUM: SetMinimum(); return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
