// The sinks of the fuzzing targets: nothing is kept, so that millions of inputs that each log
// a line neither fill the memory nor slow the run.
#include "Base/Trace.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;
