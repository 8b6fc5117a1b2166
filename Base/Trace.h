#pragma once
// The three process-wide sinks and the functions that format text and hand it to them.
// The sink variables are defined by the program that links the base layer (bound at
// static initialisation, never changed at run time); a null sink drops the text.
#include <cstdarg>

#include "Base/EventCodes.h"
#include "platform/text/CheckedFormat.h"

using TraceSinkFn = void (*)(const char* text);
using StatusSinkFn = void (*)(const wchar_t* text);
using EventCallbackFn = void (*)(void* context);
// code, flags (0x2 raise, 0x1 clear, 0x80: p1 is a wide literal text), three optional
// callbacks, value, context, then the arguments of the event text's placeholders.
using EventSinkFn = void (*)(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                             EventCallbackFn p3, int value, void* context, ...);

extern TraceSinkFn TraceSink;
extern StatusSinkFn StatusSink;
extern EventSinkFn EventSink;

constexpr int EVENT_CLEAR = 0x1;
constexpr int EVENT_RAISE = 0x2;
constexpr int EVENT_FLAGS_RAISE = 6;  // how events are raised throughout
constexpr int EVENT_LITERAL_TEXT = 0x80;

namespace trace_detail {
void Format(const char* format, ...);
void FormatW(const wchar_t* format, ...);
void StatusFormat(const wchar_t* format, ...);
}  // namespace trace_detail

void TraceText(const char* text);
void TraceFormatV(const char* format, va_list args);
void TraceTextW(const wchar_t* text);
void ReportStartupStatus(const wchar_t* text);

// Literal formats are checked against their arguments while compiling (CheckedFormat.h).
// A wide format goes through the same trace sink as UTF-8.
template <class... A>
void TraceFormat(plat::Fmt<char, A...> format, A... args) {
    trace_detail::Format(format.Get(), args...);
}
template <class... A>
void TraceFormat(plat::Fmt<wchar_t, A...> format, A... args) {
    trace_detail::FormatW(format.Get(), args...);
}
template <class... A>
void TraceFormatW(plat::Fmt<wchar_t, A...> format, A... args) {
    trace_detail::FormatW(format.Get(), args...);
}
template <class... A>
void ReportStartupStatusFormat(plat::Fmt<wchar_t, A...> format, A... args) {
    trace_detail::StatusFormat(format.Get(), args...);
}

// Raises an event through EventSink, if bound, with no callbacks, value 0 and no context.
void RaiseEvent(int code);
void ClearEvent(int code);
