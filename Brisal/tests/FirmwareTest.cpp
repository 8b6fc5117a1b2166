// The Brisal program on the simulated front end: its command channels on TCP and the gadget
// port, the lines they switch on, and the ways it ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "Brisal/src/I2C.h"
#include "simulators/brisal/BrisalRig.h"

namespace {

using sim::BrisalRig;
using sim::Host;

struct Lines {
    int records = 0;
    int wrongLength = 0;
    std::string end;
};

// line_client.py, the Python struct host, on the data port.
Lines ReadLines(int port, int count) {
    std::ostringstream cmd;
    cmd << "python3 " << BRISAL_LINE_CLIENT << " " << port << " " << count << " 5 2>&1";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    Lines out;
    char line[16384];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string header;
        int number = 0, length = 0;
        fields >> header >> number >> length;
        if (header.rfind("55aa", 0) == 0) {
            ++out.records;
            if (length != 384) ++out.wrongLength;
        } else if (header != "CONNECTED") {
            out.end += line;
        }
    }
    if (pipe) pclose(pipe);
    return out;
}

class Firmware : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.Start()) << rig_.Console(); }
    void TearDown() override {
        if (HasFailure()) std::printf("--- firmware console ---\n%s--- end ---\n", rig_.Console().c_str());
    }
    BrisalRig rig_;
};

TEST_F(Firmware, TcpCommandsAnswerOneLineEach) {
    const int sd = Host::Connect(rig_.commandPort);
    ASSERT_GE(sd, 0);
    Host host(sd);
    const struct Case {
        const char* send;
        const char* reply;
    } cases[] = {
            {"DetectorScanRate?\r", "DetectorScanRate=800\r\n"},
            {"DetectorScanRate=1200\r", "DetectorScanRate=1200\r\n"},
            {"DetectorScanRate?\r", "DetectorScanRate=1200\r\n"},
            // A rate of 0 or one beyond the line rate changes nothing.
            {"DetectorScanRate=0\r", "DetectorScanRate=?\r\n"},
            {"DetectorScanRate=99999999\r", "DetectorScanRate=?\r\n"},
            {"DetectorScanRate?\r", "DetectorScanRate=1200\r\n"},
            {"DetectorConfig?\r", "DetectorConfig=1,6,64,1,4\r\n"},
            {"DetectorMaxLength?\r", "DetectorMaxLength=384\r\n"},
            {"DetectorDeviceType?\r", "DetectorDeviceType=urn:qdcvnq:device:detector:sim\r\n"},
            {"DetectorFirmwareVersion?\r", "DetectorFirmwareVersion=v.20-08-18\r\n"},
            {"DetectorScanRate? \r", "\r\n"},
            {"DetectorDescription=<?xml?>\r", "\r\n"},  // a query on TCP
            {"Foo=1\r", "Foo=?\r\n"},
            {"Foo\r", "?\r\n"},
            {"DetectorState=Run\r", "DetectorState=Run\r\n"},
            {"DetectorState=Fly\r", "DetectorState=?\r\n"},
            {"i2c=1=2\r", "i2c=1=2\r\n"},
            {"Detector\x01" "Binning\n?\r\n", "DetectorBinning=1\r\n"},
    };
    for (const Case& c : cases) {
        host.Send(c.send);
        EXPECT_EQ(host.Reply(), c.reply) << c.send;
    }
    // A NUL ends what one read hands on; the bytes before it wait for their CR.
    host.Send(std::string("DetectorBinning?\0garbage\r", 25));
    EXPECT_EQ(host.Reply(300), "");
    EXPECT_EQ(host.Ask("\r"), "DetectorBinning=1\r\n");
    EXPECT_EQ(I2CConfig::LinePeriod(1200), 821u);
    EXPECT_EQ(rig_.FrontEnd().Register(0) | rig_.FrontEnd().Register(1) << 8, 821);

    // Three segments, one answer; two commands in one segment, two answers in order.
    for (const char* part : {"Detector", "ScanR", "ate?\r"}) {
        host.Send(part);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(host.Reply(), "DetectorScanRate=1200\r\n");
    EXPECT_EQ(host.Reply(200), "");
    host.Send("DetectorBinning?\r\nDetectorMaxLineRate?\r\n");
    EXPECT_EQ(host.Reply(), "DetectorBinning=1\r\n");
    EXPECT_EQ(host.Reply(), "DetectorMaxLineRate=15000\r\n");

    // A line beyond the buffer gets one "?" at its CR, and the next line is whole again.
    host.Send(std::string(700, 'A') + "=1\r" + "DetectorBinning?\r");
    EXPECT_EQ(host.Reply(), "?\r\n");
    EXPECT_EQ(host.Reply(), "DetectorBinning=1\r\n");

    // A new client does not complete the old one's unfinished line.
    host.Send("DetectorScan");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int second = Host::Connect(rig_.commandPort);
    Host next(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(next.Ask("Rate?\r"), "\r\n");
    close(second);
    close(sd);
    EXPECT_TRUE(rig_.Running());
}

TEST_F(Firmware, ScanningMovesTheLinesToTheChannelThatSwitchedItOn) {
    Host pty(rig_.master);
    EXPECT_EQ(pty.Ask("DetectorScanRate?\r"), "DetectorScanRate=800\r\n");
    // Over serial a line with both '=' and '?' is a setting.
    EXPECT_EQ(pty.Ask("DetectorState=Stop?\r"), "DetectorState=?\r\n");

    const int sd = Host::Connect(rig_.commandPort);
    Host tcp(sd);
    EXPECT_EQ(tcp.Ask("DetectorScanning=1\r"), "DetectorScanning=1\r\n");
    const Lines lines = ReadLines(rig_.dataPort, 300);
    EXPECT_EQ(lines.records, 300) << lines.end;
    EXPECT_EQ(lines.wrongLength, 0);
    EXPECT_EQ(tcp.Ask("DetectorScanning=1\r"), "DetectorScanning=1\r\n");
    EXPECT_TRUE(rig_.WaitFor("Starting TcpServerData"));
    EXPECT_TRUE(rig_.WaitFor("Already running TcpServerData"));

    EXPECT_EQ(pty.Ask("DetectorScanning=1\r"), "DetectorScanning=1\r\n");
    EXPECT_TRUE(rig_.WaitFor("Starting ComPortData"));
    const size_t record = 6 + 384 * 2;
    std::string bytes = pty.Bytes(40 * record, 5000);
    ASSERT_GE(bytes.size(), 40 * record);
    // Whole records back to back: each starts with the sync bytes and holds 384 values.
    for (size_t at = 0; at < 40 * record; at += record) {
        ASSERT_EQ(bytes.substr(at, 2), "\x55\xAA") << at;
        EXPECT_EQ(bytes.substr(at + 4, 2), std::string("\x80\x01", 2)) << at;
    }
    close(sd);
}

// Every way the program ends, and the requests that must not end it.
TEST(FirmwareExit, RestartsRebootsAndQuits) {
    using Clock = std::chrono::steady_clock;
    const struct Case {
        const char* name;
        std::function<void(BrisalRig&, Host& tcp, Host& pty)> act;
        int exitWithinMs;  // 0: keeps running (the quit joins every thread, a second each at most)
        const char* toolsLog;  // what the stand-ins logged
    } cases[] = {
            {"restart command",
             [](BrisalRig&, Host& tcp, Host&) {
                 EXPECT_EQ(tcp.Ask("DetectorReboot=0\r"), "DetectorReboot=0\r\n");
             },
             8000, ""},
            {"reboot command",
             [](BrisalRig& r, Host& tcp, Host&) {
                 EXPECT_EQ(tcp.Ask("DetectorReboot=1\r"), "DetectorReboot=1\r\n");
                 EXPECT_TRUE(testsupport::WaitUntil([&] { return !r.ToolsLog().empty(); }))
                         << "timed out waiting for the reboot tool's log";
             },
             0, "reboot \n"},
            {"console quit runs killgo, a longer line goes to the shell",
             [](BrisalRig& r, Host&, Host&) {
                 r.Type("qq");
                 EXPECT_TRUE(r.WaitFor("qq: not found"));
                 EXPECT_TRUE(r.Running());
                 r.Type("q");
             },
             8000, "killgo \n"},
            {"console restart",
             [](BrisalRig& r, Host&, Host&) { r.Type("r"); }, 8000, ""},
            {"new description over serial",
             [](BrisalRig& r, Host&, Host& pty) {
                 EXPECT_EQ(pty.Ask("DetectorDescription=<?xml version=\"1.0\"?><Id>5</Id>\r"),
                           "DetectorDescription=<?xml version=\"1.0\"?><Id>5</Id>\r\n");
                 EXPECT_EQ(sim::ReadFile(r.Path("home/description.xml")),
                           "<?xml version=\"1.0\"?><Id>5</Id>");
             },
             8000, ""},
            {"description that cannot be written",
             [](BrisalRig& r, Host&, Host& pty) {
                 std::filesystem::create_directories(r.Path("home/description.xml.new"));
                 EXPECT_EQ(pty.Ask("DetectorDescription=<Id>5</Id>\r"), "DetectorDescription=?\r\n");
                 EXPECT_EQ(pty.Ask("DetectorDescription?\r").rfind("DetectorDescription=<?xml", 0), 0u);
                 std::this_thread::sleep_for(std::chrono::milliseconds(1500));
             },
             0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrisalRig r;
        ASSERT_TRUE(r.Start()) << r.Console();
        const int sd = Host::Connect(r.commandPort);
        ASSERT_GE(sd, 0) << "the command port " << r.commandPort << " refused\n" << r.Console();
        Host tcp(sd), pty(r.master);
        c.act(r, tcp, pty);
        if (c.exitWithinMs) {
            EXPECT_EQ(r.WaitExit(c.exitWithinMs), 0) << r.Console();
            EXPECT_NE(r.Console().find("Brisal: End."), std::string::npos);
        } else {
            EXPECT_TRUE(r.Running()) << r.Console();
        }
        EXPECT_EQ(r.ToolsLog(), c.toolsLog) << r.Console();
        close(sd);
    }

    // One command, then silence: the watchdog restarts the firmware after 4 to 5 seconds.
    BrisalRig r;
    ASSERT_TRUE(r.Start());
    const int sd = Host::Connect(r.commandPort);
    Host tcp(sd);
    EXPECT_EQ(tcp.Ask("DetectorBinning?\r"), "DetectorBinning=1\r\n");
    const auto asked = Clock::now();
    ASSERT_TRUE(r.WaitFor("WatchDog Triggered.", 7000));
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_GE(seconds, 3.9);
    EXPECT_LE(seconds, 5.3);
    EXPECT_EQ(r.WaitExit(8000), 0) << r.Console();
    close(sd);
}

// A port the rig picked and another process took before the program bound it: the rig
// starts the program again on new ones (a loaded test machine does this now and then).
TEST(FirmwarePorts, ThePortsOfTheRigsOwnArePickedAnewWhenTaken) {
    BrisalRig r;
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(r.commandPort));
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    const int first = r.commandPort;
    ASSERT_TRUE(r.Start()) << r.Console();
    EXPECT_NE(r.commandPort, first);
    const int sd = Host::Connect(r.commandPort);
    ASSERT_GE(sd, 0);
    Host host(sd);
    EXPECT_EQ(host.Ask("DetectorBinning?\r"), "DetectorBinning=1\r\n");
    close(taken);
}

// The listener's thread ends the program while the main thread still runs: it must end with
// 1 and leave the main thread's statics alone (no sanitizer report).
TEST(FirmwarePorts, ATakenCommandPortEndsTheProgramWithOne) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t len = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    BrisalRig r;
    r.Describe(sim::FreePort(), ntohs(a.sin_port), {});
    EXPECT_FALSE(r.Start());
    EXPECT_EQ(r.WaitExit(10000), 1) << r.Console();
    EXPECT_NE(r.Console().find("bind failed"), std::string::npos) << r.Console();
    EXPECT_EQ(r.Console().find("Sanitizer"), std::string::npos) << r.Console();
    close(taken);
}

TEST(FirmwarePorts, EqualOrZeroPortsGiveTheDefaults) {
    for (const auto& [data, commands] : {std::pair{40001, 40001}, std::pair{40001, 0}}) {
        BrisalRig r;
        sim::WriteFile(r.Path("home/description.xml"), sim::Description(data, commands));
        // A loopback address of this process's own, so the default ports collide with nobody
        // (another copy of these tests included).
        const std::string own = sim::OwnLoopbackAddress(102);
        ASSERT_TRUE(r.Start(own)) << r.Console();
        EXPECT_TRUE(r.WaitFor("[TCP_COMMANDS] opened listener on port 56790"));
        EXPECT_TRUE(r.WaitFor("[TCP_DATA] opened listener on port 56789"));
        r.Type("r");
        EXPECT_EQ(r.WaitExit(8000), 0) << r.Console();
    }
}

}  // namespace

namespace {

// Quits asked at once from the TCP commands, the gadget port and the console: the firmware
// ends once (one "Quitting", one "End", killgo at most once), with status 0.
TEST(FirmwareExit, QuitsAskedTogetherRunOnce) {
    sim::BrisalRig r;
    ASSERT_TRUE(r.Start()) << r.Console();
    const int sd = sim::Host::Connect(r.commandPort);
    sim::Host tcp(sd), pty(r.master);
    std::thread a([&] { tcp.Send("DetectorReboot=0\r"); });
    std::thread b([&] { pty.Send("DetectorReboot=0\r"); });
    r.Type("q");
    a.join();
    b.join();
    EXPECT_EQ(r.WaitExit(8000), 0) << r.Console();
    const std::string console = r.Console();
    auto count = [&](const std::string& what) {
        int n = 0;
        for (size_t at = console.find(what); at != std::string::npos; at = console.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Brisal: Quitting"), 1) << console;
    EXPECT_EQ(count("Brisal: End."), 1) << console;
    const std::string tools = r.ToolsLog();
    EXPECT_TRUE(tools.empty() || tools == "killgo \n") << tools;
    close(sd);
}

// As on the board, whose start script starts the firmware again after each exit 0: a reboot
// asked over TCP comes back on the same ports and answers a new host.
TEST(FirmwareExit, ARebootComesBackThroughTheStartScript) {
    sim::BrisalRig r;
    r.RestartAfterExit();
    ASSERT_TRUE(r.Start()) << r.Console();
    const int sd = sim::Host::Connect(r.commandPort);
    sim::Host tcp(sd);
    EXPECT_EQ(tcp.Ask("DetectorReboot=0\r"), "DetectorReboot=0\r\n");
    testsupport::WaitUntil([&] { return r.Restarts() != 0; }, testsupport::kWaitLimit,
                           std::chrono::milliseconds(20));
    ASSERT_EQ(r.Restarts(), 1) << "restarts after the reboot command (waited for one)\n"
                               << r.Console();
    int again = -1;
    testsupport::WaitUntil([&] { return (again = sim::Host::Connect(r.commandPort)) >= 0; },
                           testsupport::kWaitLimit, std::chrono::milliseconds(20));
    ASSERT_GE(again, 0) << "timed out waiting for the command port after the restart\n"
                        << r.Console();
    sim::Host host(again);
    EXPECT_EQ(host.Ask("DetectorScanRate?\r"), "DetectorScanRate=800\r\n");
    EXPECT_TRUE(r.Running());
    close(again);
    close(sd);
}

}  // namespace
