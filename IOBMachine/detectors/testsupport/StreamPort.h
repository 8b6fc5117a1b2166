#pragma once
// The port of a network detector's frame stream in the tests.
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "platform/net/Net.h"

namespace dettest {

// A port no one listens on now, for the frame stream; `fallback` when none is found. The
// detector binds it only seconds later (after its connection), so it lies below the range the
// kernel hands to the connections of the programs running beside, one of which could take it
// meanwhile; the process id spreads the programs that pick one alike.
inline uint16_t FreeStreamPort(uint16_t fallback) {
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    constexpr int kFirst = 10000;
    const int span = low - kFirst;
    for (int k = 0; span >= 1000 && k < 100; ++k) {
        const uint64_t step = uint64_t(getpid()) * 7919 + uint64_t(k) * 613;
        const int port = kFirst + int(step % uint64_t(span));
        plat::net::Listener probe;
        if (probe.Create() && probe.Bind("0.0.0.0", uint16_t(port))) return uint16_t(port);
    }
    plat::net::Listener probe;
    if (!probe.Create() || !probe.Bind("0.0.0.0", 0)) return fallback;
    return probe.LocalPort();
}

}  // namespace dettest
