/*
 * Answers a detector's text commands on one UDP socket from a background thread, while the
 * caller's thread sends events and image frames through that same socket. Serve records where the
 * latest datagram came from, and SendEvent and SendFrames aim at that address, so the host has to
 * speak first; frames also need the port it names with DATA. The constructor binds the socket and
 * starts the thread, and the destructor joins the thread before closing the socket. The state both
 * threads change sits behind lock_.
 */
#include "simulators/kygige/KyGigeSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sim {
namespace {

sockaddr_in Ipv4(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}
// Low byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

KyGigeSim::KyGigeSim(std::string address, std::string serial, int pixels)
    : address_(std::move(address)), serial_(std::move(serial)), pixels_(pixels),
      announcedPixels_(std::to_string(pixels)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Ipv4(address_, 0);
    socklen_t len = sizeof a;
    const int big = 8 << 20;  // frames come in bursts
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // Port 0 lets the system choose a free port, and getsockname reads back which one it was for
    // Search and the discovery answer.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        // Started() reads -1 as failure; no thread runs then, so the destructor has nothing to
        // join.
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // Each seeded parameter has a value of its own, ten times its id: 11 reads 110, 31 reads 310.
    for (uint32_t id : {11u, 16u, 13u, 26u, 25u, 27u, 28u, 30u, 29u, 31u, 21u, 22u})
        params_[id] = id * 10;
    // Last, because Serve uses the socket, the port and the parameters from its first pass on.
    thread_ = std::thread([this] { Serve(); });
}

KyGigeSim::~KyGigeSim() {
    {
        // The lock is released before the join: Serve takes it to look at stop_, so joining with
        // it held would never end.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string KyGigeSim::Search() const { return address_ + ":" + std::to_string(port_); }

void KyGigeSim::AnnouncePixels(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    announcedPixels_ = std::move(text);
}

void KyGigeSim::RefuseGrab(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    refuseGrab_ = on;
}

bool KyGigeSim::Grabbing() {
    std::lock_guard<std::mutex> hold(lock_);
    return grabbing_;
}

std::vector<std::string> KyGigeSim::Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

void KyGigeSim::SendEvent(char who, uint32_t code, const std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string text = std::string("QEVT ") + who + " " + std::to_string(code) + " " + value;
    sockaddr_in to = Ipv4(host_, hostPort_);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The callback runs with lock_ held, so it must not call a method here that locks. Frame numbers
// carry on from one call to the next.
void KyGigeSim::SendFrames(int n, std::function<uint16_t(int, int, int)> value) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t size = static_cast<size_t>(pixels_) * 32 * 2;
    std::vector<uint8_t> frame(size);
    sockaddr_in to = Ipv4(host_, dataPort_);
    for (int f = 0; f < n; ++f, ++frameNumber_) {
        for (int line = 0; line < 32; ++line)
            for (int x = 0; x < pixels_; ++x) {
                const uint16_t v = value(frameNumber_, line, x);
                frame[(static_cast<size_t>(line) * pixels_ + x) * 2] = static_cast<uint8_t>(v);
                frame[(static_cast<size_t>(line) * pixels_ + x) * 2 + 1] =
                        static_cast<uint8_t>(v >> 8);
            }
        // Each datagram holds up to 8192 bytes of the frame and the last one the rest: 700 pixels
        // make 44800 bytes, five full pieces and one of 3840.
        for (size_t offset = 0; offset < size; offset += 8192) {
            const size_t chunk = std::min<size_t>(8192, size - offset);
            // The 20 bytes in front are the tag, frame number, offset of this piece, size of the
            // whole frame and line count, so each piece can be placed without the others.
            std::vector<uint8_t> datagram(20 + chunk);
            std::memcpy(datagram.data(), "QFRM", 4);
            Put32(&datagram[4], static_cast<uint32_t>(frameNumber_));
            Put32(&datagram[8], static_cast<uint32_t>(offset));
            Put32(&datagram[12], static_cast<uint32_t>(size));
            Put32(&datagram[16], 32);
            std::memcpy(datagram.data() + 20, frame.data() + offset, chunk);
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
    }
}

void KyGigeSim::Serve() {
    char buffer[2048];
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_) return;
        }
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit is what lets the loop come back to stop_ when no datagram arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer - 1, 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        const std::string text(buffer, static_cast<size_t>(n));
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        std::string reply;
        {
            std::lock_guard<std::mutex> hold(lock_);
            host_ = host;
            hostPort_ = ntohs(from.sin_port);
            std::istringstream in(text);
            std::string kind, op;
            uint32_t seq = 0;
            in >> kind;
            if (kind == "QDISC") {
                reply = "QDEV " + address_ + " " + serial_ + " 3 2 " + announcedPixels_ + " " +
                        std::to_string(port_);
            } else if (kind == "QCMD") {
                in >> seq >> op;
                // Any operation is acknowledged with 1, even one not listed below; a refused GRAB
                // is the one that gives 0.
                int rc = 1;
                std::string value;
                if (op == "GET") {
                    uint32_t id = 0;
                    in >> id;
                    // An id that was neither seeded nor set reads as 0.
                    value = std::to_string(params_[id]);
                } else if (op == "SET") {
                    uint32_t id = 0;
                    uint64_t v = 0;
                    in >> id >> v;
                    params_[id] = v;
                    commands_.push_back("SET " + std::to_string(id) + " " + std::to_string(v));
                } else if (op == "ASC") {
                    std::string command;
                    std::getline(in, command);
                    // getline also takes the blank between ASC and the command; one blank is
                    // removed so the log holds the bare text.
                    if (!command.empty() && command[0] == ' ') command.erase(0, 1);
                    commands_.push_back(command);
                    value = "[ 0]";
                } else if (op == "DATA") {
                    in >> dataPort_;
                } else if (op == "GRAB") {
                    rc = refuseGrab_ ? 0 : 1;
                    grabbing_ = !refuseGrab_;
                } else if (op == "STOP") {
                    grabbing_ = false;
                }
                // On a new simulator "QCMD 7 GET 11" gives "QACK 7 1 110". The sequence number
                // comes back so the host can match the answer to its request.
                reply = "QACK " + std::to_string(seq) + " " + std::to_string(rc) + " " + value;
            }
        }
        // A datagram of another kind leaves the reply empty and gets no answer.
        if (!reply.empty())
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

}  // namespace sim
