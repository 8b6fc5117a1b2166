/*
 * Presents the board test as a dialog: it builds the template, opens the board, and turns button
 * presses into ShutterControl calls on the GUI thread. A Poller thread runs Poll, which reads the
 * board and, during an automatic test, feeds the monitor. Results cross to the GUI thread as a
 * stored position, a list of pending log lines and two posted messages, whose handlers update the
 * controls. listLock_ guards the photo-eye list, testLock_ the monitor and logLock_ the pending
 * lines. Polling must end before the board object is destroyed, because Poll uses the board
 * through control_.
 */
#include "tools/ZJWTest/ZjwTestDlg.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <thread>

#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Print.h"
#include "platform/ui/Resources.h"

namespace zjw {
namespace {

// The worker posts these to the GUI thread: one asks it to fetch pending log lines, the other to
// show the latest poll.
constexpr UINT kMsgLog = WM_APP + 1, kMsgPolled = WM_APP + 2;
// Counted from the end of one poll to the start of the next, so there are at most about 100 polls
// a second.
constexpr int kPollPauseMs = 10;
constexpr int kLinesPerPage = 56;

struct Box {
    int bit;
    UINT id;
    const wchar_t* text;
};
// The order matters to the layout: AddTemplate puts the entry at index 12 in a place of its own,
// so an entry inserted before it would move the wrong box there.
constexpr Box kOutputBoxes[] = {
        {0, 1001, L"ForceShutter1Open"},   {1, 1002, L"ForceShutter1Closed"},
        {2, 1003, L"ForceShutter2Open"},   {3, 1004, L"ForceShutter2Closed"},
        {4, 1005, L"Transmission Test"},   {5, 1006, L"Clear Shutter Lists"},
        {6, 1007, L"UseOnlyShutter1A Feedback"}, {8, 1008, L"Clear Shutter 1A Error"},
        {9, 1009, L"Clear Shutter 1B Error"},    {10, 1010, L"Clear Shutter 2A Error"},
        {11, 1011, L"Clear Shutter 2B Error"},   {12, 1012, L"LED Test"},
        {13, kSimulFeedback, L"Simul Open/\nClosed FB"},
        {18, 1013, L"Output X15"}, {19, 1014, L"Output X16"}, {20, 1015, L"Output X17"},
        {21, 1016, L"Output X18"}, {22, 1017, L"Output X19"}, {23, 1018, L"Output X20"},
        {24, 1019, L"Output X27"}, {25, 1020, L"Output X31"}, {26, 1021, L"Output X34"},
        {27, 1022, L"Output X36"},
};
// Polls of register B refresh bits 0 to 13 and bit 22. The other bits change only when register A
// is read.
constexpr Box kStatus[] = {
        {0, 1024, L"Shutter1AIsClosed"},  {1, 1025, L"Shutter1AIsOpen"},
        {2, 1026, L"Shutter1AError"},     {3, 1027, L"Shutter1BIsClosed"},
        {4, 1028, L"Shutter1BIsOpen"},    {5, 1029, L"Shutter1BError"},
        {6, 1030, L"Shutter2AIsClosed"},  {7, 1031, L"Shutter2AIsOpen"},
        {8, 1032, L"Shutter2AError"},     {9, 1033, L"Shutter2BIsClosed"},
        {10, 1034, L"Shutter2BIsOpen"},   {11, 1035, L"Shutter2BError"},
        {12, 1036, L"Shutter1ABOpenCmd"}, {13, 1037, L"Shutter2ABOpenCmd"},
        {14, 1038, L"PhotoEyePulseTooLong"}, {15, 1039, L"BeltSpeedOK"},
        {16, 1040, L"NoConnectAOrB"},     {17, 1041, L"ListClearanceActive"},
        {19, 1042, L"InputX65Pin13"},     {20, 1043, L"InputX65Pin46"},
        {21, 1044, L"InputX77"},          {22, 1080, L"PhotoEyeTriggered"},
};

// A timing value: its field, "Set" button, select, range and first value. A hold of 0 would
// send -1 into the select bits, so holds start at 1.
struct Timing {
    UINT field, set;
    uint32_t select;
    // min and max repeat the limits that SettingWord enforces, so the two must change together.
    // initial merely fills the field when the dialog opens; testDefault is what StartTest sends
    // when the user answers Yes.
    long min, max, initial, testDefault;
    const wchar_t* text;
};
constexpr Timing kTimings[] = {
        {1047, 1051, kShutter1Delay, 0, 16383, 5000, 750, L"Shutter1 Delay"},
        {1048, 1052, kShutter1Hold, 1, 16383, 500, 10, L"Shutter1 Hold"},
        {1049, 1053, kShutter2Delay, 0, 16383, 5000, 750, L"Shutter2 Delay"},
        {1050, 1054, kShutter2Hold, 1, 16383, 500, 10, L"Shutter2 Hold"},
        {1055, 1056, kMaxPulse, 0, 65535, 5000, 510, L"PhotoEye Max Pulse Length"},
        {1057, 1059, kLowerThreshold, 0, 65535, 49, 10,
         L"Belt Speed Lower Threshold [Encoder Pulses per 500ms ]"},
        {1058, 1060, kUpperThreshold, 0, 65535, 249, 45,
         L"Belt Speed Upper Threshold [Encoder Pulses per 500ms ]"},
        {1061, 1063, kBeltSimulation, 1, 65535, 1, 5, L"BeltSimulation [ms Pulse On/Off]"},
        {1062, 1064, kPhotoEyeSimulation, 1, 65535, 80, 500,
         L"PhotoEyeSimulation [ms Pulse on/Off]"},
};

// The photo-eye pulses: start field, length field, "Use" box (0: always used), first values.
struct PulseFields {
    UINT start, length, use;
    long initialStart;
};
constexpr PulseFields kPulses[] = {{1069, 1070, 0, 1000}, {1074, 1076, kUse2, 5000},
                                   {1075, 1077, kUse3, 10000}};
constexpr long kInitialLength = 1000;

// What reaches the board; disabled without one and while an automatic test runs.
constexpr UINT kBoardControls[] = {kWriteOutputs, kReadHardware, 1051, 1052, 1053, 1054,
                                   1056, 1059, 1060, 1063, 1064, kWriteX38, kReadX38,
                                   kClearList, kPulseStart, kPortStart};

// The bit and the box stand for the same output, X20, which the photo-eye simulation drives while
// a list is active.
constexpr uint32_t kPhotoEyeBit = 1u << 23;
constexpr UINT kPhotoEyeBox = 1018;

ZjwTestDlg* g_dialog = nullptr;  // the board library's log sink reaches the one dialog
// A plain function pointer cannot carry an object, hence the global. Text that arrives while no
// dialog exists is dropped.
void BoardLog(const char* text) {
    if (g_dialog && text) g_dialog->Log(text);
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The format must take exactly five integers, in this order: month, day, year, hour, minute.
std::string Stamp(const char* format, const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, format, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min);
    return text;
}

// Accepts an optional sign and decimal digits with spaces around them: " -12 " gives -12. On
// failure value is left alone.
bool ParseLong(const std::wstring& text, long& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == L' ') ++i;
    size_t end = text.size();
    while (end > i && text[end - 1] == L' ') --end;
    // Nine characters at most, sign included, keep the result at or below 999999999, which fits
    // even a 32-bit long.
    if (i == end || end - i > 9) return false;
    bool negative = false;
    if (text[i] == L'-' || text[i] == L'+') {
        negative = text[i] == L'-';
        // A sign with nothing after it is refused.
        if (++i == end) return false;
    }
    long v = 0;
    for (; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        v = v * 10 + (text[i] - L'0');
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

// Returns an empty string on success, otherwise a short text for the message box. reason then
// receives the longer explanation; where is filled on success. Either pointer may be null.
std::wstring PrintLog(const std::vector<std::string>& lines, std::wstring* where,
                      std::string* reason) {
    auto because = [reason](const std::string& why) {
        if (reason) *reason = why;
    };
    const std::wstring printer = ui::DefaultPrinterName();
    if (printer.empty()) {
        const char* setting = std::getenv("TESSARO_DEFAULT_PRINTER");
        because(setting ? "Printing: TESSARO_DEFAULT_PRINTER=" + std::string(setting) +
                                  " names no printer (pdf:<name>:<folder> writes PDF files)."
                        : "Printing: there is no default printer (the print system has none; "
                          "TESSARO_DEFAULT_PRINTER=pdf:<name>:<folder> writes PDF files).");
        return L"Printing Error !";
    }
    const std::string name = plat::WideToUtf8(printer);
    ui::PrintJob job;
    if (!job.Start(L"RAD Shutter Test Report")) {
        because("Printing: the printer " + name + " could not start the document.");
        return L"Printer Initialization Error !";
    }
    CDC* dc = job.GetDC();
    // Ten points in device units: at 600 dpi this is 600 * 10 / 72 = 83.
    const int height = job.GetDpiY() * 10 / 72;
    CFont font;
    font.CreateFont(height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
    CFont* old = dc->SelectObject(&font);
    // The top margin is four text heights, and the same start is used again after each page break.
    int y = 4 * height, onPage = 0;
    for (const std::string& line : lines) {
        // Lines without a closing CR LF are skipped. Log adds the pair where it is missing, so the
        // dialog's own lines pass.
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) continue;
        // 56 lines to a page, fewer where the page ends first (a line below it is lost).
        if (onPage == kLinesPerPage || (onPage > 0 && y + height > job.GetPageHeight())) {
            if (!job.NewPage()) {
                // The font is a local object and must be out of the device context before it is
                // destroyed on return.
                dc->SelectObject(old);
                job.End();
                because("Printing: the printer " + name + " refused a new page.");
                return L"Printing Error !";
            }
            y = 4 * height, onPage = 0;
        }
        dc->TextOut(6 * height, y, plat::Utf8ToWide(line.substr(0, line.size() - 2)));
        // The gap of 20 is in device units, so it looks smaller on a printer with a higher
        // resolution.
        y += height + 20;
        ++onPage;
    }
    dc->SelectObject(old);
    if (!job.End()) {
        because("Printing: the printer " + name + " could not finish the document.");
        return L"Printing Error !";
    }
    if (where) {
        // An empty path means that the job went to a printer and not to a file.
        const std::wstring file = job.GetOutputPath();
        *where = file.empty() ? L"The report went to the printer " + ui::DefaultPrinterName() + L"."
                              : L"The report was printed to " + file + L".";
    }
    return L"";
}

// Registers the layout under kDialogTemplate, the same id that the constructor hands to CDialog.
void ZjwTestDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.caption = L"RAD Shutter Control Board Test for TAVO2 & TAVO3";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 600, t.cy = 384;
    auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                    int cx, int cy) { t.items.push_back({cls, id, text, style, 0, x, y, cx, cy}); };
    // Every box is wide enough for its text at the default font.
    add(L"BUTTON", kStripTests, L"&Machine Tests", BS_PUSHBUTTON, 0, 0, 64, 12);
    add(L"BUTTON", kStripReport, L"&Report", BS_PUSHBUTTON, 64, 0, 40, 12);
    add(L"BUTTON", kStripAbout, L"&About ZJWTest...", BS_PUSHBUTTON, 104, 0, 74, 12);

    add(L"BUTTON", 0, L"GeneralReg Out", BS_GROUPBOX, 4, 14, 250, 160);
    for (size_t i = 0; i < std::size(kOutputBoxes); ++i) {
        // The two-line box ends the second column.
        const int column = int(i) / 12, row = i == 12 ? 10 : i > 12 ? int(i) - 13 : int(i);
        // Indexes 0 to 11 fill the first column. Index 12 goes to row 10 of the second, at y = 24
        // + 120 = 144, and indexes 13 to 22 fill rows 0 to 9 above it.
        add(L"BUTTON", kOutputBoxes[i].id, kOutputBoxes[i].text, BS_AUTOCHECKBOX,
            10 + 134 * column, 24 + 12 * row, column ? 106 : 133, kOutputBoxes[i].id == kSimulFeedback ? 20 : 11);
    }
    add(L"BUTTON", 0, L"GeneralReg In", BS_GROUPBOX, 258, 14, 230, 160);
    for (size_t i = 0; i < std::size(kStatus); ++i) {
        const int column = int(i) / 11, row = int(i) % 11;
        // BS_CHECKBOX, unlike the automatic style used for the outputs, does not toggle by itself
        // on a click.
        add(L"BUTTON", kStatus[i].id, kStatus[i].text, BS_CHECKBOX, 264 + 106 * column,
            24 + 12 * row, column ? 116 : 104, 11);
    }
    add(L"STATIC", 0, L"FPGA Revision", 0, 264, 158, 62, 10);
    add(L"STATIC", kFpgaRevision, L"nn", 0, 328, 158, 30, 10);

    add(L"BUTTON", kWriteOutputs, L"Write GeneralReg Out", BS_PUSHBUTTON, 492, 18, 104, 14);
    add(L"BUTTON", kReadHardware, L"Read from Hardware", BS_PUSHBUTTON, 492, 36, 104, 14);
    add(L"BUTTON", 0, L"A-Port Control", BS_GROUPBOX, 492, 56, 104, 64);
    add(L"BUTTON", kClearList, L"Clear List", BS_PUSHBUTTON, 498, 68, 92, 14);
    add(L"BUTTON", kWriteX38, L"Write X38X39", BS_PUSHBUTTON, 498, 84, 92, 14);
    add(L"BUTTON", kReadX38, L"Read X38X39", BS_PUSHBUTTON, 498, 100, 92, 14);
    add(L"STATIC", 0, L"Cycles", 0, 492, 130, 30, 10);
    add(L"EDIT", kCycles, L"0", ES_READONLY, 524, 128, 72, 13);

    add(L"BUTTON", 0, L"Timing", BS_GROUPBOX, 4, 176, 592, 78);
    // The second column's labels are the long ones; both columns end inside the group.
    for (size_t i = 0; i < std::size(kTimings); ++i) {
        // Nine entries: the first five go left, the other four right.
        const int column = int(i) / 5, row = int(i) % 5;
        const int label = column ? 236 : 170;
        const int x = column ? 252 : 10, y = 186 + 13 * row;
        add(L"STATIC", 0, kTimings[i].text, 0, x, y + 2, label, 10);
        add(L"EDIT", kTimings[i].field, L"", WS_TABSTOP, x + label + 2, y, 34, 12);
        add(L"BUTTON", kTimings[i].set, L"Set", BS_PUSHBUTTON, x + label + 38, y, 24, 12);
    }

    add(L"BUTTON", 0, L"B-Port", BS_GROUPBOX, 4, 256, 592, 46);
    add(L"BUTTON", kPortStart, L"Start", BS_PUSHBUTTON, 10, 268, 50, 14);
    add(L"STATIC", 0, L"Belt-Position", 0, 66, 270, 50, 10);
    add(L"EDIT", kBeltPosition, L"", ES_READONLY, 118, 268, 44, 13);
    for (size_t i = 0; i < std::size(kPulses); ++i) {
        const int x = 168 + 128 * int(i);
        add(L"STATIC", 0, L"PE Pulse from", 0, x, 266, 57, 10);
        add(L"EDIT", kPulses[i].start, L"", WS_TABSTOP, x + 58, 264, 30, 12);
        add(L"STATIC", 0, L"Len:", 0, x, 284, 20, 10);
        add(L"EDIT", kPulses[i].length, L"", WS_TABSTOP, x + 58, 282, 30, 12);
        if (kPulses[i].use)
            add(L"BUTTON", kPulses[i].use, L"Use", BS_AUTOCHECKBOX, x + 92, 264, 32, 12);
    }
    add(L"BUTTON", kPulseStart, L"Start", BS_PUSHBUTTON, 554, 268, 36, 14);

    // Print works from lines_, not from this control, so text typed here does not reach the
    // report.
    add(L"EDIT", kLog, L"", ES_MULTILINE | WS_VSCROLL, 4, 306, 538, 74);
    add(L"BUTTON", IDOK, L"Close", BS_PUSHBUTTON, 546, 366, 50, 14);
    ui::AppModule().AddDialog(kDialogTemplate, t);
}

// Neither the board nor control_ exists yet, so the handlers test for them when they run, not when
// they are mapped.
ZjwTestDlg::ZjwTestDlg() : CDialog(kDialogTemplate) {
    g_dialog = this;
    MapCommand(kStripTests, [this](UINT) {
        ShowPopup(kStripTests, {{kCmdStartBrevo, L"Start  Brevo w. Shutter Test"},
                                {kCmdStopBrevo, L"Stop Brevo w. Shutter Test"},
                                {kCmdStartSondo, L"Start Sondo w. Shutter Test"},
                                {kCmdStopSondo, L"Stop Sondo w. Shutter Test"}});
    });
    MapCommand(kStripReport, [this](UINT) { ShowPopup(kStripReport, {{kCmdPrint, L"Print Report"}}); });
    auto about = [this](UINT) {
        MessageBox(L"ZJWTest for TAVO2 & TAVO3 Version 2.3", L"About ZJWTest", MB_OK);
    };
    MapCommand(kStripAbout, about);
    MapCommand(kCmdAbout, about);
    MapCommand(kCmdStartBrevo, [this](UINT) { StartTest(TestKind::Brevo); });
    MapCommand(kCmdStartSondo, [this](UINT) { StartTest(TestKind::Sondo); });
    MapCommand(kCmdStopBrevo, [this](UINT) { StopTest(); });
    MapCommand(kCmdStopSondo, [this](UINT) { StopTest(); });
    MapCommand(kCmdPrint, [this](UINT) { Print(); });
    const std::pair<UINT, TestKind> tests[] = {{kCmdStartBrevo, TestKind::Brevo},
                                               {kCmdStartSondo, TestKind::Sondo}};
    for (const auto& [start, kind] : tests) {
        // The init capture copies kind, because a lambda could not capture a structured binding by
        // name before C++20.
        MapUpdateCommandUI(start, start, [this, kind = kind](CCmdUI* c) {
            c->Enable(kind_ == TestKind::None && board_);
            c->SetCheck(kind_ == kind);
        });
        // Depends on each stop command's id being one above its start command's id. A stop entry
        // is enabled just for the kind of test that is running.
        MapUpdateCommandUI(start + 1, start + 1, [this, kind = kind](CCmdUI* c) {
            c->Enable(kind_ == kind && board_);
        });
    }
    for (const Box& b : kOutputBoxes) MapCommand(b.id, [this](UINT id) { OnOutputBox(id); });
    // The status boxes show the board's word, not the user's clicks.
    for (const Box& b : kStatus)
        MapCommand(b.id, [this, bit = b.bit](UINT id) {
            CheckDlgButton(id, control_ ? (control_->Status() >> bit) & 1 : 0);
        });
    for (const Timing& t : kTimings) MapCommand(t.set, [this](UINT id) { OnSet(id); });
    MapCommand(kWriteOutputs, [this](UINT) {
        if (control_) control_->WriteOutputs();
    });
    MapCommand(kReadHardware, [this](UINT) {
        if (!control_) return;
        control_->ReadA();
        RefreshStatus();
    });
    MapCommand(kClearList, [this](UINT) {
        if (control_) control_->ClearList();
    });
    MapCommand(kPortStart, [this](UINT) { TogglePolling(); });
    MapCommand(kPulseStart, [this](UINT) { TogglePhotoEye(); });
    MapMessage(kMsgLog, [this](WPARAM, LPARAM) -> LRESULT {
        DrainLog();
        return 0;
    });
    MapMessage(kMsgPolled, [this](WPARAM, LPARAM) -> LRESULT {
        // Cleared before the position is taken: a poll that lands in between then posts a new
        // message. In the opposite order its position could sit unnoticed until a later poll.
        pollNoticed_ = false;
        // Taking the position leaves -1 behind, so a message from a failed poll does not show an
        // old position as new.
        OnPolled(polledPosition_.exchange(-1));
        return 0;
    });
}

ZjwTestDlg::~ZjwTestDlg() {
    // The thread must be joined first, since a poll in progress still uses the board.
    EndPolling();
    if (board_) board_->DestroyObject();
    board_ = nullptr;
    g_dialog = nullptr;
}

int ZjwTestDlg::Cycles() {
    // The polling thread updates the monitor under this lock, so the count is read under it too.
    std::lock_guard<std::mutex> guard(testLock_);
    return monitor_.Cycles();
}

// Callable from both threads. The GUI thread shows the line at once, after any lines already
// pending. Another thread queues it and posts a message, but no second one until the queue has
// been drained, so a burst of lines does not flood the message queue.
void ZjwTestDlg::Log(const std::string& text) {
    std::string line = text;
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(logLock_);
        pending_.push_back(std::move(line));
        if (!ui::IsGuiThread() && !drainPosted_) post = drainPosted_ = true;
    }
    // Done outside the lock because DrainLog takes logLock_ itself.
    if (post) PostMessage(kMsgLog);
    else if (ui::IsGuiThread()) DrainLog();
}

void ZjwTestDlg::DrainLog() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(logLock_);
        // Swapping keeps the lock short: the worker can go on logging while the control is being
        // updated.
        lines.swap(pending_);
        drainPosted_ = false;
    }
    // Without a window the lines are still kept in lines_ for the report, though they are not
    // displayed.
    if (lines.empty() || !GetSafeHwnd()) {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        return;
    }
    std::wstring text;
    for (const std::string& line : lines) {
        // The break goes before a line instead of after it, so the log does not end in an empty
        // line.
        if (!lines_.empty() || !text.empty()) text += L"\n";
        text += plat::Utf8ToWide(line.substr(0, line.size() - 2));
        lines_.push_back(line);
    }
    // Appended at the end, which also scrolls to the last line.
    SendDlgItemMessage(kLog, EM_SETSEL, WPARAM(-1), -1);
    SendDlgItemMessage(kLog, EM_REPLACESEL, 0, LPARAM(text.c_str()));
}

// Without a board the dialog still opens, with control_ and poller_ null and the board controls
// disabled.
BOOL ZjwTestDlg::OnInitDialog() {
    board_ = TavoIfc::CreateObject(BoardLog, nullptr);
    if (board_) {
        Log("TAVO Driver Handle opened!");
        if (board_->CheckFPGAConfigured() != 0) {
            char image[] = "tavo.hex.v02";
            // A failed configuration is logged, and the dialog carries on with the board open.
            if (board_->ConfigureFPGA(image) != 0) Log("Error configuring TAVO2 FPGA!");
        }
    } else {
        Log("TAVO2 or TAVO3 Driver Handle cannot be opened!");
    }
    for (const Box& b : kStatus) CheckDlgButton(b.id, 0);
    SetDlgItemText(kFpgaRevision, L"nn");
    // These values only fill the fields; nothing is sent to the board until Set is pressed or a
    // test writes its defaults.
    for (const Timing& t : kTimings) ShowValue(t.field, t.initial);
    for (const PulseFields& p : kPulses) {
        ShowValue(p.start, p.initialStart);
        ShowValue(p.length, kInitialLength);
        if (p.use) CheckDlgButton(p.use, 1);
    }
    if (!board_) {
        EnableBoardControls(false, true);
        return 1;
    }
    // Must exist before the poller, whose callback dereferences control_ without a test. The new
    // thread stays idle until Run(true).
    control_ = std::make_unique<ShutterControl>(*board_, [this](const std::string& s) { Log(s); });
    try {
        poller_ = std::make_unique<Poller>([this] { Poll(); }, kPollPauseMs);
    } catch (const std::system_error&) {
        Log("Can't create execution thread !");
        if (CWnd* start = GetDlgItem(kPortStart)) start->EnableWindow(0);
    }
    return 1;
}

// The join cannot deadlock on the GUI thread, because the worker posts its messages and does not
// wait for an answer. The drain afterwards picks up lines from the last poll. A second call
// returns at once.
void ZjwTestDlg::EndPolling() {
    if (!poller_) return;
    poller_->Run(false);
    poller_.reset();  // terminates the thread and waits for it
    DrainLog();
}

void ZjwTestDlg::OnOK() {  // "Close"
    // The board stays open on this path until the destructor releases it.
    EndPolling();
    EndDialog(IDOK);
}

void ZjwTestDlg::OnCancel() {  // the close box
    // The order is fixed: first end the thread, then destroy the board, then drop control_, which
    // holds a reference to it.
    EndPolling();
    if (board_) {
        board_->DestroyObject();
        board_ = nullptr;
        control_.reset();
        Log("DriverHandle closed.");
    }
    EndDialog(IDCANCEL);
}

// withPortStart false leaves the polling button as it is, which keeps it disabled when the thread
// could not be created. Without a board, a request to enable has no effect.
void ZjwTestDlg::EnableBoardControls(bool on, bool withPortStart) {
    for (UINT id : kBoardControls) {
        if (id == kPortStart && !withPortStart) continue;
        if (CWnd* c = GetDlgItem(id)) c->EnableWindow(on && board_);
    }
}

// Runs on the polling thread. Copying the shared pointer keeps the list alive for this poll even
// if TogglePhotoEye drops it meanwhile.
void ZjwTestDlg::Poll() {
    std::shared_ptr<const std::bitset<kBeltPositions>> list;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        list = photoEye_;
    }
    const int position = control_->PollB(list.get());
    if (kind_ != TestKind::None) {
        std::lock_guard<std::mutex> guard(testLock_);
        // Tested again under the lock because StopTest may have ended the test since the first
        // look. Once StopTest has taken its totals, no further poll changes them.
        if (kind_ != TestKind::None) control_->Monitor(monitor_, LocalNow());
    }
    if (position >= 0) polledPosition_ = position;
    // At most one notice is in the queue at a time, however slow the GUI is. If posting fails, the
    // flag is released so that the next poll tries again.
    if (!pollNoticed_.exchange(true) && !PostMessage(kMsgPolled)) pollNoticed_ = false;
}

void ZjwTestDlg::OnPolled(int position) {
    if (position >= 0) SetDlgItemText(kBeltPosition, std::to_wstring(position));
    RefreshStatus();
    if (kind_ != TestKind::None) SetDlgItemText(kCycles, std::to_wstring(Cycles()));
}

void ZjwTestDlg::RefreshStatus() {
    if (!control_) return;
    // One snapshot serves all the boxes, so they show the same moment even while polls continue.
    const uint32_t status = control_->Status();
    for (const Box& b : kStatus) CheckDlgButton(b.id, (status >> b.bit) & 1);
    // "nn" until register A, which alone carries the revision, has been read.
    SetDlgItemText(kFpgaRevision, control_->StatusReadFromA()
                                          ? std::to_wstring((status >> 24) & 0xF)
                                          : std::wstring(L"nn"));
}

void ZjwTestDlg::OnOutputBox(UINT id) {
    for (const Box& b : kOutputBoxes) {
        if (b.id != id) continue;
        const bool on = IsDlgButtonChecked(id) != 0;
        // Changes the word in memory. The board sees it with the next write, either from the
        // button or from a poll that drives the photo eye.
        if (control_) control_->SetOutputBits(1u << b.bit, on);
        // Boxes 1019 to 1022 are the outputs X27 to X36, locked while the feedback is simulated.
        if (id == kSimulFeedback)
            for (UINT fed = 1019; fed <= 1022; ++fed) GetDlgItem(fed)->EnableWindow(!on);
    }
}

void ZjwTestDlg::ShowValue(UINT field, long value) { SetDlgItemText(field, std::to_wstring(value)); }

// A field not listed in kTimings is a pulse field and keeps the default limits. value may have
// been overwritten even when false is returned, so callers must not use it then.
bool ZjwTestDlg::TakeValue(UINT field, long& value) {
    long min = 0, max = 16383;  // the pulse fields
    for (const Timing& t : kTimings)
        if (t.field == field) min = t.min, max = t.max;
    if (ParseLong(GetDlgItemText(field), value) && value >= min && value <= max) return true;
    MessageBox(L"Please enter an integer between " + std::to_wstring(min) + L" and " +
                       std::to_wstring(max) + L".",
               L"ZJWTest", MB_OK | MB_ICONWARNING);
    if (CWnd* f = GetDlgItem(field)) f->SetFocus();
    return false;
}

void ZjwTestDlg::OnSet(UINT id) {
    for (const Timing& t : kTimings) {
        long value = 0;
        // TakeValue stands last so that the message about a bad value can appear only for the
        // button that was pressed.
        if (t.set == id && control_ && TakeValue(t.field, value))
            control_->WriteSetting(t.select, value);
    }
}

void ZjwTestDlg::TogglePolling() {
    if (!poller_) return;
    const bool on = !poller_->Running();
    poller_->Run(on);
    SetDlgItemText(kPortStart, on ? L"Stop" : L"Start");
}

void ZjwTestDlg::TogglePhotoEye() {
    PhotoEyePulse pulses[3];
    for (size_t i = 0; i < std::size(kPulses); ++i) {
        if (!TakeValue(kPulses[i].start, pulses[i].start) ||
            !TakeValue(kPulses[i].length, pulses[i].length))
            return;
        pulses[i].use = !kPulses[i].use || IsDlgButtonChecked(kPulses[i].use);
    }
    bool running;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        // A non-null list is what marks the simulation as running; there is no separate flag.
        running = photoEye_ != nullptr;
    }
    if (running) {
        {
            std::lock_guard<std::mutex> guard(listLock_);
            photoEye_.reset();
        }
        SetDlgItemText(kPulseStart, L"Start");
        // The simulated photo eye must not stay on: X20 goes back to its box.
        if (control_) {
            control_->SetOutputBits(kPhotoEyeBit, IsDlgButtonChecked(kPhotoEyeBox) != 0);
            control_->WriteOutputs();
        }
        return;
    }
    // The list is filled while it is still private and then published under the lock. It is not
    // changed afterwards, so Poll can read it without holding the lock.
    auto list = std::make_shared<std::bitset<kBeltPositions>>();
    std::vector<std::string> lines;
    std::string error;
    const bool built = BuildPhotoEyeList(pulses, *list, lines, error);
    for (const std::string& line : lines) Log(line);
    if (!built) {
        Log(error);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(listLock_);
        photoEye_ = std::move(list);
    }
    // This does not start polling. The list takes effect on polls, so the simulated eye moves only
    // while the poller runs.
    SetDlgItemText(kPulseStart, L"Stop");
}

void ZjwTestDlg::StartTest(TestKind kind) {
    if (!control_ || !poller_ || kind_ != TestKind::None) return;
    // Set before the message box below, so that a second start is turned away while the first is
    // still being prepared.
    kind_ = kind;
    poller_->Run(false);
    SetDlgItemText(kPortStart, L"Start");
    // Run(false) does not wait, so this gives a poll already in progress time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const Box& b : kOutputBoxes)
        if (b.id != 1007 && b.id != kSimulFeedback) CheckDlgButton(b.id, 0);
    const bool brevo = kind == TestKind::Brevo;
    CheckDlgButton(1007, brevo);
    CheckDlgButton(kSimulFeedback, 1);
    control_->SetOutputBits(~0u, false);
    // The cleared word gets bit 13 for both kinds and bit 6 for Brevo: 0x2040 for Brevo, 0x2000
    // for Sondo. The check boxes were set to match just above.
    control_->SetOutputBits((brevo ? 1u << 6 : 0u) | 1u << 13, true);
    for (UINT fed = 1019; fed <= 1022; ++fed) GetDlgItem(fed)->EnableWindow(0);
    // Polling cannot be toggled by its button during a test; the test is ended through the menu.
    EnableBoardControls(false, true);
    const int answer = MessageBox(
            L"Select 'Yes' to program the default parameters for the test into the ZJW-Board.\n"
            L"'No' to start the test with the below parameters.",
            L"ZJWTest", MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
        for (const Timing& t : kTimings) {
            control_->WriteSetting(t.select, t.testDefault);
            ShowValue(t.field, t.testDefault);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        control_->WriteOutputs();
    }
    // Fetches a full status before the first poll, since register B refreshes just part of it.
    control_->ReadA();
    // Draining before clearing keeps messages from the preparation out of the report, which starts
    // with the lines logged next.
    DrainLog();
    lines_.clear();
    SetDlgItemText(kLog, L"");
    const std::tm now = LocalNow();
    Log(Stamp("Shutter Test startet: %2.2d/%2.2d/%4.4d, %2.2d:%2.2d", now));
    Log("Be patient: It may take the ZJW board several seconds to activate the timing "
        "parameters !");
    Log(" ");
    {
        std::lock_guard<std::mutex> guard(testLock_);
        // The counters must be reset before polling resumes, or the first poll would add to the
        // totals of the previous test.
        monitor_.Start();
    }
    SetDlgItemText(kCycles, L"0");
    SetDlgItemText(kPortStart, L"Running");
    poller_->Run(true);
}

void ZjwTestDlg::StopTest() {
    if (kind_ == TestKind::None) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(testLock_);
        // Ending the test and taking the totals under one lock makes the reported numbers final.
        kind_ = TestKind::None;
        lines = monitor_.StopLines(LocalNow());
    }
    if (poller_) poller_->Run(false);
    SetDlgItemText(kPortStart, L"Start");
    // Error lines still pending from the worker go ahead of the closing totals.
    DrainLog();
    for (const std::string& line : lines) Log(line);
    EnableBoardControls(true, poller_ != nullptr);
    const bool fed = IsDlgButtonChecked(kSimulFeedback) != 0;
    // StartTest disabled these four boxes, and EnableBoardControls does not cover them. They
    // follow the feedback box again from here.
    for (UINT box = 1019; box <= 1022; ++box) GetDlgItem(box)->EnableWindow(!fed);
}

void ZjwTestDlg::Print() {
    // Brings in lines the worker has queued, so that the report is complete up to this moment.
    DrainLog();
    std::wstring where;
    std::string reason;
    const std::wstring error = PrintLog(lines_, &where, &reason);
    if (!error.empty()) {
        Log(reason);
        MessageBox(error, L"ZJWTest", MB_OK | MB_ICONWARNING);
    }
    else  // the PDF printer's file is nowhere on the screen otherwise
        MessageBox(where, L"ZJWTest", MB_OK | MB_ICONINFORMATION);
}

void ZjwTestDlg::ShowPopup(UINT button, const std::vector<std::pair<UINT, const wchar_t*>>& items) {
    CMenu menu;
    menu.CreatePopupMenu();
    for (const auto& [id, text] : items) menu.AppendMenu(MF_STRING, id, text);
    CRect r;
    GetDlgItem(button)->GetWindowRect(&r);
    // Opens at the button's lower left corner. The dialog is the owner, so the chosen entry
    // arrives as a command at the handlers mapped in the constructor.
    menu.TrackPopupMenu(TPM_LEFTALIGN, r.left, r.bottom, this);
}

}  // namespace zjw
