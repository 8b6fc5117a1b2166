// The directly attached KY detector against its simulated USB device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/KYDetector.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "simulators/kyusb/KyUsbSim.h"

using testsupport::HasTraceContaining;

namespace {

// Drives a real detector object against a simulated USB device and checks the command texts, line
// blocks and error codes that result. A fixture test plugs the simulator in first, then opens the
// detector, starts the transfer, queues lines and reads them back, so a value set in the simulator
// can be followed into the block. The fixture holds the simulator, the stamp source and the
// detector that the steps share. The reply and hexadecimal helpers are tested without a device,
// and a final test checks the simulator itself through a separate Python client.
class KYDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        board_.Queue({40});
    }
    void TearDown() override {
        // The detector is closed while its device is still plugged in. The simulator pointer is
        // null when a test ends without calling Plug.
        detector_.Close();
        if (sim_) sim_->Unplug();
        testsupport::RestoreRuntimeFolder();
    }
    // A detector of `diodes` diodes; x of line h reads 100 + x.
    void Plug(int diodes, int pixelsPerLine) {
        sim_ = std::make_unique<sim::KyUsbSim>("P0", "KY77", diodes);
        sim_->SetDirect(pixelsPerLine);
        sim_->SetValues([](int, int x) { return static_cast<uint16_t>(100 + x); });
        ASSERT_TRUE(sim_->Plug());
    }
    bool Sent(const std::string& command) {
        // The list is kept in a local so that both iterators come from the same container.
        const auto c = sim_->Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    // Reads one block of `lines` lines (waits for them).
    std::vector<uint16_t> Read(int lines, uint64_t& size, uint32_t& rc) {
        const int bytes = detector_.LineBytes();
        // Each line takes its pixel bytes plus 4 bytes of stamp. With 1027 words a line that is
        // 2054 + 4 = 2058 bytes, halved here because the vector counts 16-bit words.
        std::vector<uint16_t> block(static_cast<size_t>(lines) * (bytes + 4) / 2);
        // Goes in as the room in the block and comes back as the bytes delivered.
        size = static_cast<uint64_t>(lines) * (bytes + 4);
        rc = detector_.ReadLines(block.data(), size);
        return block;
    }

    // Members are destroyed in reverse order, so the detector goes before the board whose pointer
    // Open was given.
    testsupport::ScratchFolder runtime_{"kyusb-direct"};
    std::unique_ptr<sim::KyUsbSim> sim_;
    dettest::StampBoard board_;
    KYDetector detector_;
};

TEST(KYDetectorText, RepliesAndHexadecimalTexts) {
    char field[16];
    // The result is the length of the field, and the leading blank counts.
    EXPECT_EQ(KYDetector::GetReplyField("[ 0,S1,,5DC]", 0, field, sizeof field), 2);
    EXPECT_STREQ(field, " 0");
    EXPECT_EQ(KYDetector::GetReplyField("[ 0,S1,,5DC]", 3, field, sizeof field), 3);
    // 0x5DC = 5 * 256 + 13 * 16 + 12 = 1500.
    EXPECT_EQ(KYDetector::ParseHex(field, 3), 1500u);
    EXPECT_EQ(KYDetector::GetReplyField("[ 0,S1,,5DC]", 2, field, sizeof field), -1);  // empty
    EXPECT_EQ(KYDetector::GetReplyField("[ 0,S1,,5DC]", 4, field, sizeof field), -1);  // missing
    // Three characters and the terminating zero need four bytes.
    EXPECT_EQ(KYDetector::GetReplyField("[ 0,S1,,5DC]", 3, field, 3), -1);             // too long
    EXPECT_EQ(KYDetector::ParseHex("1-f", 3), 0x1Fu);  // other characters are skipped
    KYDetector::FormatHex(field, 0);
    EXPECT_STREQ(field, "0");
    KYDetector::FormatHex(field, 0x466);
    EXPECT_STREQ(field, "466");
    uint16_t odd[5] = {1, 2, 3, 4, 5};
    // Five values have a middle one that is its own mirror partner; it must still be scaled
    // exactly once, 3 to 12.
    KYDetector::ReverseAndScale(odd, 5);
    EXPECT_EQ(std::vector<uint16_t>(odd, odd + 5), (std::vector<uint16_t>{20, 16, 12, 8, 4}));
}

TEST_F(KYDetectorTest, DiodeCountGivesTheLineAndMustMatchTheConfiguredPixels) {
    Plug(1500, 2048);
    // The configured width includes three words ahead of the pixels: 1027 stands for 1024 pixels
    // and 2051 for 2048. The refused open must leave the object fit for the next one.
    EXPECT_FALSE(detector_.Open(&board_, 1027, 1));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: USB detector: Connected detector does not match configured detector!"));
    ASSERT_TRUE(detector_.Open(&board_, 2051, 1));
    EXPECT_EQ(detector_.PixelsPerLine(), 2048);
    EXPECT_TRUE(HasTraceContaining("USB detector - # of Diodes: 0x5DC"));
    for (const char* c : {"[RI]", "[SB,W,0]", "[CS,W,G,0]", "[CS,W,O,0]", "[CS,W,B,0]", "[RC,1,1]"})
        EXPECT_TRUE(Sent(c)) << c;
}

TEST_F(KYDetectorTest, BadInformationFailsTheOpenWithEvent198) {
    // The field at index 5, counted from 0, is the diode count in hexadecimal: 0 fails as
    // unreadable, 1001 is 4097 and out of range, and the last reply ends before that field.
    struct Case {
        const char* reply;
        const char* trace;
    } cases[] = {{"[ 0,S,T,M,1,0,C8,1,1,64,FFFF,0,0,80]", "Failed to read configuration (30)!"},
                 {"[ 0,S,T,M,1,1001,C8,1,1,64,FFFF,0,0,80]", "diode count out of range"},
                 {"[ 0,S,T,M]", "Failed to read configuration (30)!"}};
    Plug(1000, 1024);
    for (const Case& c : cases) {
        // Two cases expect the same trace, so one left over from an earlier round could satisfy a
        // later one.
        testsupport::ClearAll();
        sim_->SetInfoReply(c.reply);
        EXPECT_FALSE(detector_.Open(&board_, 1027, 1)) << c.reply;
        EXPECT_TRUE(HasTraceContaining(c.trace)) << c.reply;
        const auto events = testsupport::Events();
        // Calling back() on an empty vector is undefined, so the test must stop here.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, 198);
        EXPECT_EQ(events.back().flags, 6);
    }
}

TEST_F(KYDetectorTest, GainSensitivityAndLineTimeCommands) {
    Plug(1000, 1024);
    ASSERT_TRUE(detector_.Open(&board_, 1027, 1));
    EXPECT_EQ(detector_.SetGain(0), 0u);
    EXPECT_EQ(sim_->Commands().back(), "[RG,W,-,100]");
    EXPECT_EQ(detector_.SetGain(12), 0u);
    EXPECT_EQ(sim_->Commands().back(), "[RG,W,-,466]");
    EXPECT_EQ(detector_.SetLineTime(1500), 0u);
    EXPECT_TRUE(Sent("[ST,W,5DC]"));
    EXPECT_TRUE(HasTraceContaining("USB detector linetime set to 1500"));
    EXPECT_EQ(detector_.SetLineTime(50), 87u);  // below the detector's 100 µs
    // The level is not sent as given: 5 goes out as 2.
    EXPECT_EQ(detector_.SetSensitivity(5), 0u);
    EXPECT_TRUE(Sent("[SS,W,2]"));
    // The text is a prefix that matches the gain commands seen above, so the next SetGain returns
    // an error code instead of 0.
    sim_->RefuseCommand("[RG");
    EXPECT_EQ(detector_.SetGain(3), 22u);
}

TEST_F(KYDetectorTest, LinesAreReversedScaledStampedAndCountedByTheirCounters) {
    Plug(1000, 1024);
    ASSERT_TRUE(detector_.Open(&board_, 1027, 1));
    sim_->QueueLines(5);
    sim_->LoseLines(3);  // lost before the first read: not counted
    sim_->QueueLines(3);
    ASSERT_EQ(detector_.StartDMA(), 0u);
    EXPECT_TRUE(Sent("[SF,1]"));
    uint64_t size = 0;
    uint32_t rc = 0;
    auto block = Read(8, size, rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(size, 8u * (2054 + 4));
    const uint16_t* line = block.data();
    // The last diode reads 100 + 999 = 1099, and shifting by two bits gives 4396.
    EXPECT_EQ(line[3], (100 + 999) << 2);  // the first diode value is the last diode's
    EXPECT_EQ(line[3 + 999], 100 << 2);
    EXPECT_EQ(line[3 + 1000], 0);  // beyond the diodes: untouched
    // The stamps follow the pixels of all lines, not each line. Eight lines of 1027 words put them
    // at byte 16432, a multiple of 4; an odd number of lines would not.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(block.data() + 8 * 1027);
    EXPECT_EQ(words[0], 40u);
    EXPECT_EQ(words[7], 47u);
    EXPECT_EQ(detector_.GetLostDMACycles(), 0);

    // A failed stamp read goes on from the last buffer: 40 + its 8 lines.
    board_.FailNext(1 << 20);
    // the reader's next pass reads no stamp before it waits for lines
    ASSERT_TRUE(testsupport::Eventually(
            [] { return HasTraceContaining("ERROR USB detector reading TimeStamp from Driver!"); },
            "the trace of the failed stamp read"));
    sim_->QueueLines(2);
    block = Read(2, size, rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(size, 2u * (2054 + 4));
    words = reinterpret_cast<const uint32_t*>(block.data() + 2 * 1027);
    EXPECT_EQ(words[0], 48u);
    EXPECT_EQ(words[1], 49u);
    board_.FailNext(0);

    // Counters 7, 8, 10 lose one line; 255 then 0 loses none.
    sim_->LoseLines(1);
    // More lines than a one-byte counter has values, so it passes from 255 to 0 at least once.
    sim_->QueueLines(300);
    size_t lines = 0;
    while (lines < 300) {
        block = Read(100, size, rc);
        ASSERT_EQ(rc, 0u);
        lines += size / (2054 + 4);
    }
    EXPECT_EQ(detector_.GetLostDMACycles(), 1);
    EXPECT_EQ(detector_.StopDMA(), 0u);
    EXPECT_EQ(sim_->Commands().back(), "[SF,0]");
}

TEST_F(KYDetectorTest, LinesBeforeATransferErrorComeFirstThenTheError) {
    Plug(1000, 1024);
    ASSERT_TRUE(detector_.Open(&board_, 1027, 1));
    ASSERT_EQ(detector_.StartDMA(), 0u);
    sim_->QueueLines(3);
    sim_->FailNextBulk();
    uint64_t size = 0;
    uint32_t rc = 0;
    uint64_t got = 0;
    while (got < 3) {  // the three lines may come in more than one transfer
        // Asks for more lines than are queued, so a read can come back short and size tells how
        // many arrived.
        Read(10, size, rc);
        ASSERT_EQ(rc, 0u);
        got += size / (2054 + 4);
    }
    EXPECT_EQ(got, 3u);
    Read(10, size, rc);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(KYDetectorTest, AStopWhileAReadWaitsReturnsTheWholeLinesCopied) {
    Plug(1000, 1024);
    ASSERT_TRUE(detector_.Open(&board_, 1027, 1));
    ASSERT_EQ(detector_.StartDMA(), 0u);
    sim_->QueueLines(4);
    uint64_t size = 0;
    // Starts nonzero so that the 0 checked below must come from the read.
    uint32_t rc = 1;
    auto reading = std::async(std::launch::async, [&] { return Read(100, size, rc); });
    // The read waits for more than four lines; the stop ends it.
    std::this_thread::yield();
    EXPECT_EQ(detector_.StopDMA(), 0u);
    // The other thread writes size and rc by reference; they may be looked at only after this.
    reading.get();
    EXPECT_EQ(rc, 0u);
    // The stop may come before any line is copied, so fewer than four lines, even none, is a valid
    // result.
    EXPECT_LE(size, 4u * (2054 + 4));
    EXPECT_EQ(size % (2054 + 4), 0u);
}

}  // namespace

namespace {

// The simulator's bracket commands and KYP stream packets, read by a Python client written
// from their descriptions, in both modes: the F5 detector's (64-byte reply pieces, lines on
// 0x86) and the directly attached one's (whole replies, lines on 0x82).
TEST(KyUsbWireTest, APythonClientReadsCommandsAndStreamPackets) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        testsupport::ScratchFolder runtime(direct ? "kyusb-wire-d" : "kyusb-wire");
        setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
        sim::KyUsbSim device("P0", "KY9", 100);
        if (direct) device.SetDirect(128);
        device.SetValues([](int h, int x) { return static_cast<uint16_t>(3 * h + x); });
        ASSERT_TRUE(device.Plug());
        device.QueueLines(2);
        device.LoseLines(2);
        device.QueueLines(1);
        const char* root = std::getenv("TESSARO_SOURCE_DIR");
        // Appending a null pointer to the string below would be undefined.
        ASSERT_NE(root, nullptr);
        const std::string output = (runtime / "check.txt").string();
        const std::string command =
                std::string("/usr/bin/python3 ") + root + "/simulators/kyusb/kyusb_wire_check.py " +
                runtime.Path().string() + (direct ? " 0x82 128" : " 0x86 100") + " 3 > " + output;
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
        EXPECT_NE(text.find("reply [ 0,5]"), std::string::npos) << text;
        // Pixels beyond the diodes are 0 on the direct detector's longer line.
        const char* lines = direct ? "line 0 0 0\nline 1 3 0\ngap 2\nline 4 12 0\n"
                                   : "line 0 0 99\nline 1 3 102\ngap 2\nline 4 12 111\n";
        EXPECT_NE(text.find(lines), std::string::npos) << text;
        const auto commands = device.Commands();
        if (direct)
            EXPECT_EQ(commands, (std::vector<std::string>{"[RI]", "[SD,W,5]", "[SD,R]"}));
        else  // the F5 detector's stream is switched on first
            EXPECT_EQ(commands, (std::vector<std::string>{"[RI]", "[SD,W,5]", "[SD,R]", "[SF,1]"}));
        EXPECT_EQ(device.Setting("SD"), "5");
        device.Unplug();
        testsupport::RestoreRuntimeFolder();
    }
}

}  // namespace
