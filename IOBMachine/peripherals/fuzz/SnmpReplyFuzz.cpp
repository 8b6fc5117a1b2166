// Feeds arbitrary bytes as the UPS agent's replies to the SNMP client (SnmpGetValues), over
// UDP on 127.0.0.1 as the agent answers: to each GET a datagram of the input's first bytes as
// they are (byte 0 its length), then a response to that request whose variable bindings are
// the rest of the input. Every value text is at most 255 bytes, and a query without an error
// has one value per identifier.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IOBMachine/peripherals/SnmpClient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A BER element: tag, the length in the long form of two bytes, the content.
void Put(Bytes& out, uint8_t tag, const Bytes& content) {
    const uint8_t head[] = {tag, 0x82, uint8_t(content.size() >> 8), uint8_t(content.size())};
    const size_t at = out.size();
    out.resize(at + sizeof head + content.size());
    std::memcpy(out.data() + at, head, sizeof head);
    if (!content.empty()) std::memcpy(out.data() + at + sizeof head, content.data(), content.size());
}

// The header of the BER element at `at`: its content's start and length; false when cut.
bool Element(const uint8_t* m, size_t size, size_t at, size_t& start, size_t& length) {
    if (at + 2 > size) return false;
    size_t n = m[at + 1];
    start = at + 2;
    if (n & 0x80) {
        const size_t bytes = n & 0x7f;
        if (bytes > 2 || start + bytes > size) return false;
        n = 0;
        for (size_t i = 0; i < bytes; ++i) n = n << 8 | m[start + i];
        start += bytes;
    }
    length = n;
    return start + length <= size;
}

// The request id of a GET message: SEQUENCE { version, community, PDU { request-id, ... } }.
bool RequestId(const uint8_t* m, size_t size, Bytes& id) {
    size_t start, length, at;
    if (!Element(m, size, 0, start, length)) return false;
    at = start;
    for (int skip = 0; skip < 2; ++skip) {
        if (!Element(m, size, at, start, length)) return false;
        at = start + length;
    }
    if (!Element(m, size, at, start, length) || !Element(m, size, start, start, length))
        return false;
    id.assign(m + start, m + start + length);
    return true;
}

class Agent {
public:
    Agent() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    uint16_t Port() const { return port_; }
    void Answer(Bytes raw, Bytes bindings) {
        std::lock_guard<std::mutex> guard(lock_);
        raw_ = std::move(raw);
        bindings_ = std::move(bindings);
    }

private:
    void Serve() {
        uint8_t request[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(fd_, request, sizeof request, 0,
                                         reinterpret_cast<sockaddr*>(&from), &n);
            Bytes id;
            if (got <= 0 || !RequestId(request, size_t(got), id)) continue;
            Bytes pdu, message, inner;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!raw_.empty())
                    sendto(fd_, raw_.data(), raw_.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
                Put(pdu, 0x02, id);
                Put(pdu, 0x02, {0});
                Put(pdu, 0x02, {0});
                Put(pdu, 0x30, bindings_);
            }
            Put(inner, 0x02, {0});
            Put(inner, 0x04, {'p', 'u', 'b', 'l', 'i', 'c'});
            Put(inner, 0xa2, pdu);
            Put(message, 0x30, inner);
            sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex lock_;
    Bytes raw_, bindings_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Agent agent;
    static const std::string address = "udp:127.0.0.1:" + std::to_string(agent.Port());
    if (size < 1 || size > 60000) return 0;
    const size_t raw = std::min<size_t>(data[0], size - 1);
    agent.Answer(Bytes(data + 1, data + 1 + raw), Bytes(data + 1 + raw, data + size));
    const std::vector<std::string> identifiers = {"1.3.6.1.2.1.33.1.2.4.0", ".1.3.6.1.2.1.1.3.0"};
    std::string error;
    const std::vector<std::string> values = SnmpGetValues(address, "public", identifiers, error);
    for (const std::string& v : values)
        if (v.size() > 255) std::abort();
    if (error.empty() && values.size() != identifiers.size()) std::abort();
    return 0;
}
