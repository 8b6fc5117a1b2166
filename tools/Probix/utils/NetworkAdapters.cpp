/*
 * Lists the computer's IPv4 addresses by joining the platform's address list with what Linux shows
 * under /sys/class/net. The live query and a ready-made ifaddrs chain both end in AdaptersOf, so
 * their entries have the same form. Even for a ready-made chain, wireless state and speed are
 * looked up by adapter name on the running system.
 */
#include "tools/Probix/utils/NetworkAdapters.h"

#include <cstdio>
#include <set>
#include <string>

#include "platform/file/File.h"
#include "platform/host/Host.h"
#include "platform/net/Ipv4.h"

namespace Utils {

namespace {

std::string Dotted(uint32_t networkOrder) { return plat::net::Ipv4Text(networkOrder); }

bool IsWireless(const std::string& name) {
    return plat::ExistsNative("/sys/class/net/" + name + "/wireless");
}

// Link speed in bits per second (the system gives Mbit/s; unknown reads as 0).
uint32_t LinkSpeed(const std::string& name) {
    FILE* f = std::fopen(("/sys/class/net/" + name + "/speed").c_str(), "r");
    if (!f) return 0;
    long long mbits = 0;
    // Linux can report -1 for an unknown speed, and the read can fail while the link is down; both
    // become 0.
    if (std::fscanf(f, "%lld", &mbits) != 1 || mbits < 0) mbits = 0;
    std::fclose(f);
    // Only the low 32 bits are kept: 1000 Mbit/s gives 1000000000, but 10000 Mbit/s gives
    // 1410065408.
    return uint32_t(uint64_t(mbits) * 1000000u);
}

std::vector<NetworkAdapterInfo> AdaptersOf(const std::vector<plat::Ipv4InterfaceAddress>& addresses) {
    std::vector<NetworkAdapterInfo> out;
    const std::set<uint32_t> leased = plat::LeasedIpv4Addresses();
    for (const plat::Ipv4InterfaceAddress& a : addresses) {
        if (a.loopback) continue;
        NetworkAdapterInfo info;
        info.name = a.name;
        info.interfaceType = IsWireless(info.name) ? 71 : 6;
        info.address = a.address;
        info.mask = a.mask;
        info.addressText = Dotted(info.address);
        info.maskText = Dotted(info.mask);
        info.linkSpeed = LinkSpeed(info.name);
        info.dhcp = leased.count(info.address) != 0;
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace

std::vector<NetworkAdapterInfo> NetworkAdaptersFrom(const ifaddrs* chain) {
    return AdaptersOf(plat::Ipv4AddressesFrom(chain));
}

std::vector<NetworkAdapterInfo> GetNetworkAdapters() {
    std::vector<plat::Ipv4InterfaceAddress> addresses;
    // A failed query returns an empty list, which the caller cannot tell from a computer without
    // adapters.
    if (!plat::GetIpv4InterfaceAddresses(addresses)) return {};
    return AdaptersOf(addresses);
}

}  // namespace Utils
