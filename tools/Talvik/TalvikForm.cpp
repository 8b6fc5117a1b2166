#include "tools/Talvik/TalvikForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

namespace talvik {
namespace {

constexpr uint32_t kSpeeds[] = {300,   600,   1200,  2400,  4800,  9600,
                                14400, 19200, 38400, 56000, 57600, 115200};
constexpr int kSpeedCount = int(std::size(kSpeeds));

struct Group {
    const wchar_t* title;
    UINT first;
    std::vector<const wchar_t*> items;
    int x, y, cx;
};

const std::vector<Group>& Groups() {
    static const std::vector<Group> groups = {
            // Wide enough for each title and item at the default font, the handshake
            // titles and the longest speed included.
            {L"Port number", kPortFirst, {L"COM1", L"COM2", L"COM3", L"COM4"}, 4, 18, 58},
            {L"Data width", kWidthFirst, {L"5 bits", L"6 bits", L"7 bits", L"8 bits"}, 66, 18, 58},
            {L"Parity", kParityFirst, {L"Even", L"Mark", L"None", L"Odd", L"Space"}, 128, 18, 52},
            {L"Hard. handshak", kHardFirst, {L"None", L"RTS/CTS"}, 184, 18, 74},
            {L"Soft. handshak", kSoftFirst, {L"None", L"Xon/Xoff"}, 184, 56, 74},
            {L"Stop bits", kStopFirst, {L"1", L"1.5", L"2"}, 262, 18, 56},
    };
    return groups;
}

// The parity group's order (Even, Mark, None, Odd, Space) as the port's codes.
constexpr int kParityCodes[] = {2, 3, 0, 1, 4};

}  // namespace

std::string FormatChunk(const uint8_t* bytes, size_t count, bool hex) {
    std::string text;
    text.reserve(count * 4);
    char one[8];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, hex ? "%02X " : "%u ", unsigned(bytes[i]));
        text += one;
    }
    return text;
}

std::wstring OpenFailureText(const std::string& name, int error, const std::string& why) {
    if (error == EBUSY)
        return L"The serial port selected is being used by another application.";
    const std::wstring port(name.begin(), name.end());
    // No device behind the name: the port map or the cable, not another program.
    if (error == ENOENT || error == ENODEV || error == ENXIO)
        return L"The serial port selected (" + port + L") was not found.";
    return L"The serial port selected (" + port + L") cannot be opened: " +
           std::wstring(why.begin(), why.end());
}

uint32_t SpeedOf(int index) { return index >= 0 && index < kSpeedCount ? kSpeeds[index] : 0; }

plat::SerialLineSettings LineSettings(const Selection& s) {
    plat::SerialLineSettings line;
    line.baudRate = SpeedOf(s.speed) ? SpeedOf(s.speed) : 9600;
    line.dataBits = 5 + s.width;
    line.parity = kParityCodes[s.parity];
    line.stopBits = s.stop == 0 ? 0 : 2;
    line.rtsCts = s.hard == 1;
    line.xonXoff = s.soft == 1;
    return line;
}

void TalvikForm::AddTemplate() {
    ui::DialogTemplate t;
    t.caption = L"Talvik";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 322, t.cy = 250;
    // The menu strip: commands and the two pop-ups of the menu bar.
    const std::pair<UINT, const wchar_t*> strip[] = {
            {kMenuExit, L"&Exit"}, {kMenuPort, L"&Port"}, {kMenuDisplay, L"&Display"},
            {kMenuAbout, L"&About..."}};
    int x = 0;
    for (const auto& [id, text] : strip) {
        t.items.push_back({L"BUTTON", id, text, BS_PUSHBUTTON, 0, x, 0, 44, 13});
        x += 44;
    }
    for (const Group& g : Groups()) {
        const int height = 12 + 10 * int(g.items.size());
        t.items.push_back({L"BUTTON", 0, g.title, BS_GROUPBOX, 0, g.x, g.y, g.cx, height});
        for (size_t i = 0; i < g.items.size(); ++i)
            t.items.push_back({L"BUTTON", UINT(g.first + i), g.items[i], BS_AUTORADIOBUTTON, 0,
                               g.x + 6, g.y + 10 + 10 * int(i), g.cx - 10, 10});
    }
    t.items.push_back({L"STATIC", 0, L"Speed:", 0, 0, 262, 62, 56, 10});
    t.items.push_back({L"COMBOBOX", kSpeedList, L"", WS_TABSTOP, 0, 262, 72, 56, 80});
    t.items.push_back({L"STATIC", 0, L"Data received:", 0, 0, 4, 92, 80, 10});
    t.items.push_back({L"EDIT", kMemo, L"", ES_MULTILINE | WS_VSCROLL, 0, 4, 102, 314, 144});
    ui::AppModule().AddDialog(kFormTemplate, t);
}

TalvikForm::TalvikForm() : CDialog(kFormTemplate) {
    MapCommand(kMenuExit, [this](UINT) { SendMessage(WM_CLOSE); });
    MapCommand(kMenuAbout, [this](UINT) {
        MessageBox(L"Talvik 1.6 for Windows95\nShows the bytes a serial port receives.",
                   L"About Talvik", MB_OK | MB_ICONINFORMATION);
    });
    MapCommand(kMenuPort, [this](UINT) {
        ShowPopup(kMenuPort, kCmdOpen, kCmdClose, L"&Open", L"&Close");
    });
    MapCommand(kMenuDisplay, [this](UINT) {
        ShowPopup(kMenuDisplay, kCmdDecimal, kCmdHex, L"&Decimal", L"&Hexadecimal");
    });
    MapCommand(kCmdOpen, [this](UINT) { Open(); });
    MapCommand(kCmdClose, [this](UINT) { Close(); });
    MapCommand(kCmdDecimal, [this](UINT) { hex_ = false; });
    MapCommand(kCmdHex, [this](UINT) { hex_ = true; });
    MapUpdateCommandUI(kCmdOpen, kCmdOpen, [this](CCmdUI* c) { c->Enable(!port_.IsOpen()); });
    MapUpdateCommandUI(kCmdClose, kCmdClose, [this](CCmdUI* c) { c->Enable(port_.IsOpen()); });
    MapUpdateCommandUI(kCmdDecimal, kCmdDecimal, [this](CCmdUI* c) { c->SetCheck(!hex_); });
    MapUpdateCommandUI(kCmdHex, kCmdHex, [this](CCmdUI* c) { c->SetCheck(hex_); });
    const std::pair<UINT, int Selection::*> groups[] = {
            {kPortFirst, &Selection::port},     {kWidthFirst, &Selection::width},
            {kParityFirst, &Selection::parity}, {kHardFirst, &Selection::hard},
            {kSoftFirst, &Selection::soft},     {kStopFirst, &Selection::stop}};
    for (size_t g = 0; g < std::size(groups); ++g) {
        const auto [first, member] = groups[g];
        const int count = int(Groups()[g].items.size());
        MapCommandRange(first, first + count - 1, [this, first = first, member = member,
                                                   count](UINT id) {
            Selection next = selection_;
            OnRadio(first, count, id, next.*member);
            pending_ = next;
            ApplySetting();
        });
    }
    MapNotify(kSpeedList, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        Selection next = selection_;
        const int index = int(SendDlgItemMessage(kSpeedList, CB_GETCURSEL));
        if (SpeedOf(index)) next.speed = index;  // outside the list: no new speed
        pending_ = next;
        ApplySetting();
        return 0;
    });
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        if (id == kWakeTimer) OnWakeTimer();
        if (id == kReceiveTimer) OnReceive();
        return 0;
    });
    MapMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        Close();
        EndDialog(IDCANCEL);
        return 0;
    });
}

TalvikForm::~TalvikForm() { port_.Close(); }

BOOL TalvikForm::OnInitDialog() {
    for (int i = 0; i < kSpeedCount; ++i)
        SendDlgItemMessage(kSpeedList, CB_ADDSTRING, 0,
                           LPARAM(std::to_wstring(kSpeeds[i]).c_str()));
    SendDlgItemMessage(kSpeedList, CB_SETCURSEL, WPARAM(selection_.speed));
    const std::pair<UINT, int> checked[] = {
            {kPortFirst, selection_.port}, {kWidthFirst, selection_.width},
            {kParityFirst, selection_.parity}, {kHardFirst, selection_.hard},
            {kSoftFirst, selection_.soft}, {kStopFirst, selection_.stop}};
    for (const auto& [first, index] : checked) CheckDlgButton(first + UINT(index), 1);
    return 1;
}

void TalvikForm::OnOK() {}      // Enter is no command of this window
void TalvikForm::OnCancel() {}  // nor Escape; the window closes by "&Exit" or its close box

void TalvikForm::ShowPopup(UINT button, UINT first, UINT second, const wchar_t* a,
                           const wchar_t* b) {
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, first, a);
    menu.AppendMenu(MF_STRING, second, b);
    CRect r;
    GetDlgItem(button)->GetWindowRect(&r);
    menu.TrackPopupMenu(TPM_LEFTALIGN, r.left, r.bottom, this);
}

void TalvikForm::OnRadio(UINT first, int count, UINT id, int& chosen) {
    chosen = int(id - first);
    for (int i = 0; i < count; ++i) CheckDlgButton(first + UINT(i), UINT(i) == id - first);
}

void TalvikForm::ApplySetting() {
    const bool wasOpen = port_.IsOpen();
    Close();
    selection_ = pending_;
    if (wasOpen) Open();
}

void TalvikForm::SetCaption(bool opened) {
    SetWindowText(L"Talvik (COM" + std::to_wstring(selection_.port + 1) +
                  (opened ? L" opened)" : L" closed)"));
}

void TalvikForm::Open() {
    if (port_.IsOpen()) return;
    const std::string name = "COM" + std::to_string(selection_.port + 1);
    if (!port_.Open(name)) {
        MessageBox(OpenFailureText(name, port_.LastError(), port_.ErrorText()),
                   L"Serial port problem", MB_OK | MB_ICONWARNING);
        return;
    }
    if (!port_.Configure(LineSettings(selection_))) {
        const std::string why = port_.ErrorText();
        port_.Close();
        MessageBox(L"The serial port refused its settings: " +
                           std::wstring(why.begin(), why.end()),
                   L"Serial port problem", MB_OK | MB_ICONWARNING);
        return;
    }
    SetCaption(true);
    port_.SetModemLines(true, true);  // a pseudo-terminal refuses; nothing depends on it
    state_ = "poweron";
    SetTimer(kWakeTimer, kWakeMs);
    SetTimer(kReceiveTimer, kReceiveMs);
}

void TalvikForm::Close() {
    KillTimer(kWakeTimer);
    KillTimer(kReceiveTimer);
    port_.Close();
    SetCaption(false);
}

void TalvikForm::SendByte(char c) {
    if (!port_.IsOpen()) return;
    size_t written = 0;
    port_.Write(&c, 1, &written, 1000);
}

void TalvikForm::OnWakeTimer() {
    KillTimer(kWakeTimer);
    char byte = 0;
    if (state_ == "poweron") {
        byte = 'I';
        state_ = "Imandada";
        SetTimer(kWakeTimer, kWakeMs);
    } else if (state_ == "Imandada") {
        byte = 'R';
    }
    if (byte) SendByte(byte);
}

void TalvikForm::OnReceive() {
    if (!port_.IsOpen()) return;
    const int waiting = port_.BytesWaiting();
    if (waiting <= 0) return;
    uint8_t buffer[kReceiveBuffer];
    size_t got = 0;
    const size_t want = std::min(size_t(waiting), sizeof buffer);
    port_.Read(buffer, want, &got, 0);
    if (got == 0 || state_ == "poweron") return;  // before the first command: dropped
    const std::string line = FormatChunk(buffer, got, hex_);
    if (AddMemoLine(std::wstring(line.begin(), line.end())) && !memoCut_) {
        memoCut_ = true;
        AddMemoLine(MemoCutText(memoBound_));
    }
}

std::wstring MemoCutText(size_t bound) {
    return L"(Talvik keeps the last " + std::to_wstring(bound) + L" characters received; older lines are dropped)";
}

bool TalvikForm::AddMemoLine(const std::wstring& line) {
    std::wstring text = line;
    if (!memoLines_.empty()) text.insert(0, L"\n");
    SendDlgItemMessage(kMemo, EM_SETSEL, WPARAM(-1), -1);
    SendDlgItemMessage(kMemo, EM_REPLACESEL, 0, LPARAM(text.c_str()));
    memoLines_.push_back(text.size());
    memoChars_ += text.size();
    // The oldest lines go with the line end that follows them, so the memo still starts with a line.
    size_t drop = 0;
    while (memoChars_ - drop > memoBound_ && memoLines_.size() > 1) {
        drop += memoLines_.front() + 1;
        memoLines_.pop_front();
        --memoLines_.front();
    }
    if (drop == 0) return false;
    memoChars_ -= drop;
    SendDlgItemMessage(kMemo, EM_SETSEL, 0, LPARAM(drop));
    SendDlgItemMessage(kMemo, EM_REPLACESEL, 0, LPARAM(L""));
    SendDlgItemMessage(kMemo, EM_SETSEL, WPARAM(-1), -1);
    return true;
}

}  // namespace talvik
