#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/CModbus.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Raised and cleared events with their actions, so a test can press the balloon's buttons.
struct Raised {
    int code;
    int flags;
    EventCallbackFn ok;
    EventCallbackFn retry;
    void* context;
};
std::mutex g_eventsLock;
std::vector<Raised> g_events;

void CaptureEvent(int code, int flags, EventCallbackFn p1, EventCallbackFn p2, EventCallbackFn, int,
                  void* context, ...) {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.push_back({code, flags, p1, p2, context});
}

std::vector<Raised> EventsOf(int code) {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    std::vector<Raised> r;
    for (const auto& e : g_events)
        if (e.code == code) r.push_back(e);
    return r;
}

using testsupport::WaitUntil;

// The conveyor drive control on COM8 with its ini file in a scratch folder and the
// simulated drive of the model on the far end.
class FrequencyDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_eventsLock);
            g_events.clear();
        }
        testsupport::ClearAll();
        FrequencyDrive::SetWatchdogPause(20);
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(8);
    }
    void TearDown() override {
        control.reset();
        FrequencyDrive::SetWatchdogPause(1000);
    }
    // Writes the drive's ini file and starts the simulated drive of that model.
    void Start(int model, const std::string& controlJson = "{}") {
        testsupport::WriteBytes(folder / "Drive.ini",
                                testsupport::IniBytes("[FrequencyDrive]\nVerbose=1\nVFD Model=" +
                                                      std::to_string(model) +
                                                      "\nCOM-Port=8\nModbus Device Address=1\n"));
        sim::WriteTextFile((folder / "control.json").string(), controlJson);
        if (model == 1 || model == 2) {
            ASSERT_TRUE(drive.Start(model == 1 ? "df51" : "wj200", pair, folder.Path().string()));
        }
        control = std::make_unique<FrequencyDrive>(IniPath(), nullptr);
    }
    std::wstring IniPath() const { return folder.SystemPath() + L"\\Drive.ini"; }
    size_t Count(const std::string& request) const {
        const auto r = drive.Requests();
        return static_cast<size_t>(std::count(r.begin(), r.end(), request));
    }

    testsupport::SinkOverride<EventSinkFn> events{EventSink, &CaptureEvent};
    testsupport::ScratchFolder folder{"drivecontrol"};
    sim::PtyPair pair;
    sim::DriveSimulator drive;
    std::unique_ptr<FrequencyDrive> control;
};

// The port and the device address are held in a byte: outside 1 .. 32 and 1 .. 247 (or no
// number) the defaults 15 and 1 with a line naming key, file and bound, never a wrapped value.
TEST_F(FrequencyDriveTest, PortAndAddressOutsideTheirBoundsTakeTheDefaults) {
    const struct {
        std::string text;
        int port, address;
    } cases[] = {
            {"0", 15, 1},          {"-1", 15, 1},        {"2147483647", 15, 1},
            {"4294967295", 15, 1}, {"NaN", 15, 1},       {"", 15, 1},
            {"271", 15, 1},        {"257", 15, 1},       {std::string(1 << 20, '7'), 15, 1},
            {"32", 32, 32},        {"247", 15, 247},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        testsupport::ClearAll();
        control.reset();
        testsupport::WriteBytes(folder / "Bounds.ini",
                                testsupport::IniBytes("[FrequencyDrive]\nVFD Model=0\nCOM-Port=" +
                                                      c.text + "\nModbus Device Address=" +
                                                      c.text + "\n"));
        control = std::make_unique<FrequencyDrive>(folder.SystemPath() + L"\\Bounds.ini", nullptr);
        EXPECT_EQ(control->GetComPort(), c.port);
        EXPECT_EQ(control->GetModbusAddress(), c.address);
        EXPECT_EQ(testsupport::CountTraceContaining("ERROR: FrequencyDrive: [FrequencyDrive] "),
                  size_t(c.port == 15) + size_t(c.address == 1));
        control.reset();
    }
}

constexpr const char* kWrite20 = R"({"fc": 16, "addr": 0, "values": [0, 2000]})";

TEST_F(FrequencyDriveTest, StartAppliesTwentyHertzThenEachSetupsFrequency) {
    Start(2);
    ASSERT_TRUE(control->InitAndApplyFrequencyReference());
    EXPECT_TRUE(control->IsConfigOk());
    EXPECT_TRUE(control->ApplyNominalFrequency(15));  // below 20: 20
    EXPECT_EQ(control->GetLastFrequencyReference(), 20.0);
    EXPECT_TRUE(control->ApplyNominalFrequency(35.5));
    std::vector<std::string> writes;
    for (const auto& r : drive.Requests())
        if (r.find(R"("fc": 16, "addr": 0,)") != std::string::npos) writes.push_back(r);
    EXPECT_EQ(writes, (std::vector<std::string>{kWrite20, kWrite20,
                                                R"({"fc": 16, "addr": 0, "values": [0, 3550]})"}));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: FrequencyDrive: Setting frequency reference (nominal frequency) to 35Hz"));
    EXPECT_FALSE(EventsOf(195).empty());  // cleared on success
}

TEST_F(FrequencyDriveTest, ASilentDriveRaisesTheCommunicationErrorWhoseRetryRepeatsAll) {
    Start(2, R"({"silent": true})");
    EXPECT_FALSE(control->InitAndApplyFrequencyReference());
    EXPECT_FALSE(control->IsConfigOk());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: FrequencyDrive: InitFrequencyDrive: Error while doing diagnostics loopback "
            "test: Error Id: 1, Timeout. Check communication parameters!"));
    const auto raised = EventsOf(177);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].flags, 10);
    ASSERT_NE(raised[0].retry, nullptr);
    EXPECT_EQ(raised[0].context, control.get());
    EXPECT_FALSE(control->ApplyNominalFrequency(40));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: FrequencyDrive::SetFrequencyReference: Configuration is not ok."));

    drive.Control("{}");
    drive.ClearRequests();
    raised[0].retry(raised[0].context);
    EXPECT_TRUE(control->IsConfigOk());
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 0, "values": [0, 4000]})"), 1u);
    const auto after = EventsOf(177);
    EXPECT_EQ(after.back().flags, EVENT_CLEAR);
}

TEST_F(FrequencyDriveTest, ALowMinimumWhileRunningIsRepairedOnStopAndTheNextRunReapplies) {
    Start(2, R"({"min_freq": 5.0, "status": 3})");
    EXPECT_TRUE(control->InitAndApplyFrequencyReference());  // connected; references refused
    EXPECT_FALSE(control->IsConfigOk());
    ASSERT_FALSE(EventsOf(222).empty());
    EXPECT_EQ(EventsOf(222).back().flags, EVENT_RAISE);
    EXPECT_FALSE(control->ApplyNominalFrequency(30));
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 0, "values": [0, 3000]})"), 0u);

    drive.Control(R"({"status": 2})");
    ASSERT_TRUE(WaitUntil([&] { return control->IsConfigOk(); }));
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 4688, "values": [0, 1000]})"), 1u);
    EXPECT_EQ(EventsOf(222).back().flags, EVENT_CLEAR);
    drive.Control(R"({"status": 3})");
    ASSERT_TRUE(
            WaitUntil([&] { return Count(R"({"fc": 16, "addr": 0, "values": [0, 3000]})") == 1; }));
}

TEST_F(FrequencyDriveTest, AFaultIsReportedOnceAndItsAcknowledgementResetsTheDrive) {
    Start(1);
    ASSERT_TRUE(control->InitAndApplyFrequencyReference());
    drive.Control(R"({"status": 8, "fault": 5})");
    ASSERT_TRUE(WaitUntil([&] { return !EventsOf(207).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto raised = EventsOf(207);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].flags, 18);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: FrequencyDrive: Fault code: 5"), 1u);
    EXPECT_FALSE(control->IsConfigOk());
    // Paused: no more status reads until the operator answers.
    drive.ClearRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(R"({"fc": 3, "addr": 2, "count": 1})"), 0u);

    ASSERT_NE(raised[0].ok, nullptr);
    raised[0].ok(raised[0].context);
    EXPECT_TRUE(control->IsConfigOk());
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 3, "values": [1]})"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Count(R"({"fc": 3, "addr": 2, "count": 1})") > 0; }));
}

TEST_F(FrequencyDriveTest, FailedStatusReadsAreReportedTenTimesThenTheRecovery) {
    Start(2);
    ASSERT_TRUE(control->InitAndApplyFrequencyReference());
    drive.Control(R"({"exception": 4})");
    ASSERT_TRUE(WaitUntil(
            [] {
                return testsupport::HasTraceContaining(
                        "ERROR: Last Time Reporting: Communication with FrequencyDrive failed");
            },
            30000));
    // Two more failures report nothing.
    drive.ClearRequests();
    ASSERT_TRUE(
            WaitUntil([&] { return Count(R"({"fc": 3, "addr": 2, "count": 1})") >= 10; }, 20000));
    drive.Control("{}");
    ASSERT_TRUE(WaitUntil([] {
        return testsupport::HasTraceContaining("FrequencyDrive Watchdog: Recovered from Error.");
    }));
    EXPECT_EQ(testsupport::CountTraceContaining(
                      "WARNING: Communication with FrequencyDrive failed: Error Id: 32772: ."),
              9u);
    EXPECT_EQ(testsupport::CountTraceContaining("Last Time Reporting"), 1u);
}

TEST_F(FrequencyDriveTest, AnUnknownModelCreatesNoDeviceAndItsInitFails) {
    Start(3);
    EXPECT_FALSE(control->InitAndApplyFrequencyReference());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: FrequencyDrive: InitFrequencyDrive: Serial configuration problem on port 8. "
            "Check all communication parameters!"));
    ASSERT_EQ(EventsOf(177).size(), 1u);
    std::string text;
    EXPECT_FALSE(control->PollDriveValues(&text));
    EXPECT_EQ(text, "COM-Port not opened");
}

// machine.ini names the drive's file within the machine's configuration folder only.
TEST(FrequencyDriveIniPath, OnlyNamesInTheConfigurationFolderAreTaken) {
    const std::wstring folder = L"c:\\tessaro\\config\\machine";
    const struct {
        const wchar_t* name;
        const wchar_t* path;  // nullptr: refused
    } cases[] = {
            {L"Drive.ini", L"c:\\tessaro\\config\\machine\\Drive.ini"},
            {L"drives\\wj200.ini", L"c:\\tessaro\\config\\machine\\drives\\wj200.ini"},
            {L"drives\\..\\Drive.ini", L"c:\\tessaro\\config\\machine\\drives\\..\\Drive.ini"},
            {L"..\\Drive.ini", nullptr},
            {L"drives\\..\\..\\..\\etc\\Drive.ini", nullptr},
            {L"c:\\tessaro\\config\\machine\\Drive.ini", nullptr},
            {L"\\\\server\\share\\Drive.ini", nullptr},
            {L"/etc/Drive.ini", nullptr},
    };
    for (const auto& c : cases) {
        testsupport::ClearAll();
        std::wstring path = L"unchanged";
        const bool taken = FrequencyDrive::IniPathInFolder(folder, c.name, path);
        EXPECT_EQ(taken, c.path != nullptr) << plat::WideToUtf8(c.name);
        EXPECT_EQ(path, c.path ? c.path : L"unchanged") << plat::WideToUtf8(c.name);
        EXPECT_EQ(testsupport::HasTraceContaining("does not lie in the configuration folder"),
                  c.path == nullptr)
                << plat::WideToUtf8(c.name);
    }
}

TEST_F(FrequencyDriveTest, UpdateIniFileIsReadableByAnotherIniReader) {
    Start(2);
    control->SetComPort(7);
    control->SetModbusAddress(3);
    control->UpdateIniFile();
    const std::string command =
            "/usr/bin/python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
            "c.optionxform=str; c.read(sys.argv[1], encoding='utf-16'); "
            "s=c['FrequencyDrive']; print(s['COM-Port'], s['Modbus Device Address'], "
            "s['VFD Model'])\" " +
            (folder / "Drive.ini").string();
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got);
    EXPECT_STREQ(line, "7 3 2\n");
}

TEST_F(FrequencyDriveTest, DiagnosticsAndASettingsChangeBesideTheWatchdog) {
    Start(2);
    ASSERT_TRUE(control->InitAndApplyFrequencyReference());
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        std::string text;
        while (!stop) {
            control->PollDriveValues(&text);
            control->GetStatusText();
            control->FormatOutputFrequency();
            ++polls;
        }
    });
    // A change of the model through the ini file replaces the device under the poller.
    IniFile* ini = GetIniManager()->OpenFile(IniPath());
    ASSERT_NE(ini, nullptr);
    ini->WriteInt(L"FrequencyDrive", L"VFD Model", 1);
    ini->WriteFile(true);
    GetIniManager()->ReleaseFile(IniPath());
    ASSERT_TRUE(WaitUntil([&] { return polls > 5; }));
    EXPECT_EQ(control->GetModel(), 1);
    stop = true;
    poller.join();
    // The far end is still the WJ200: the DF51 reads its own registers there and the
    // drive control keeps running; nothing was lost or freed twice.
    std::string text;
    EXPECT_TRUE(control->PollDriveValues(&text)) << text;
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(control->GetStatusText(), "STOP");
    EXPECT_EQ(control->GetRotationText(), "FWD");
    EXPECT_EQ(control->FormatMinimumOperatingFrequency(), "10.00");
}

}  // namespace
