#pragma once
// Capturing sinks for test programs.
//
// Linking base_testsupport (directly, in the test program's own DEPS) defines the three
// process-wide sinks of Base/Trace.h, bound at static initialisation to the capture
// functions below. Everything is thread-safe. With the environment variable
// TESSARO_TEST_ECHO set (to anything), every captured line, status text and event is also
// written to stderr.
//
// The sink variables are plain globals, so a test may set one to nullptr (or to its own
// function) and must put it back, e.g. with SinkOverride.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Trace.h"

namespace testsupport {

struct EventRecord {
    int code;
    int flags;
    int value;
    void* context;
    // The event's actions: OK, Retry and Cancel (null when it has none).
    EventCallbackFn first = nullptr;
    EventCallbackFn second = nullptr;
    EventCallbackFn third = nullptr;
};

// Copies of everything captured so far, oldest first.
std::vector<std::string> TraceLines();
// The count of trace lines captured so far, and copies of those from the given index on:
// cheap to take while other threads trace.
size_t TraceLineCount();
std::vector<std::string> TraceLinesFrom(size_t from);
std::vector<std::wstring> StatusTexts();
std::vector<EventRecord> Events();

// True when a captured trace line contains the text; the count of such lines.
bool HasTraceContaining(std::string_view text);
size_t CountTraceContaining(std::string_view text);

void ClearTrace();
void ClearStatus();
void ClearEvents();
void ClearAll();

// The capture functions the sinks are bound to.
void CaptureTrace(const char* text);
void CaptureStatus(const wchar_t* text);
void CaptureEvent(int code, int flags, EventCallbackFn p1, EventCallbackFn p2, EventCallbackFn p3,
                  int value, void* context, ...);

// Sets a sink variable for the scope and puts the old value back.
template <typename Fn>
class SinkOverride {
public:
    SinkOverride(Fn& sink, Fn value) : sink_(sink), saved_(sink) { sink_ = value; }
    ~SinkOverride() { sink_ = saved_; }
    SinkOverride(const SinkOverride&) = delete;
    SinkOverride& operator=(const SinkOverride&) = delete;

private:
    Fn& sink_;
    Fn saved_;
};

}  // namespace testsupport
