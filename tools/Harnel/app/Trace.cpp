/*
 * Formats each trace line in a stack buffer and hands it to the current sink, or to stderr when
 * none is set. TraceToFile swaps the file under the lock ToFile writes under, and only then
 * installs ToFile, which so never meets a null file.
 */
#include "tools/Harnel/app/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace harnel {

namespace {

std::atomic<TraceSink> sink{nullptr};
std::mutex fileLock;
std::FILE* file = nullptr;

void ToFile(const char* line) {
    std::lock_guard<std::mutex> hold(fileLock);
    std::fputs(line, file);
    std::fflush(file);
}

}  // namespace

void SetTraceSink(TraceSink s) { sink = s; }

bool TraceToFile(const char* path) {
    std::FILE* opened = std::fopen(path, "a");
    if (!opened) return false;
    {
        std::lock_guard<std::mutex> hold(fileLock);
        if (file) std::fclose(file);
        file = opened;
    }
    SetTraceSink(&ToFile);
    return true;
}

void Trace(const char* format, ...) {
    char text[1024];
    const int prefix = std::snprintf(text, sizeof text, "Harnel: ");
    va_list args;
    va_start(args, format);
    // One byte is held back for the newline: the longest text has its terminator at index 1022,
    // leaving 1023 for the new one.
    std::vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix) - 1, format, args);
    va_end(args);
    // Each line ends in one newline, even one cut at the buffer's end.
    size_t n = 0;
    while (text[n]) ++n;
    text[n] = '\n';
    text[n + 1] = 0;
    if (const TraceSink to = sink.load())
        to(text);
    else
        std::fputs(text, stderr);
}

}  // namespace harnel
