/*
 * Plays a detector's command side over TCP, UDP and a pseudo-terminal, with serving threads that
 * poll briefly so they notice stop_. Received bytes go to TextAnswers for bracket commands or
 * RegisterAnswers for binary frames, as chosen in Start; the serial side speaks text in both
 * cases. Both return a list of replies in sending order, in which an empty string stands for
 * "reset the connection here". The current fault bends that list or the timing of its sending.
 * lock_ guards the registers, the recorded frames and the client lists, and Stop joins the threads
 * before it closes the shared sockets.
 */
#include "simulators/kynet/KyNetSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace sim {

namespace {

// The longest a serving thread waits before it looks at stop_ again, and so roughly what each adds
// to the time Stop takes.
constexpr int kPollMs = 20;

sockaddr_in Address(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Register frames are low byte first: 0x0132 goes out as 32 01. WordAt is the reverse.
void PutWord(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

uint16_t WordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Repeats until all is taken, since one send may accept just a part. On an error the rest is
// dropped without a report.
void SendAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Until the peer has acknowledged every byte sent, i.e. they wait in its receive queue (on a
// busy machine the loopback may deliver them later than the send returns), or the connection
// fails; bounded so that a peer that stops reading cannot hold the simulator.
void AwaitDelivery(int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    // SIOCOUTQ gives the bytes the peer has not acknowledged yet; zero means all have arrived. A
    // failing ioctl ends the wait as well.
    while (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The counterpart of SendAll for the pseudo-terminal, which is not a socket and does not accept
// send.
void WriteAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Only prepares the reset: the connection is torn down when the descriptor is closed afterwards.
void ResetSocket(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

KyNetSim::KyNetSim(std::string serial, int pixels)
    : table_(std::move(serial), pixels), pixels_(pixels) {
    imageValue_ = [](int line, int x) { return static_cast<uint16_t>((line * 7 + x) & 0x3FFF); };
    registersMap_[0x8180] = 0x0012;  // FPGA version and build
    registersMap_[0x8181] = 0x0034;
    registersMap_[0x0301] = 0x03E8;  // integration time
}

KyNetSim::~KyNetSim() { Stop(); }

std::string KyNetSim::PickAddress() {
    std::random_device rd;
    return "127.0.0." + std::to_string(2 + rd() % 250);
}

// Lets the system choose a TCP port, then tries the same number for UDP on all addresses. Returns
// 0 when 50 attempts find no number free for both.
uint16_t KyNetSim::PickPort(const std::string& address) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(address, 0);
        socklen_t size = sizeof a;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            ::close(tcp);
            continue;
        }
        const uint16_t port = ntohs(a.sin_port);
        ::close(tcp);
        // The host's side binds the same port number on every address.
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = Address("0.0.0.0", port);
        // Binding the wildcard address without SO_REUSEADDR fails if any local address already
        // uses this UDP port.
        const bool free = ::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        ::close(udp);
        if (free) return port;
    }
    return 0;
}

// TCP and UDP share the port number, as their port spaces are separate. The registers flag sets
// the protocol for both.
bool KyNetSim::Start(const std::string& address, uint16_t port, bool registers) {
    registers_ = registers;
    stop_ = false;
    // For SO_REUSEADDR, which lets a new start bind the port while connections of an earlier run
    // still linger in the system.
    const int one = 1;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Address(address, port);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
        return false;
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // Threads start once both sockets are bound, so a false return leaves none running.
    threads_.emplace_back([this] { AcceptLoop(); });
    threads_.emplace_back([this] { ServeUdp(); });
    return true;
}

// Returns the path of the terminal that the host opens as its serial port, or an empty string when
// none could be made.
std::string KyNetSim::StartSerial() {
    ptyMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptyMaster_ < 0 || ::grantpt(ptyMaster_) != 0 || ::unlockpt(ptyMaster_) != 0) return "";
    termios t{};
    // Raw mode turns off echo, line buffering and character translation. With echo on, the
    // simulator's own replies would come back to it as input.
    if (::tcgetattr(ptyMaster_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(ptyMaster_, TCSANOW, &t);
    }
    const char* name = ::ptsname(ptyMaster_);
    std::string path = name ? name : "";
    threads_.emplace_back([this] { ServeSerial(); });
    return path;
}

void KyNetSim::Stop() {
    stop_ = true;
    // The image thread uses these descriptors without a lock, so it has to end before they are
    // closed.
    if (image_.joinable()) image_.join();
    for (int* fd : {&imageListen_, &imageClient_, &imageUdp_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    // AcceptLoop is among these, so once they are joined no further client thread can be added to
    // the list taken below.
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    std::vector<std::thread> clients;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Taken out under the lock but joined outside it, because ServeTcp needs lock_ on its way
        // out and would otherwise wait for ever.
        clients.swap(tcpThreads_);
    }
    for (std::thread& t : clients)
        if (t.joinable()) t.join();
    // Setting each to -1 lets the destructor call Stop again after an explicit one without closing
    // a descriptor twice.
    for (int* fd : {&listen_, &udp_, &ptyMaster_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void KyNetSim::SetFault(Fault fault) { fault_ = static_cast<int>(fault); }
void KyNetSim::SetDelay(int ms) { delayMs_ = ms; }

// Each serving thread closes its connection with linger 0, which sends the reset.
void KyNetSim::ResetConnections() { ++resetGeneration_; }

uint16_t KyNetSim::Register(uint16_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    // An address that was never written reads as 0.
    return registersMap_[address];
}
void KyNetSim::SetRegister(uint16_t address, uint16_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    registersMap_[address] = value;
}
// A host's write to a frozen address is still acknowledged, but the old value stays. SetRegister
// can still change it.
void KyNetSim::Freeze(uint16_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    frozen_.insert(address);
}
std::vector<std::vector<uint8_t>> KyNetSim::Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}
void KyNetSim::ClearFrames() {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.clear();
}
// Used for the next well-formed register frame and then forgotten. A write answered this way is
// recorded in the frames but not carried out.
void KyNetSim::AnswerNextWith(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    nextAnswer_ = bytes;
}

// Both ends of a pseudo-terminal share one set of settings, so the master shows the speed the host
// chose. 0 means no terminal or a speed not listed.
unsigned KyNetSim::LineSpeed() {
    termios t{};
    if (ptyMaster_ < 0 || ::tcgetattr(ptyMaster_, &t) != 0) return 0;
    switch (::cfgetospeed(&t)) {
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B115200: return 115200;
    default: return 0;
    }
}

// True when it has waited, which tells ServeTcp that this reply is late.
bool KyNetSim::Delay() {
    if (static_cast<Fault>(fault_.load()) != Fault::Slow) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
    return true;
}

// Changes the text of one reply. Faults that concern timing, splitting or the connection pass
// through unchanged and are handled by the callers.
std::string KyNetSim::Shape(const std::string& reply) {
    switch (static_cast<Fault>(fault_.load())) {
    case Fault::NoBracket: return reply.substr(1);
    case Fault::LongReply: return "[ 0," + std::string(250, 'A') + "]";
    case Fault::WrongStatus: return "[ 2]";
    case Fault::Garbage: return std::string("\x01zz ") + reply;
    default: return reply;
    }
}

// Whole commands, "[" to "]", each answered; pieces of a command wait for the rest.
std::vector<std::string> KyNetSim::TextAnswers(std::string* pending) {
    std::vector<std::string> out;
    for (;;) {
        const size_t open = pending->find('[');
        if (open == std::string::npos) {
            // Without an opening bracket nothing here can become a command, so it is all dropped.
            pending->clear();
            return out;
        }
        const size_t close = pending->find(']', open);
        if (close == std::string::npos) {
            // Drops what stands before the bracket and keeps the unfinished command: "x[AB"
            // becomes "[AB" and waits for its end.
            pending->erase(0, open);
            return out;
        }
        const std::string command = pending->substr(open, close - open + 1);
        pending->erase(0, close + 1);
        // The table handles the command before the fault is looked at, so a command that gets
        // silence or a reset has still taken effect.
        const std::string reply = table_.Answer(command);
        const Fault fault = static_cast<Fault>(fault_.load());
        if (fault == Fault::Silence) continue;
        if (fault == Fault::Reset) {
            out.push_back("");
            continue;
        }
        const std::string shaped = Shape(reply);
        if (fault == Fault::Cut) {
            // Three characters arrive, and then the empty entry makes ServeTcp reset the
            // connection.
            out.push_back(shaped.substr(0, 3));
            out.push_back("");
            continue;
        }
        // Two entries for one reply; ServeTcp and ServeSerial pause 30 ms after each so that they
        // arrive apart. Each counts in replies_.
        if (fault == Fault::Split && shaped.size() > 3) {
            out.push_back(shaped.substr(0, 3));
            out.push_back(shaped.substr(3));
        } else {
            out.push_back(shaped);
        }
    }
}

// Frames: operation word (registers in the low byte, 0x4000 for a write), address, values.
std::vector<std::string> KyNetSim::RegisterAnswers(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    // Held for the whole buffer, so other threads do not see a write of several registers half
    // done.
    std::lock_guard<std::mutex> hold(lock_);
    size_t at = 0;
    // Nothing is kept between calls, so a frame has to arrive whole within one receive. Several
    // frames in one buffer are answered in turn.
    while (at + 4 <= size) {
        const uint16_t op = WordAt(data + at);
        const uint16_t address = WordAt(data + at + 2);
        const unsigned count = op & 0xFF;
        const bool write = (op & 0xFF00) == 0x4000;
        // One to three registers can be read or written; 0x32, that is 50, is allowed for reads
        // alone.
        const bool valid = (count == 1 || count == 2 || count == 3 || count == 0x32) &&
                           (write ? count != 0x32 : (op & 0xFF00) == 0);
        // A write of two registers takes 4 + 4 = 8 bytes, a read 4 whatever its count.
        const size_t length = 4 + (write ? 2 * count : 0);
        std::string answer;
        if (!valid || at + length > size) {
            frames_.emplace_back(data + at, data + size);
            PutWord(&answer, 0x0200);  // not a command: "illegal"
            PutWord(&answer, 0);
            // The length of a bad frame is unknown, so the rest of the buffer counts as part of it
            // and gets this single answer.
            at = size;
        } else {
            frames_.emplace_back(data + at, data + at + length);
            at += length;
            if (!nextAnswer_.empty()) {
                // The swap leaves nextAnswer_ empty, which is what limits it to one use.
                answer.swap(nextAnswer_);
            } else if (write) {
                for (unsigned i = 0; i < count; ++i) {
                    const auto target = static_cast<uint16_t>(address + i);
                    // at already points past this frame, so its length is taken off again: for i =
                    // 1 the value is read 6 bytes after the frame's start.
                    if (!frozen_.count(target)) registersMap_[target] = WordAt(data + at - length + 4 + 2 * i);
                    // The LIF card reports itself on while the DCU line trigger is set.
                    if (target == 0x0300) registersMap_[0x0801] = registersMap_[0x0300] != 0;
                }
                PutWord(&answer, 0x0100);
            } else if (address == 0x8182) {  // the system information text
                PutWord(&answer, 0x0132);
                std::string text = "KN" + std::to_string(address) + ",5,KYNET,1,800,C8,1,105,64,FFFF";
                // Padded with zeros to 100 bytes, the 50 words that the low byte 0x32 of the
                // answer word announces.
                text.resize(100, '\0');
                answer += text;
            } else {
                // A read of two registers is answered with 0x0102 and then the two values.
                PutWord(&answer, static_cast<uint16_t>(0x0100 | count));
                for (unsigned i = 0; i < count; ++i)
                    PutWord(&answer, registersMap_[static_cast<uint16_t>(address + i)]);
            }
        }
        const Fault fault = static_cast<Fault>(fault_.load());
        if (fault == Fault::Silence) continue;
        out.push_back(fault == Fault::Reset ? std::string() : answer);
    }
    return out;
}

void KyNetSim::AcceptLoop() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // For TCP_NODELAY: without it the system could hold back a small piece and join it to the
        // next, which would undo the Split fault.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> hold(lock_);
        tcpClients_.push_back(fd);
        tcpThreads_.emplace_back([this, fd] { ServeTcp(fd); });
    }
}

void KyNetSim::ServeTcp(int fd) {
    std::string pending;
    bool open = true;
    // A connection compares against the count at its own start, so a ResetConnections call hits
    // those already being served and not later ones.
    const int generation = resetGeneration_.load();
    while (!stop_ && open) {
        if (resetGeneration_.load() != generation) {
            ResetSocket(fd);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        uint8_t buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes_ += static_cast<size_t>(n);
        std::vector<std::string> answers;
        if (registers_) {
            answers = RegisterAnswers(buffer, static_cast<size_t>(n));
        } else {
            // Kept across receives, so a command may arrive in several pieces.
            pending.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            answers = TextAnswers(&pending);
        }
        for (const std::string& a : answers) {
            const bool late = Delay();
            if (a.empty()) {
                ResetSocket(fd);
                open = false;
                break;
            }
            SendAll(fd, a);
            // A late reply counts once it waits at the peer, which drops it as stale then.
            if (late) AwaitDelivery(fd);
            ++replies_;
            if (static_cast<Fault>(fault_.load()) == Fault::Split)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    // The descriptor leaves the list and is closed under one lock, so the list does not hold a
    // closed number that the system may hand out again. After ResetSocket this close sends the
    // reset.
    std::lock_guard<std::mutex> hold(lock_);
    tcpClients_.erase(std::remove(tcpClients_.begin(), tcpClients_.end(), fd), tcpClients_.end());
    ::close(fd);
}

void KyNetSim::ServeUdp() {
    while (!stop_) {
        pollfd p{udp_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        uint8_t buffer[1024];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) continue;
        bytes_ += static_cast<size_t>(n);
        std::vector<std::string> answers;
        if (registers_) {
            answers = RegisterAnswers(buffer, static_cast<size_t>(n));
        } else {
            // Starts afresh for each datagram: a command cut across two of them is not joined.
            std::string pending(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            answers = TextAnswers(&pending);
        }
        for (const std::string& a : answers) {
            Delay();
            if (a.empty()) continue;  // a datagram endpoint has no connection to reset
            ::sendto(udp_, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            ++replies_;
        }
    }
}

void KyNetSim::ServeSerial() {
    std::string pending;
    while (!stop_) {
        pollfd p{ptyMaster_, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r <= 0) continue;
        // With the other end closed, poll returns at once with a hang-up and does not wait, so the
        // sleep keeps this loop from spinning.
        if (!(p.revents & POLLIN)) {  // no terminal open on the other side
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(ptyMaster_, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        bytes_ += static_cast<size_t>(n);
        pending.append(buffer, static_cast<size_t>(n));
        for (const std::string& a : TextAnswers(&pending)) {
            Delay();
            // A serial line has no connection to reset, so the empty entry is skipped; a Cut reply
            // simply ends after its three characters.
            if (a.empty()) continue;
            WriteAll(ptyMaster_, a);
            ++replies_;
            if (static_cast<Fault>(fault_.load()) == Fault::Split)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
}

}  // namespace sim
