#pragma once
// The machine control's configurable board inputs: a handler connected to an input is
// called with the edge whenever that input changes.
#include <cstdint>
#include <functional>

enum _InputTrigger { InputTriggerLowToHigh = 0, InputTriggerHighToLow = 1 };

class InputSignalIfc {
public:
    using Handler = std::function<void(_InputTrigger edge)>;
    // A connection handle, never 0.
    virtual uint64_t Connect(int32_t input, Handler handler) = 0;
    virtual void Disconnect(uint64_t connection) = 0;

protected:
    ~InputSignalIfc() = default;
};
