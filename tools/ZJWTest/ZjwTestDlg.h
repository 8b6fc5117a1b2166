#pragma once
// ZJWTest's dialog: the outputs and timing values of the shutter control board set by hand,
// its status and belt position watched by the polling thread, the simulated photo eye, the
// automatic shutter tests for Brevo and Sondo machines and the printed log. Lines of the
// polling thread and of the board library reach the log window through posted messages.
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "tools/ZJWTest/ShutterControl.h"
#include "tools/ZJWTest/ShutterWords.h"

class TavoIfc;

namespace zjw {

enum : UINT {
    kDialogTemplate = 102,
    kLog = 1000,
    kWriteOutputs = 1023,
    kReadHardware = 1046,
    kClearList = 1072, kWriteX38 = 1065, kReadX38 = 1066,
    kPortStart = 1067, kBeltPosition = 1068, kPulseStart = 1071, kCycles = 1081,
    kFpgaRevision = 1045,
    kSimulFeedback = 1073,
    kUse2 = 1078, kUse3 = 1079,
    // The menu bar's two pop-ups and the system menu's About, as a strip of buttons.
    kStripTests = 1090, kStripReport = 1091, kStripAbout = 1092,
    kCmdStartBrevo = 32771, kCmdStopBrevo = 32772, kCmdStartSondo = 32773,
    kCmdStopSondo = 32774, kCmdPrint = 32776, kCmdAbout = 16,
};

enum class TestKind { None, Brevo, Sondo };

// The log as printed: lines at x = 6 h from y = 4 h, h + 20 apart, 56 to a page, in Arial of
// 10 points (h = vertical pixels per inch x 10 / 72). Message box texts on failure, empty on
// success, when `where` says where the report went (the PDF file, or the printer); on failure
// `reason` says why, for the log.
std::wstring PrintLog(const std::vector<std::string>& lines, std::wstring* where = nullptr,
                      std::string* reason = nullptr);

class ZjwTestDlg : public CDialog {
public:
    // The board object is created at the dialog's start (none: the board controls stay
    // disabled) and destroyed when the dialog ends.
    ZjwTestDlg();
    ~ZjwTestDlg() override;
    static void AddTemplate();

    bool HasBoard() const { return board_ != nullptr; }
    TestKind Test() const { return kind_; }
    int Cycles();
    ShutterControl* Control() { return control_.get(); }
    const std::vector<std::string>& LogLines() const { return lines_; }
    bool Polling() const { return poller_ && poller_->Running(); }
    uint64_t Polls() const { return poller_ ? poller_->Polls() : 0; }
    // Log texts from any thread (the board library's sink too).
    void Log(const std::string& text);
    // Serves lines that other threads posted.
    void DrainLog();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnPolled(int position);
    void Poll();
    void RefreshStatus();
    void EnableBoardControls(bool on, bool withPortStart);
    void StartTest(TestKind kind);
    void StopTest();
    void TogglePolling();
    void TogglePhotoEye();
    void OnOutputBox(UINT id);
    void OnSet(UINT id);
    void Print();
    void ShowPopup(UINT button, const std::vector<std::pair<UINT, const wchar_t*>>& items);
    bool TakeValue(UINT field, long& value);
    void ShowValue(UINT field, long value);
    void EndPolling();

    TavoIfc* board_ = nullptr;
    std::unique_ptr<ShutterControl> control_;
    std::unique_ptr<Poller> poller_;
    std::atomic<TestKind> kind_{TestKind::None};
    // The belt position the polling thread read last (-1: none), and whether its notice is
    // still in the queue: the thread polls every 10 ms, faster than a loaded GUI thread takes
    // notices, which would pile up and starve the taps and the paint. One is enough, since
    // each shows the latest.
    std::atomic<int> polledPosition_{-1};
    std::atomic<bool> pollNoticed_{false};
    std::mutex testLock_;  // the monitor between the dialog and the polling thread
    ShutterTestMonitor monitor_;
    std::mutex listLock_;
    std::shared_ptr<const std::bitset<kBeltPositions>> photoEye_;  // set while simulated
    std::mutex logLock_;
    std::vector<std::string> pending_;
    bool drainPosted_ = false;
    std::vector<std::string> lines_;  // the log window's lines, as printed
    bool ended_ = false;
};

}  // namespace zjw
