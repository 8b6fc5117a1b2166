#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "Base/testsupport/RuntimeFolder.h"
#include "DeviceTestSupport.h"
#include "IOBMachine/devices/DOVPowerDownMonitor.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "simulators/board/Tavo3Rig.h"
#include "platform/file/File.h"
#include "platform/sync/NamedSync.h"

using namespace devicetest;

namespace {

class PowerDownTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // COM1's named lock and request event of this test only.
        setenv("TESSARO_RUNTIME_DIR", folder.Path().c_str(), 1);
        StartDevice("dov", 1, "{}", 2400);
    }
    void TearDown() override {
        DOVPowerDownMonitor::DestroyInstance();
        DeviceFixture::TearDown();
        testsupport::RestoreRuntimeFolder();
    }
    void Send(std::initializer_list<const char*> bytes) {
        for (const char* b : bytes) sent += std::string(sent.empty() ? "" : ", ") + "\"" + b + "\"";
        peer.Control("{\"send\": [" + sent + "]}");
    }
    std::string sent;
};

TEST_F(PowerDownTest, TakesCom1OverGreetsTheUnitAndHandsItsCharactersOn) {
    // A machine on the simulated board: the monitor sends.
    sim::Tavo3Rig rig;
    ASSERT_TRUE(rig.Started());
    rig.board().StartFreeRunning();
    MakeMachine();
    rig.board().StopFreeRunning();
    ASSERT_FALSE(GetMachine()->IsDemoMode());

    // The other program holds COM1 until the request shows.
    const std::string runtime = plat::RuntimeFolder(true);
    sim::Com1Holder holder;
    ASSERT_TRUE(holder.Start(runtime + "/COM1_ACCESS_MUTEX.lock",
                             runtime + "/COM1_REQUEST_EVENT.event", folder.Path().string()));
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(DOVPowerDownMonitor::Instance(), monitor);
    EXPECT_TRUE(monitor->IsEnabled());
    // The holder writes its line after it let go, so it may come after the monitor's start.
    ASSERT_TRUE(WaitUntil([&] { return !holder.Log().empty(); }));
    ASSERT_EQ(holder.Log().size(), 1u);
    EXPECT_NE(holder.Log()[0].find("released"), std::string::npos);

    // Hello, then all eight outputs off.
    const std::string greeting = "30"
                                 "6162636465666768";
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == greeting; })) << Received(peer);
    monitor->SetOutputs(5);  // 'A', 'C'
    monitor->SendStatus('X');
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == greeting + "4143" + "58"; }));

    // 'U': the line, the character and the event.
    Send({"55"});
    ASSERT_EQ(monitor->Event().Wait(10000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(monitor->LastCharacter(), 'U');
    EXPECT_TRUE(HasTraceContaining("DOV Power down"));
    // Value reports: index 7 is ignored, index 2 stored; neither wakes the users.
    Send({"520742", "52022a"});
    ASSERT_TRUE(WaitUntil([&] { return monitor->GetValue(2) == 42; }));
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(monitor->GetValue(i), 0);
    EXPECT_FALSE(monitor->IsAcknowledged());
    Send({"59"});
    ASSERT_TRUE(WaitUntil([&] { return monitor->IsAcknowledged(); }));
    EXPECT_EQ(monitor->Event().Wait(0), plat::WAIT_TIMEOUT_RESULT);
    EXPECT_EQ(monitor->LastCharacter(), 'U');

    // The end: outputs off, '0', 'Z', and COM1 handed back.
    DOVPowerDownMonitor::DestroyInstance();
    EXPECT_TRUE(WaitUntil([&] {
        return Received(peer) == greeting + "4143" + "58" + "6163" + "305a";
    })) << Received(peer);
    ASSERT_TRUE(WaitUntil([&] { return holder.Log().size() == 2u; }));
    EXPECT_NE(holder.Log()[1].find("retaken"), std::string::npos);
    DeleteMachine();
}

TEST_F(PowerDownTest, WithoutTheBoardNothingIsSentButCharactersAreReported) {
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FALSE(monitor->IsEnabled());
    monitor->SendStatus('X');
    monitor->SetOutputs(0xFF);
    Send({"55"});
    ASSERT_EQ(monitor->Event().Wait(10000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(monitor->LastCharacter(), 'U');
    DOVPowerDownMonitor::DestroyInstance();
    EXPECT_EQ(Received(peer), "");
}

TEST_F(PowerDownTest, AProgramThatKeepsCom1EndsTheWaitWithAnError) {
    plat::NamedMutex other(DOVPowerDownMonitor::kAccessMutexName);
    ASSERT_TRUE(other.Acquire(0));
    DOVPowerDownMonitor::SetAccessWait(200);
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    DOVPowerDownMonitor::SetAccessWait(30000);
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: DOV: Error opening COM-Port for DOV"));
    EXPECT_TRUE(HasTraceContaining("DOV: another program did not hand COM1 over within 200 ms (" +
                                   plat::RuntimeFolder() + "/COM1_ACCESS_MUTEX.lock stays locked); "
                                   "the program goes on without the power-down unit."));
    EXPECT_EQ(CountEvents(EVENT_DOV_COM_PORT_ERROR, EVENT_FLAGS_RAISE), 1u);
    // The request is withdrawn, and the port was never opened.
    EXPECT_FALSE(plat::NamedEvent(DOVPowerDownMonitor::kRequestEventName).IsSet());
    Send({"55"});
    EXPECT_EQ(monitor->Event().Wait(300), plat::WAIT_TIMEOUT_RESULT);
    DOVPowerDownMonitor::DestroyInstance();
    EXPECT_TRUE(other.Owned());
}

// A machine whose COM1 has no device (a PC without the unit): the error, then the port's
// path, the map that named it and the reason.
TEST_F(PowerDownTest, ACom1WithoutADeviceIsNamedWithItsPathAndReason) {
    const std::string map = (folder.Path() / "no-com1.map").string();
    const std::string device = (folder.Path() / "no-com1").string();
    {
        std::ofstream out(map);
        out << "COM1=" << device << "\n";
    }
    const char* old = std::getenv("TESSARO_SERIAL_PORTS");
    const std::string kept = old ? old : "";
    setenv("TESSARO_SERIAL_PORTS", map.c_str(), 1);
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    if (old) setenv("TESSARO_SERIAL_PORTS", kept.c_str(), 1); else unsetenv("TESSARO_SERIAL_PORTS");
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: DOV: Error opening COM-Port for DOV"));
    EXPECT_TRUE(HasTraceContaining("DOV: COM1 is " + device + " (serial port map " + map +
                                   "): " + plat::ErrorText(ENOENT) +
                                   "; the program goes on without the power-down unit."));
    EXPECT_EQ(CountEvents(EVENT_DOV_COM_PORT_ERROR, EVENT_FLAGS_RAISE), 1u);
}

}  // namespace
