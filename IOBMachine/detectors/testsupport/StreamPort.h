#pragma once
// The ports of a network detector's frame stream and image datagrams in the tests.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <fstream>

#include "platform/net/Net.h"

namespace dettest {

// The first port of `free` among ports below the range the kernel hands to the sockets of
// the programs running beside (one of which could take it before the detector binds it,
// seconds later), the process id spreading the programs that pick one alike; 0 when none.
template <class Free>
uint16_t PortBelowTheKernels(Free free) {
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    constexpr int kFirst = 10000;
    const int span = low - kFirst;
    for (int k = 0; span >= 1000 && k < 100; ++k) {
        const uint64_t step = uint64_t(getpid()) * 7919 + uint64_t(k) * 613;
        const int port = kFirst + int(step % uint64_t(span));
        if (free(uint16_t(port))) return uint16_t(port);
    }
    return 0;
}

// A port no one listens on now, for the frame stream; `fallback` when none is found.
inline uint16_t FreeStreamPort(uint16_t fallback) {
    if (const uint16_t port = PortBelowTheKernels([](uint16_t port) {
            plat::net::Listener probe;
            return probe.Create() && probe.Bind("0.0.0.0", port);
        }))
        return port;
    plat::net::Listener probe;
    if (!probe.Create() || !probe.Bind("0.0.0.0", 0)) return fallback;
    return probe.LocalPort();
}

// A datagram port no socket holds now on any address, for a receiver that binds every
// address to it (the GigE transport's image data), other than `taken`; `fallback` when none
// is found. Probed with a plain bind, as the receiver binds (plat::net::BindUdp would
// share the port with holders that allow reuse, where the receiver's bind fails).
inline uint16_t FreeDatagramPort(uint16_t fallback, uint16_t taken = 0) {
    const uint16_t port = PortBelowTheKernels([taken](uint16_t port) {
        if (port == taken) return false;
        const plat::net::Socket probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!probe.Valid()) return false;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        return bind(probe.Handle(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    });
    return port ? port : fallback;
}

}  // namespace dettest
