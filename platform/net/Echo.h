#pragma once
// ICMP echo (ping) of an IPv4 host. The unprivileged datagram ICMP socket is used where the
// system allows it (net.ipv4.ping_group_range), a raw socket otherwise (CAP_NET_RAW).
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::net {

enum class EchoResult {
    Reply,        // an echo reply came from the host
    NoReply,      // the request went out (or could not reach the host), no reply in time
    Unavailable,  // no probe made: not a dotted address, or no ICMP socket allowed
};

// Sends one echo request with `data` and waits up to timeoutMs for its reply. On Unavailable
// *error (when given) holds the errno of the failed step, *what (when given) names it.
EchoResult EchoIpv4(const std::string& dottedAddress, const void* data, size_t size, int timeoutMs,
                    int* error = nullptr, std::string* what = nullptr);

// The packet forms, for the probe and its tests.
uint16_t InternetChecksum(const uint8_t* bytes, size_t size);
// An echo request (type 8) with its checksum into out; its length, 0 when out is too small.
size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const void* data, size_t size,
                        uint8_t* out, size_t capacity);
// True for the echo reply (type 0) to `sequence` (and `identifier` unless it is negative, as
// the system puts its own on datagram sockets) with a good checksum. A raw socket's packets
// begin with the IPv4 header (`withIpHeader`), whose source must be `source` (network order).
bool IsEchoReply(const uint8_t* packet, size_t size, bool withIpHeader, uint32_t source,
                 int identifier, uint16_t sequence);

}  // namespace plat::net
