// In this library the trace functions deliver to the callbacks given to CreateObject.
#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/LibraryCallbacks.h"

TraceSinkFn TraceSink = LibraryLog;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;
