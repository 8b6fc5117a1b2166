/*
 * Splits the work on the board between the GUI thread and one worker. A button handler changes a
 * shadow word in words_ and sets a bit in requests_; Cycle, on the worker, reads the status,
 * carries out the pending bits and sends a Shown back, which WindowProc passes to Show. Both
 * threads use words_, requests_, maximum_ and measured_, hence the atomics, while the controls,
 * values_ and the timer flag stay with the GUI thread. A new value has to be in its shadow word
 * before its request bit is set, or the worker could write the old one.
 */
#include "LineScopeLib/diagnostics/PageDiagRadShutter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/RadShutter.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "LineScopeLib/diagnostics/DlgCalcBrevoNLDV.h"
#include "LineScopeLib/diagnostics/PageDiagEncoder.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace {

// The lParam points to a Shown on the worker's stack, so this message must be sent, not posted:
// the sender then waits until Show has finished with it.
constexpr UINT kRadShutterShow = WM_APP + 0x62;

// The general-out check boxes and their bits of sub-register 0.
struct GeneralBox {
    UINT id;
    int bit;
    const wchar_t* caption;
};
// Order matters: AddTemplate puts the first 11 entries in the left column and the rest in the
// output column. Bits 4 and 5 have no box because Cycle pulses them itself for the transmission
// test and the list clearing.
constexpr GeneralBox kGeneralBoxes[] = {
        {9203, 0, L"Force Shutter 1 Open"},
        {9204, 1, L"Force Shutter 1 Closed"},
        {9205, 2, L"Force Shutter 2 Open"},
        {9206, 3, L"Force Shutter 2 Closed"},
        {9207, 6, L"Only Shutter 1A Feedback ( Norvo Brevo )"},
        {9208, 8, L"Clear Shutter 1A Error"},
        {9209, 9, L"Clear Shutter 1B Error"},
        {9210, 10, L"Clear Shutter 2A Error"},
        {9211, 11, L"Clear Shutter 2B Error"},
        {9212, 12, L"LED Test"},
        {9223, 13, L"Simulate Open && Closed Sensors"},
        {9214, 19, L"Output X16"},
        {9215, 20, L"Output X17"},
        {9216, 21, L"Output X18"},
        {9217, 22, L"Output X19"},
        {9218, 23, L"Output X20"},
        {9219, 24, L"Output X27"},
        {9220, 25, L"Output X31"},
        {9221, 26, L"Output X34"},
        {9222, 27, L"Output X36"},
};
// The outputs that the sensor simulation drives itself.
constexpr UINT kSimulatedOutputs[] = {9219, 9220, 9221, 9222};

// The status register's check boxes.
constexpr GeneralBox kStatusBoxes[] = {
        {9224, 0, L"Shutter 1A IsClosed"},      {9225, 1, L"Shutter 1A IsOpen"},
        {9226, 2, L"Shutter 1A Error"},         {9227, 3, L"Shutter 1B IsClosed"},
        {9228, 4, L"Shutter 1B IsOpen"},        {9229, 5, L"Shutter 1B Error"},
        {9230, 6, L"Shutter 2A IsClosed"},      {9231, 7, L"Shutter 2A IsOpen"},
        {9232, 8, L"Shutter 2A Error"},         {9233, 9, L"Shutter 2B IsClosed"},
        {9234, 10, L"Shutter 2B IsOpen"},       {9235, 11, L"Shutter 2B Error"},
        {9236, 12, L"Shutter 1 AB OpenCommand"}, {9237, 13, L"Shutter 2 AB OpenCommand"},
        {9238, 14, L"PhotoEye Pulse Too Long"}, {9239, 15, L"Belt Speed OK"},
        {9240, 16, L"No Connect A or B"},       {9241, 19, L"Input X65 Pin1..3"},
        {9242, 20, L"Input X65 Pin4..6"},       {9243, 21, L"Input X77"},
        {9275, 22, L"Photo Eye Triggered"},
};

// The value rows: field, its "Write", the sub-register, the range, and how the value sits in
// the register (14 or 16 bits; the simulations hold half the entered length).
struct ValueRow {
    UINT edit, write;
    int sub;
    int low, high;
    // The bits that OnWriteValue replaces; the word's other bits are kept as they were.
    uint32_t mask;
    bool simulation;
    const wchar_t* caption;
};
// The index ties several things together: row i is values_[i] and request bit kWriteFirstValue <<
// i. OnInitDialog also relies on the two simulation rows coming last and on rows 0 and 2 being the
// delays, so a new or moved row needs those places changed too.
constexpr ValueRow kRows[9] = {
        {9253, 9254, 1, 1, 16383, 0x3FFF, false, L"Shutter 1 Delay [1..16383 encoder pulses]"},
        {9255, 9256, 2, 0, 16383, 0x3FFF, false, L"Shutter 1 Hold [0..16383 encoder pulses]"},
        {9257, 9258, 3, 1, 16383, 0x3FFF, false, L"Shutter 2 Delay [1..16383 encoder pulses]"},
        {9259, 9260, 4, 0, 16383, 0x3FFF, false, L"Shutter 2 Hold [0..16383 encoder pulses]"},
        {9265, 9266, 5, 0, 65535, 0xFFFF, false, L"PhotoEye Max Pulse Length [0..65535]"},
        {9261, 9262, 7, 0, 65535, 0xFFFF, false, L"Belt Speed Lower Threshold ( per 500 ms )"},
        {9263, 9264, 8, 0, 65535, 0xFFFF, false, L"Belt Speed Upper Threshold ( per 500 ms )"},
        {9267, 9268, 10, 2, 4000, 0xFFFF, true, L"Belt Simulation [2,4,6..4000ms]"},
        {9269, 9270, 11, 2, 4000, 0xFFFF, true, L"PhotoEye Simulation [2,4,6,..4000ms]"},
};

}  // namespace

// What one worker cycle read, sent to the page.
struct RadShutterDiagnose::Shown {
    bool test = false;  // a transmission test's cycle: the port patterns only
    uint32_t ePort = 0, fPort = 0;
    uint32_t position = 0, status = 0;
    int measured = 0;
    // Set only in a cycle that read the coded plates; otherwise Show leaves the pattern field's
    // text alone.
    bool plates = false;
    std::wstring pattern;
};

RadShutterDiagnose::RadShutterDiagnose(IOBTavo& board, Machine* machine)
    : CPropertyPage(IDD, L"Radiation Shutter Diagnose"), board_(board), machine_(machine) {
    // OnInitDialog loads only some of these words from the board's shadow. The rest, among them 10
    // and 11 for the simulations, keep this start value until a row is written.
    for (int n = 0; n < 12; ++n) words_[n] = TavoIfc::RegisterAWord(uint32_t(n), 0);
    // The simulation lengths are not read back from a register, so their fields need a valid
    // start: 6 is even and in range, and would be written as 3.
    values_[7] = values_[8] = 6;
    AddTemplate();
}

// However the sheet ends, the worker is gone before the page.
RadShutterDiagnose::~RadShutterDiagnose() { worker_.Stop(); }

void RadShutterDiagnose::AddTemplate() {
    diag::TemplateBuilder t(L"Radiation Shutter Diagnose");
    t.Group(L"General Out Register", 4, 4, 326, 158);
    // Entries from index 11 on start a second column at the top: index 13 gives row 2, so x is 220
    // and y is 16 + 2 * 11 = 38.
    for (size_t i = 0; i < std::size(kGeneralBoxes); ++i) {
        const bool output = i >= 11;
        const int row = int(output ? i - 11 : i);
        t.Check(kGeneralBoxes[i].id, kGeneralBoxes[i].caption, output ? 220 : 10, 16 + row * 11,
                output ? 100 : 200);
    }
    t.Button(IDC_WRITE_GENERAL, L"Write", 10, 146, 50);
    t.Button(IDC_TRANSMISSION_TEST, L"Transmission Test", 66, 146, 80);
    t.Button(IDC_READ_PLATES, L"Read Coded Plates", 152, 146, 80);
    t.Button(IDC_CLEAR_LISTS, L"Clear Shutter Lists", 238, 146, 86);

    t.Group(L"General In Register", 336, 4, 324, 158);
    for (size_t i = 0; i < std::size(kStatusBoxes); ++i) {
        const bool second = i >= 11;
        const int row = int(second ? i - 11 : i);
        t.Check(kStatusBoxes[i].id, kStatusBoxes[i].caption, second ? 500 : 342, 16 + row * 11,
                150);
    }
    t.Label(L"ZJW Firmware Revision", 500, 134, 90);
    t.Add(L"STATIC", IDC_FIRMWARE, L"", 0, 595, 134, 40, 10);

    t.Group(L"E-Port Control", 4, 166, 160, 40);
    t.Label(L"E-Port Pattern", 10, 178, 60);
    t.Edit(IDC_E_PORT, 75, 178, 80);
    t.Label(L"F-Port Pattern", 10, 192, 60);
    t.Edit(IDC_F_PORT, 75, 192, 80);
    t.Group(L"F-Port Control", 170, 166, 160, 40);
    t.Label(L"Pattern (No)", 176, 178, 60);
    t.Edit(IDC_PATTERN, 240, 178, 84);
    t.Label(L"Belt-Position", 176, 192, 60);
    t.Edit(IDC_BELT_POSITION, 240, 192, 84);

    // Five rows go on the left and four on the right; row 6 lands at x 336 and y 214 + 1 * 15 =
    // 229.
    for (int i = 0; i < 9; ++i) {
        const int x = i < 5 ? 4 : 336, y = 214 + (i < 5 ? i : i - 5) * 15;
        t.Label(kRows[i].caption, x + 6, y, 190);
        t.Edit(kRows[i].edit, x + 200, y, 60, L"", false);
        t.Button(kRows[i].write, L"Write", x + 266, y, 40);
    }

    t.Group(L"Belt Encoder Measurement", 4, 292, 656, 72);
    t.Label(L"This tool allows measuring the number of belt encoder pulses per second.", 10, 304,
            640);
    t.Label(L"Write the belt encoder pulses per second only to the ini file at maximum belt speed!",
            10, 318, 640);
    t.Edit(IDC_MEASURED, 10, 338, 60);
    t.Button(IDC_UPDATE, L"Update", 76, 339, 50);
    t.Button(IDC_WRITE_INI, L"Write Result To INI File", 132, 339, 100);
    t.Button(IDC_CALC, L"Calc BrevoNLDV Parameters", 238, 339, 110);
    t.Label(L"Modifications on this page will be lost when dialog is closed !", 10, 376, 400);
    t.Register(IDD);
}

BOOL RadShutterDiagnose::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    const HWND page = GetSafeHwnd();  // taken here: the worker never reads the window object
    worker_.Start([this, page] { Cycle(page); }, "RADShutterDiagnose",
                  "Can't create RADShutterDiagnose execution thread !");
    // Starting from the board's shadow keeps the bits this page has no control for, since a later
    // write sends the whole word.
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8}) words_[n] = board_.GetZjwShadow(n);
    const uint32_t general = words_[0];
    for (const GeneralBox& box : kGeneralBoxes) CheckDlgButton(box.id, (general >> box.bit) & 1u);
    if (general & (1u << 13))
        for (UINT id : kSimulatedOutputs)
            if (CWnd* w = GetDlgItem(id)) w->EnableWindow(false);
    // Rows 0 to 6 only; the simulation rows keep the lengths set in the constructor.
    for (int i = 0; i < 7; ++i) values_[i] = int(words_[kRows[i].sub] & kRows[i].mask);
    // Timing never written: a delay of 0 would open the shutter at the photo eye.
    if (values_[0] == 0) values_[0] = 100;
    // The 100 goes into the field only. The shadow word still holds 0 until that row's "Write" is
    // pressed.
    if (values_[2] == 0) values_[2] = 100;
    ShowValues();
    return 1;
}

// Overwrites whatever is typed in the fields with the values last accepted by TakeValues or loaded
// at the start.
void RadShutterDiagnose::ShowValues() {
    for (int i = 0; i < 9; ++i) SetDlgItemText(kRows[i].edit, std::to_wstring(values_[i]));
    SetDlgItemText(IDC_MEASURED, std::to_wstring(measured_.load()));
}

// Checks all nine fields even when one row is written, so a bad entry elsewhere blocks the write.
// Results are collected in a local array and copied at the end, which leaves values_ untouched on
// failure.
bool RadShutterDiagnose::TakeValues() {
    int taken[9];
    for (int i = 0; i < 9; ++i) {
        const ValueRow& row = kRows[i];
        if (row.simulation) {
            if (!diag::ValidateBeltSimulationLength(this, row.edit, taken[i])) return false;
            continue;
        }
        const std::wstring text = GetDlgItemText(row.edit);
        wchar_t* end = nullptr;
        // wcstol sets errno on overflow but never clears it, so an old ERANGE would reject a good
        // number.
        errno = 0;
        const long v = std::wcstol(text.c_str(), &end, 10);
        // An empty field fails because nothing was parsed, "12a" because text is left over. A
        // number such as 20000 in a delay row passes here but fails the range test, and so gets
        // the message with the limits.
        const bool number = end && end != text.c_str() && *end == 0 && errno != ERANGE;
        if (!number || v < row.low || v > row.high) {
            AfxMessageBox(number ? L"Please enter an integer between " + std::to_wstring(row.low) +
                                           L" and " + std::to_wstring(row.high) + L"."
                                 : std::wstring(L"Please enter an integer."));
            if (CWnd* edit = GetDlgItem(row.edit)) edit->SetFocus();
            return false;
        }
        taken[i] = int(v);
    }
    std::copy(std::begin(taken), std::end(taken), values_);
    return true;
}

BOOL RadShutterDiagnose::OnSetActive() {
    worker_.SetRunning(true);
    return CPropertyPage::OnSetActive();
}

BOOL RadShutterDiagnose::OnKillActive() {
    worker_.SetRunning(false);
    return CPropertyPage::OnKillActive();
}

void RadShutterDiagnose::OnOK() {
    // Stopped before the base class handles OK, so that no cycle is using the page while the sheet
    // finishes.
    worker_.Stop();
    CPropertyPage::OnOK();
}

// Called from Cycle only, which keeps these register writes on the worker. It sends the whole
// shadow word, so box changes not yet written go out with any write of sub-register 0.
void RadShutterDiagnose::WriteWord(int sub) { board_.WriteZjwSubRegister(sub, words_[sub].load()); }

// One pass on the worker. It acts on a snapshot of the requests, so a button pressed later in the
// pass waits for the next one, and it touches no control itself: all results travel in the Shown.
void RadShutterDiagnose::Cycle(HWND page) {
    Shown shown;
    const uint32_t requests = requests_.load();
    // Clears just the finished bit, atomically, so other requests posted meanwhile by the GUI
    // thread are kept.
    auto done = [this](uint32_t bit) { requests_.fetch_and(~bit); };
    // The test takes the whole cycle: with bit 4 set the two reads are shown as port patterns, not
    // as status and position. The bit is dropped again before returning, and other pending
    // requests stay set for the next cycle.
    if (requests & kTransmissionTest) {
        words_[0].fetch_or(1u << 4);
        WriteWord(0);
        plat::Sleep(1);
        board_.ReadShutterAPortReg0();
        shown.test = true;
        shown.ePort = board_.GetShutterStatus0();
        shown.fPort = board_.ReadZjwB();
        words_[0].fetch_and(~(1u << 4));
        WriteWord(0);
        done(kTransmissionTest);
        ::SendMessage(page, kRadShutterShow, 0, LPARAM(&shown));
        return;
    }
    // The position is the low 14 bits, so it runs from 0 to 16383.
    shown.position = board_.ReadZjwB() & 0x3FFFu;
    board_.ReadShutterAPortReg0();
    shown.status = board_.GetShutterStatus0();
    if (requests & kWriteGeneral) {
        WriteWord(0);
        done(kWriteGeneral);
    }
    if (requests & kReadPlates) {
        board_.ReadShutterAPortReg9();
        const uint32_t reg9 = board_.GetShutterStatus9();
        int first = 0, second = 0, third = 0, fourth = 0;
        board_.ReadLouverPlateCode(first, second, third, fourth);
        char text[64];
        // The mask drops the top four bits: 0xF0000ABC is shown as "abc hex". Of the four codes
        // read, only the first two are shown.
        std::snprintf(text, sizeof text, "%x hex (%d/%d)", reg9 & 0x0FFFFFFFu, first, second);
        shown.plates = true;
        shown.pattern = diag::Widen(text);
        WriteWord(0);  // the read-back is status register 0 again
        done(kReadPlates);
    }
    // Bit 5 is a pulse: it is set for about 5 ms and then cleared, so that later writes of word 0
    // do not repeat the clearing.
    if (requests & kClearLists) {
        words_[0].fetch_or(1u << 5);
        WriteWord(0);
        plat::Sleep(5);
        words_[0].fetch_and(~(1u << 5));
        WriteWord(0);
        done(kClearLists);
    }
    // Row i answers to bit 0x10 << i, so row 3 is 0x80 and row 8 is 0x1000. Several rows can be
    // written in one cycle.
    for (int i = 0; i < 9; ++i) {
        const uint32_t bit = uint32_t(kWriteFirstValue) << i;
        if (requests & bit) {
            WriteWord(kRows[i].sub);
            done(bit);
        }
    }
    // The maximum survives an "Update" that reset it meanwhile only as what came after.
    const int value = board_.GetBEPsPerSec();
    // Raises the peak without a lock. If "Update" stores 0 between the load and the exchange, the
    // exchange fails, reloads 0 and tries again, so a peak of 900 from before the reset cannot
    // come back.
    int maximum = maximum_.load();
    while (value > maximum && !maximum_.compare_exchange_weak(maximum, value)) {
    }
    // A successful exchange leaves the local maximum at the old peak, hence the max: 900 with a
    // reading of 1000 gives 1000, while a reading of 700 leaves 900.
    measured_ = std::max(maximum, value);
    shown.measured = measured_;
    ::SendMessage(page, kRadShutterShow, 0, LPARAM(&shown));
}

void RadShutterDiagnose::Show(const Shown& shown) {
    if (shown.test) {
        SetDlgItemText(IDC_E_PORT, diag::FormatInt("%llx hex", shown.ePort));
        SetDlgItemText(IDC_F_PORT, diag::FormatInt("%llx hex", shown.fPort));
        return;
    }
    SetDlgItemText(IDC_BELT_POSITION, diag::FormatInt("%lld", shown.position));
    // The boxes are redrawn only when the status changes. shownStatus_ starts with all bits set,
    // so a first reading with any bit clear is drawn.
    if (shown.status != shownStatus_) {
        for (const GeneralBox& box : kStatusBoxes)
            CheckDlgButton(box.id, (shown.status >> box.bit) & 1u);
        // The revision is bits 24 to 27 of the status: 0x05000001 shows 5.
        SetDlgItemText(IDC_FIRMWARE, diag::FormatInt("%lld", (shown.status >> 24) & 0xFu));
        shownStatus_ = shown.status;
    }
    if (shown.plates) SetDlgItemText(IDC_PATTERN, shown.pattern);
    SetDlgItemText(IDC_MEASURED, diag::FormatInt("%lld", shown.measured));
}

// Changes the shadow word only; the board sees it with the next write of sub-register 0. An id
// outside the table changes nothing.
void RadShutterDiagnose::OnGeneralBox(UINT id) {
    for (const GeneralBox& box : kGeneralBoxes) {
        if (box.id != id) continue;
        const bool on = IsDlgButtonChecked(id) != 0;
        // Atomic because the worker may be pulsing bit 4 or 5 of this same word; a separate load
        // and store could undo its change.
        on ? words_[0].fetch_or(1u << box.bit) : words_[0].fetch_and(~(1u << box.bit));
        if (id == IDC_SIMULATE_SENSORS)
            for (UINT output : kSimulatedOutputs)
                if (CWnd* w = GetDlgItem(output)) w->EnableWindow(!on);
    }
}

void RadShutterDiagnose::OnWriteGeneral() {
    // Posted before the machine is checked, so the register is written even without a machine;
    // only the timer is left out then.
    requests_.fetch_or(kWriteGeneral);
    if (!machine_ || !machine_->IsZjwBoardPresent()) return;
    const bool forcedOpen = IsDlgButtonChecked(IDC_FORCE1_OPEN) || IsDlgButtonChecked(IDC_FORCE2_OPEN);
    // A timer already running is not restarted, so pressing "Write" again does not put off the
    // next check.
    if (forcedOpen && !timerRunning_) {
        SetTimer(kSafetyTimer, kSafetyPeriodMs);
        timerRunning_ = true;
    } else if (!forcedOpen && timerRunning_) {
        KillTimer(kSafetyTimer);
        timerRunning_ = false;
    }
}

void RadShutterDiagnose::OnSafetyTimer() {
    // With B19 at 0 the timer keeps running and the input is looked at again after the next
    // period.
    if (board_.GetInputB19() == 0) return;
    KillTimer(kSafetyTimer);
    timerRunning_ = false;
    CheckDlgButton(IDC_FORCE1_OPEN, 0);
    CheckDlgButton(IDC_FORCE2_OPEN, 0);
    // CheckDlgButton sends no click, so OnGeneralBox does not run and the two force-open bits must
    // be cleared here by hand.
    words_[0].fetch_and(~((1u << 0) | (1u << 2)));
    OnWriteGeneral();
}

void RadShutterDiagnose::OnWriteValue(int i) {
    if (!TakeValues()) return;
    const ValueRow& row = kRows[i];
    // A simulation length is halved for the register: 4000 ms is written as 2000. The other rows
    // go in as entered.
    const uint32_t value = uint32_t(row.simulation ? values_[i] / 2 : values_[i]) & row.mask;
    uint32_t word = words_[row.sub].load();
    // Plain load and store are enough here: no row uses sub-register 0, and the worker changes no
    // other word.
    words_[row.sub] = (word & ~row.mask) | value;
    // Comes after the store above, so the worker that sees the bit also finds the new word.
    requests_.fetch_or(uint32_t(kWriteFirstValue) << i);
}

void RadShutterDiagnose::OnUpdate() {
    measured_ = 0;
    maximum_ = 0;
    ShowValues();
}

// Hands over the peak since the last "Update", not the text in the measured field. All value
// fields must be valid first, and without a radiation shutter nothing is stored.
void RadShutterDiagnose::OnWriteIni() {
    if (!TakeValues()) return;
    if (!machine_) return;
    if (RadShutter* shutter = machine_->GetRadShutter()) shutter->SetPVmax(double(maximum_.load()));
}

void RadShutterDiagnose::OnCalc() {
    CDlgCalcBrevoNLDV dialog(double(maximum_.load()), 1, nullptr);
    dialog.DoModal();
}

LRESULT RadShutterDiagnose::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Runs on the GUI thread while the worker waits in SendMessage, so Show may use the controls
    // and the pointer stays valid.
    case kRadShutterShow: Show(*reinterpret_cast<const Shown*>(lParam)); return 0;
    case WM_DESTROY:
        // The worker is stopped while the window still exists, as its cycles send to this handle;
        // the base class then handles the message as well.
        worker_.Stop();
        if (timerRunning_) KillTimer(kSafetyTimer);
        timerRunning_ = false;
        break;
    case WM_TIMER:
        if (wParam == kSafetyTimer) {
            OnSafetyTimer();
            return 0;
        }
        break;
    case WM_COMMAND: {
        if (HIWORD(wParam) != BN_CLICKED) break;
        const UINT id = LOWORD(wParam);
        for (int i = 0; i < 9; ++i)
            if (id == kRows[i].write) {
                OnWriteValue(i);
                return 0;
            }
        switch (id) {
        case IDC_WRITE_GENERAL: OnWriteGeneral(); return 0;
        case IDC_TRANSMISSION_TEST: requests_.fetch_or(kTransmissionTest); return 0;
        case IDC_READ_PLATES: requests_.fetch_or(kReadPlates); return 0;
        case IDC_CLEAR_LISTS: requests_.fetch_or(kClearLists); return 0;
        case IDC_UPDATE: OnUpdate(); return 0;
        case IDC_WRITE_INI: OnWriteIni(); return 0;
        case IDC_CALC: OnCalc(); return 0;
        // Clicks on the general-out boxes end up here, and the message still goes on to the base
        // class.
        default: OnGeneralBox(id); break;
        }
        break;
    }
    default: break;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
