// The network interface against the simulated module: discovery, manual entries, identity,
// supervision with its keep-alive, a detector that falls silent and one that dies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "platform/text/Text.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Probix/net/TCPInterface.h"
#include "tools/Probix/net/tests/ScriptedPeer.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

using probixtest::Clock;
using probixtest::MsSince;

// Answers a connect as the view model does: by switching scanning on (when told to).
class ViewModelSink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector*) override { ++discovered; }
    void DetectorLost(CVNQ::Detector*) override { ++lost; }
    // Calls back into the interface from inside its own notification, so the interface must allow
    // SetScanning at this point.
    void DetectorConnected(CVNQ::Detector* d) override {
        ++connected;
        if (scanOnConnect) d->Interface->SetScanning(d, true);
    }
    void DetectorDisconnected(CVNQ::Detector*) override { ++disconnected; }
    // Keeps just the id and no reference to the view. The lock is needed because lines arrive on
    // another thread while the test reads ids.
    void LineReceived(CVNQ::Detector*, const CVNQ::LineView& line) override {
        std::lock_guard<std::mutex> hold(lock);
        ids.push_back(line.LineId);
    }
    size_t Lines() {
        std::lock_guard<std::mutex> hold(lock);
        return ids.size();
    }
    // Atomic because the callbacks count on other threads while the test polls these values in
    // WaitUntil.
    std::atomic<int> discovered{0}, lost{0}, connected{0}, disconnected{0};
    std::atomic<bool> scanOnConnect{true};
    // Guards ids alone; a test that reads ids directly must take it as well.
    std::mutex lock;
    std::vector<uint16_t> ids;
};

using testsupport::WaitUntil;

int LogCount(const std::string& text) {
    int n = 0;
    for (const auto& line : Utils::Log().Lines())
        if (plat::WideToUtf8(line).find(text) != std::string::npos) ++n;
    return n;
}

Utils::NetworkAdapterInfo LoopbackAdapter() {
    Utils::NetworkAdapterInfo a;
    a.name = "Loopback";
    a.interfaceType = 24;
    // Address and mask are in network byte order and have to agree with the two texts below, which
    // the interface description shows.
    a.address = htonl(INADDR_LOOPBACK);
    a.mask = htonl(0xFF000000u);
    a.addressText = "127.0.0.1";
    a.maskText = "255.0.0.0";
    // Appears as "1000Mbps" in the description: 1000000000 / 1000000.
    a.linkSpeed = 1000000000u;
    return a;
}

// The module on a command port whose next port is its data port, as a manual entry needs.
bool StartOnAdjacentPorts(sim::DetModuleRig& rig, const std::string& host) {
    // A free port says nothing about the one after it, so a start that fails because the next port
    // is taken is tried again with a new pair, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t port = probixtest::ClosedPort();
        // The limit keeps port + 1 at 65534 or less, so the sum cannot wrap to 0 in uint16_t.
        if (port < 65534 && rig.Start(host, port, uint16_t(port + 1))) return true;
        // Clears away the failed start before the rig is started again.
        rig.Stop();
    }
    return false;
}

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Utils::Log().Open();
        // The log is shared by the whole program; without clearing it, LogCount would include
        // lines of earlier tests.
        Utils::Log().Clear();
        // searches go to a loopback port nobody answers unless a test says otherwise
        interface.Discoverer.Group = "127.0.0.1";
        interface.Discoverer.SearchPort = probixtest::ClosedPort();
        interface.Discoverer.LocalPort = 0;
        // one wait of a second a search where nobody answers; the discovery tests widen it
        interface.Discoverer.WaitMs = 0;
    }
    // Adds a detector through the same prompt a user gets. Returns the new detector, or null when
    // the list did not grow.
    CVNQ::Detector* AddManual(const std::string& entry) {
        // Holds entry by value because the callback stays installed after this function has
        // returned.
        interface.ShowInputDialog = [entry](const std::string& prompt, std::string& text,
                                            const std::vector<std::string>&) {
            EXPECT_EQ(prompt, "Add Detector - IP Address (:Port)");
            text = entry;
            return true;
        };
        const size_t before = interface.Detectors.size();
        interface.PromptAddDetector();
        return interface.Detectors.size() > before ? interface.Detectors.back() : nullptr;
    }
    // Declared before the interface, so it is built first and destroyed last: the interface is
    // given a pointer to it.
    ViewModelSink sink;
    TCP::Interface interface{LoopbackAdapter(), &sink};
};

TEST_F(InterfaceTest, DiscoveryListsTheModuleOnceAndItStreams) {
    sim::DetModuleRig rig;
    // Ports of 0 leave the choice to the system, so the test asks the rig for the real ones
    // afterwards.
    ASSERT_TRUE(rig.Start("127.0.0.6", 0, 0, true));
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 2000})");
    interface.Discoverer.Group = "127.0.0.6";
    interface.Discoverer.SearchPort = rig.SearchPort();
    interface.Discoverer.WaitMs = 2000;
    EXPECT_EQ(interface.Name, "TCP (Loopback)");
    EXPECT_EQ(interface.GetInterfaceInfo(),
              "Loopback [24] 1000Mbps\r\nIp Address: 127.0.0.1\r\nSubnet Mask: 255.0.0.0\r\n");

    ASSERT_TRUE(interface.OpenInterface());
    // Discovery may still be running when OpenInterface returns. The log line is the sign that it
    // has finished and that Detectors can be read.
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Discovered 1 detector(s)") == 1; }, 15000));
    ASSERT_EQ(interface.Detectors.size(), 1u);
    EXPECT_EQ(sink.discovered.load(), 1);
    // Comparing the whole list also shows that opening sent a single search, with this target.
    EXPECT_EQ(rig.Searches(), std::vector<std::string>{"urn:qdcvnq:device:detector:*"});
    CVNQ::Detector* d = interface.Detectors[0];
    // The cast relies on the detector coming from a TCP::Interface, whose properties are of this
    // type.
    auto* where = static_cast<TCP::ConnectionProperties*>(d->Properties);
    EXPECT_EQ(where->CommandPort, rig.CommandPort());
    EXPECT_EQ(where->DataPort, rig.DataPort());
    EXPECT_EQ(where->ServerVersion, "v.20-08-18");
    EXPECT_EQ(d->Info.Name, "X-Line");
    EXPECT_EQ(d->Info.SerialNumber, "XL-0042");
    // 4 modules of 64 diodes, the second and third numbers of the configuration set above.
    EXPECT_EQ(d->Info.TotalDiodes, 256u);
    EXPECT_EQ(d->Info.Version, "v.20-08-18");
    EXPECT_EQ(interface.GetAddress(d), "127.0.0.6");
    EXPECT_EQ(interface.GetLineSize(d), 518u);

    ASSERT_TRUE(interface.Connect(d));
    // Nothing here switches scanning on: the sink does it when told of the connection,
    // scanOnConnect being true by default.
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines() >= 2000; }, 15000)) << sink.Lines();
    EXPECT_TRUE(interface.IsConnected(d));
    EXPECT_EQ(interface.GetLineErrors(d), 0u);
    EXPECT_EQ(interface.SendCommand(d, "DetectorTemperature?"), "DetectorTemperature=31.5");
    const auto start = Clock::now();
    interface.Disconnect(d);
    EXPECT_FALSE(interface.IsConnected(d));
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(sink.disconnected.load(), 1);

    // a rescan forgets the detector and finds it again
    ASSERT_TRUE(interface.RemoveDetector(d));
    EXPECT_EQ(sink.lost.load(), 1);
    // Runs to its end on this thread, so the checks below need no waiting.
    interface.ScanForDetectors();
    // RemoveDetector and the rescan each reported a loss, yet one detector is listed at the end
    // because the module answered again.
    EXPECT_EQ(sink.lost.load(), 2);
    EXPECT_EQ(interface.Detectors.size(), 1u);
    EXPECT_EQ(LogCount("Discovered 1 detector(s)"), 2);
    interface.CloseInterface();
    // No longer joinable means that closing has waited for the supervision thread to end.
    EXPECT_FALSE(interface.Supervisor.joinable());
}

// Silent with scanning off, kept alive; mute mid-measurement, closed and reconnected; killed.
TEST_F(InterfaceTest, SupervisionKeepsAliveNoticesSilenceAndDeath) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(StartOnAdjacentPorts(rig, "127.0.0.7"));
    // At 500 lines a second the 400 lines before the silence take about 0.8 s.
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 100000, "rate": 500, "mute_after": 400})");
    // Leaves scanning off after the connect, so that the queries counted below are those that keep
    // the connection alive.
    sink.scanOnConnect = false;
    ASSERT_TRUE(interface.OpenInterface());
    CVNQ::Detector* d = AddManual("127.0.0.7:" + std::to_string(rig.CommandPort()));
    ASSERT_NE(d, nullptr);
    auto* where = static_cast<TCP::ConnectionProperties*>(d->Properties);
    EXPECT_EQ(where->DataPort, rig.DataPort());
    EXPECT_EQ(d->Info.Name, "127.0.0.7:" + std::to_string(rig.CommandPort()));

    // scanning off: queries at least every few seconds, below the detector's 4 s watchdog
    ASSERT_TRUE(interface.Connect(d));
    ASSERT_TRUE(WaitUntil([&] { return sink.connected == 1; }, 10000));
    // Drops the commands sent while connecting; they would otherwise count as keep-alive queries.
    rig.ClearCommands();
    auto lastQuery = Clock::now();
    int64_t longestGap = 0;
    size_t seen = 0;
    const auto idle = Clock::now();
    // Six seconds, and on until three queries came (a loaded machine may send them late).
    while (MsSince(idle) < 6000 || (seen < 3 && MsSince(idle) < 60000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = rig.Commands().size();
        if (now != seen) {
            // The count is sampled every 100 ms, so a measured gap can be off by about that much.
            longestGap = std::max(longestGap, MsSince(lastQuery));
            lastQuery = Clock::now();
            seen = now;
        }
    }
    // Counts the time since the last query too. Without it, queries that stopped after the third
    // would go unnoticed.
    longestGap = std::max(longestGap, MsSince(lastQuery));
    EXPECT_GE(seen, 3u) << "timed out waiting for three queries";
    // Half a second below the 4 s watchdog.
    EXPECT_LT(longestGap, 3500);
    EXPECT_EQ(sink.Lines(), 0u);

    // mid-measurement the module falls silent after 400 lines
    interface.SetScanning(d, true);
    ASSERT_TRUE(WaitUntil([&] { return LogCount("FAILED TO RESPOND 127.0.0.7:") == 1; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return sink.disconnected == 1; }, 3000));
    // Everything sent before the silence was delivered, and closing the connection neither lost
    // nor repeated a line.
    EXPECT_EQ(sink.Lines(), 400u);
    // Losing the connection does not withdraw the connect request; that is why the reconnect below
    // happens without another Connect.
    EXPECT_TRUE(interface.Wanted(d));

    // answering again: reconnected while wanted, and the lines resume
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 100000, "rate": 500})");
    // The sink still does not switch scanning on, so the lines that follow resume without a
    // SetScanning from the test.
    ASSERT_TRUE(WaitUntil([&] { return sink.connected == 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines() >= 600; }, 10000)) << sink.Lines();
    // the new data connection starts the count afresh; the stream's numbers go on, past the
    // lines the module sent into the dropped connection
    EXPECT_EQ(interface.GetLineErrors(d), 0u);
    {
        std::lock_guard<std::mutex> hold(sink.lock);
        // Ids start at 0, so the 400th line has id 399. The next one may jump, as lines sent into
        // the dropped connection are gone.
        EXPECT_EQ(sink.ids[399], 399);
        EXPECT_GE(sink.ids[400], 400);
        // Starts at 401 to leave out that one permitted jump. The cast makes 0 the successor of
        // 65535.
        for (size_t i = 401; i < sink.ids.size(); ++i) ASSERT_EQ(sink.ids[i], uint16_t(sink.ids[i - 1] + 1)) << i;
    }

    // killed: the channels close, nothing crashes, and no worker is left
    rig.Stop();
    // One disconnect for the silence and one for the death.
    ASSERT_TRUE(WaitUntil([&] { return sink.disconnected == 2; }, 5000));
    interface.Disconnect(d);
    EXPECT_TRUE(WaitUntil([&] {
        // The supervision thread uses the map as well, so it may be read only under this lock.
        // at() also requires that the entry is still there after Disconnect.
        std::lock_guard<std::recursive_mutex> hold(interface.ChannelsLock);
        const auto& entry = interface.Channels.at(d);
        return !entry.Control->WorkerRunning() && !entry.Data->WorkerRunning();
    }, 5000));
    // A known detector without a connection gets this text, whereas one the interface does not
    // know gets an empty string.
    EXPECT_EQ(interface.SendCommand(d, "DetectorScanRate?"), "NOT CONNECTED!");
    interface.CloseInterface();
    EXPECT_FALSE(interface.Supervisor.joinable());
    EXPECT_TRUE(interface.Channels.empty());
}

TEST_F(InterfaceTest, DataPortThatNeverOpensDropsTheConnectRequest) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start("127.0.0.8"));
    // the entry's data port (command port + 1) is not the module's
    ASSERT_NE(rig.DataPort(), rig.CommandPort() + 1);
    ASSERT_TRUE(interface.OpenInterface());
    CVNQ::Detector* d = AddManual("127.0.0.8:" + std::to_string(rig.CommandPort()));
    ASSERT_NE(d, nullptr);
    // True means only that the request was accepted. The data connection is tried afterwards and
    // its failure shows up in the log.
    ASSERT_TRUE(interface.Connect(d));
    ASSERT_TRUE(WaitUntil([&] { return LogCount("CONNECTION DROPPED 127.0.0.8:") == 1; }, 15000));
    EXPECT_EQ(LogCount("FAILED TO CONNECT DIODES 127.0.0.8:"), 1);
    // Unlike a detector that falls silent, one whose data port cannot be reached loses its connect
    // request, and its failure count is back at 0.
    EXPECT_FALSE(interface.Wanted(d));
    EXPECT_EQ(interface.DataFailures(d), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !interface.IsConnected(d); }, 5000));
    interface.CloseInterface();
}

TEST_F(InterfaceTest, IdentityFromDescriptionOrConfig) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start("127.0.0.9"));
    const std::string entry = "127.0.0.9:" + std::to_string(rig.CommandPort());
    struct Case {
        const char* control;
        bool configurable;
        unsigned modules;
        uint8_t id;
    };
    // The first three configuration numbers are id, module count and diodes per module, so
    // "7,6,64,1,4" gives id 7 and 6 modules. With a description the id stays 0, and a missing
    // ConfigurationLocked counts as unlocked.
    const Case cases[] = {
            // an empty description reply falls back to the configuration
            {R"({"config": "7,6,64,1,4", "description": ""})", false, 6, 7},
            {R"({"description": "<root><device><ConfigurationLocked>true</ConfigurationLocked><NumberOfModules>3</NumberOfModules></device></root>"})",
             false, 3, 0},
            {R"({"description": "<root><device><ConfigurationLocked>false</ConfigurationLocked></device></root>"})",
             true, 6, 0},
            {R"({"description": "<root><device><SerialNumber>S9</SerialNumber></device></root>"})", true, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Must come before AddManual, since the identity is read while the detector is being
        // added.
        rig.Control(c.control);
        // The same entry adds another detector on each pass, so afterwards front() belongs to the
        // first case and back() to the last.
        CVNQ::Detector* d = AddManual(entry);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Info.Configurable, c.configurable);
        EXPECT_EQ(d->Info.NumberOfModules, c.modules);
        EXPECT_EQ(d->Info.DiodesPerModule, 64u);
        EXPECT_EQ(d->Info.Id, c.id);
        EXPECT_EQ(d->Info.Version, "");
        EXPECT_TRUE(d->Info.SupportsExposureControl);
        EXPECT_TRUE(d->Info.InfoComplete);
        // operator[] inserts an empty value for a missing key, so an absent property shows up as a
        // failed comparison.
        EXPECT_EQ(d->Properties->Properties["DetectorName"], "X-Line");
        EXPECT_EQ(d->Properties->Properties["TestModeHeight"], "0");
    }
    EXPECT_EQ(interface.Detectors.back()->Info.SerialNumber, "S9");
    // the exposure probe set 1200 and then the old value again
    const auto commands = rig.Commands();
    const auto probe = std::find(commands.begin(), commands.end(), "DetectorExposureTime=1200");
    ASSERT_NE(probe, commands.end());
    EXPECT_EQ(*(probe + 1), "DetectorExposureTime=0");

    // never opened: the channel is the test's, and Disconnect closes it itself
    rig.Control(R"({"config": "7,6,64,1,4"})");
    CVNQ::Detector* d = interface.Detectors.front();
    TCPDetectorControl* control = interface.Channels.at(d).Control;
    // OpenInterface was never called, so no supervision thread opens this channel and the test has
    // to.
    ASSERT_TRUE(control->OpenChannel("127.0.0.9", rig.CommandPort()));
    interface.ReadConfiguration(d);
    // ReadConfiguration fills in the version, which was empty after the manual add, and turns
    // Configurable on, which the first case had left off.
    EXPECT_EQ(d->Info.Version, "v 4.01");
    EXPECT_EQ(d->Info.Id, 7);
    EXPECT_TRUE(d->Info.Configurable);
    EXPECT_EQ(interface.GetScanRate(d), 800u);
    interface.SetState(d, 2);
    // State 2 is sent as a name; for 9 the test expects a command with nothing after the equals
    // sign.
    interface.SetState(d, 9);
    EXPECT_TRUE(rig.WaitForCommand("DetectorState=Offsets"));
    EXPECT_TRUE(rig.WaitForCommand("DetectorState="));
    ASSERT_TRUE(interface.Connect(d));
    const auto start = Clock::now();
    interface.Disconnect(d);
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_FALSE(interface.IsConnected(d));

    // foreign detectors get the neutral answers
    CVNQ::Detector* foreign = nullptr;
    EXPECT_EQ(interface.SendCommand(foreign, "DetectorName?"), "");
    EXPECT_EQ(interface.GetAddress(foreign), "?");
    EXPECT_EQ(interface.GetDetectorName(foreign), "TCP");
    EXPECT_FALSE(interface.Connect(foreign));
    EXPECT_FALSE(interface.RemoveDetector(foreign));
    EXPECT_EQ(interface.GetLineSize(foreign), 0u);
    EXPECT_EQ(interface.GetLineErrors(foreign), 0u);
}

TEST(DiscoverySettingTest, SearchWindowsOutsideTheRangeKeepTheDefault) {
    Utils::Log().Open();
    struct Case {
        const char* text;
        int windows;
    };
    // 1 and 100 are the ends of the accepted range and 0 and 101 lie just outside. Empty text, a
    // word and numbers too large for an int also end at the default of 10.
    const Case cases[] = {{"4", 4},  {"1", 1},   {"100", 100},        {"0", 10},          {"-1", 10},      {"101", 10},
                          {"", 10},  {"NaN", 10}, {"2147483647", 10}, {"4294967295", 10}, {"99999999999", 10}};
    Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    for (const Case& c : cases) {
        // Set before the interface is built, because the constructor reads it.
        settings.Set(SearchWindowsKey, c.text);
        // Shows whether building the interface wrote anything, so that an older last line is not
        // taken for this case's refusal.
        const uint64_t before = Utils::Log().WrittenCount();
        ViewModelSink sink;
        TCP::Interface interface{LoopbackAdapter(), &sink};
        EXPECT_EQ(interface.Discoverer.MaxWindows, c.windows) << c.text;
        const bool refused = Utils::Log().WrittenCount() > before &&
                             plat::WideToUtf8(Utils::Log().Lines().back()).find(std::string("Setting DiscoverySearchWindows=") + c.text +
                                                                               " refused: outside 1 to 100, 10 used") != std::string::npos;
        // A refusal is expected just when the value used differs from the one given: "4" gives 4
        // and no line, "101" gives 10 and a line.
        EXPECT_EQ(refused, c.windows != std::atoi(c.text)) << c.text;
    }
    // Removes only this key and puts the other settings back, so the default is tested with the
    // key absent rather than empty.
    std::map<std::string, std::string> rest = settings.Values();
    rest.erase(SearchWindowsKey);
    settings.Replace(rest);
    ViewModelSink sink;
    EXPECT_EQ(TCP::Interface(LoopbackAdapter(), &sink).Discoverer.MaxWindows, 10) << "without the key";
}

TEST_F(InterfaceTest, ManualEntriesAndTheirSetting) {
    struct Case {
        const char* entry;
        bool ok;
        const char* address;
        uint16_t port;
    };
    // Without a port 56789 is used. 65535 is refused although it fits uint16_t: the data port is
    // the command port + 1, which would be 65536.
    const Case cases[] = {{"127.0.0.1:6000", true, "127.0.0.1", 6000},
                          {"10.0.0.12", true, "10.0.0.12", 56789},
                          {"10.0.0.12:", false, "", 0},
                          {"10.0.0.12:65535", false, "", 0},
                          {"10.0.0.12:70000", false, "", 0},
                          {"10.0.0.12:60x", false, "", 0},
                          {":6000", false, "", 0}};
    for (const Case& c : cases) {
        std::string address;
        uint16_t port = 0;
        EXPECT_EQ(TCP::Interface::ParseManualEntry(c.entry, address, port), c.ok) << c.entry;
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
    std::string address;
    uint16_t port = 0;
    // 100 characters with no colon, so it is not refused for its port.
    EXPECT_FALSE(TCP::Interface::ParseManualEntry("1" + std::string(99, '0'), address, port));

    // an entry that is part of a stored one leaves the setting; the detector is still tried
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start("127.0.0.10"));
    const std::string entry = "127.0.0.10:" + std::to_string(rig.CommandPort());
    Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    settings.Set("ManualTCPDetectors", entry + "5;127.0.0.1");
    std::vector<std::string> offered;
    interface.ShowInputDialog = [&](const std::string&, std::string& text, const std::vector<std::string>& choices) {
        offered = choices;
        // The dialog opens with the first stored entry already filled in, and is offered all the
        // stored ones as choices.
        EXPECT_EQ(text, entry + "5");
        text = entry;
        return true;
    };
    interface.PromptAddDetector();
    EXPECT_EQ(offered, (std::vector<std::string>{entry + "5", "127.0.0.1"}));
    // The entry was found inside the stored text, so it was not appended, yet the detector was
    // added.
    EXPECT_EQ(settings.Get("ManualTCPDetectors", ""), entry + "5;127.0.0.1");
    EXPECT_EQ(interface.Detectors.size(), 1u);
    EXPECT_EQ(LogCount("Adding Detector @ " + entry), 1);

    // a new entry is stored; one nobody answers is not added
    const std::string closed = "127.0.0.10:" + std::to_string(probixtest::ClosedPort());
    interface.ShowInputDialog = [&](const std::string&, std::string& text, const std::vector<std::string>&) {
        text = closed;
        return true;
    };
    interface.PromptAddDetector();
    // Stored although nobody answered: keeping an entry does not depend on the detector being
    // reached.
    EXPECT_EQ(settings.Get("ManualTCPDetectors", ""), entry + "5;127.0.0.1;" + closed);
    EXPECT_EQ(interface.Detectors.size(), 1u);
    EXPECT_EQ(LogCount("Ignoring Detector @ 127.0.0.10, its already in use"), 1);
    // Returning false stands for a cancelled dialog, which must leave the list as it is.
    interface.ShowInputDialog = [](const std::string&, std::string&, const std::vector<std::string>&) { return false; };
    interface.PromptAddDetector();
    EXPECT_EQ(interface.Detectors.size(), 1u);
    // The settings are shared by the whole program; emptying them keeps these entries out of later
    // tests.
    settings.Replace({});
}

}  // namespace

namespace {

// The window thread adds, rescans and disconnects while the supervision thread streams, and
// the streaming module dies meanwhile.
TEST_F(InterfaceTest, AddScanDisconnectWhileTheModuleDies) {
    sim::DetModuleRig streaming, manual;
    ASSERT_TRUE(streaming.Start("127.0.0.14", 0, 0, true));
    // Reached by manual entry, so its data port has to follow its command port; the streaming
    // module tells its ports through discovery.
    ASSERT_TRUE(StartOnAdjacentPorts(manual, "127.0.0.15"));
    streaming.Control(R"({"config": "1,4,64,1,4", "lines": 100000, "rate": 2000})");
    manual.Control(R"({"config": "1,4,64,1,4", "lines": 100000, "rate": 2000})");
    interface.Discoverer.Group = "127.0.0.14";
    interface.Discoverer.SearchPort = streaming.SearchPort();
    interface.Discoverer.WaitMs = 2000;
    ASSERT_TRUE(interface.OpenInterface());
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Discovered 1 detector(s)") == 1; }, 15000));
    CVNQ::Detector* found = interface.Detectors.at(0);
    ASSERT_TRUE(interface.Connect(found));
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines() > 100; }, 10000));

    // The delay lets the module die while this thread is busy adding and connecting the other one.
    std::thread death([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        streaming.Stop();
    });
    CVNQ::Detector* added = AddManual("127.0.0.15:" + std::to_string(manual.CommandPort()));
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(interface.Connect(added));
    // After the join the module is certainly stopped, so the wait below covers only the time the
    // interface takes to notice.
    death.join();
    ASSERT_TRUE(WaitUntil([&] { return sink.disconnected >= 1 && interface.IsConnected(added); }, 10000));
    // The sink counts the lines of both detectors together. The first module is dead by now, so
    // 100 more must come from the added one.
    const size_t before = sink.Lines();
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines() > before + 100; }, 10000));
    interface.Disconnect(found);
    interface.Discoverer.WaitMs = 0;  // nobody is left to answer
    // The manual module still runs but is dropped too: the search goes to the stopped module's
    // address, which is not the manual one's.
    interface.ScanForDetectors();     // both go; the dead module is not found again
    EXPECT_TRUE(interface.Detectors.empty());
    EXPECT_EQ(sink.lost.load(), 2);
    EXPECT_EQ(LogCount("No detectors discovered :("), 1);
    interface.CloseInterface();
}

}  // namespace

namespace {

// An adapter whose discovery port is held by another socket gets no interface (the success
// path would join the discovery group on a real adapter, so it is not run here).
TEST(CreateNetworkInterfaceTest, AdapterWhosePortIsTakenGetsNone) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(1901);
    // An address of its own keeps this socket from clashing with those of other tests on
    // 127.0.0.1.
    inet_pton(AF_INET, "127.0.0.16", &at.sin_addr);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);  // without address reuse
    ViewModelSink sink;
    Utils::NetworkAdapterInfo adapter = LoopbackAdapter();
    inet_pton(AF_INET, "127.0.0.16", &adapter.address);
    // The port has to stay taken during this call, so the socket is closed only afterwards.
    EXPECT_EQ(TCP::CreateNetworkInterface(adapter, &sink), nullptr);
    close(s);
}

}  // namespace

#ifdef BRISAL_PROGRAM
#include "simulators/brisal/BrisalRig.h"

namespace {

// The detector firmware itself: found by its discovery responder, its description read over
// its HTTP server, kept alive past its command watchdog with scanning off, then streaming.
TEST_F(InterfaceTest, FirmwareIsFoundKeptAliveAndStreams) {
    sim::BrisalRig firmware;
    ASSERT_TRUE(firmware.Start()) << firmware.Console();
    interface.Discoverer.SearchPort = uint16_t(firmware.discoveryPort);
    // The firmware waits up to the search's MX of 2 s before it answers: a window of just 2 s
    // misses a late answer on a loaded host.
    interface.Discoverer.WaitMs = 3500;
    // Keeps scanning off after the connect, so the firmware's watchdog is first tested without a
    // running measurement.
    sink.scanOnConnect = false;
    ASSERT_TRUE(interface.OpenInterface());
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Discovered 1 detector(s)") == 1; }, 15000)) << firmware.Console();
    CVNQ::Detector* d = interface.Detectors.at(0);
    auto* where = static_cast<TCP::ConnectionProperties*>(d->Properties);
    EXPECT_EQ(where->CommandPort, firmware.commandPort);
    EXPECT_EQ(where->DataPort, firmware.dataPort);
    EXPECT_EQ(where->ServerVersion, "v.20-08-18");
    EXPECT_EQ(d->Info.TotalDiodes, 384u);

    ASSERT_TRUE(interface.Connect(d));
    ASSERT_TRUE(WaitUntil([&] { return sink.connected == 1; }, 10000));
    // a command arms the firmware's watchdog; then past its 4 to 5 s of command silence
    interface.SetScanning(d, false);
    // 6.5 s exceeds the longest watchdog time of 5 s, so the firmware stays up only if the
    // interface sends commands by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    // The console text shows that the watchdog did not fire; the two checks after it show that the
    // program and the connection survived.
    EXPECT_EQ(firmware.Console().find("WatchDog Triggered."), std::string::npos);
    EXPECT_TRUE(firmware.Running());
    EXPECT_TRUE(interface.IsConnected(d));

    interface.SetScanning(d, true);
    // On failure, prints the number of lines received and the firmware's console output.
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines() >= 500; }, 10000)) << sink.Lines() << firmware.Console();
    interface.Disconnect(d);
    EXPECT_FALSE(interface.IsConnected(d));
    interface.CloseInterface();
}

}  // namespace
#endif
