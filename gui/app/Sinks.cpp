// The three process-wide sinks of the main program, bound at static initialisation and
// never changed afterwards.
#include "Base/Trace.h"
#include "gui/app/AppTraceHandler.h"
#include "gui/shell/SplashStatusHandler.h"
#include "gui/shell/StatusBarEventHandler.h"

TraceSinkFn TraceSink = AppTraceHandler;
StatusSinkFn StatusSink = SplashStatusHandler;
EventSinkFn EventSink = StatusBarEventHandler;
