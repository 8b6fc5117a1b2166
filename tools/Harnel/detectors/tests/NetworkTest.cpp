// The network side against the simulated detector module: the command client's replies,
// the line receivers' framing, and network detectors taken into and dropped from the hub.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Harnel/detectors/DetectorHub.h"

using namespace harnel;

namespace {

std::mutex textsLock;
std::vector<std::string> texts;
void Capture(const char* text) {
    std::lock_guard<std::mutex> hold(textsLock);
    texts.emplace_back(text);
}
std::vector<std::string> TakeTexts() {
    std::lock_guard<std::mutex> hold(textsLock);
    return std::exchange(texts, {});
}
bool Said(const std::string& text) {
    std::lock_guard<std::mutex> hold(textsLock);
    for (const auto& t : texts)
        if (t == text) return true;
    return false;
}

class Texts : public ::testing::Test {
protected:
    void SetUp() override {
        SetDebugHook(&Capture);
        TakeTexts();
    }
    void TearDown() override { SetDebugHook(nullptr); }
};

// One UDP datagram of a line: index k, `count` values from `first`, `total` in the line.
std::vector<uint8_t> Packet(int k, int count, int total, uint16_t first = 0, size_t size = 1032) {
    std::vector<uint8_t> p(size, 0);
    p[2] = static_cast<uint8_t>(k);
    p[4] = static_cast<uint8_t>(count), p[5] = static_cast<uint8_t>(count >> 8);
    p[6] = static_cast<uint8_t>(total), p[7] = static_cast<uint8_t>(total >> 8);
    for (int v = 0; v < count && 8 + 2 * v + 1 < static_cast<int>(size); ++v) {
        const uint16_t value = static_cast<uint16_t>(first + v);
        p[8 + 2 * v] = static_cast<uint8_t>(value), p[9 + 2 * v] = static_cast<uint8_t>(value >> 8);
    }
    return p;
}

// A slot that stores what its receivers deliver (a device makes its diodes count).
struct LineSink {
    DetectorSlot slot;
    int lines = 0;
    LineSink() {
        slot.device = kNetworkDevice;
        slot.activeDiodes = slot.totalDiodes = 2048;
        slot.linesReadyCallback = [](DetectorSlot* s, const uint16_t*, int) { (void)s; };
        slot.ResetTransfer();
    }
    int Stored() const {
        int n = 0;
        for (int i = 0; i < DetectorSlot::kStoreLines; ++i)
            n += slot.store[static_cast<size_t>(i)].id != 0xFFFF;
        return n;
    }
    ~LineSink() { slot.device = nullptr; }
};

}  // namespace

// The command client's reply framing as the detector sends it, one case a row.
TEST_F(Texts, QueryRepliesAsTheDetectorSendsThem) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.61"));
    NetworkLink link(nullptr);
    ASSERT_TRUE(link.command.Connect(module.Host(), module.CommandPort()));
    struct Case {
        const char* control;
        bool ok;
        const char* value;  // after a query that started with "old"
    };
    const Case cases[] = {
            {R"({"raw": {"DetectorScanRate": "DetectorScanRate=1200\r\n"}})", true, "1200"},
            {R"({"raw": {"DetectorScanRate": "Detector{|}~ScanRate=12\u007f\u00ff00\r"}})", true,
             "1200"},
            {R"({"raw": {"DetectorScanRate": "DetectorScanRate1200\r"}})", false, "old"},
            {R"({"raw": {"DetectorScanRate": "?\r"}})", true, "old"},
            {R"({"raw": {"DetectorScanRate": "\r"}})", true, "old"},
            // a mute detector is not one that answered (it was taken for a "NEW" one)
            {R"({"silent": ["DetectorScanRate"]})", false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        module.Control(c.control);
        std::string value = "old";
        EXPECT_EQ(link.command.Query("DetectorScanRate", value), c.ok);
        EXPECT_EQ(value, c.value);
    }
    module.Control(R"({"raw": {"DetectorScanRate": "DetectorScanRate=1200\r\n"}})");
    EXPECT_EQ(link.QueryScanRate(), 1200);
    // A set echoes; one that gets no reply fails.
    module.Control("{}");
    EXPECT_TRUE(link.SetMode(0x0802));
    EXPECT_TRUE(module.WaitForCommand("DetectorMode=2050"));
    module.Control(R"({"silent": ["DetectorExposureTime"]})");
    EXPECT_FALSE(link.SetExposure(100));
}

TEST(CommandClient, ALineOverTheBufferIsDroppedNotWrapped) {
    CTCPDetectorControl control(nullptr);
    const std::string tail = "DetectorScanRate=7\r";
    std::string longLine(6000, 'x');
    longLine.replace(longLine.size() - 20, 20, "DetectorScanRate=999");
    longLine += "\r";
    control.Feed(reinterpret_cast<const uint8_t*>(longLine.data()),
                 static_cast<int>(longLine.size()));
    EXPECT_EQ(control.Reply(), "");
    control.Feed(reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int>(tail.size()));
    EXPECT_EQ(control.Reply(), "DetectorScanRate=7");
}

TEST_F(Texts, UdpLinesArriveInPacketsOf512) {
    LineSink sink;
    CUDPDetectorDiodes& udp = sink.slot.link.udpDiodes;
    auto feed = [&](const std::vector<uint8_t>& p) {
        udp.Feed(p.data(), static_cast<int>(p.size()));
    };
    feed(Packet(0, 512, 1024, 0));
    EXPECT_EQ(sink.Stored(), 0);
    feed(Packet(1, 512, 1024, 512));
    ASSERT_EQ(sink.Stored(), 1);
    EXPECT_EQ(sink.slot.store[0].data[1023], 1023);
    feed(Packet(0, 512, 1000, 0));
    feed(Packet(1, 488, 1000, 512));
    EXPECT_EQ(sink.Stored(), 2);
    EXPECT_EQ(sink.slot.store[1].data[999], 999);

    feed(Packet(0, 512, 1024, 0, 1031));
    EXPECT_TRUE(Said("SHORT PACKET\n"));
    feed(Packet(0, 512, 1024));
    feed(Packet(2, 512, 1024));
    EXPECT_TRUE(Said("MISSED PACKET 1 got 2\n"));
    EXPECT_EQ(sink.Stored(), 2);
    feed(Packet(0, 512, 1024, 0, 1500));
    EXPECT_TRUE(Said("LONG PACKET got 1500\n"));
    feed(Packet(1, 512, 1024, 512));
    EXPECT_EQ(sink.Stored(), 3);
    // A line claiming more than a line holds is dropped.
    feed(Packet(0, 512, 3000));
    feed(Packet(1, 512, 3000));
    EXPECT_EQ(sink.Stored(), 3);
}

TEST(LineReceivers, TcpStreamResynchronisesAndJoinsSplitSegments) {
    LineSink sink;
    harnel::TCPDetectorDiodes& tcp = sink.slot.link.tcpDiodes;
    std::vector<uint8_t> stream = {0x01, 0x55, 0x02, 0xAA};  // stray bytes
    for (int line = 0; line < 2; ++line) {
        const std::vector<uint8_t> header = {0x55, 0xAA, static_cast<uint8_t>(line), 0, 3, 0};
        stream.insert(stream.end(), header.begin(), header.end());
        for (int v = 0; v < 3; ++v) {
            stream.push_back(static_cast<uint8_t>(0x10 * line + v));
            stream.push_back(0x01);
        }
    }
    // Cut inside the first header and inside a value.
    tcp.Feed(stream.data(), 7);
    tcp.Feed(stream.data() + 7, 6);
    tcp.Feed(stream.data() + 13, static_cast<int>(stream.size()) - 13);
    ASSERT_EQ(sink.Stored(), 2);
    EXPECT_EQ(sink.slot.store[0].data[0], 0x0100);
    EXPECT_EQ(sink.slot.store[1].data[2], 0x0112);
}

// A stray 0x55 just before a header (0x55 0x55 0xAA ...): bytes are skipped until 0x55 followed
// by 0xAA, so the line after it is found, in one segment or cut after every byte.
TEST(LineReceivers, AStray55BeforeAHeaderLosesNoLine) {
    std::vector<uint8_t> stream;
    for (uint8_t line = 1; line <= 3; ++line) {
        if (line == 2) stream.push_back(0x55);
        const std::vector<uint8_t> record = {0x55, 0xAA, line, 0, 2, 0, line, 0, 0x34, 0x12};
        stream.insert(stream.end(), record.begin(), record.end());
    }
    for (const int piece : {static_cast<int>(stream.size()), 1}) {
        LineSink sink;
        harnel::TCPDetectorDiodes& tcp = sink.slot.link.tcpDiodes;
        for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(piece))
            tcp.Feed(stream.data() + at, std::min(piece, static_cast<int>(stream.size() - at)));
        ASSERT_EQ(sink.Stored(), 3) << "in pieces of " << piece;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sink.slot.store[static_cast<size_t>(i)].data[0], i + 1);
            EXPECT_EQ(sink.slot.store[static_cast<size_t>(i)].data[1], 0x1234);
        }
    }
}

// Lines from the module over UDP into the hub's group callback, acknowledged every 10.
TEST(NetworkDetector, UdpStreamIsAcknowledgedEveryTenLines) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.62"));
    module.Control(R"({"config": "1,8,128,1,4", "udp": true, "lines": 40})");
    DetectorHub hub;
    std::atomic<int> lines{0};
    std::atomic<int> width{0};
    hub.lineCallback = [&](DetectorHub*, int group, const uint16_t* l, int w, int count) {
        if (group == 0 && count > 0) width = w, lines += count;
        (void)l;
    };
    DetectorSlot* slot = hub.AddDetector(module.Host(), module.CommandPort());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->dataPort, module.CommandPort() + 1);
    ASSERT_TRUE(module.WaitForCommand("DetectorScanRate=600"));
    // Scanning is the module's own switch here: the tool never sends it.
    module.Control(R"({"config": "1,8,128,1,4", "udp": true, "lines": 40, "scanning": true})");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return lines >= 40; }));
    EXPECT_EQ(width, 1024);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return module.Acks() >= 4; }));
    EXPECT_EQ(slot->bytesThisSecond % 20640, 0u);
}

// Slots, refusals and a lost connection, as service staff add network detectors.
TEST_F(Texts, NetworkDetectorsTakeTheirTypesSlot) {
    sim::DetModuleRig a, b, c;
    ASSERT_TRUE(a.StartAdjacent("127.0.0.63"));
    ASSERT_TRUE(b.StartAdjacent("127.0.0.64"));
    ASSERT_TRUE(c.StartAdjacent("127.0.0.65"));
    a.Control(R"({"config": "129,4,64,1,4", "config_ex": ""})");
    b.Control(R"({"config": "129,4,64,1,4"})");
    c.Control(R"({"config": "1,8,128,0,2"})");
    DetectorHub hub;
    std::atomic<int> removed{0};
    hub.notify = [&](int what) { removed += what; };
    DetectorSlot* first = hub.AddDetector(a.Host(), a.CommandPort());
    ASSERT_EQ(first, &hub.slots[8]);
    EXPECT_EQ(DetectorHub::GroupOf(8), 4);
    // firmware 0x401, empty extended reply: 8000 Hz, no binning
    EXPECT_EQ(first->maxLineRate, 8000);
    EXPECT_FALSE(first->pitchSwitchable);
    EXPECT_EQ(first->binningFactor, 0);
    EXPECT_EQ(hub.AddDetector(b.Host(), b.CommandPort()), nullptr);
    EXPECT_TRUE(Said("AddDetector: slot 8 already has detector\n"));

    DetectorSlot* second = hub.AddDetector(c.Host(), c.CommandPort());
    ASSERT_EQ(second, &hub.slots[0]);
    EXPECT_EQ(second->MaxLineRate(), 965u);  // 8 x 128 diodes before firmware 0x300
    EXPECT_EQ(hub.DetectorCount(), 2);
    // The higher slot's detector goes: only its own slot empties.
    ASSERT_TRUE(a.Vanish());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return hub.DetectorCount() == 1; }));
    EXPECT_EQ(hub.slots[8].device, nullptr);
    EXPECT_EQ(hub.slots[0].device, kNetworkDevice);
    // The hub tells its owner after the slot is empty: wait for that word too.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return removed == 1; }));

    // A mute detector is refused, and so is a closed port.
    b.Control(R"({"silent": ["DetectorConfig"]})");
    hub.slots[8].device = nullptr;
    EXPECT_EQ(hub.AddDetector(b.Host(), b.CommandPort()), nullptr);
    EXPECT_TRUE(Said("AddDetector: failed to get config for device @ " + b.Host() + ":" +
                     std::to_string(b.CommandPort()) + "\n"));
    const uint16_t closed = a.CommandPort();
    EXPECT_EQ(hub.AddDetector(a.Host(), closed), nullptr);
    EXPECT_TRUE(Said("AddDetector: failed to connect " + a.Host() + ":" + std::to_string(closed) +
                     "\n"));
}

// The diode code of the configuration gives pitch, diodes and flags; this tool knows no
// 4-diode module, so code 4 reads like any unknown code.
TEST(NetworkDetector, DiodeCodeGivesTheModuleGeometry) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.69"));
    module.Control(R"({"config": "1,2,64,0,2"})");
    DetectorHub hub;
    DetectorSlot* slot = hub.AddDetector(module.Host(), module.CommandPort());
    ASSERT_NE(slot, nullptr);
    struct Case {
        int code, diodes;
        float pitch;
        bool tdi, switchable;
    };
    const Case cases[] = {
            {0x21, 64, 1.5f, false, false},   {0x41, 64, 1.6f, false, false},
            {0x44, 68, 0.8f, true, false},    {0x84, 132, 0.4f, true, false},
            {0xC0, 128, 0.4f, false, true},   {0xAA, 170, 0.027f, false, false},
            {0xFF, 256, 0.2f, false, false},  {4, 4, 0.8f, false, false},
            {100, 100, 0.8f, false, false},
    };
    for (const Case& c : cases) {
        module.Control(R"({"config": "1,2,)" + std::to_string(c.code) + R"(,0,2"})");
        ASSERT_TRUE(slot->ReadConfig()) << c.code;
        EXPECT_EQ(slot->diodesPerModule, c.diodes) << c.code;
        EXPECT_FLOAT_EQ(slot->pitch, c.pitch) << c.code;
        EXPECT_EQ(slot->tdiRemap, c.tdi) << c.code;
        EXPECT_EQ(slot->pitchSwitchable, c.switchable) << c.code;
        EXPECT_EQ(slot->totalDiodes, 2 * c.diodes) << c.code;
    }
}

// The module closes its data connection in the middle of a line: that half line is never shown.
TEST(NetworkDetector, HalfLineOfAClosedStreamIsNeverStored) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.66"));
    module.Control(R"({"config": "1,4,64,1,4", "lines": 25, "truncate_at": 12, "fill": 500})");
    DetectorHub hub;
    std::mutex lock;
    std::vector<uint16_t> lastValues;
    std::atomic<int> lines{0};
    hub.lineCallback = [&](DetectorHub*, int, const uint16_t* l, int w, int count) {
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < count; ++i)
            for (int v = 1; v < w; ++v)
                if (l[i * w + v] != 500) lastValues.push_back(l[i * w + v]);
        lines += count;
    };
    DetectorSlot* slot = hub.AddDetector(module.Host(), module.CommandPort());
    ASSERT_NE(slot, nullptr);
    module.Control(
            R"({"config": "1,4,64,1,4", "lines": 25, "truncate_at": 12, "fill": 500, "scanning": true})");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return lines >= 20; }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(lastValues.empty());
}

// The USB kit cannot start (no descriptor left to watch the bus with): its status is shown
// under "DetectorDriver Open", and network detectors are still taken.
TEST(NetworkDetector, KitStartFailureLeavesNetworkDetectors) {
    sim::DetModuleRig module;
    ASSERT_TRUE(module.StartAdjacent("127.0.0.67"));
    module.Control(R"({"config": "1,8,128,1,4"})");
    {
        // A kit started and closed once, so the sanitizer's type checks of its objects are known
        // before no descriptor is left for them.
        DetectorHub warm;
        ASSERT_TRUE(warm.Open());
        warm.Close();
    }
    DetectorHub hub;
    std::string shown, caption;
    hub.errorBox = [&](const char* text, const char* title) { shown = text, caption = title; };
    // Descriptors are handed out lowest first: a limit at the lowest free one leaves none.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool opened = hub.Open();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(opened);
    EXPECT_NE(hub.lastInitStatus, 0u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "WDU_Init=0x%08x", hub.lastInitStatus);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(caption, "DetectorDriver Open");
    DetectorSlot* slot = hub.AddDetector(module.Host(), module.CommandPort());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &hub.slots[0]);
    EXPECT_EQ(hub.DetectorCount(), 1);
}
