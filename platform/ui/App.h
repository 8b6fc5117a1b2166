#pragma once
// The application object and the GUI thread's loop. One application object makes the toolkit's
// application; all GUI work then runs on the thread that made it.
#include <functional>
#include <string>

#include "platform/ui/Types.h"

namespace plat {
class Waitable;
}
class CWnd;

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

    CWnd* m_pMainWnd = nullptr;
    std::wstring m_pszAppName;
    int exitCode_ = 0;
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

// Ends with `result` the modal loop of every window owned by `owner`, innermost first.
void EndModalLoopsOf(CWnd* owner, int result);
int ModalLoopDepth();

// Where the framework's own log lines go (the program binds its trace); stderr until set.
void SetLogSink(std::function<void(const std::string&)> sink);
void Log(const std::string& line);

}  // namespace ui
