#include "platform/net/Echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat::net {

namespace {

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kIcmpHeader = 8;
constexpr size_t kMaxPacket = 1500;

std::atomic<uint16_t> g_sequence{1};

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

uint16_t InternetChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += Get16(bytes + i);
    if (size & 1) sum += uint32_t(bytes[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const void* data, size_t size,
                        uint8_t* out, size_t capacity) {
    if (capacity < kIcmpHeader || size > capacity - kIcmpHeader) return 0;
    out[0] = kEchoRequest;
    out[1] = 0;
    Put16(out + 2, 0);
    Put16(out + 4, identifier);
    Put16(out + 6, sequence);
    if (size) std::memcpy(out + kIcmpHeader, data, size);
    Put16(out + 2, InternetChecksum(out, kIcmpHeader + size));
    return kIcmpHeader + size;
}

bool IsEchoReply(const uint8_t* packet, size_t size, bool withIpHeader, uint32_t source,
                 int identifier, uint16_t sequence) {
    if (withIpHeader) {
        if (size < 20 || (packet[0] >> 4) != 4) return false;
        const size_t headerLength = size_t(packet[0] & 0x0F) * 4;
        if (headerLength < 20 || size < headerLength || packet[9] != IPPROTO_ICMP) return false;
        uint32_t from;
        std::memcpy(&from, packet + 12, 4);
        if (from != source) return false;
        packet += headerLength;
        size -= headerLength;
    }
    if (size < kIcmpHeader || packet[0] != kEchoReply || packet[1] != 0) return false;
    if (identifier >= 0 && Get16(packet + 4) != uint16_t(identifier)) return false;
    return Get16(packet + 6) == sequence && InternetChecksum(packet, size) == 0;
}

EchoResult EchoIpv4(const std::string& dottedAddress, const void* data, size_t size, int timeoutMs,
                    int* error, std::string* what) {
    auto unavailable = [&](int err, const char* step) {
        if (error) *error = err;
        if (what) *what = step;
        return EchoResult::Unavailable;
    };
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (inet_pton(AF_INET, dottedAddress.c_str(), &target.sin_addr) != 1)
        return unavailable(EINVAL, "not a dotted IPv4 address");
    bool raw = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        const int dgramError = errno;
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            // Names what would allow either.
            return unavailable(errno, dgramError == EACCES
                                              ? "no ICMP socket: the group is not in "
                                                "net.ipv4.ping_group_range and a raw socket "
                                                "needs CAP_NET_RAW"
                                              : "no ICMP socket");
        }
        raw = true;
    }
    Fd socketFd(fd);
    // The system replaces a datagram socket's identifier by its own and routes replies by it.
    const uint16_t identifier = uint16_t(getpid() & 0xFFFF);
    const uint16_t sequence = g_sequence.fetch_add(1);
    uint8_t packet[kMaxPacket];
    const size_t length = BuildEchoRequest(identifier, sequence, data, size, packet, sizeof packet);
    if (length == 0) return unavailable(EMSGSIZE, "echo data too long");
    if (sendto(fd, packet, length, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) !=
        ssize_t(length))
        return EchoResult::NoReply;  // unreachable from here: no reply can come

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return EchoResult::NoReply;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return EchoResult::NoReply;
        uint8_t reply[kMaxPacket];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(fd, reply, sizeof reply, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return EchoResult::NoReply;
        }
        // A raw socket sees every ICMP packet of the host: only this request's reply counts.
        if (from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
        if (IsEchoReply(reply, size_t(n), raw, target.sin_addr.s_addr, raw ? identifier : -1,
                        sequence))
            return EchoResult::Reply;
    }
}

}  // namespace plat::net
