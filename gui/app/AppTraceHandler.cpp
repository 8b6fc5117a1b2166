#include "gui/app/AppTraceHandler.h"

#include <atomic>
#include <cstdio>

#include "gui/shell/NorvoLog.h"

namespace {

std::atomic<bool> g_console{false};

// Guards the registration, so the window cannot go while a line is handed to it.
plat::CriticalSection& LogWindowLock() {
    static plat::CriticalSection lock;
    return lock;
}
CNorvoLog* g_log = nullptr;  // guarded by LogWindowLock()

}  // namespace

plat::CriticalSection& ConsoleLock() {
    static plat::CriticalSection lock;
    return lock;
}

void SetConsoleTrace(bool on) { g_console = on; }

bool IsConsoleTrace() { return g_console; }

void SetTraceLogWindow(CNorvoLog* log) {
    plat::CriticalSectionLock lock(LogWindowLock());
    g_log = log;
}

void AppTraceHandler(const char* text) {
    if (!text) return;
    if (g_console) {
        // The console here takes UTF-8, so the text goes out byte for byte.
        plat::CriticalSectionLock lock(ConsoleLock());
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    plat::CriticalSectionLock lock(LogWindowLock());
    if (g_log) g_log->QueueText(text);
}
