#pragma once
// Where the machine side's events for the trace-server feed go. The feed lives above the
// machine and binds itself here; until it does, the events are dropped.
using MachineTraceEventFn = void (*)(int code, const wchar_t* text);

void SetMachineTraceEventSink(MachineTraceEventFn sink);
// Hands the event to the feed, stamped with the local time there.
void SendMachineTraceEvent(int code, const wchar_t* text);

// One channel of the normalization's diode record: the mean and spread of the good diodes'
// means, and the quietest and the noisiest diode with their standard deviations.
struct MeasuredDiodeChannel {
    double mean = 0.0;
    double deviation = 0.0;
    double minimum = 0.0;
    int minimumIndex = 0;
    double maximum = 0.0;
    int maximumIndex = 0;
};
// valid: no bad diode; bad: their numbers ("3,17"); channels: offset low, offset high,
// full-scale low, full-scale high.
using MachineMeasuredDiodesFn = void (*)(bool valid, const wchar_t* bad,
                                         const MeasuredDiodeChannel* channels);
void SetMachineMeasuredDiodesSink(MachineMeasuredDiodesFn sink);
void SendMachineMeasuredDiodes(bool valid, const wchar_t* bad,
                               const MeasuredDiodeChannel* channels);
