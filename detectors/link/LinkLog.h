#pragma once
// The link classes' trace lines go through one settable sink, so that each program files them
// its own way (the diagnostics tool into its log view); without a sink they go nowhere, as
// the detector library wants.
#include <cstdarg>

namespace dlink {

// level 0 information, 1 warning, 2 error, 3 missing component; source e.g. "DIODES".
using LogSink = void (*)(int level, const char* source, const char* text);

void SetLogSink(LogSink sink);
void Log(int level, const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace dlink
