// The machine on the second-generation board: the KXAcqWdm driver on its simulated board,
// reached through the board library's KXTavoAcq.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/machine/MachineControl.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/Rejecter.h"
#include "MachineTestSupport.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/KXAcqRig.h"

using namespace machinetest;

// Named, so its helpers stay apart from the other machine tests in a unity batch.
namespace kxacqmachinetest {
namespace {

constexpr uint32_t kInA = 0x080;
constexpr uint32_t kRejectWord = 0x084;

const char kLifIni[] = "[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=1\n";

class KXAcqMachineTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE(rig_.Started());
        // As on a machine whose library booted the FPGA and passed the line-interface test
        // before: the start-up skips both (about five seconds of waits).
        ASSERT_TRUE(rig_.BootFpga());
        WriteMachineIni(kLifIni);
        _HardwareConfig hw;
        IOBTavo::FillHardwareConfig(MachineConfig(Folder()), 0, hw);
        ASSERT_TRUE(rig_.RecordCableCompensation(static_cast<uint32_t>(hw.LIFClockFrequency),
                                                 static_cast<uint32_t>(hw.NumLIFPorts)));
        rig_.board().SetInput(kInA, (3u << 25) | 0x000E0000u);  // board version 3
    }
    void TearDown() override {
        rig_.board().StopFreeRunning();
        ConfigFolderTest::TearDown();
    }
    std::vector<sim::KXAcqBoard::OutputWrite> Written(uint32_t offset) {
        std::vector<sim::KXAcqBoard::OutputWrite> writes;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == offset) writes.push_back(w);
        return writes;
    }

    sim::KXAcqRig rig_;
};

class TestBoard : public IOBTavo {};

// Only the second generation reports the addresses of its DMA buffers.
bool SecondGeneration(TavoIfc* board) {
    return board && board->GetDMABufferAdr(0) != 0xFFFFFFFFu && board->GetDMABufferAdr(0) != 0;
}

TEST_F(KXAcqMachineTest, RejecterDrivesTheSecondGenerationBoardsOutputs) {
    MachineConfig config(Folder());
    TestBoard board;
    ASSERT_TRUE(board.OpenBoard(&config));
    ASSERT_TRUE(SecondGeneration(board.GetBoardObject()));
    int version = -1;
    board.ReadIOB(0, version);
    IOBMachine machine(Folder());
    Rejecter rejecter(&machine, &board);
    rejecter.Initialize();

    // With the transfer stopped a verify command stands on the reject word for 50 us.
    rig_.board().ClearOutputLog();
    rejecter.EnableRejectVerify(1, 500, false);
    auto words = Written(kRejectWord);
    ASSERT_GE(words.size(), 2u);
    ASSERT_EQ(words.size() % 2, 0u);  // the board object repeats the command
    for (size_t i = 0; i < words.size(); i += 2) {
        EXPECT_EQ((words[i].value >> 16) & 0x1F, 2u);  // rejecter index 1
        EXPECT_EQ(words[i + 1].value, 0u);
        EXPECT_GE(words[i + 1].timeNs - words[i].timeNs, 50000) << i;
    }
    // Positions come from the line counter or the shutter controller, never the encoder.
    EXPECT_EQ(board.SetTimeStampSource(2), 87);

    // A pulse from 10 lines ahead: output 1 on at its start, off after its end.
    ASSERT_EQ(board.StartAcquisition(), 0);
    for (int i = 0; i < 3; ++i) rig_.board().Step(1);
    auto position = [&] {
        uint32_t stamp = 0;
        board.GetBoardObject()->GetTimeStamp(stamp);
        return static_cast<int>(stamp);
    };
    const int s = position() + 10, e = s + 4;
    rig_.board().ClearOutputLog();
    rejecter.SetRejectPulse(s, e, 1, 1);
    std::vector<int> on;
    for (int i = 0; i < 25; ++i) {
        rig_.board().Step(1);
        if (rig_.board().Register(kRejectWord) & 1u) on.push_back(position());
    }
    EXPECT_EQ(on, (std::vector<int>{s, s + 1, s + 2, s + 3, s + 4}));
    words = Written(kRejectWord);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].value, 1u);
    EXPECT_EQ(words[1].value, 0u);

    // Outputs 8 to 12: the board's rejecter 8 and the first three of extended board 1.
    rig_.board().ClearOutputLog();
    const int s2 = position() + 5;
    rejecter.SetRejectPulse(s2, s2, 8, 12);
    rig_.board().Step(10);
    std::vector<uint32_t> values;
    for (const auto& w : Written(kRejectWord)) values.push_back(w.value);
    EXPECT_EQ(values, (std::vector<uint32_t>{0x80u, 0u}));
    values.clear();
    for (const auto& w : Written(0x088)) values.push_back(w.value);
    EXPECT_EQ(values, (std::vector<uint32_t>{0x7u, 0u}));
    board.StopAcquisition();
    board.CloseBoard();
}

// What reached the line callback.
struct Lines {
    std::mutex m;
    std::condition_variable cv;
    uint64_t lines = 0;
    uint32_t calls = 0;
    bool highPresent = true;
    bool consecutive = true;
    int64_t lastPosition = -1;
};

void OnLines(uint64_t user, uint16_t*, uint16_t* high, uint32_t lines, uint32_t* positions,
             uint32_t, uint32_t*, const wchar_t*, const char*) {
    auto* d = reinterpret_cast<Lines*>(user);
    std::lock_guard<std::mutex> lock(d->m);
    if (lines == 0) return;  // a notice
    ++d->calls;
    d->lines += lines;
    d->highPresent = d->highPresent && high != nullptr;
    for (uint32_t i = 0; i < lines; ++i) {
        const int64_t p = positions[i];
        // Each line one count on from the last, modulo 16384.
        if (d->lastPosition >= 0 && p != ((d->lastPosition + 1) & 0x3FFF)) d->consecutive = false;
        d->lastPosition = p;
    }
    d->cv.notify_all();
}

// The pollers' pauses (200 and 250 ms) last until Free(): only the acquisition loop runs.
class ParkedClock : public ControlClock {
public:
    void Sleep(uint32_t ms) override {
        if (ms != 200 && ms != 250) return ControlClock::Sleep(ms);
        std::unique_lock<std::mutex> lock(m_);
        ++parked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_; });
    }
    // Both pollers have ended their first cycle: what that cycle posted (a stopped belt, a
    // failed register read) has had its transition, which may pause the acquisition.
    bool WaitBothParked() {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::seconds(90), [&] { return parked_ >= 2; });
    }
    void Free() {
        std::lock_guard<std::mutex> lock(m_);
        free_ = true;
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int parked_ = 0;
    bool free_ = false;
};

class LineBoard : public IOBTavoWithGeneratorIfc {};

// Board, driver, board library, line acquisition and the machine's acquisition loop: the
// lines of the free-running board arrive at the line callback.
TEST_F(KXAcqMachineTest, LinesOfTheBoardReachTheLineCallback) {
    MachineConfig config(Folder());
    LineBoard board;
    ASSERT_TRUE(board.OpenBoard(&config));
    ASSERT_TRUE(SecondGeneration(board.GetBoardObject()));
    LineAcquisition acquisition;
    ASSERT_TRUE(acquisition.Initialize(&config, &board, nullptr));
    ParkedClock clock;
    IOBStateMachine control;
    control.SetClock(&clock);
    control.Initialize(&config, &acquisition, nullptr, &board, &board, nullptr, nullptr);
    Lines received;
    control.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&received));
    rig_.board().StartFreeRunning();
    // Started before then, the Idle state's own pause could follow and stop the lines.
    EXPECT_TRUE(clock.WaitBothParked());
    control.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(received.m);
        // The start programs the detector boards command by command, 100 us apart at the
        // least: on two busy cores under the sanitizers that alone takes many seconds.
        EXPECT_TRUE(received.cv.wait_for(lock, std::chrono::seconds(90),
                                         [&] { return received.lines >= 20; }));
        EXPECT_TRUE(received.highPresent);  // dual energy
        EXPECT_TRUE(received.consecutive);
    }
    clock.Free();
    control.Shutdown();
    rig_.board().StopFreeRunning();
    acquisition.ReleaseBuffers();
    board.CloseBoard();
    EXPECT_EQ(rig_.board().Register(0x020) & (1u << 22), 0u);  // the transfer stopped
}

}  // namespace
}  // namespace kxacqmachinetest
