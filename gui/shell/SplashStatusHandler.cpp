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

void SetSplashStatusWindow(SplashStatusWindow* window) {
    plat::CriticalSectionLock lock(SplashLock());
    g_window = window;
}

void SplashStatusHandler(const wchar_t* text) {
    if (!text) return;
    plat::CriticalSectionLock lock(SplashLock());
    if (!g_window) return;
    g_window->lines_.emplace_back(text);
    while (g_window->lines_.size() > SplashStatusWindow::MAX_STATUS_LINES)
        g_window->lines_.pop_front();
    g_window->RedrawStatus();
}
