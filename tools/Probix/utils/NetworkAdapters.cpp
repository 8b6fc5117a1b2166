#include "tools/Probix/utils/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace Utils {

namespace {

std::string Dotted(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool IsWireless(const std::string& name) {
    return access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0;
}

// Link speed in bits per second (the system gives Mbit/s; unknown reads as 0).
uint32_t LinkSpeed(const std::string& name) {
    FILE* f = std::fopen(("/sys/class/net/" + name + "/speed").c_str(), "r");
    if (!f) return 0;
    long long mbits = 0;
    if (std::fscanf(f, "%lld", &mbits) != 1 || mbits < 0) mbits = 0;
    std::fclose(f);
    return uint32_t(uint64_t(mbits) * 1000000u);
}

}  // namespace

std::vector<NetworkAdapterInfo> NetworkAdaptersFrom(const ifaddrs* chain) {
    std::vector<NetworkAdapterInfo> out;
    for (const ifaddrs* a = chain; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        NetworkAdapterInfo info;
        info.name = a->ifa_name ? a->ifa_name : "";
        info.interfaceType = IsWireless(info.name) ? 71 : 6;
        info.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask)
            info.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        info.addressText = Dotted(info.address);
        info.maskText = Dotted(info.mask);
        info.linkSpeed = LinkSpeed(info.name);
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<NetworkAdapterInfo> GetNetworkAdapters() {
    ifaddrs* chain = nullptr;
    if (getifaddrs(&chain) != 0) return {};
    std::vector<NetworkAdapterInfo> out = NetworkAdaptersFrom(chain);
    freeifaddrs(chain);
    return out;
}

}  // namespace Utils
