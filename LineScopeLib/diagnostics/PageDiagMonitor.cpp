/*
 * Runs a property page that shows supply voltages, temperatures, X-ray controller readings and
 * status bits, and works a few test outputs. WindowProc passes each command to its handler;
 * readings are refreshed only by the two Update buttons. The measure list and kind_ together
 * decide how the two controller readings are scaled and which unit stands beside them, so a change
 * of either can blank the old values. The first monitor Update also has to start the monitor chip,
 * which takes far longer than the later ones. Most board accesses are followed by a short pause
 * before the next.
 */
#include "LineScopeLib/diagnostics/PageDiagMonitor.h"

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/peripherals/Generator.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/ui/Resources.h"

using diag::Format;
using diag::Pause;

namespace {

// Indexed by the selection in the measure list: item 0 selects channel 7 and item 4 channel 2. The
// order must stay in step with kMeasureItems.
constexpr int kChannels[5] = {7, 6, 5, 4, 2};
constexpr const wchar_t* kMeasureItems[5] = {L"Positive Tube Voltage", L"Negative Tube Voltage",
                                             L"Heater Current", L"Tube Current", L"Mains Voltage"};
// The trackbar's notification for the end of a movement, which arrives in the low word of
// WM_HSCROLL's wParam.
constexpr UINT TB_ENDTRACK = 8;

// The order must match the bits array in OnUpdateStatus. AddTemplate also places the three Reset
// buttons by row number in this list.
constexpr const wchar_t* kStatusLabels[12] = {L"IOBPort A Connection Error :",
                                              L"IOBPort B Connection Error :",
                                              L"Hardware Monitor Error :",
                                              L"Input on Port X38, or X39 changed :",
                                              L"Xray Controller Feedback ( Is Xray On ) :",
                                              L"Conveyor Running :",
                                              L"Interlock 1 :",
                                              L"Interlock 2 :",
                                              L"Interlock 3 :",
                                              L"Interlock 4 :",
                                              L"Hardware Monitor Alert :",
                                              L"Xray Lamp Current Survey Error :"};

constexpr const wchar_t* kTestLabels[6] = {L"IOB Port A :", L"IOB Port B :", L"ERB 1 :",
                                           L"ERB 2 :",      L"ZJW Port A :", L"ZJW Port B :"};

const wchar_t* YesNo(int bit) { return bit ? L"yes" : L"no"; }

}  // namespace

// generator may be null: the X-ray buttons then switch nothing and the X-ray status row reads
// "no".
PageDiagMonitor::PageDiagMonitor(IOBTavo& board, Generator* generator)
    : CPropertyPage(IDD, L"Hardware Monitor, Status"), board_(board), generator_(generator) {
    AddTemplate();
}

void PageDiagMonitor::AddTemplate() {
    diag::TemplateBuilder t(L"Hardware Monitor, Status");
    // Hardware monitor, left column.
    t.Group(L"Hardware Monitor", 4, 4, 320, 250);
    const wchar_t* supplies[5] = {
            L"Logic Power ( +24 V ) :", L"Xray Controller Interface Power ( +12 V ) :",
            L"Microcontroller + Video Power ( +5 V ) :",
            L"Microcontroller + Video Power ( -5 V ) :", L"IOB Core Power ( +2.5 V ) :"};
    int y = 18;
    for (int i = 0; i < 5; ++i, y += 14) {
        t.Label(supplies[i], 10, y, 170);
        t.Edit(IDC_24V + UINT(i), 185, y, 50);
        t.Label(L"V", 240, y, 20);
    }
    const struct {
        const wchar_t* label;
        UINT celsius, fahrenheit;
    } temperatures[2] = {{L"IOB Chip Temperature :", IDC_CHIP_C, IDC_CHIP_F},
                         {L"Cabinet Temperature :", IDC_CABINET_C, IDC_CABINET_F}};
    for (const auto& row : temperatures) {
        t.Label(row.label, 10, y, 170);
        t.Edit(row.celsius, 185, y, 40);
        t.Label(L"\u00B0C", 228, y, 12);
        t.Edit(row.fahrenheit, 245, y, 45);
        t.Label(L"\u00B0F", 293, y, 12);
        y += 14;
    }
    y += 4;
    t.Label(L"Measure :", 10, y, 50);
    t.Add(L"COMBOBOX", IDC_MEASURE, L"", 0, 65, y - 2, 120, 80);
    y += 16;
    t.Radio(IDC_XRC_1_4, L"XRC 1 or XRC 4", 10, y, 80);
    t.Radio(IDC_XRC_2, L"XRC 2", 95, y, 45);
    t.Radio(IDC_XRC_11, L"XRC 11", 145, y, 50);
    y += 16;
    t.Label(L"XRC Controller 1:", 10, y, 100);
    t.Edit(IDC_XRC1, 115, y, 50);
    t.Add(L"STATIC", IDC_UNIT1, L"kV", 0, 170, y, 20, 10);
    y += 14;
    t.Label(L"XRC Controller 2:", 10, y, 100);
    t.Edit(IDC_XRC2, 115, y, 50);
    t.Add(L"STATIC", IDC_UNIT2, L"kV", 0, 170, y, 20, 10);
    y += 18;
    t.Button(IDC_XRAYS_ON, L"Xrays On", 10, y, 60);
    t.Button(IDC_XRAYS_OFF, L"Xrays Off", 75, y, 60);
    t.Button(IDC_UPDATE_MONITOR, L"Update", 250, y, 60);
    // Status, right column.
    t.Group(L"Status", 330, 4, 330, 250);
    y = 18;
    for (int i = 0; i < 12; ++i, y += 14) {
        t.Label(kStatusLabels[i], 336, y, 170);
        t.Edit(IDC_STATUS_FIRST + UINT(i), 510, y, 40);
    }
    // The factors 2, 3 and 11 are the rows of the labels these buttons belong to, giving y = 46,
    // 60 and 172. A row inserted above them means changing the factors too.
    t.Button(IDC_RESET_MONITOR, L"Reset", 556, 18 + 2 * 14, 40, 12);
    t.Button(IDC_RESET_CHANGED, L"Reset", 556, 18 + 3 * 14, 40, 12);
    t.Button(IDC_RESET_LAMP, L"Reset", 556, 18 + 11 * 14, 40, 12);
    t.Label(L"IOB Firmware Rev. :", 336, y, 170);
    t.Edit(IDC_FIRMWARE, 510, y, 40);
    t.Button(IDC_UPDATE_STATUS, L"Update", 600, y + 14, 50);
    // Transmission test, bottom left.
    t.Group(L"Transmission Test", 4, 258, 420, 110);
    t.Button(IDC_TRANSMISSION, L"Transmission Test-Pattern", 10, 272, 110);
    y = 290;
    for (int i = 0; i < 6; ++i, y += 12) {
        t.Label(kTestLabels[i], 10, y, 60);
        t.Edit(kTestValue[i], 75, y, 80, L"");
        t.Edit(kTestResult[i], 160, y, 40, L"");
        // Only the two ERB rows, ports 3 and 4 of the test, carry the jumper note.
        if (i == 2 || i == 3) t.Label(L"(Requires Jumper Setting - ERB X17)", 205, y, 150);
    }
    // Analogue output, LED test and video switch, bottom right.
    t.Group(L"Outputs", 430, 258, 230, 110);
    t.Add(L"msctls_trackbar32", IDC_ANALOG_TRACK, L"", 0, 436, 272, 200, 16);
    t.Label(L"digital Value", 436, 294, 50);
    t.Edit(IDC_DIGITAL_VALUE, 490, 294, 40, L"0");
    t.Label(L"analog Value", 536, 294, 50);
    t.Edit(IDC_ANALOG_VALUE, 590, 294, 60, L"0.0 V");
    t.Check(IDC_LED_TEST, L"IOB LED Test", 436, 314, 80);
    t.Button(IDC_VIDEO_SWITCH, L"Video Switch ( 1 sec )", 536, 314, 100);
    t.Register(IDD);
}

BOOL PageDiagMonitor::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    for (const wchar_t* item : kMeasureItems)
        SendDlgItemMessage(IDC_MEASURE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // CB_SETCURSEL sends no CBN_SELCHANGE, so OnMeasureChanged does not run here. The kV units
    // from the template already suit item 0.
    SendDlgItemMessage(IDC_MEASURE, CB_SETCURSEL, 0);
    // The range is that of the 8-bit value OnAnalogTrack writes.
    SendDlgItemMessage(IDC_ANALOG_TRACK, TBM_SETRANGE, 0, MAKELPARAM(0, 255));
    SendDlgItemMessage(IDC_ANALOG_TRACK, TBM_SETPOS, 1, 0);
    board_.EnableRejecters(true);
    // Opening the page sets the output to 0, so that the board agrees with the slider and with the
    // "0" and "0.0 V" texts of the template.
    board_.WriteMonitorRegister(0x19, 0);  // the analogue output at 0
    Pause(10);
    board_.RewriteIobA();
    Pause(10);
    // This button stands for kind 0 in WindowProc.
    CheckDlgButton(IDC_XRC_1_4, 1);
    return 1;
}

// The cast is needed because SendDlgItemMessage is not const; the query changes nothing. With no
// selection the result is -1, so it must be range-checked before it is used as an index.
int PageDiagMonitor::MeasureItem() const {
    return int(const_cast<PageDiagMonitor*>(this)->SendDlgItemMessage(IDC_MEASURE, CB_GETCURSEL));
}

void PageDiagMonitor::SetUnits(const wchar_t* unit) {
    SetDlgItemText(IDC_UNIT1, unit);
    SetDlgItemText(IDC_UNIT2, unit);
}

void PageDiagMonitor::OnMeasureChanged() {
    const int item = MeasureItem();
    if (item >= 0 && item < 5) {
        board_.SelectMonitorChannel(kChannels[item]);
        Pause(10);
        // Items 0 and 1 are voltages in kV, 2 and 3 currents, and 4 the mains voltage in V. Only
        // the currents have a unit that depends on the controller kind.
        SetUnits(item < 2 ? L"kV" : item < 4 ? (kind_ == 1 ? L"uA" : L"mA") : L"V");
    }
    // The old numbers belong to the quantity measured before, so they are blanked until the next
    // Update.
    SetDlgItemText(IDC_XRC1, L"n/a");
    SetDlgItemText(IDC_XRC2, L"n/a");
}

void PageDiagMonitor::OnControllerKind(int kind) {
    kind_ = kind;
    const int item = MeasureItem();
    // For the two currents a new kind changes the unit, so a number left standing would be read in
    // the wrong one.
    if (item == 2 || item == 3) {
        SetUnits(kind == 1 ? L"uA" : L"mA");
        SetDlgItemText(IDC_XRC1, L"n/a");
        SetDlgItemText(IDC_XRC2, L"n/a");
    }
}

// Each branch brings x to tenths of the shown unit, and the last line rounds it to a whole tenth.
// For v = 100, q is 5.292. Item 0 with kind 0 gives x = 529.2 and the text 52.9; kind 2 scales
// that by 25/35 to 378 and shows 37.8.
std::wstring PageDiagMonitor::XrcText(int v, int item, int kind) {
    const double q = v * 0.0098 * 5.4;
    double x;
    const char* format;
    if (item == 0 || item == 1) {
        x = q * 100;
        if (kind == 2) x = x * 25 / 35;
        format = "%4.1lf";
    } else if (item == 2 || item == 3) {
        // Kind 1 shows microamperes and the other kinds milliamperes, in step with SetUnits. For v
        // = 100, kind 1 gives 529.2, kind 0 gives 5.3 and kind 2 gives 1.1.
        if (kind == 1) {
            x = q * 1000;
            format = "%5.1lf";
        } else {
            x = kind == 2 ? q * 10 / 5 : q * 10;
            format = "%3.1lf";
        }
    } else {
        x = q * 1000;
        if (kind == 2) x = x * 230 / 960;
        format = "%4.1lf";
    }
    // Adding 0.5 before the cast rounds to the nearest tenth for values not below zero, as the
    // cast alone would cut off the fraction.
    return Format(format, double(static_cast<long long>(x + 0.5)) / 10);
}

void PageDiagMonitor::ShowMonitorValue(int address, UINT field) {
    int v = 0;
    const bool ok = board_.ReadMonitorChannel(address, v) == 0;
    // The pause comes before the result is looked at, so a failed read also keeps its distance
    // from the next one.
    Pause(10);
    if (!ok) {
        SetDlgItemText(field, L"n/a");
        // A temperature fills two edits from one reading, so a failure must blank the Fahrenheit
        // edit as well.
        if (field == IDC_CHIP_C) SetDlgItemText(IDC_CHIP_F, L"n/a");
        if (field == IDC_CABINET_C) SetDlgItemText(IDC_CABINET_F, L"n/a");
        return;
    }
    switch (field) {
    // The factors turn the raw reading into volts: 145 * 0.0141 * 11.754 shows as +24.03. The plus
    // sign is part of the format.
    case IDC_24V: SetDlgItemText(field, Format("+%4.2lf", v * 0.0141 * 11.754)); break;
    case IDC_12V: SetDlgItemText(field, Format("+%4.2lf", v * 0.0625 * 1.005)); break;
    case IDC_5V: SetDlgItemText(field, Format("+%4.2lf", v * 0.026 * 1.062)); break;
    // This supply has an offset and brings its own minus sign: a raw 0 shows -3.30 and a raw 90
    // shows -5.00.
    case IDC_M5V: SetDlgItemText(field, Format("%4.2lf", -3.3 - v * 0.0141 * 1.34)); break;
    case IDC_2V5: SetDlgItemText(field, Format("+%4.2lf", v * 0.013 * 1.05)); break;
    case IDC_CHIP_C:
    case IDC_CABINET_C:
        SetDlgItemText(field, diag::FormatInt("%3lld", v));
        // The raw value already is in degrees Celsius; 40 shows as 104.00 in the Fahrenheit edit.
        SetDlgItemText(field == IDC_CHIP_C ? IDC_CHIP_F : IDC_CABINET_F,
                       Format("%5.2lf", v * 1.8 + 32));
        break;
    // What remains are the two controller edits. Their meaning comes from the list selection and
    // kind_ at the moment of display, not from the address read.
    default: SetDlgItemText(field, XrcText(v, MeasureItem(), kind_)); break;
    }
}

void PageDiagMonitor::OnUpdateMonitor() {
    // The start sequence runs while initMonitor_ is set and clears it, so later calls go straight
    // to the reads. The register writes depend on their order: 0x40 is written first with 0x80 and
    // last with 0x01, with 0x16 in between.
    if (initMonitor_) {
        // The chip's start blocks the page for about 5 s: the operator sees it is busy.
        ui::WaitCursor wait;
        board_.SelectMonitorChannel(7);
        board_.WriteMonitorRegister(0x40, 0x80);
        Pause(10);
        board_.WriteMonitorRegister(0x16, 3);
        Pause(10);
        board_.WriteMonitorRegister(0x40, 0x01);
        Pause(10);
        initMonitor_ = false;
        Pause(5000);  // the chip's first conversions
    }
    static constexpr struct {
        int address;
        UINT field;
    } kReads[] = {{0x21, IDC_24V},       {0x24, IDC_12V},  {0x23, IDC_5V},
                  {0x25, IDC_M5V},       {0x20, IDC_2V5},  {0x27, IDC_CHIP_C},
                  {0x26, IDC_CABINET_C}, {0x28, IDC_XRC1}, {0x29, IDC_XRC2}};
    // The reads are independent of each other: one that fails shows n/a in its own edits and the
    // rest go on.
    for (const auto& r : kReads) ShowMonitorValue(r.address, r.field);
}

void PageDiagMonitor::OnUpdateStatus() {
    board_.RewriteIobA();
    Pause(10);
    int found = -1;
    // The status getters are used only after register 0 has really come back. Otherwise the whole
    // column and the firmware edit show n/a rather than old bits. The loop relies on consecutive
    // status ids.
    if (board_.ReadIOB(0, found) != 0 || found != 0) {
        for (UINT id = IDC_STATUS_FIRST; id <= IDC_STATUS_LAST; ++id) SetDlgItemText(id, L"n/a");
        SetDlgItemText(IDC_FIRMWARE, L"n/a");
        return;
    }
    // This row comes from the generator, not from the board read. The false start value stands if
    // there is no generator.
    bool xraysOn = false;
    if (generator_) generator_->IsXRayOn(xraysOn);
    const int bits[12] = {board_.IsPortAConnectionError(),
                          board_.IsPortBConnectionError(),
                          board_.GetInputB22(),
                          board_.GetInputB21(),
                          xraysOn,
                          board_.GetInputB12(),
                          board_.GetInterlock1Input(),
                          board_.GetInterlock2Input(),
                          board_.GetInterlock3Input(),
                          board_.GetInterlock4Input(),
                          board_.GetInputB7(),
                          board_.GetLampCurrentErrorInput()};
    for (int i = 0; i < 12; ++i) {
        // Rows 6 to 9 are the four interlocks, where a set bit means open; the other rows read yes
        // or no.
        const bool interlock = i >= 6 && i <= 9;
        SetDlgItemText(IDC_STATUS_FIRST + UINT(i),
                       interlock ? (bits[i] ? L"open" : L"closed") : YesNo(bits[i]));
    }
    SetDlgItemText(IDC_FIRMWARE, diag::FormatInt("%4lld", board_.GetBoardVersion()));
}

// Ports count from 1 and the edit tables from 0. A failed port does not end the test, and its
// value is shown too, 0 if the test left it untouched.
void PageDiagMonitor::OnTransmissionTest() {
    for (int port = 1; port <= 6; ++port) {
        uint32_t value = 0;
        const bool ok = board_.TransmissionTest(port, value);
        SetDlgItemText(kTestResult[port - 1], ok ? L"ok" : L"failed");
        SetDlgItemText(kTestValue[port - 1], diag::FormatInt("%llx hex", value));
    }
}

void PageDiagMonitor::OnAnalogTrack(int code) {
    // Messages sent during a drag are dropped, so the board is written once when the movement
    // ends, not at every step.
    if (code != int(TB_ENDTRACK)) return;
    // The position is asked from the control, because the end-of-track message does not carry it.
    const int p = int(SendDlgItemMessage(IDC_ANALOG_TRACK, TBM_GETPOS)) & 0xFF;
    board_.WriteMonitorRegister(0x19, p);
    Pause(10);
    board_.RewriteIobA();
    Pause(10);
    SetDlgItemText(IDC_DIGITAL_VALUE, diag::FormatInt("%lld", p));
    // One step is 0.0785 V: position 128 shows about 10.05 V and 255 about 20.02 V.
    SetDlgItemText(IDC_ANALOG_VALUE, Format("~ %4.2lf V DC", p * 0.0785));
}

void PageDiagMonitor::OnLedTest() {
    // The box state has to be set first, as the two rewrites after it follow from that setting.
    board_.SetLedTest(IsDlgButtonChecked(IDC_LED_TEST) != 0);
    board_.RewriteIobSub1();
    Pause(10);
    board_.RewriteIobA();
    Pause(10);
}

// Takes the run output away for one second and then switches it on, whatever its state was before.
// The handler does not return until that second is over.
void PageDiagMonitor::OnVideoSwitch() {
    board_.SetRunOutput(false);
    Pause(1000);
    board_.SetRunOutput(true);
    Pause(10);
}

void PageDiagMonitor::OnXRays(bool on) {
    if (generator_) generator_->SetXRays(on);
    Pause(10);
}

LRESULT PageDiagMonitor::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The page has a single trackbar, so the message's sender is not checked.
    if (message == WM_HSCROLL) {
        OnAnalogTrack(int(LOWORD(wParam)));
        return 0;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        switch (id) {
        case IDC_MEASURE:
            // The list sends other notifications too, such as opening and closing; only a new
            // selection may switch the channel and blank the readings.
            if (HIWORD(wParam) == CBN_SELCHANGE) OnMeasureChanged();
            return 0;
        // These three numbers are the kinds that XrcText and SetUnits's callers test: 0 for XRC 1
        // or 4, 1 for XRC 2 and 2 for XRC 11.
        case IDC_XRC_1_4: OnControllerKind(0); return 0;
        case IDC_XRC_2: OnControllerKind(1); return 0;
        case IDC_XRC_11: OnControllerKind(2); return 0;
        case IDC_XRAYS_ON: OnXRays(true); return 0;
        case IDC_XRAYS_OFF: OnXRays(false); return 0;
        case IDC_UPDATE_MONITOR: OnUpdateMonitor(); return 0;
        case IDC_UPDATE_STATUS: OnUpdateStatus(); return 0;
        // The resets act on the board only; the status texts keep their old words until the next
        // status Update.
        case IDC_RESET_MONITOR: board_.ResetHardwareMonitorError(10); return 0;
        case IDC_RESET_CHANGED: board_.ResetPortChangedLatch(10); return 0;
        case IDC_RESET_LAMP: board_.ResetLampCurrentError(10); return 0;
        case IDC_TRANSMISSION: OnTransmissionTest(); return 0;
        case IDC_LED_TEST: OnLedTest(); return 0;
        case IDC_VIDEO_SWITCH: OnVideoSwitch(); return 0;
        default: break;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
