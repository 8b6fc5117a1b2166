/*
 * Keeps the two callbacks in atomics and passes log lines and events on to them, dropping both
 * while none is set.
 */
#include "DK01/Library.h"

#include <atomic>
#include <cstdarg>

#include "platform/text/Text.h"

namespace dk01 {
namespace {

std::atomic<TraceSinkFn> logCallback{nullptr};
std::atomic<EventSinkFn> eventCallback{nullptr};

}  // namespace

void SetCallbacks(TraceSinkFn log, EventSinkFn event) {
    logCallback.store(log);
    eventCallback.store(event);
}

void LogText(const char* line) {
    if (TraceSinkFn log = logCallback.load(std::memory_order_acquire)) log(line);
}

void LogFormat(const char* format, ...) {
    // Saves the formatting when nobody listens; LogText loads the pointer again, as it may have
    // changed meanwhile.
    if (!logCallback.load(std::memory_order_acquire)) return;
    char line[4096];
    va_list ap;
    va_start(ap, format);
    plat::FormatV(line, sizeof line, format, ap);
    va_end(ap);
    LogText(line);
}

void RaiseEvent(int code, const wchar_t* path) {
    EventSinkFn event = eventCallback.load(std::memory_order_acquire);
    if (!event) return;
    // Without a path the trailing argument is left out, not passed as null.
    if (path)
        event(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr, path);
    else
        event(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
}

}  // namespace dk01
