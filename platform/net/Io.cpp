#include "platform/net/Io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <mutex>

namespace plat::net {

static_assert(kReadable == POLLIN && kWritable == POLLOUT && kFailed == POLLERR &&
              kHungUp == POLLHUP && kInvalid == POLLNVAL && kReadHungUp == POLLRDHUP);
static_assert(sizeof(WaitItem) == sizeof(pollfd) && offsetof(WaitItem, fd) == offsetof(pollfd, fd) &&
              offsetof(WaitItem, events) == offsetof(pollfd, events) &&
              offsetof(WaitItem, revents) == offsetof(pollfd, revents));
static_assert(kPeek == MSG_PEEK && kDontWait == MSG_DONTWAIT && kWaitAll == MSG_WAITALL &&
              kNoSignal == MSG_NOSIGNAL);

int WaitReady(WaitItem* items, size_t count, int timeoutMs) {
    return poll(reinterpret_cast<pollfd*>(items), nfds_t(count), timeoutMs);
}

ssize_t Receive(int fd, void* buffer, size_t size, int flags) { return recv(fd, buffer, size, flags); }

ssize_t Send(int fd, const void* data, size_t size, int flags) { return send(fd, data, size, flags); }

bool ShutdownSending(int fd) { return shutdown(fd, SHUT_WR) == 0; }

bool ShutdownBoth(int fd) { return shutdown(fd, SHUT_RDWR) == 0; }

void CloseDescriptor(int fd) {
    if (fd >= 0) close(fd);
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() { CloseDescriptor(fd_); }

void WakeSignal::Raise() {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
}

void WakeSignal::Clear() {
    uint64_t count = 0;
    if (fd_ >= 0) (void)!read(fd_, &count, sizeof count);
}

}  // namespace plat::net
