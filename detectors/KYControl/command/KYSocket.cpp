#include "detectors/KYControl/command/KYSocket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>

#include "detectors/KYControl/command/KYLog.h"

namespace {

bool ToAddress(const char* ip, uint16_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return ip && ::inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

int SetReceiveTimeout(int fd, uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 1 : 0;
}

// Sends every byte (to `to` when given); -1 with errno kept on an error.
int SendEvery(int fd, const char* data, uint16_t length, const sockaddr_in* to, int* error) {
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n =
                to ? ::sendto(fd, data + sent, length - sent, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(to), sizeof *to)
                   : ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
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
        const ssize_t n = ::recv(socket.Handle(), drop, sizeof drop, MSG_DONTWAIT);
        if (n <= 0) return dropped;
        dropped += static_cast<int>(n);
    }
}

// After the receiving side is shut, what is still queued is read and dropped.
void DrainShut(int fd) {
    char drop[10];
    while (::recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

int CTCPSocket::Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) {
    socket_.Close();
    connected_ = 0;
    sockaddr_in to{};
    socket_ = plat::net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) {
        lastError_ = errno;
        return 0;
    }
    int rc = -1;
    if (ToAddress(ip, port, &to)) {
        do {
            rc = ::connect(socket_.Handle(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (rc < 0 && errno == EINTR);
    } else {
        errno = EINVAL;
    }
    if (rc != 0) {
        lastError_ = errno;
        socket_.Close();
        KYGlobalLog().Log(CLog::kError,
                          KYGlobalLog().Format("TCP socket failed connetting %s", ip ? ip : "").c_str());
        return 0;
    }
    const int one = 1;
    ::setsockopt(socket_.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int size = static_cast<int>(receiveBuffer);
    ::setsockopt(socket_.Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    connected_ = 1;
    KYGlobalLog().Log(CLog::kInfo,
                      KYGlobalLog().Format("TCP socket succeed in connectting %s", ip).c_str());
    return 1;
}

int CTCPSocket::Send(const char* data, uint16_t length) {
    if (!socket_.Valid()) return -1;
    return SendEvery(socket_.Handle(), data, length, nullptr, &lastError_);
}

int CTCPSocket::Receive(char* buffer, uint32_t length) {
    if (!socket_.Valid()) return -1;
    ssize_t n;
    do {
        n = ::recv(socket_.Handle(), buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) lastError_ = errno;
    return static_cast<int>(n);
}

void CTCPSocket::Close() {
    if (socket_.Valid()) {
        ::shutdown(socket_.Handle(), SHUT_RD);
        DrainShut(socket_.Handle());
        socket_.Close();
    }
    connected_ = 0;
    KYGlobalLog().Log(CLog::kInfo, "TCP socket closed");
}

int CTCPSocket::SetTimeout(uint32_t ms) {
    timeoutMs_ = ms;
    if (!socket_.Valid()) return 0;
    return SetReceiveTimeout(socket_.Handle(), ms);
}

CUDPSocket::~CUDPSocket() {
    if (connected_) Close();
}

int CUDPSocket::Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) {
    socket_.Close();
    connected_ = 0;
    sockaddr_in peer{};
    if (!ToAddress(ip, port, &peer)) {
        lastError_ = EINVAL;
        return 0;
    }
    socket_ = plat::net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) {
        lastError_ = errno;
        return 0;
    }
    // Every local address, unless the setting names one (tests keep to loopback with it).
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (const char* bind = std::getenv(kUdpBindVariable); bind && *bind)
        ::inet_pton(AF_INET, bind, &local.sin_addr);
    if (::bind(socket_.Handle(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lastError_ = errno;
        KYGlobalLog().Log(CLog::kError,
                          KYGlobalLog().Format("Bind failed with error %d", lastError_).c_str());
        socket_.Close();
        return 0;
    }
    peer_ = peer;
    const int size = static_cast<int>(receiveBuffer);
    if (::setsockopt(socket_.Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        KYGlobalLog().Log(CLog::kWarning,
                          KYGlobalLog().Format("setsockopt(SO_RCVBUF) failed with error %d", errno).c_str());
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
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(socket_.Handle(), buffer, length, 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lastError_ = errno;
            return -1;
        }
        if (from.sin_addr.s_addr != peer_.sin_addr.s_addr) {
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            KYGlobalLog().Log(CLog::kWarning,
                              KYGlobalLog().Format("UDP datagram from %s dropped", text).c_str());
            continue;
        }
        peer_.sin_port = from.sin_port;  // the detector may answer from another port
        return static_cast<int>(n);
    }
}

void CUDPSocket::Close() {
    if (socket_.Valid()) {
        if (connected_) {
            ::shutdown(socket_.Handle(), SHUT_RD);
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

int CTCPSocket::DropPending() { return DropQueued(socket_); }
int CUDPSocket::DropPending() { return DropQueued(socket_); }
