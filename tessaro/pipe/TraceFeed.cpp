#include "tessaro/pipe/TraceFeed.h"

#include "IOBMachine/machine/MachineTraceEvents.h"

void TraceFeed::BindMachineEvents() {
    SetMachineTraceEventSink([](int code, const wchar_t* text) {
        static const uint32_t kNoUuid[4] = {};
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendEvent(code, text ? text : L"", kNoUuid, 0, 0, 0, 0, 0.0);
    });
}
