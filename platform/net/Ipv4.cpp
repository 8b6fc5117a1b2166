#include "platform/net/Ipv4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>

namespace plat::net {

namespace {

sockaddr_in Address(const Ipv4Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = e.address;
    return a;
}

Ipv4Endpoint Endpoint(const sockaddr_in& a) { return {a.sin_addr.s_addr, ntohs(a.sin_port)}; }

bool SetFlag(int fd, int level, int option) {
    const int one = 1;
    return setsockopt(fd, level, option, &one, sizeof one) == 0;
}

bool SetTime(int fd, int option, uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

uint32_t Ipv4Loopback() { return htonl(INADDR_LOOPBACK); }
uint32_t Ipv4ToHost(uint32_t wire) { return ntohl(wire); }
uint32_t Ipv4ToWire(uint32_t host) { return htonl(host); }

bool ParseIpv4(const char* text, uint32_t& address) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    address = a.s_addr;
    return true;
}

std::string Ipv4Text(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

Socket OpenIpv4(Transport transport, bool nonBlocking) {
    const int type = (transport == Transport::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC |
                     (nonBlocking ? SOCK_NONBLOCK : 0);
    return Socket(socket(AF_INET, type, 0));
}

bool BindIpv4(int fd, const Ipv4Endpoint& local) {
    const sockaddr_in a = Address(local);
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool ConnectIpv4(int fd, const Ipv4Endpoint& peer) {
    const sockaddr_in a = Address(peer);
    return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

Socket AcceptIpv4(int fd, Ipv4Endpoint* peer) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    Socket s(accept4(fd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC));
    if (s.Valid() && peer) *peer = Endpoint(a);
    return s;
}

static_assert(kMaxBacklog == SOMAXCONN);

bool ListenIpv4(int fd, int backlog) { return listen(fd, backlog) == 0; }

bool LocalEndpoint(int fd, Ipv4Endpoint& local) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
    local = Endpoint(a);
    return true;
}

ssize_t SendTo(int fd, const void* data, size_t size, const Ipv4Endpoint& to, int flags) {
    const sockaddr_in a = Address(to);
    return sendto(fd, data, size, flags, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

ssize_t ReceiveFrom(int fd, void* data, size_t size, Ipv4Endpoint* from, int flags) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const ssize_t n = recvfrom(fd, data, size, flags, reinterpret_cast<sockaddr*>(&a), &length);
    if (n >= 0 && from) *from = Endpoint(a);
    return n;
}

ssize_t ReceiveFrom(int fd, void* header, size_t headerSize, void* body, size_t bodySize,
                    Ipv4Endpoint* from, int flags) {
    iovec parts[2] = {{header, headerSize}, {body, bodySize}};
    sockaddr_in a{};
    msghdr message{};
    message.msg_name = &a;
    message.msg_namelen = sizeof a;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t n = recvmsg(fd, &message, flags);
    if (n >= 0 && from) *from = Endpoint(a);
    return n;
}

bool IsMulticast(uint32_t address) { return IN_MULTICAST(ntohl(address)); }

bool JoinMulticastGroup(int fd, uint32_t group) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool SetNoDelay(int fd) { return SetFlag(fd, IPPROTO_TCP, TCP_NODELAY); }
bool SetReuseAddress(int fd) { return SetFlag(fd, SOL_SOCKET, SO_REUSEADDR); }
bool SetBroadcast(int fd) { return SetFlag(fd, SOL_SOCKET, SO_BROADCAST); }
bool SetReceiveTimeout(int fd, uint32_t milliseconds) { return SetTime(fd, SO_RCVTIMEO, milliseconds); }
bool SetSendTimeout(int fd, uint32_t milliseconds) { return SetTime(fd, SO_SNDTIMEO, milliseconds); }

int ReceiveBufferSize(int fd) {
    int granted = -1;
    socklen_t length = sizeof granted;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 ? granted : -1;
}

bool ShutdownReceiving(int fd) { return shutdown(fd, SHUT_RD) == 0; }

bool ResolveIpv4(const std::string& host, std::string& dotted) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool ok = false;
    if (!host.empty() && getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN];
        const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) {
            dotted = text;
            ok = true;
        }
    }
    if (found) freeaddrinfo(found);
    return ok;
}

Socket ConnectTcpHost(const std::string& host, uint16_t port, const std::string& localAddress,
                      uint32_t timeoutMs, ConnectFailure* failure) {
    ConnectFailure dummy;
    if (!failure) failure = &dummy;
    *failure = ConnectFailure{};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0) {
        failure->stage = ConnectFailure::kResolve;
        failure->resolverError = r;
        failure->resolverSystem = r == EAI_SYSTEM;
        failure->error = r == EAI_SYSTEM ? errno : 0;
        return Socket();
    }
    if (!found) {
        failure->stage = ConnectFailure::kNothingFound;
        return Socket();
    }
    Socket s(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (!s.Valid()) {
        failure->stage = ConnectFailure::kSocket;
        failure->error = errno;
        freeaddrinfo(found);
        return Socket();
    }
    SetReuseAddress(s.Handle());
    SetReceiveTimeout(s.Handle(), timeoutMs);
    SetSendTimeout(s.Handle(), timeoutMs);
    if (!localAddress.empty()) {
        uint32_t local = 0;
        errno = 0;
        if (!ParseIpv4(localAddress.c_str(), local) || !BindIpv4(s.Handle(), {local, 0})) {
            failure->stage = ConnectFailure::kBind;
            failure->error = errno ? errno : EINVAL;
            freeaddrinfo(found);
            return Socket();
        }
    }
    if (connect(s.Handle(), found->ai_addr, found->ai_addrlen) != 0) {
        failure->stage = ConnectFailure::kConnect;
        failure->error = errno;
        freeaddrinfo(found);
        return Socket();
    }
    freeaddrinfo(found);
    return s;
}

}  // namespace plat::net
