#include "platform/net/Net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/time.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <thread>

namespace plat::net {

namespace {

// False for a text that is not a dotted IPv4 address.
bool MakeAddress(const std::string& address, uint16_t port, sockaddr_in& a) {
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1;
}

void Signal(int eventFd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void Socket::Shutdown() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool Socket::Close() {
    const bool ok = fd_ < 0 || close(fd_) == 0;
    fd_ = -1;
    return ok;
}

Socket ConnectTcp(const std::string& address, uint16_t port, int timeoutMs, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    // Non-blocking connect, so an absent host costs the time-out and not the kernel's minutes.
    Socket s = StartConnectTcp(address, port, error);
    if (!s.Valid()) return Socket();
    if (*error == EINPROGRESS) {
        pollfd p{s.Handle(), POLLOUT, 0};
        int n;
        do { n = poll(&p, 1, timeoutMs); } while (n < 0 && errno == EINTR);
        if (n == 0) {
            *error = ETIMEDOUT;
            return Socket();
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (n < 0 || getsockopt(s.Handle(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ||
            soError != 0) {
            *error = n < 0 ? errno : soError;
            return Socket();
        }
    }
    const int flags = fcntl(s.Handle(), F_GETFL);
    fcntl(s.Handle(), F_SETFL, flags & ~O_NONBLOCK);
    *error = 0;
    return s;
}

Socket StartConnectTcp(const std::string& address, uint16_t port, int* error) {
    sockaddr_in a;
    if (!MakeAddress(address, port, a)) {
        *error = EINVAL;
        return Socket();
    }
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) {
        *error = errno;
        return Socket();
    }
    if (connect(s.Handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        *error = 0;
        return s;
    }
    *error = errno;
    return *error == EINPROGRESS ? std::move(s) : Socket();
}

bool IsIpv4Address(const std::string& address) {
    sockaddr_in a;
    return MakeAddress(address, 0, a);
}

Socket ConnectUdp(const std::string& address, uint16_t port, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    sockaddr_in a;
    if (!MakeAddress(address, port, a)) {
        *error = EINVAL;
        return Socket();
    }
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.Valid() || connect(s.Handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *error = errno;
        return Socket();
    }
    *error = 0;
    return s;
}

int SocketError(int fd) {
    int soError = 0;
    socklen_t length = sizeof soError;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    return soError;
}

bool SetReceiveBuffer(int fd, int bytes) {
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool SetTimeouts(const Socket& socket, int milliseconds) {
    timeval tv{milliseconds / 1000, static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    return setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           setsockopt(socket.Handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

Listener::Listener() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Listener::~Listener() {
    Close();
    if (wake_ >= 0) close(wake_);
}

bool Listener::Create() {
    socket_ = Socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) return false;
    // A restarted server takes its port back at once instead of after the TIME_WAIT.
    const int on = 1;
    setsockopt(socket_.Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return true;
}

bool Listener::Bind(const std::string& address, uint16_t port) {
    sockaddr_in a;
    if (!MakeAddress(address, port, a)) return false;
    return bind(socket_.Handle(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

Socket BindUdp(const std::string& address, uint16_t port, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    sockaddr_in a;
    if (!MakeAddress(address, port, a)) {
        *error = EINVAL;
        return Socket();
    }
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!s.Valid() || setsockopt(s.Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(s.Handle(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(s.Handle(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        *error = errno;
        return Socket();
    }
    return s;
}

uint16_t LocalPort(const Socket& socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::vector<std::string> HostIpv4Addresses() {
    std::vector<std::string> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) list.emplace_back(text);
    }
    freeifaddrs(all);
    return list;
}

bool Listener::Listen(int backlog) { return listen(socket_.Handle(), backlog) == 0; }

uint16_t Listener::LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket_.Handle(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

Socket Listener::Accept(std::string* peerAddress, uint16_t* peerPort) {
    if (!socket_.Valid() || wake_ < 0) return Socket();
    for (;;) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {socket_.Handle(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Socket();
        }
        if (fds[0].revents) return Socket();
        if (fds[1].revents & (POLLERR | POLLNVAL)) return Socket();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const int fd = accept4(socket_.Handle(), reinterpret_cast<sockaddr*>(&a), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The peer may have gone between the poll and the accept: wait again.
            if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) continue;
            return Socket();
        }
        // Blocking until an event selection makes it non-blocking.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (peerAddress) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            *peerAddress = text;
        }
        if (peerPort) *peerPort = ntohs(a.sin_port);
        return Socket(fd);
    }
}

void Listener::Interrupt() {
    if (wake_ >= 0) Signal(wake_);
}

void Listener::Close() { socket_.Close(); }

struct SocketEvents::Impl {
    Impl(int f, EventObject& w, EventObject& c) : fd(f), writeReady(w), closed(c) {}
    int fd;
    EventObject& writeReady;
    EventObject& closed;
    int wake = -1;
    std::atomic<bool> armed{false};
    std::atomic<bool> quit{false};
    std::thread watcher;

    void Watch() {
        bool open = true;
        while (!quit.load()) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, 0, 0}};
            if (open) fds[1].events = POLLRDHUP | (armed.load() ? POLLOUT : 0);
            if (poll(fds, open ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents) {
                uint64_t v;
                [[maybe_unused]] ssize_t n = read(wake, &v, sizeof v);
            }
            if (!open) continue;
            if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
                open = false;
                closed.Set();
                writeReady.Set();
            } else if (fds[1].revents & POLLOUT) {
                armed = false;
                writeReady.Set();
            }
        }
    }
};

SocketEvents::SocketEvents(Socket& socket, EventObject& writeReady, EventObject& closed)
    : impl_(std::make_unique<Impl>(socket.Handle(), writeReady, closed)) {
    fcntl(impl_->fd, F_SETFL, fcntl(impl_->fd, F_GETFL) | O_NONBLOCK);
    impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0) return;
    writeReady.Set();  // a new connection can be written to
    try {
        impl_->watcher = std::thread([this] { impl_->Watch(); });
    } catch (...) {
        close(impl_->wake);
        impl_->wake = -1;
    }
}

SocketEvents::~SocketEvents() {
    if (impl_->watcher.joinable()) {
        impl_->quit = true;
        Signal(impl_->wake);
        impl_->watcher.join();
    }
    if (impl_->wake >= 0) close(impl_->wake);
}

bool SocketEvents::Watching() const { return impl_->watcher.joinable(); }

SendStatus SocketEvents::Send(const void* data, size_t size, size_t* sent) {
    *sent = 0;
    const ssize_t n = send(impl_->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        *sent = static_cast<size_t>(n);
        return SendStatus::Ok;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        impl_->armed = true;
        Signal(impl_->wake);  // the watcher waits for room from now on
        return SendStatus::WouldBlock;
    }
    return SendStatus::Failed;
}

}  // namespace plat::net
