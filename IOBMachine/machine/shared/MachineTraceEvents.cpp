/*
 * Holds one process-wide callback per kind of event and forwards what is sent to it.
 */
#include "IOBMachine/machine/shared/MachineTraceEvents.h"

#include <atomic>

namespace {
std::atomic<MachineTraceEventFn> g_sink{nullptr};
std::atomic<MachineMeasuredDiodesFn> g_diodeSink{nullptr};
}  // namespace

void SetMachineTraceEventSink(MachineTraceEventFn sink) { g_sink = sink; }

void SendMachineTraceEvent(int code, const wchar_t* text) {
    // Loading once into a local keeps the null test and the call on the same pointer while another
    // thread rebinds the sink.
    if (MachineTraceEventFn sink = g_sink.load()) sink(code, text);
}

void SetMachineMeasuredDiodesSink(MachineMeasuredDiodesFn sink) { g_diodeSink = sink; }

void SendMachineMeasuredDiodes(bool valid, const wchar_t* bad,
                               const MeasuredDiodeChannel* channels) {
    if (MachineMeasuredDiodesFn sink = g_diodeSink.load()) sink(valid, bad, channels);
}
