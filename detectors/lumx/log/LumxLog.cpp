/*
 * Formats each message once and hands it to a list of handlers kept in a context. The first
 * handler is always the one that writes to the log file, and it does nothing until OpenLogFile has
 * set a descriptor. One recursive lock guards the list and the file, so a thread that already
 * holds it can log again. Creation comes first and FreeLogContext last, once no thread logs any
 * more.
 */
#include "detectors/lumx/log/LumxLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>

#include "platform/file/LogFile.h"

namespace lumx {
namespace {

// Longer messages are cut to 4094 characters and a terminating zero. File lines are cut sooner, at
// 2047.
constexpr size_t kMessageBytes = 4095;
constexpr size_t kFileLineBytes = 2048;

char LevelLetter(unsigned level) {
    switch (level) {
    case kLogError: return 'e';
    case kLogMemory: return 'x';
    case kLogWarning: return 'w';
    case kLogMessage: return 'm';
    case kLogInfo: return 'i';
    case kLogDebug: return 'd';
    default: return '?';
    }
}

bool Valid(const LogContext* context) { return context && context->magic == LogContext::kMagic; }

// One line per message, written with one call so lines of two threads never interleave.
int FileHandler(const char* tag, unsigned level, const char* message, void* user) {
    auto* context = static_cast<LogContext*>(user);
    if (context->file < 0) return 0;
    const time_t now = time(nullptr);
    char stamp[32] = "";
    ctime_r(&now, stamp);  // "Www Mmm dd hh:mm:ss yyyy\n", always in English
    char line[kFileLineBytes];
    // Skipping 4 characters drops the weekday, and taking 15 stops before the year, so a line
    // reads like "e|Jan 05 12:34:56|VORN|text".
    int length = std::snprintf(line, sizeof line, "%c|%.15s|%s|%s\n", LevelLetter(level), stamp + 4,
                               tag, message);
    if (length < 0) return 0;
    // snprintf returns the length the full line would have had; 3000 becomes 2047 here, so the
    // write stays inside the buffer.
    if (static_cast<size_t>(length) >= sizeof line) length = sizeof line - 1;
    (void)!plat::WriteLogFile(context->file, line, static_cast<size_t>(length));
    return 0;
}

}  // namespace

void log_message(LogContext* context, const char* tag, unsigned level, const char* format, ...) {
    char text[kMessageBytes];
    va_list args;
    va_start(args, format);
    // Formatted before the context is checked, so that the text can still go to stderr.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!Valid(context)) {
        std::fprintf(stderr, "%s: **OOPS!** log_message called with invalid context.\n   %s\n",
                     tag ? tag : "", text);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(context->lock);
    // Handlers run in the order they were added, with the lock held, so a slow one holds up other
    // logging threads. Their results are ignored.
    for (LogHandler* h = context->handlers; h; h = h->next)
        if (h->handler) h->handler(tag, level, text, h->user);
}

LogContext* CreateLogContext() {
    auto* context = new (std::nothrow) LogContext{};
    if (!context) return nullptr;
    context->magic = LogContext::kMagic;
    context->self = context;
    context->file = -1;
    if (AddLogHandler(context, &FileHandler, context) != 0) {
        FreeLogContext(context);
        return nullptr;
    }
    return context;
}

int AddLogHandler(LogContext* context, LogHandlerFn handler, void* user) {
    if (!Valid(context)) return 1;
    auto* entry = new (std::nothrow) LogHandler{handler, user, nullptr};
    if (!entry) return 1;
    std::lock_guard<std::recursive_mutex> guard(context->lock);
    // Walking the links themselves lets an empty list and a filled one be handled alike.
    LogHandler** tail = &context->handlers;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return 0;
}

int OpenLogFile(LogContext* context, const char* path, const char* tag) {
    if (!Valid(context)) return 1;
    // A receiver thread may be writing a line meanwhile.
    std::lock_guard<std::recursive_mutex> guard(context->lock);
    if (context->file >= 0) {
        // Logged before closing, so the old file ends with this line.
        log_message(context, tag, kLogInfo, "Closing logfile");
        plat::CloseLogFile(context->file);
        context->file = -1;
    }
    // Without a path the call only closes the current file, and that counts as success.
    if (!path || !*path) return 0;
    const int fd = plat::OpenLogFile(path);
    if (fd < 0) {
        log_message(context, tag, kLogWarning, "Unable to open log file '%s'", path);
        return 1;
    }
    // The descriptor is stored after this message, so only the other handlers receive it.
    log_message(context, tag, kLogInfo, "Logfile set to '%s'", path);
    context->file = fd;
    return 0;
}

// Takes no lock, so the caller must make sure that no other thread still uses the context.
void FreeLogContext(LogContext* context) {
    if (!Valid(context)) return;
    plat::CloseLogFile(context->file);
    context->file = -1;
    for (LogHandler* h = context->handlers; h;) {
        // Read before the entry is deleted.
        LogHandler* next = h->next;
        delete h;
        h = next;
    }
    context->handlers = nullptr;
    context->magic = 0;
    delete context;
}

}  // namespace lumx
