#pragma once
// Process-wide frame of the library: the two callbacks and the ways to report through them.
#include "DK01/Ordinals.h"

namespace dk01 {

void SetCallbacks(TraceSinkFn log, EventSinkFn event);

// Hands a finished line to the log callback; dropped while none is set.
void LogText(const char* line);
// Formats with the system's printf rules ("%S" takes a wide string) into a stack buffer.
void LogFormat(const char* format, ...);
// Raises an event with flags 6 and no actions; `path`, when given, is the text argument.
void RaiseEvent(int code, const wchar_t* path = nullptr);

}  // namespace dk01
