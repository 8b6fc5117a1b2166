#include "detectors/ZvAPI/ZvAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace {

// A loopback address of this test program's own, so that programs run side by side.
std::string SimAddress(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.58.%d.%d", getpid() % 250 + 1, n);
    return text;
}

uint32_t Dw(const std::vector<uint8_t>& p, size_t i) {
    return p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 |
           static_cast<uint32_t>(p[4 * i + 3]) << 24;
}

TEST(ZvAPITest, PacketsOnTheWireAndTheValuesReadAsTheDetectorGivesThem) {
    sim::ZvDetectorSim sim(SimAddress(1));
    ASSERT_TRUE(sim.Started());
    sim.SetGeometry(6, 64, 256, 2);
    sim.SetRegister(1, 0x50000FBC, 2);  // two imaging units left out of the width
    sim.SetRegister(1, 0x50000FC0, 1234);
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    ASSERT_EQ(api.Connect(sim.Address().c_str()), 1);
    EXPECT_EQ(api.GetDetectorWidth(), 2048u);
    EXPECT_EQ(api.GetDetectorHeight(), 64u);
    EXPECT_EQ(api.GetNumBoards(), 2);  // no board count register: three units a board
    sim.SetRegister(1, 0x50000F08, 20000);
    EXPECT_EQ(api.GetNumBoards(), 2);
    sim.SetRegister(1, 0x50000F08, 5);
    EXPECT_EQ(api.GetNumBoards(), 5);
    uint32_t serial = 0;
    ASSERT_EQ(api.GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, &serial, 4), 1);
    EXPECT_EQ(serial, 1234u);
    uint8_t low[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(api.GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, low, 1), 1);
    EXPECT_EQ(low[0], 1234 & 0xFF);
    EXPECT_EQ(low[1], 0xEE);
    EXPECT_EQ(api.GetDetectorParameter(static_cast<ZvAPI_Enum_DetectorParam>(9), &serial, 4), 71);

    // The data address: port 45002 and address word 0 on every board, then the start.
    ASSERT_EQ(api.Prepare(nullptr, nullptr), 1);
    EXPECT_EQ(sim.Register(3, 0x50000FCC), 45002u);
    EXPECT_TRUE(sim.Written(3, 0x50000FD0));
    EXPECT_EQ(sim.Register(3, 0x50000FD0), 0u);
    sim.SetNoStream(true);
    ASSERT_EQ(api.Acquire(), 1);
    EXPECT_EQ(sim.Acquires(), 1);

    bool sawRead = false, sawWrite = false, sawCommand = false;
    for (const auto& p : sim.Requests()) {
        if (Dw(p, 0) == 0x00000001) {
            sawRead = true;
            EXPECT_EQ(p.size(), 16u);
            EXPECT_EQ(Dw(p, 3), 0u);
        } else if (Dw(p, 0) == 0x42000001) {
            sawWrite = true;
            EXPECT_EQ(p.size(), 16u);
        } else if (Dw(p, 0) == 0x6A000001) {
            sawCommand = true;
            ASSERT_EQ(p.size(), 20u);
            EXPECT_EQ(Dw(p, 1), 0x01010000u);
            EXPECT_EQ(Dw(p, 2), 0x10101u);
            EXPECT_EQ(Dw(p, 4), 1u);
        }
    }
    EXPECT_TRUE(sawRead && sawWrite && sawCommand);
    EXPECT_EQ(api.Disconnect(), 1);
    uint32_t v = 0;
    EXPECT_EQ(api.ReadRegister(1, 0, v), 14);
}

// A completion cut short by a detector that goes away fails the read with the Part's code
// and text; the value is left as it was.
TEST(ZvAPITest, TruncatedCompletionFailsTheRead) {
    sim::ZvDetectorSim sim(SimAddress(4));
    ASSERT_TRUE(sim.Started());
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    ASSERT_EQ(api.Connect(sim.Address().c_str()), 1);
    sim.FailReads(0x50000F80, true);
    unsigned value = 77;
    EXPECT_EQ(api.ReadRegister(1, 0x50000F80, value), 515);
    EXPECT_EQ(value, 77u);
    char text[200] = {};
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Error when reading from 50000f80");
    EXPECT_EQ(api.ReadRegister(1, 0, value), 515);  // the connection is gone
}

TEST(ZvAPITest, ConnectFailsWithoutDetectorAndSettingsFileListsTheSettings) {
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    EXPECT_NE(api.Connect(SimAddress(2).c_str()), 1);
    char text[200] = {};
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_NE(std::string(text), "");

    testsupport::ScratchFolder folder("zvapi");
    const ZVAPI_TDSSettings tds{1, -2, 2, 60, 1, 0, 0, 16};
    api.PrepareTDSSettings(tds);
    api.SetFrameRate(4000.0);
    const std::string path = (folder / "vjt_settings.txt").string();
    ASSERT_EQ(api.PrintCurrentSettings(path.c_str()), 1);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("TDS_Step_Size: -2\n"), std::string::npos);
    EXPECT_NE(s.str().find("frame_rate: 4000.000000\n"), std::string::npos);
}

// The opening probes the host first: a detector that does not answer the echo is not
// connected to at all; where no probe
// can be made, the opening goes on as if it had answered.
TEST(ZvAPITest, EchoProbeDecidesWhetherTheOpeningConnects) {
    sim::ZvDetectorSim sim(SimAddress(4));
    ASSERT_TRUE(sim.Started());
    const int probe = ZvAPI::PingDetector(sim.Address().c_str());
    EXPECT_TRUE(probe == 1 || probe == -1) << probe;
    EXPECT_EQ(ZvAPI::PingDetector("detector.local"), -1);
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    EXPECT_EQ(api.Connect(sim.Address().c_str()), 1);
    api.Disconnect();
    if (probe == -1) GTEST_SKIP() << "no ICMP socket allowed here";

    EXPECT_EQ(ZvAPI::PingDetector("198.51.100.7"), 0);  // a documentation address
    EXPECT_EQ(api.Connect("198.51.100.7"), 14);         // a connect attempt fails with its errno
    char text[200] = {};
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Detector is disconnected!");
}

// The request layout as an independent peer, written in Python from the packet description,
// reads it; its completions come in both header lengths.
TEST(ZvAPITest, PythonPeerAcceptsEveryRequestAndBothCompletionForms) {
    testsupport::ScratchFolder folder("zvwire");
    const std::string address = SimAddress(3);
    const std::string log = (folder / "requests.log").string();
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string command = std::string("/usr/bin/python3 ") + root +
                                "/simulators/zvdetector/zv_wire_check.py " + address + " " + log;
    int status = -1;
    std::thread peer([&] { status = std::system(command.c_str()); });
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    int connected = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((connected = api.Connect(address.c_str())) != 1 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(connected, 1);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(api.ReadRegister(4, 0x50000F80, a), 1);
    EXPECT_EQ(api.ReadRegister(2, 0x1234, b), 1);
    EXPECT_EQ(a, 4u * 0x10000 + 0x0F80);
    EXPECT_EQ(b, 2u * 0x10000 + 0x1234);
    EXPECT_EQ(api.WriteRegister(2, 0xFF, 0x9C, 7), 1);
    EXPECT_EQ(api.Acquire(), 1);
    api.Disconnect();
    peer.join();
    EXPECT_EQ(status, 0);
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("write 255 9c 7\n"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find("cmd 1 10101 1\n"), std::string::npos) << s.str();
    EXPECT_EQ(s.str().find("BAD"), std::string::npos) << s.str();
}

}  // namespace
