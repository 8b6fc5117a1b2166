#pragma once
// One outgoing connection kept by a worker thread; what to do with it is left to the virtual
// operations. The worker waits on the socket and a stop event (eventfd) with poll, so a stop
// is seen at once and the loop wakes at least every 500 ms. CTCPClient makes it a stream
// connection, CUDPClient a datagram link to one peer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/Io.h"
#include "platform/net/Net.h"

class CSocketClient {
public:
    CSocketClient();
    virtual ~CSocketClient();
    CSocketClient(const CSocketClient&) = delete;
    CSocketClient& operator=(const CSocketClient&) = delete;

    // Closes any earlier connection and starts the worker that connects to address:port.
    bool Connect(const std::string& address, uint16_t port);
    // Stops the worker (given 2000 ms) and closes the socket; safe at any time.
    void Disconnect();

    bool IsConnected() const { return Connected.load(); }
    bool WorkerRunning() const { return worker_.joinable(); }
    // After the peer closed, the worker stays idle until the owner connects again (the
    // default), or connects again itself after a 500 ms pause.
    void SetReconnectAfterClose(bool on) { reconnectAfterClose_ = on; }

    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnReceived(const uint8_t*, int32_t) {}
    virtual void OnTick(int) {}
    virtual bool Send(const uint8_t* bytes, int32_t count) = 0;
    virtual bool CreateSocket() = 0;
    virtual void BeginConnect() = 0;
    virtual bool OnWaitTimeout() = 0;
    virtual bool OnClose() = 0;
    virtual bool OnRead() = 0;

protected:
    // Events the worker waits for on the socket (poll flags); BeginConnect asks for the
    // connect's completion, the worker switches to reading once connected.
    void WatchForConnect() { watch_ = plat::net::kWritable; }
    // The peer closed (or the connection failed): OnClose, then OnDisconnected unless
    // stopping; OnClose's result.
    bool PeerClosed();
    int Handle() const { return socket_.Handle(); }
    // For derived classes' BeginConnect: replaces the socket by one whose connect has started.
    void StartConnect();
    // For a derived CreateSocket or BeginConnect: a socket ready as it is, waited on for
    // `events` (poll flags).
    void AdoptSocket(plat::net::Socket socket, short events);
    bool Stopping() const { return StopRequested.load(); }

    std::string PeerText;
    uint16_t PeerPort = 0;
    std::atomic<bool> Connected{false};
    std::atomic<bool> StopRequested{false};

private:
    void Run();
    // Disconnect under the lifecycle lock.
    void DisconnectLocked();
    // Waits up to ms for the stop event; true when a stop was requested.
    bool WaitStop(int ms);

    std::mutex lifecycle_;
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
    plat::net::Socket socket_;
    plat::net::WakeSignal stop_;
    short watch_ = 0;
    bool connecting_ = false;
    bool closed_ = false;
    std::atomic<bool> ended_{true};
    std::atomic<bool> reconnectAfterClose_{false};
    int connectError_ = 0;
    std::mutex sendLock_;

protected:
    // Held by Send against the socket being replaced under it.
    std::mutex& SendLock() { return sendLock_; }
};

// A plain IPv4 stream socket for the client frame.
class CTCPClient : public CSocketClient {
public:
    ~CTCPClient() override;
    bool Send(const uint8_t* bytes, int32_t count) override;
    bool CreateSocket() override { return true; }
    void BeginConnect() override;
    bool OnWaitTimeout() override;
    bool OnClose() override;
    bool OnRead() override;
    static constexpr int ReceiveSize = 1536;
};

// A datagram socket bound to one peer. Connecting sends the peer an empty hello until it
// answers; the connected flag then means acknowledged (an empty datagram from the peer), and
// five seconds without a datagram take it back.
class CUDPClient : public CSocketClient {
public:
    ~CUDPClient() override;
    bool Send(const uint8_t* bytes, int32_t count) override;
    bool CreateSocket() override;
    void BeginConnect() override;
    bool OnWaitTimeout() override;
    bool OnClose() override { return false; }
    bool OnRead() override;
    static constexpr int ReceiveSize = 4000;
    static constexpr int AckTimeoutMs = 5000;

private:
    uint8_t receiveBuffer_[ReceiveSize];
    std::atomic<int64_t> lastReceiveMs_{0};
};
