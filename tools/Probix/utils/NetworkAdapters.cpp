#include "tools/Probix/utils/NetworkAdapters.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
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

// The IPv4 addresses whose valid lifetime is finite (leased), from the kernel's address list.
std::set<uint32_t> LeasedAddresses() {
    std::set<uint32_t> leased;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return leased;
    struct {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.message.ifa_family = AF_INET;
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (send(fd, &request, sizeof request, 0) < 0) {
        close(fd);
        return leased;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        uint32_t left = uint32_t(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR) continue;
            auto* m = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
            uint32_t address = 0;
            bool finite = false;
            int length = int(IFA_PAYLOAD(h));
            for (auto* a = IFA_RTA(m); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) std::memcpy(&address, RTA_DATA(a), 4);
                if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo))
                    finite = static_cast<ifa_cacheinfo*>(RTA_DATA(a))->ifa_valid != 0xFFFFFFFFu;
            }
            if (finite && address) leased.insert(address);
        }
    }
    close(fd);
    return leased;
}

}  // namespace

std::vector<NetworkAdapterInfo> NetworkAdaptersFrom(const ifaddrs* chain) {
    std::vector<NetworkAdapterInfo> out;
    const std::set<uint32_t> leased = LeasedAddresses();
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
        info.dhcp = leased.count(info.address) != 0;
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
