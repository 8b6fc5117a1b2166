/*
 * Provides two property pages for the belt encoder and a shared check for the belt simulation
 * length. The first page polls the board on a worker thread, which sends each reading
 * synchronously to the window, and takes simulation writes from the GUI through two atomically
 * exchanged members. The second works on the GUI thread alone: a timer that runs while the page is
 * shown averages the pulse rate, and its buttons store direction, mode and maximum speed in the
 * machine. It also opens the parameter calculator with the averaged rate and draws the encoder
 * signals.
 */
#include "LineScopeLib/diagnostics/PageDiagEncoder.h"

#include <cerrno>
#include <cwchar>

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "LineScopeLib/diagnostics/DlgCalcBrevoNLDV.h"
#include "platform/ui/Dc.h"

namespace {

// The poll thread's reading, sent to the page (the page's controls live on the GUI thread).
constexpr UINT kEncoderShowReading = WM_APP + 0x61;
// Number of the sub-register that takes half of the On+Off length; Poll writes it.
constexpr uint32_t kBeltSimulationSub = 0xA;

// Decimal integers only, with blanks allowed on both sides. errno is cleared first because wcstol
// sets it on overflow but does not reset it on success. value is written even when the result is
// false.
bool ParseInt(const std::wstring& text, long& value) {
    wchar_t* end = nullptr;
    errno = 0;
    value = std::wcstol(text.c_str(), &end, 10);
    while (end && (*end == L' ' || *end == L'\t')) ++end;
    return end && end != text.c_str() && *end == 0 && errno != ERANGE;
}

}  // namespace

namespace diag {

// The length must be even because half of it is written to the board: 6 becomes 3, while 7 would
// lose its remainder. On a refusal the message appears, the focus returns to the field and length
// stays untouched. The window passed has to be a CDialog, since the cast is not checked at run
// time.
bool ValidateBeltSimulationLength(CWnd* dialog, UINT editId, int& length) {
    auto* page = static_cast<CDialog*>(dialog);
    long value = 0;
    const wchar_t* problem = nullptr;
    if (!ParseInt(page->GetDlgItemText(editId), value))
        problem = L"Please enter an integer.";
    else if (value < 2 || value > 4000)
        problem = L"Value has to in the range[2..4000]";
    else if (value % 2 != 0)
        problem = L"Value has to be an equal number like 2,4,6,8..4000";
    if (problem) {
        AfxMessageBox(problem);
        if (CWnd* edit = page->GetDlgItem(editId)) edit->SetFocus();
        return false;
    }
    length = static_cast<int>(value);
    return true;
}

}  // namespace diag

// --- belt position encoder ---------------------------------------------------------------------

BeltPositionEncoderDiagnostics::BeltPositionEncoderDiagnostics(IOBTavo& board, Machine* machine)
    : CPropertyPage(IDD, L"Belt Position Encoder"), board_(board), machine_(machine) {
    AddTemplate();
}

// However the sheet ends (OK, Cancel, Escape, an error), the thread is gone before the page.
BeltPositionEncoderDiagnostics::~BeltPositionEncoderDiagnostics() { poller_.Stop(); }

void BeltPositionEncoderDiagnostics::AddTemplate() {
    diag::TemplateBuilder t(L"Belt Position Encoder");
    // The long texts take whole rows: a label shows its text on one line.
    t.Group(L"F-Port Control", 4, 4, 656, 64);
    t.Label(L"If the conveyor is running and the belt position encoder functions properly the "
            L"current belt position is displayed here.",
            10, 18, 640);
    t.Label(L"Belt-Position", 10, 34, 60);
    t.Edit(IDC_BELT_POSITION, 75, 34, 60);
    t.Check(IDC_SPEED_OK, L"Belt Speed OK", 150, 34, 80);
    t.Label(L"ZJW Firmware Revision:", 10, 50, 90);
    t.Add(L"STATIC", IDC_FIRMWARE, L"", 0, 105, 50, 40, 10);

    t.Group(L"", 4, 74, 656, 122);
    t.Label(L"This tool allows measuring the number of belt encoder pulses per second.", 10, 84,
            640);
    t.Add(L"EDIT", IDC_BEPS, L"", WS_DISABLED, 10, 96, 60, 12);
    t.Label(L"BEP/s", 75, 98, 30);
    t.Button(IDC_UPDATE, L"Update", 110, 99, 50);
    t.Label(L"Setting the parameter PVMax\n-----------------------------------------------\n", 10,
            116, 640, 24);
    t.Label(L"The machine configuration keeps a parameter PVMax, the maximum belt speed. Make sure "
            L"that the belt runs with maximum belt speed and press the Update button.",
            10, 142, 640);
    t.Label(L"Subsequently update the machine configuration by pressing the button 'Set PVMax in "
            L"Machine configuration'",
            10, 156, 640);
    t.Button(IDC_SET_PVMAX, L"Set PVMax in Machine Configuration", 10, 176, 160);

    t.Group(L"Belt Speed Lower Threshold ( per 500 ms )", 4, 204, 210, 40);
    t.Label(L"Num Pulses\r\n[0...65535]", 10, 216, 70, 20);
    t.Edit(IDC_LOWER_THRESHOLD, 90, 222, 60);
    t.Group(L"Belt Speed Upper Threshold ( per 500 ms )", 222, 204, 210, 40);
    t.Label(L"Num Pulses\r\n[0...65535]", 228, 216, 70, 20);
    t.Edit(IDC_UPPER_THRESHOLD, 308, 222, 60);
    t.Group(L"Belt Simulation [2,4,6..4000ms]", 440, 204, 220, 40);
    t.Label(L"On+Off Length", 446, 222, 60);
    t.Edit(IDC_SIM_LENGTH, 510, 222, 50, L"6", false);
    t.Button(IDC_WRITE, L"Write", 570, 223, 50);
    t.Register(IDD);
}

BOOL BeltPositionEncoderDiagnostics::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The poll thread gets the handle by value, along with this, and uses it just as the target
    // for its message.
    const HWND page = GetSafeHwnd();  // taken here: the thread never reads the window object
    poller_.Start([this, page] { Poll(page); }, "BeltPositionEncoderDiagnose",
                  "Can't create BeltPositionEncoderDiagnose execution thread !");
    ShowThresholds();
    SetDlgItemText(IDC_SIM_LENGTH, std::to_wstring(simLength_));
    return 1;
}

// Keeps the full shadow values but shows the low 16 bits, the 0...65535 range named in the labels:
// 0x12345 appears as 9029.
void BeltPositionEncoderDiagnostics::ShowThresholds() {
    lower_ = board_.GetZjwShadow(7);
    upper_ = board_.GetZjwShadow(8);
    SetDlgItemText(IDC_LOWER_THRESHOLD, diag::FormatInt("%lld", lower_ & 0xFFFFu));
    SetDlgItemText(IDC_UPPER_THRESHOLD, diag::FormatInt("%lld", upper_ & 0xFFFFu));
}

// Polling pauses while another page of the sheet is in front. The thread itself lives on until
// Stop.
BOOL BeltPositionEncoderDiagnostics::OnSetActive() {
    poller_.SetRunning(true);
    return CPropertyPage::OnSetActive();
}

BOOL BeltPositionEncoderDiagnostics::OnKillActive() {
    poller_.SetRunning(false);
    return CPropertyPage::OnKillActive();
}

// One cycle of the worker. It reads the board into a local Reading, carries out a pending write
// and hands the reading over; the controls are updated in Show on the GUI thread.
void BeltPositionEncoderDiagnostics::Poll(HWND page) {
    Reading r{};
    // The position is the low 14 bits, so it runs from 0 to 16383.
    r.position = board_.ReadZjwB() & 0x3FFFu;
    board_.ReadShutterAPortReg0();
    r.status = board_.GetShutterStatus0();
    r.lower = board_.GetZjwShadow(7);
    r.upper = board_.GetZjwShadow(8);
    // Taking the flag and clearing it in one step means a request is written once, and a request
    // set after this moment waits for the next cycle.
    if (writeRequested_.exchange(false))
        board_.WriteZjwSubRegister(int(kBeltSimulationSub), uint32_t(pendingHalf_.load()));
    // Synchronous: the next cycle starts only once the GUI has shown this one.
    ::SendMessage(page, kEncoderShowReading, 0, LPARAM(&r));
}

// Runs on the GUI thread while the worker waits, so r, which lives on the worker's stack, stays
// valid for the whole call. A posted message would not give that guarantee.
void BeltPositionEncoderDiagnostics::Show(const Reading& r) {
    status_ = r.status;
    lower_ = r.lower;
    upper_ = r.upper;
    // Only what changed: the loop runs every 10 ms while the page is active.
    if (r.position != shown_.position)
        SetDlgItemText(IDC_BELT_POSITION, diag::FormatInt("%lld", r.position));
    // Bit 15 is the speed flag and bits 24 to 27 are the revision: a status of 0x05008000 ticks
    // the box and shows 5.
    if (r.status != shown_.status) {
        CheckDlgButton(IDC_SPEED_OK, (r.status >> 15) & 1u);
        SetDlgItemText(IDC_FIRMWARE, diag::FormatInt("%lld", (r.status >> 24) & 0xFu));
    }
    if (r.lower != shown_.lower)
        SetDlgItemText(IDC_LOWER_THRESHOLD, diag::FormatInt("%lld", r.lower & 0xFFFFu));
    if (r.upper != shown_.upper)
        SetDlgItemText(IDC_UPPER_THRESHOLD, diag::FormatInt("%lld", r.upper & 0xFFFFu));
    // The basis for the next comparison; without it an unchanged value would be rewritten in every
    // cycle.
    shown_ = r;
}

void BeltPositionEncoderDiagnostics::OnOK() {
    // The worker has to be gone before the base class carries on with closing the page.
    poller_.Stop();
    CPropertyPage::OnOK();
}

// Reads the pulse rate once per click. The simulation length goes back to the last accepted one,
// which discards an entry that was typed but not written.
void BeltPositionEncoderDiagnostics::OnUpdate() {
    SetDlgItemText(IDC_BEPS, diag::FormatInt("%lld", board_.GetBEPsPerSec()));
    ShowThresholds();
    SetDlgItemText(IDC_SIM_LENGTH, std::to_wstring(simLength_));
}

// Takes the number shown by the last Update, not a new reading, so what the operator saw is what
// gets stored. Before the first Update the field is empty and nothing happens.
void BeltPositionEncoderDiagnostics::OnSetPVmax() {
    const std::wstring text = GetDlgItemText(IDC_BEPS);
    long value = 0;
    if (text.empty() || !ParseInt(text, value)) return;
    if (!machine_) return;
    if (MachineConfig* config = machine_->GetMachineConfig()) {
        config->SetPVmax(double(value));
        // Called after the new maximum has been handed over, the same order as on the encoder
        // interface page.
        machine_->SetMinimalBeltSpeedHysteresis();
    }
}

void BeltPositionEncoderDiagnostics::OnWrite() {
    int length = 0;
    if (!diag::ValidateBeltSimulationLength(this, IDC_SIM_LENGTH, length)) return;
    simLength_ = length;
    // The value goes in before the flag: once the worker sees writeRequested_, pendingHalf_
    // already holds the matching half. Two clicks within one cycle lead to a single write of the
    // later value.
    pendingHalf_ = length / 2;
    writeRequested_ = true;
}

LRESULT BeltPositionEncoderDiagnostics::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kEncoderShowReading) {
        Show(*reinterpret_cast<const Reading*>(lParam));
        return 0;
    }
    // Stops the worker while the window still exists, so it has no destroyed window to send to.
    // The destructor calls Stop again for the other ways out.
    if (message == WM_DESTROY) poller_.Stop();
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_UPDATE: OnUpdate(); return 0;
        case IDC_SET_PVMAX: OnSetPVmax(); return 0;
        case IDC_WRITE: OnWrite(); return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

// --- encoder interface ------------------------------------------------------------------------

EncoderInterfacePage::EncoderInterfacePage(Machine& machine)
    : CPropertyPage(IDD, L"Encoder Interface"), machine_(machine) {
    AddTemplate();
}

void EncoderInterfacePage::AddTemplate() {
    diag::TemplateBuilder t(L"Encoder Interface");
    t.Label(L"Set the correct encoder direction by making sure that the current timestamp shown "
            L"below always counts up.",
            10, 8, 640);
    t.Label(L"Encoder Direction:", 10, 34, 80);
    t.Radio(IDC_CLOCKWISE, L"Clockwise", 95, 34, 70);
    t.Radio(IDC_COUNTER_CLOCKWISE, L"Counter-Clockwise", 170, 34, 90);
    t.Label(L"Encoder Mode:", 10, 52, 80);
    t.Radio(IDC_MODE_AB, L"A and B, no N", 95, 52, 70);
    t.Radio(IDC_MODE_AN, L"A and N, no B", 170, 52, 90);
    t.Label(L"Current Timestamp:", 10, 76, 80);
    t.Edit(IDC_TIMESTAMP, 95, 76, 70);
    t.Label(L"Current Speed:", 10, 94, 80);
    t.Edit(IDC_SPEED, 95, 94, 70);
    t.Label(L"BEPs/sec", 170, 94, 40);
    t.Label(L"For image shrinking to work:\n\n1. Set the frequency drive to the maximum speed.\n\n"
            L"2. Click the \"Set PVmax\"-button. This will store the max. speed in the ini-file.",
            10, 116, 380, 50);
    t.Button(IDC_SET_PVMAX, L"Set PVmax", 10, 172, 60);
    t.Label(L"Info: Speed Value is filtered and stabilizes after 30 seconds", 80, 172, 300);
    t.Group(L"Sondo Machine with KY 0.4, 0.8mm Detector and Encoder )", 4, 194, 330, 34);
    t.Button(IDC_CALC_ENCODER, L"Calc Sondo Encoder Parameters", 10, 212, 140);
    t.Register(IDD);
}

// Sets one button and clears its partner explicitly, so direction and mode behave as two separate
// pairs.
void EncoderInterfacePage::Mark(UINT on, UINT off) {
    CheckDlgButton(on, 1);
    CheckDlgButton(off, 0);
}

// The timer runs only while the page is visible. Both pairs are refreshed from the configuration
// at each showing; a stored value other than 0 or 1 leaves the buttons as they are.
void EncoderInterfacePage::OnShown(bool shown) {
    if (!shown) {
        KillTimer(kTimer);
        return;
    }
    if (MachineConfig* config = machine_.GetMachineConfig()) {
        if (config->GetEncoderDirection() == 0) Mark(IDC_CLOCKWISE, IDC_COUNTER_CLOCKWISE);
        if (config->GetEncoderDirection() == 1) Mark(IDC_COUNTER_CLOCKWISE, IDC_CLOCKWISE);
        if (config->GetEncoderMode() == 0) Mark(IDC_MODE_AB, IDC_MODE_AN);
        if (config->GetEncoderMode() == 1) Mark(IDC_MODE_AN, IDC_MODE_AB);
    }
    SetTimer(kTimer, 200);
}

void EncoderInterfacePage::OnTick() {
    IOBTavo* board = machine_.GetIOBTavo();
    SetDlgItemText(IDC_TIMESTAMP, diag::FormatInt("%lld", board ? board->GetTimeStamp() : 0));
    const int reading = board ? board->GetBEPsPerSec() : 0;
    // A negative reading counts as 0; converted directly to uint32_t it would become a huge number
    // and swamp the mean.
    ring_[next_] = uint32_t(reading < 0 ? 0 : reading);
    // The oldest reading is overwritten next. The mean divides by the full ring, so a jump from 0
    // to 3000 shows as 1000 after 10 of the 30 slots are replaced and reaches 3000 when all of
    // them are.
    next_ = (next_ + 1) % kRing;
    uint64_t sum = 0;  // 30 readings of 32 bits: no overflow
    for (uint32_t v : ring_) sum += v;
    filtered_ = uint32_t(sum / kRing);
    SetDlgItemText(IDC_SPEED, diag::FormatInt("%lld", filtered_));
}

// Uses the board's reading at the moment of the click, not the filtered_ value on show.
void EncoderInterfacePage::OnSetPVmax() {
    IOBTavo* board = machine_.GetIOBTavo();
    machine_.SetPVmax(double(board ? board->GetBEPsPerSec() : 0));
    machine_.SetMinimalBeltSpeedHysteresis();
}

// 0 is clockwise, anything else counter-clockwise. The buttons are marked first, then the machine
// receives the value.
void EncoderInterfacePage::OnDirection(int direction) {
    direction ? Mark(IDC_COUNTER_CLOCKWISE, IDC_CLOCKWISE) : Mark(IDC_CLOCKWISE, IDC_COUNTER_CLOCKWISE);
    machine_.SetEncoderDirection(direction);
}

void EncoderInterfacePage::OnMode(int mode) {
    mode ? Mark(IDC_MODE_AN, IDC_MODE_AB) : Mark(IDC_MODE_AB, IDC_MODE_AN);
    machine_.SetEncoderMode(mode);
}

// Hands the averaged rate over as the measured value, in mode 2. The dialog works on its own copy,
// so later ticks do not alter it.
void EncoderInterfacePage::OnCalcEncoder() {
    CDlgCalcBrevoNLDV dialog(double(filtered_), 2, nullptr);
    dialog.DoModal();
}

// The encoder's signals: A and B a quarter period apart, N one short pulse per revolution.
void EncoderInterfacePage::OnPaint() {
    CPaintDC dc(this);
    // Dialog units, converted to pixels so that the drawing scales with the dialog font like the
    // controls around it.
    CRect area(400, 28, 650, 130);
    CDialog::MapDialogRect(&area);
    CPen pen(PS_SOLID, 2, RGB(0, 0, 0));
    CPen* old = dc.SelectObject(&pen);
    const int rowHeight = area.Height() / 3, period = area.Width() / 5;
    const wchar_t* names[3] = {L"A", L"B", L"N"};
    for (int row = 0; row < 3; ++row) {
        // Each signal is rowHeight - 14 pixels tall, which leaves room between rows: with a
        // rowHeight of 60, row A runs from 8 to 54 below the top.
        const int low = area.top + rowHeight * (row + 1) - 6, high = low - rowHeight + 14;
        dc.TextOut(area.left, high, names[row]);
        const int left = area.left + 16;
        // Tells whether the signal of this row is high at x. With a period of 40, A is high for
        // offsets 0 to 19, B for 0 to 9 and again from 30 to 49, a quarter period ahead of A, and
        // N once, from 80 to 89.
        auto level = [&](int x) {
            if (row == 2) return x >= left + 2 * period && x < left + 2 * period + period / 4;
            const int phase = (x - left + (row == 1 ? period / 4 : 0)) % period;
            return phase < period / 2;
        };
        bool up = level(left);
        dc.MoveTo(left, up ? high : low);
        // Walks pixel by pixel and draws at level changes: first the flat piece up to x, then the
        // vertical edge at the same x. The last flat piece is drawn after the loop.
        for (int x = left + 1; x < area.right; ++x) {
            const bool now = level(x);
            if (now != up) {
                dc.LineTo(x, up ? high : low);
                dc.LineTo(x, now ? high : low);
                up = now;
            }
        }
        dc.LineTo(area.right, up ? high : low);
    }
    // GDI requires a pen to be deselected before it is deleted, and pen is destroyed at the end of
    // this function.
    dc.SelectObject(old);
}

LRESULT EncoderInterfacePage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Not returned from here, so the base class sees WM_SHOWWINDOW too.
    if (message == WM_SHOWWINDOW) OnShown(wParam != 0);
    if (message == WM_TIMER && wParam == kTimer) {
        OnTick();
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_CLOCKWISE: OnDirection(0); return 0;
        case IDC_COUNTER_CLOCKWISE: OnDirection(1); return 0;
        case IDC_MODE_AB: OnMode(0); return 0;
        case IDC_MODE_AN: OnMode(1); return 0;
        case IDC_SET_PVMAX: OnSetPVmax(); return 0;
        case IDC_CALC_ENCODER: OnCalcEncoder(); return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
