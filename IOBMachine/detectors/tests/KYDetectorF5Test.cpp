// The KY detector line over the bracket-command library, against simulated USB detectors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/KYDetectorF5.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "simulators/kyusb/KyUsbSim.h"

namespace {

constexpr int kPixels = 64;  // per detector

using testsupport::WaitUntil;

bool HasCommand(sim::KyUsbSim& sim, const std::string& command) {
    const auto c = sim.Commands();
    return std::find(c.begin(), c.end(), command) != c.end();
}

class KYDetectorF5Test : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        board_.Queue({0});
    }
    void TearDown() override {
        detector_.Close();
        for (auto& s : sims_) s->Unplug();
        testsupport::RestoreRuntimeFolder();
    }
    // Detectors on USB ports 0, 1, ... with the given serial numbers.
    void Plug(std::initializer_list<const char*> serials) {
        int port = 0;
        for (const char* serial : serials) {
            char usbSerial[16];
            std::snprintf(usbSerial, sizeof usbSerial, "P%d", port++);
            sims_.push_back(std::make_unique<sim::KyUsbSim>(usbSerial, serial, kPixels));
            ASSERT_TRUE(sims_.back()->Plug());
        }
    }
    bool Open(std::vector<std::wstring> serials, int mirror = 0) {
        detector_.SetDetectorSerials(serials, mirror);
        return detector_.Open(&board_,
                              kPixels * static_cast<int>(serials.size() ? serials.size() : 1),
                              static_cast<int>(serials.size() ? serials.size() : 1));
    }
    int LineBytes() const { return 2 * detector_.DetectorCount() * kPixels + 4; }
    // Reads until `lines` lines came; the block holds them with their words after them.
    std::vector<uint16_t> Read(int lines) {
        std::vector<uint16_t> block(static_cast<size_t>(lines) * LineBytes() / 2);
        // A read takes only lines whose time stamps are there; they are pushed one by one.
        EXPECT_TRUE(WaitUntil([&] {
            for (int u = 0; u < detector_.DetectorCount(); ++u)
                if (!KYDetectorF5::UnitAt(u) || KYDetectorF5::UnitAt(u)->TimeStampsWaiting() < lines)
                    return false;
            return true;
        }));
        uint64_t size = 0;
        EXPECT_TRUE(WaitUntil([&] {
            size = static_cast<uint64_t>(lines) * LineBytes();
            EXPECT_EQ(detector_.ReadLines(block.data(), size), 0u);
            return size > 0;
        }));
        EXPECT_EQ(size, static_cast<uint64_t>(lines) * LineBytes());
        return block;
    }
    const uint32_t* Words(const std::vector<uint16_t>& block, int lines) const {
        return reinterpret_cast<const uint32_t*>(
                block.data() + static_cast<size_t>(lines) * detector_.DetectorCount() * kPixels);
    }

    testsupport::ScratchFolder runtime_{"kyusb"};
    std::vector<std::unique_ptr<sim::KyUsbSim>> sims_;
    dettest::StampBoard board_;
    KYDetectorF5 detector_;
};

TEST_F(KYDetectorF5Test, SwappedPortsArePlacedByTheirSerialsWithTheirMirrorBits) {
    Plug({"S2", "S1"});
    sims_[0]->SetValues([](int, int x) { return static_cast<uint16_t>(2000 + x); });
    sims_[1]->SetValues([](int, int x) { return static_cast<uint16_t>(1000 + x); });
    ASSERT_TRUE(Open({L"S1", L"S2"}, 0b10));
    EXPECT_TRUE(testsupport::HasTraceContaining("KY: All detectors successfully connected."));
    detector_.SetLineTime(1000);
    board_.Queue({10, 110});
    ASSERT_EQ(detector_.StartDMA(), 0u);
    // Internal timing: line trigger off, integration mode kept, line time 1000 µs.
    EXPECT_TRUE(HasCommand(*sims_[0], "[EL,W,0]"));
    EXPECT_TRUE(HasCommand(*sims_[0], "[SD,R]"));
    EXPECT_FALSE(HasCommand(*sims_[0], "[SD,W,1]"));
    EXPECT_TRUE(HasCommand(*sims_[0], "[ST,W,3E8]"));
    for (auto& s : sims_) s->QueueLines(100);
    const auto block = Read(100);
    const uint16_t* line = block.data();
    EXPECT_EQ(line[0], (1000 + 0) << 2);  // position 0: S1, on port 1
    EXPECT_EQ(line[kPixels - 1], (1000 + 63) << 2);
    EXPECT_EQ(line[kPixels], (2000 + 63) << 2);  // position 1: S2, mirrored
    EXPECT_EQ(line[2 * kPixels - 1], 2000 << 2);
    const uint32_t* words = Words(block, 100);
    EXPECT_EQ(words[0], 11u);  // 10 + 100 / 100 per line
    EXPECT_EQ(words[99], 110u);
}

TEST_F(KYDetectorF5Test, LostLinesOfOneDetectorAreMadeUpBySkippingTheOther) {
    Plug({"S1", "S2"});
    ASSERT_TRUE(Open({L"S1", L"S2"}));
    detector_.SetLineTime(500);
    ASSERT_EQ(detector_.StartDMA(), 0u);
    sims_[0]->QueueLines(50);
    sims_[0]->LoseLines(5);
    sims_[0]->QueueLines(150);
    sims_[1]->QueueLines(200);
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LostLines() == 5; }));
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(1)->LinesInRing() == 200; }));
    // The event's line is written just after its lines are counted.
    EXPECT_TRUE(WaitUntil(
            [] { return testsupport::HasTraceContaining("KY: Lost Lines on detector 0: 5"); }));
    // The read skips 5 of detector 1's lines with their stamps, which come a frame of 100 at a
    // time: its second frame's stamps must be there too for 100 lines to be read.
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(1)->TimeStampsWaiting() >= 105; }));
    Read(100);
    EXPECT_TRUE(testsupport::HasTraceContaining("KY: Sync Cycles on detector 1: 5"));
    EXPECT_EQ(detector_.GetLostDMACycles(), 5);
    EXPECT_EQ(KYDetectorF5::UnitAt(1)->LinesInRing(), 95);
}

TEST_F(KYDetectorF5Test, AFullRingCountsTheNextFrameAsLost) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    detector_.SetLineTime(500);
    ASSERT_EQ(detector_.StartDMA(), 0u);
    // Frames of 100 lines, fed no faster than the library's own frame ring (8 frames) can
    // hand them on, so that only the detector's ring overflows, also on a loaded machine.
    int queued = 0;
    for (int lines : {400, 800, 900}) {
        sims_[0]->QueueLines(lines - queued);
        queued = lines;
        ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LinesInRing() == lines; }));
    }
    sims_[0]->QueueLines(100);  // 99 of the tenth frame fit, one does not
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LostLines() == 1; }))
            << KYDetectorF5::UnitAt(0)->LostLines() << " lost, "
            << KYDetectorF5::UnitAt(0)->LinesInRing() << " in the ring";
    sims_[0]->QueueLines(100);  // a full ring loses the whole eleventh frame
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LostLines() == 101; }));
    EXPECT_EQ(KYDetectorF5::UnitAt(0)->LinesInRing(), 999);
}

TEST_F(KYDetectorF5Test, StampsInterpolateAcrossTheWrapAndGoOnWhenAReadFails) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    detector_.SetLineTime(500);
    board_.Queue({0x3FFE, 0x0002});
    ASSERT_EQ(detector_.StartDMA(), 0u);
    const int readsAtStart = board_.Reads();
    sims_[0]->QueueLines(100);
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LinesInRing() == 100; }));
    // The frame's lines are in the ring before its stamp is read: the next read is the
    // second frame's only once the first has had its own.
    ASSERT_TRUE(WaitUntil([&] { return board_.Reads() == readsAtStart + 1; }));
    board_.Queue({0x0002 + 100});
    board_.FailNext(1);
    sims_[0]->QueueLines(100);
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LinesInRing() == 200; }));
    // The lines are read with their stamps, which follow the lines into the unit.
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->TimeStampsWaiting() == 200; }));
    EXPECT_TRUE(
            testsupport::HasTraceContaining("KY Error: could not read time stamps from driver"));
    const auto block = Read(200);
    const uint32_t* words = Words(block, 200);
    EXPECT_EQ(words[0], 0x3FFEu);  // 0x3FFE + 0.04
    EXPECT_EQ(words[60], 0u);      // 0x3FFE + 2.44 wraps
    EXPECT_GE(words[99], 1u);
    EXPECT_LE(words[99], 2u);
    // The failed read: the second frame's 100 stamps go on with the step of the first.
    EXPECT_GE(words[199], 5u);
    EXPECT_LE(words[199], 6u);
}

// A frame's lines reach the ring before its stamp is read: a read in between takes none of
// them, so that no line is handed out without its stamp and none gets another's.
TEST_F(KYDetectorF5Test, LinesWaitingForTheirStampsAreNotReadYet) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    detector_.SetLineTime(500);
    board_.Queue({10, 110, 210});
    ASSERT_EQ(detector_.StartDMA(), 0u);
    const int readsAtStart = board_.Reads();
    sims_[0]->QueueLines(100);
    ASSERT_TRUE(WaitUntil([&] { return board_.Reads() == readsAtStart + 1; }));
    board_.Hold(true);  // the second frame's stamp read waits
    sims_[0]->QueueLines(100);
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->LinesInRing() == 200; }));
    ASSERT_TRUE(WaitUntil([&] { return board_.Reads() == readsAtStart + 2; }));
    std::vector<uint16_t> block(200 * LineBytes() / 2);
    uint64_t size = 200 * LineBytes();
    EXPECT_EQ(detector_.ReadLines(block.data(), size), 0u);
    EXPECT_EQ(size, 100 * LineBytes());  // the first frame only
    EXPECT_EQ(Words(block, 100)[0], 11u);  // 10 + 100 / 100 per line
    EXPECT_EQ(Words(block, 100)[99], 110u);
    board_.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return KYDetectorF5::UnitAt(0)->TimeStampsWaiting() == 100; }));
    const auto rest = Read(100);
    EXPECT_EQ(Words(rest, 100)[0], 111u);
    EXPECT_EQ(Words(rest, 100)[99], 210u);
}

TEST_F(KYDetectorF5Test, NoConfiguredSerialsFailsOpen) {
    Plug({"S1"});
    EXPECT_FALSE(Open({}));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "KY Error: One or more configured detector serial numbers not found"));
}

TEST_F(KYDetectorF5Test, LineTimeZeroFailsStartBeforeAnyDetectorIsTouched) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    sims_[0]->ClearCommands();
    EXPECT_EQ(detector_.StartDMA(), 21u);
    EXPECT_TRUE(sims_[0]->Commands().empty());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "KY Error: could not start DMA. LineTime not set and/or 0"));
}

TEST_F(KYDetectorF5Test, GainLevelZeroIsLevelOneAndARefusalIsReported) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    EXPECT_EQ(detector_.SetGain(0), 0u);
    EXPECT_TRUE(HasCommand(*sims_[0], "[RG,W,-,16C]"));
    sims_[0]->RefuseCommand("[SS,");
    EXPECT_EQ(detector_.SetSensitivity(9), 29u);
    EXPECT_TRUE(HasCommand(*sims_[0], "[SS,W,7]"));
}

TEST_F(KYDetectorF5Test, ExternalTriggerSequence) {
    Plug({"S1"});
    ASSERT_TRUE(Open({L"S1"}));
    detector_.SetUseExternalTrigger(true);
    detector_.SetLineTime(0x1F4);
    sims_[0]->ClearCommands();
    ASSERT_EQ(detector_.StartDMA(), 0u);
    // The trigger setup, then the image channel switches the stream off before it starts
    // receiving, and on from its receive thread.
    const std::vector<std::string> expected = {"[EL,W,0]", "[SD,R]",   "[SD,W,3]", "[SK,W,1F4]",
                                               "[EL,R]",   "[EL,W,1]", "[SR,S]",   "[SF,0]"};
    std::vector<std::string> sent = sims_[0]->Commands();
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 8), expected);
    EXPECT_TRUE(WaitUntil([&] { return HasCommand(*sims_[0], "[SF,1]"); }));
    EXPECT_EQ(sims_[0]->Setting("SD"), "3");
    // A refused save fails the start.
    detector_.StopDMA();
    sims_[0]->RefuseCommand("[SR,S]");
    EXPECT_EQ(detector_.StartDMA(), 21u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "KY Error: Could not save trigger settings for detector S1"));
}

}  // namespace

namespace {

// The ring's copy of a line against the plain rule, for widths around the vector width.
TEST(KYLineCopyTest, ValuesTimesFourInOrderOrMirrored) {
    for (int width : {1, 7, 8, 9, 15, 16, 17, 31, 2048}) {
        std::vector<uint16_t> src(static_cast<size_t>(width));
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 40503u + 17);
        for (bool mirror : {false, true}) {
            std::vector<uint16_t> dst(src.size() + 1, 0xBEEF), expected = dst;
            for (int x = 0; x < width; ++x)
                expected[static_cast<size_t>(mirror ? width - 1 - x : x)] =
                        static_cast<uint16_t>(src[static_cast<size_t>(x)] << 2);
            CopyKYLine(src.data(), dst.data(), width, mirror);
            EXPECT_EQ(dst, expected) << width << (mirror ? " mirrored" : "");
        }
    }
}

}  // namespace
