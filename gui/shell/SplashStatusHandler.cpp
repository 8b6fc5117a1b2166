/*
 * Keeps a short list of status lines and hands new texts to the one registered window, all under a
 * single lock.
 */
#include "gui/shell/SplashStatusHandler.h"

namespace {
SplashStatusWindow* g_window = nullptr;  // guarded by the splash lock
}

plat::CriticalSection& SplashLock() {
    static plat::CriticalSection lock;
    return lock;
}

std::vector<std::wstring> SplashStatusWindow::StatusLines() const {
    plat::CriticalSectionLock lock(SplashLock());
    return std::vector<std::wstring>(lines_.begin(), lines_.end());
}

void SplashStatusWindow::AddStatusText(const std::wstring& text) {
    plat::CriticalSectionLock lock(SplashLock());
    lines_.push_back(text);
    // With the title and seven texts there are 8 lines; two are removed and the title returns,
    // leaving 7.
    if (lines_.size() > MAX_LINES) {
        // The title and the oldest text go; the title comes back in front.
        std::wstring title = lines_.front();
        lines_.pop_front();
        lines_.pop_front();
        lines_.push_front(std::move(title));
    }
    RedrawStatus();
}

std::wstring SplashStatusWindow::ShownText() const {
    std::wstring text;
    for (const std::wstring& line : lines_) {
        if (!text.empty()) text += L'\n';
        text += line;
    }
    return text + L"...";
}

void SetSplashStatusWindow(SplashStatusWindow* window) {
    plat::CriticalSectionLock lock(SplashLock());
    g_window = window;
}

void UnregisterSplashStatusWindow(SplashStatusWindow* window) {
    plat::CriticalSectionLock lock(SplashLock());
    // An older window that goes late must not remove its successor's registration.
    if (g_window == window) g_window = nullptr;
}

void SplashStatusHandler(const wchar_t* text) {
    if (!text) return;
    // Held through the call, so the window cannot unregister midway; AddStatusText takes it again,
    // so the lock must be re-entrant.
    plat::CriticalSectionLock lock(SplashLock());
    if (g_window) g_window->AddStatusText(text);
}
