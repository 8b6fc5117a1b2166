/*
 * Carries commands and data over one IPv4 socket, as a TCP stream or as UDP datagrams exchanged
 * with a single peer. Connect closes the previous socket, opens a new one and must succeed before
 * Send or Receive, which return -1 without a socket. Both kinds send through SendEvery and repeat
 * calls interrupted by a signal. Failed calls leave their errno in lastError_. Close reads away
 * what is still queued before it releases the socket.
 */
#include "detectors/KYControl/command/KYSocket.h"

#include <cerrno>
#include <cstdlib>

#include "detectors/KYControl/command/KYLog.h"
#include "platform/net/Io.h"

namespace {

// Sets the whole endpoint even when it fails, with address 0 and the given port; a null text is
// refused.
bool ToAddress(const char* ip, uint16_t port, plat::net::Ipv4Endpoint* out) {
    *out = plat::net::Ipv4Endpoint{0, port};
    return ip && plat::net::ParseIpv4(ip, out->address);
}

int SetReceiveTimeout(int fd, uint32_t ms) { return plat::net::SetReceiveTimeout(fd, ms) ? 1 : 0; }

// Sends every byte (to `to` when given); -1 with errno kept on an error.
int SendEvery(int fd, const char* data, uint16_t length, const plat::net::Ipv4Endpoint* to,
              int* error) {
    size_t sent = 0;
    // A stream may take only part of the data: if 6 of 10 bytes go, the next round sends the other
    // 4. With length 0 nothing is sent and the result is 0.
    while (sent < length) {
        const ssize_t n =
                to ? plat::net::SendTo(fd, data + sent, length - sent, *to, plat::net::kNoSignal)
                   : plat::net::Send(fd, data + sent, length - sent, plat::net::kNoSignal);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            // Also returned when an earlier round already sent part of the data.
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return length;
}

int DropQueued(const plat::net::Socket& socket) {
    if (!socket.Valid()) return 0;
    int dropped = 0;
    char drop[256];
    for (;;) {
        const ssize_t n = plat::net::Receive(socket.Handle(), drop, sizeof drop, plat::net::kDontWait);
        // Ends on an empty queue, an error or a closed stream alike, and returns what was dropped
        // so far.
        if (n <= 0) return dropped;
        dropped += static_cast<int>(n);
    }
}

// After the receiving side is shut, what is still queued is read and dropped.
void DrainShut(int fd) {
    char drop[10];
    while (plat::net::Receive(fd, drop, sizeof drop, plat::net::kDontWait) > 0) {
    }
}

}  // namespace

int CTCPSocket::Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) {
    // The old connection goes first, so a failed Connect leaves no socket open.
    socket_.Close();
    connected_ = 0;
    plat::net::Ipv4Endpoint to;
    socket_ = plat::net::OpenIpv4(plat::net::Transport::Stream);
    if (!socket_.Valid()) {
        lastError_ = errno;
        return 0;
    }
    bool connected = false;
    if (ToAddress(ip, port, &to)) {
        do {
            connected = plat::net::ConnectIpv4(socket_.Handle(), to);
        } while (!connected && errno == EINTR);
    } else {
        // Gives an unreadable address an error number, so the shared failure path below can report
        // it.
        errno = EINVAL;
    }
    if (!connected) {
        // Saved at once, because closing the socket or logging may change errno.
        lastError_ = errno;
        socket_.Close();
        KYGlobalLog().Log(CLog::kError,
                          KYGlobalLog().Format("TCP socket failed connetting %s", ip ? ip : "").c_str());
        return 0;
    }
    // Lets short command frames go out at once instead of waiting to be joined with later data. A
    // failure of this or of the buffer size does not fail the connection.
    plat::net::SetNoDelay(socket_.Handle());
    plat::net::SetReceiveBuffer(socket_.Handle(), static_cast<int>(receiveBuffer));
    connected_ = 1;
    KYGlobalLog().Log(CLog::kInfo,
                      KYGlobalLog().Format("TCP socket succeed in connectting %s", ip).c_str());
    return 1;
}

int CTCPSocket::Send(const char* data, uint16_t length) {
    if (!socket_.Valid()) return -1;
    return SendEvery(socket_.Handle(), data, length, nullptr, &lastError_);
}

// Returns what one read delivers, which may be less than length. 0 means the peer ended the
// stream, and lastError_ then stays as it was.
int CTCPSocket::Receive(char* buffer, uint32_t length) {
    if (!socket_.Valid()) return -1;
    ssize_t n;
    do {
        n = plat::net::Receive(socket_.Handle(), buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) lastError_ = errno;
    return static_cast<int>(n);
}

void CTCPSocket::Close() {
    if (socket_.Valid()) {
        // Closing a TCP socket with unread bytes can make the system reset the connection, so
        // receiving is shut and the queue emptied first.
        plat::net::ShutdownReceiving(socket_.Handle());
        DrainShut(socket_.Handle());
        socket_.Close();
    }
    connected_ = 0;
    KYGlobalLog().Log(CLog::kInfo, "TCP socket closed");
}

int CTCPSocket::SetTimeout(uint32_t ms) {
    timeoutMs_ = ms;
    if (!socket_.Valid()) return 0;
    // Acts on the socket open now, so call it after Connect; without a socket the result is 0.
    return SetReceiveTimeout(socket_.Handle(), ms);
}

CUDPSocket::~CUDPSocket() {
    // An endpoint that is not connected skips Close and so logs no warning.
    if (connected_) Close();
}

// Opens no stream: it binds the local port with the same number as the peer's and remembers the
// peer for Send and Receive.
int CUDPSocket::Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) {
    socket_.Close();
    connected_ = 0;
    plat::net::Ipv4Endpoint peer;
    if (!ToAddress(ip, port, &peer)) {
        lastError_ = EINVAL;
        return 0;
    }
    socket_ = plat::net::OpenIpv4(plat::net::Transport::Datagram);
    if (!socket_.Valid()) {
        lastError_ = errno;
        return 0;
    }
    // Every local address, unless the setting names one (tests keep to loopback with it).
    plat::net::Ipv4Endpoint local{plat::net::kIpv4Any, port};
    // An empty variable counts as not set.
    if (const char* bind = std::getenv(kUdpBindVariable); bind && *bind)
        plat::net::ParseIpv4(bind, local.address);
    if (!plat::net::BindIpv4(socket_.Handle(), local)) {
        lastError_ = errno;
        KYGlobalLog().Log(CLog::kError,
                          KYGlobalLog().Format("Bind failed with error %d", lastError_).c_str());
        socket_.Close();
        return 0;
    }
    peer_ = peer;
    // Only a warning: the endpoint goes on with the buffer size the system gave it.
    if (!plat::net::SetReceiveBuffer(socket_.Handle(), static_cast<int>(receiveBuffer)))
        KYGlobalLog().Log(CLog::kWarning,
                          KYGlobalLog().Format("setsockopt(SO_RCVBUF) failed with error %d", errno).c_str());
    // Applies the stored time-out, so SetTimeout also works before Connect; 10000 ms holds if it
    // was not called.
    SetReceiveTimeout(socket_.Handle(), timeoutMs_);
    connected_ = 1;
    return 1;
}

int CUDPSocket::Send(const char* data, uint16_t length) {
    if (!socket_.Valid()) return -1;
    return SendEvery(socket_.Handle(), data, length, &peer_, &lastError_);
}

int CUDPSocket::Receive(char* buffer, uint32_t length) {
    if (!socket_.Valid()) return -1;
    for (;;) {
        plat::net::Ipv4Endpoint from;
        const ssize_t n = plat::net::ReceiveFrom(socket_.Handle(), buffer, length, &from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lastError_ = errno;
            return -1;
        }
        // Only the address is compared, not the port, so that an answer from another port gets
        // through.
        if (from.address != peer_.address) {
            KYGlobalLog().Log(CLog::kWarning,
                              KYGlobalLog()
                                      .Format("UDP datagram from %s dropped",
                                              plat::net::Ipv4Text(from.address).c_str())
                                      .c_str());
            continue;
        }
        // Later sends go to this port too: after an answer from port 4001, the next Send goes to
        // 4001.
        peer_.port = from.port;  // the detector may answer from another port
        return static_cast<int>(n);
    }
}

void CUDPSocket::Close() {
    if (socket_.Valid()) {
        // The queue is emptied only for an endpoint that Connect completed; the socket is released
        // either way.
        if (connected_) {
            plat::net::ShutdownReceiving(socket_.Handle());
            DrainShut(socket_.Handle());
        }
        socket_.Close();
    } else {
        KYGlobalLog().Log(CLog::kWarning, "DisConnect m_socket is invalid");
    }
    connected_ = 0;
}

int CUDPSocket::SetTimeout(uint32_t ms) {
    timeoutMs_ = ms;
    if (!socket_.Valid()) return 0;
    return SetReceiveTimeout(socket_.Handle(), ms);
}

// Leaves lastError_ alone, even when the read ends on an error.
int CTCPSocket::DropPending() { return DropQueued(socket_); }
int CUDPSocket::DropPending() { return DropQueued(socket_); }
