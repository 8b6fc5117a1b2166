#pragma once
// Where the machine side's events for the trace-server feed go. The feed lives above the
// machine and binds itself here; until it does, the events are dropped.
using MachineTraceEventFn = void (*)(int code, const wchar_t* text);

void SetMachineTraceEventSink(MachineTraceEventFn sink);
// Hands the event to the feed, stamped with the local time there.
void SendMachineTraceEvent(int code, const wchar_t* text);
