#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/Tavo3Rig.h"
#include "tools/ZJWTest/ShutterWords.h"

namespace {

using sim::ZjwShutterController;
using namespace zjw;

void Quiet(const char*) {}

// The shutter control board on the simulated TAVO3, reached through the board library as the
// test program reaches it.
class ShutterBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Started());
        rig.board().EnableShutterController(true);
        board = TavoIfc::CreateObject(Quiet, nullptr);
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        if (board) board->DestroyObject();
    }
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
    for (int i = 0; i < 5; ++i) clearance.push_back(A() & (1u << 17));
    EXPECT_EQ(clearance, (std::vector<bool>{true, true, true, false, false}));
}

}  // namespace
