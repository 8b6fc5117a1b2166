#pragma once
// What the safety-system view uses of a safety controller: the state of the link and of the
// last poll, the alarm (the safety outputs are off), the input and output states and the
// states of the configured safety elements. A controller polls its safety system on a
// thread of its own once StartPolling has been called.
#include <cstdint>
#include <string>
#include <vector>

// One safety element of the safety system's configuration.
struct PNOZElement {
    enum State : uint32_t {
        kOk = 0,
        kUnknownId = 1,
        kOperated = 2,
        kReadyForReset = 4,
        kWaitingForInput = 8,
        kDeviceError = 32
    };
    int32_t id = 0;
    std::wstring name;
    uint32_t state = kOk;
};

class SafetyControllerIfc {
public:
    virtual ~SafetyControllerIfc() = default;
    virtual bool IsConnected() = 0;
    virtual bool IsDataValid() = 0;
    virtual bool IsPolled() = 0;
    virtual bool HasConnectionError() = 0;
    virtual bool IsAlarm() = 0;
    virtual void SetComPort(int port) = 0;
    virtual void EnableVerbose() = 0;
    virtual void DisableVerbose() = 0;
    virtual std::wstring GetDeviceInfo() = 0;
    virtual void GetIOStates(std::vector<int32_t>& states) = 0;
    // index below the number of elements added.
    virtual PNOZElement GetElement(int index) = 0;
    virtual void AddElement(const PNOZElement& element) = 0;
    virtual void StartPolling() = 0;
};
