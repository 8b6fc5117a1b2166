#pragma once
// Leveled logging: a class derives from Logger, its owner registers handlers, and every Log
// call formats one message (cut at 1023 characters) and hands it to each handler in order.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class Logger {
public:
    enum Level { Info = 0, Warning = 1, Error = 2, Debug = 3, Verbose = 4 };
    typedef void (*Handler)(Level level, const std::string& source, const std::string& text);

    void AddLogHandler(Handler handler) { _handlers.push_back(handler); }

    void Log(Level level, const char* source, const char* format, ...)
            __attribute__((format(printf, 4, 5))) {
        if (_handlers.empty()) return;
        char buffer[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        const std::string text(buffer);
        for (Handler h : _handlers) h(level, std::string(source), text);
    }

private:
    std::vector<Handler> _handlers;
};
