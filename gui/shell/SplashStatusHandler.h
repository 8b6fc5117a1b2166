#pragma once
// The status sink's handler: start-up status texts go to the start-up window's list of
// status lines while that window exists.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

// The status-line half of the start-up window (CStartupDlg derives from it).
class SplashStatusWindow {
public:
    static constexpr size_t MAX_STATUS_LINES = 7;

    virtual ~SplashStatusWindow() = default;
    // Copy of the listed lines, oldest first (takes the splash lock).
    std::vector<std::wstring> StatusLines() const;

protected:
    // Called under the splash lock after a line was added; the window repaints itself.
    virtual void RedrawStatus() = 0;

private:
    friend void SplashStatusHandler(const wchar_t* text);
    std::deque<std::wstring> lines_;
};

// The splash lock, guarding the registered window and its lines.
plat::CriticalSection& SplashLock();
// Registers the start-up window once it exists; nullptr before it is destroyed.
void SetSplashStatusWindow(SplashStatusWindow* window);

// Value of StatusSink. Appends the text to the registered window's lines, dropping the oldest
// beyond 7, and redraws; without a window it does nothing. Safe from any thread.
void SplashStatusHandler(const wchar_t* text);
