// The interfaces file and the adapter, with stand-ins for the board's tools that log their
// arguments and play the adapter's carrier file in a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/Network.h"
#include "Brisal/tests/ConsoleTap.h"

namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = boardPaths();
        std::filesystem::create_directories(scratch_ / "tools");
        boardPaths().toolsFolder = (scratch_ / "tools").string();
        boardPaths().interfacesFile = (scratch_ / "interfaces").string();
        boardPaths().carrierFile = (scratch_ / "carrier").string();
        std::ofstream(scratch_ / "carrier") << "1\n";
        std::ofstream(scratch_ / "interfaces") << "old\n";
        for (const char* tool : {"ifup", "ifdown", "reboot", "route"}) Tool(tool, "");
    }
    void TearDown() override { boardPaths() = saved_; }
    // A stand-in: logs its name and arguments, then runs `then`.
    void Tool(const std::string& name, const std::string& then) {
        const auto path = scratch_ / "tools" / name;
        std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> "
                            << (scratch_ / "tools.log").string() << "\n" << then << "\n";
        chmod(path.c_str(), 0755);
    }
    std::string Log() const { return Slurp(scratch_ / "tools.log"); }

    testsupport::ScratchFolder scratch_{"brisal-net"};
    BoardPaths saved_;
};

const std::string kHead =
        "# /etc/network/interfaces -- configuration file for ifup(8), ifdown(8)\n\n"
        "# The loopback interface\nauto lo\niface lo inet loopback\n\n# Wired\nauto eth0\n";

TEST_F(Network, AddressChangeWritesTheFileAndReboots) {
    const struct Case {
        const char *ip, *subnet, *gateway;
        const char* body;  // after the common head; nullptr: refused, file untouched
        const char* message;
    } cases[] = {
            {"10.0.0.9", "255.255.255.0", "0.0.0.0",
             "iface eth0 inet static\n\taddress 10.0.0.9\n\tnetmask 255.255.255.0\n\n\n", ""},
            {"10.0.0.9", "255.255.0.0", "10.0.0.1",
             "iface eth0 inet static\n\taddress 10.0.0.9\n\tnetmask 255.255.0.0\n"
             "\tgateway 10.0.0.1\n\n\n",
             ""},
            {"10.0.0.9", "255.255.255.0", "",
             "iface eth0 inet static\n\taddress 10.0.0.9\n\tnetmask 255.255.255.0\n\n\n", ""},
            {"0.0.0.0", "255.255.255.0", "10.0.0.1", "iface eth0 inet dhcp\n\n\n", ""},
            {"", "255.255.255.0", "0.0.0.0", nullptr, ""},
            {"10009", "255.255.255.0", "0.0.0.0", nullptr, "invalid ip address format: [10009]"},
            {"10.0.0.9\n\tup touch x", "255.255.255.0", "0.0.0.0", nullptr,
             "invalid ip address format: [10.0.0.9\n\tup touch x]"},
            {"10.0.0.9", "255.255.255.0;reboot", "0.0.0.0", nullptr, "invalid ip address format"},
            {"10.0.0.9", "255.255.255.0", "10.0.0.1\nup rm -rf /", nullptr,
             "invalid ip address format"},
            {"10.0.0.256", "255.255.255.0", "0.0.0.0", nullptr, "invalid ip address format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        std::ofstream(scratch_ / "interfaces") << "old\n";
        std::filesystem::remove(scratch_ / "tools.log");
        ConsoleTap tap;
        EXPECT_EQ(SystemChangeIPAddress(c.ip, c.subnet, c.gateway), c.body != nullptr);
        EXPECT_NE(tap.Text().find(c.message), std::string::npos) << tap.Text();
        if (c.body) {
            EXPECT_EQ(Slurp(scratch_ / "interfaces"), kHead + c.body);
            EXPECT_EQ(Log(), "ifdown -a\nreboot \n");
            EXPECT_NE(tap.Text().find("[++ REBOOTING DEVICE ++]"), std::string::npos);
        } else {
            EXPECT_EQ(Slurp(scratch_ / "interfaces"), "old\n");
            EXPECT_EQ(Log(), "");  // not even the adapter was touched
        }
    }
}

// Run by hand on another machine (no board marker, the host's carrier file): the firmware
// says so and changes nothing. The interfaces file and tools stay stand-ins here, so a
// failing guard would show in them and not on the host.
TEST_F(Network, OffTheBoardTheNetworkIsLeftAloneAndSaidSo) {
    std::ofstream(scratch_ / "compatible", std::ios::binary) << std::string("acme,pc\0x86\0", 12);
    boardPaths().boardMarker = (scratch_ / "compatible").string();
    boardPaths().carrierFile = BoardPaths().carrierFile;
    std::string why;
    EXPECT_FALSE(boardPaths().MayChangeNetwork(&why));
    EXPECT_EQ(why, "this is not the detector board (" + boardPaths().boardMarker +
                           " names no i.MX6)");
    ConsoleTap tap;
    EXPECT_FALSE(SystemChangeIPAddress("10.0.0.9", "255.255.255.0", "0.0.0.0"));
    AddMulticastRoute();
    EXPECT_FALSE(NetworkAdapterDown());
    EXPECT_FALSE(NetworkAdapterUp());
    EXPECT_EQ(Slurp(scratch_ / "interfaces"), "old\n");
    EXPECT_EQ(Log(), "");
    EXPECT_NE(tap.Text().find("Network left alone: " + why + ", so the interfaces file is not "
                              "changed and the device does not reboot."),
              std::string::npos) << tap.Text();
    EXPECT_NE(tap.Text().find("so no multicast route is added."), std::string::npos);

    // The board's device tree: the network is the firmware's.
    std::ofstream(scratch_ / "compatible", std::ios::binary)
            << std::string("kontron,samx6i\0fsl,imx6q\0", 25);
    EXPECT_TRUE(boardPaths().MayChangeNetwork());
}

TEST_F(Network, UnwritableFileKeepsTheOldOneAndDoesNotReboot) {
    boardPaths().interfacesFile = (scratch_ / "no-such-folder" / "interfaces").string();
    ConsoleTap tap;
    EXPECT_FALSE(SystemChangeIPAddress("10.0.0.9", "255.255.255.0", "0.0.0.0"));
    EXPECT_EQ(Log(), "ifdown -a\n");
}

TEST_F(Network, AdapterUpWaitsForTheLinkToDropAndReturn) {
    const std::string carrier = (scratch_ / "carrier").string();
    // Each state replaces the file whole, as the kernel's carrier file reads: a write in
    // place leaves it empty for a moment, which reads as undetermined. The link stays down
    // for three of the adapter's polls, one a second, so that a late poll still sees it.
    auto put = [&](const char* state) {
        return std::string("echo ") + state + " > " + carrier + ".new && mv " + carrier +
               ".new " + carrier;
    };
    Tool("ifup", put("1") + "; (sleep 2; " + put("0") + "; sleep 3; " + put("1") +
                         ") >/dev/null 2>&1 &");
    ConsoleTap tap;
    EXPECT_TRUE(NetworkAdapterUp());
    EXPECT_TRUE(tap.WaitFor("OK:isNetwork(up)"));
    EXPECT_EQ(Log(), "ifup -a\n");
    // A link that reads anything but 0 or 1 is undetermined at once.
    std::ofstream(scratch_ / "carrier") << "x";
    EXPECT_EQ(isNetworkUp(false), -1);
}

TEST(NetworkAddress, OnlyDottedIPv4Passes) {
    for (const char* good : {"0.0.0.0", "10.0.0.9", "255.255.255.255", "127.0.0.1"})
        EXPECT_TRUE(IsDottedIPv4(good)) << good;
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", " 1.2.3.4", "1.2.3.4\n", "256.1.1.1",
                            "1.2.3.-4", "0x1.2.3.4", "1.2.3.4 ", "1234.1.1.1"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

}  // namespace
