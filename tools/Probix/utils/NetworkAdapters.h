#pragma once
// The computer's IPv4 addresses, one entry per address of every adapter but loopback.
#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

namespace Utils {

struct NetworkAdapterInfo {
    std::string name;
    uint32_t interfaceType = 0;  // 6 Ethernet, 71 wireless, 24 software loopback
    uint32_t address = 0;        // network byte order
    uint32_t mask = 0;           // network byte order
    std::string addressText, maskText;
    bool dhcp = false;           // the address has a finite valid lifetime
    uint32_t linkSpeed = 0;      // bits per second, low 32 bits
};

std::vector<NetworkAdapterInfo> GetNetworkAdapters();
// The list built from a chain of interface addresses, in the chain's order.
std::vector<NetworkAdapterInfo> NetworkAdaptersFrom(const ifaddrs* chain);

}  // namespace Utils
