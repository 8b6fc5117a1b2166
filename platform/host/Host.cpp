/*
 * Answers questions about the machine from system calls, netlink, the account database, /proc,
 * /sys and a settings file. The functions keep no state of their own between calls; the one pair
 * that belongs together is OpenServiceManager, which fills a list, and QueryServiceState, which
 * searches it. Results are copied into the caller's strings and vectors before the system's lists
 * or buffers are released. Where a failure leaves an error number, it is set just before returning
 * false; the account lookups and the functions with a fallback value set none.
 */
#include "platform/host/Host.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/file/File.h"

namespace plat {

namespace {

std::string Trim(std::string s) {
    const char* blanks = " \t\r\n";
    s.erase(0, s.find_first_not_of(blanks));
    const size_t end = s.find_last_not_of(blanks);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int AvailableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string ComputerName(const std::string& fallback) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return fallback;
    return name;
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // Widened before multiplying: 1048576 pages of 4096 bytes are 4294967296, one more than 32
    // bits can hold.
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// The chain stays the caller's to free. Entries with no address or of another family are skipped,
// and the mask stays 0 when the system gives none.
std::vector<Ipv4InterfaceAddress> Ipv4AddressesFrom(const ::ifaddrs* chain) {
    std::vector<Ipv4InterfaceAddress> out;
    for (const ifaddrs* a = chain; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        Ipv4InterfaceAddress entry;
        entry.name = a->ifa_name ? a->ifa_name : "";
        entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        entry.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask)
            entry.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        out.push_back(std::move(entry));
    }
    return out;
}

bool GetIpv4InterfaceAddresses(std::vector<Ipv4InterfaceAddress>& addresses) {
    ifaddrs* chain = nullptr;
    if (getifaddrs(&chain) != 0) {
        SetLastError(errno);
        return false;
    }
    addresses = Ipv4AddressesFrom(chain);
    freeifaddrs(chain);
    return true;
}

// Asks the kernel over netlink for a dump of its IPv4 addresses, because getifaddrs does not tell
// lifetimes. Whatever has been gathered when an error or the time-out comes is returned.
std::set<uint32_t> LeasedIpv4Addresses() {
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
    // The dump can take several datagrams, each with several messages, so reading goes on until a
    // DONE or ERROR message.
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
                // A valid lifetime of all ones means for ever, as with an address set by hand;
                // 86400 seconds, a day's lease, is finite.
                if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo))
                    finite = static_cast<ifa_cacheinfo*>(RTA_DATA(a))->ifa_valid != 0xFFFFFFFFu;
            }
            if (finite && address) leased.insert(address);
        }
    }
    close(fd);
    return leased;
}

uint32_t CurrentUserId() { return getuid(); }

uint32_t CurrentProcessId() { return uint32_t(getpid()); }

bool FindUser(uint32_t uid, std::string& name, uint32_t& primaryGroup) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // An unknown id is no error to getpwuid_r: it returns 0 and leaves found null. pw_name points
    // into buf, hence the copy.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    name = pw.pw_name;
    primaryGroup = pw.pw_gid;
    return true;
}

bool FindGroup(const std::string& name, uint32_t& gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    gid = gr.gr_gid;
    return true;
}

std::vector<uint32_t> GroupsOfUser(const std::string& name, uint32_t primaryGroup) {
    int count = 64;
    std::vector<gid_t> member(count);
    // When 64 entries are too few, the call fails and puts the needed number in count, so 70
    // groups take a second call with room for 70. On success count is the number filled in, and
    // the last resize drops the rest.
    if (getgrouplist(name.c_str(), primaryGroup, member.data(), &count) < 0) {
        member.resize(count);
        getgrouplist(name.c_str(), primaryGroup, member.data(), &count);
    }
    member.resize(std::max(count, 0));
    return {member.begin(), member.end()};
}

bool GetProcessorName(std::string& name) {
    std::ifstream in("/proc/cpuinfo");
    if (!in) {
        // The stream need not have set errno, and 0 would read as no error.
        SetLastError(errno ? errno : ENOENT);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // The file has one block per processor; the first "model name" found answers for the
        // computer.
        if (colon == std::string::npos || Trim(line.substr(0, colon)) != "model name") continue;
        name = Trim(line.substr(colon + 1));
        return true;
    }
    SetLastError(ENOENT);
    return false;
}

bool GetDiskFreeSpace(std::wstring_view root, DiskSpace& space) {
    struct statvfs st {};
    if (statvfs(NativePath(root).c_str(), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    space.sectorsPerCluster = 1;
    // f_blocks and f_bavail count units of f_frsize, so 1000 free clusters at 4096 are 4096000
    // bytes. f_bavail leaves out the blocks reserved for root.
    space.bytesPerSector = st.f_frsize ? st.f_frsize : st.f_bsize;
    space.freeClusters = st.f_bavail;
    space.totalClusters = st.f_blocks;
    return true;
}

int AdapterTypeOf(const std::string& sysNet, const std::string& name) {
    const std::string dir = sysNet + "/" + name;
    // Looked at first because wireless interfaces commonly report type 1 as well and would pass
    // for Ethernet.
    if (Exists(dir + "/wireless") || Exists(dir + "/phy80211")) return ADAPTER_TYPE_IEEE80211;
    std::ifstream in(dir + "/type");
    int arp = -1;
    if (!(in >> arp)) return ADAPTER_TYPE_OTHER;
    if (arp == 772) return ADAPTER_TYPE_LOOPBACK;                  // ARPHRD_LOOPBACK
    return arp == 1 ? ADAPTER_TYPE_ETHERNET : ADAPTER_TYPE_OTHER;  // ARPHRD_ETHER
}

bool GetAdaptersInfo(std::vector<AdapterInfo>& adapters, const std::string& sysNet) {
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        SetLastError(errno);
        return false;
    }
    // An interface is listed once per address, so entries are merged by name: eth0 with a
    // link-level, an IPv4 and an IPv6 entry becomes one adapter with one address.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        AdapterInfo* entry = nullptr;
        for (AdapterInfo& known : adapters)
            if (known.description == a->ifa_name) entry = &known;
        if (!entry) {
            adapters.push_back({a->ifa_name, AdapterTypeOf(sysNet, a->ifa_name), {}});
            // Good for this round only, since a later push_back can move the elements.
            entry = &adapters.back();
        }
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
                entry->addresses.push_back(text);
        }
    }
    freeifaddrs(list);
    for (AdapterInfo& adapter : adapters)
        if (adapter.addresses.empty()) adapter.addresses.push_back("0.0.0.0");
    return true;
}

std::string ServicesFilePath() {
    const char* path = std::getenv("TESSARO_SERVICES_FILE");
    return path && *path ? path : "/etc/tessaro/services";
}

bool OpenServiceManager(std::vector<std::pair<std::string, std::string>>& services) {
    services.clear();
    const std::string path = ServicesFilePath();
    std::ifstream in(path);
    if (!in) {
        if (!Exists(path)) return true;  // no file: a manager that knows no service
        SetLastError(EACCES);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // "db = running # main" gives db and running; without a '#', find returns npos and substr
        // keeps the whole line. The state text is not checked until QueryServiceState.
        line = Trim(line.substr(0, line.find('#')));
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        services.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return true;
}

bool QueryServiceState(const std::vector<std::pair<std::string, std::string>>& services,
                       std::string_view name, uint32_t& state) {
    // The first entry with the name decides, even if a later one repeats it, and the text must
    // match exactly: "Running" is EINVAL. On failure state is left as it was.
    for (const auto& [known, text] : services) {
        if (known != name) continue;
        if (text == "running")
            state = SERVICE_RUNNING;
        else if (text == "stopped")
            state = SERVICE_STOPPED;
        else {
            SetLastError(EINVAL);
            return false;
        }
        return true;
    }
    SetLastError(ENOENT);
    return false;
}

}  // namespace plat
