#pragma once
// Shared pieces of the device tests: a scratch folder with a pty pair whose A side is the
// device's COM port and a simulated device on its B side, waits on conditions, and a
// machine in demo mode whose safety-alarm flag the tests read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace devicetest {

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

using testsupport::WaitUntil;

inline size_t CountEvents(int code, int flags) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && e.flags == flags) ++n;
    return n;
}

// One device on COM`port`.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    void TearDown() override { DeleteMachine(); }
    void StartDevice(const std::string& device, int port, const std::string& control = "{}",
                     int baud = 19200) {
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        sim::MapPorts({{port, pair.A()}}, folder.Path().string());
        ASSERT_TRUE(peer.Start(device, pair, folder.Path().string(), control, baud));
    }
    // A machine in demo mode, so that the devices find one.
    void MakeMachine() {
        CreateMachine(testsupport::SystemFolder(folder.Path()));
        ASSERT_NE(GetMachine(), nullptr);
    }
    static bool MachineAlarm() {
        return static_cast<IOBMachine*>(GetMachine())->GetStateMachine().EmergencyStopFlag;
    }

    testsupport::ScratchFolder folder{"devices"};
    sim::PtyPair pair;
    sim::SerialDevice peer;
};

}  // namespace devicetest

namespace devicetest {

// Every byte the device received, in order, as one lower-case hex text.
inline std::string Received(const sim::SerialDevice& device) {
    std::string all;
    for (const std::string& line : device.Log()) {
        const std::string key = "\"rx\": \"";
        const size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const size_t end = line.find('"', at + key.size());
        all += line.substr(at + key.size(), end - at - key.size());
    }
    return all;
}

}  // namespace devicetest
