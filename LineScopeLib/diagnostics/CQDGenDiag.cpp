/*
 * Shows and operates one generator board through NVGenIfc, with a password prompt and a dialog
 * that programs the board's identification. The board is addressed by key_, where 0 means none. A
 * 250 ms timer drives Tick(), which either refreshes the readings through Update() or looks for
 * another board and reads its identification. Buttons arrive in WindowProc() and write straight to
 * the board, reporting into a text log. Demands found at opening are written back by the
 * destructor, and the enabled state of the Set Info button doubles as the record of a successful
 * login.
 */
#include "LineScopeLib/diagnostics/CQDGenDiag.h"

#include <cmath>
#include <cstdarg>
#include <regex>
#include <set>

#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"

namespace qdgen {

// The position in the list matters: the unit shown beside the value is chosen from the index, kV
// for 0 and 1, mA for 2 and 3, V for 4.
constexpr const wchar_t* kMeasureItems[5] = {L" Pos. Tube Voltage", L" Neg. Tube Voltage",
                                             L" Anode Current", L" Heater Current",
                                             L" Mains Voltage"};
// The index is the type number: the programming dialog selects by it and writes the selected index
// to the board. Inserting an entry in the middle would change the meaning of the numbers behind
// it.
constexpr const wchar_t* kTypeItems[12] = {
        L"UNDEFINED",       L"20W 84kV 0.24mA", L"100W 70kV 1.4mA", L"100W 84kV 1.2mA",
        L"280W 140kV 2mA",  L"300W 60kV 5mA",   L"300W 100kV 3mA",  L"420W 84kV 5mA",
        L"NV Vellix 7",     L"NV Vellix 9",     L"NV Vellix 10",    L"NV Vellix 11"};
// The identification, speed, demand, limit, readback and status fields a missing board blanks.
constexpr UINT kBlanked[] = {9450, 9501, 9454, 9504, 9486, 9445, 9447, 9439, 9441, 9462, 9463,
                             9460, 9464, 9461, 9465, 9466, 9467, 9481, 9487, 9488, 9489, 9490,
                             9491, 9492, 9493, 9494, 9483, 9485};

// Maps each byte to the character of the same number. Going through unsigned char matters where
// char is signed: byte 0xB0 would otherwise be extended to a negative value instead of becoming
// U+00B0.
std::wstring Widen(const std::string& s) {
    std::wstring out;
    for (unsigned char c : s) out += wchar_t(c);
    return out;
}

// Formats chosen at run time (one of two by the demand) through the bounded formatter.
std::wstring Printf(const char* format, ...) {
    // The compiler has no format attribute to check here, so the arguments must match the format
    // by hand. The text is built narrow and widened afterwards, hence %s takes a char pointer and
    // not a wide one.
    va_list args;
    va_start(args, format);
    const std::string text = plat::FormatStringV(format, args);
    va_end(args);
    return Widen(text);
}

// Characters from 256 up become '?', one for one, so the length stays the same and a later cut to
// a number of characters still fits.
std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += c < 256 ? char(c) : '?';
    return out;
}

const wchar_t* Bit(bool b) { return b ? L"1" : L"0"; }

std::wstring Clock() {
    SYSTEMTIME t{};
    plat::GetLocalTime(t);
    return Printf("%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
}

}  // namespace qdgen

// --- CQDGenDiag -----------------------------------------------------------------------------

CQDGenDiag::CQDGenDiag(IOBTavo*, Generator& generator, NVGenIfc& ifc, Machine* machine,
                       diag::AccessCheck access)
    : CPropertyPage(IDD, L"NVGen Adjustable Generator"),
      generator_(generator),
      ifc_(ifc),
      machine_(machine),
      access_(std::move(access)) {
    // The layout is registered under IDD in the constructor because the window is created from
    // that template later, when the sheet opens the page.
    AddTemplate();
}

CQDGenDiag::~CQDGenDiag() {
    // The file is closed here as well, since the page can be destroyed without OnKillActive()
    // having run.
    CloseTemperatureLog();
    // The demands as they were when the page opened, unless they were made the configuration.
    if (key_ && haveRestore_) {
        ifc_.SetVoltage(key_, restoreKV_);
        ifc_.SetCurrent(key_, restoreMA_);
    }
}

void CQDGenDiag::AddTemplate() {
    // The builder collects the controls, and Register() at the end publishes them under the dialog
    // id. Positions are x, y and width in dialog units; the three columns begin at 4, 222 and 446.
    diag::TemplateBuilder t(L"NVGen Adjustable Generator");
    // Identification, left column.
    t.Group(L"Identification", 4, 4, 214, 130);
    t.Label(L"NVGen USB Device:", 10, 16, 70);
    t.Edit(IDC_DEVICE, 82, 16, 130, L"");
    const struct {
        const wchar_t* label;
        UINT id;
    } ident[5] = {{L"Generator Number:", IDC_NUMBER},
                  {L"Generator Type:", IDC_TYPE},
                  {L"Serial Number:", IDC_SERIAL},
                  {L"Install Date (Y/M/D):", IDC_INSTALL},
                  {L"Version:", IDC_VERSION}};
    // Rows are 13 units apart, at 30, 43, 56, 69 and 82, which leaves room for the buttons at 100.
    for (int i = 0; i < 5; ++i) {
        t.Label(ident[i].label, 10, 30 + i * 13, 70);
        t.Edit(ident[i].id, 82, 30 + i * 13, 130, L"");
    }
    t.Button(IDC_LOGIN, L"Login", 10, 100, 60);
    t.Button(IDC_SET_INFO, L"Set Info", 75, 100, 60);
    t.Button(IDC_DUMP, L"Dump Identification && Runtime Information", 10, 118, 202);
    // Diagnose and conveyor speeds.
    t.Group(L"NVGen Diagnose", 4, 138, 214, 36);
    t.Button(IDC_XRAY_ON, L"X-ray ON", 10, 154, 48);
    t.Button(IDC_XRAY_OFF, L"X-ray OFF", 61, 154, 48);
    t.Button(IDC_ECHO, L"Echo Test", 112, 154, 40);
    t.Button(IDC_SERIAL_INFO, L"Read Generator Serial Info", 155, 154, 58, 14);
    t.Group(L"Conveyor Speeds", 4, 178, 214, 44);
    t.Label(L"VFD1 Speed [0..255]", 10, 192, 80);
    t.Edit(IDC_VFD1, 95, 192, 40, L"", false);
    t.Button(IDC_VFD1_WRITE, L"Write", 140, 192, 40);
    t.Label(L"VFD2 Speed [0..255]", 10, 206, 80);
    t.Edit(IDC_VFD2, 95, 206, 40, L"", false);
    t.Button(IDC_VFD2_WRITE, L"Write", 140, 206, 40);
    // General status and temperatures.
    t.Group(L"General", 4, 226, 214, 96);
    const wchar_t* general[6] = {L"X-ray Enable",         L"X-ray Enable Inverted",
                                 L"Non-Adjustable",       L"Supervision Not Used",
                                 L"Spare 1",              L"Spare 2"};
    // Entry i belongs to label i and to flag g[i] of Update(), although the ids do not ascend in
    // that order. Changing the order here needs the matching change in the order table there.
    const UINT generalIds[6] = {9491, 9492, 9489, 9490, 9487, 9488};
    // Two columns of three rows: i % 2 picks the column and i / 2 the row. For i = 3 the label is
    // at 10 + 104 = 114 and 240 + 13 = 253, and its field at x = 188.
    for (int i = 0; i < 6; ++i) {
        t.Label(general[i], 10 + (i % 2) * 104, 240 + (i / 2) * 13, 72);
        t.Edit(generalIds[i], 84 + (i % 2) * 104, 240 + (i / 2) * 13, 22, L"");
    }
    t.Label(L"Temperature 1", 10, 282, 60);
    t.Edit(IDC_TEMP1, 72, 282, 30, L"");
    t.Label(L"\u00B0C", 104, 282, 10);
    t.Label(L"Temperature 2", 114, 282, 60);
    t.Edit(IDC_TEMP2, 176, 282, 30, L"");
    t.Button(IDC_TEMP_LOG, L"Start Temp  Logging", 10, 302, 100);
    // The QD interface, middle column.
    t.Group(L"Norvo QD Interface", 222, 4, 220, 150);
    t.Label(L"kV Demand", 228, 18, 50);
    t.Edit(IDC_KV, 280, 18, 40, L"", false);
    t.Button(IDC_KV_WRITE, L"Write", 325, 18, 40);
    t.Label(L"mA Demand", 228, 32, 50);
    t.Edit(IDC_MA, 280, 32, 40, L"", false);
    t.Button(IDC_MA_WRITE, L"Write", 325, 32, 40);
    t.Label(L"kV", 300, 48, 20);
    t.Label(L"mA", 350, 48, 20);
    const struct {
        const wchar_t* label;
        UINT kV, mA;
    } rows[3] = {{L"max allowed", IDC_KV_MAX, IDC_MA_MAX},
                 {L"Demand", IDC_KV_DEMAND, IDC_MA_DEMAND},
                 {L"Actual", IDC_KV_ACTUAL, IDC_MA_ACTUAL}};
    for (int i = 0; i < 3; ++i) {
        t.Label(rows[i].label, 228, 60 + i * 13, 60);
        t.Edit(rows[i].kV, 290, 60 + i * 13, 40, L"");
        t.Edit(rows[i].mA, 340, 60 + i * 13, 40, L"");
    }
    t.Label(L"Generator Fault", 228, 100, 60);
    t.Edit(IDC_FAULT, 290, 100, 20, L"");
    t.Label(L"Heater Current", 228, 113, 60);
    t.Edit(IDC_HEATER, 290, 113, 30, L"");
    t.Label(L"A", 322, 113, 10);
    t.Label(L"X-ray On", 340, 100, 40);
    t.Edit(IDC_XRAY_ON_STATE, 382, 100, 20, L"");
    t.Button(IDC_WRITE_CONFIG, L"Write kV and mA to global configuration", 228, 132, 208);
    t.Group(L"Formatting", 222, 158, 220, 36);
    t.Add(L"msctls_progress32", IDC_PROGRESS, L"", 0, 228, 172, 120, 12);
    t.Button(IDC_FORMAT, L"Format Generator", 352, 174, 84);
    t.Group(L"Norvo DK Interface", 222, 198, 220, 60);
    t.Label(L"Measure", 228, 212, 40);
    t.Add(L"COMBOBOX", IDC_MEASURE, L"", 0, 270, 210, 100, 80);
    t.Label(L"Value", 228, 228, 40);
    t.Edit(IDC_DK_VALUE, 270, 228, 40, L"");
    t.Add(L"STATIC", IDC_DK_UNIT, L"kV", 0, 314, 228, 20, 10);
    t.Check(IDC_AP2, L"AP2 on", 228, 242, 50);
    t.Label(L"X-ray On", 300, 242, 40);
    t.Edit(IDC_DK_XRAY, 342, 242, 20, L"");
    // The log, right column.
    t.Add(L"EDIT", IDC_LOG, L"", ES_MULTILINE | ES_READONLY, 446, 4, 216, 380);
    t.Button(IDC_CLEAR_LOG, L"Clear Log", 446, 392, 60);
    t.Add(L"STATIC", IDC_LIBRARY, L"", 0, 560, 390, 100, 10);
    t.Register(IDD);
}

// Accepts unsigned decimals and leaves value untouched on refusal. "84", "84.5", "7." and ".5"
// pass; an empty text, "-5", "1e3" and "8,4" do not, because the expression must match the whole
// text. Callers therefore never get a negative number from it.
bool CQDGenDiag::ValidNumber(const std::wstring& text, double& value) {
    static const std::wregex number(L"[0-9]+[.]*[0-9]*|[0-9]*[.]*[0-9]+");
    if (text.empty() || !std::regex_match(text, number)) return false;
    value = std::wcstod(text.c_str(), nullptr);
    return true;
}

BOOL CQDGenDiag::OnInitDialog() {
    unsigned major = 0, minor = 0;
    NVGenIfc::GetLibraryVersion(major, minor);
    SetDlgItemText(IDC_LIBRARY, qdgen::Printf("NVGenLib v%u.%u", major, minor));
    // Stays off until Login() succeeds. Dump() also looks at this state, so enabling the button
    // elsewhere would open the extended dump too.
    Enable(IDC_SET_INFO, false);
    for (const wchar_t* item : qdgen::kMeasureItems)
        SendDlgItemMessage(IDC_MEASURE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessage(IDC_MEASURE, CB_SETCURSEL, 0);
    // A fixed-pitch log: the dumps and the runtime table are laid out in columns.
    logFont_.CreateFont(-12, 6, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Lucida Console");
    if (CWnd* log = GetDlgItem(IDC_LOG)) log->SetFont(&logFont_);
    std::set<uint64_t> keys;
    ifc_.GetDeviceKeys(keys);
    if (!keys.empty()) {
        // The set is ordered, so with several boards attached the one with the lowest key is
        // taken. Tick() picks in the same way.
        key_ = *keys.begin();
        ReadIdentification();
        ifc_.WriteXRCAP2(key_, false);
        // Read before the operator can change anything. Both reads must succeed, otherwise
        // haveRestore_ stays false and the destructor writes neither demand, rather than sending a
        // value that was never read.
        haveRestore_ = ifc_.GetVoltageDemand(key_, restoreKV_) == 0 &&
                       ifc_.GetCurrentDemand(key_, restoreMA_) == 0;
    } else {
        Blank();
    }
    // Only the caption depends on this; WriteConfig() makes the same calls in both cases.
    const bool global = machine_ && machine_->AreMachineSettingsActive();
    SetDlgItemText(IDC_WRITE_CONFIG, global ? L"Write kV and mA to global configuration"
                                            : L"Write kV and mA to current setup");
    // The range is in percent, which is why Update() multiplies the progress by 100.
    SendDlgItemMessage(IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetTimer(kTimer, 250);
    return 1;
}

BOOL CQDGenDiag::OnSetActive() {
    diag::Pause(250);
    return CPropertyPage::OnSetActive();
}

// Returning 0 keeps the page active. Otherwise Format() is called, which acts as a toggle: because
// a run is active, it takes its stopping branch, with a question of its own.
BOOL CQDGenDiag::OnKillActive() {
    bool running = false;
    if (key_ && ifc_.GetFormattingFlag(key_, running) == 0 && running) {
        if (AfxMessageBox(L"Generator Formatting Active!\nPress OK to terminate or Cancel to "
                          L"continue",
                          MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return 0;
        Format();
    }
    CloseTemperatureLog();
    return CPropertyPage::OnKillActive();
}

void CQDGenDiag::Enable(UINT id, bool on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? 1 : 0);
}

// log_ holds the whole text and the control is rewritten from it on each call. Clearing the log
// therefore means clearing the string as well as the control; clearing the control alone would
// bring the old lines back with the next entry.
void CQDGenDiag::Log(const std::wstring& line) {
    log_ += line + L"\r\n";
    SetDlgItemText(IDC_LOG, log_);
    SendDlgItemMessage(IDC_LOG, EM_SETSEL, WPARAM(-1), LPARAM(-1));  // to its end
}

// Fills the fields that do not change by themselves, so it is called when a board is found and
// after it has been programmed, not on each tick. Return codes are not looked at; the numbers
// start at 0, and that is what a failed read shows.
void CQDGenDiag::ReadIdentification() {
    std::string path, text;
    ifc_.GetDevicePath(key_, path);
    SetDlgItemText(IDC_DEVICE, qdgen::Widen(path));
    unsigned number = 0;
    ifc_.GetGeneratorNumber(key_, number);
    SetDlgItemText(IDC_NUMBER, qdgen::Printf("%u", number));
    ifc_.GetGeneratorTypeName(key_, text);
    SetDlgItemText(IDC_TYPE, qdgen::Widen(text));
    ifc_.GetSerialNumber(key_, text);
    SetDlgItemText(IDC_SERIAL, qdgen::Widen(text));
    SYSTEMTIME date{};
    ifc_.GetInstallDate(key_, date);
    SetDlgItemText(IDC_INSTALL, qdgen::Printf("%04d/%02d/%02d", date.wYear, date.wMonth, date.wDay));
    double vfd1 = 0, vfd2 = 0;
    ifc_.GetVfd1Speed(key_, vfd1);
    ifc_.GetVfd2Speed(key_, vfd2);
    SetDlgItemText(IDC_VFD1, qdgen::Printf("%u", unsigned(vfd1)));
    SetDlgItemText(IDC_VFD2, qdgen::Printf("%u", unsigned(vfd2)));
    // The editable demand fields are filled here and not in Update(), which would overwrite what
    // the operator is typing four times a second.
    ifc_.GetVoltageDemand(key_, kVDemand_);
    ifc_.GetCurrentDemand(key_, mADemand_);
    SetDlgItemText(IDC_KV, qdgen::Printf("%.0f", kVDemand_));
    SetDlgItemText(IDC_MA, qdgen::Printf("%.1f", mADemand_));
    ifc_.ReadVersionText(key_, text);
    SetDlgItemText(IDC_VERSION, qdgen::Widen(text));
    // Reset first, so that a failed read counts as type 0 instead of keeping the type of the
    // previous board.
    typeIndex_ = 0;
    ifc_.GetGeneratorType(key_, typeIndex_);
    // Types 8 to 11 of kTypeItems. For them Update() locks the demand fields and formatting and
    // opens the DK controls instead.
    large_ = typeIndex_ > 7;
}

void CQDGenDiag::Blank() {
    SetDlgItemText(IDC_DEVICE, L"No NVGen connected!");
    for (UINT id : qdgen::kBlanked) SetDlgItemText(id, L"");
}

// Lets a board be unplugged and replaced while the page is open. The tick that finds a new board
// only reads its identification; its live values follow with the next tick.
void CQDGenDiag::Tick() {
    if (key_ && ifc_.IsConnected(key_)) {
        Update();
    } else {
        std::set<uint64_t> keys;
        ifc_.GetDeviceKeys(keys);
        if (!keys.empty()) {
            EnableWindow(1);
            key_ = *keys.begin();
            ReadIdentification();
            // The earlier entries belong to the previous board.
            log_.clear();
            SetDlgItemText(IDC_LOG, log_);
        } else {
            // Key 0 stops the destructor from writing demands to a board that is gone, and the
            // check below takes it as the end of a formatting run.
            key_ = 0;
            // Disabling blocks mouse and keyboard input for the page and its controls but not
            // timer messages, so Tick() keeps running and can enable the page again.
            EnableWindow(0);
            Blank();
        }
    }
    bool running = false;
    // Notices that a run started from this page has ended, by itself or because the board went
    // away, and puts the button and the bar back. If reading the flag fails with a board present,
    // the run counts as still going.
    if (formattingHere_ && (!key_ || (ifc_.GetFormattingFlag(key_, running) == 0 && !running))) {
        SetDlgItemText(IDC_FORMAT, L"Format Generator");
        SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, 0);
        formattingHere_ = false;
    }
    if (tempLog_ && ui::Now() - lastTempLine_ > 9999) WriteTemperatureLine();
}

// Refreshes the display from the board on each tick and stores the limits that WriteDemand()
// checks against, so those are never older than the last tick with a board.
void CQDGenDiag::Update() {
    double kVActual = 0, mAActual = 0, heater = 0, t1 = 0, t2 = 0;
    bool fault = false, s1 = false, s2 = false, s3 = false, s4 = false, s5 = false;
    bool emitted = false;
    bool g[6] = {};
    ifc_.GetVoltageDemand(key_, kVDemand_);
    ifc_.GetCurrentDemand(key_, mADemand_);
    ifc_.GetMeasuredVoltage(key_, kVActual);
    ifc_.GetMeasuredCurrent(key_, mAActual);
    ifc_.ReadGeneratorStatus(key_, fault, s1, s2, s3, s4, s5);
    ifc_.ReadAnalogChannel4(key_, heater);
    ifc_.IsXrayEmitted(key_, emitted);
    ifc_.ReadGeneralStatus(key_, g[0], g[1], g[2], g[3], g[4], g[5]);
    ifc_.ReadTemperature1(key_, t1);
    ifc_.ReadTemperature2(key_, t2);
    // Index 2 is the field labelled Non-Adjustable. For such a generator the limits collapse onto
    // the present demand, so the "max allowed" row shows the demand itself.
    const bool nonAdjustable = g[2];
    if (nonAdjustable) {
        kVMin_ = kVMax_ = kVDemand_;
        mAMin_ = mAMax_ = mADemand_;
    } else {
        ifc_.GetVoltageLimits(key_, kVMin_, kVMax_);
        ifc_.GetCurrentLimits(key_, mAMin_, mAMax_);
    }
    // Messages queue up between ticks; the loop takes them all, so that none waits for a later
    // tick.
    std::string message;
    while (ifc_.PopFormattingMessage(key_, message) == 0) Log(qdgen::Widen(message));
    bool formatting = false;
    ifc_.GetFormattingFlag(key_, formatting);
    if (formatting) {
        float progress = 0;
        ifc_.GetFormattingProgress(key_, progress);
        // The progress is a fraction: 0.5 sets the bar to 50.
        SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, WPARAM(int(progress * 100)));
    }
    // The demand controls are locked during formatting so that the operator cannot change kV or mA
    // under a run in progress.
    const bool demands = !nonAdjustable && !large_ && !formatting;
    for (UINT id : {IDC_KV, IDC_KV_WRITE, IDC_MA, IDC_MA_WRITE}) Enable(id, demands);
    SetDlgItemText(IDC_KV_MAX, qdgen::Printf("%.0f", kVMax_));
    SetDlgItemText(IDC_MA_MAX, qdgen::Printf("%.1f", mAMax_));
    SetDlgItemText(IDC_KV_DEMAND, qdgen::Printf("%.0f", kVDemand_));
    SetDlgItemText(IDC_MA_DEMAND, qdgen::Printf("%.1f", mADemand_));
    SetDlgItemText(IDC_KV_ACTUAL, qdgen::Printf("%.0f", kVActual));
    SetDlgItemText(IDC_MA_ACTUAL, qdgen::Printf("%.1f", mAActual));
    SetDlgItemText(IDC_FAULT, qdgen::Bit(fault));
    SetDlgItemText(IDC_HEATER, qdgen::Printf("%.1f", heater));
    SetDlgItemText(IDC_XRAY_ON_STATE, qdgen::Bit(emitted));
    Enable(IDC_FORMAT, !large_);
    const int item = int(SendDlgItemMessage(IDC_MEASURE, CB_GETCURSEL));
    SetDlgItemText(IDC_DK_VALUE, qdgen::Printf(item > 1 ? "%.2f" : "%.0f", 0.0));
    SetDlgItemText(IDC_DK_XRAY, qdgen::Bit(s2));
    for (UINT id : {IDC_MEASURE, IDC_DK_VALUE, IDC_AP2, IDC_DK_XRAY}) Enable(id, large_);
    // Walks the ids upwards and looks up the flag for each: 9487 shows g[4], 9489 shows g[2] and
    // 9491 shows g[0], which agrees with the labels in AddTemplate().
    const int order[6] = {4, 5, 2, 3, 0, 1};  // 9487 to 9492
    for (int i = 0; i < 6; ++i) SetDlgItemText(IDC_SPARE1 + UINT(i), qdgen::Bit(g[order[i]]));
    SetDlgItemText(IDC_TEMP1, qdgen::Printf("%.1f", t1));
    SetDlgItemText(IDC_TEMP2, qdgen::Printf("%.1f", t2));
    // Type 7 is the one entry for which the serial readout is offered; SerialInfo() still handles
    // a refusal by the board.
    Enable(IDC_SERIAL_INFO, typeIndex_ == 7);
}

// Checks and writes one demand, voltage or current. The limits are widened to whole numbers, so
// that the range named in the message can be typed as it stands, and the end values are then
// mapped to the exact limits. With limits of 0.5 and 4.7 mA the range is 0 to 5: 5 is sent as 4.7,
// 0 as 0.5, and 4.2 as typed.
void CQDGenDiag::WriteDemand(bool kV) {
    const double lo = std::floor(kV ? kVMin_ : mAMin_), hi = std::ceil(kV ? kVMax_ : mAMax_);
    double v = 0;
    if (ValidNumber(GetDlgItemText(kV ? IDC_KV : IDC_MA), v) && v >= lo && v <= hi) {
        if (v == hi) v = kV ? kVMax_ : mAMax_;
        if (v == lo) v = kV ? kVMin_ : mAMin_;
        const int r = kV ? ifc_.SetVoltage(key_, v) : ifc_.SetCurrent(key_, v);
        if (r == 0)
            Log(qdgen::Printf(kV ? "Voltage set to %.0f kV" : "Current set to %.1f mA", v));
        else
            Log(qdgen::Printf(kV ? "Setting voltage failed with error %u - %s"
                          : "Setting current failed with error %u - %s",
                       unsigned(r), plat::ErrorText(uint32_t(r)).c_str()));
        return;
    }
    AfxMessageBox(qdgen::Printf(kV ? "Please enter a valid voltage value >= %.0f and <= %.0f"
                            : "Please enter a valid current value >= %.1f and <= %.1f",
                         lo, hi),
                  MB_ICONERROR);
    // After a refused entry the field goes back to the demand the board holds. After a valid entry
    // that the board rejects, the typed text stays and the error is in the log.
    double demand = 0;
    if (kV) {
        ifc_.GetVoltageDemand(key_, demand);
        SetDlgItemText(IDC_KV, qdgen::Printf("%.0f", demand));
    } else {
        ifc_.GetCurrentDemand(key_, demand);
        SetDlgItemText(IDC_MA, qdgen::Printf("%.1f", demand));
    }
}

// The argument selects the drive: 1 for the first, anything else for the second. The number goes
// to the board as typed, while the log shows its whole part, so 127.5 is logged as 127.
void CQDGenDiag::WriteVfd(int n) {
    const UINT edit = n == 1 ? IDC_VFD1 : IDC_VFD2;
    double v = 0;
    if (ValidNumber(GetDlgItemText(edit), v) && v >= 0 && v <= 255) {
        const int r = n == 1 ? ifc_.SetVfd1Speed(key_, v) : ifc_.SetVfd2Speed(key_, v);
        if (r == 0)
            Log(qdgen::Printf("VFD%d setpoint set to: %d", n, int(v)));
        else
            Log(qdgen::Printf("Setting VFD%d setpoint failed with error %d - %s", n, r,
                       plat::ErrorText(uint32_t(r)).c_str()));
        return;
    }
    AfxMessageBox(qdgen::Printf("Please enter a valid VFD%d value >= 0 and <= 255", n), MB_ICONERROR);
    double last = 0;
    if (n == 1)
        ifc_.GetVfd1Speed(key_, last);
    else
        ifc_.GetVfd2Speed(key_, last);
    SetDlgItemText(edit, qdgen::Printf("%d", int(last)));
}

// Goes through the machine's generator object, unlike the demands, which are written to the board
// by key. It therefore does not depend on key_.
void CQDGenDiag::XRays(bool on) {
    const int r = generator_.SetXRays(on);
    if (r == 0)
        Log(on ? L"X-ray switched on" : L"X-ray switched off");
    else
        Log(qdgen::Printf(on ? "X-ray on failed with error %u - %s" : "X-ray off failed with error %u - %s",
                   unsigned(r), plat::ErrorText(uint32_t(r)).c_str()));
}

// ap2_ is the state and the check box merely follows it, so both change together before the board
// is written.
void CQDGenDiag::ToggleAP2() {
    ap2_ = !ap2_;
    CheckDlgButton(IDC_AP2, ap2_ ? 1 : 0);
    const int r = ifc_.WriteXRCAP2(key_, ap2_);
    if (r == 0)
        Log(ap2_ ? L"XRC AP2 enabled" : L"XRC AP2 disabled");
    else
        Log(qdgen::Printf("Setting XRC AP2 failed with error %u - %s", unsigned(r),
                   plat::ErrorText(uint32_t(r)).c_str()));
}

// Collects the text in one block and logs it once, which spares the log control a rewrite for each
// line.
void CQDGenDiag::Dump() {
    std::string text, serial;
    unsigned number = 0, standby = 0, writes = 0;
    SYSTEMTIME installed{}, used{};
    ifc_.GetGeneratorDescription(key_, text);
    ifc_.GetGeneratorNumber(key_, number);
    ifc_.GetSerialNumber(key_, serial);
    ifc_.GetInstallDate(key_, installed);
    ifc_.GetLastUseDate(key_, used);
    std::wstring block = qdgen::Printf("Generator Type: %s\r\n", text.c_str());
    block += qdgen::Printf("Generator Number: %u\r\n", number);
    block += qdgen::Printf("Generator Serial Number: %s\r\n", serial.c_str());
    block += qdgen::Printf("Generator Install Date  (Y/M/D): %04d/%02d/%02d\r\n", installed.wYear,
                    installed.wMonth, installed.wDay);
    block += qdgen::Printf("Generator Last Use Date (Y/M/D): %04d/%02d/%02d\r\n", used.wYear,
                    used.wMonth, used.wDay);
    CWnd* setInfo = GetDlgItem(IDC_SET_INFO);
    // Standby time and runtime table are included only after a login, for which the enabled button
    // stands.
    if (setInfo && setInfo->IsWindowEnabled()) {
        ifc_.GetStandbyTime(key_, standby);
        block += qdgen::Printf("Generator Standby Time: %u Minutes\r\n", standby);
        std::string table;
        ifc_.GetRuntimeTable(key_, table);
        // The table separates its lines with a bare '\n', but a multi-line edit control needs
        // "\r\n" to break a line.
        for (char c : table) block += c == '\n' ? std::wstring(L"\r\n") : std::wstring(1, wchar_t(static_cast<unsigned char>(c)));
        block += L"\r\n";
    }
    ifc_.GetEepromWriteCount(key_, writes);
    block += qdgen::Printf("EEPROM cells written %u times", writes);
    Log(block);
}

// major starts at 0, so if the firmware version cannot be read, the lines reserved for version 4
// and up are left out.
void CQDGenDiag::SerialInfo() {
    unsigned major = 0;
    int minor = 0;
    ifc_.GetFirmwareVersion(key_, major, minor);
    uint8_t b[9] = {};
    const int r = ifc_.ReadGeneratorSerialInfo(key_, b);
    // Ends before a single byte of b is printed. Code 13 below is different: it logs an error, yet
    // the bytes are still listed for diagnosis.
    if (r == 50) {
        Log(L"This generator type does not support serial readout");
        return;
    }
    Log(qdgen::Printf("Serial generator info: 0x%02X 0x%02X", b[0], b[2]));
    if (r == 13)
        Log(L"ERROR serial data invalid. Check if generator is powered!");
    else if (r != 0)
        Log(qdgen::Printf("Reading generator serial info failed with code %u", unsigned(r)));
    if (major >= 4) Log(qdgen::Printf("\t- Good data received: %u", b[1]));
    if (b[8]) Log(qdgen::Printf("\t- Filament fail:      %u", b[3]));
    Log(qdgen::Printf("\t- Arc detected:       %u", b[4]));
    Log(qdgen::Printf("\t- Oil temp high:      %u", b[6]));
    Log(qdgen::Printf("\t- High voltage on:    %u", b[7]));
    if (major >= 4) {
        Log(qdgen::Printf("\t- Parity-qdgen::Bit used:    %u", b[8]));
        Log(qdgen::Printf("\t- Parity:             %u", b[5]));
        if (!b[1]) Log(L"ERROR: Received serial data invalid!");
    }
    Log(L"");
}

// Starts or stops a run, depending on the flag held by the board and not on formattingHere_. A run
// that was already going when the page opened can therefore be stopped here as well.
void CQDGenDiag::Format() {
    bool running = false;
    if (ifc_.GetFormattingFlag(key_, running) == 0 && running) {
        if (AfxMessageBox(L"Do you really want to stop Generator Formatting?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // Formatting is ended before the X-rays are switched off, so that the run is not still
        // active when its radiation goes away.
        ifc_.StopFormatting(key_);
        generator_.SetXRays(false);
        SetDlgItemText(IDC_FORMAT, L"Format Generator");
        // The loop below holds the page until the board reports that the run is over, so the log
        // entry is not ahead of the facts. It also ends when the flag can no longer be read, for
        // instance after the board is unplugged.
        SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, 0);
        while (ifc_.GetFormattingFlag(key_, running) == 0 && running) diag::Pause(250);
        formattingHere_ = false;
        Log(qdgen::Clock() + L" Gen Formatting canceled by user");
        return;
    }
    if (AfxMessageBox(L"Do you want to start Generator Formatting?", MB_YESNO | MB_ICONQUESTION) !=
        IDYES)
        return;
    // X-rays are requested first, since the run works with them on; the failure branch below takes
    // the request back.
    generator_.SetXRays(true);
    const int r = ifc_.StartFormatting(key_);
    if (r != 0) {
        // No run to end them: X-rays left on would go on with nobody formatting.
        generator_.SetXRays(false);
        Log(qdgen::Clock() + qdgen::Printf(" Starting Gen Formatting failed with error %u!", unsigned(r)));
        return;
    }
    SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, 0);
    SetDlgItemText(IDC_FORMAT, L"STOP Formatting");
    // Set only once the board has accepted the run. It tells Tick() to watch for the end.
    formattingHere_ = true;
}

// Takes the demands from the board and not from the edit fields, so text typed but not yet written
// has no effect.
void CQDGenDiag::WriteConfig() {
    double kV = 0, mA = 0;
    ifc_.GetVoltageDemand(key_, kV);
    ifc_.GetCurrentDemand(key_, mA);
    if (machine_) {
        machine_->SetVoltage(kV);
        machine_->SetCurrent(mA);
    }
    // These become the values the destructor writes, so closing the page leaves the board at the
    // new configuration instead of going back to the old demands. It also turns restoring on where
    // the first read had failed.
    restoreKV_ = kV;
    restoreMA_ = mA;
    haveRestore_ = true;
}

// One button starts and stops the log; tempLog_ being set means that logging is on.
void CQDGenDiag::TempLogging() {
    if (tempLog_) {
        CloseTemperatureLog();
        return;
    }
    std::wstring path;
    // When set, this function supplies the path in place of the file dialog, and a false result
    // counts as cancelling.
    if (chooseLogFile) {
        if (!chooseLogFile(path)) return;
    } else {
        CFileDialog dialog(0, L"csv", L"", OFN_OVERWRITEPROMPT, L"Comma Separated File (*.csv)|*.csv||", this);
        if (dialog.DoModal() != IDOK) return;
        path = dialog.GetPathName();
    }
    // Mode "w" empties an existing file; the dialog has asked about overwriting by then.
    tempLog_ = std::fopen(plat::NativePath(path).c_str(), "w");
    if (!tempLog_) {
        Log(qdgen::Printf("Creating temp log file '%s' failed with error %u", qdgen::Narrow(path).c_str(),
                   unsigned(errno)));
        return;
    }
    // Single-byte text: the degree sign is byte 0xB0.
    std::fputs("NVGen Temperature.log, ---- Temperature Values from PT1 and PT2 in [\xB0"
               "C]\n\n",
               tempLog_);
    // The literals are split after \xB0 on purpose. A hex escape swallows all hex digits that
    // follow, so "\xB0C" would be read as the single value 0xB0C, which does not fit a char.
    std::fputs("Date,    Time,     PT1-Temp[\xB0"
               "C],    PT2-Temp[\xB0"
               "C]\n",
               tempLog_);
    std::fputs("------------------------------------------------\n", tempLog_);
    // Flushed at once, so the heading is on disk even if no reading follows.
    std::fflush(tempLog_);
    SetDlgItemText(IDC_TEMP_LOG, L"Stop Temp Logging");
}

// Needs an open file; Tick() checks for it before calling. Each line is flushed, so the readings
// survive if the program ends unexpectedly.
void CQDGenDiag::WriteTemperatureLine() {
    double t1 = 0, t2 = 0;
    ifc_.ReadTemperature1(key_, t1);
    ifc_.ReadTemperature2(key_, t2);
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    std::fprintf(tempLog_, "%02d/%02d/%02d, %02d:%02d:%02d, %4.1lf, %4.1lf\n", now.wMonth,
                 now.wDay, now.wYear % 100, now.wHour, now.wMinute, now.wSecond, t1, t2);
    std::fflush(tempLog_);
    // Tick() measures the interval from here, after the writing, so lines are spaced from the end
    // of one to the next tick past the limit.
    lastTempLine_ = ui::Now();
}

// Can be called repeatedly: without an open file it returns at once. The window test is for the
// destructor, where the window may already have gone while the object still exists.
void CQDGenDiag::CloseTemperatureLog() {
    if (!tempLog_) return;
    std::fclose(tempLog_);
    tempLog_ = nullptr;
    if (GetSafeHwnd()) SetDlgItemText(IDC_TEMP_LOG, L"Start Temp Logging");
}

// With no check installed ok is false, so no password is accepted. After a success the Login
// button is disabled, and nothing on this page withdraws the login again.
void CQDGenDiag::Login() {
    std::wstring typed;
    CQDGenPasswordDlg dialog(typed, this);
    if (dialog.DoModal() != IDOK) return;
    const bool ok = access_ && access_(typed);
    Enable(IDC_LOGIN, !ok);
    Enable(IDC_SET_INFO, ok);
    if (!ok) AfxMessageBox(L"Incorrect login password!", MB_ICONWARNING);
}

void CQDGenDiag::SetInfo() {
    CNVGenProgramDlg dialog(ifc_, key_, this);
    dialog.DoModal();
    if (!dialog.Result().empty()) Log(dialog.Result());
    // Read again even after Cancel, because Erase in the dialog takes effect immediately. This
    // also renews typeIndex_ and large_, which decide which controls Update() enables.
    ReadIdentification();
}

// Timer ticks and the clicks handled here end with 0; all other messages go on to the base class.
LRESULT CQDGenDiag::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        Tick();
        return 0;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        // Tested before the click codes, so that no notification of the combo box is mistaken for
        // a button click.
        if (id == IDC_MEASURE) {
            if (code == CBN_SELCHANGE) {
                const int item = int(SendDlgItemMessage(IDC_MEASURE, CB_GETCURSEL));
                SetDlgItemText(IDC_DK_UNIT, item < 2 ? L"kV" : item < 4 ? L"mA" : L"V");
            }
            return 0;
        }
        if (code == BN_CLICKED) {
            switch (id) {
            case IDC_KV_WRITE: WriteDemand(true); return 0;
            case IDC_MA_WRITE: WriteDemand(false); return 0;
            case IDC_VFD1_WRITE: WriteVfd(1); return 0;
            case IDC_VFD2_WRITE: WriteVfd(2); return 0;
            case IDC_XRAY_ON: XRays(true); return 0;
            case IDC_XRAY_OFF: XRays(false); return 0;
            case IDC_AP2: ToggleAP2(); return 0;
            case IDC_ECHO: {
                std::string text;
                ifc_.RunEchoTest(key_, text);
                Log(qdgen::Widen(text));
                return 0;
            }
            case IDC_DUMP: Dump(); return 0;
            case IDC_SERIAL_INFO: SerialInfo(); return 0;
            case IDC_FORMAT: Format(); return 0;
            case IDC_WRITE_CONFIG: WriteConfig(); return 0;
            case IDC_TEMP_LOG: TempLogging(); return 0;
            case IDC_CLEAR_LOG:
                log_.clear();
                SetDlgItemText(IDC_LOG, log_);
                return 0;
            case IDC_LOGIN: Login(); return 0;
            case IDC_SET_INFO: SetInfo(); return 0;
            default: break;
            }
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

// --- CQDGenPasswordDlg ----------------------------------------------------------------------

CQDGenPasswordDlg::CQDGenPasswordDlg(std::wstring& text, CWnd* parent)
    : CDialog(IDD, parent), text_(text) {
    AddTemplate();
}

void CQDGenPasswordDlg::AddTemplate() {
    diag::TemplateBuilder t(L"Log In");
    t.Popup(180, 60);
    t.Label(L"Enter Password:", 8, 10, 60);
    t.Add(L"EDIT", IDC_PASSWORD, L"", ES_PASSWORD, 70, 8, 100, 12);
    t.Button(IDOK, L"OK", 40, 40, 50);
    t.Button(IDCANCEL, L"Cancel", 100, 40, 50);
    t.Register(IDD);
}

// Returning 0 tells the dialog manager that the focus has been set here; a nonzero result would
// let it move the focus to its own choice.
BOOL CQDGenPasswordDlg::OnInitDialog() {
    if (CWnd* edit = GetDlgItem(IDC_PASSWORD)) edit->SetFocus();
    return 0;
}

void CQDGenPasswordDlg::OnOK() {
    // text_ refers to the caller's string, which must outlive the dialog. It is filled before the
    // base class closes the dialog, and after Cancel it is left as it was.
    text_ = GetDlgItemText(IDC_PASSWORD);
    CDialog::OnOK();
}

// --- CNVGenProgramDlg -----------------------------------------------------------------------

CNVGenProgramDlg::CNVGenProgramDlg(NVGenIfc& ifc, uint64_t key, CWnd* parent)
    : CDialog(IDD, parent), ifc_(ifc), key_(key) {
    AddTemplate();
}

void CNVGenProgramDlg::AddTemplate() {
    diag::TemplateBuilder t(L"Set Generator Info");
    t.Popup(200, 110);
    t.Label(L"Generator Number:", 8, 10, 70);
    t.Edit(IDC_NUMBER, 80, 10, 20, L"", false);
    t.Label(L"Type:", 8, 26, 70);
    t.Add(L"COMBOBOX", IDC_TYPE, L"", 0, 80, 24, 110, 120);
    t.Label(L"Serial Number:", 8, 42, 70);
    t.Edit(IDC_SERIAL, 80, 42, 80, L"", false);
    t.Label(L"Install Date:", 8, 58, 70);
    t.Add(L"SysDateTimePick32", IDC_DATE, L"", 0, 80, 56, 80, 12);
    t.Button(IDC_ERASE, L"Erase Configuration", 8, 90, 80);
    t.Button(IDOK, L"OK", 96, 90, 45);
    t.Button(IDCANCEL, L"Cancel", 146, 90, 45);
    t.Register(IDD);
}

BOOL CNVGenProgramDlg::OnInitDialog() {
    unsigned number = 0;
    int type = 0;
    std::string serial;
    SYSTEMTIME date{};
    ifc_.GetGeneratorNumber(key_, number);
    ifc_.GetGeneratorType(key_, type);
    ifc_.GetSerialNumber(key_, serial);
    ifc_.GetInstallDate(key_, date);
    SetDlgItemText(IDC_NUMBER, qdgen::Printf("%u", number));
    for (const wchar_t* item : qdgen::kTypeItems)
        SendDlgItemMessage(IDC_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // A type outside 0 to 11 selects entry 0, UNDEFINED, so the box always has a selection for
    // OnOK() to read.
    SendDlgItemMessage(IDC_TYPE, CB_SETCURSEL, WPARAM(type >= 0 && type < 12 ? type : 0));
    SetDlgItemText(IDC_SERIAL, qdgen::Widen(serial.substr(0, 8)));
    date_.SubclassDlgItem(IDC_DATE, this);
    // Year 0 means that no date could be read; the picker then keeps its own default. The control
    // must be attached before its time can be set.
    if (date.wYear) date_.SetTime(&date);
    return 1;
}

// Setting the shortened text raises another change notification, which comes back here, finds the
// text short enough and stops. With n = 1, "12" becomes "1".
void CNVGenProgramDlg::Limit(UINT id, size_t n) {
    const std::wstring text = GetDlgItemText(id);
    if (text.size() > n) SetDlgItemText(id, text.substr(0, n));
}

// Acts on the board at once, so Cancel does not undo it. The outcome is added to result_, which
// SetInfo() logs however the dialog is closed.
void CNVGenProgramDlg::Erase() {
    if (AfxMessageBox(L"Do you really want to delete the configuration", MB_OKCANCEL) != IDOK)
        return;
    const int r = ifc_.EraseEeprom(key_);
    if (r == 0)
        result_ += L"All information in microcontroller erased!\r\n";
    else
        result_ += qdgen::Printf("Erasing configuration failed with error %u (%s)\r\n", unsigned(r),
                          plat::ErrorText(uint32_t(r)).c_str());
}

void CNVGenProgramDlg::OnOK() {
    // An empty or non-numeric field gives 0.
    const int number = int(std::wcstol(GetDlgItemText(IDC_NUMBER).c_str(), nullptr, 10));
    // The index in the list is the type number itself.
    const int type = int(SendDlgItemMessage(IDC_TYPE, CB_GETCURSEL));
    const std::string serial = qdgen::Narrow(GetDlgItemText(IDC_SERIAL)).substr(0, 8);
    SYSTEMTIME date{};
    date_.GetTime(&date);
    const int r = ifc_.WriteIdentification(key_, number, type, serial, date);
    if (r != 0) {
        const std::wstring text =
                qdgen::Printf("Writing Generator Identification failed with error %u\r\n", unsigned(r));
        AfxMessageBox(text, MB_ICONERROR);
        result_ += text;
    } else {
        result_ += L"Generator Identification successfully written!\r\n";
    }
    // Done after success and failure alike, and the dialog closes in both cases; a failed write
    // has been shown in a message box and is kept in result_.
    ifc_.ResetDevice(key_);
    CDialog::OnOK();
}

LRESULT CNVGenProgramDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        // The change notifications still go on to the base class after the text has been cut; only
        // the erase click is consumed.
        if (code == EN_CHANGE && id == IDC_NUMBER) Limit(IDC_NUMBER, 1);
        if (code == EN_CHANGE && id == IDC_SERIAL) Limit(IDC_SERIAL, 9);
        if (code == BN_CLICKED && id == IDC_ERASE) {
            Erase();
            return 0;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
