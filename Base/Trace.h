#pragma once
// The three process-wide sinks and the functions that format text and hand it to them.
// The sink variables are defined by the program that links the base layer (bound at
// static initialisation, never changed at run time); a null sink drops the text.
#include <cstdarg>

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
constexpr int EVENT_OUT_OF_MEMORY = 13;

void TraceText(const char* text);
void TraceFormat(const char* format, ...);
void TraceFormatV(const char* format, va_list args);
void TraceTextW(const wchar_t* text);
void TraceFormatW(const wchar_t* format, ...);
void ReportStartupStatus(const wchar_t* text);
void ReportStartupStatusFormat(const wchar_t* format, ...);

// Raises an event through EventSink, if bound, with no callbacks, value 0 and no context.
void RaiseEvent(int code);
void ClearEvent(int code);
