#pragma once
// A listening socket and a fixed table of client slots served by one thread; the socket work
// is left to the virtual operations. Slot 0 is the listening socket. The thread waits on all
// slots and a stop event (eventfd) with poll, waking at least every 500 ms.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"

class SocketServer {
public:
    explicit SocketServer(uint32_t slotCount);
    virtual ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // False when Setup failed (it logs) or the thread could not start.
    bool Start();
    // Ends the thread and closes every slot; refused from the server thread itself.
    bool Stop();

    bool Running() const { return running_.load(); }
    bool ThreadRunning() const { return thread_.joinable(); }
    uint16_t Port = 0;
    uint32_t ClientCount() const { return clientCount_.load(); }

    virtual bool OnClientConnected(uint32_t) { return true; }
    virtual void OnClientDisconnected(uint32_t) {}
    virtual void OnData(uint32_t, const uint8_t*, int32_t) {}
    virtual bool Send(uint32_t slot, const uint8_t* bytes, int32_t count) = 0;
    virtual void OnIdle() {}
    virtual bool Setup() = 0;
    virtual void Listen() = 0;
    virtual bool OnAccept() = 0;
    virtual bool OnClose(uint32_t slot) = 0;
    virtual bool OnRead(uint32_t slot) = 0;
    virtual bool OnWrite(uint32_t slot) = 0;

protected:
    struct Slot {
        plat::net::Ipv4Endpoint peer;
        plat::net::Socket socket;
        short events = 0;  // poll flags wanted on the socket
    };
    std::vector<Slot> Slots;
    const uint32_t SlotCount;
    std::atomic<uint32_t> clientCount_{0};
    std::atomic<bool> StopRequested{false};

private:
    void Run();

    std::thread thread_;
    std::atomic<bool> running_{false};
    plat::net::WakeSignal stop_;
};
