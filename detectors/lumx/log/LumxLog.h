#pragma once
// The log every deliverable of the line-scan SDK writes through: a context per SDK handle with
// the caller's handler functions and an optional log file. Each deliverable carries its own
// copy of log_message; they meet in the context, whose layout they share.
#include <cstdint>
#include <mutex>

namespace lumx {

// (module tag, level, message, user); the result is ignored.
using LogHandlerFn = int (*)(const char* tag, unsigned level, const char* message, void* user);

enum LogLevel : unsigned {
    kLogError = 4,
    kLogMemory = 8,
    kLogWarning = 16,
    kLogMessage = 32,
    kLogInfo = 64,
    kLogDebug = 128,
};

struct LogHandler {
    LogHandlerFn handler;
    void* user;
    LogHandler* next;
};

struct LogContext {
    static constexpr uint32_t kMagic = 0x1f27cda7;
    uint32_t magic;
    LogContext* self;
    LogHandler* handlers;  // in the order they were added; only ever grows
    int file;              // -1 while no log file is open
    // Handlers are added on the caller's thread while a transport's receiver thread logs.
    std::recursive_mutex lock;
};

// Formats into 4095 bytes (a longer message is cut to 4094 characters) and hands the text to
// every handler; a null or freed context sends it to the standard error stream instead.
void log_message(LogContext* context, const char* tag, unsigned level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

// A new context with its file handler first in the list; null when memory ran out.
LogContext* CreateLogContext();
// 1 for a null or freed context, else the handler is appended: 0.
int AddLogHandler(LogContext* context, LogHandlerFn handler, void* user);
// Closes an open file ("Closing logfile" as its last line); an empty path leaves logging to a
// file off; else the file is opened for appending: 0, or 1 when it cannot be opened.
int OpenLogFile(LogContext* context, const char* path, const char* tag);
// Closes the file, frees the handlers and the context.
void FreeLogContext(LogContext* context);

}  // namespace lumx
