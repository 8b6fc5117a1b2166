// The simulated network detector's image stream: KYP packets over TCP or UDP.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "simulators/kynet/KyNetSim.h"

namespace sim {

// Start has to come first, since the address is taken from the command channel's bound socket. The
// image port is the same number at both ends of a UDP stream; udpTarget is not used for TCP.
bool KyNetSim::StartImage(uint16_t port, bool udp, const std::string& udpTarget) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address the command channel serves on.
    sockaddr_in command{};
    socklen_t size = sizeof command;
    if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&command), &size) != 0) return false;
    a.sin_addr = command.sin_addr;
    const int one = 1;
    imageUdp = udp;
    if (udp) {
        imageUdp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::setsockopt(imageUdp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(imageUdp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        imageTarget_ = sockaddr_in{};
        imageTarget_.sin_family = AF_INET;
        imageTarget_.sin_port = htons(port);
        ::inet_pton(AF_INET, udpTarget.c_str(), &imageTarget_.sin_addr);
    } else {
        imageListen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(imageListen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(imageListen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(imageListen_, 2) != 0)
            return false;
    }
    // ImageLoop uses the sockets and the target without a lock, so they are complete before the
    // thread starts.
    image_ = std::thread([this] { ImageLoop(); });
    return true;
}

// Sends burst lines in one go, then waits for the next multiple of everyMs: 4 and 10 give about
// 400 lines a second.
void KyNetSim::SetLineRate(int burst, int everyMs) {
    std::lock_guard<std::mutex> hold(imageLock_);
    burst_ = burst;
    everyMs_ = everyMs;
}

void KyNetSim::SetImageValues(std::function<uint16_t(int, int)> value) {
    std::lock_guard<std::mutex> hold(imageLock_);
    imageValue_ = std::move(value);
}

void KyNetSim::SetDualEnergy(bool on) {
    std::lock_guard<std::mutex> hold(imageLock_);
    dual_ = on;
}

void KyNetSim::SetDatagramSize(int bytes) {
    std::lock_guard<std::mutex> hold(imageLock_);
    datagramSize_ = bytes;
}

// Silence lasts until another fault is set, while a Gap or a damaged header clears itself after
// one line. The value is how far a Gap moves the sequence number.
void KyNetSim::SetImageFault(ImageFault fault, int value) {
    std::lock_guard<std::mutex> hold(imageLock_);
    imageFault_ = fault;
    faultValue_ = value;
}

// In register mode bit 0 of register 0x0800 is the run switch. Register takes lock_, and ImageLoop
// asks here before it takes imageLock_, so the two are not nested.
bool KyNetSim::StreamOn() {
    if (registers_) return (Register(0x0800) & 1) != 0;
    return table_.StreamOn();
}

// Called with imageLock_ held.
std::string KyNetSim::Packet(int line, bool datagram) {
    std::vector<uint16_t> values(static_cast<size_t>(pixels_));
    for (int x = 0; x < pixels_; ++x) values[static_cast<size_t>(x)] = imageValue_(line, x);
    table_.ApplyModules(values.data(), pixels_);
    const size_t header = datagram ? 8 : 6;
    // The length counts the header too and goes high byte first: 1024 pixels over TCP make 6 +
    // 2048 = 2054, sent as 08 06. A datagram has two sync bytes more, so 2056.
    size_t length = header + 2 * values.size();
    // Falsifies the length field alone; the packet keeps its real number of bytes.
    if (imageFault_ == ImageFault::BadLength) length = 16391;
    std::string p;
    if (datagram) p += "\xEB\x90";
    p.push_back(imageFault_ == ImageFault::BadMarker ? 1 : 0);
    p.push_back(static_cast<char>(length >> 8));
    p.push_back(static_cast<char>(length & 0xFF));
    p.push_back(static_cast<char>(sequence_));
    p.push_back(0);
    p.push_back(static_cast<char>(dual_ ? (line & 1) : 0));
    for (uint16_t v : values) {
        // Pixels go low byte first, the opposite of the length field.
        p.push_back(static_cast<char>(v & 0xFF));
        p.push_back(static_cast<char>(v >> 8));
    }
    // Cleared here so that just this one packet is damaged and the next is whole.
    if (imageFault_ == ImageFault::BadMarker || imageFault_ == ImageFault::BadLength)
        imageFault_ = ImageFault::None;
    return p;
}

// The image client closed its end (or reset it): nothing it sends is read otherwise.
bool KyNetSim::ClientGone() const {
    char byte;
    // Peeking leaves a waiting byte in the queue, and MSG_DONTWAIT keeps a quiet client from
    // stalling the stream. Zero means an orderly close; EAGAIN means connected with nothing to
    // say.
    const ssize_t n = ::recv(imageClient_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void KyNetSim::ImageLoop() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        // TCP serves one client at a time, and without one no line is made, so line numbers stand
        // still until somebody connects.
        if (!imageUdp && imageClient_ < 0) {
            pollfd p{imageListen_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int fd = ::accept4(imageListen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) imageClient_ = fd;
            }
            continue;
        }
        if (!imageUdp && ClientGone()) {
            ::close(imageClient_);
            imageClient_ = -1;  // the next client is taken
            continue;
        }
        std::this_thread::sleep_until(next);
        int everyMs;
        {
            std::lock_guard<std::mutex> hold(imageLock_);
            everyMs = everyMs_;
        }
        next += std::chrono::milliseconds(everyMs);
        // After a delay the schedule restarts from now, so missed periods are not made up by a run
        // of bursts.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        if (!StreamOn()) continue;
        // Held for the whole burst, so a changed setting or fault from another thread takes effect
        // between bursts.
        std::lock_guard<std::mutex> hold(imageLock_);
        // Neither counter moves during silence, so the stream resumes without a jump in the
        // sequence.
        if (imageFault_ == ImageFault::Silence) continue;
        for (int i = 0; i < burst_; ++i) {
            if (imageFault_ == ImageFault::Gap) {
                // With 10 due next and a value of 3 the packet carries 13, as if 10, 11 and 12 had
                // been lost. The line number does not jump.
                sequence_ = (sequence_ + faultValue_) & 0xFF;
                imageFault_ = ImageFault::None;
            }
            const int line = lineNumber_++;
            if (!imageUdp) {
                const std::string p = Packet(line, false);
                if (imageFault_ == ImageFault::ResetMidFrame) {
                    ::send(imageClient_, p.data(), p.size() / 2, MSG_NOSIGNAL);
                    // Linger with a zero timeout makes the close below send a reset in place of an
                    // orderly end, after half a packet has gone out.
                    linger l{1, 0};
                    ::setsockopt(imageClient_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    ::close(imageClient_);
                    imageClient_ = -1;
                    imageFault_ = ImageFault::None;
                    break;
                }
                size_t at = 0;
                // One send may take just part of a packet. MSG_NOSIGNAL turns a vanished client
                // into an error return where SIGPIPE would end the process.
                while (at < p.size()) {
                    const ssize_t n = ::send(imageClient_, p.data() + at, p.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    at += static_cast<size_t>(n);
                }
                if (at < p.size()) {  // the client is gone: wait for the next one
                    ::close(imageClient_);
                    imageClient_ = -1;
                    break;
                }
            } else {
                std::string p = Packet(line, true);
                std::vector<std::string> grams;
                if (imageFault_ == ImageFault::Junk) p.insert(0, "\x01\x02\x03", 3);
                if (imageFault_ == ImageFault::SplitSync) {
                    // The first datagram is the byte 0xEB alone and the second starts with 0x90,
                    // so a receiver has to find the sync across datagrams.
                    grams = {p.substr(0, 1), p.substr(1)};
                } else if (datagramSize_ > 0) {
                    // A packet of 2056 bytes with a datagram size of 1000 goes out as 1000, 1000
                    // and 56.
                    for (size_t at = 0; at < p.size(); at += static_cast<size_t>(datagramSize_))
                        grams.push_back(p.substr(at, static_cast<size_t>(datagramSize_)));
                } else {
                    grams = {p};
                }
                // Drops the second datagram, so the start of the packet arrives and its
                // continuation is missing. A packet sent as a single datagram stays whole.
                if (imageFault_ == ImageFault::LoseDatagram && grams.size() > 1) grams.erase(grams.begin() + 1);
                if (imageFault_ == ImageFault::LoseDatagram || imageFault_ == ImageFault::SplitSync ||
                    imageFault_ == ImageFault::Junk)
                    imageFault_ = ImageFault::None;
                for (const std::string& g : grams)
                    ::sendto(imageUdp_, g.data(), g.size(), 0,
                             reinterpret_cast<const sockaddr*>(&imageTarget_), sizeof imageTarget_);
            }
            // One byte on the wire, so 255 is followed by 0. A line broken off above does not get
            // here, and the next client's first packet reuses its sequence number.
            sequence_ = (sequence_ + 1) & 0xFF;
            ++linesSent_;
        }
    }
}

}  // namespace sim
