#pragma once
// The test tool's socket clients: a worker thread per client that connects (or, for UDP,
// arms), waits on the socket and a stop event with poll in 500 ms steps and hands what
// happens to the virtual operations. A stop never kills the worker: it is woken and joined.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace harnel {

class CSocketClient {
public:
    CSocketClient();
    virtual ~CSocketClient();
    CSocketClient(const CSocketClient&) = delete;
    CSocketClient& operator=(const CSocketClient&) = delete;

    // Stops a running worker, then starts one for address:port; false on a bad address or
    // when the socket or the thread cannot be made.
    bool Start(const std::string& address, uint16_t port);
    // Never from the worker's own thread.
    void Stop();
    bool IsConnected() const { return connected_.load(); }

protected:
    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnData(const uint8_t* /*bytes*/, int /*length*/) {}
    virtual bool Send(const uint8_t* bytes, int length) = 0;
    virtual bool CreateSocket() = 0;
    // Starts the connection (TCP) or arms the socket (UDP); sets the events to wait for.
    virtual void Connect() = 0;
    virtual bool Idle() = 0;
    virtual bool OnClose() = 0;
    virtual bool OnReadable() = 0;

    // For the derived operations.
    void WaitFor(short events) { watch_ = events; }
    void SetConnected(bool on) { connected_ = on; }
    bool Stopping() const { return stop_.load(); }
    // The peer has gone (a read of 0 bytes): the worker runs the close path.
    void MarkClosed() { closed_ = true; }

    int socket_ = -1;
    std::mutex socketLock_;  // Send against the socket being replaced
    sockaddr_in peer_{};
    std::string address_;
    uint16_t port_ = 0;
    bool connecting_ = false;  // TCP: a connect is under way

private:
    void Run();
    bool Pause(int ms);  // true when stopped meanwhile

    std::thread worker_;
    int stopEvent_ = -1;
    short watch_ = 0;
    bool closed_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
};

class CTCPClient : public CSocketClient {
protected:
    bool Send(const uint8_t* bytes, int length) override;
    bool CreateSocket() override { return true; }
    void Connect() override;
    bool Idle() override { return true; }
    bool OnClose() override;
    bool OnReadable() override;
};

// UDP: the connected flag is the acknowledged flag (the detector answered the hello).
class CUDPClient : public CSocketClient {
protected:
    bool Send(const uint8_t* bytes, int length) override;
    bool CreateSocket() override;
    void Connect() override;
    bool Idle() override;
    bool OnClose() override { return false; }
    bool OnReadable() override;

    uint8_t receiveBuffer_[4000];
    std::atomic<int64_t> lastReceiveTick_{0};
};

int64_t NowMs();

}  // namespace harnel
