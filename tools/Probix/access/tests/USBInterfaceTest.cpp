// The USB board interface on the simulated board: attach, lines, the transfer size by line
// rate, unplug and plug again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "simulators/usbboard/UsbBoardSim.h"
#include "tools/Probix/access/USBInterface.h"

namespace usbinterfacetest {

using testsupport::WaitUntil;

// Counts what the interface reports. The counters are atomic because the test polls them while the
// interface's own thread delivers the calls.
class Sink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector*) override { ++discovered; }
    void DetectorLost(CVNQ::Detector*) override { ++lost; }
    void DetectorConnected(CVNQ::Detector*) override { ++connected; }
    void DetectorDisconnected(CVNQ::Detector*) override {}
    void LineReceived(CVNQ::Detector*, const CVNQ::LineView& line) override {
        // The size is stored before the count goes up, so a test that has seen the fifth line also
        // reads that line's size.
        lastSize = line.Diodes.size();
        ++lines;
    }
    std::atomic<int> discovered{0}, lost{0}, connected{0}, lines{0};
    std::atomic<size_t> lastSize{0};
};

TEST(USBInterfaceTest, AttachStreamUnplugAndPlugAgain) {
    testsupport::ScratchFolder runtime("probix-usbboard");
    const char* was = std::getenv("TESSARO_RUNTIME_DIR");
    const std::string previous = was ? was : "";
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        // 2 modules of 256 diodes, firmware 3.00.
        sim::UsbBoardSim board({1, 2, 255, 0, 3});
        ASSERT_TRUE(board.Plug());
        // Made before the interface that points to it, so it is destroyed after it.
        Sink sink;
        USB::Interface usb(&sink);
        ASSERT_TRUE(usb.OpenInterface());
        ASSERT_TRUE(WaitUntil([&] { return sink.discovered == 1; }, 10000));
        ASSERT_EQ(usb.Detectors.size(), 1u);
        // The pointer is used again after the unplug, so the interface has to keep a lost
        // detector's object.
        CVNQ::Detector* d = usb.Detectors[0];
        EXPECT_EQ(d->Info.TotalDiodes, 512u);
        // Three blocks a line make 1536 / 3 = 512 bytes a block.
        EXPECT_EQ(usb.GetLineSize(d), 1536u);
        EXPECT_EQ(USB::Interface::BoardOf(d)->blocksPerLine, 3);
        EXPECT_EQ(d->Info.Name, "A");
        EXPECT_EQ(d->Info.Version, "v 3.00");
        EXPECT_TRUE(d->Info.SupportsExposureControl);
        EXPECT_EQ(usb.GetAddress(d), "USB");
        EXPECT_EQ(usb.GetInterfaceInfo(), "Connected detectors=1\r\n");
        EXPECT_TRUE(usb.Connect(d));
        EXPECT_TRUE(usb.IsConnected(d));

        board.QueueLines(5);
        ASSERT_TRUE(WaitUntil([&] { return sink.lines == 5; }, 10000));
        EXPECT_EQ(sink.lastSize, 512u);
        usb.SetScanRate(d, 1000);
        // A transfer holds whole lines: 20 of 1536 bytes, 30720 in all, at this rate.
        EXPECT_EQ(USB::Interface::BoardOf(d)->transferSize, 20u * 1536u);
        EXPECT_EQ(board.CountRequests("40 B2 1000"), 1u);
        EXPECT_EQ(USB::Interface::BoardOf(d)->Lines.completeLines, 0u);  // counters cleared

        // Unplugged: lost, its thread gone; plugged again: taken up and streaming.
        board.Unplug();
        ASSERT_TRUE(WaitUntil([&] { return sink.lost == 1; }, 10000));
        EXPECT_FALSE(usb.IsConnected(d));
        EXPECT_EQ(usb.GetAddress(d), "?");
        ASSERT_TRUE(board.Replug());
        ASSERT_TRUE(WaitUntil([&] { return sink.discovered == 2; }, 10000));
        // The sink's count runs on across the unplug: 5 lines from before and 20 new ones make 25.
        board.QueueLines(20);
        EXPECT_TRUE(WaitUntil([&] { return sink.lines >= 25; }, 10000));
        usb.CloseInterface();
        // Closing reports the detector still attached as lost, which adds to the one from the
        // unplug.
        EXPECT_EQ(sink.lost, 2);
    }
    // The block above ends first, so board and interface are gone before the folder changes back.
    if (was) {
        setenv("TESSARO_RUNTIME_DIR", previous.c_str(), 1);
    } else {
        testsupport::RestoreRuntimeFolder();
    }
}

}  // namespace usbinterfacetest
