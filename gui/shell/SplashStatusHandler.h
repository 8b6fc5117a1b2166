#pragma once
// The status sink's handler: start-up status texts go to the start-up window's list of
// lines while that window exists. The list's first line is always the window's title.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

// The status-line half of the start-up window (CStartupDlg derives from it).
class SplashStatusWindow {
public:
    static constexpr size_t MAX_LINES = 7;  // the title and the 6 newest texts

    SplashStatusWindow() : SplashStatusWindow(L"Tessaro\u2122") {}
    explicit SplashStatusWindow(std::wstring title) : lines_{std::move(title)} {}
    virtual ~SplashStatusWindow() = default;
    // Copy of the listed lines, the title first (takes the splash lock).
    std::vector<std::wstring> StatusLines() const;
    // Appends one status line (the oldest text goes beyond 6) and redraws. Takes the lock.
    void AddStatusText(const std::wstring& text);

protected:
    // Called under the splash lock after a line was added; the window repaints itself.
    virtual void RedrawStatus() = 0;
    // The shown text: the lines joined by line feeds, then "...". Call under the splash lock.
    std::wstring ShownText() const;

private:
    std::deque<std::wstring> lines_;
};

// The splash lock, guarding the registered window and its lines.
plat::CriticalSection& SplashLock();
// Registers the start-up window once it exists; nullptr before it is destroyed.
void SetSplashStatusWindow(SplashStatusWindow* window);
// Removes the registration when it is this window.
void UnregisterSplashStatusWindow(SplashStatusWindow* window);

// Value of StatusSink. Adds the text to the registered window's lines; without a window it
// does nothing. Safe from any thread.
void SplashStatusHandler(const wchar_t* text);
