#pragma once
// The machine control's configurable board inputs: a handler connected to an input is
// called with the edge whenever that input changes.
#include <cstdint>
#include <functional>

enum _InputTrigger { InputTriggerLowToHigh = 0, InputTriggerHighToLow = 1 };

class InputSignalIfc {
public:
    using Handler = std::function<void(_InputTrigger edge)>;
    // Inputs 4 to 10; the handler goes to the end of that input's list. Returns the
    // connection, 0 (empty) for any other input.
    virtual uint64_t ConnectInputSignal(int32_t input, Handler handler) = 0;
    virtual void DisconnectInputSignal(uint64_t connection) = 0;

protected:
    ~InputSignalIfc() = default;
};
