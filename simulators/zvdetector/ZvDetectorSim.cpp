/*
 * Plays a network detector over TCP: a host connects, sends request packets and gets a completion
 * for each, while image frames go out on a second connection that the simulator itself opens to
 * the host. AcceptLoop starts one Serve thread per connection; Serve reads and writes the shared
 * register map and starts or stops the single Stream thread. Stream takes its target, frame size
 * and trigger mode from registers the host wrote beforehand. The setters script contents and
 * faults. lock_ guards the shared state, and cv_ wakes a stream waiting for a trigger, for silence
 * to end or for a stop.
 */
#include "simulators/zvdetector/ZvDetectorSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <net/if.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {
namespace {

// Set only in the thread RunInOwnNetwork starts, once its network is up. Threads started from
// there have their own copy, which is false.
thread_local bool t_ownNetwork = false;
constexpr uint32_t kEyecatcher = 0xAABBCCDD;

uint32_t GetDw(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutDw(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
bool SendAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the process by default. A send may take only part of the data, hence
        // the loop.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
sockaddr_in Ipv4(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

ZvDetectorSim::ZvDetectorSim(std::string address, uint16_t port) : address_(std::move(address)) {
    SetGeometry(1, 64, 256, 2);
    SetRegister(1, 646, 64);          // descriptor size
    SetRegister(1, 0x50000F10, 256);  // sequence header size
    SetRegister(1, 0x50000FC0, 4711);
    SetRegister(1, 0x50000F6C, 0);
    SetRegister(1, 0x50000F84, 0x04030000);  // firmware 4.3.0.0
    SetRegister(1, 247, 0x1234);              // the detector's identity word
    SetCan(1, 197, 0x00E3);  // AVR firmware 0.227
    // Row 2, column 3 gives b = 102 and a = 1105, so each value can be worked out from its place.
    pixels_ = [](int, int r, int x, uint16_t& a, uint16_t& b) {
        b = static_cast<uint16_t>(100 + r);
        a = static_cast<uint16_t>(b + 1000 + x);
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Ipv4(address_, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    // Set only when the socket is listening. The destructor goes by it to tell whether there is an
    // accept thread to wake and join.
    listenFd_ = fd;
    wakeFd_ = ::eventfd(0, 0);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. With stopping_ set under lock_, no Serve can start a new stream after
// StopStream, and the shutdowns end receives that would block for good. The accept thread is
// joined before servers_ is walked, because it is the one that appends to servers_.
ZvDetectorSim::~ZvDetectorSim() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    }
    StopStream();
    if (listenFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
        acceptThread_.join();
        for (auto& t : servers_) t.join();
        ::close(listenFd_);
        ::close(wakeFd_);
    }
}

void ZvDetectorSim::SetGeometry(unsigned units, unsigned rows, unsigned columns, unsigned asics) {
    SetRegister(1, 0x50000F8C, units);
    SetRegister(1, 0x50001050, rows);
    SetRegister(1, 0x50001054, columns);
    SetRegister(1, 0x50001058, asics);
    for (unsigned b = 1; b <= units; ++b) SetRegister(b, 0, b);  // internal FPGA numbers
}

void ZvDetectorSim::SetRegister(unsigned board, unsigned address, uint32_t value) {
    std::lock_guard<std::mutex> lock(lock_);
    regs_[{board, address}] = value;
}

uint32_t ZvDetectorSim::Register(unsigned board, unsigned address) {
    std::lock_guard<std::mutex> lock(lock_);
    return Reg(board, address);
}

bool ZvDetectorSim::Written(unsigned board, unsigned address) {
    std::lock_guard<std::mutex> lock(lock_);
    return written_.count({board, address}) > 0;
}

// Call with lock_ held. A register that was never set reads as 0 and is not added to the map.
uint32_t ZvDetectorSim::Reg(unsigned board, unsigned address) {
    auto it = regs_.find({board, address});
    return it == regs_.end() ? 0 : it->second;
}

// Call with lock_ held. The base is worked out at the moment of each SetCan, so 0x50000F80 has to
// be set first; values stored earlier do not move. SetCan(2, 5, v) writes (200 + 5) * 4 = 0x334
// above the base: 0x50000334, or 0x50004334 with the higher one.
uint32_t ZvDetectorSim::CanBase() { return Reg(1, 0x50000F80) > 0x2000400 ? 0x4000 : 0; }

void ZvDetectorSim::SetCan(unsigned board, unsigned message, uint32_t value) {
    std::lock_guard<std::mutex> lock(lock_);
    regs_[{board, 0x50000000 + CanBase() + ((board - 1) * 200 + message) * 4}] = value;
}

// Stores the float's bit pattern, not a rounded number: 1.0f becomes 0x3F800000.
void ZvDetectorSim::SetCanFloat(unsigned board, unsigned message, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    SetCan(board, message, bits);
}

void ZvDetectorSim::FailReads(unsigned address, bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    failReads_[address] = on;
}

void ZvDetectorSim::SetPixels(PixelFn fn) {
    std::lock_guard<std::mutex> lock(lock_);
    pixels_ = std::move(fn);
}
void ZvDetectorSim::SetMaxFramesPerSecond(int fps) {
    std::lock_guard<std::mutex> lock(lock_);
    maxFps_ = fps;
}
// Triggers add up and stay pending until a triggered stream uses them, one per frame, even if none
// is running yet.
void ZvDetectorSim::Trigger(int frames) {
    std::lock_guard<std::mutex> lock(lock_);
    pendingTriggers_ += frames;
    cv_.notify_all();
}
// The number is matched against framesSent_, which Stream does not reset, so in a second stream it
// goes on from the frames of the first.
void ZvDetectorSim::BreakDescriptor(int frame) {
    std::lock_guard<std::mutex> lock(lock_);
    brokenDescriptors_[frame] = true;
}
void ZvDetectorSim::SkipFrameCount(int frame) {
    std::lock_guard<std::mutex> lock(lock_);
    skippedCounts_[frame] = true;
}
// Counts frame bytes, not the sequence header, from the next frame on. With 1000-byte frames,
// CutAfter(1500) lets one frame through whole, then 500 bytes of the next, and closes the
// connection.
void ZvDetectorSim::CutAfter(size_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    cutAfter_ = bytes;
}
void ZvDetectorSim::SetNoStream(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    noStream_ = on;
}
void ZvDetectorSim::RefuseConnections(int n) {
    std::lock_guard<std::mutex> lock(lock_);
    refuse_ = n;
}
void ZvDetectorSim::StrangerFirst(const std::string& from) {
    std::lock_guard<std::mutex> lock(lock_);
    strangerFirst_ = from;
}
void ZvDetectorSim::SetSilent(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    silent_ = on;
    cv_.notify_all();
}

std::vector<std::vector<uint8_t>> ZvDetectorSim::Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

// Polls every 2 ms, as streaming_ is an atomic flag that changes without a notification on cv_.
bool ZvDetectorSim::WaitStreaming(bool on, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (streaming_.load() != on) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Binds to and connects from the address `from`, so the listener on that address sees a peer other
// than the detector. Local port 0 lets the system choose one. Returns whether the connection was
// made, not how the listener treated it.
bool ZvDetectorSim::StrangerConnects(const std::string& from, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Ipv4(from, 0);
    sockaddr_in to = Ipv4(from, port);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (ok) {
        const uint8_t junk[64] = {1, 2, 3};
        SendAll(fd, junk, sizeof junk);
        // The listener closes a stranger at once: wait for that, bounded.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

void ZvDetectorSim::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // The eventfd is never read, so once written it stays readable and the loop cannot miss
        // the wake-up.
        if (p[1].revents) return;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (fd < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // Held from the stopping_ test until fd is in clientFds_. A connection is therefore either
        // closed here or found by the destructor's shutdown loop, and cannot fall between the two.
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        if (killed_) {
            ::close(fd);
            continue;
        }
        if (refuse_ > 0) {
            --refuse_;
            ::close(fd);
            continue;
        }
        peers_.push_back(text);
        clientFds_.push_back(fd);
        servers_.emplace_back([this, fd, peerText = std::string(text)] { Serve(fd, peerText); });
    }
}

void ZvDetectorSim::Serve(int fd, std::string peer) {
    uint8_t head[4];
    for (;;) {
        if (!RecvAll(fd, head, 4)) break;
        const uint32_t dw0 = GetDw(head);
        // The low 9 bits count data words and bit 29 adds a fourth header word. 0x00000001 and
        // 0x42000001 give (1 + 0 + 3) * 4 = 16 bytes, 0x6A000001 gives (1 + 1 + 3) * 4 = 20. The
        // least is 12, so the three words read below are there in any packet.
        const size_t length = ((dw0 & 0x1FF) + ((dw0 >> 29) & 1) + 3) * 4;
        if (length > 2048) break;
        std::vector<uint8_t> packet(length);
        std::memcpy(packet.data(), head, 4);
        if (!RecvAll(fd, packet.data() + 4, length - 4)) break;
        const uint32_t dw1 = GetDw(packet.data() + 4);
        const unsigned board = dw1 >> 16 & 0xFF;
        const uint32_t address = GetDw(packet.data() + 8);
        uint32_t value = 0;
        bool startStream = false, stopStream = false, drop = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(packet);
            // Applies to everything but register reads, which have failReads_. The request is
            // still logged and a write still reaches regs_; the answer fails, and a stream start
            // or stop is not carried out.
            for (const uint32_t w : failWords_) drop = drop || (dw0 != 0x00000001 && w == address);
            if (dw0 == 0x42000001) {  // register write
                const uint32_t v = GetDw(packet.data() + 12);
                const unsigned units = std::max(1u, Reg(1, 0x50000F8C));
                if (address == 145) {
                    const unsigned first = board == 255 ? 1 : board, last = board == 255 ? units : board;
                    for (unsigned b = first; b <= last; ++b) {
                        // Writing 4 begins an attempt and clears 146; any other value ends it.
                        // After SetLinkTraining(2, 0), writing 4 then 1 leaves 146 at 0, and a
                        // second 4 then 1 sets it to 1. A nonzero answer is stored in place of the
                        // written value. Attempts are counted per board.
                        if (v == 4) {
                            ++linkAttempts_[b];
                            regs_[{b, 146}] = 0;
                        } else if (linkAttempts_[b] >= linkAttemptsNeeded_) {
                            regs_[{b, 146}] = linkAnswer_ ? linkAnswer_ : v;
                        }
                    }
                }
                // Board 255 addresses all units: the value is stored under each board number from
                // 1 to units, and none under 255.
                if (board == 255) {
                    for (unsigned b = 1; b <= units; ++b)
                        regs_[{b, address}] = v, written_[{b, address}] = true;
                } else {
                    regs_[{board, address}] = v;
                    written_[{board, address}] = true;
                }
                if (address == 128 && v == 1) stopStream = true;  // trigger engine reset
            } else if (dw0 == 0x00000001) {                       // register read
                auto f = failReads_.find(address);
                drop = f != failReads_.end() && f->second;
                if (address == 0x50000F6C && busyForever_) value = 1;
                else if (address == 0x50000F24) value = CommandState();
                else value = Reg(board, address);
            } else if (dw0 == 0x6A000001) {  // general command
                const unsigned id = board;
                if (id == 17) {
                    pcrRunning_ = true;
                    pcrCode_ = GetDw(packet.data() + 16);
                    pcrDone_ = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(pcrLoadMs_);
                }
                // Only noted here, because StopStream takes lock_ itself and joins a thread that
                // needs it.
                if (id == 1 && (address & 0xFFFF) == 0x0101 && Reg(1, 136) == 1) startStream = true;
            }
        }
        bool split = false, stale = false, wrongType = false, kill = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // DropAfter(2) answers two more requests and ends the connection at the third without
            // a reply. killed_ then makes AcceptLoop close every new connection. The counter goes
            // below 0, so this fires once.
            if (dropAfter_ >= 0 && dropAfter_-- == 0) kill = killed_ = true;
            if (split_ > 0) split = split_-- > 0;
            if (stale_ > 0) stale = stale_-- > 0;
            if (wrongType_ > 0) wrongType = wrongType_-- > 0;
        }
        if (kill) break;
        if (drop) {  // half a completion, then the connection ends
            uint8_t half[8] = {};
            PutDw(half, 0x4A000001);
            SendAll(fd, half, sizeof half);
            break;
        }
        // Done before the reply, so by the time the host has the completion the old stream's
        // thread has ended.
        if (stopStream) StopStream();
        if (startStream) {
            StopStream();
            // Counted even when noStream_ keeps the stream from starting.
            acquires_++;
            std::lock_guard<std::mutex> lock(lock_);
            if (!noStream_ && !stopping_) {
                stopStream_ = false;
                streamThread_ = std::thread([this, peer] { Stream(peer); });
            }
        }
        // The third word keeps the upper half of the request's second word and its tag in bits 8
        // to 15: 0x0001050F comes back as 0x00010500.
        Reply(fd, wrongType ? 0x40000001 : 0x4A000001, board << 16,
              (dw1 & 0xFFFF0000) | (dw1 & 0xFF00), value, split, stale);
    }
    // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has been reused.
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = clientFds_.begin(); it != clientFds_.end(); ++it)
        if (*it == fd) {
            clientFds_.erase(it);
            break;
        }
    ::close(fd);
}

void ZvDetectorSim::Reply(int fd, uint32_t dw0, uint32_t dw1, uint32_t dw2, uint32_t value,
                          bool split, bool stale) {
    uint8_t reply[32];
    size_t n = 0;
    if (stale) {  // an earlier exchange's completion: tag 2, a value of its own
        PutDw(reply, 0x4A000001);
        PutDw(reply + 4, dw1);
        PutDw(reply + 8, (dw2 & 0xFFFF00FF) | 0x200);
        PutDw(reply + 12, 0x5747A1E);
        n = 16;
    }
    PutDw(reply + n, dw0);
    PutDw(reply + n + 4, dw1);
    PutDw(reply + n + 8, dw2);
    PutDw(reply + n + 12, value);
    n += 16;
    // A lone 16-byte completion arrives as 6 bytes and, 30 ms later, 10, so a single receive does
    // not get it whole.
    if (split) {
        SendAll(fd, reply, n - 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SendAll(fd, reply + n - 10, 10);
    } else {
        SendAll(fd, reply, n);
    }
}

// Call with lock_ held. After command 17 it reads 1 until the load time is over. The first read
// after that stores the code plus 100 in 0x5000105C, so code 7 gives 107, and returns 8; later
// reads return the plain register again.
uint32_t ZvDetectorSim::CommandState() {
    if (!pcrRunning_) return Reg(1, 0x50000F24);
    if (std::chrono::steady_clock::now() < pcrDone_) return 1;
    pcrRunning_ = false;
    regs_[{1, 0x5000105C}] = pcrCode_ + 100;
    return 8;
}

void ZvDetectorSim::SetLinkTraining(int attempts, uint32_t answer) {
    std::lock_guard<std::mutex> lock(lock_);
    linkAttemptsNeeded_ = attempts;
    linkAnswer_ = answer;
    linkAttempts_.clear();
}
void ZvDetectorSim::SetBusyForever(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    busyForever_ = on;
}
// Used when command 17 arrives; a load already running keeps its end time.
void ZvDetectorSim::SetPcrLoadTime(int milliseconds) {
    std::lock_guard<std::mutex> lock(lock_);
    pcrLoadMs_ = milliseconds;
}
void ZvDetectorSim::SplitCompletions(int n) {
    std::lock_guard<std::mutex> lock(lock_);
    split_ = n;
}
void ZvDetectorSim::StaleCompletionFirst(int n) {
    std::lock_guard<std::mutex> lock(lock_);
    stale_ = n;
}
void ZvDetectorSim::WrongTypeCompletions(int n) {
    std::lock_guard<std::mutex> lock(lock_);
    wrongType_ = n;
}
void ZvDetectorSim::DropAfter(int n) {
    std::lock_guard<std::mutex> lock(lock_);
    dropAfter_ = n;
}
void ZvDetectorSim::FailExchange(uint32_t word) {
    std::lock_guard<std::mutex> lock(lock_);
    failWords_.push_back(word);
}
std::vector<std::string> ZvDetectorSim::Peers() {
    std::lock_guard<std::mutex> lock(lock_);
    return peers_;
}
int ZvDetectorSim::Commands(unsigned id) {
    std::lock_guard<std::mutex> lock(lock_);
    int n = 0;
    for (const auto& p : requests_)
        if (GetDw(p.data()) == 0x6A000001 && (GetDw(p.data() + 4) >> 16 & 0xFF) == id) ++n;
    return n;
}

// unshare changes the network of the calling thread alone, so a short-lived thread is used and the
// caller stays where it was. A new network has its loopback down, hence the ioctl calls. Returns
// false without running fn if the network cannot be made, for instance for lack of rights, or lo
// does not come up.
bool ZvDetectorSim::RunInOwnNetwork(const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) ::close(fd);
        if (!up) return;
        made = true;
        t_ownNetwork = true;
        fn();
    });
    t.join();
    return made;
}

bool ZvDetectorSim::SetEchoAnswered(bool on) {
    if (!t_ownNetwork) return false;  // never the host's own setting
    std::ofstream f("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    f << (on ? "0" : "1");
    return static_cast<bool>(f.flush());
}

// The thread is moved out under lock_ and joined without it, since Stream needs lock_ to notice
// the stop and to clear streamFd_. With no stream running there is nothing to join.
void ZvDetectorSim::StopStream() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopStream_ = true;
        cv_.notify_all();
        // A send blocked on a host that does not read ends here.
        if (streamFd_ >= 0) ::shutdown(streamFd_, SHUT_RDWR);
        t = std::move(streamThread_);
    }
    if (t.joinable()) t.join();
}

void ZvDetectorSim::Stream(std::string peer) {
    std::unique_lock<std::mutex> lock(lock_);
    // Settings are read once here; register writes during a stream take effect with the next one.
    const uint32_t word = Reg(1, 0x50000FD0);
    std::string target = peer;
    // The first part of the address is in the low byte: 0x0100007F is 127.0.0.1. Zero means the
    // host that sent the start command.
    if (word != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", word & 0xFF, word >> 8 & 0xFF,
                      word >> 16 & 0xFF, word >> 24);
        target = text;
    }
    const uint16_t port = static_cast<uint16_t>(Reg(1, 0x50000FCC));
    const unsigned width = Reg(1, 0x50000FE0), rows = Reg(1, 0x50000FDC);
    const bool dual = Reg(1, 0x50000FD4) != 0;
    const bool descriptor = Reg(1, 0x50000F5C) != 0;
    const unsigned descriptorSize = descriptor ? Reg(1, 646) : 0;
    const bool triggered = Reg(1, 129) != 35;  // anything but the software trigger
    const unsigned headerSize = Reg(1, 0x50000F10);
    const std::string stranger = strangerFirst_;
    lock.unlock();
    if (!stranger.empty()) StrangerConnects(stranger, port);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Ipv4(address_, 0);
    sockaddr_in to = Ipv4(target, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    lock.lock();
    // A stop may have come while connecting, when streamFd_ was not yet set and there was nothing
    // to shut down.
    if (stopStream_) {
        lock.unlock();
        ::close(fd);
        return;
    }
    streamFd_ = fd;
    lock.unlock();
    streaming_ = true;
    std::vector<uint8_t> header(headerSize, 0x5A);
    bool ok = SendAll(fd, header.data(), header.size());
    // Width 256 with dual gives 1024 bytes a row, all a values first and then all b values. 64
    // such rows and a 64-byte descriptor make a frame of 65600 bytes.
    const size_t rowBytes = width * 2u * (dual ? 2u : 1u);
    std::vector<uint8_t> frame(rowBytes * rows + descriptorSize);
    size_t remaining = 0;  // bytes until the cut, 0 for none
    uint32_t count = 0;
    while (ok) {
        lock.lock();
        if (triggered) {
            cv_.wait(lock, [&] { return stopStream_ || (pendingTriggers_ > 0 && !silent_); });
            if (!stopStream_) --pendingTriggers_;
        } else {
            // 50 frames per second pause 20000 us before each frame; building and sending come on
            // top, so the setting is an upper limit. A setting of 0 or less counts as 1.
            const auto pause = std::chrono::microseconds(1000000 / std::max(1, maxFps_));
            cv_.wait_for(lock, pause, [&] { return stopStream_; });
            cv_.wait(lock, [&] { return stopStream_ || !silent_; });
        }
        if (stopStream_) {
            lock.unlock();
            break;
        }
        // Copied so that it can run without lock_ held; a SetPixels during a frame shows from the
        // next one.
        const PixelFn fn = pixels_;
        const int f = framesSent_.load();
        // Skipping frame 2 makes the counts run 0, 1, 3, 4, as if a frame had been lost, though
        // each frame is sent.
        if (skippedCounts_.count(f)) ++count;
        const bool broken = brokenDescriptors_.count(f) > 0;
        if (cutAfter_) {  // taken by the stream that runs when it is asked for
            remaining = cutAfter_;
            cutAfter_ = 0;
        }
        lock.unlock();
        for (unsigned r = 0; r < rows; ++r) {
            uint8_t* row = frame.data() + r * rowBytes;
            for (unsigned x = 0; x < width; ++x) {
                uint16_t a = 0, b = 0;
                fn(f, static_cast<int>(r), static_cast<int>(x), a, b);
                row[2 * x] = static_cast<uint8_t>(a);
                row[2 * x + 1] = static_cast<uint8_t>(a >> 8);
                if (dual) {
                    row[2 * (width + x)] = static_cast<uint8_t>(b);
                    row[2 * (width + x) + 1] = static_cast<uint8_t>(b >> 8);
                }
            }
        }
        // 36 bytes are the 4-byte count and eight 4-byte marks. The marks fill the last 32 bytes
        // with zeros between; a smaller descriptor stays all zero.
        if (descriptorSize >= 36) {
            uint8_t* d = frame.data() + rowBytes * rows;
            std::memset(d, 0, descriptorSize);
            PutDw(d, count);
            for (int i = 0; i < 8; ++i)
                PutDw(d + descriptorSize - 32 + 4 * i, broken ? 0x11223344u : kEyecatcher);
        }
        ++count;
        size_t n = frame.size();
        if (remaining) n = std::min(n, remaining);
        // Raised before sending, so a frame that is cut or fails counts too.
        framesSent_++;
        ok = SendAll(fd, frame.data(), n);
        if (remaining && (remaining -= n) == 0) break;
    }
    lock.lock();
    // Cleared under lock_ before the close, so StopStream cannot shut down a descriptor that is no
    // longer this stream's.
    streamFd_ = -1;
    lock.unlock();
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // Comes last, so when WaitStreaming(false) succeeds the connection is already closed.
    streaming_ = false;
}

}  // namespace sim
