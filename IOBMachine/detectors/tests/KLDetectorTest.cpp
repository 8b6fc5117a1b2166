// The KL detector classes through the line-scan SDK against the simulated GigE box on
// 127.0.0.9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/KLDetector.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "IOBMachine/detectors/testsupport/StreamPort.h"
#include "simulators/gigebox/GigeBoxSim.h"

using testsupport::HasTraceContaining;

namespace {

constexpr const char* kBox = "127.0.0.9";
// The image data ports, of this process's own (free below the kernel's own range).
const uint16_t kImagePort = dettest::FreeDatagramPort(47562);
const uint16_t kSecondImagePort = dettest::FreeDatagramPort(47564, kImagePort);

// Word w (1 to 128) of board unit u of line n; unit 0 word 1 of a 902 line is its status.
uint16_t Value(uint32_t n, int unit, int w) {
    return static_cast<uint16_t>(n * 7 + unit * 300 + w);
}
uint16_t Status(uint32_t n) { return static_cast<uint16_t>(n % 4); }

class KLDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        ASSERT_TRUE(box_.Start());
        box_.SetFiller([](uint32_t n, uint16_t* words, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                const int unit = static_cast<int>(i / 129), w = static_cast<int>(i % 129);
                words[i] = w == 0 ? 0xFFFF : Value(n, unit, w);
            }
            words[1] = Status(n);
        });
    }
    void TearDown() override {
        if (detector_) detector_->Close();
        box_.Stop();
    }
    // A detector of 5 boards and 32-line blocks, started.
    template <typename T>
    T& Make(bool dual, bool flag, int boards = 5) {
        detector_ = std::make_unique<T>(boards, 32, flag);
        detector_->SetEnergyMode(dual ? 1 : 0);
        detector_->SetDetectorIPAddress(kBox);
        detector_->SetDetectorPort(kImagePort);
        detector_->SetLineTime(1000);
        EXPECT_TRUE(detector_->Open(&board_, boards * (dual ? 128 : 64), 1));
        return static_cast<T&>(*detector_);
    }
    std::vector<std::string> Serial() {
        std::vector<std::string> out;
        for (const auto& c : box_.Commands())
            if (c.rfind("serial ", 0) == 0) out.push_back(c.substr(7));
        return out;
    }
    bool Sent(const std::string& bytes) {
        const auto s = Serial();
        return std::find(s.begin(), s.end(), bytes) != s.end();
    }
    // Reads blocks until one brings lines.
    uint32_t ReadBlock(std::vector<uint16_t>& block, uint64_t& size) {
        auto& kl = static_cast<KLDetectorBase&>(*detector_);
        block.assign(kl.BlockBytes() / 2, 0);
        size = kl.BlockBytes();
        return detector_->ReadLines(block.data(), size);
    }

    sim::GigeBoxSim box_{kBox};
    dettest::StampBoard board_;
    std::unique_ptr<Detector> detector_;
};

TEST_F(KLDetectorTest, The902SetsTheSdkUpAndReadsBlocksWithStatusAndStamps) {
    board_.Queue({16383, 5});
    auto& kl = Make<KLDetector902>(true, false);
    EXPECT_EQ(kl.LineValues(), 640);
    EXPECT_EQ(kl.BlockBytes(), 32u * 1284);
    ASSERT_EQ(kl.StartDMA(), 0u);
    EXPECT_EQ(box_.LineBytes(), 1548);
    EXPECT_TRUE(HasTraceContaining("KL902: LineTime: 1000, LineWidth: 1548 Bytes, Gain: 0"));
    for (const char* bytes : {"C0 03 00 03 0E 08", "C0 11 08", "C0 0B 05", "C0 02 01", "C0 0C 01",
                              "C0 10 00", "C0 14 00", "C1 51 05 77", "C0 51 00 00"})
        EXPECT_TRUE(Sent(bytes)) << bytes;

    // Gain 3: code 5 in both nibbles at once; 0 and 9 change nothing.
    EXPECT_EQ(kl.SetGain(3), 0u);
    EXPECT_EQ(Serial().back(), "C0 51 00 55");
    EXPECT_TRUE(HasTraceContaining("KL902: Setting gain to 3 [KL: 5]"));
    const size_t sent = Serial().size();
    EXPECT_EQ(kl.SetGain(0), 0u);
    EXPECT_EQ(kl.SetGain(9), 0u);
    EXPECT_EQ(Serial().size(), sent);
    EXPECT_EQ(kl.GainCode(), 5);

    // A buffer one line short is refused and nothing is read.
    std::vector<uint16_t> block(32 * 642);
    uint64_t size = 31 * 1284;
    EXPECT_EQ(kl.ReadLines(block.data(), size), 111u);
    EXPECT_TRUE(HasTraceContaining("KL902: Error: Buffer smaller than 32 lines"));

    ASSERT_TRUE(box_.SendLines(64));
    EXPECT_EQ(ReadBlock(block, size), 0u);
    EXPECT_EQ(size, 0u);  // the first block after the start
    ASSERT_EQ(ReadBlock(block, size), 0u);
    ASSERT_EQ(size, 32u * 1284);
    for (int i = 0; i < 32; ++i) {
        const uint32_t n = 32 + static_cast<uint32_t>(i);
        const uint16_t* line = block.data() + i * 640;
        for (int m : {0, 4})
            for (int f : {0, 63}) {
                ASSERT_EQ(line[m * 128 + 2 * f], Value(n, m + 1, 65 + f)) << i;
                ASSERT_EQ(line[m * 128 + 2 * f + 1], Value(n, m + 1, 1 + f)) << i;
            }
        uint32_t word = 0;
        std::memcpy(&word, block.data() + 32 * 640 + 2 * i, 4);
        const uint32_t status = Status(n);
        uint32_t expected = (status & 1) ? 0x84920000u : 0x02490000u;
        if (status & 2) expected |= 0x40000000u;
        // 16383 then 5: a step of 6 / 32 a line, across the wrap.
        expected |= static_cast<uint32_t>(static_cast<int>(16383 + (i + 1) * 6.0 / 32)) & 0x3FFF;
        EXPECT_EQ(word, expected) << i;
    }
    EXPECT_TRUE(Sent("C0 11 08"));
    EXPECT_EQ(kl.StopDMA(), 0u);
    EXPECT_FALSE(box_.Running());
    size = kl.BlockBytes();
    EXPECT_EQ(kl.ReadLines(block.data(), size), 0u);
    EXPECT_EQ(size, 0u);
}

// The layouts: single energy, the 902's reversed lines, the other class's swapped halves.
TEST_F(KLDetectorTest, LayoutsOfBothClasses) {
    struct Case {
        bool v902, dual, flag;
        int index;    // a place in line image 0 of the second block
        int unit, w;  // the board and word its value comes from
    } cases[] = {
            {true, false, false, 64 + 5, 1, 1 + 5},  // single: words 1..64 of board 1
            {true, true, true, 0, 1, 65 + 63},       // reversed by pairs: the last pair first
            {true, true, true, 1, 1, 1 + 63},
            {true, false, true, 0, 1, 64},           // reversed value by value
            {false, true, false, 2 * 3, 0, 65 + 3},  // no status unit
            {false, true, true, 2 * 3, 0, 1 + 3},    // halves swapped
            {false, false, true, 64 + 7, 1, 65 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v902) + std::to_string(c.dual) + std::to_string(c.flag) +
                     " " + std::to_string(c.index));
        if (c.v902)
            Make<KLDetector902>(c.dual, c.flag, 2);
        else
            Make<KLDetector>(c.dual, c.flag, 2);
        ASSERT_EQ(detector_->StartDMA(), 0u);
        EXPECT_EQ(box_.LineBytes(), (c.v902 ? 3 : 2) * 258);
        const uint32_t first = box_.LinesSent() + 32;  // line 0 of the second block
        ASSERT_TRUE(box_.SendLines(64));
        std::vector<uint16_t> block;
        uint64_t size = 0;
        ASSERT_EQ(ReadBlock(block, size), 0u);
        ASSERT_EQ(ReadBlock(block, size), 0u);
        ASSERT_GT(size, 0u);
        EXPECT_EQ(block[static_cast<size_t>(c.index)],
                  Value(first, c.unit + (c.v902 ? 1 : 0), c.w));
        if (!c.v902) {
            uint32_t word = 0;
            std::memcpy(&word, block.data() + 32 * (c.dual ? 256 : 128), 4);
            EXPECT_EQ(word & 0xFFFFC000u, 0u);  // only the stamp
        }
        detector_->Close();
        detector_.reset();
    }
    EXPECT_TRUE(HasTraceContaining("KL: StartDMA"));
}

TEST_F(KLDetectorTest, NoBlockInTimeIsAnErrorWithoutTheSdkEveryCallRefuses) {
    KLDetector902 unopened(5, 32, false);
    std::vector<uint16_t> block(32 * 642);
    uint64_t size = block.size() * 2;
    EXPECT_EQ(unopened.StartDMA(), 4319u);
    EXPECT_EQ(unopened.StopDMA(), 4319u);

    // Beside it, on a second box, the same detector on external trigger: a standing belt
    // gives no lines and no error.
    sim::GigeBoxSim belt("127.0.0.11");
    ASSERT_TRUE(belt.Start());
    KLDetector902 triggered(5, 32, false);
    triggered.SetEnergyMode(1);
    triggered.SetDetectorIPAddress("127.0.0.11");
    triggered.SetDetectorPort(kSecondImagePort);
    triggered.SetLineTime(1000);
    triggered.SetUseExternalTrigger(true);
    ASSERT_TRUE(triggered.Open(&board_, 640, 1));
    ASSERT_EQ(triggered.StartDMA(), 0u);
    EXPECT_EQ(belt.Settings()[0x14], 3);  // the 902's external trigger mode
    ASSERT_TRUE(belt.SendLines(32));
    std::vector<uint16_t> other(block.size());
    uint64_t otherSize = other.size() * 2;
    EXPECT_EQ(triggered.ReadLines(other.data(), otherSize), 0u);  // the skipped block

    auto& kl = Make<KLDetector902>(true, false);
    ASSERT_EQ(kl.StartDMA(), 0u);
    ASSERT_TRUE(box_.SendLines(32));
    EXPECT_EQ(kl.ReadLines(block.data(), size), 0u);  // the skipped block
    size = block.size() * 2;
    otherSize = other.size() * 2;
    auto standing = std::async(std::launch::async,
                               [&] { return triggered.ReadLines(other.data(), otherSize); });
    EXPECT_EQ(kl.ReadLines(block.data(), size), 30u);  // nothing for 3 s
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(HasTraceContaining("KL902: ERROR: 'GetBlock': LUMX_FAIL (1)"));
    EXPECT_EQ(standing.get(), 0u);
    EXPECT_EQ(otherSize, 0u);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: 'GetBlock'"), 1u);
    triggered.Close();
    kl.StopDMA();

    // A box that does not answer: the start fails and says why.
    box_.SetSilent(true);
    EXPECT_EQ(kl.StartDMA(), 4319u);
    EXPECT_TRUE(HasTraceContaining("KL902: ERROR: 'Configure': LUMX_FAIL (1)"));
    EXPECT_TRUE(HasTraceContaining(
            "KL902: Log: vorn-gige: Timeout whilst waiting for reply from 127.0.0.9"));
}

TEST(KLDetectorNames, ResultCodes) {
    EXPECT_STREQ(KLDetectorBase::ResultName(1), "LUMX_FAIL");
    EXPECT_STREQ(KLDetectorBase::ResultName(12), "LUMX_ERR_INDEX");
    EXPECT_STREQ(KLDetectorBase::ResultName(0), "");
    EXPECT_STREQ(KLDetectorBase::ResultName(13), "");
}

}  // namespace
