#pragma once
// Questions about the computer the program runs on: processor, free disk space, network
// adapters, and the state of an outside service (answered from the services settings file).
//
// Failing functions return false and leave a system error number (plat::GetLastError()).
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace plat {

// The processor's model name ("model name" of /proc/cpuinfo); false when none is reported.
bool GetProcessorName(std::string& name);
// Processors this process may run on (its affinity); 1 when the system cannot tell.
int AvailableProcessorCount();
// The computer's network name; `fallback` when the system cannot tell.
std::string ComputerName(const std::string& fallback);
// The computer's memory in bytes; 0 when the system cannot tell.
uint64_t PhysicalMemoryBytes();

// Accounts: the user this program runs as; a user's name and primary group by number; a
// group's number by name; the groups a user is a member of (the primary one included). False
// (or none) for an account the system does not know.
uint32_t CurrentUserId();
uint32_t CurrentProcessId();
bool FindUser(uint32_t uid, std::string& name, uint32_t& primaryGroup);
bool FindGroup(const std::string& name, uint32_t& gid);
std::vector<uint32_t> GroupsOfUser(const std::string& name, uint32_t primaryGroup);

// Space of the file system the path names (a drive prefix "X:\" names the root); in the
// cluster terms the system reports: one sector per cluster, a sector of the file system's
// block size.
struct DiskSpace {
    uint64_t sectorsPerCluster = 0;
    uint64_t bytesPerSector = 0;
    uint64_t freeClusters = 0;
    uint64_t totalClusters = 0;
};
bool GetDiskFreeSpace(std::wstring_view root, DiskSpace& space);

// Adapter types as the system numbers them.
constexpr int ADAPTER_TYPE_OTHER = 1;
constexpr int ADAPTER_TYPE_ETHERNET = 6;
constexpr int ADAPTER_TYPE_LOOPBACK = 24;
constexpr int ADAPTER_TYPE_IEEE80211 = 71;

struct AdapterInfo {
    std::string description;  // the interface name
    int type = ADAPTER_TYPE_OTHER;
    std::vector<std::string>
            addresses;  // IPv4 addresses in the system's order; "0.0.0.0" when none
};
// Every network interface of the computer, in the system's order; `sysNet` is the folder
// that describes them (/sys/class/net).
bool GetAdaptersInfo(std::vector<AdapterInfo>& adapters,
                     const std::string& sysNet = "/sys/class/net");
// The type of one interface from its folder below `sysNet`.
int AdapterTypeOf(const std::string& sysNet, const std::string& name);

// The IPv4 addresses of the interfaces (network byte order), one entry per address, in the
// chain's order; `chain` is the system's list of interface addresses (struct ifaddrs).
struct Ipv4InterfaceAddress {
    std::string name;
    uint32_t address = 0;
    uint32_t mask = 0;
    bool loopback = false;
};
std::vector<Ipv4InterfaceAddress> Ipv4AddressesFrom(const ::ifaddrs* chain);
bool GetIpv4InterfaceAddresses(std::vector<Ipv4InterfaceAddress>& addresses);
// The IPv4 addresses whose valid lifetime is finite (leased, as from a DHCP server), from the
// kernel's address list; none when it cannot be asked.
std::set<uint32_t> LeasedIpv4Addresses();

// Outside services. The services settings file (TESSARO_SERVICES_FILE, else
// /etc/tessaro/services) holds one "name=state" line per known service, state "running" or
// "stopped"; '#' starts a comment. A missing file knows no service.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_RUNNING = 4;
std::string ServicesFilePath();
// The service manager: false (with the error) when the settings file exists but cannot be read.
bool OpenServiceManager(std::vector<std::pair<std::string, std::string>>& services);
// The service's state; false with ENOENT for an unknown service, EINVAL for a state that is
// neither "running" nor "stopped".
bool QueryServiceState(const std::vector<std::pair<std::string, std::string>>& services,
                       std::string_view name, uint32_t& state);

}  // namespace plat
