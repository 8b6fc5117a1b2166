/*
 * Drives the shutter control code through the board library into a simulated controller and checks
 * what comes back in registers A and B and in the log. A test changes the simulated side through
 * WithShutterController or SetBeltPosition, then writes or reads as the program would, so the
 * order of those steps decides the result. Register A echoes the select of the last word written
 * in its top four bits. The last test needs no board and times the polling thread by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/Tavo3Rig.h"
#include "tools/ZJWTest/ShutterControl.h"
#include "tools/ZJWTest/ShutterWords.h"

namespace {

using sim::ZjwShutterController;
using namespace zjw;

void Quiet(const char*) {}

// The shutter control board on the simulated TAVO3, reached through the board library as the
// test program reaches it.
class ShutterBoardTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still call TearDown, which is why
    // that one checks the pointer.
    void SetUp() override {
        ASSERT_TRUE(rig.Started());
        rig.board().EnableShutterController(true);
        board = TavoIfc::CreateObject(Quiet, nullptr);
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        if (board) board->DestroyObject();
    }
    // A read can change the board: the list clearance bit shows for a limited number of reads of
    // register A, so an extra call moves the result.
    uint32_t A() {
        uint32_t v = 0;
        EXPECT_EQ(board->ReadZjwA(v), 0u);
        return v;
    }
    uint32_t B() {
        uint32_t v = 0;
        EXPECT_EQ(board->ReadZjwB(v), 0u);
        return v;
    }
    void Write(uint32_t word) { ASSERT_EQ(board->WriteZjwA(word), 0u); }
    sim::Tavo3Rig rig;
    TavoIfc* board = nullptr;
};

TEST_F(ShutterBoardTest, FeedbackFollowsThePhotoEyeAfterDelayForHoldPositions) {
    uint32_t word = 0;
    // A delay travels as value + 1 and a hold as value - 1: 100 goes out as 0x10000065 and 50 as
    // 0x20000031. The controller's Delay and Hold give the entered numbers back.
    ASSERT_TRUE(SettingWord(kShutter1Delay, 100, word));
    Write(word);
    ASSERT_TRUE(SettingWord(kShutter1Hold, 50, word));
    Write(word);
    ASSERT_TRUE(SettingWord(kShutter2Delay, 300, word));
    Write(word);
    rig.board().WithShutterController([](ZjwShutterController& c) {
        EXPECT_EQ(c.Delay(0), 100u);
        EXPECT_EQ(c.Hold(0), 50u);
        EXPECT_EQ(c.Delay(1), 300u);
    });
    rig.board().SetBeltPosition(16300);
    // The belt must stand at 16300 before this write, since the rise counts from the current
    // position. Shutter 1 is then open from 16300 + 100 = 16400 up to but not including 16450;
    // shutter 2, with its delay of 300, is not due before 16600.
    Write(Word(kOutputs, 1u << 23));  // the photo eye rises at 16300
    uint32_t status = StatusFromRegisterB(B(), 0);
    EXPECT_EQ(B() & kBeltMask, 16300u);
    EXPECT_TRUE(status & (1u << 22));     // photo eye triggered
    EXPECT_FALSE(status & (1u << 12));    // not yet open
    EXPECT_TRUE(status & (1u << 0));      // 1A closed
    rig.board().SetBeltPosition(16400);  // past the wrap of the 14-bit position
    status = StatusFromRegisterB(B(), 0);
    EXPECT_EQ(B() & kBeltMask, 16u);
    EXPECT_TRUE(status & (1u << 12));
    EXPECT_EQ(status & 0x3Fu, 0x12u);  // 1A and 1B open, not closed
    EXPECT_FALSE(status & (1u << 13));
    rig.board().SetBeltPosition(16450);
    EXPECT_FALSE(StatusFromRegisterB(B(), 0) & (1u << 12));
    EXPECT_EQ(A() >> 24, 2u);  // select 0 and FPGA revision 2
}

TEST_F(ShutterBoardTest, ErrorsClearUnlessPersistentAndTheListClearanceShowsThreeReads) {
    rig.board().WithShutterController([](ZjwShutterController& c) {
        c.InjectError(ZjwShutterController::k1B, false);
        c.InjectError(ZjwShutterController::k2A, true);
    });
    EXPECT_EQ(A() & ((1u << 5) | (1u << 8)), (1u << 5) | (1u << 8));
    // The clear bits are raised and then lowered again. The error injected with true survives this
    // and goes only with a clear written after its release.
    Write(Word(kOutputs, 0xF00));  // clear errors 1A to 2B
    Write(Word(kOutputs, 0));
    EXPECT_EQ(A() & ((1u << 5) | (1u << 8)), 1u << 8);  // 2A persists
    rig.board().WithShutterController(
            [](ZjwShutterController& c) { c.ReleaseError(ZjwShutterController::k2A); });
    Write(Word(kOutputs, 0xF00));
    EXPECT_EQ(A() & (1u << 8), 0u);

    Write(Word(kOutputs, 1u << 5));
    Write(Word(kOutputs, 0));
    std::vector<bool> clearance;
    // Each read uses up one of the three showings, so no other read of A may come between the
    // pulse on bit 5 and this loop.
    for (int i = 0; i < 5; ++i) clearance.push_back(A() & (1u << 17));
    EXPECT_EQ(clearance, (std::vector<bool>{true, true, true, false, false}));
}

// Collects lines under a lock, because the polling thread may call the sink too. Fn captures this
// object by address, so a Log must outlive the control that was given the function; the tests
// declare it first.
struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    LogFn Fn() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(l);
        };
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return int(std::count(lines.begin(), lines.end(), text));
    }
};

TEST_F(ShutterBoardTest, TheDialogAndThePollingThreadNeverOverwriteEachOthersOutputBits) {
    Log log;
    ShutterControl control(*board, log.Fn());
    std::bitset<kBeltPositions> photoEye;
    photoEye.set();  // the simulated photo eye is on everywhere: every poll writes bit 23
    // The interval of 0 asks for polls without spacing, which gives the two threads many chances
    // to interleave. Declared last, the poller is destroyed before the objects its lambda refers
    // to.
    Poller poller([&] { control.PollB(&photoEye); }, 0);
    poller.Run(true);
    size_t lastOwn = 0;
    for (int i = 0; i < 200; ++i) {
        // The last pass, i = 199, is odd and leaves bit 4 set, which the check at the end relies
        // on.
        control.SetOutputBits(1u << 4, i % 2 == 1);
        ASSERT_TRUE(control.WriteOutputs());
    }
    rig.board().WithShutterController([&](ZjwShutterController& c) { lastOwn = c.Written().size(); });
    // Five more polls ensure that words follow lastOwn, even if a poll that had already written is
    // counted first.
    const uint64_t polled = poller.Polls();
    while (poller.Polls() < polled + 5) std::this_thread::yield();
    poller.Run(false);
    rig.board().WithShutterController([&](ZjwShutterController& c) {
        // Every poll's word after the dialog's last one (bit 4 set) keeps bit 4 beside 23.
        ASSERT_GT(c.Written().size(), lastOwn);
        EXPECT_TRUE(c.Written()[lastOwn - 1] & (1u << 4));
        for (size_t i = lastOwn; i < c.Written().size(); ++i)
            EXPECT_EQ(c.Written()[i] & ((1u << 4) | (1u << 23)), (1u << 4) | (1u << 23)) << i;
    });
}

TEST_F(ShutterBoardTest, ReadsBySelectTimingWritesAndTheListClearance) {
    Log log;
    ShutterControl control(*board, log.Fn());
    EXPECT_FALSE(control.WriteSetting(kShutter1Hold, 0));  // -1 would reach the select bits
    EXPECT_TRUE(control.WriteSetting(kShutter1Hold, 500));
    EXPECT_TRUE(control.WriteSetting(kPhotoEyeSimulation, 80));
    // The refused hold left neither a log line nor a written word. The hold's line prints the
    // entered 500 beside the encoded 0x1f3 = 499, while the pulse length's line prints the encoded
    // 79.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Shutter1Hold = 500 dez, 200001f3 hex",
                                                   "PhotoEyeSimulPulseLen = 79 dez, b000004f hex"}));
    rig.board().WithShutterController([](ZjwShutterController& c) {
        EXPECT_EQ(c.Written().size(), 2u);
        EXPECT_EQ(c.Hold(0), 500u);
    });
    ASSERT_TRUE(control.ReadA());
    EXPECT_EQ(control.Status() >> 28, 11u);
    EXPECT_EQ((control.Status() >> 24) & 0xF, 2u);  // the FPGA revision
    const uint32_t before = control.Status();
    Write(Word(9, 0));
    ASSERT_TRUE(control.ReadA());
    EXPECT_EQ(control.Status(), before);  // select 9 changes nothing
    Write(Word(12, 0));
    ASSERT_TRUE(control.ReadA());
    EXPECT_EQ(log.Count("Unknown Return SelReg read: 12"), 1);
    EXPECT_EQ(control.Status(), before);

    // The three active lines match the three reads for which the board shows the clearance. Bit 5
    // must be down in the output word afterwards, or the next WriteOutputs would send it again.
    control.ClearList();
    EXPECT_EQ(log.Count("GeneralRegOut = 20 hex"), 1);
    EXPECT_EQ(log.Count("ClearListActive"), 3);
    EXPECT_EQ(control.Outputs() & (1u << 5), 0u);
}

TEST_F(ShutterBoardTest, APersistentErrorIsLoggedAndCountedOnceThenReset) {
    Log log;
    ShutterControl control(*board, log.Fn());
    ShutterTestMonitor monitor;
    monitor.Start();
    std::tm now{};
    // tm counts years from 1900 and months from 0, so this is 12/19/2026; the time stays at
    // midnight.
    now.tm_year = 126, now.tm_mon = 11, now.tm_mday = 19;
    rig.board().WithShutterController(
            [](ZjwShutterController& c) { c.InjectError(ZjwShutterController::k2B, true); });
    // PollB comes first in each round because Monitor judges the status that the poll fetched.
    // Index 3 is shutter 2B.
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_GE(control.PollB(nullptr), 0);
        control.Monitor(monitor, now);
    }
    EXPECT_EQ(monitor.Errors(3), 1);
    EXPECT_EQ(log.Count("Shutter2B Error #1: 12/19/2026, 00:00:00"), 1);
    rig.board().WithShutterController(
            [](ZjwShutterController& c) { c.ReleaseError(ZjwShutterController::k2B); });
    ASSERT_GE(control.PollB(nullptr), 0);
    control.Monitor(monitor, now);
    EXPECT_EQ(log.Count("Shutter2B Error #1 resetted: 12/19/2026, 00:00:00"), 1);
    // A further round after the reset shows that the released error is not counted a second time.
    ASSERT_GE(control.PollB(nullptr), 0);
    control.Monitor(monitor, now);
    EXPECT_EQ(monitor.Errors(3), 1);
}

TEST(ShutterPoller, PollsArePacedAndStopWhenAsked) {
    std::atomic<int> polls{0};
    {
        Poller poller([&] { ++polls; }, 20);
        const auto start = std::chrono::steady_clock::now();
        poller.Run(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return polls >= 1; }))
                << "timed out waiting for the first poll";
        poller.Run(false);
        const int seen = polls;
        // One poll per 20 ms at most, over the time that passed (more than asked when loaded).
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // For 100 ms this allows 100 / 20 + 2 = 7 polls; the extra two cover the poll at the start
        // and the rounding down.
        EXPECT_LE(seen, ms / 20 + 2) << ms << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A poll already under way when the stop was asked may still finish and count.
        EXPECT_LE(polls - seen, 1);
    }
}

}  // namespace
