#pragma once
// The application object and the GUI thread's loop. One application object makes the toolkit's
// application; all GUI work then runs on the thread that made it.
#include <functional>
#include <string>
#include <cstdint>
#include <vector>

#include "platform/ui/Types.h"

namespace plat {
class Waitable;
}
class CWnd;

// The command line, one parameter at a time: switches ("/x" or "-x") come without their sign.
class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // By default the last plain parameter is the file to open.
    virtual void ParseParam(const wchar_t* param, BOOL isSwitch, BOOL isLast);
    std::wstring m_strFileName;
};

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Makes the toolkit application, runs InitInstance and, when it succeeds, the loop until
    // the main window is destroyed or PostQuitMessage; returns ExitInstance's code.
    int Run(int argc, char** argv);
    virtual BOOL InitInstance() { return 1; }
    virtual int ExitInstance() { return exitCode_; }
    // Application-wide look at every message before its window's own filters.
    virtual BOOL PreTranslateMessage(MSG*) { return 0; }
    virtual BOOL OnIdle(long) { return 0; }

    // The command line given to Run (or SetCommandLine) through the parser.
    void ParseCommandLine(CCommandLineInfo& info);
    void SetCommandLine(std::vector<std::wstring> args) { args_ = std::move(args); }

    // The profile: an ini file "<key>/<application>.ini" in the user's configuration folder
    // (TESSARO_PROFILE_DIR when set). Sections and entries as the platform's profile has them.
    void SetRegistryKey(const std::wstring& key);
    // Reads the recent-file list ("Recent File List", File1 ... FileN).
    void LoadStdProfileSettings(UINT recentFiles = 4);
    UINT GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue);
    BOOL WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value);
    std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry,
                                  const std::wstring& defaultValue = L"");
    BOOL WriteProfileString(const std::wstring& section, const std::wstring& entry,
                            const std::wstring& value);
    // Raw bytes (kept as the ini file's byte array); false when the entry is missing.
    BOOL GetProfileBinary(const std::wstring& section, const std::wstring& entry,
                          std::vector<uint8_t>& bytes);
    BOOL WriteProfileBinary(const std::wstring& section, const std::wstring& entry,
                            const std::vector<uint8_t>& bytes);
    std::wstring GetProfilePath() const;
    void AddToRecentFileList(const std::wstring& path);
    const std::vector<std::wstring>& GetRecentFiles() const { return recent_; }

    CWnd* m_pMainWnd = nullptr;
    std::wstring m_pszAppName;
    std::wstring m_pszRegistryKey;
    int exitCode_ = 0;

private:
    void SaveRecentFiles();
    std::vector<std::wstring> args_;
    std::vector<std::wstring> recent_;
    UINT recentMax_ = 0;
};
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
void PostQuitMessage(int exitCode);

namespace ui {

// Makes the toolkit application once (offscreen when no display is set); true on the GUI thread.
void EnsureApplication();
bool IsGuiThread();
// Milliseconds of the framework's clock (timers, message times).
uint64_t Now();
// Serves posted and sent messages, timers and toolkit events until nothing is left.
void PumpUntilIdle();
// On the GUI thread: waits for the object while still serving messages sent from other threads,
// so a worker that sends to the GUI while the GUI waits for it does not deadlock. Returns the
// wait result of platform/sync.
uint32_t WaitServingMessages(plat::Waitable& object, uint32_t timeoutMs);

// The application-wide input filter: sees every keyboard and mouse message (also injected ones)
// before any window; returning true drops the message.
using InputFilter = std::function<bool(MSG& msg)>;
void SetInputFilter(InputFilter filter);
// Injects a key press or release as if typed, to the window with the focus.
void InjectKey(UINT virtualKey, bool down);
// Delivers a mouse message to a window through the filters (flags may carry MK_SYNTHETIC).
void InjectMouse(CWnd* wnd, UINT message, WPARAM flags, POINT clientPoint);

// Ends with `result` the modal loop of every window owned by `owner`, innermost first. An ended
// loop returns only once the handler it runs has returned to it.
void EndModalLoopsOf(CWnd* owner, int result);
// Modal loops on the stack, also ended ones that have not returned yet.
int ModalLoopDepth();
// Posts a message that is delivered only when no modal loop runs any more: what it does (a
// close that deletes what the dialogs use) happens after their DoModal has returned.
BOOL PostAfterModalLoops(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Opens a document or address with the desktop's default action (the shell's "open").
bool ShellOpen(const std::wstring& target);

// Where the framework's own log lines go (the program binds its trace); stderr until set.
void SetLogSink(std::function<void(const std::string&)> sink);
void Log(const std::string& line);

}  // namespace ui
