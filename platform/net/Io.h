#pragma once
// Descriptors of sockets, pipes and wake-ups: waits for their readiness, sends and receives,
// shut-downs, and a wake-up signal that a wait can include.
#include <sys/types.h>

#include <cstddef>

namespace plat::net {

// What a wait asks for and what it found (the system's poll events).
inline constexpr short kReadable = 0x001;
inline constexpr short kWritable = 0x004;
inline constexpr short kFailed = 0x008;
inline constexpr short kHungUp = 0x010;
inline constexpr short kInvalid = 0x020;
inline constexpr short kReadHungUp = 0x2000;  // the peer ended its sending side

struct WaitItem {
    int fd;         // negative: the item is left out
    short events;   // asked for
    short revents;  // found
};
// Waits until an item is ready or timeoutMs passed (-1: no limit): the number of ready items,
// 0 after the time, -1 with errno (EINTR when a signal came in between).
int WaitReady(WaitItem* items, size_t count, int timeoutMs);

// Send and receive flags (the system's values).
inline constexpr int kPeek = 0x2;
inline constexpr int kDontWait = 0x40;
inline constexpr int kWaitAll = 0x100;
inline constexpr int kNoSignal = 0x4000;  // a peer that has gone fails the send, no SIGPIPE

// Bytes moved; 0 when the peer has ended (receive); -1 with errno.
ssize_t Receive(int fd, void* buffer, size_t size, int flags = 0);
ssize_t Send(int fd, const void* data, size_t size, int flags = 0);
// Ends the sending side (the peer reads its end) or both sides of a connection.
bool ShutdownSending(int fd);
bool ShutdownBoth(int fd);
void CloseDescriptor(int fd);
// Makes a descriptor's reads and writes non-blocking.
bool SetNonBlocking(int fd);
// From now on a write to a connection whose peer has gone fails instead of ending the
// program (for libraries that write sockets themselves).
void IgnoreBrokenPipes();

// Readable once raised, until cleared: a wait includes Handle() to be woken from any thread.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    void Raise();
    void Clear();

private:
    int fd_ = -1;
};

}  // namespace plat::net
