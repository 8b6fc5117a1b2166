#pragma once
// Talvik's one window: the line settings, a menu strip and the memo of received chunks. The
// port is polled on the window's thread; a timer sends the two wake-up bytes after opening.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial/SerialPort.h"
#include "platform/ui/Dialog.h"

namespace talvik {

// Control and command ids of the form.
enum : UINT {
    kMenuExit = 1001, kMenuPort, kMenuDisplay, kMenuAbout,
    kPortFirst = 1100,    // COM1 .. COM4
    kWidthFirst = 1110,   // 5 .. 8 bits
    kParityFirst = 1120,  // Even, Mark, None, Odd, Space
    kHardFirst = 1130,    // None, RTS/CTS
    kSoftFirst = 1140,    // None, Xon/Xoff
    kStopFirst = 1150,    // 1, 1.5, 2
    kSpeedList = 1160,
    kMemo = 1170,
    kCmdOpen = 2001, kCmdClose, kCmdDecimal, kCmdHex, kCmdExit, kCmdAbout,
};

constexpr UINT kFormTemplate = 100;
constexpr uintptr_t kWakeTimer = 1, kReceiveTimer = 2;
constexpr UINT kWakeMs = 100, kReceiveMs = 50;
constexpr size_t kReceiveBuffer = 2048;
// The memo keeps the newest lines within this many characters (a line is at most 8192), so that
// a device that talks for days does not grow the window without end; older lines are dropped.
constexpr size_t kMemoChars = size_t(1) << 20;
// The one line the memo gets when it first drops lines.
std::wstring MemoCutText(size_t bound);

// One received chunk as its memo line: every byte in decimal or as two upper-case hex digits,
// each followed by a blank.
std::string FormatChunk(const uint8_t* bytes, size_t count, bool hex);

// The radio groups' selections as line settings (1.5 stop bits become 2; termios has none).
struct Selection {
    int port = 1;   // index: COM2
    int width = 3;  // 8 bits
    int parity = 2; // None
    int hard = 0, soft = 0;
    int stop = 0;
    int speed = 5;  // 9600
};
plat::SerialLineSettings LineSettings(const Selection& s);
uint32_t SpeedOf(int index);  // 0 for an index outside the list
// The warning of a port that did not open: busy, missing or refused for another reason.
std::wstring OpenFailureText(const std::string& name, int error, const std::string& why);

class TalvikForm : public CDialog {
public:
    TalvikForm();
    ~TalvikForm() override;
    static void AddTemplate();

    bool IsPortOpen() const { return port_.IsOpen(); }
    const std::string& State() const { return state_; }
    bool Hex() const { return hex_; }
    std::wstring MemoText() const { return GetDlgItemText(kMemo); }
    int Waiting() { return port_.BytesWaiting(); }  // bytes at the port not yet taken
    // The memo's bound in characters (tests take a small one); the newest line always stays.
    void SetMemoBound(size_t chars) { memoBound_ = chars; }

    void Open();
    void Close();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void ShowPopup(UINT button, UINT first, UINT second, const wchar_t* a, const wchar_t* b);
    void OnRadio(UINT first, int count, UINT id, int& chosen);
    void ApplySetting();
    void OnWakeTimer();
    void OnReceive();
    void SetCaption(bool opened);
    void SendByte(char c);
    // True when older lines were dropped for it.
    bool AddMemoLine(const std::wstring& line);

    plat::SerialPort port_;
    Selection selection_;  // what the port runs with
    Selection pending_;    // the groups' choice while a change is applied
    std::string state_;
    bool hex_ = false;
    std::deque<size_t> memoLines_;  // each line's characters, with the line end before it
    size_t memoChars_ = 0;
    size_t memoBound_ = kMemoChars;
    bool memoCut_ = false;
};

}  // namespace talvik
