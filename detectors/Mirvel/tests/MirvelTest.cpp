// The USB detector interface library: configuration records, connection strings, the
// exported functions' checks, and network slots against the simulated detector module
// (lines, gaps, the ring, a module that goes quiet or breaks a frame).
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/Mirvel/CDetector.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "detectors/Mirvel/CTCPDetector.h"
#include "detectors/Mirvel/Mirvel.h"
#include "detectors/Mirvel/tests/MirvelTestSupport.h"
#include "detectors/link/LinkLog.h"
#include "platform/net/Net.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/usbboard/UsbBoardSim.h"

using namespace mirvel;

namespace {

// The close's pause before the slots go is the library's; the tests do not wait it out.
// Boards are served in a runtime folder of the program's own, where no other program plugs.
class MirvelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetStopPause(10);
        runtime_ = std::make_unique<testsupport::ScratchFolder>("mirvel-runtime");
        setenv("TESSARO_RUNTIME_DIR", runtime_->Path().c_str(), 1);
    }
    void TearDown() override { runtime_.reset(); }

private:
    std::unique_ptr<testsupport::ScratchFolder> runtime_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MirvelEnvironment);

using mirveltest::WaitUntil;

// A slot without a transport, for the decoding of the base class.
class BareSlot : public CDetector {
public:
    using CDetector::StoreLine;
    int maxLength = 0;

    void GetName(char*, int) override {}
    int GetMaxLength() override { return maxLength; }
    int GetLineStride() override { return totalDiodes; }
    bool StartScanning() override { return true; }
    bool StopScanning() override { return true; }
    bool SetScanRate(uint16_t) override { return true; }
    uint16_t ReadScanRate() override { return scanRate; }
    int GetMaxLineRate() override { return 0; }
    int GetMeasuredLineRate() override { return 0; }
    bool SetExposurePercent(int) override { return false; }
    bool SetExposure(uint16_t) override { return true; }
    int ReadExposure() override { return 0; }
    bool SetMode(uint16_t) override { return true; }
    bool ReadConfiguration() override { return true; }
    bool SupportsExposure() override { return false; }
    void PrepareTransfer() override {}
    int GetLostLines() override { return 0; }
    void GetTransportErrors(TransportErrorCounts*) override {}
    void Close() override {}
};

TEST(MirvelSlotTest, ConfigurationRecordsGiveTheGeometry) {
    struct Case {
        DetectorConfigRecord record;
        int diodes, reference;
        float pitch;
        bool resolution;
        uint16_t firmware, mode;
        const char* text;
    } cases[] = {
            {{{1, 4, 68, 1, 4}}, 272, 4, 0.8f, false, 0x0401, 0x0802, "v.04.01"},
            // ids 17, 33 and 65 have the low four bits 1 as well
            {{{17, 2, 192, 0, 3}}, 256, 0, 0.4f, true, 0x0300, 0x0802, "v.03.00"},
            {{{33, 1, 999, 2, 1}}, 999, 0, 0.8f, false, 0x0102, 0x0802, "v.01.02"},
            {{{2, 1, 128, 0, 0}}, 128, 0, 0.4f, false, 0, 0x0803, "v.00.00"},
            {{{0x141, 2, 1024, 0, 0}}, 2048, 0, 0.05f, false, 0, 0x0802, "v.00.00"},
    };
    for (const Case& c : cases) {
        BareSlot slot;
        slot.ApplyConfiguration(c.record);
        EXPECT_EQ(slot.totalDiodes, c.diodes) << c.text;
        EXPECT_EQ(slot.referenceDiodesPerModule, c.reference) << c.text;
        EXPECT_FLOAT_EQ(slot.pitch, c.pitch) << c.text;
        EXPECT_EQ(slot.resolutionSwitch, c.resolution) << c.text;
        EXPECT_EQ(slot.firmwareNumber, c.firmware) << c.text;
        EXPECT_EQ(slot.FirmwareText(), c.text);
        EXPECT_TRUE(slot.configurationValid);
        slot.Attach(&slot);
        EXPECT_EQ(slot.modeWord, c.mode) << c.text;
    }
    EXPECT_EQ(SlotOfDetectorId(17), 1);
    EXPECT_EQ(SlotOfDetectorId(65), 3);
    EXPECT_EQ(SlotOfDetectorId(2), -1);
}

TEST(MirvelSlotTest, AGeometryOrLengthBeyondALineIsRefusedAndNeverWraps) {
    static std::vector<std::string>* logged = nullptr;
    std::vector<std::string> lines;
    logged = &lines;
    dlink::SetLogSink([](int, const char*, const char* text) { logged->push_back(text); });
    struct Case {
        int modules, code;
        int total;  // 0: refused
    } cases[] = {
            {65535, 1, 65535},          // a line at the bound
            {1, 65536, 0},              // one past
            {65536, 65536, 0},          // 2^32 wrapped to 0 in 32 bits
            {2147483647, 1024, 0},      // wrapped to -1024
            {-1, 64, 0},
            {4, -68, 0},
            {0, 64, 0},                 // no modules: no line, as before
    };
    for (const Case& c : cases) {
        BareSlot slot;
        lines.clear();
        slot.ApplyConfiguration({{1, c.modules, c.code, 0, 1}});
        EXPECT_EQ(slot.totalDiodes, c.total) << c.modules << " x " << c.code;
        const bool refused = c.modules < 0 || c.code < 0 || int64_t{c.modules} * c.code > 65535;
        EXPECT_EQ(slot.configurationValid, !refused) << c.modules << " x " << c.code;
        EXPECT_EQ(lines.size(), refused ? 1u : 0u) << c.modules << " x " << c.code;
    }
    // An announced length past a line is held at it: the buffers stay a line's size.
    BareSlot slot;
    slot.ApplyConfiguration({{1, 2, 64, 0, 1}});
    slot.maxLength = 2147483647;
    lines.clear();
    slot.Attach(&slot);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DetectorMaxLength"), std::string::npos) << lines[0];
    std::vector<uint16_t> values(128, 5);
    EXPECT_TRUE(slot.StoreLine(values.data(), values.size()));
    int parsed = 0;
    EXPECT_TRUE(ParseDecimal("4294967297", &parsed));
    EXPECT_EQ(parsed, 2147483647);
    EXPECT_TRUE(ParseDecimal("-4294967297", &parsed));
    EXPECT_EQ(parsed, -2147483647 - 1);
    dlink::SetLogSink(nullptr);
}

// A read-out line lands whole in the caller's buffer, whatever its length and wherever the
// buffer starts, and not a value beside it.
TEST(MirvelSlotTest, AReadOutLineFillsExactlyItsPlace) {
    for (int modules : {1, 2, 3, 33}) {
        for (int diodes : {32, 64, 67}) {  // 67: no code of the table, 67 diodes
            BareSlot slot;
            slot.ApplyConfiguration({{1, modules, diodes, 0, 1}});
            const int n = slot.totalDiodes;
            slot.maxLength = n;
            slot.Attach(&slot);
            std::vector<uint16_t> values(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) values[static_cast<size_t>(k)] = static_cast<uint16_t>(k + 7);
            ASSERT_TRUE(slot.StoreLine(values.data(), values.size()));
            uint32_t generation = 0;
            int start = 0;
            slot.Generation(&generation, &start);
            for (size_t offset = 0; offset < 17; ++offset) {
                std::vector<uint16_t> buffer(static_cast<size_t>(n) + 40, 0xEEEE);
                ASSERT_TRUE(slot.CopyEntry(start, buffer.data() + offset, generation));
                EXPECT_EQ(buffer[offset], 1) << n;  // the line counter
                for (size_t k = 1; k < values.size(); ++k)
                    ASSERT_EQ(buffer[offset + k], values[k]) << n << " " << offset << " " << k;
                for (size_t k = 0; k < buffer.size(); ++k) {
                    if (k < offset || k >= offset + values.size()) {
                        ASSERT_EQ(buffer[k], 0xEEEE) << n << " " << offset << " " << k;
                    }
                }
            }
        }
    }
}

TEST(MirvelSlotTest, ConnectionStringsGiveTheSlots) {
    struct Case {
        std::string text;
        bool null;
        int kinds[4];
        int usb, tcp, mx6;
        const char* options0;
    } cases[] = {
            // parsed only: nothing connects to the address (no USB entry: no kit either)
            {"TCP:10.0.0.5;56789;56790,MX6USB",
             false,
             {1, 2, 0, 0},
             0,
             1,
             1,
             "10.0.0.5;56789;56790"},
            {"USB,,USB", false, {0, 0, 0, 0}, 2, 0, 0, ""},
            {"MX6USB:COM7", false, {0, 0, 0, 0}, 0, 0, 0, ""},
            {"TCP::127.0.0.9;1::x", false, {1, 0, 0, 0}, 0, 1, 0, "127.0.0.9;1"},
            {std::string(300, 'T'), false, {0, 0, 0, 0}, 4, 0, 0, ""},
            {"", true, {0, 0, 0, 0}, 4, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const ConnectionPlan plan = ParseConnection(c.null ? nullptr : c.text.c_str());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(plan.kinds[i], c.kinds[i]) << c.text;
        EXPECT_EQ(plan.usbEntries, c.usb) << c.text;
        EXPECT_EQ(plan.tcpEntries, c.tcp) << c.text;
        EXPECT_EQ(plan.mx6usbEntries, c.mx6) << c.text;
        EXPECT_EQ(plan.options[0], c.options0) << c.text;
    }
    CDetectorConnector connector("TCP:127.0.0.9;1;2,MX6USB");
    EXPECT_EQ(connector.SlotKind(1), kKindUsbSerial);
    EXPECT_FALSE(connector.KitOpen());
    CTCPDetector bare(2, "");
    EXPECT_EQ(bare.Host(), "127.0.0.1");
    EXPECT_EQ(bare.CommandPort(), 5575);
    EXPECT_EQ(bare.DataPort(), 5576);
    CTCPDetector hostOnly(1, "127.0.0.9");
    EXPECT_EQ(hostOnly.Host(), "127.0.0.9");
    EXPECT_EQ(hostOnly.CommandPort(), 5565);
    EXPECT_EQ(hostOnly.DataPort(), 5566);
}

TEST(MirvelExportTest, HandleAndSlotChecksSetTheLibraryError) {
    int16_t major = 0, minor = 0;
    MIRVA_GetLibVersion(&major, &minor);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 6);
    uint8_t mask = 0xFF;
    EXPECT_EQ(MIRVA_GetDetectorConnected(nullptr, &mask), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 1);
    MIRVA_HANDLE h = MIRVA_OpenEx("USB");
    ASSERT_NE(h, nullptr);
    int32_t count = 7;
    EXPECT_EQ(MIRVA_BeginLineReadOut(h, 5, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 3);
    EXPECT_EQ(MIRVA_GetDetectorConnected(h, &mask), 1);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 0);
    EXPECT_EQ(MIRVA_Close(h), 1);
    EXPECT_EQ(MIRVA_GetDetectorConnected(h, &mask), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 4);
    int dummy = 0;
    EXPECT_EQ(MIRVA_Close(&dummy), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 4);
}

class MirvelModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = new sim::DetModuleRig;
        ASSERT_TRUE(rig_->Start());
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void TearDown() override {
        if (handle_) MIRVA_Close(handle_);
        rig_->Control("{}");
    }
    // Opens a handle with the module in slot 0 and waits until it is attached.
    void OpenAttached(const std::string& control) {
        rig_->Control(control);
        rig_->ClearCommands();
        handle_ = MIRVA_OpenEx(("TCP:" + rig_->Options()).c_str());
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return Mask() == 1; }));
        // attaching ends with the start of scanning
        ASSERT_TRUE(rig_->WaitForCommand("DetectorScanning=1"));
    }
    uint8_t Mask() {
        uint8_t mask = 0;
        MIRVA_GetDetectorConnected(handle_, &mask);
        return mask;
    }
    int32_t Waiting() {
        int32_t count = 0;
        MIRVA_BeginLineReadOut(handle_, 0, &count);
        return count;
    }

    static sim::DetModuleRig* rig_;
    MIRVA_HANDLE handle_ = nullptr;
};
sim::DetModuleRig* MirvelModuleTest::rig_ = nullptr;

TEST_F(MirvelModuleTest, AModuleAttachesAndDeliversItsLines) {
    OpenAttached(R"({"config": "1,4,68,1,4", "lines": 600, "flags0": 32768})");
    int32_t diodes = 0;
    float pitch = 0;
    ASSERT_EQ(MIRVA_GetDetectorInfo(handle_, 0, &diodes, &pitch), 1);
    EXPECT_EQ(diodes, 272);
    EXPECT_FLOAT_EQ(pitch, 0.8f);
    char text[4];
    EXPECT_EQ(MIRVA_GetFirmwareVersion(handle_, 0, text, sizeof text), 1);
    EXPECT_STREQ(text, "fw-");
    // metrics: size 0 asks for the size, 20 copies only the head, 100 copies 52 bytes
    uint32_t record[26];
    std::memset(record, 0xEE, sizeof record);
    record[0] = 0;
    EXPECT_EQ(MIRVA_GetDetectorMetrics(handle_, 0, record), 1);
    EXPECT_EQ(record[0], 52u);
    EXPECT_EQ(record[1], 0xEEEEEEEEu);
    record[0] = 20;
    MIRVA_GetDetectorMetrics(handle_, 0, record);
    EXPECT_EQ(record[0], 20u);
    EXPECT_EQ(record[3], 68u);
    EXPECT_EQ(record[5], 0xEEEEEEEEu);
    record[0] = 100;
    MIRVA_GetDetectorMetrics(handle_, 0, record);
    EXPECT_EQ(record[0], 52u);
    EXPECT_EQ(record[7], 272u);  // total diodes
    EXPECT_EQ(record[8], 256u);  // image diodes
    EXPECT_EQ(record[10], 1u);   // energy bands
    EXPECT_EQ(record[13], 0xEEEEEEEEu);
    // attach sent the mode word twice, exposure and rate, then started
    const auto commands = rig_->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DetectorMode=2050"), 2);
    // 600 lines between two read-outs wrap the count to 88 (a read-out without its end
    // leaves the lines waiting, so the wait looks until the last one is the 600th)
    std::vector<uint16_t> line(272);
    ASSERT_TRUE(WaitUntil([&] {
        if (Waiting() != 88) return false;
        while (MIRVA_ReadNextLine(handle_, 0, line.data()) == 1) {}
        return line[0] == 600;
    }));
    ASSERT_EQ(Waiting(), 88);
    for (int i = 0; i < 87; ++i) ASSERT_EQ(MIRVA_ReadNextLine(handle_, 0, line.data()), 1);
    EXPECT_EQ(MIRVA_ReadNextLine(handle_, 0, line.data()), 0);
    // the last line is the 600th: counter 600, the flag of value 0 moved into value 1
    EXPECT_EQ(line[0], 600);
    EXPECT_EQ(line[1], 0x4000 | ((3 * 599 + 1) & 0x3FFF));
    EXPECT_EQ(line[271], (3 * 599 + 271) & 0x3FFF);
    EXPECT_EQ(MIRVA_EndLineReadOut(handle_, 0), 1);
    EXPECT_EQ(Waiting(), 0);
    // the trigger and test bits travel in the mode word
    EXPECT_EQ(MIRVA_SetExtTriggerMode(handle_, 0, 1), 1);
    EXPECT_TRUE(rig_->WaitForCommand("DetectorMode=2048"));
    EXPECT_EQ(MIRVA_SetTestMode(handle_, 0, 1), 1);
    EXPECT_TRUE(rig_->WaitForCommand("DetectorMode=34816"));
    // no resolution switch: nothing is sent and the mode word keeps its 0x0800, as the next
    // mode sent shows
    rig_->ClearCommands();
    EXPECT_EQ(MIRVA_SelectResolution(handle_, 0, 0), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 0);
    EXPECT_TRUE(rig_->Commands().empty());
    EXPECT_EQ(MIRVA_SetTestMode(handle_, 0, 0), 1);
    EXPECT_TRUE(rig_->WaitForCommand("DetectorMode=2048"));
}

TEST_F(MirvelModuleTest, GapsTooLongLinesAndBrokenFramesAreCountedNotStored) {
    // line 5 never comes: the gap is 1; line 10 breaks off half-way and the connection
    // closes; it comes again whole on the next connection
    OpenAttached(R"({"config": "1,1,64,0,1", "lines": 10, "skip": [5], "truncate_at": 9})");
    ASSERT_TRUE(WaitUntil([&] { return Waiting() == 10; }));
    int32_t packet = -1, lost = -1;
    ASSERT_EQ(MIRVA_GetTransportErrors(handle_, 0, &packet, nullptr, nullptr, &lost), 1);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(packet, 0);
    std::vector<uint16_t> line(64);
    const int numbers[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10};
    for (int i = 0; i < 10; ++i) {
        MIRVA_ReadNextLine(handle_, 0, line.data());
        EXPECT_EQ(line[0], i + 1);
        for (int k = 2; k < 64; ++k) ASSERT_EQ(line[k], (3 * numbers[i] + k) & 0x3FFF) << i;
    }
    MIRVA_EndLineReadOut(handle_, 0);
    EXPECT_EQ(Waiting(), 0);
    MIRVA_Close(handle_);
    handle_ = nullptr;

    // a module that announces fewer values than it has: its lines are dropped and counted
    OpenAttached(R"({"config": "1,1,64,0,1", "max_length": 32, "values": 64, "lines": 5})");
    ASSERT_TRUE(WaitUntil([&] {
        MIRVA_GetTransportErrors(handle_, 0, &packet, nullptr, nullptr, nullptr);
        return packet == 5;
    }));
    EXPECT_EQ(Waiting(), 0);
}

TEST_F(MirvelModuleTest, AQuietModuleIsDetachedAndComesBack) {
    OpenAttached(R"({"config": "17,1,64,0,1"})");
    rig_->Control(R"({"config": "17,1,64,0,1", "silent": ["DetectorScanRate"]})");
    // the keep-alive asks once a second and waits half a second for the reply
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Mask() == 0; }));
    const auto detachMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - silent)
                                  .count();
    EXPECT_LT(detachMs, 2500);
    int32_t diodes = 0;
    EXPECT_EQ(MIRVA_GetDetectorInfo(handle_, 0, &diodes, nullptr), 0);
    EXPECT_EQ(MIRVA_GetLastError(nullptr), 3);
    rig_->Control(R"({"config": "17,1,64,0,1", "lines": 3})");
    ASSERT_TRUE(WaitUntil([&] { return Mask() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Waiting() == 3; }));
    std::vector<uint16_t> line(64);
    MIRVA_ReadNextLine(handle_, 0, line.data());
    EXPECT_EQ(line[0], 1);  // the counter starts over with the new scan
}

// The module's data port is a socket of the test's own, which sends a stray 0x55 just before
// the second line's header (0x55 0x55 0xAA ...): bytes are skipped until 0x55 followed by
// 0xAA, so all three lines arrive.
TEST(MirvelNetworkTest, AStray55BeforeAHeaderLosesNoLineOnTheDataPort) {
    sim::DetModuleRig rig;
    rig.Control(R"({"config": "1,1,64,0,1"})");
    ASSERT_TRUE(rig.Start("127.0.0.1"));
    plat::net::Listener data;
    ASSERT_TRUE(data.Create() && data.Bind("127.0.0.1", 0) && data.Listen(1));
    const std::string connection = "TCP:127.0.0.1;" + std::to_string(rig.CommandPort()) + ";" +
                                   std::to_string(data.LocalPort());
    MIRVA_HANDLE h = MIRVA_OpenEx(connection.c_str());
    ASSERT_NE(h, nullptr);
    pollfd pending{data.Handle(), POLLIN, 0};
    ASSERT_EQ(poll(&pending, 1, 30000), 1) << "timed out waiting for the data connection";
    const plat::net::Socket peer = data.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(rig.WaitForCommand("DetectorScanning=1"));
    std::vector<uint8_t> stream;
    for (int n = 1; n <= 3; ++n) {
        if (n == 2) stream.push_back(0x55);
        const uint8_t header[] = {0x55, 0xAA, static_cast<uint8_t>(n), 0, 64, 0};
        stream.insert(stream.end(), header, header + sizeof header);
        for (int k = 0; k < 64; ++k) {
            const int value = 100 * n + k;
            stream.push_back(static_cast<uint8_t>(value));
            stream.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    ASSERT_EQ(send(peer.Handle(), stream.data(), stream.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(stream.size()));
    int32_t waiting = 0;
    EXPECT_TRUE(WaitUntil([&] {
        MIRVA_BeginLineReadOut(h, 0, &waiting);
        return waiting == 3;
    })) << "timed out waiting for 3 lines; " << waiting << " arrived";
    std::vector<uint16_t> line(64);
    for (int n = 1; n <= 3 && waiting == 3; ++n) {
        ASSERT_EQ(MIRVA_ReadNextLine(h, 0, line.data()), n < 3 ? 1 : 0);  // 0: it was the last
        EXPECT_EQ(line[0], n);
        EXPECT_EQ(line[63], 100 * n + 63);
    }
    MIRVA_EndLineReadOut(h, 0);
    EXPECT_EQ(MIRVA_Close(h), 1);
}

// Commands that change the detector (the keep-alive only asks).
std::vector<std::string> Settings(const sim::DetModuleRig& rig) {
    std::vector<std::string> out;
    for (const auto& c : rig.Commands())
        if (c.find('=') != std::string::npos) out.push_back(c);
    return out;
}

// A closed handle stays closed for ever: the next open may well get the freed block back from
// the allocator (a release build has no quarantine), yet every call with the old handle
// answers 4 and nothing of it reaches the new handle's detector or read-out.
TEST_F(MirvelModuleTest, AClosedHandleNeverReachesTheNextHandlesDetector) {
    std::vector<MIRVA_HANDLE> closed;
    for (int round = 0; round < 2; ++round) {
        OpenAttached(R"({"config": "1,4,68,1,4"})");
        for (MIRVA_HANDLE old : closed) EXPECT_NE(handle_, old);
        closed.push_back(handle_);
        ASSERT_EQ(MIRVA_Close(handle_), 1);
        handle_ = nullptr;
    }
    OpenAttached(R"({"config": "1,4,68,1,4", "lines": 5})");
    ASSERT_TRUE(WaitUntil([&] { return Waiting() == 5; }));
    rig_->ClearCommands();
    std::vector<uint16_t> line(272, 0xABCD);
    uint32_t record[13] = {52};
    int32_t value = -1, count = -1;
    float pitch = -1;
    uint8_t mask = 0xFF;
    char text[8] = "xxxxxxx";
    const std::pair<const char*, std::function<int32_t(MIRVA_HANDLE)>> calls[] = {
            {"Close", [](MIRVA_HANDLE h) { return MIRVA_Close(h); }},
            {"GetLastError", [](MIRVA_HANDLE h) { return MIRVA_GetLastError(h); }},
            {"GetDetectorConnected", [&](MIRVA_HANDLE h) { return MIRVA_GetDetectorConnected(h, &mask); }},
            {"GetDetectorInfo", [&](MIRVA_HANDLE h) { return MIRVA_GetDetectorInfo(h, 0, &value, &pitch); }},
            {"GetDetectorMetrics", [&](MIRVA_HANDLE h) { return MIRVA_GetDetectorMetrics(h, 0, record); }},
            {"GetScanInfo", [&](MIRVA_HANDLE h) { return MIRVA_GetScanInfo(h, 0, &value, &pitch); }},
            {"SetLineRate", [](MIRVA_HANDLE h) { return MIRVA_SetLineRate(h, 0, 1000); }},
            {"SetBeltspeed", [](MIRVA_HANDLE h) { return MIRVA_SetBeltspeed(h, 0, 30); }},
            {"GetLineRate", [&](MIRVA_HANDLE h) { return MIRVA_GetLineRate(h, 0, &value); }},
            {"BeginLineReadOut", [&](MIRVA_HANDLE h) { return MIRVA_BeginLineReadOut(h, 0, &count); }},
            {"ReadNextLine", [&](MIRVA_HANDLE h) { return MIRVA_ReadNextLine(h, 0, line.data()); }},
            {"EndLineReadOut", [](MIRVA_HANDLE h) { return MIRVA_EndLineReadOut(h, 0); }},
            {"FlushBuffers", [](MIRVA_HANDLE h) { return MIRVA_FlushBuffers(h, 0); }},
            {"SetGainSwitch", [](MIRVA_HANDLE h) { return MIRVA_SetGainSwitch(h, 0, 1); }},
            {"SelectResolution", [](MIRVA_HANDLE h) { return MIRVA_SelectResolution(h, 0, 1); }},
            {"SetExtTriggerMode", [](MIRVA_HANDLE h) { return MIRVA_SetExtTriggerMode(h, 0, 1); }},
            {"SetExposureTime", [](MIRVA_HANDLE h) { return MIRVA_SetExposureTime(h, 0, 123); }},
            {"SetTestMode", [](MIRVA_HANDLE h) { return MIRVA_SetTestMode(h, 0, 1); }},
            {"GetTransportErrors", [&](MIRVA_HANDLE h) { return MIRVA_GetTransportErrors(h, 0, &value, nullptr, nullptr, nullptr); }},
            {"GetFirmwareVersion", [&](MIRVA_HANDLE h) { return MIRVA_GetFirmwareVersion(h, 0, text, sizeof text); }},
    };
    for (MIRVA_HANDLE old : closed)
        for (const auto& [name, call] : calls) {
            MIRVA_GetDetectorConnected(handle_, &mask);  // error 0 before each call
            EXPECT_EQ(call(old), 0) << name;
            EXPECT_EQ(MIRVA_GetLastError(nullptr), 4) << name;
        }
    // nothing was written for the caller, nothing reached the detector
    EXPECT_EQ(value, -1);
    EXPECT_EQ(count, -1);  // the read-out clears the count only after the handle checks
    EXPECT_EQ(line[0], 0xABCD);
    EXPECT_EQ(record[1], 0u);
    EXPECT_STREQ(text, "xxxxxxx");
    EXPECT_EQ(Settings(*rig_), std::vector<std::string>{});
    // the new handle's slot, mode word, rate and read-out are as they were
    EXPECT_EQ(Mask(), 1);
    EXPECT_EQ(MIRVA_GetLineRate(handle_, 0, &value), 1);
    EXPECT_EQ(value, 800);
    EXPECT_EQ(Waiting(), 5);
    ASSERT_EQ(MIRVA_ReadNextLine(handle_, 0, line.data()), 1);
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(MIRVA_SetExtTriggerMode(handle_, 0, 0), 1);  // internal trigger: the mode as attached
    EXPECT_TRUE(rig_->WaitForCommand("DetectorMode=2050"));
    EXPECT_EQ(Settings(*rig_), std::vector<std::string>{"DetectorMode=2050"});
}

// Four threads on one handle: one reads out, one sets, two ask; every answer is its own.
TEST_F(MirvelModuleTest, FourThreadsShareOneHandle) {
    OpenAttached(R"({"config": "1,4,68,1,4", "lines": 400})");
    std::atomic<int> wrong{0}, lines{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::vector<uint16_t> line(272);
        for (int i = 0; i < 200 && lines < 400; ++i) {
            int32_t count = 0;
            if (MIRVA_BeginLineReadOut(handle_, 0, &count) != 1) ++wrong;
            for (int32_t k = 0; k < count; ++k, ++lines) {
                MIRVA_ReadNextLine(handle_, 0, line.data());
                if (line[0] != lines + 1) ++wrong;
            }
            MIRVA_EndLineReadOut(handle_, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            if (MIRVA_SetExposureTime(handle_, 0, static_cast<uint16_t>(100 + i)) != 1) ++wrong;
            if (MIRVA_SetTestMode(handle_, 0, i % 2) != 1) ++wrong;
        }
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                uint8_t mask = 0;
                int32_t diodes = 0, rate = 0;
                uint32_t record[13] = {52};
                char text[16];
                if (MIRVA_GetDetectorConnected(handle_, &mask) != 1 || mask != 1) ++wrong;
                if (MIRVA_GetDetectorInfo(handle_, 0, &diodes, nullptr) != 1 || diodes != 272) ++wrong;
                if (MIRVA_GetDetectorMetrics(handle_, 0, record) != 1 || record[7] != 272) ++wrong;
                if (MIRVA_GetLineRate(handle_, 0, &rate) != 1 || rate != 800) ++wrong;
                if (MIRVA_GetScanInfo(handle_, 0, &rate, nullptr) != 1) ++wrong;
                if (MIRVA_GetFirmwareVersion(handle_, 0, text, sizeof text) != 1) ++wrong;
                if (MIRVA_GetLastError(handle_) != 0) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(rig_->WaitForCommand("DetectorExposureTime=119"));
}

TEST(MirvelSerialTest, AGadgetModuleAttachesToTheSlotOfItsIdAndDeliversMaskedLines) {
    testsupport::ScratchFolder folder("mx6usb");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    setenv(kSerialDetectorPortsVariable, pair.A().c_str(), 1);
    sim::DetModuleRig rig;
    // id 17 names slot 1; bit 14 of value 0 is a flag, bit 14 of the others is masked off
    rig.Control(R"({"config": "17,4,68,1,4", "lines": 40, "flags0": 16384, "value_or": 16384})");
    ASSERT_TRUE(rig.StartSerial(pair.B()));
    MIRVA_HANDLE h = MIRVA_OpenEx("USB,MX6USB");
    ASSERT_NE(h, nullptr);
    uint8_t mask = 0;
    MIRVA_GetDetectorConnected(h, &mask);
    EXPECT_EQ(mask, 2);
    char name[16] = {};
    EXPECT_EQ(MIRVA_GetFirmwareVersion(h, 1, name, sizeof name), 1);
    EXPECT_STREQ(name, "fw-2.7");
    int32_t count = 0;
    ASSERT_TRUE(WaitUntil([&] {
        MIRVA_BeginLineReadOut(h, 1, &count);
        return count >= 5;
    }));
    // the first lines may pass while the port turns to lines; those stored are whole
    std::vector<uint16_t> line(272);
    int previous = -1;
    for (int i = 0; i < 5; ++i) {
        MIRVA_ReadNextLine(h, 1, line.data());
        const int n = (line[271] - 271) / 3;
        EXPECT_EQ(line[0], i + 1);
        if (previous >= 0) { EXPECT_EQ(n, previous + 1); }
        previous = n;
        EXPECT_EQ(line[1], 0x8000 | ((3 * n + 1) & 0x3FFF));
        EXPECT_EQ(line[2], (3 * n + 2) & 0x3FFF);
    }
    MIRVA_EndLineReadOut(h, 1);
    EXPECT_TRUE(rig.WaitForCommand("DetectorExposureTime=1200"));
    EXPECT_EQ(MIRVA_Close(h), 1);
    unsetenv(kSerialDetectorPortsVariable);
}

TEST(MirvelBoardTest, ABoardAttachesToTheSlotOfItsIdAndStoresOnlyWholeLines) {
    // four modules of 68 diodes with reference diodes: 272 values in two packets per line
    sim::UsbBoardSim board({17, 4, 68, 1, 4});
    ASSERT_TRUE(board.Plug());
    MIRVA_HANDLE h = MIRVA_OpenEx("USB,USB");
    ASSERT_NE(h, nullptr);
    uint8_t mask = 0;
    ASSERT_TRUE(WaitUntil([&] {
        MIRVA_GetDetectorConnected(h, &mask);
        return mask == 2;
    }));
    // The mode and rate requests follow the attach: waited for, a loaded machine may lag.
    auto requested = [&](const char* request) {
        const auto requests = board.Requests();
        return std::count(requests.begin(), requests.end(), request);
    };
    EXPECT_TRUE(WaitUntil([&] { return requested("40 B2 800 0") >= 1; }));
    EXPECT_EQ(requested("40 B1 2050 0"), 2);
    EXPECT_EQ(requested("40 B2 800 0"), 1);
    // line 1 loses its second packet, line 3's first packet has a broken magic
    board.DropPacket(1, 1);
    board.BreakMagic(3, 0);
    board.QueueLines(6);
    int32_t count = 0;
    ASSERT_TRUE(WaitUntil([&] {
        int32_t sequence = 0;
        MIRVA_GetTransportErrors(h, 1, nullptr, nullptr, &sequence, nullptr);
        MIRVA_BeginLineReadOut(h, 1, &count);
        return count == 3 && sequence == 3;
    }));
    int32_t packet = 0, sync = 0, sequence = 0, lost = 0;
    MIRVA_GetTransportErrors(h, 1, &packet, &sync, &sequence, &lost);
    EXPECT_EQ(sync, 1);
    EXPECT_EQ(packet, 4);
    EXPECT_EQ(lost, 1);  // line numbers 2 and 3 never began
    std::vector<uint16_t> line(272);
    for (int number : {0, 4, 5}) {
        MIRVA_ReadNextLine(h, 1, line.data());
        EXPECT_EQ(line[0], number);
        // reference diodes 0, 17, 34 ... first, then the others
        EXPECT_EQ(line[1], (5 * number) & 0x3FFF);
        EXPECT_EQ(line[2], (5 * number + 17) & 0x3FFF);
        EXPECT_EQ(line[17], (5 * number + 1) & 0x3FFF);
    }
    MIRVA_EndLineReadOut(h, 1);
    // a board that goes away empties its slot
    board.Unplug();
    ASSERT_TRUE(WaitUntil([&] {
        MIRVA_GetDetectorConnected(h, &mask);
        return mask == 0;
    }));
    EXPECT_EQ(MIRVA_Close(h), 1);
}

}  // namespace

namespace {

// The board simulator's requests and line packets, read by a Python client written from the
// board's description (a peer independent of the library's own reader).
TEST(UsbBoardWireTest, APythonClientReadsTheBoardsRequestsAndPackets) {
    testsupport::ScratchFolder runtime("usbboard-wire");
    const std::string previous = std::getenv("TESSARO_RUNTIME_DIR") ?: "";
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    sim::UsbBoardSim board({17, 4, 68, 1, 4});  // 272 diodes: two packets a line
    ASSERT_TRUE(board.Plug());
    board.SetNextNumber(65534);  // the numbers wrap inside the run
    board.QueueLines(4);
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string output = (runtime / "check.txt").string();
    const std::string command = std::string("/usr/bin/python3 ") + root +
                                "/simulators/usbboard/usbboard_wire_check.py " +
                                runtime.Path().string() + " 272 4 > " + output;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("config 17 4 68 1 4"), std::string::npos) << text;
    EXPECT_NE(text.find("line 65535\nline 0\nline 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
    const auto requests = board.Requests();
    EXPECT_FALSE(requests.empty());
    board.Unplug();
    setenv("TESSARO_RUNTIME_DIR", previous.c_str(), 1);
}

}  // namespace
