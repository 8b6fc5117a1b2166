/*
 * Records traces, status texts and events in one process-wide store, from which tests read copies.
 * The sink variables point at the Capture functions, which append under the store's lock. The
 * readers and the Clear functions take the same lock, so workers may go on tracing while a test
 * looks. The lock is not recursive, so no function here may call another one while holding it.
 */
#include "Base/testsupport/TestSinks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text/Text.h"

// These are the definitions of the sinks, so a program that links this file cannot define them
// again.
TraceSinkFn TraceSink = testsupport::CaptureTrace;
StatusSinkFn StatusSink = testsupport::CaptureStatus;
EventSinkFn EventSink = testsupport::CaptureEvent;

namespace testsupport {
namespace {

// Built on first use: code may trace during static initialisation of other files.
struct Captured {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::wstring> statuses;
    std::vector<EventRecord> events;
    // Read once, when the store is built; setting the variable later has no effect.
    bool echo = std::getenv("TESSARO_TEST_ECHO") != nullptr;
};

Captured& Store() {
    // Initialisation of a local static is thread-safe, so threads that arrive together get the
    // same store.
    static Captured* store = new Captured;  // never destroyed: workers may trace at exit
    return *store;
}

}  // namespace

void CaptureTrace(const char* text) {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    // The text is copied, so the caller may reuse its buffer. Null is recorded as an empty line
    // and still counts.
    c.lines.emplace_back(text ? text : "");
    // Printing under the lock keeps the echo in the order of the records.
    if (c.echo) std::fprintf(stderr, "[trace] %s\n", c.lines.back().c_str());
}

void CaptureStatus(const wchar_t* text) {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    c.statuses.emplace_back(text ? text : L"");
    if (c.echo) std::fprintf(stderr, "[status] %s\n", plat::WideToUtf8(c.statuses.back()).c_str());
}

void CaptureEvent(int code, int flags, EventCallbackFn p1, EventCallbackFn p2, EventCallbackFn p3,
                  int value, void* context, ...) {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    // Arguments after context are not read. context is kept as a bare pointer, so a test may
    // follow it only while its target lives.
    c.events.push_back(EventRecord{code, flags, value, context, p1, p2, p3});
    if (c.echo) std::fprintf(stderr, "[event] code %d flags %d value %d\n", code, flags, value);
}

std::vector<std::string> TraceLines() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    // The copy is made before the guard releases the lock.
    return c.lines;
}

size_t TraceLineCount() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    return c.lines.size();
}

std::vector<std::string> TraceLinesFrom(size_t from) {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    // Take TraceLineCount first, then ask from there: with 5 lines before and 7 now, from = 5
    // gives the last 2. A ClearTrace in between makes the index stale, and one at or past the end
    // gives an empty list.
    if (from >= c.lines.size()) return {};
    return {c.lines.begin() + std::ptrdiff_t(from), c.lines.end()};
}

std::vector<std::wstring> StatusTexts() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    return c.statuses;
}

std::vector<EventRecord> Events() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    return c.events;
}

// Counts lines, not occurrences: a line holding the text twice adds 1. An empty text matches every
// line.
size_t CountTraceContaining(std::string_view text) {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    size_t n = 0;
    for (const std::string& line : c.lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool HasTraceContaining(std::string_view text) { return CountTraceContaining(text) > 0; }

void ClearTrace() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    c.lines.clear();
}

void ClearStatus() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    c.statuses.clear();
}

void ClearEvents() {
    Captured& c = Store();
    std::lock_guard<std::mutex> lock(c.lock);
    c.events.clear();
}

// Each call locks for itself, so a line traced by another thread in between may survive.
void ClearAll() {
    ClearTrace();
    ClearStatus();
    ClearEvents();
}

}  // namespace testsupport
