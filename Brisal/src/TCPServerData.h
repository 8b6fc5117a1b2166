#pragma once
// The TCP line data channel: sends the ring's records, one send each, straight from their
// slots, while it is the active channel and scanning is on.
#include <atomic>

#include "Brisal/src/TCPServer.h"

class TCPServerData : public TCPServer {
public:
    TCPServerData(int port, const char* name, Settings* settings, XillyBus* xillyBus);
    ~TCPServerData() override;
    bool WriteToClient(int sd) override;

    std::atomic<bool> bIsActive{false};
};
