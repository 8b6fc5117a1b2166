#include "detectors/link/SocketClient.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "detectors/link/LinkLog.h"

CSocketClient::CSocketClient() = default;

CSocketClient::~CSocketClient() {
    // Derived classes disconnect in their own destructors, while their operations still exist.
    Disconnect();
}

bool CSocketClient::Connect(const std::string& address, uint16_t port) {
    if (!plat::net::IsIpv4Address(address)) return false;
    // The owner's threads may connect and disconnect at once (a supervising thread and a
    // closing caller): one at a time.
    std::lock_guard<std::mutex> hold(lifecycle_);
    DisconnectLocked();
    PeerText = address;
    PeerPort = port;
    stop_.Clear();
    if (!stop_.Valid()) return false;
    if (!CreateSocket()) return false;
    // Cleared here and not by the worker, so that a Disconnect right after Connect holds.
    StopRequested = false;
    ended_ = false;
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        DisconnectLocked();
        return false;
    }
    return true;
}

void CSocketClient::Disconnect() {
    // A handler ending its own connection: the worker sees the stop on its way out; the next
    // Connect or Disconnect from another thread finishes the job.
    if (workerId_.load() == std::this_thread::get_id()) {
        StopRequested = true;
        stop_.Raise();
        return;
    }
    std::lock_guard<std::mutex> hold(lifecycle_);
    DisconnectLocked();
}

void CSocketClient::DisconnectLocked() {
    StopRequested = true;
    stop_.Raise();
    if (worker_.joinable()) {
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            while (!ended_ && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Busy in a handler past the limit: it still uses this object, so wait for it.
            if (!ended_) dlink::Log(2, "SocketClient", "worker still busy 2000 ms after the stop request");
            worker_.join();
            workerId_ = std::thread::id();
        }
        OnDisconnected();
    }
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        socket_.Shutdown();
        socket_.Close();
    }
    Connected = false;
}

bool CSocketClient::WaitStop(int ms) {
    plat::net::WaitItem p{stop_.Handle(), plat::net::kReadable, 0};
    return plat::net::WaitReady(&p, 1, ms) > 0 || StopRequested;
}

void CSocketClient::AdoptSocket(plat::net::Socket s, short events) {
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        socket_ = std::move(s);
    }
    connecting_ = false;
    connectError_ = 0;
    watch_ = events;
}

void CSocketClient::StartConnect() {
    int error = 0;
    plat::net::Socket s = plat::net::StartConnectTcp(PeerText, PeerPort, &error);
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        socket_ = std::move(s);
    }
    connecting_ = socket_.Valid();
    connectError_ = error;
    WatchForConnect();
}

bool CSocketClient::PeerClosed() {
    const bool keepWaiting = OnClose();
    if (!StopRequested) OnDisconnected();
    closed_ = true;
    return keepWaiting;
}

void CSocketClient::Run() {
    workerId_ = std::this_thread::get_id();
    while (!StopRequested) {
        closed_ = false;
        BeginConnect();
        bool failedConnect = !socket_.Valid();
        while (!failedConnect) {
            if (StopRequested) break;
            plat::net::WaitItem fds[2] = {{stop_.Handle(), plat::net::kReadable, 0},
                                          {socket_.Handle(), watch_, 0}};
            const int n = plat::net::WaitReady(fds, 2, 500);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                OnTick(errno);
                break;
            }
            if (n == 0) {
                if (StopRequested || !OnWaitTimeout()) break;
                continue;
            }
            if (fds[0].revents) break;
            const short events = fds[1].revents;
            if (fds[1].revents & plat::net::kInvalid) {
                StopRequested = true;
                OnTick(EBADF);
                break;
            }
            if (connecting_) {
                const int soError = plat::net::SocketError(socket_.Handle());
                connecting_ = false;
                if (soError != 0) {
                    Connected = false;
                    failedConnect = true;
                    break;
                }
                watch_ = plat::net::kReadable | plat::net::kReadHungUp;
                Connected = true;
                OnConnected();
                continue;
            }
            bool keepWaiting = true;
            if (events & plat::net::kReadable)
                keepWaiting = OnRead();
            else if (events & (plat::net::kHungUp | plat::net::kFailed | plat::net::kReadHungUp))
                keepWaiting = PeerClosed();
            if (!keepWaiting) break;
        }
        if (StopRequested) break;
        if (closed_) {
            if (reconnectAfterClose_) {
                if (WaitStop(500)) break;
                continue;
            }
            // The peer ended the connection: idle until the owner connects again.
            while (!WaitStop(500)) OnWaitTimeout();
            break;
        }
        // A refused connect fails at once on this system; pace the retries.
        if (failedConnect && WaitStop(500)) break;
    }
    ended_ = true;
}

CTCPClient::~CTCPClient() { Disconnect(); }

bool CTCPClient::Send(const uint8_t* bytes, int32_t count) {
    std::lock_guard<std::mutex> lock(SendLock());
    if (Handle() < 0) return false;
    if (count > 0) plat::net::Send(Handle(), bytes, size_t(count), plat::net::kNoSignal);
    return true;
}

void CTCPClient::BeginConnect() { StartConnect(); }

bool CTCPClient::OnWaitTimeout() {
    OnTick(0);
    return true;
}

bool CTCPClient::OnClose() {
    Connected = false;
    return false;
}

bool CTCPClient::OnRead() {
    uint8_t buffer[ReceiveSize];
    // A full buffer means more is waiting: read on without a poll in between, a bounded
    // number of times so that a stop is still seen soon.
    for (int reads = 0; reads < 64 && !Stopping(); ++reads) {
        const ssize_t got = plat::net::Receive(Handle(), buffer, sizeof buffer, plat::net::kDontWait);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return PeerClosed();
        if (got > 0) OnReceived(buffer, int32_t(got));
        if (got < ssize_t(sizeof buffer)) break;
    }
    return true;
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

CUDPClient::~CUDPClient() { Disconnect(); }

bool CUDPClient::CreateSocket() {
    // Only the peer's datagrams are taken.
    plat::net::Socket s = plat::net::ConnectUdp(PeerText, PeerPort, nullptr);
    if (!s.Valid()) return false;
    AdoptSocket(std::move(s), plat::net::kReadable);
    return true;
}

bool CUDPClient::Send(const uint8_t* bytes, int32_t count) {
    std::lock_guard<std::mutex> lock(SendLock());
    if (PeerPort == 0 || Handle() < 0) return false;
    plat::net::Send(Handle(), bytes, count > 0 ? size_t(count) : 0, plat::net::kNoSignal);
    return true;
}

void CUDPClient::BeginConnect() {
    if (!IsConnected()) Send(nullptr, 0);  // the hello
}

bool CUDPClient::OnWaitTimeout() {
    if (IsConnected() && NowMs() - lastReceiveMs_.load() > AckTimeoutMs) {
        Connected = false;
        OnDisconnected();
    }
    return false;  // the hello again, unless acknowledged
}

bool CUDPClient::OnRead() {
    const ssize_t n = plat::net::Receive(Handle(), receiveBuffer_, sizeof receiveBuffer_);
    if (n < 0) return true;  // a refused hello, for one
    lastReceiveMs_ = NowMs();
    if (n == 0) {
        if (!IsConnected()) {
            Connected = true;
            OnConnected();
        }
    } else {
        OnReceived(receiveBuffer_, int32_t(n));
    }
    return true;
}
