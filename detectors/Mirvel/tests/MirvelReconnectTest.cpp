// Detectors that come and go on a running handle: boards plugged in and pulled (also in the
// middle of a line), network modules that vanish and return, gadget ports whose path goes;
// the board's packet rules and rates; the exports by ordinal; a read-out that outlives its
// ring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "detectors/Mirvel/CMX6USBDetector.h"
#include "detectors/Mirvel/CUSBDetector.h"
#include "detectors/Mirvel/Mirvel.h"
#include "detectors/Mirvel/tests/MirvelTestSupport.h"
#include "platform/module/Module.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/usbboard/UsbBoardSim.h"

using namespace mirvel;
using mirveltest::WaitUntil;

namespace {

uint8_t ConnectedMask(MIRVA_HANDLE h) {
    uint8_t mask = 0;
    MIRVA_GetDetectorConnected(h, &mask);
    return mask;
}

int32_t WaitingLines(MIRVA_HANDLE h, int slot) {
    int32_t count = 0;
    MIRVA_BeginLineReadOut(h, slot, &count);
    return count;
}

size_t CountRequests(sim::UsbBoardSim& board, const std::string& request) {
    const auto requests = board.Requests();
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
}

size_t CountPrefix(sim::UsbBoardSim& board, const std::string& prefix) {
    return board.CountRequests(prefix);
}

// A board is attached once its slot asked for the scan rate (the last request of the attach).
bool BoardAttached(sim::UsbBoardSim& board, size_t times = 1) {
    return WaitUntil([&] { return CountPrefix(board, "40 B2 ") >= times; },
                     std::chrono::milliseconds(20000), std::chrono::milliseconds(1));
}

TEST(MirvelHotplugTest, BoardsTakeTheSlotsTheirIdsNameAndRefusedOnesComeBackWhenReplugged) {
    sim::UsbBoardSim first({17, 1, 64, 0, 3}), second({17, 1, 64, 0, 3});
    sim::UsbBoardSim slotZero({1, 1, 64, 0, 3}), tooLong({33, 9, 255, 0, 3});  // 9 x 256 diodes
    ASSERT_TRUE(first.Plug("B1"));
    // slot 0 is a network slot (a module on loopback that is not there)
    MIRVA_HANDLE h = MIRVA_OpenEx("TCP:127.0.0.9;9;9,USB");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(BoardAttached(first));
    EXPECT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 2; }));
    // a second board of id 17, a board of id 1 and one longer than 2112 diodes are refused:
    // each was asked for its configuration, and set nothing
    ASSERT_TRUE(second.Plug("B2"));
    ASSERT_TRUE(slotZero.Plug("B3"));
    ASSERT_TRUE(tooLong.Plug("B4"));
    for (sim::UsbBoardSim* refused : {&second, &slotZero, &tooLong}) {
        EXPECT_TRUE(WaitUntil([&] { return CountRequests(*refused, "C0 B0 0 0") >= 1; }));
        EXPECT_EQ(CountPrefix(*refused, "40 "), 0u);
    }
    EXPECT_EQ(ConnectedMask(h), 2);
    // the first goes: its slot is free, and the refused board takes it when plugged in again
    first.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 0; }));
    EXPECT_EQ(CountPrefix(second, "40 "), 0u);
    ASSERT_TRUE(second.Replug());
    ASSERT_TRUE(BoardAttached(second));
    EXPECT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 2; }));
    second.QueueLines(3);
    ASSERT_TRUE(WaitUntil([&] { return WaitingLines(h, 1) == 3; }));
    EXPECT_EQ(MIRVA_Close(h), 1);
}

TEST(MirvelHotplugTest, ABoardPulledMidLineLeavesNoPartOfItAndComesBackToItsSlot) {
    // two packets per line; the board stops handing out packets after 2.5 lines
    sim::UsbBoardSim board({65, 4, 68, 1, 4});
    ASSERT_TRUE(board.Plug());
    MIRVA_HANDLE h = MIRVA_Open();  // four board slots
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(BoardAttached(board));
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 8; }));
    board.HoldAfter(5);
    board.QueueLines(4);
    ASSERT_TRUE(WaitUntil([&] { return board.Delivered() == 5 && WaitingLines(h, 3) == 2; }));
    std::vector<uint16_t> line(272);
    // a read-out begun before the board goes ends with it: no line of a freed ring
    int32_t count = 0;
    ASSERT_EQ(MIRVA_BeginLineReadOut(h, 3, &count), 1);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(MIRVA_ReadNextLine(h, 3, line.data()), 1);
    EXPECT_EQ(line[0], 0);
    board.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 0; }));
    EXPECT_EQ(MIRVA_ReadNextLine(h, 3, line.data()), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 3);
    // back in the same slot; the lines waiting are the new ring's only
    board.HoldAfter(-1);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(BoardAttached(board, 2));
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 8; }));
    EXPECT_EQ(WaitingLines(h, 3), 0);
    board.QueueLines(2);
    ASSERT_TRUE(WaitUntil([&] { return WaitingLines(h, 3) == 2; }));
    for (uint16_t number : {4, 5}) {
        MIRVA_ReadNextLine(h, 3, line.data());
        EXPECT_EQ(line[0], number);
        EXPECT_EQ(line[17], (5 * number + 1) & 0x3FFF);
    }
    EXPECT_EQ(MIRVA_EndLineReadOut(h, 3), 1);
    EXPECT_EQ(MIRVA_Close(h), 1);
}

// A board slot reached through the connector, for what the exports do not show.
class BoardSlot {
public:
    explicit BoardSlot(sim::UsbBoardSim& board) : board_(board) {}
    bool Attach() {
        if (!board_.Plug() || connector_.OpenKit() != 0) return false;
        return WaitUntil([&] { return Slot() && Slot()->attached && Slot()->ready; });
    }
    CUSBDetector* Slot() {
        for (int i = 0; i < 4; ++i)
            if (connector_.Slot(i)->attached) return static_cast<CUSBDetector*>(connector_.Slot(i));
        return nullptr;
    }
    TransportErrorCounts Errors() {
        TransportErrorCounts counts;
        Slot()->GetTransportErrors(&counts);
        return counts;
    }

private:
    sim::UsbBoardSim& board_;
    CDetectorConnector connector_{"USB"};
};

TEST(MirvelBoardRulesTest, PacketsPerLineTransferSizesAndRates) {
    {
        // 33 modules of 64: 2112 diodes, the most a line may have, in 11 packets
        sim::UsbBoardSim board({1, 33, 64, 0, 3});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        EXPECT_EQ(slot.Slot()->PacketsPerLine(), 11);
        board.QueueLines(2);
        ASSERT_TRUE(WaitUntil([&] { return slot.Slot()->WriteIndex() == 2; }));
        EXPECT_EQ(slot.Errors().packet, 0);
    }
    {
        // six modules of 128: four packets; 1500 lines/s moves 20 lines per transfer
        sim::UsbBoardSim board({1, 6, 128, 0, 3});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        CUSBDetector* d = slot.Slot();
        ASSERT_TRUE(d->StopScanning());
        ASSERT_TRUE(d->SetScanRate(1500));
        ASSERT_TRUE(d->StartScanning());
        EXPECT_EQ(d->BytesPerTransfer(), 40960);
        EXPECT_TRUE(WaitUntil([&] {
            const auto lengths = board.BulkLengths();
            return !lengths.empty() && lengths.back() == 40960u;
        }));
        // packet 2 of the second line is missing: packet 3 is one sequence error, the line
        // is dropped and the next one is whole
        board.DropPacket(1, 2);
        board.QueueLines(3);
        ASSERT_TRUE(WaitUntil([&] { return d->WriteIndex() == 2; }));
        EXPECT_EQ(slot.Errors().sequence, 1);
        uint32_t generation = 0;
        int start = 0;
        d->Generation(&generation, &start);
        std::vector<uint16_t> line(768);
        ASSERT_TRUE(d->CopyEntry(1, line.data(), generation));
        EXPECT_EQ(line[0], 2);
        EXPECT_EQ(line[767], (5 * 2 + 766) & 0x3FFF);
    }
    {
        // three modules of 128: two packets a line; the first packet of line 1 comes cut
        // short: it and the out-of-sequence packet after it are counted, line 1 is not
        // stored, and the lines on both sides are whole
        sim::UsbBoardSim board({1, 3, 128, 0, 3});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        board.TruncatePacket(1, 0, 300);
        board.QueueLines(4);
        ASSERT_TRUE(WaitUntil([&] { return slot.Slot()->WriteIndex() == 3; }));
        const TransportErrorCounts errors = slot.Errors();
        EXPECT_EQ(errors.packet, 2);
        EXPECT_EQ(errors.sequence, 1);
        EXPECT_EQ(errors.lostLines, 1);
        uint32_t generation = 0;
        int start = 0;
        slot.Slot()->Generation(&generation, &start);
        std::vector<uint16_t> line(384);
        for (int i = 0; i < 3; ++i) {
            const uint16_t number = i == 0 ? 0 : static_cast<uint16_t>(i + 1);
            ASSERT_TRUE(slot.Slot()->CopyEntry(start + i, line.data(), generation));
            EXPECT_EQ(line[0], number);
            EXPECT_EQ(line[383], (5 * number + 382) & 0x3FFF);
        }
    }
    {
        // firmware 2.00 with 512 diodes: at most 1000000 / 552 = 1811 lines/s; firmware
        // below 2.84 has no exposure, so none is sent
        sim::UsbBoardSim board({1, 4, 128, 0, 2});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        EXPECT_EQ(slot.Slot()->GetMaxLineRate(), 1811);
        EXPECT_TRUE(slot.Slot()->SetScanRate(3000));
        EXPECT_EQ(CountRequests(board, "40 B2 1811 0"), 1u);
        EXPECT_FALSE(slot.Slot()->SetExposure(100));
    }
    {
        sim::UsbBoardSim board({1, 1, 64, 83, 2});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        EXPECT_FALSE(slot.Slot()->SupportsExposure());
        EXPECT_EQ(CountPrefix(board, "40 B3 "), 0u);
    }
}

TEST(MirvelBoardRulesTest, LineNumbersWrapWithoutALostLine) {
    struct Case {
        uint16_t format, first;
        int lines;
        std::vector<uint16_t> numbers;
    } cases[] = {
            {1, 254, 3, {254, 255, 0}},
            {4, 10000, 3, {10000, 10001, 1}},
    };
    for (const Case& c : cases) {
        sim::UsbBoardSim board({1, 1, 64, 0, 3});
        BoardSlot slot(board);
        ASSERT_TRUE(slot.Attach());
        board.SetNextNumber(0);
        board.QueueLines(1, c.format);
        board.SetNextNumber(c.first);
        board.QueueLines(c.lines, c.format);
        ASSERT_TRUE(WaitUntil([&] { return slot.Slot()->WriteIndex() == 1 + c.lines; }));
        // one jump, from 0 to the first; none at the wrap
        EXPECT_EQ(slot.Errors().lostLines, 1) << c.format;
        std::vector<uint16_t> line(64);
        uint32_t generation = 0;
        int start = 0;
        slot.Slot()->Generation(&generation, &start);
        for (int i = 0; i < c.lines; ++i) {
            ASSERT_TRUE(slot.Slot()->CopyEntry(start + 1 + i, line.data(), generation));
            EXPECT_EQ(line[0], c.numbers[static_cast<size_t>(i)]) << c.format;
        }
    }
}

TEST(MirvelExportTest, EveryOrdinalResolvesToItsNamedFunction) {
    plat::HMODULE module = plat::LoadLibrary(std::string_view("Mirvel.dll"));
    ASSERT_NE(module, nullptr) << plat::ModuleErrorText();
    const char* names[] = {
            "MIRVA_BeginLineReadOut",
            "MIRVA_Close",
            "MIRVA_EndLineReadOut",
            "MIRVA_FlushBuffers",
            "MIRVA_GetDetectorConnected",
            "MIRVA_GetDetectorInfo",
            "MIRVA_GetDetectorMetrics",
            "MIRVA_GetDrvVersion",
            "MIRVA_GetFirmwareVersion",
            "MIRVA_GetLastError",
            "MIRVA_GetLibVersion",
            "MIRVA_GetLineRate",
            "MIRVA_GetScanInfo",
            "MIRVA_GetTransportErrors",
            "MIRVA_Open",
            "MIRVA_OpenEx",
            "MIRVA_ReadNextLine",
            "MIRVA_SelectResolution",
            "MIRVA_SetBeltspeed",
            "MIRVA_SetExposureTime",
            "MIRVA_SetExtTriggerMode",
            "MIRVA_SetGainSwitch",
            "MIRVA_SetLineRate",
            "MIRVA_SetTestMode",
    };
    ASSERT_TRUE(std::is_sorted(std::begin(names), std::end(names),
                               [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
    for (uint32_t k = 1; k <= 24; ++k) {
        void* named = plat::GetProcAddress(module, names[k - 1]);
        ASSERT_NE(named, nullptr) << names[k - 1];
        EXPECT_EQ(plat::GetProcByOrdinal(module, k), named) << k;
    }
    EXPECT_EQ(plat::GetProcByOrdinal(module, 0), nullptr);
    EXPECT_EQ(plat::GetProcByOrdinal(module, 25), nullptr);
    using Version = void (*)(int16_t*, int16_t*);
    int16_t major = 0, minor = 0;
    reinterpret_cast<Version>(plat::GetProcByOrdinal(module, 8))(&major, &minor);
    EXPECT_EQ(major, 11);
    EXPECT_EQ(minor, 32);
    reinterpret_cast<Version>(plat::GetProcByOrdinal(module, 11))(&major, nullptr);
    EXPECT_EQ(major, 3);
    plat::FreeLibrary(module);
}

std::atomic<int> g_pauses{0};

TEST(MirvelExportTest, AGadgetThatNeverComesFailsTheOpenAndLeavesNothing) {
    testsupport::ScratchFolder folder("mx6usb-none");
    setenv(kSerialDetectorPortsVariable, (folder / "absent").c_str(), 1);
    SetSerialAttachPauseFunction([](unsigned ms) {
        EXPECT_EQ(ms, 1000u);
        ++g_pauses;
    });
    // A sanitizer's own thread comes with the process's first one.
    std::thread([] {}).join();
    const int threads = mirveltest::CountThreads(), descriptors = mirveltest::CountDescriptors();
    EXPECT_EQ(MIRVA_OpenEx("MX6USB"), nullptr);
    EXPECT_EQ(g_pauses, 9);
    // Threads the pulls started end on their own, a moment after the close.
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountThreads() == threads; })) << mirveltest::CountThreads();
    EXPECT_EQ(mirveltest::CountDescriptors(), descriptors);
    SetSerialAttachPauseFunction(nullptr);
    // The same for the USB kit's watcher, once the process's USB context is made.
    MIRVA_Close(MIRVA_OpenEx("USB"));
    const int kitThreads = mirveltest::CountThreads();
    const int kitDescriptors = mirveltest::CountDescriptors();
    MIRVA_HANDLE kit = MIRVA_OpenEx("USB,USB");
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(MIRVA_Close(kit), 1);
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountThreads() == kitThreads; })) << mirveltest::CountThreads();
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountDescriptors() == kitDescriptors; }))
            << mirveltest::CountDescriptors();
    unsetenv(kSerialDetectorPortsVariable);
}

class MirvelModuleComesAndGoesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.Start()); }
    void TearDown() override {
        if (handle_) MIRVA_Close(handle_);
    }
    void Open(const std::string& control) {
        rig_.Control(control);
        std::thread([] {}).join();  // a sanitizer's own thread comes with the first one
        threads_ = mirveltest::CountThreads();
        handle_ = MIRVA_OpenEx(("TCP:" + rig_.Options()).c_str());
        ASSERT_NE(handle_, nullptr);
    }

    sim::DetModuleRig rig_;
    MIRVA_HANDLE handle_ = nullptr;
    int threads_ = 0;  // before the open
};

TEST_F(MirvelModuleComesAndGoesTest, AVanishedModuleDetachesAndReattachesCountingFromOne) {
    Open(R"({"config": "1,1,64,0,1", "lines": 3})");
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(handle_) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return WaitingLines(handle_, 0) == 3; }));
    // a read-out begun before the module goes does not read on after it
    int32_t count = 0;
    MIRVA_BeginLineReadOut(handle_, 0, &count);
    ASSERT_TRUE(rig_.Vanish());
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(handle_) == 0; }))
            << "timed out waiting for the vanished module to be seen gone";
    std::vector<uint16_t> line(64);
    EXPECT_EQ(MIRVA_ReadNextLine(handle_, 0, line.data()), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 3);
    ASSERT_TRUE(rig_.Return());
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(handle_) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return WaitingLines(handle_, 0) == 3; }));
    MIRVA_ReadNextLine(handle_, 0, line.data());
    EXPECT_EQ(line[0], 1);
    // closing while the slot reconnects ends every thread of the handle
    ASSERT_TRUE(rig_.Vanish());
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(handle_) == 0; }))
            << "timed out waiting for the vanished module to be seen gone";
    EXPECT_EQ(MIRVA_Close(handle_), 1);
    handle_ = nullptr;
    // Threads the pulls started end on their own, a moment after the close.
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountThreads() == threads_; })) << mirveltest::CountThreads();
    ASSERT_TRUE(rig_.Return());
}

// "TCP" alone in slot 2: the module at 127.0.0.1 on the ports of slot 2, 5575 and 5576.
TEST(MirvelNetworkTest, ASlotWithoutOptionsReachesTheDefaultPortsOfItsIndex) {
    sim::DetModuleRig rig;
    rig.Control(R"({"config": "33,1,64,0,1", "lines": 2})");
    ASSERT_TRUE(rig.Start("127.0.0.1", 5575, 5576)) << "127.0.0.1 ports 5575 and 5576 are taken";
    MIRVA_HANDLE h = MIRVA_OpenEx("USB,USB,TCP");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 4; }));
    EXPECT_TRUE(WaitUntil([&] { return WaitingLines(h, 2) == 2; }));
    EXPECT_EQ(MIRVA_Close(h), 1);
}

TEST_F(MirvelModuleComesAndGoesTest, ABeltSpeedIsKeptOnlyWhenTheDetectorTookIt) {
    Open(R"({"config": "1,1,64,0,1"})");
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(handle_) == 1; }));
    EXPECT_EQ(MIRVA_SetBeltspeed(handle_, 0, 0), 1);  // unchanged on a fresh slot
    rig_.Control(R"({"config": "1,1,64,0,1", "silent": ["DetectorScanning"]})");
    rig_.ClearCommands();
    EXPECT_EQ(MIRVA_SetBeltspeed(handle_, 0, 30), 0);
    // tried again, not skipped as unchanged: 30 m/min at 0.8 mm is 625 lines/s
    EXPECT_EQ(MIRVA_SetBeltspeed(handle_, 0, 30), 0);
    auto commands = rig_.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DetectorScanRate=625"), 2);
    rig_.Control(R"({"config": "1,1,64,0,1"})");
    EXPECT_EQ(MIRVA_SetBeltspeed(handle_, 0, 30), 1);
    rig_.ClearCommands();
    EXPECT_EQ(MIRVA_SetBeltspeed(handle_, 0, 30), 1);
    commands = rig_.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DetectorScanRate=625"), 0);
}

TEST_F(MirvelModuleComesAndGoesTest, AShortConfigurationAttachesNoDetector) {
    Open(R"({"config": "1,4,68,1", "lines": 5})");
    ASSERT_TRUE(rig_.WaitForCommand("DetectorScanning=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ConnectedMask(handle_), 0);
    int32_t diodes = -1;
    EXPECT_EQ(MIRVA_GetDetectorInfo(handle_, 0, &diodes, nullptr), 1);
    EXPECT_EQ(diodes, 0);
    EXPECT_EQ(WaitingLines(handle_, 0), 0);
}

// 800 lines/s from each transport, as MIRVA_GetScanInfo reads them: the mean of three
// seconds in a row (a line late for one second counts in the next, which leaves the module's
// and the machine's stalls out) within 1 %, the belt speed from it; and the values as each
// transport stores them (a network line unmasked, a gadget line at 14 bits).
TEST(MirvelRateTest, EveryTransportMeasuresTheLinesOfASecond) {
    auto measure = [](MIRVA_HANDLE h, int slot, float pitch, int value2) {
        ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 1 << slot; }));
        int32_t rate = 0;
        float speed = 0;
        // the first full second of lines
        ASSERT_TRUE(WaitUntil([&] {
            MIRVA_GetScanInfo(h, slot, &rate, &speed);
            return rate > 700;
        }));
        // A loaded machine can stall the simulated module across a whole block of three
        // seconds; a miscount shows in every block, so up to five blocks are read.
        double mean = 0;
        std::string readings;
        for (int block = 0; block < 5 && std::abs(mean - 800) > 8; ++block) {
            double sum = 0;
            readings += " |";
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1050));
                ASSERT_EQ(MIRVA_GetScanInfo(h, slot, &rate, &speed), 1);
                sum += rate;
                readings += " " + std::to_string(rate);
            }
            mean = sum / 3;
        }
        EXPECT_NEAR(mean, 800, 8) << readings;
        EXPECT_NEAR(speed, rate * pitch / 1000 * 60, 0.01);
        if (value2 < 0) return;
        std::vector<uint16_t> line(64);
        int32_t count = 0;
        ASSERT_EQ(MIRVA_BeginLineReadOut(h, slot, &count), 1);
        ASSERT_GT(count, 0);
        MIRVA_ReadNextLine(h, slot, line.data());
        EXPECT_EQ(line[2], value2);
    };
    {
        sim::DetModuleRig rig;
        ASSERT_TRUE(rig.Start());
        rig.Control(R"({"config": "1,1,64,0,1", "lines": 100000, "rate": 800, "fill": 32767})");
        MIRVA_HANDLE h = MIRVA_OpenEx(("TCP:" + rig.Options()).c_str());
        ASSERT_NE(h, nullptr);
        measure(h, 0, 0.8f, 0x7FFF);
        MIRVA_Close(h);
    }
    {
        testsupport::ScratchFolder folder("mx6usb-rate");
        sim::PtyPair pair;
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        setenv(kSerialDetectorPortsVariable, pair.A().c_str(), 1);
        sim::DetModuleRig rig;
        rig.Control(R"({"config": "17,1,64,0,1", "lines": 100000, "rate": 800, "fill": 32767})");
        ASSERT_TRUE(rig.StartSerial(pair.B()));
        MIRVA_HANDLE h = MIRVA_OpenEx("USB,MX6USB");
        unsetenv(kSerialDetectorPortsVariable);
        ASSERT_NE(h, nullptr);
        measure(h, 1, 0.8f, 0x3FFF);
        MIRVA_Close(h);
    }
    {
        sim::UsbBoardSim board({33, 1, 128, 0, 3});
        ASSERT_TRUE(board.Plug());
        MIRVA_HANDLE h = MIRVA_OpenEx("USB,USB,USB");
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(BoardAttached(board));
        board.Stream(800);
        measure(h, 2, 0.4f, -1);
        MIRVA_Close(h);
    }
}

// The gadget's port on a pseudo-terminal, named COM7 in the port map.
class MirvelGadgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pair_.Start(folder_.Path().string()));
        pair_.MapPort(7);
        setenv(kSerialDetectorPortsVariable, "COM7", 1);
    }
    void TearDown() override {
        unsetenv(kSerialDetectorPortsVariable);
        unsetenv("TESSARO_SERIAL_PORTS");
    }

    testsupport::ScratchFolder folder_{"mx6usb-gadget"};
    sim::PtyPair pair_;
    sim::DetModuleRig rig_;
};

TEST_F(MirvelGadgetTest, APulledGadgetDetachesAndReattachesToItsSlot) {
    rig_.Control(R"({"config": "33,4,68,1,4", "lines": 3})");
    ASSERT_TRUE(rig_.StartSerial(pair_.B(), pair_.A()));
    MIRVA_HANDLE h = MIRVA_OpenEx("USB,USB,MX6USB");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ConnectedMask(h), 4);
    ASSERT_TRUE(rig_.Vanish());
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 0; }))
            << "timed out waiting for the vanished module to be seen gone";
    ASSERT_TRUE(rig_.Return());
    ASSERT_TRUE(WaitUntil([&] { return ConnectedMask(h) == 4; }))
            << "timed out waiting for the returned module on the third slot";
    ASSERT_TRUE(WaitUntil([&] { return WaitingLines(h, 2) == 3; }));
    std::vector<uint16_t> line(272);
    MIRVA_ReadNextLine(h, 2, line.data());
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(MIRVA_Close(h), 1);
}

// A second gadget appears while the handle is open; its module does not answer, so its
// probe takes the reply's wait. A close in the middle of that enumeration returns after it,
// with every thread and descriptor of the handle gone.
TEST(MirvelSerialTest, ACloseDuringAnEnumerationEndsAfterIt) {
    testsupport::ScratchFolder firstFolder("mx6usb-first"), secondFolder("mx6usb-second");
    sim::PtyPair first, second;
    ASSERT_TRUE(first.Start(firstFolder.Path().string()));
    ASSERT_TRUE(second.Start(secondFolder.Path().string()));
    const std::string late = (firstFolder / "late").string();
    setenv(kSerialDetectorPortsVariable, (first.A() + "," + late).c_str(), 1);
    sim::DetModuleRig working, silent;
    working.Control(R"({"config": "1,1,64,0,1"})");
    ASSERT_TRUE(working.StartSerial(first.B()));
    silent.Control(R"({"config": "1,1,64,0,1", "silent": ["DetectorConfig"]})");
    ASSERT_TRUE(silent.StartSerial(second.B()));
    std::thread([] {}).join();
    const int threads = mirveltest::CountThreads(), descriptors = mirveltest::CountDescriptors();
    MIRVA_HANDLE h = MIRVA_OpenEx("MX6USB");
    unsetenv(kSerialDetectorPortsVariable);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ConnectedMask(h), 1);
    std::filesystem::create_symlink(second.A(), late);
    ASSERT_TRUE(silent.WaitForCommand("DetectorScanning=0"));
    EXPECT_EQ(MIRVA_Close(h), 1);
    // Threads the pulls started end on their own, a moment after the close.
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountThreads() == threads; })) << mirveltest::CountThreads();
    EXPECT_EQ(mirveltest::CountDescriptors(), descriptors);
}

TEST_F(MirvelGadgetTest, LinesOfTheWrongLengthAndTextAmidLinesAreNotStored) {
    // 272 diodes; lines 1 and 2 have 271 and 273 values, a text comes after line 3; values
    // carry bit 15, which 14-bit values lose
    rig_.Control(R"({"config": "1,4,68,1,4", "lines": 6, "values_at": {"1": 271, "2": 273},
                     "text_after": 3, "value_or": 32768, "max_length": 0, "values": 272})");
    ASSERT_TRUE(rig_.StartSerial(pair_.B(), pair_.A()));
    CMX6USBDetector slot(0);
    ASSERT_TRUE(slot.Connect("COM7"));
    // a length of 0 makes a ring of 8192 values a line, which the lines of 272 fit
    ASSERT_TRUE(WaitUntil([&] { return slot.WriteIndex() == 4; }))
            << "timed out waiting for four lines written, " << slot.WriteIndex();
    uint32_t generation = 0;
    int start = 0;
    slot.Generation(&generation, &start);
    std::vector<uint16_t> line(272);
    const int numbers[] = {0, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(slot.CopyEntry(start + i, line.data(), generation));
        EXPECT_EQ(line[0], i + 1);
        EXPECT_EQ(line[2], (3 * numbers[i] + 2) & 0x3FFF) << i;
        EXPECT_EQ(line[271], (3 * numbers[i] + 271) & 0x3FFF) << i;
    }
    TransportErrorCounts counts;
    slot.GetTransportErrors(&counts);
    EXPECT_GT(counts.sync, 0);  // the text's bytes
    slot.Detach();
}

}  // namespace

namespace {

// Keeps lines queued on the board until `running` clears.
void FeedLines(sim::UsbBoardSim& board, const std::atomic<bool>& running) {
    while (running) {
        if (board.Pending() < 64) board.QueueLines(4);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Lines still come after the replugs; then the feeder and the reader end.
void EndRun(const std::atomic<int>& read, std::atomic<bool>& running, std::thread& feeder,
            std::thread& reader) {
    const int before = read;
    EXPECT_TRUE(WaitUntil([&] { return read > before + 100; }));
    running = false;
    feeder.join();
    reader.join();
}

// Holds a read-out open over a whole replug now and then, so that the cut a replug makes is met
// however the threads' timing falls (lines may land rarely between replugs in quick turn):
// every 64th replug, the replugging thread waits until the reader holds a read-out with lines
// in it; the reader lets go two replugs later, when that read-out must be cut.
class HeldReadOuts {
public:
    // The replugging thread, after `count` replugs.
    void Replugged(int count) {
        replugs_ = count;
        if (count % 64 != 0) return;
        asked_ = true;
        EXPECT_TRUE(WaitUntil([&] { return holding_.load(); })) << "a read-out held with lines";
        asked_ = false;
    }
    void Done() { replugging_ = false; }
    // The reader, in a read-out with lines: true when it was held over a whole replug.
    bool Hold() {
        if (!asked_) return false;
        const int seen = replugs_;
        holding_ = true;
        WaitUntil([&] { return replugs_ >= seen + 2 || !replugging_; });
        holding_ = false;
        return replugs_ >= seen + 2;
    }

private:
    std::atomic<bool> asked_{false}, holding_{false}, replugging_{true};
    std::atomic<int> replugs_{0};
};

// A line of the board's 32 diodes as read out: its number, then the values of that number.
bool WholeLine(const std::vector<uint16_t>& line) {
    for (size_t d = 1; d < 32; ++d)
        if (line[d] != ((5 * line[0] + d - 1) & 0x3FFF)) return false;
    return true;
}

// A board pulled and plugged in again 1000 times, as the kit's thread reports it, while lines
// stream and a reader reads them out as the read-out functions do: every line read is whole
// and of one ring, nothing hangs, and the board is back at the end.
TEST(MirvelReplugStressTest, AThousandReplugsUnderReadOuts) {
    sim::UsbBoardSim board({1, 1, 32, 0, 3});
    ASSERT_TRUE(board.Plug());
    plat::usb::Filter filter;
    filter.vendorId = kBoardVendorId;
    filter.productId = kBoardProductId;
    const auto found = plat::usb::Enumerate(filter);
    ASSERT_EQ(found.size(), 1u);
    plat::usb::Device device;
    ASSERT_EQ(device.Open(found[0]), plat::usb::kSuccess);
    CDetectorConnector connector("USB");
    CDetector* slot = connector.Slot(0);
    ASSERT_TRUE(connector.OnBoardAttach(&device));
    std::atomic<bool> running{true};
    std::atomic<int> read{0}, broken{0}, ended{0}, wrong{0};
    HeldReadOuts held;
    std::thread feeder(FeedLines, std::ref(board), std::cref(running));
    std::thread reader([&] {
        std::vector<uint16_t> line(32);
        uint32_t generation = 0;
        int committed = 0;
        while (running) {
            uint32_t now = 0;
            int start = 0;
            slot->Generation(&now, &start);
            if (now != generation) {
                generation = now;
                committed = start;
            }
            const int end = slot->WriteIndex();
            if (committed != end && held.Hold()) {
                wrong += slot->CopyEntry(committed, line.data(), generation);
                ++ended;
                continue;
            }
            for (; committed != end; committed = (committed + 1) & 511) {
                if (!slot->CopyEntry(committed, line.data(), generation)) {
                    ++ended;
                    break;
                }
                ++read;
                broken += !WholeLine(line);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // 1000, and on until a read-out was cut by a detach (when that first happens is the
    // threads' timing)
    int replugs = 0;
    bool again = true;
    for (; again && (replugs < 1000 || (ended == 0 && replugs < 20000));
         held.Replugged(++replugs)) {
        connector.OnBoardDetach(&device);
        again = !slot->attached && connector.OnBoardAttach(&device);
    }
    held.Done();
    EXPECT_TRUE(again) << replugs;
    EXPECT_EQ(connector.AttachedBoards(), 1);
    EndRun(read, running, feeder, reader);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(wrong, 0);  // a read-out held over a replug was cut
    EXPECT_GT(ended, 0);  // read-outs did outlive their ring, and stopped there
    connector.OnBoardDetach(&device);
    connector.Stop();
}

// The same through a handle: the board is pulled out and plugged in again 1000 times, the
// kit's watcher thread detaches and attaches its slot, and one caller thread reads out with
// the exported functions all the while. Every line read is whole, a read-out cut by a pull
// ends with error 3, and the close leaves no thread or descriptor.
TEST(MirvelReplugStressTest, AThousandPlugsUnderTheHandlesReadOuts) {
    sim::UsbBoardSim board({1, 1, 32, 0, 3});
    std::thread([] {}).join();
    const int threads = mirveltest::CountThreads(), descriptors = mirveltest::CountDescriptors();
    ASSERT_TRUE(board.Plug());
    MIRVA_HANDLE h = MIRVA_OpenEx("USB");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(BoardAttached(board));
    std::atomic<bool> running{true};
    std::atomic<int> read{0}, broken{0}, ended{0}, wrong{0};
    HeldReadOuts held;
    std::thread feeder(FeedLines, std::ref(board), std::cref(running));
    std::thread reader([&] {
        std::vector<uint16_t> line(32);
        while (running) {
            int32_t count = 0;
            if (MIRVA_BeginLineReadOut(h, 0, &count) == 1) {
                if (count > 0 && held.Hold()) {
                    wrong += MIRVA_ReadNextLine(h, 0, line.data()) != 0 ||
                             MIRVA_GetLastError(nullptr) != 3;
                    ++ended;
                    MIRVA_EndLineReadOut(h, 0);
                    continue;
                }
                for (int i = 0; i < count; ++i) {
                    const int32_t more = MIRVA_ReadNextLine(h, 0, line.data());
                    if (more == 0 && MIRVA_GetLastError(nullptr) != 0) {
                        wrong += MIRVA_GetLastError(nullptr) != 3;
                        ++ended;
                        break;
                    }
                    wrong += more != (i + 1 < count ? 1 : 0);
                    ++read;
                    broken += !WholeLine(line);
                }
                MIRVA_EndLineReadOut(h, 0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // 1000, and on until a read-out was cut by a pull
    int plugs = 0;
    bool again = true;
    for (; again && (plugs < 1000 || (ended == 0 && plugs < 5000)); held.Replugged(++plugs))
        again = board.Replug() && BoardAttached(board, static_cast<size_t>(plugs) + 2);
    held.Done();
    EXPECT_TRUE(again) << plugs;
    EndRun(read, running, feeder, reader);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ended, 0);
    EXPECT_EQ(ConnectedMask(h), 1);
    EXPECT_EQ(MIRVA_Close(h), 1);
    board.Unplug();
    // Threads the pulls started end on their own, a moment after the close.
    EXPECT_TRUE(WaitUntil([&] { return mirveltest::CountThreads() == threads; }))
            << mirveltest::CountThreads();
    EXPECT_EQ(mirveltest::CountDescriptors(), descriptors);
}

}  // namespace
