// The library's network and gadget slots on the detector firmware itself (Brisal on the
// simulated front end), as they run on the simulated module: attach, geometry, firmware
// text, the front end's lines whole and in order, and the keep-alive that holds the
// firmware's watchdog off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "detectors/Mirvel/CDetectorConnector.h"
#include "detectors/Mirvel/Mirvel.h"
#include "detectors/Mirvel/tests/MirvelTestSupport.h"
#include "simulators/brisal/BrisalRig.h"

namespace {

using mirveltest::WaitUntil;
using Clock = std::chrono::steady_clock;

// Six modules of 64 on the 32-bit bus; the front end's line n carries 3 n + k at position k.
constexpr int kDiodes = 384;

// Reads what waits in the slot (read often: the slot's count wraps) and checks every line against the front end's pattern: each
// line whole (value k follows value 1 by k - 1) and each 3 on from the one before (no line
// lost between them). Returns the lines read; `previous` carries value 1 across calls.
int ReadAndCheck(MIRVA_HANDLE h, int slot, int* previous) {
    int32_t count = 0;
    MIRVA_BeginLineReadOut(h, slot, &count);
    std::vector<uint16_t> line(kDiodes);
    for (int i = 0; i < count; ++i) {
        // 1 while more lines follow
        EXPECT_EQ(MIRVA_ReadNextLine(h, slot, line.data()), i + 1 < count ? 1 : 0);
        const int first = line[1] & 0x3FFF;
        for (int k = 2; k < kDiodes; ++k) {
            if (line[k] != ((first + k - 1) & 0x3FFF)) {
                ADD_FAILURE() << "line " << i << " value " << k << ": " << line[k];
                break;
            }
        }
        if (*previous >= 0) {
            EXPECT_EQ(first, (*previous + 3) & 0x3FFF) << "line " << i;
        }
        *previous = first;
    }
    MIRVA_EndLineReadOut(h, slot);
    return count;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(MirvelOnBrisal, TheNetworkSlotAttachesReadsTheLinesAndKeepsTheWatchdogOff) {
    sim::BrisalRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Console();
    const std::string connection = "TCP:127.0.0.1;" + std::to_string(rig.commandPort) + ";" +
                                   std::to_string(rig.dataPort);
    MIRVA_HANDLE h = MIRVA_OpenEx(connection.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t mask = 0;
    ASSERT_TRUE(WaitUntil([&] {
        MIRVA_GetDetectorConnected(h, &mask);
        return mask == 1;
    }));
    // attaching ends with the start of scanning, which moves the lines to the TCP side
    ASSERT_TRUE(rig.WaitFor("Starting TcpServerData")) << rig.Console();
    const auto attached = Clock::now();
    int32_t diodes = 0;
    float pitch = 0;
    ASSERT_EQ(MIRVA_GetDetectorInfo(h, 0, &diodes, &pitch), 1);
    EXPECT_EQ(diodes, kDiodes);
    EXPECT_FLOAT_EQ(pitch, 0.8f);
    char firmware[32] = {};
    EXPECT_EQ(MIRVA_GetFirmwareVersion(h, 0, firmware, sizeof firmware), 1);
    EXPECT_STREQ(firmware, "v.20-08-18");
    const std::string console = rig.Console();
    EXPECT_EQ(Occurrences(console, "SetVariable: [DetectorMode=2050]"), 2) << console;
    EXPECT_NE(console.find("[DetectorScanning=1]"), std::string::npos);

    int previous = -1;
    ASSERT_TRUE(WaitUntil([&] { return ReadAndCheck(h, 0, &previous) > 0; }));
    // The simulated front end makes up for the lines it owes after the firmware's reader
    // paused for the new rate: a burst that may wrap the slot before the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t burst = 0;
    MIRVA_BeginLineReadOut(h, 0, &burst);
    MIRVA_EndLineReadOut(h, 0);
    previous = -1;
    // Only the library speaks from here on: its once-a-second rate query is all that feeds
    // the watchdog, which would end the firmware 4 to 5 s after the last command.
    int lines = 0;
    auto lastRead = Clock::now();
    while (Clock::now() - attached < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A reader held up for most of the ring's 640 ms (a loaded machine) may find it lapped:
        // that read's first line does not follow the last one read, through no fault of the
        // library.
        const auto now = Clock::now();
        if (now - lastRead > std::chrono::milliseconds(450)) previous = -1;
        lastRead = now;
        lines += ReadAndCheck(h, 0, &previous);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(rig.Running());
    EXPECT_EQ(rig.Console().find("WatchDog Triggered."), std::string::npos);
    MIRVA_GetDetectorConnected(h, &mask);
    EXPECT_EQ(mask, 1);
    EXPECT_GT(lines, 14000);  // about 19 s at 800 lines/s
    int32_t packet = -1, lost = -1;
    ASSERT_EQ(MIRVA_GetTransportErrors(h, 0, &packet, nullptr, nullptr, &lost), 1);
    EXPECT_EQ(packet, 0);
    EXPECT_EQ(lost, 0);
    // The rate set through the library becomes the front end's line period (the firmware
    // empties its ring for the new rate, so this comes last).
    ASSERT_EQ(MIRVA_SetLineRate(h, 0, 1200), 1);
    auto period = [&] { return rig.FrontEnd().Register(0) | rig.FrontEnd().Register(1) << 8; };
    EXPECT_TRUE(WaitUntil([&] { return period() == 821; }))
            << "timed out waiting for the line period 821, " << period();
    EXPECT_EQ(MIRVA_Close(h), 1);
}

TEST(MirvelOnBrisal, TheGadgetSlotAttachesToTheSlotOfItsIdAndReadsTheLines) {
    sim::BrisalRig rig;
    rig.Describe({17, 6, 64});  // id 17 names slot 1
    ASSERT_TRUE(rig.UseGadgetLink());
    ASSERT_TRUE(rig.Start()) << rig.Console();
    setenv(mirvel::kSerialDetectorPortsVariable, rig.GadgetHostPath().c_str(), 1);
    MIRVA_HANDLE h = MIRVA_OpenEx("USB,MX6USB");
    unsetenv(mirvel::kSerialDetectorPortsVariable);
    ASSERT_NE(h, nullptr);
    uint8_t mask = 0;
    MIRVA_GetDetectorConnected(h, &mask);
    EXPECT_EQ(mask, 2);
    int32_t diodes = 0;
    EXPECT_EQ(MIRVA_GetDetectorInfo(h, 1, &diodes, nullptr), 1);
    EXPECT_EQ(diodes, kDiodes);
    char firmware[32] = {};
    EXPECT_EQ(MIRVA_GetFirmwareVersion(h, 1, firmware, sizeof firmware), 1);
    EXPECT_STREQ(firmware, "v.20-08-18");
    // the lines come on the gadget port once scanning is switched on there
    ASSERT_TRUE(rig.WaitFor("Starting ComPortData")) << rig.Console();
    int previous = -1, lines = 0;
    ASSERT_TRUE(WaitUntil([&] {
        lines += ReadAndCheck(h, 1, &previous);
        return lines >= 200 || ::testing::Test::HasFailure();
    }));
    EXPECT_NE(rig.Console().find("SetVariable: [DetectorExposureTime=1200]"), std::string::npos)
            << rig.Console();
    EXPECT_EQ(MIRVA_Close(h), 1);
}

}  // namespace
