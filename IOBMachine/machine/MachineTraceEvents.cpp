/*
 * Passes each event to one process-wide sink.
 */
#include "IOBMachine/machine/MachineTraceEvents.h"

#include <atomic>

namespace {
std::atomic<MachineTraceEventFn> g_sink{nullptr};
}

void SetMachineTraceEventSink(MachineTraceEventFn sink) { g_sink = sink; }

void SendMachineTraceEvent(int code, const wchar_t* text) {
    // Loaded once, so unbinding cannot null the pointer between test and call.
    if (MachineTraceEventFn sink = g_sink.load()) sink(code, text);
}
