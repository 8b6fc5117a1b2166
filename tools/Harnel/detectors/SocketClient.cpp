/*
 * Drives a TCP or UDP socket from a worker thread that reacts to poll results. Start sets up the
 * peer address, the stop event and, for UDP, the socket, then launches Run. Each outer round of
 * Run calls the derived Connect; the inner loop then turns events into OnReadable, Idle or
 * OnClose, whose results decide whether another round begins. TCP makes a new socket every round,
 * while UDP keeps one and uses the rounds to repeat its hello.
 */
#include "tools/Harnel/detectors/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace harnel {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

CSocketClient::CSocketClient() = default;

CSocketClient::~CSocketClient() { Stop(); }

bool CSocketClient::Start(const std::string& address, uint16_t port) {
    Stop();
    peer_ = {};
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(port);
    // Only a dotted IPv4 address passes; a host name is not looked up and gives false.
    if (inet_pton(AF_INET, address.c_str(), &peer_.sin_addr) != 1) return false;
    address_ = address;
    port_ = port;
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0) return false;
    if (!CreateSocket()) {
        Stop();
        return false;
    }
    // Stop above left the flag set, so it has to be cleared before the thread exists, or Run would
    // end at once.
    stop_ = false;
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

// Can be called repeatedly, also after a half-finished Start: each descriptor is closed only if
// open and then set to -1. The join comes before the closes because the worker polls both
// descriptors without the lock.
void CSocketClient::Stop() {
    stop_ = true;
    if (stopEvent_ >= 0) {
        const uint64_t one = 1;
        (void)!write(stopEvent_, &one, sizeof one);
    }
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard<std::mutex> hold(socketLock_);
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
    }
    if (stopEvent_ >= 0) close(stopEvent_);
    stopEvent_ = -1;
    connected_ = false;
}

// A sleep that a stop cuts short: nobody reads the event's counter, so once written it stays
// readable and ends every later poll too.
bool CSocketClient::Pause(int ms) {
    pollfd wait{stopEvent_, POLLIN, 0};
    poll(&wait, 1, ms);
    return stop_.load();
}

void CSocketClient::Run() {
    while (!stop_) {
        closed_ = false;
        Connect();
        bool again = false;
        while (!again && !stop_) {
            pollfd fds[2] = {{stopEvent_, POLLIN, 0}, {socket_, watch_, 0}};
            // Without a socket only the stop event is watched, so the 500 ms timeout becomes the
            // delay before the next attempt.
            const int ready = poll(fds, socket_ >= 0 ? 2 : 1, 500);
            if (stop_) return;
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;  // the wait itself failed: the worker ends
            }
            if (ready == 0 || socket_ < 0) {
                if (socket_ < 0 || !Idle()) again = true;
                continue;
            }
            const short got = fds[1].revents;
            if (connecting_ && (got & (POLLOUT | POLLERR | POLLHUP))) {
                connecting_ = false;
                int error = 0;
                socklen_t size = sizeof error;
                // Writability alone does not mean success: a non-blocking connect also wakes poll
                // when it fails, and SO_ERROR holds the outcome.
                getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error == 0 && !(got & POLLERR)) {
                    watch_ = POLLIN;
                    connected_ = true;
                    OnConnected();
                } else {
                    connected_ = false;
                    again = true;
                    if (Pause(500)) return;
                }
                continue;
            }
            if (got & (POLLIN | POLLERR | POLLHUP)) {
                const bool keep = (got & POLLIN) ? OnReadable() : false;
                if (closed_ || (!keep && (got & (POLLERR | POLLHUP)))) {
                    const bool stay = OnClose();
                    if (!stop_) OnDisconnected();
                    if (!stay) {
                        again = true;
                        if (Pause(500)) return;
                    }
                }
            }
        }
    }
}

// True says that a socket was there, not that the bytes went out. MSG_NOSIGNAL keeps a closed peer
// from raising SIGPIPE.
bool CTCPClient::Send(const uint8_t* bytes, int length) {
    std::lock_guard<std::mutex> hold(socketLock_);
    if (socket_ < 0) return false;
    (void)!send(socket_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    return true;
}

void CTCPClient::Connect() {
    {
        // The lock keeps a Send on another thread from using a descriptor number that was just
        // closed.
        std::lock_guard<std::mutex> hold(socketLock_);
        if (socket_ >= 0) close(socket_);
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (socket_ < 0) return;
    const int result = connect(socket_, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
    connecting_ = true;
    WaitFor(POLLOUT);
    if (result != 0 && errno != EINPROGRESS) {
        // Refused at once: the socket reports the error on the next wait.
        WaitFor(POLLOUT);
    }
}

bool CTCPClient::OnClose() {
    SetConnected(false);
    return false;
}

bool CTCPClient::OnReadable() {
    uint8_t bytes[1536];
    const ssize_t n = recv(socket_, bytes, sizeof bytes, 0);
    if (n > 0) {
        // Pieces follow the stream, not the sender's messages: 4000 waiting bytes take at least
        // three calls (1536, 1536, 928).
        OnData(bytes, static_cast<int>(n));
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) MarkClosed();
    return false;
}

bool CUDPClient::CreateSocket() {
    std::lock_guard<std::mutex> hold(socketLock_);
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return false;
    // Only the detector's datagrams are taken.
    return connect(socket_, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) == 0;
}

bool CUDPClient::Send(const uint8_t* bytes, int length) {
    std::lock_guard<std::mutex> hold(socketLock_);
    if (port_ == 0 || socket_ < 0) return false;
    (void)!send(socket_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    return true;
}

void CUDPClient::Connect() {
    WaitFor(POLLIN);
    if (!IsConnected()) Send(nullptr, 0);  // the hello
}

// Returning false makes Run start a new round after each quiet 500 ms, and Connect then repeats
// the hello while unacknowledged. Silence of exactly 5000 ms still counts as connected; 5001 ms
// does not.
bool CUDPClient::Idle() {
    if (IsConnected() && NowMs() - lastReceiveTick_.load() > 5000) {
        SetConnected(false);
        OnDisconnected();
    }
    return false;
}

bool CUDPClient::OnReadable() {
    const ssize_t n = recv(socket_, receiveBuffer_, sizeof receiveBuffer_, 0);
    if (n < 0) return true;  // a refused hello, for one
    lastReceiveTick_ = NowMs();
    // For UDP 0 bytes is an empty datagram, the answer to the hello, and not a close as in TCP.
    // Datagrams with data go to OnData even before that answer and do not set the flag.
    if (n == 0) {
        if (!IsConnected()) {
            SetConnected(true);
            OnConnected();
        }
    } else {
        OnData(receiveBuffer_, static_cast<int>(n));
    }
    return true;
}

}  // namespace harnel
