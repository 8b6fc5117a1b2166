#pragma once
// The serial line data channel: writes the ring's records to the gadget port while it is
// the active channel and scanning is on, keeping at most about 12000 bytes queued.
#include <atomic>

#include "Brisal/src/COMPort.h"

class COMPortData : public COMPort {
public:
    static constexpr int kQueueLimit = 12000;

    COMPortData() = default;
    ~COMPortData() override;
    void Init(const char* name) { COMPort::Init(name, ECOMPortType_Write); }
    bool WriteToClient() override;

    std::atomic<bool> bIsActive{false};
};
