// The simulated calibration shutter, stepped tick by tick as its 10 ms timer would, and the
// shutter's display names.
#include <gtest/gtest.h>

#include <string>

#include "IOBMachine/peripherals/DemoCalibShutter.h"

namespace {

class DemoCalibShutterTest : public ::testing::Test {
protected:
    void SetUp() override {
        DemoCalibShutter::UseManualTicks(true);
        DemoCalibShutter::ResetShared();
    }
    void TearDown() override {
        DemoCalibShutter::ResetShared();
        DemoCalibShutter::UseManualTicks(false);
    }
    static void Ticks(int n) {
        for (int i = 0; i < n; ++i) DemoCalibShutter::Tick();
    }
    DemoCalibShutter shutter_;
};

TEST_F(DemoCalibShutterTest, MoveTakes250TicksPerPositionAndWrapsCodesModulo7) {
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Blocked);
    EXPECT_TRUE(shutter_.GotoPosition(CalibShutter::Alu));  // counter 250 -> 750
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Moving);
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Indexing);
    EXPECT_TRUE(shutter_.IsMoving());
    Ticks(499);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Moving);
    Ticks(1);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Alu);
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Ready);
    EXPECT_DOUBLE_EQ(shutter_.GetActualPosition(), 750.0);

    // Another instance sees the same shutter; code 9 is position 2, where it already is.
    DemoCalibShutter other;
    EXPECT_EQ(other.GetPosition(), CalibShutter::Alu);
    EXPECT_TRUE(other.GotoPosition(9));
    EXPECT_EQ(other.GetPosition(), CalibShutter::Moving);  // already there: arrives next tick
    Ticks(1);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Alu);
    EXPECT_FALSE(shutter_.HasError());

    // Back down to Open: 250 ticks.
    shutter_.GotoPosition(CalibShutter::Open);
    Ticks(250);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
}

TEST_F(DemoCalibShutterTest, JogPastTheEndFaultsUntilCleared) {
    shutter_.JogPlus();
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Jogging);
    Ticks(1626);  // 250 -> 1876
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Jogging);
    Ticks(1);
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Fault);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Undefined);
    EXPECT_FALSE(shutter_.IsMoving());
    shutter_.ClearFault();
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Ready);

    // Homing runs the counter to 0 and ends nowhere known.
    shutter_.Home();
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Homing);
    Ticks(1876);
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Ready);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Undefined);
    EXPECT_DOUBLE_EQ(shutter_.GetActualPosition(), 0.0);
}

// A stepper's travel on a demo machine: 40 counts per tick, a fault only past 45000; moves
// still end exactly on their positions and home.
TEST_F(DemoCalibShutterTest, ALongerTravelMovesFurtherPerTick) {
    DemoCalibShutter::SetTravel(40, 45000);
    shutter_.JogPlus();
    Ticks(1119);  // 250 + 1119 * 40 = 45010
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Jogging);
    EXPECT_DOUBLE_EQ(shutter_.GetActualPosition(), 45010.0);
    Ticks(1);
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Fault);
    shutter_.ClearFault();
    shutter_.Home();
    Ticks(1126);  // 45010 / 40 = 1125.25
    EXPECT_EQ(shutter_.GetState(), CalibShutter::Ready);
    EXPECT_DOUBLE_EQ(shutter_.GetActualPosition(), 0.0);
    shutter_.GotoPosition(CalibShutter::Alu);  // 750: 18.75 ticks
    Ticks(19);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Alu);
    EXPECT_DOUBLE_EQ(shutter_.GetActualPosition(), 750.0);
}

// With its real timer the shutter arrives by itself.
TEST(DemoCalibShutterTimer, TimerMovesTheShutter) {
    DemoCalibShutter::UseManualTicks(false);
    DemoCalibShutter::ResetShared();
    DemoCalibShutter shutter;
    shutter.GotoPosition(CalibShutter::Open);  // 250 ticks of 10 ms
    for (int i = 0; i < 1000 && shutter.GetPosition() != CalibShutter::Open; ++i)
        shutter.GetActualPosition();  // waits 10 ms
    EXPECT_EQ(shutter.GetPosition(), CalibShutter::Open);
    EXPECT_EQ(shutter.GetState(), CalibShutter::Ready);
    DemoCalibShutter::ResetShared();
}

TEST(CalibShutterNames, KnownAndUnknownCodes) {
    EXPECT_STREQ(CalibShutter::GetStateName(8), "ModbusError");
    EXPECT_STREQ(CalibShutter::GetStateName(42), "Unknown(42)");
    EXPECT_STREQ(CalibShutter::GetPositionName(15), "Undefined");
    EXPECT_STREQ(CalibShutter::GetPositionName(6), "PhantomHigh");
    EXPECT_STREQ(CalibShutter::GetPositionName(-3), "Unknown(-3)");
}

}  // namespace
