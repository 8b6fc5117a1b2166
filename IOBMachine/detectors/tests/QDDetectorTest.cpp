// The USB detector family and the networked detector: the merge and the stamps on filled
// box buffers, and the classes through the USB detector library against simulated boards
// and the simulated network module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/Loopback.h"
#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/QDDetector.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/usbboard/UsbBoardSim.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// The detector library's close pauses a second before its slots go; these tests close often.
const bool kQdQuickDetectorClose = (mirvel::SetStopPause(10), true);

// A reader polls every 200 µs; the half-second waits for a box to answer stay long enough
// for a module to connect on a loaded machine.
void ShortSleep(uint32_t ms) {
    std::this_thread::sleep_for(ms >= 500 ? std::chrono::microseconds(ms * 500)
                                          : std::chrono::microseconds(ms * 10));
}

int QdRaised(int code) {
    int n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && (e.flags & EVENT_RAISE)) ++n;
    return n;
}

// Box buffers filled by the test: the merge, the flags and the stamps without a library.
class FilledQD : public QDDetector {
public:
    // Boxes of D words; line k of box j: index k, status `status`, value i = 100 j + i.
    void Fill(std::vector<int> words, int lines, uint16_t status = 0) {
        foundCount_ = static_cast<int>(words.size());
        for (int j = 0; j < foundCount_; ++j) {
            BoxRecord& b = boxes_[j];
            b.slot = j;
            b.words = words[j];
            b.stride = words[j] + 1;
            b.buffer.assign(static_cast<size_t>(kBufferLines) * b.stride, 0);
            for (int k = 0; k < lines; ++k) {
                uint16_t* w = b.buffer.data() + k * b.stride;
                w[0] = static_cast<uint16_t>(k);
                for (int i = 1; i <= b.words; ++i) w[i] = static_cast<uint16_t>(100 * j + i);
                w[1] = static_cast<uint16_t>(status | (100 * j + 1));
            }
            b.bufferedLines = lines;
        }
    }
    void SetBoard(TavoIfc* board, int last) {
        board_ = board;
        lastTimeStamp_ = last;
    }
    void SetExternal(int dropA) {
        externalTrigger_ = true;
        syncMask_ = (1 << foundCount_) - 1;
        boxes_[0].dropCount = dropA;
    }
};

uint32_t Word(const std::vector<uint16_t>& block, int lines, int total, int k) {
    uint32_t w;
    std::memcpy(&w, block.data() + static_cast<size_t>(lines) * total + 2 * k, 4);
    return w;
}

TEST(QDMerge, SingleEnergyBoxesSideBySideShiftedAndMirrored) {
    FilledQD d;
    d.Fill({4, 3}, 2);
    d.SetDetectorOrientation(0b10);
    std::vector<uint16_t> block(2 * (7 + 2));
    uint64_t size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    EXPECT_EQ(size, 2u * 9 * 2);
    // box A w[1..4]; box B mirrored w[3..1]; values shifted by 2
    EXPECT_EQ(std::vector<uint16_t>(block.begin(), block.begin() + 7),
              (std::vector<uint16_t>{4, 8, 12, 16, 103 * 4, 102 * 4, 101 * 4}));
    EXPECT_EQ(Word(block, 2, 7, 0), 0x02490000u);
}

TEST(QDMerge, DualEnergyPairsHighFirstAndMirroredInReverse) {
    FilledQD d;
    d.Fill({136}, 1);  // two modules: 8 header words, one block of 128
    d.SetEnergyMode(1);
    std::vector<uint16_t> straight(136 + 2), mirrored(136 + 2);
    uint64_t size = straight.size() * 2;
    ASSERT_EQ(d.ReadLines(straight.data(), size), 0u);
    // header pairs (w[5 + i], w[1 + i]), then (block word 64 + i, block word i)
    EXPECT_EQ(straight[0], 5 << 2);
    EXPECT_EQ(straight[1], 1 << 2);
    EXPECT_EQ(straight[8], (9 + 64) << 2);
    EXPECT_EQ(straight[9], 9 << 2);
    EXPECT_EQ(straight[135], (9 + 63) << 2);
    d.Fill({136}, 1);
    d.SetDetectorOrientation(1);
    size = mirrored.size() * 2;
    ASSERT_EQ(d.ReadLines(mirrored.data(), size), 0u);
    for (int p = 0; p < 68; ++p) {  // the same pairs in the reverse order
        EXPECT_EQ(mirrored[2 * p], straight[2 * (67 - p)]) << p;
        EXPECT_EQ(mirrored[2 * p + 1], straight[2 * (67 - p) + 1]) << p;
    }
}

TEST(QDMerge, StatusBitsStampsAndASizeOneByteShort) {
    testsupport::ClearAll();
    dettest::StampBoard board;
    FilledQD d;
    d.Fill({4, 4}, 10, 0xC000);
    d.SetValidLineMarking(true);
    d.SetBoard(&board, 16380);
    board.Queue({20});  // 16380 then 20: 24 ticks through the wrap
    const int total = 8;
    std::vector<uint16_t> block(10 * (total + 2));
    uint64_t size = 10 * (total + 2) * 2 - 1;  // one byte short: nine lines
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 9u * (total + 2) * 2);
    // both flags set: the detector and photo-eye flags, not valid
    EXPECT_EQ(Word(block, 9, total, 0), 0x02490000u | 0xC0000000u | 16382u);  // 16380 + 2.67
    EXPECT_EQ(Word(block, 9, total, 1) & 0x3FFF, 1u);                         // 16385.3
    EXPECT_EQ(Word(block, 9, total, 8) & 0x3FFF, 20u);
    // A failed stamp read goes on from the last stamp by the last step.
    board.FailNext(1);
    size = 10 * (total + 2) * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 1u * (total + 2) * 2);
    EXPECT_EQ(Word(block, 1, total, 0) & 0x3FFF, 22u);
    EXPECT_TRUE(HasTraceContaining("ERROR Quelix detector reading TimeStamp from Driver (2)!"));
}

TEST(QDMerge, ExternalTriggerDropsTheLinesABoxOwes) {
    testsupport::ClearAll();
    FilledQD d;
    d.Fill({4, 4}, 10);
    d.SetExternal(3);
    std::vector<uint16_t> block(10 * 10);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 7u * 10 * 2);  // box A dropped its 3 oldest lines
    EXPECT_TRUE(HasTraceContaining("Sync cycles for detector A: 3"));
    EXPECT_EQ(d.Box(0).dropCount, 0);
}

TEST(QDMerge, OneBoxNeedsNoSyncWaitAndDropsNothing) {
    testsupport::ClearAll();
    FilledQD d;
    d.Fill({4}, 5, 0x4000);  // every line carries the sync flag
    d.SetUseExternalTrigger(true);
    std::vector<uint16_t> block(5 * 6);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    EXPECT_EQ(size, 5u * 6 * 2);
    EXPECT_TRUE(HasTraceContaining("Sync signal for detector A: 0; 0"));
    EXPECT_EQ(d.Box(0).dropCount, 0);
}

// ---------------------------------------------------------------- through the library

class QDBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        UsbBoxDetector::SetSleepFunction(&ShortSleep);
        board_.Queue({100});
    }
    void TearDown() override {
        detector_.reset();
        for (auto& s : sims_) s->Unplug();
        UsbBoxDetector::SetSleepFunction(nullptr);
        testsupport::RestoreRuntimeFolder();
    }
    // Boards of 4 x 64 diodes on the slots of the ids.
    void Plug(std::initializer_list<int> ids) {
        int n = 0;
        for (int id : ids) {
            sims_.push_back(std::make_unique<sim::UsbBoardSim>(
                    std::vector<uint8_t>{static_cast<uint8_t>(id), 4, 64, 1, 4}));
            char serial[16];
            std::snprintf(serial, sizeof serial, "B%d", ++n);
            ASSERT_TRUE(sims_.back()->Plug(serial));
        }
    }
    bool WaitBuffered(int lines) {
        return testsupport::WaitUntil([&] {
            for (int j = 0; j < detector_->FoundCount(); ++j)
                if (detector_->BufferedLines(j) < lines) return false;
            return true;
        });
    }

    testsupport::ScratchFolder runtime_{"qdusb"};
    std::vector<std::unique_ptr<sim::UsbBoardSim>> sims_;
    dettest::StampBoard board_;
    std::unique_ptr<QDDetector> detector_ = std::make_unique<QDDetector>();
};

TEST_F(QDBoardTest, TwoBoxesMergeWithTheirLastWordRepeatedAndCountLostLines) {
    Plug({1, 17});
    ASSERT_TRUE(detector_->Open(&board_, 512, 2));
    ASSERT_EQ(detector_->SetLineTime(1000), 0u);
    ASSERT_EQ(detector_->StartDMA(), 0u);
    EXPECT_TRUE(HasTraceContaining("Detectors found: [A][B]"));
    ASSERT_EQ(detector_->FoundCount(), 2);
    for (auto& s : sims_) s->SetNextNumber(50);
    sims_[0]->QueueLines(6);
    sims_[1]->QueueLines(1);
    sims_[1]->SetNextNumber(54);  // box B loses 51, 52 and 53
    sims_[1]->QueueLines(2);
    ASSERT_TRUE(WaitBuffered(3));
    EXPECT_TRUE(testsupport::Eventually([&] { return detector_->Box(0).dropCount == 3; },
                                        "box A's three dropped lines"));
    EXPECT_TRUE(HasTraceContaining("Setup cycles on detector B: 3 [50/54]"));
    std::vector<uint16_t> block(3 * (512 + 2));
    uint64_t size = block.size() * 2;
    ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 3u * 514 * 2);
    // line 0: box A's line 50, values 5 h + d shifted, the last one repeating the one before
    EXPECT_EQ(block[1], ((5 * 50 + 1) & 0x3FFF) << 2);
    EXPECT_EQ(block[254], ((5 * 50 + 254) & 0x3FFF) << 2);
    EXPECT_EQ(block[255], block[254]);
    EXPECT_EQ(block[256], (5 * 50) << 2);  // box B's line 50
    EXPECT_EQ(block[512 + 256], (5 * 54) << 2);
    EXPECT_EQ(detector_->GetLostDMACycles(), 3);
    EXPECT_EQ(detector_->StopDMA(), 0u);
    EXPECT_TRUE(HasTraceContaining("Closed Quelix Detector [B]"));
}

TEST_F(QDBoardTest, IndexWrapCountsTheLinesBetween) {
    Plug({1});
    ASSERT_TRUE(detector_->Open(&board_, 256, 1));
    ASSERT_EQ(detector_->StartDMA(), 0u);
    sims_[0]->SetNextNumber(9999);
    sims_[0]->QueueLines(1);
    sims_[0]->SetNextNumber(1);
    sims_[0]->QueueLines(1);
    ASSERT_TRUE(WaitBuffered(2));
    EXPECT_EQ(detector_->GetLostDMACycles(), 2);  // 10000 and 0 are missing
}

// Lines triggered together: a gap of 1 to 5 lines in either box, at the start of what it
// delivers or after a line it still holds, never joins two scan lines. The boards stamp the
// line number into every value, so both halves of a merged line carry the same number; only
// the lost scan lines are missing, and the lost count is their number.
TEST_F(QDBoardTest, AGapNeverJoinsTwoScanLines) {
    Plug({1, 17});
    ASSERT_TRUE(detector_->Open(&board_, 512, 2));
    ASSERT_EQ(detector_->SetLineTime(1000), 0u);
    detector_->SetUseExternalTrigger(true);
    ASSERT_EQ(detector_->StartDMA(), 0u);
    std::vector<uint16_t> block(16 * (512 + 2));
    // The halves' line numbers of every merged line available now.
    auto merged = [&] {
        std::vector<std::pair<int, int>> numbers;
        for (;;) {
            uint64_t size = block.size() * 2;
            EXPECT_EQ(detector_->ReadLines(block.data(), size), 0u);
            const size_t lines = size / (514 * 2);
            if (lines == 0) return numbers;
            for (size_t k = 0; k < lines; ++k)
                numbers.emplace_back(block[k * 512] / 4 / 5, block[k * 512 + 256] / 4 / 5);
        }
    };
    // Lines 50 to 52 with the sync flag on the first bring the boxes into step.
    for (auto& s : sims_) {
        s->SetNextNumber(50);
        s->SetFlags(0, 0x4000);
        s->QueueLines(3);
    }
    ASSERT_TRUE(WaitBuffered(3));
    ASSERT_EQ(merged(), (std::vector<std::pair<int, int>>{{50, 50}, {51, 51}, {52, 52}}));
    int last = 52;
    int lost[2] = {0, 0};  // what each box's count should say
    for (int gapBox = 0; gapBox < 2; ++gapBox)
        for (int gap = 1; gap <= 5; ++gap)
            for (bool afterALine : {false, true}) {
                SCOPED_TRACE(testing::Message() << "box " << gapBox << ", " << gap
                                                << " lost, after a line " << afterALine);
                // The next ten lines, `gap` of them lost in one box.
                const int first = last + 1, other = 1 - gapBox;
                testsupport::ClearTrace();
                sims_[other]->QueueLines(10);
                if (afterALine) sims_[gapBox]->QueueLines(1);
                const int resume = first + (afterALine ? 1 : 0) + gap;
                sims_[gapBox]->SetNextNumber(static_cast<uint16_t>(resume));
                sims_[gapBox]->QueueLines(first + 10 - resume);
                ASSERT_TRUE(testsupport::Eventually(
                        [&] {
                            return detector_->BufferedLines(other) == 10 &&
                                   HasTraceContaining(std::string("Setup cycles on detector ") +
                                                      (gapBox == 0 ? 'A' : 'B'));
                        },
                        "ten lines of the other box and the gap's setup cycles"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto numbers = merged();
                ASSERT_FALSE(numbers.empty());
                for (const auto& n : numbers) {
                    EXPECT_EQ(n.first, n.second);
                    EXPECT_GT(n.first, last);
                    last = n.first;
                }
                ASSERT_EQ(last, first + 9);
                EXPECT_EQ(numbers.size(), size_t(10 - gap));
                lost[gapBox] += gap;
                EXPECT_EQ(detector_->GetLostDMACycles(), std::max(lost[0], lost[1]));
            }
    EXPECT_EQ(detector_->StopDMA(), 0u);
}

TEST_F(QDBoardTest, SilentBoxRaises294AndTheFaultOnceUnlessTriggeredExternally) {
    Plug({1});
    ASSERT_TRUE(detector_->Open(&board_, 256, 1));
    detector_->SetUseExternalTrigger(true);
    ASSERT_EQ(detector_->StartDMA(), 0u);
    EXPECT_TRUE(HasTraceContaining("External trigger enabled"));
    // 1100 passes without lines and without a trigger: no event
    ASSERT_TRUE(testsupport::Eventually([&] { return detector_->Box(0).passes >= 1100; },
                                        "1100 passes of the reader"));
    EXPECT_EQ(detector_->StopDMA(), 0u);
    EXPECT_EQ(QdRaised(294), 0);

    detector_->SetUseExternalTrigger(false);
    ASSERT_TRUE(detector_->Open(&board_, 256, 1));
    ASSERT_EQ(detector_->StartDMA(), 0u);
    ASSERT_TRUE(
            testsupport::Eventually([] { return HasTraceContaining("with no lines (2000 times)"); },
                                    "the trace of 2000 passes with no lines"));
    EXPECT_EQ(QdRaised(294), 1);
    EXPECT_EQ(detector_->FaultCount(), 1);
    EXPECT_TRUE(detector_->FaultRaised());
    EXPECT_EQ(detector_->StopDMA(), 0u);  // the close takes the indication back
    EXPECT_FALSE(detector_->FaultRaised());
}

}  // namespace

namespace {

// One box of D words filled by the test, as the networked detector's reader leaves it.
class FilledPellon : public PellonDetector {
public:
    void Fill(int words, float pitch, int lines, uint16_t status) {
        foundCount_ = 1;
        started_ = true;
        BoxRecord& b = boxes_[0];
        b.slot = 0;
        b.words = b.stride = words;
        b.pitch = pitch;
        b.headerWords = words / 17;
        b.buffer.assign(static_cast<size_t>(kBufferLines) * words, 0);
        for (int k = 0; k < lines; ++k) {
            uint16_t* w = b.buffer.data() + k * words;
            for (int i = 0; i < words; ++i) w[i] = static_cast<uint16_t>(1000 + i);
            w[0] = static_cast<uint16_t>(k);
            w[1] = status;
        }
        b.bufferedLines = lines;
    }
    void SetCounter(int counter) {
        externalTrigger_ = true;
        syncMask_ = 1;
        lineCounter_ = counter;
    }
};

TEST(PellonMerge, PixelsThenHeaderWordsUnshiftedAndTheStatusFlagsReversed) {
    FilledPellon d;
    d.Fill(136, 0.8f, 1, 0xC123);  // two modules of 68: 8 header words, 128 pixels
    std::vector<uint16_t> block(136 + 2);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 138u * 2);
    EXPECT_EQ(block[0], 1008);
    EXPECT_EQ(block[127], 1135);
    EXPECT_EQ(block[128], 0x0123);  // both status words
    EXPECT_EQ(block[129], 0x0123);
    EXPECT_EQ(block[130], 1002);
    EXPECT_EQ(Word(block, 1, 136, 0), 0x02490000u);  // both bits set: no flag

    d.Fill(136, 0.8f, 1, 0x0005);
    d.SetEnergyMode(1);
    d.SetDetectorOrientation(1);
    size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    // mirrored dual energy: pairs (low, high) from the last to the first
    EXPECT_EQ(block[0], 1008 + 63);
    EXPECT_EQ(block[1], 1008 + 64 + 63);
    EXPECT_EQ(block[126], 1008);
    EXPECT_EQ(block[127], 1008 + 64);
    EXPECT_EQ(block[128], 1003);  // header pair 3: low word 3, high word 4 + 3
    EXPECT_EQ(block[129], 1007);
    EXPECT_EQ(block[134], 5);  // header pair 0 carries the status
    EXPECT_EQ(block[135], 1004);
    EXPECT_EQ(Word(block, 1, 136, 0), 0x02490000u | 0xC0000000u);
}

TEST(PellonMerge, ExternalTriggerStampsCountBackFromTheLineCounter) {
    FilledPellon d;
    d.Fill(136, 0.8f, 4, 0);
    d.SetCounter(2);  // the counter has just wrapped
    std::vector<uint16_t> block(4 * 138);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(d.ReadLines(block.data(), size), 0u);
    EXPECT_EQ(Word(block, 4, 136, 0) & 0x3FFF, 16382u);
    EXPECT_EQ(Word(block, 4, 136, 3) & 0x3FFF, 1u);
}

class PellonTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        UsbBoxDetector::SetSleepFunction(&ShortSleep);
        board_.Queue({200});
    }
    void TearDown() override {
        detector_.reset();
        UsbBoxDetector::SetSleepFunction(nullptr);
    }
    bool Start(const std::string& control) {
        rig_.Control(control);
        if (!rig_.Start(address_, 56789, 56790)) return false;
        detector_->SetConnectionKind(1);
        detector_->SetDetectorIPAddress(address_.c_str());
        return true;
    }

    // The module listens on the detector's fixed ports.
    const std::string address_ = testsupport::OwnLoopbackAddress(107);
    sim::DetModuleRig rig_;
    dettest::StampBoard board_;
    std::unique_ptr<PellonDetector> detector_ = std::make_unique<PellonDetector>();
};

TEST_F(PellonTest, OpensByItsAddressStartsOnceAndLosesItsBoxWithEvent198) {
    ASSERT_TRUE(Start("{}"));
    EXPECT_EQ(detector_->BuildConnectString(), "TCP:" + address_ + ";56789;56790");
    ASSERT_TRUE(detector_->Open(&board_, 272, 1));
    EXPECT_TRUE(HasTraceContaining("Pellon: Connect string: TCP:" + address_ + ";56789;56790"));
    EXPECT_TRUE(HasTraceContaining("Pellon Detector [A]: 272 x 0.8mm"));
    ASSERT_EQ(detector_->SetLineTime(1000), 0u);
    ASSERT_EQ(detector_->StartDMA(), 0u);
    EXPECT_EQ(detector_->StartDMA(), 0u);
    EXPECT_TRUE(HasTraceContaining("Pellon: StartDMA: DMA already started!"));
    rig_.Control(R"({"lines": 40})");  // after the start's flush
    ASSERT_TRUE(testsupport::Eventually([&] { return detector_->BufferedLines(0) >= 10; },
                                        "ten buffered lines"));
    std::vector<uint16_t> block(10 * 274);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 10u * 274 * 2);
    // pixel 0 is value 16 of the module's line: 3 n + 16 for consecutive n
    const int n = (block[0] - 16) / 3;
    EXPECT_EQ(block[0], (3 * n + 16) & 0x3FFF);
    EXPECT_EQ(block[272], (3 * (n + 1) + 16) & 0x3FFF);
    EXPECT_EQ(block[258], (3 * n + 2) & 0x3FFF);  // header word 2
    // the module goes away: event 198 and the fault indication, once
    rig_.Stop();
    ASSERT_TRUE(testsupport::Eventually([&] { return detector_->FaultRaised(); },
                                        "the fault of the module gone"));
    ASSERT_TRUE(testsupport::Eventually([&] { return detector_->Box(0).passes >= 200; },
                                        "200 passes of the reader"));
    EXPECT_EQ(QdRaised(198), 1);
    EXPECT_EQ(detector_->FaultCount(), 1);
    EXPECT_EQ(detector_->StopDMA(), 0u);
    EXPECT_FALSE(detector_->FaultRaised());
}

TEST_F(PellonTest, TwoExpectedBoxesNeverOpen) {
    ASSERT_TRUE(Start("{}"));
    EXPECT_FALSE(detector_->Open(&board_, 544, 2));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR Pellon: Detector open timeout. Please check detector connection."));
    EXPECT_EQ(QdRaised(270), 1);
}

// No serial module answers on the listed port: six attempts, each shown, then event 270.
TEST_F(PellonTest, SixFailedOpensRaise270) {
    testsupport::ScratchFolder folder("pellon-none");
    setenv("TESSARO_MX6USB_PORTS", (folder.Path() / "no-such-port").c_str(), 1);
    mirvel::SetSerialAttachPause(1);
    detector_->SetConnectionKind(2);
    EXPECT_FALSE(detector_->Open(&board_, 272, 1));
    mirvel::SetSerialAttachPause(1000);
    unsetenv("TESSARO_MX6USB_PORTS");
    EXPECT_TRUE(HasTraceContaining("Pellon: Connect string: MX6USB"));
    EXPECT_TRUE(HasTraceContaining("Pellon: Attempt 6 to open detector"));
    EXPECT_FALSE(HasTraceContaining("Pellon: Attempt 7"));
    EXPECT_TRUE(HasTraceContaining("ERROR Pellon: Failed to open USB detector driver"));
    EXPECT_EQ(QdRaised(270), 1);
    const auto status = testsupport::StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(), L"Connecting to Norvo Detector"),
              status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), L"Connecting to Norvo Detector (6)"),
              status.end());
}

TEST_F(PellonTest, APitchWithoutAModuleLayoutIsRefusedAtTheStart) {
    ASSERT_TRUE(Start(R"({"config": "1,4,32,1,4"})"));  // 1.5 mm diodes
    ASSERT_TRUE(detector_->Open(&board_, 128, 1));
    EXPECT_EQ(detector_->StartDMA(), 30u);
    EXPECT_TRUE(HasTraceContaining("Unsupported diode pitch"));
    EXPECT_EQ(QdRaised(270), 1);
}

}  // namespace
