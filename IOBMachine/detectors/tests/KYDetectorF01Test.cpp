// The KY GigE detector over the GigE stand-in, against the simulated detector; its FIFO and
// image sink on their own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/KYDetectorF01.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "simulators/kygige/KyGigeSim.h"

namespace {

// Split over the two boxes the tests open with, this gives 4 pixels a box.
constexpr int kGigePixels = 8;

// The process id picks the third number, from 1 to 250, so that test processes running side by
// side rarely share an address. Process 1234 gets 1234 % 250 + 1 = 235, thus 127.62.235.n.
std::string GigeLoopback(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.62.%d.%d", getpid() % 250 + 1, n);
    return text;
}

// Runs the detector against a simulated one on loopback address 1 of this process. The host
// adapters come from environment variables, which SetUp has to set before a test calls Open.
class KYDetectorF01Test : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        ASSERT_TRUE(sim_.Started());
        // Two adapters are offered, with the unsuitable one first, so taking simply the first
        // entry would fail the test.
        setenv("TESSARO_QUARN_HOSTS", "10.0.0.5,192.168.1.20", 1);
        char map[64];
        std::snprintf(map, sizeof map, "192.168.1.20=%s", GigeLoopback(2).c_str());
        // Pairs the adapter address the detector is to choose with loopback address 2 of this
        // process.
        setenv("TESSARO_QUARN_MAP", map, 1);
        setenv("TESSARO_QUARN_SEARCH", sim_.Search().c_str(), 1);
    }
    void TearDown() override {
        // The detector is closed while its variables are still set; they belong to the whole
        // process and would otherwise reach later tests.
        detector_.Close();
        unsetenv("TESSARO_QUARN_HOSTS");
        unsetenv("TESSARO_QUARN_MAP");
        unsetenv("TESSARO_QUARN_SEARCH");
    }
    bool HasCommand(const std::string& command) {
        const auto c = sim_.Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }

    sim::KyGigeSim sim_{GigeLoopback(1), "F01-77", kGigePixels};
    dettest::StampBoard board_;
    // Declared after sim_ and board_, so it is destroyed before the board whose pointer Open was
    // given.
    KYDetectorF01 detector_;
};

TEST_F(KYDetectorF01Test, OpensOnThe192168AdapterAndReadsItsParameters) {
    ASSERT_TRUE(detector_.Open(&board_, kGigePixels, 2));
    EXPECT_TRUE(testsupport::HasTraceContaining("F01: Using host adapter with IP 192.168.1.20"));
    EXPECT_TRUE(testsupport::HasTraceContaining("F01: Detector serial number: F01-77"));
    EXPECT_TRUE(testsupport::HasTraceContaining("F01: XPARA_EN_GAIN_CORRECT: 110 (1)"));
    // An entry is one frame of 32 lines at two bytes a pixel: 8 x 32 x 2 = 512 bytes.
    EXPECT_EQ(detector_.EntrySize(), kGigePixels * 32u * 2);
    detector_.Close();

    // With the 192.168 adapter gone from the list, the remaining one must not be taken as a
    // substitute.
    setenv("TESSARO_QUARN_HOSTS", "10.0.0.5", 1);
    KYDetectorF01 other;
    EXPECT_FALSE(other.Open(&board_, kGigePixels, 2));
    EXPECT_TRUE(
            testsupport::HasTraceContaining("ERROR: F01: Valid host IP for detector not found!"));
}

TEST_F(KYDetectorF01Test, FramesBecomeBlocksWithStampsAndMirroredBoxes) {
    ASSERT_TRUE(detector_.Open(&board_, kGigePixels, 2));
    // Bit 1 mirrors the second box, pixels 4 to 7 of a line; the first box keeps its order.
    detector_.SetDetectorOrientation(0b10);
    board_.Queue({0x3FFD, 5});
    ASSERT_EQ(detector_.StartDMA(), 0u);
    EXPECT_TRUE(HasCommand("SET 3 1000"));
    EXPECT_TRUE(HasCommand("SET 41 0"));
    // Behind the 512 bytes of pixels come 32 stamp words of 4 bytes, 128 in all.
    std::vector<uint16_t> block((detector_.EntrySize() + 128) / 2);
    // One byte too small, which is enough for the read to be refused with 111.
    uint64_t size = detector_.EntrySize() + 127;
    EXPECT_EQ(detector_.ReadLines(block.data(), size), 111u);
    sim_.SendFrames(1, [](int, int line, int x) { return static_cast<uint16_t>(line * 100 + x); });
    ASSERT_TRUE(testsupport::Eventually(
            [&] {
                // size is the buffer's size going in and the bytes read coming out. An empty read
                // sets it to 0, so it is renewed before each try.
                size = block.size() * 2;
                EXPECT_EQ(detector_.ReadLines(block.data(), size), 0u);
                return size > 0;
            },
            "the frame's lines to be read"));
    EXPECT_EQ(size, detector_.EntrySize() + 128u);
    const std::vector<uint16_t> line1(block.begin() + kGigePixels, block.begin() + 2 * kGigePixels);
    EXPECT_EQ(line1, (std::vector<uint16_t>{100, 101, 102, 103, 107, 106, 105, 104}));
    const auto* words = reinterpret_cast<const uint32_t*>(block.data() + 32 * kGigePixels);
    EXPECT_EQ(words[0], 0x3FFDu);  // 0x3FFD + 8 / 32
    EXPECT_EQ(words[3], 0x3FFEu);
    EXPECT_EQ(words[31], 5u);
}

// The announced pixel count sizes the FIFO: outside 1 .. 65536 the configured count is used
// with a line naming it; a text that is no count announces no device.
TEST_F(KYDetectorF01Test, AnnouncedPixelCountIsBoundedBeforeItSizesTheFifo) {
    struct Case {
        std::string announced;
        bool opens;
        uint32_t entrySize;
        // Text the trace must contain; null means that no F01 error may appear at all.
        const char* line;
    };
    const uint32_t configured = kGigePixels * 32u * 2;
    const Case cases[] = {
            {"0", true, configured, "ERROR: F01: Pixel count 0 announced by"},
            {"-1", false, 0, "ERROR: F01: No device found!"},  // no decimal count
            {"2147483647", true, configured, "ERROR: F01: Pixel count 2147483647 announced by"},
            {"4294967295", true, configured, "ERROR: F01: Pixel count 4294967295 announced by"},
            {"65537", true, configured, "is outside 1 .. 65536; the configured count is used"},
            {"65536", true, 65536u * 32 * 2, nullptr},
            {"1", true, 32u * 2, nullptr},
            {"NaN", false, 0, "ERROR: F01: No device found!"},
            {"", false, 0, "ERROR: F01: No device found!"},
            {std::string(60000, '9'), false, 0, "ERROR: F01: No device found!"},
    };
    for (const Case& c : cases) {
        // Cut short so that the text of 60000 digits does not flood a failure message.
        SCOPED_TRACE(c.announced.substr(0, 20));
        // Keeps a line traced by an earlier case from satisfying this one.
        testsupport::ClearAll();
        sim_.AnnouncePixels(c.announced);
        KYDetectorF01 detector;
        EXPECT_EQ(detector.Open(&board_, kGigePixels, 2), c.opens);
        EXPECT_EQ(detector.EntrySize(), c.entrySize);
        if (c.line) {
            EXPECT_TRUE(testsupport::HasTraceContaining(c.line)) << c.line;
        } else {
            EXPECT_FALSE(testsupport::HasTraceContaining("ERROR: F01"));
        }
        detector.Close();
    }
    // Neither count usable: the detector does not open.
    testsupport::ClearAll();
    sim_.AnnouncePixels("0");
    KYDetectorF01 detector;
    // The configured count 0 is out of range as well, so there is nothing to fall back on.
    EXPECT_FALSE(detector.Open(&board_, 0, 2));
    EXPECT_TRUE(testsupport::HasTraceContaining("is outside 1 .. 65536; no count to use"));
}

TEST_F(KYDetectorF01Test, ExternalTriggerSendsTheTimesAndAFailedGrabFailsTheStart) {
    ASSERT_TRUE(detector_.Open(&board_, kGigePixels, 2));
    detector_.SetUseExternalTrigger(true);
    detector_.SetLineTime(1000);
    detector_.SetThTime(123);
    ASSERT_EQ(detector_.StartDMA(), 0u);
    // NT is the line time less TH: 1000 - 123 = 877. The commands below carry the same times in
    // hex: 36D is 877, 3E8 is 1000 and 7B is 123.
    EXPECT_TRUE(testsupport::HasTraceContaining("F01: ST = 1000 µs, NT = 877 µs, TH = 123 µs"));
    for (const char* c : {"[EL,W,0,0]", "[OM,W,0,0]", "[NT,W,0,36D]", "[ST,W,0,3E8]", "[TH,W,0,7B]",
                          "[OM,W,0,2]", "[EL,W,0,1]"})
        EXPECT_TRUE(HasCommand(c)) << c;
    EXPECT_TRUE(sim_.Grabbing());
    detector_.StopDMA();
    EXPECT_FALSE(sim_.Grabbing());
    // Grabbing was stopped first, so the next StartDMA has to ask for a new grab and meets the
    // refusal.
    sim_.RefuseGrab(true);
    EXPECT_NE(detector_.StartDMA(), 0u);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: F01: Grab failed"));
}

TEST(KYF01ImgSinkTest, FullFifoDropsWholeFramesAndAnotherSizeIsNeverCopied) {
    testsupport::ClearAll();
    KYF01LineFifo fifo(512, 32);
    plat::CriticalSection lock;
    KYF01ImgSink sink(nullptr, &fifo, &lock);
    // Twice the size of a FIFO entry, so the larger frame further down still describes memory that
    // exists.
    std::vector<uint8_t> data(1024, 7);
    XFrame frame;
    frame.lineCount = 32;
    frame.dataSize = 512;
    frame.data = data.data();
    sink.OnFrameReady(&frame);  // not enabled yet
    EXPECT_EQ(fifo.Count(), 0u);
    sink.Enable();
    // The FIFO holds 32 frames, so the last 8 are dropped. Drops are counted in lines, 8 x 32 =
    // 256, and the full FIFO is traced once, not eight times.
    for (int i = 0; i < 40; ++i) sink.OnFrameReady(&frame);
    EXPECT_EQ(fifo.Count(), 32u);
    EXPECT_EQ(sink.GetDroppedLines(), 8u * 32);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: F01: ImgSink: Line-FIFO full"), 1u);
    uint32_t stamp = 0;
    // Frees one entry, so that the next frame is turned away for its size and not for lack of
    // room.
    ASSERT_NE(fifo.Pop(stamp), nullptr);
    frame.dataSize = 1024;  // larger than an entry
    sink.OnFrameReady(&frame);
    EXPECT_EQ(fifo.Count(), 31u);
    EXPECT_EQ(sink.GetDroppedLines(), 9u * 32);

    // Each event code is traced once in a row; event 50 adds its value once.
    sink.OnEvent(50, 5);
    sink.OnEvent(50, 5);
    EXPECT_EQ(sink.GetDroppedLines(), 9u * 32 + 5);
    EXPECT_EQ(testsupport::CountTraceContaining("F01: Setup cycles: 5"), 1u);
    // Another code in between ends the run of 50s, so the next 50 is traced again.
    sink.OnEvent(54, 1);
    sink.OnEvent(50, 5);
    EXPECT_EQ(testsupport::CountTraceContaining("F01: Setup cycles: 5"), 2u);
}

}  // namespace

namespace {

// The mirror against a plain reversal, for box widths around the vector width, with the
// unmirrored boxes and the bytes past the limit left alone.
TEST(KYMirrorTest, MirroredBoxesEqualAPlainReversal) {
    for (int box : {1, 7, 8, 15, 16, 17, 23, 24, 31, 33, 40, 1024}) {
        const int pixels = 3 * box, lines = 3;
        std::vector<uint16_t> block(static_cast<size_t>(pixels) * lines);
        // 7919 is odd, so its multiples modulo 65536 do not repeat within the at most 9216 values
        // here; a misplaced pixel always shows.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(i * 7919);
        std::vector<uint16_t> expected = block;
        // The byte limit passed below is two lines plus one byte. For a box of 8 a line has 24
        // pixels, so the limit is 97 bytes; the third line has begun but is not complete, and must
        // stay as it was.
        for (int line = 0; line < 2; ++line)
            for (int b : {0, 2}) {
                // Boxes 0 and 2 match the mask 0b101; the middle box stays unmirrored and shows
                // any write beyond a neighbour's edge.
                auto first = expected.begin() + line * pixels + b * box;
                std::reverse(first, first + box);
            }
        // The third line lies beyond the limit.
        MirrorKYBoxes(block.data(), pixels, 3, 0b101, 3, uint64_t(2) * pixels * 2 + 1);
        EXPECT_EQ(block, expected) << "box of " << box;
    }
}

}  // namespace
