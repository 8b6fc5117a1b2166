// The sinks of the command-line tools: log lines go to stderr, so that they never mix with
// what a tool prints on stdout; status texts and numbered events are not theirs to show.
#include <cstdio>

#include "Base/Trace.h"

namespace {

void PrintTrace(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

TraceSinkFn TraceSink = PrintTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;
