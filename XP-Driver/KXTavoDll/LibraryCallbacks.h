#pragma once
// The library's process-wide callback slots, set by every CreateObject.

// Hands a finished log line to the log callback (if any).
void LibraryLog(const char* text);
// Calls the event callback (if any) with a code and a severity, null and 0 for the rest.
void LibraryEvent(int code, int severity);
