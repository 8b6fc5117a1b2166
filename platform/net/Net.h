#pragma once
// BSD sockets in the shapes the system's servers use: a listen socket whose accept a stop
// wakes, non-blocking sends, and a connection's write-ready and close notifications as
// events.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

namespace plat::net {

// Owner of one socket descriptor; move-only, closes on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Handle() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Shutdown();  // both directions
    bool Close();     // false when the system reported a failure of the close

private:
    int fd_ = -1;
};

// TCP (IPv4) listen socket. Accept waits until a peer connects or Interrupt is called.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Create();
    int Handle() const { return socket_.Handle(); }
    // address: dotted IPv4 ("0.0.0.0" for every local address). False on a bad address too.
    bool Bind(const std::string& address, uint16_t port);
    bool Listen(int backlog);
    // The port actually bound (the chosen one after binding port 0), 0 when not bound.
    uint16_t LocalPort() const;
    // One connection; an invalid socket on failure or once interrupted.
    Socket Accept(std::string* peerAddress = nullptr, uint16_t* peerPort = nullptr);
    // From any thread: a waiting Accept and every later one fail.
    void Interrupt();
    void Close();

private:
    Socket socket_;
    int wake_ = -1;  // eventfd, readable once interrupted
};

// A blocking TCP (IPv4) client connection to address:port, given up after timeoutMs; an
// invalid socket on failure with *error set to the errno.
Socket ConnectTcp(const std::string& address, uint16_t port, int timeoutMs, int* error);
// A non-blocking TCP (IPv4) socket whose connect to address:port has been started: *error is
// 0 when it connected at once, EINPROGRESS while it goes on (the socket turns writable when
// done, SO_ERROR tells how); on any other errno the socket is invalid.
Socket StartConnectTcp(const std::string& address, uint16_t port, int* error);
// True for a dotted IPv4 address.
bool IsIpv4Address(const std::string& address);
// A non-blocking UDP (IPv4) socket connected to address:port, so that only that peer's
// datagrams arrive; invalid on failure with *error set to the errno (EINVAL for a bad address).
Socket ConnectUdp(const std::string& address, uint16_t port, int* error);
// The error a socket has met (a finished non-blocking connect's result), 0 for none.
int SocketError(int fd);
// The size of a socket's receive buffer (the system doubles it for its own bookkeeping).
bool SetReceiveBuffer(int fd, int bytes);
// Receive and send time-outs of a blocking socket.
bool SetTimeouts(const Socket& socket, int milliseconds);

// A UDP (IPv4) socket bound to address:port (port 0 picks one), non-blocking; invalid on
// failure with *error set to the errno. Broadcasts may be sent and received.
Socket BindUdp(const std::string& address, uint16_t port, int* error);
// The local port of a bound socket, 0 when unbound.
uint16_t LocalPort(const Socket& socket);
// The host's IPv4 interface addresses, dotted, loopback included, in interface order.
std::vector<std::string> HostIpv4Addresses();

enum class SendStatus { Ok, WouldBlock, Failed };

// A connection's notifications as events, as a socket's event selection sets them: the
// write-ready event once at the start and again whenever the socket has room after a send
// would have blocked; the close event when the peer closes or the connection fails (which
// sets the write-ready event too, so that no write wait outlives the connection). Makes the
// socket non-blocking; a watcher thread lives as long as this object.
class SocketEvents {
public:
    SocketEvents(Socket& socket, EventObject& writeReady, EventObject& closed);
    ~SocketEvents();
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    bool Watching() const;  // false when the watcher could not be started
    // Non-blocking send of up to size bytes; *sent gets the bytes taken (0 unless Ok).
    SendStatus Send(const void* data, size_t size, size_t* sent);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::net
