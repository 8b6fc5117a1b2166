#include "Base/Trace.h"

#include <cwchar>

#include "platform/text/Text.h"

// Every function here may run on any thread, often inside a lock or on the line road:
// fixed stack buffers only, never the heap.
namespace {

constexpr size_t kTraceChars = 2048;  // 2047 characters reach the sink
constexpr size_t kStatusChars = 512;  // 511 characters reach the sink
// A wide character never needs more than 4 UTF-8 bytes, so 2047 of them fit here; this
// stands in for a conversion buffer sized per call, which would need the heap.
constexpr size_t kUtf8Bytes = 4 * (kTraceChars - 1) + 1;

void HandWideToSink(TraceSinkFn sink, const wchar_t* text, size_t len) {
    char utf8[kUtf8Bytes];
    size_t n = plat::WideToUtf8(text, len, utf8, sizeof utf8);
    utf8[n < sizeof utf8 ? n : 0] = '\0';  // a failed conversion passes an empty text
    sink(utf8);
}

}  // namespace

void TraceText(const char* text) {
    TraceSinkFn sink = TraceSink;
    if (sink && text) sink(text);
}

void TraceFormatV(const char* format, va_list args) {
    TraceSinkFn sink = TraceSink;
    if (!sink || !format) return;
    char buf[kTraceChars];
    plat::FormatV(buf, sizeof buf, format, args);
    sink(buf);
}

namespace trace_detail {

void Format(const char* format, ...) {
    if (!TraceSink) return;
    va_list args;
    va_start(args, format);
    TraceFormatV(format, args);
    va_end(args);
}

void FormatW(const wchar_t* format, ...) {
    TraceSinkFn sink = TraceSink;
    if (!sink || !format) return;
    wchar_t buf[kTraceChars];
    va_list args;
    va_start(args, format);
    int n = plat::FormatV(buf, kTraceChars, format, args);
    va_end(args);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    if (len > kTraceChars - 1) len = kTraceChars - 1;
    HandWideToSink(sink, buf, len);
}

void StatusFormat(const wchar_t* format, ...) {
    if (!StatusSink || !format) return;
    wchar_t buf[kStatusChars];
    va_list args;
    va_start(args, format);
    plat::FormatV(buf, kStatusChars, format, args);
    va_end(args);
    ReportStartupStatus(buf);
}

}  // namespace trace_detail

void TraceTextW(const wchar_t* text) {
    TraceSinkFn sink = TraceSink;
    if (!sink || !text) return;
    size_t len = 0;
    while (len < kTraceChars - 1 && text[len] != L'\0') ++len;
    HandWideToSink(sink, text, len);
}

void ReportStartupStatus(const wchar_t* text) {
    StatusSinkFn sink = StatusSink;
    if (sink && text) sink(text);
}

void RaiseEvent(int code) {
    EventSinkFn sink = EventSink;
    if (sink) sink(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
}

void ClearEvent(int code) {
    EventSinkFn sink = EventSink;
    if (sink) sink(code, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
}
