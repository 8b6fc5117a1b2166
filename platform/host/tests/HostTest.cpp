#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/file/File.h"
#include "platform/host/Host.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    testsupport::ScratchFolder scratch{"host_test"};
    fs::path path = scratch.Path();
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << text;
    }
};

TEST(HostTest, ProcessorsNameAndMemoryOfThisComputer) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(plat::AvailableProcessorCount(), CPU_COUNT(&set));
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(plat::ComputerName("localhost"), name);
    EXPECT_EQ(plat::PhysicalMemoryBytes(),
              uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)));
}

// root is known by number and name everywhere; accounts that are not there are not found.
TEST(HostTest, AccountsByNumberAndName) {
    EXPECT_EQ(plat::CurrentUserId(), getuid());
    EXPECT_EQ(plat::CurrentProcessId(), uint32_t(getpid()));
    std::string name;
    uint32_t primary = 99;
    ASSERT_TRUE(plat::FindUser(0, name, primary));
    EXPECT_EQ(name, "root");
    EXPECT_EQ(primary, 0u);
    EXPECT_FALSE(plat::FindUser(54321, name, primary));
    uint32_t gid = 99;
    ASSERT_TRUE(plat::FindGroup("root", gid));
    EXPECT_EQ(gid, 0u);
    EXPECT_FALSE(plat::FindGroup("no-such-group", gid));
    const std::vector<uint32_t> groups = plat::GroupsOfUser("root", 0);
    EXPECT_NE(std::find(groups.begin(), groups.end(), 0u), groups.end());
}

// The chain's IPv4 entries in its order, loopback marked, other families left out; the
// computer's own list holds its loopback address.
TEST(HostTest, Ipv4AddressesOfTheInterfaces) {
    sockaddr_in lo{}, eth{}, mask{};
    lo.sin_family = eth.sin_family = mask.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    eth.sin_addr.s_addr = htonl(0x0A000002);
    mask.sin_addr.s_addr = htonl(0xFFFFFF00);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    char loName[] = "lo", ethName[] = "eth0";
    ifaddrs third{nullptr, ethName, IFF_UP, reinterpret_cast<sockaddr*>(&v6), nullptr, {}, nullptr};
    ifaddrs second{&third, ethName, IFF_UP, reinterpret_cast<sockaddr*>(&eth),
                   reinterpret_cast<sockaddr*>(&mask), {}, nullptr};
    ifaddrs first{&second, loName, IFF_UP | IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&lo), nullptr, {},
                  nullptr};
    const auto list = plat::Ipv4AddressesFrom(&first);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "lo");
    EXPECT_TRUE(list[0].loopback);
    EXPECT_EQ(list[0].mask, 0u);
    EXPECT_EQ(list[1].name, "eth0");
    EXPECT_FALSE(list[1].loopback);
    EXPECT_EQ(list[1].address, eth.sin_addr.s_addr);
    EXPECT_EQ(list[1].mask, mask.sin_addr.s_addr);

    std::vector<plat::Ipv4InterfaceAddress> own;
    ASSERT_TRUE(plat::GetIpv4InterfaceAddresses(own));
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const auto& a) {
        return a.loopback && a.address == htonl(INADDR_LOOPBACK);
    }));
    // The loopback address lives for ever: it is no lease.
    EXPECT_EQ(plat::LeasedIpv4Addresses().count(htonl(INADDR_LOOPBACK)), 0u);
}

TEST(HostTest, DrivePrefixNamesTheRootFileSystem) {
    plat::DiskSpace c;
    ASSERT_TRUE(plat::GetDiskFreeSpace(L"\\\\?\\C:\\", c) || plat::GetDiskFreeSpace(L"C:\\", c));
    struct statvfs root {};
    ASSERT_EQ(statvfs("/", &root), 0);
    EXPECT_EQ(c.totalClusters * c.sectorsPerCluster * c.bytesPerSector,
              uint64_t(root.f_blocks) * root.f_frsize);
    plat::DiskSpace none;
    EXPECT_FALSE(plat::GetDiskFreeSpace(L"\\no\\such\\folder\\here", none));
}

TEST(HostTest, AdapterTypesFromTheInterfaceFolders) {
    TempDir sys;
    sys.Write("eth0/type", "1\n");
    sys.Write("wlan0/type", "1\n");
    sys.Write("wlan0/wireless/x", "");
    sys.Write("lo/type", "772\n");
    sys.Write("tun0/type", "65534\n");
    const std::string root = sys.path.string();
    EXPECT_EQ(plat::AdapterTypeOf(root, "eth0"), plat::ADAPTER_TYPE_ETHERNET);
    EXPECT_EQ(plat::AdapterTypeOf(root, "wlan0"), plat::ADAPTER_TYPE_IEEE80211);
    EXPECT_EQ(plat::AdapterTypeOf(root, "lo"), plat::ADAPTER_TYPE_LOOPBACK);
    EXPECT_EQ(plat::AdapterTypeOf(root, "tun0"), plat::ADAPTER_TYPE_OTHER);
    EXPECT_EQ(plat::AdapterTypeOf(root, "missing"), plat::ADAPTER_TYPE_OTHER);

    // The computer's own list: the loopback interface is there with its address.
    std::vector<plat::AdapterInfo> adapters;
    ASSERT_TRUE(plat::GetAdaptersInfo(adapters));
    bool loopback = false;
    for (const auto& a : adapters)
        if (a.description == "lo") {
            loopback = true;
            EXPECT_EQ(a.type, plat::ADAPTER_TYPE_LOOPBACK);
            EXPECT_EQ(a.addresses.front(), "127.0.0.1");
        }
    EXPECT_TRUE(loopback);
}

TEST(HostTest, ServiceStatesFromTheSettingsFile) {
    TempDir dir;
    dir.Write("services", "# UPS agent\nAPCPBEAgent = running\nOther=stopped # off\nOdd=paused\n");
    setenv("TESSARO_SERVICES_FILE", (dir.path / "services").c_str(), 1);
    std::vector<std::pair<std::string, std::string>> services;
    ASSERT_TRUE(plat::OpenServiceManager(services));
    uint32_t state = 0;
    ASSERT_TRUE(plat::QueryServiceState(services, "APCPBEAgent", state));
    EXPECT_EQ(state, plat::SERVICE_RUNNING);
    ASSERT_TRUE(plat::QueryServiceState(services, "Other", state));
    EXPECT_EQ(state, plat::SERVICE_STOPPED);
    EXPECT_FALSE(plat::QueryServiceState(services, "Odd", state));
    EXPECT_EQ(plat::GetLastError(), uint32_t(EINVAL));
    EXPECT_FALSE(plat::QueryServiceState(services, "apcpbeagent", state));
    EXPECT_EQ(plat::GetLastError(), uint32_t(ENOENT));

    // No file: a manager that knows no service.
    setenv("TESSARO_SERVICES_FILE", (dir.path / "none").c_str(), 1);
    ASSERT_TRUE(plat::OpenServiceManager(services));
    EXPECT_TRUE(services.empty());
    unsetenv("TESSARO_SERVICES_FILE");
}

}  // namespace
