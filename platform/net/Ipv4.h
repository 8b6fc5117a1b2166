#pragma once
// IPv4 sockets in the shapes the detector libraries and the diagnostics tool use: endpoints,
// stream and datagram sockets, their options, datagrams to and from an endpoint.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/Net.h"

namespace plat::net {

// An address as the wire holds it (network byte order) and a port in host order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};
inline constexpr uint32_t kIpv4Any = 0;               // 0.0.0.0
inline constexpr uint32_t kIpv4Broadcast = 0xFFFFFFFFu;  // 255.255.255.255
uint32_t Ipv4Loopback();                              // 127.0.0.1
// Between host order and the wire's order.
uint32_t Ipv4ToHost(uint32_t wire);
uint32_t Ipv4ToWire(uint32_t host);
// False for text that is no dotted IPv4 address.
bool ParseIpv4(const char* text, uint32_t& address);
std::string Ipv4Text(uint32_t address);

enum class Transport { Stream, Datagram };
// A socket that child programs do not inherit; invalid with errno.
Socket OpenIpv4(Transport transport, bool nonBlocking = false);
// One bind, connect or accept: false (invalid) with errno.
bool BindIpv4(int fd, const Ipv4Endpoint& local);
bool ConnectIpv4(int fd, const Ipv4Endpoint& peer);
Socket AcceptIpv4(int fd, Ipv4Endpoint* peer = nullptr);
// Listens on a bound stream socket; the longest backlog the system allows by default.
inline constexpr int kMaxBacklog = 4096;
bool ListenIpv4(int fd, int backlog = kMaxBacklog);
bool LocalEndpoint(int fd, Ipv4Endpoint& local);
// Datagrams: the bytes moved, -1 with errno. ReceiveFrom takes a header and a body in one
// datagram when `body` is given (the header's bytes first).
ssize_t SendTo(int fd, const void* data, size_t size, const Ipv4Endpoint& to, int flags = 0);
ssize_t ReceiveFrom(int fd, void* data, size_t size, Ipv4Endpoint* from, int flags = 0);
ssize_t ReceiveFrom(int fd, void* header, size_t headerSize, void* body, size_t bodySize,
                    Ipv4Endpoint* from, int flags = 0);

// True for a multicast group's address (224.0.0.0/4).
bool IsMulticast(uint32_t address);
// Joins the group on every interface; false with errno.
bool JoinMulticastGroup(int fd, uint32_t group);

// Options: false with errno when the system refuses one.
bool SetNoDelay(int fd);
bool SetReuseAddress(int fd);
bool SetBroadcast(int fd);
bool SetReceiveTimeout(int fd, uint32_t milliseconds);
bool SetSendTimeout(int fd, uint32_t milliseconds);
// The receive buffer the system granted; -1 when it cannot tell.
int ReceiveBufferSize(int fd);
bool ShutdownReceiving(int fd);

// The host's first IPv4 address (a name the resolver knows, or dotted text), dotted; false
// when it has none.
bool ResolveIpv4(const std::string& host, std::string& dotted);

// What a blocking connect by host name failed at, and why.
struct ConnectFailure {
    enum Stage { kNone, kResolve, kNothingFound, kSocket, kBind, kConnect } stage = kNone;
    int error = 0;          // errno (0 when the system gave none)
    int resolverError = 0;  // the resolver's code at kResolve
    bool resolverSystem = false;  // the resolver failed on a system error (error holds it)
};
// A blocking TCP connection to host:port (a name or an address, the resolver's first answer),
// from `localAddress` (dotted IPv4) unless it is empty, its address reuse on and its send and
// receive time-outs `timeoutMs` set before the connect; invalid with *failure filled.
Socket ConnectTcpHost(const std::string& host, uint16_t port, const std::string& localAddress,
                      uint32_t timeoutMs, ConnectFailure* failure);

}  // namespace plat::net
