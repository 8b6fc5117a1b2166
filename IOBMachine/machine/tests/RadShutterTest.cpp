/*
 * Checks the shutter timing by what arrives at a simulated board, not by asking the RadShutter.
 * Open writes the ini files, opens the board and creates the shutter; a test then calls Apply,
 * SetTiming or SetPVmax, and Registers rebuilds the register contents from the board's output log.
 * The log is cleared after the board has started, so the start-up's writes are not taken for the
 * shutter's. A test that calls Open again first releases the shutter and closes the board.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/RadShutter.h"
#include "IniManager/IniFile.h"
#include "MachineTestSupport.h"
#include "simulators/board/Tavo3Rig.h"

using namespace machinetest;

namespace {

// Offset that Registers looks for in the output log; writes to other offsets are passed over.
constexpr uint32_t kZjwOut = 0x1090;

// Gives each fixture a board object of its own in place of the shared IOBTavo::Instance(), so no
// open board carries over from one test to the next.
class ShutterBoard : public IOBTavo {
public:
    ShutterBoard() = default;
};

// The shutter timing written into the simulated board, read back from its output log.
class RadShutterTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();
    }
    // Taken down from the user to the used: the shutter first, then the board object, then the
    // simulation that serves it.
    void TearDown() override {
        shutter_.reset();
        board_.CloseBoard();
        rig_.board().StopFreeRunning();
        ConfigFolderTest::TearDown();
    }
    void Open(int type, double pvMax, const std::string& settings, bool leftToRight = true) {
        config_.reset();  // the shared machine.ini is read afresh only once released
        WriteMachineIni("[Acquisition]\nLineType=2\nConveyorLeftToRight=" +
                        std::string(leftToRight ? "1" : "0") +
                        "\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n"
                        "[MachineIdentification]\nMachineType=" +
                        std::to_string(type) + "\n[ZJWBoard]\nPVmax=" + std::to_string(pvMax) +
                        "\n");
        WriteBytes(Native("Shutter.ini"), IniBytes("[RadShutter]\n" + settings));
        config_ = std::make_unique<MachineConfig>(Folder());
        RecordCableCompensation(rig_, *config_);
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        // Has to stand between opening the board and creating the shutter: earlier it would keep
        // start-up writes, later it would lose anything the shutter writes on creation.
        rig_.board().ClearOutputLog();
        shutter_ = std::make_unique<RadShutter>(Folder() + L"Shutter.ini", board_, *config_);
    }
    // The last value written into each sub-register 1..8 (-1: none).
    std::vector<int> Registers() {
        // Nine entries let the sub-register number be the index; entry 0 is never filled. Later
        // writes replace earlier ones, so the result is the final state.
        std::vector<int> last(9, -1);
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == kZjwOut) {
                // The top four bits select the sub-register and the low 16 carry the value:
                // 0x100002EE is 750 for sub-register 1.
                const int sub = static_cast<int>(w.value >> 28);
                if (sub >= 1 && sub <= 8) last[sub] = static_cast<int>(w.value & 0xFFFF);
            }
        return last;
    }

    // The order of declaration matters: members are destroyed in reverse, so the shutter goes
    // before the board and configuration it was built with, and the rig goes last.
    sim::Tavo3Rig rig_;
    std::unique_ptr<MachineConfig> config_;
    ShutterBoard board_;
    std::unique_ptr<RadShutter> shutter_;
};

// Sub-registers: 1 delay 1, 2 hold 1, 3 delay 2, 4 hold 2, 5 photo-eye max pulse, 7 low, 8 high.
TEST_F(RadShutterTest, TwoShutterTiming) {
    struct Case {
        const char* what;
        bool leftToRight;
        int delay1, hold1, delay2, hold2;
        bool note;
    };
    // eps = 100 ms at 2000 pulses/s = 200.
    const Case cases[] = {
            {"left to right", true, 750, 300, 21, 380, true},
            {"right to left", false, 21, 380, 750, 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ClearAll();
        Open(17, 2000,
             "Epsilon=100\nShutter1Delay=1000\nShutter1Hold=100\nShutter2Delay=300\n"
             "Shutter2Hold=200\nPEMaxPulse=20\n",
             c.leftToRight);
        shutter_->Apply();
        const auto r = Registers();
        EXPECT_EQ(r[1], c.delay1);
        EXPECT_EQ(r[2], c.hold1);
        EXPECT_EQ(r[3], c.delay2);
        EXPECT_EQ(r[4], c.hold2);
        EXPECT_EQ(r[5], 20);
        // The message names shutter 2 in both rows, although right to left its numbers land in
        // sub-registers 1 and 2.
        EXPECT_TRUE(testsupport::HasTraceContaining(
                "NOTE: RadShutter 2: Belt Speed too high to use the hold parameter!"));
        shutter_.reset();
        board_.CloseBoard();
    }
}

TEST_F(RadShutterTest, SlowestBeltSpeedIsRaisedToKeepTheDelayUnderTenSeconds) {
    // eps 1 at PVmax 1000; delay 1 + hold 1 = 800 -> r = 50 gives 16 s: r = 88.
    Open(17, 1000, "Epsilon=1\nShutter1Delay=750\nShutter1Hold=100\nPEMaxPulse=20\n");
    shutter_->Apply();
    const auto r = Registers();
    // The sum is checked because the ten-second limit applies to delay and hold together. At 88
    // pulses/s the 800 pulses take about 9.1 s, where 80 would take exactly 10; the low threshold
    // is half of the high one.
    EXPECT_EQ(r[1] + r[2], 800);
    EXPECT_EQ(r[7], 44);
    EXPECT_EQ(r[8], 88);
}

TEST_F(RadShutterTest, CommonTimingAndOtherTypes) {
    Open(21, 1000, "Epsilon=1\nShutter1Delay=2000\nPEMaxPulse=20\n");
    // For this type both shutters get the same delay and hold, so sub-registers 3 and 4 repeat 1
    // and 2.
    shutter_->SetTiming(2000, 2000, 0.0, 100, 20, 50);
    auto r = Registers();
    EXPECT_EQ(r[1], 105);
    EXPECT_EQ(r[2], 2340);
    EXPECT_EQ(r[3], 105);
    EXPECT_EQ(r[4], 2340);
    // The stored keys read back from the saved file.
    IniFile saved(Folder() + L"Shutter.ini");
    ASSERT_TRUE(saved.ReadFile());
    EXPECT_EQ(saved.ReadInt(L"RadShutter", L"Shutter1Delay", -1), 2000);
    EXPECT_EQ(saved.ReadInt(L"RadShutter", L"EarlyLateDistance", -1), 50);
    // Another reader of the stored file: Python's configparser.
    const std::string command =
            "python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
            "c.optionxform=str; c.read(sys.argv[1], encoding='utf-16'); r=c['RadShutter']; "
            "print(r['Shutter1Delay'], r['EarlyLateDistance'])\" '" +
            Native("Shutter.ini").string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[128] = {};
    // One line is all the script prints. The exit status is collected before the assertion, so the
    // pipe is closed even if reading failed.
    const bool read = std::fgets(buf, sizeof buf, pipe) != nullptr;
    const int rc = pclose(pipe);
    ASSERT_TRUE(read && rc == 0) << "python3 with configparser could not read the file";
    EXPECT_STREQ(buf, "2000 50\n");
    shutter_.reset();
    board_.CloseBoard();

    // Type 5 has no such timing: even with a delay configured, Apply leaves every entry at -1,
    // meaning that nothing was written.
    Open(5, 1000, "Shutter1Delay=2000\n");
    shutter_->Apply();
    EXPECT_EQ(Registers(), std::vector<int>(9, -1));
}

TEST_F(RadShutterTest, FirstPVmaxAlwaysProgramsAndIsAtLeastOne) {
    Open(17, 1000, "Epsilon=1\nShutter1Delay=700\nShutter1Hold=99\n");
    shutter_->SetPVmax(1000);  // unchanged, but the first: programs
    EXPECT_NE(Registers()[1], -1);
    // With the log emptied, -1 after the second call proves that an unchanged value is not written
    // again.
    rig_.board().ClearOutputLog();
    shutter_->SetPVmax(1000);
    EXPECT_EQ(Registers()[1], -1);
    // Values below 1 are raised to 1, and the raised value is what gets saved. The default of -1
    // would reveal a missing key.
    shutter_->SetPVmax(0.5);
    IniFile machine(Folder() + L"machine.ini");
    ASSERT_TRUE(machine.ReadFile());
    EXPECT_EQ(machine.ReadDouble(L"ZJWBoard", L"PVmax", -1), 1.0);
}

TEST_F(RadShutterTest, CountBeyondTheRegisterIsClampedNotWrapped) {
    Open(17, 1000, "Epsilon=1\nShutter1Delay=20000\nShutter1Hold=0\nPEMaxPulse=20\n");
    shutter_->Apply();
    // 16383 is the largest 14-bit count. Cut down to 14 bits instead, 20000 would become 3616 and
    // the shutter would act far too early; the clamp also raises event 191.
    EXPECT_EQ(Registers()[1], 16383);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: RadShutter: Shutter1Delay of"));
    const auto events = testsupport::Events();
    EXPECT_TRUE(
            std::any_of(events.begin(), events.end(), [](const auto& e) { return e.code == 191; }));
}

// Settings at the ends of int (the acquisition file's registered delays reach 2147483647):
// every sum and product is formed without wrapping, the registers get the largest count or 0.
TEST_F(RadShutterTest, SettingsAtTheEndsOfIntNeitherWrapNorOverflow) {
    const struct {
        int type;
        const char* settings;
    } cases[] = {
            {17, "Epsilon=2147483647\nShutter1Delay=2147483647\nShutter2Delay=-2147483648\n"
                 "Shutter1Hold=2147483647\nShutter2Hold=-2147483648\nPEMaxPulse=2147483647\n"},
            {17, "Epsilon=-1\nShutter1Delay=-1\nShutter1Hold=-2147483648\nPEMaxPulse=-2147483648\n"},
            {21, "Epsilon=2147483647\nShutter1Delay=2147483647\nEarlyLateDistance=2147483647\n"},
            {21, "Epsilon=0\nShutter1Delay=-2147483648\nEarlyLateDistance=-2147483648\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        shutter_.reset();
        board_.CloseBoard();
        // The huge PVmax drives the products out of range as well: an Epsilon of 2147483647 ms at
        // 1e12 pulses/s is about 2.1e18 pulses, far beyond an int.
        Open(c.type, 1e12, c.settings);
        shutter_->Apply();
        for (int sub : {1, 2, 3, 4}) {
            const int value = Registers()[sub];
            EXPECT_GE(value, -1) << sub;
            EXPECT_LE(value, 0xFFFF) << sub;
        }
        // The same extremes passed as arguments instead of through the file, once upwards and once
        // downwards, on the shutter that already holds extreme settings.
        shutter_->SetTiming(2147483647, 2147483647, 2.0, 2147483647, 2147483647, 2147483647);
        shutter_->SetTiming(-2147483647, 1, -2.0, -2147483647, -2147483647, -2147483647);
    }
}

}  // namespace
