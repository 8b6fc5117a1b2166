#pragma once
// The tool's trace lines ("Harnel: ..."): the steps it took and the settings it held, for the
// person at the console or a test that drives the window. One settable sink takes each line;
// unset, the lines go to stderr.
namespace harnel {

using TraceSink = void (*)(const char* line);
void SetTraceSink(TraceSink sink);
// One line: "Harnel: " and the formatted text; the sink adds no newline of its own.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The sink that appends each line to a file, flushed line by line (false: not opened, and the
// sink stays as it was).
bool TraceToFile(const char* path);

}  // namespace harnel
