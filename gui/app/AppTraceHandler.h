#pragma once
// The trace sink's handler: every log line of the process goes to the console (with the
// CONSOLE switch) and, once the log window exists, into its line queue.
#include "platform/sync/Sync.h"

class CNorvoLog;

// Value of TraceSink. Safe from any thread.
void AppTraceHandler(const char* text);

// Set by the application from its command line (CONSOLE switch).
void SetConsoleTrace(bool on);
bool IsConsoleTrace();
// The application's console lock: anyone writing to the console takes it.
plat::CriticalSection& ConsoleLock();
// Registers the log window once it exists; nullptr before it is destroyed.
void SetTraceLogWindow(CNorvoLog* log);
