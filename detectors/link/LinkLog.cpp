#include "detectors/link/LinkLog.h"

#include <atomic>
#include <cstdio>

namespace dlink {

namespace {
std::atomic<LogSink> sink{nullptr};
}  // namespace

void SetLogSink(LogSink s) { sink = s; }

void Log(int level, const char* source, const char* format, ...) {
    const LogSink to = sink.load();
    if (!to) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    to(level, source, text);
}

}  // namespace dlink
