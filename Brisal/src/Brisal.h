#pragma once
// The firmware's main module: its globals, the console log handler and the start-up.
#include <atomic>
#include <string>

#include "Brisal/src/Logger.h"

extern std::atomic<bool> bLog;
void LogOutput(Logger::Level level, const std::string& source, const std::string& text);
// The program: builds the objects in order, starts their threads, serves the console.
int RunBrisal(int argc, char** argv);
