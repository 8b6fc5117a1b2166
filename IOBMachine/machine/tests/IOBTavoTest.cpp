// The board object against the Tavo3 driver on the simulated board.
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <ctime>
#include <mutex>
#include <vector>

#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "MachineTestSupport.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/Tavo3Rig.h"

using namespace machinetest;
using testsupport::HasTraceContaining;

namespace {

// A word written here carries a sub-register number in its top four bits and that sub-register's
// data in the low 28. 0x4FFFFFFF is therefore sub-register 4 with its data bits all set, and
// filters use value >> 28.
constexpr uint32_t kOutA = 0x1080;
constexpr uint32_t kInA = 0x1040;

// Events as raised, with the arguments of event 260's text (an int and a double).
struct RaisedEvent {
    int code;
    int flags;
    // This and the next field keep their zeros for codes other than 260.
    int first;
    double second;
};
// Guards g_events in the sink as well as in the test that clears and reads it, so an event raised
// on another thread cannot disturb the vector.
std::mutex g_eventLock;
std::vector<RaisedEvent> g_events;

// Has to match EventSinkFn, because SinkOverride installs it in place of the normal sink. The
// variable arguments are read just for code 260, whose types are known here; va_arg with a type
// that was not passed is undefined behaviour.
void CaptureWithArguments(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn,
                          int, void* context, ...) {
    RaisedEvent e{code, flags, 0, 0.0};
    if (code == 260) {
        va_list args;
        va_start(args, context);
        // The int has to be fetched before the double, in the order in which event 260 passes
        // them.
        e.first = va_arg(args, int);
        e.second = va_arg(args, double);
        va_end(args);
    }
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.push_back(e);
}

// A derived class gives each test a board object of its own, apart from the one behind
// IOBTavo::Instance().
class TestBoard : public IOBTavo {
public:
    TestBoard() = default;
};

class IOBTavoTest : public ConfigFolderTest {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, though TearDown still runs.
    void SetUp() override {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();  // the LIF test waits for lines
    }
    // The board is closed while the simulated one still runs, and the line clock stops after that.
    // CloseBoard also runs for a test that never opened board_, such as the one that works through
    // CreateMachine.
    void TearDown() override {
        board_.CloseBoard();
        rig_.board().StopFreeRunning();
        ConfigFolderTest::TearDown();
    }
    // Opens the board on a machine.ini of LineType 2 (one LIF port with two boards) plus
    // the extra lines given.
    void Open(const std::string& extra = "", const std::string& acquisition = "") {
        // The acquisition lines continue the [Acquisition] section. The extra lines follow [LIF1],
        // so they have to open a section of their own unless they are meant for that one.
        WriteMachineIni("[Acquisition]\nLineType=2\n" + acquisition +
                        "[LifBoard]\nB1=LIF1\n"
                        "[LIF1]\nNumBoardsOnLIF=2\n" +
                        extra);
        config_ = std::make_unique<MachineConfig>(Folder());
        // With a recorded cable compensation the start-up leaves out the line-interface test and
        // its waits. A test that wants the full start-up sets fullStartUp_ before it calls Open().
        if (!fullStartUp_) RecordCableCompensation(rig_, *config_);
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        // Drops the writes of the start-up, so that Written() shows what the test itself caused.
        rig_.board().ClearOutputLog();
    }
    // Words written to an output register since the last clear.
    std::vector<uint32_t> Written(uint32_t offset) {
        // Keeps the order of the writes and returns whole words, sub-register number included. A
        // caller that takes back() needs at least one write since the last clear.
        std::vector<uint32_t> words;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == offset) words.push_back(w.value);
        return words;
    }

    // Members are destroyed in reverse order: board_ goes first, then the configuration whose raw
    // pointer it was given, and the rig last.
    sim::Tavo3Rig rig_;
    std::unique_ptr<MachineConfig> config_;
    TestBoard board_;
    bool fullStartUp_ = false;  // with the line-interface test
};

// Needs neither driver nor rig, since FillHardwareConfig is static and works from the
// configuration and the line time alone.
TEST(IOBTavoStartUp, HardwareConfigFollowsTheMachineConfiguration) {
    testsupport::ScratchFolder scratch("HwConfig");
    const std::filesystem::path dir = scratch.Path();
    WriteBytes(dir / "machine.ini",
               IniBytes("[Acquisition]\nLineType=3\n[LifBoard]\nP1=1\nP2=1\n[P1]\n"
                        "NumBoardsOnLIF=3\nReadoutInverse=1\n[P2]\nNumBoardsOnLIF=5\n"
                        "[LIFSettings]\nLinesPerBuf=16\nLIFClockFrequency=16\n"
                        "LIFSamplingFrequency=700\n[IOBSettings]\nIORate=7\n"));
    MachineConfig config(testsupport::SystemFolder(dir));
    _HardwareConfig hw;
    IOBTavo::FillHardwareConfig(config, 1234, hw);
    EXPECT_EQ(hw.LinesPerBuf, 16);
    // Three boards on P1 and five on P2 make 8 boards of 64 pixels, 512 words.
    EXPECT_EQ(hw.WordsPerLine, 8 * 64);  // pixel count of the line type
    EXPECT_EQ(hw.LIFClockFrequency, 16);
    EXPECT_EQ(hw.NumLIFPorts, 2);
    EXPECT_EQ(hw.ConfigFolder, config.GetConfigFolder());
    EXPECT_TRUE(hw.VerifyCableCompensation);
    EXPECT_EQ(hw.IORate, 7);
    EXPECT_EQ(hw.LineTime, 1234);
    EXPECT_EQ(hw.LIFSamplingFrequency, 700);
    // The larger of the two ports, max(3, 5), not their sum.
    EXPECT_EQ(hw.MaxBoardsOnLIF, 5);
    EXPECT_EQ(hw.DoublePixelsPerBoard, 0);
    EXPECT_EQ(hw.DualEnergy, 0);
    EXPECT_EQ(hw.NumBoardsOnLIF[0], 3);
    EXPECT_EQ(hw.NumBoardsOnLIF[1], 5);
    // Entries past the two configured ports have to read 0.
    EXPECT_EQ(hw.NumBoardsOnLIF[2], 0);
    EXPECT_EQ(hw.ReadoutInverse[0], 1);
    // P2 has no ReadoutInverse key, so 0 is the default.
    EXPECT_EQ(hw.ReadoutInverse[1], 0);

    // A detector family: 64 words, no cable verification, no dual or double pixels.
    config.GetMachineIni()->WriteInt(L"Acquisition", L"LineType", 44);
    // Derives the values again after LineType was changed to 44 in the ini object.
    config.Read();
    // The same struct is filled a second time, so fields from the first call have to be
    // overwritten: WordsPerLine falls from 512 to 64 and VerifyCableCompensation from true to
    // false.
    IOBTavo::FillHardwareConfig(config, 1500, hw);
    EXPECT_EQ(hw.WordsPerLine, 64);
    EXPECT_FALSE(hw.VerifyCableCompensation);
    EXPECT_EQ(hw.DualEnergy, 0);
    // With an error_code, remove_all reports a failure through it and does not throw, so a
    // leftover file cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(IOBTavoTest, StartUpOnLineType2ProgramsTheBoardAndReportsReady) {
    // Has to be set before Open(), which would otherwise record the cable compensation, and the
    // trace of the LIF test would be missing.
    fullStartUp_ = true;
    Open();
    EXPECT_TRUE(HasTraceContaining("LIF Test succeeded"));
    EXPECT_TRUE(board_.IsReady());
    EXPECT_TRUE(HasTraceContaining("NOTE: IOBTavo configured line time: 1500 µs"));
    EXPECT_TRUE(HasTraceContaining("NOTE: IOBTavo: Using gain"));
    // The ini has no LineTime, so the default of 1500 applies. The board reaches it exactly, hence
    // no event 260.
    EXPECT_DOUBLE_EQ(board_.GetCalculatedLineTime(), 1500.0);
    EXPECT_EQ(CountEvents(260, 6), 0u);
    EXPECT_EQ(board_.GetDetectorFamily(), 0);
    EXPECT_EQ(board_.GetDetector(), nullptr);
    // Shadows as initialised: indexed register 16, photo-eye wiring cleared, shutter
    // controller with "shutter 1A only".
    EXPECT_EQ(board_.GetIobAShadow(2), 0x20000000u | (16u << 16) | 0xFFFFu);
    EXPECT_EQ(board_.GetIobAShadow(3), 0x3000FFFFu);
    // Bits 0 to 3, the fields of the two shutters, start at zero and bit 6 is set. The shutter
    // test below builds on this value.
    EXPECT_EQ(board_.GetZjwShadow(0), 0x40u);
    EXPECT_STRNE(board_.GetFirmwareVersion(), L"n/a");
}

// A detector of another family on a machine.ini that still lists LIF boards: the boards want
// more gain values than the line has pixels.
TEST_F(IOBTavoTest, GainTableShorterThanTheLifBoardsIsRefused) {
    Open();
    // A null table is accepted as long as the configuration fits the boards, so the refusals below
    // come from the changed pixel count and not from the null.
    ASSERT_TRUE(board_.SetGain(config_.get(), nullptr));

    // The configuration changes under a board that stays open, which is how the two come to
    // disagree.
    IniFile* ini = config_->GetMachineIni();
    ini->WriteInt(L"Acquisition", L"LineType", 100);
    ini->WriteInt(L"KLDetector", L"NumBoards", 1);  // 64 pixels; the port's five boards want 320
    config_->Read();
    ASSERT_EQ(config_->GetPixelCount(), 64);
    std::vector<int> levels(64, 3);
    // A null table and a real one of 64 entries are refused alike. The cast gives both list
    // entries the type int*, without which the loop's list has no single type.
    for (int* gains : {static_cast<int*>(nullptr), levels.data()}) {
        testsupport::ClearAll();
        // Emptied so that the check below proves the refusal comes before the first command to a
        // LIF board, with no table half sent.
        rig_.board().ClearLifCommandLog();
        EXPECT_FALSE(board_.SetGain(config_.get(), gains));
        EXPECT_TRUE(rig_.board().LifCommandLog().empty());
        EXPECT_TRUE(HasTraceContaining("64 gain values given, the boards need 320!"));
    }
}

// A deviation of 4.9 µs passes in either direction, while exactly 10 µs already counts as out of
// reach.
TEST(IOBTavoStartUp, TenMicrosecondRule) {
    EXPECT_TRUE(IOBTavo::IsLineTimeReachable(1500, 1504.9));
    EXPECT_TRUE(IOBTavo::IsLineTimeReachable(1500, 1495.1));
    EXPECT_FALSE(IOBTavo::IsLineTimeReachable(1500, 1510.0));
    EXPECT_FALSE(IOBTavo::IsLineTimeReachable(1500, 1490.0));
}

TEST_F(IOBTavoTest, LineTimeOutOfReachRaisesEvent260WithBothTimes) {
    {
        // g_events is global and may hold events of an earlier test. The lock has its own block
        // because the sink takes the same mutex during Open(); still held there, it would block
        // the start-up.
        std::lock_guard<std::mutex> guard(g_eventLock);
        g_events.clear();
    }
    // Installed before Open(), because the event is raised while the board starts up.
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, CaptureWithArguments);
    // 300 us is shorter than the shortest line the boards can read out.
    Open("", "LineTime=300\n");
    const double calculated = board_.GetCalculatedLineTime();
    // More than 10 µs above the 300 requested, which is what makes the event due.
    EXPECT_GT(calculated, 310.0);
    std::lock_guard<std::mutex> guard(g_eventLock);
    int found = 0;
    for (const auto& e : g_events) {
        // The start-up may raise other events as well; they are passed over.
        if (e.code != 260) continue;
        ++found;
        EXPECT_EQ(e.flags, 6);
        EXPECT_EQ(e.first, 300);
        // The time goes into the event as a float and is widened to double by the variable
        // arguments, so the expected value needs the same rounding.
        EXPECT_DOUBLE_EQ(e.second, static_cast<float>(calculated));
    }
    // One start-up raises the event once, not once per attempt or per port.
    EXPECT_EQ(found, 1);
}

TEST_F(IOBTavoTest, LatchedLampCurrentErrorGetsOneResetPulseOf10ms) {
    // Set before the board opens, since the start-up is what finds bit 6 and answers with the
    // pulse.
    rig_.board().SetInput(kInA, (3u << 25) | (1u << 6) | 0x000E0000u);
    rig_.board().ClearOutputLog();
    // Written out here without Open(), which clears the output log at its end and would drop the
    // pulse.
    WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n");
    config_ = std::make_unique<MachineConfig>(Folder());
    RecordCableCompensation(rig_, *config_);
    ASSERT_TRUE(board_.OpenBoard(config_.get()));
    std::vector<sim::Tavo3Board::OutputWrite> sub1;
    for (const auto& w : rig_.board().OutputLog())
        if (w.offset == kOutA && (w.value >> 28) == 1) sub1.push_back(w);
    // One pulse is two writes to sub-register 1: bit 0 set, then cleared.
    ASSERT_EQ(sub1.size(), 2u);
    EXPECT_EQ(sub1[0].value, 0x10000001u);
    EXPECT_EQ(sub1[1].value, 0x10000000u);
    // The time stamps are in nanoseconds, so this is 10 ms between the two writes.
    EXPECT_GE(sub1[1].timeNs - sub1[0].timeNs, 10'000'000);
}

TEST_F(IOBTavoTest, ReservedOutputsCountTheirUsersAndStopAtZero) {
    Open();
    auto bit = [this] { return board_.GetReservedOut(1); };
    // Two users switch the output on and one switches it off, leaving a count of 1, so the pin
    // stays on until the second one lets go.
    board_.SetReservedOut1(true);
    board_.SetReservedOut1(true);
    board_.SetReservedOut1(false);
    EXPECT_EQ(bit(), 1);
    board_.SetReservedOut1(false);
    EXPECT_EQ(bit(), 0);
    board_.SetReservedOut1(false);  // one off too many: stays off, logged
    EXPECT_EQ(bit(), 0);
    EXPECT_TRUE(HasTraceContaining("Reserved output 1 switched off more often than on"));
    // A single request turns the pin on again. Had the surplus switch-off taken the count to -1,
    // this would merely bring it back to 0.
    board_.SetReservedOut1(true);
    EXPECT_EQ(bit(), 1);
    board_.SetReservedOut(2, true);
    board_.ClearReservedOut2();
    EXPECT_EQ(board_.GetReservedOut(2), 0);
    EXPECT_EQ(board_.SetReservedOut(5, true), -1);
    EXPECT_TRUE(HasTraceContaining("ERROR: IOBTavo: SetReservedOut: Unknown output pin 5!"));
    // Output 2 was cleared before, so bit 20 in the last word is output 1, still on and untouched
    // by the work on its neighbour.
    EXPECT_EQ(Written(kOutA).back() & (1u << 20), 1u << 20);
}

TEST_F(IOBTavoTest, FaultLampFollowsItsTwoRequests) {
    Open();
    struct Step {
        int mode;
        bool lamp;
    };
    // The steps run on one board without a reset, so a result depends on the ones before it: modes
    // 0 and 3 leave the lamp lit that mode 2 turned on, and 9 and -1 leave it dark after mode 4.
    // Reordering the rows changes the expected values.
    const Step steps[] = {{5, true},  {1, false}, {2, true},  {0, true},  {3, true},
                          {1, false}, {2, true},  {4, false}, {9, false}, {-1, false}};
    for (const Step& s : steps) {
        board_.SetFaultOutput(s.mode);
        // Bit 13 drives the lamp. The log is not cleared between steps, so a mode that writes
        // nothing is judged by the previous word.
        EXPECT_EQ((Written(kOutA).back() >> 13) & 1u, s.lamp ? 1u : 0u) << "mode " << s.mode;
    }
}

TEST_F(IOBTavoTest, ConveyorChangesDirectionThroughStop) {
    Open();
    // Puts the belt in reverse so that the forward command below is a change of direction.
    board_.ConveyorReverse();
    rig_.board().ClearOutputLog();
    board_.ConveyorForward();
    const auto words = Written(kOutA);
    // The direction occupies bits 15 and 16. The first word has both off and the second sets bit
    // 15 for forward, so the two directions do not follow each other directly.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0] & (3u << 15), 0u);
    EXPECT_EQ(words[1] & (3u << 15), 1u << 15);
    rig_.board().ClearOutputLog();
    board_.ConveyorForward();  // already forward: one write
    EXPECT_EQ(Written(kOutA).size(), 1u);
    board_.ConveyorStop();
    EXPECT_EQ(Written(kOutA).back() & (3u << 15), 0u);
}

TEST_F(IOBTavoTest, HeldShutterStaysOpenThroughReleaseRequests) {
    Open();
    // Mode 3 opens and holds shutter 0, a mode 2 request leaves it open, and mode 4 ends the hold.
    // Its field is bits 0 and 1 of the shadow.
    board_.ForceShutter(0, 3);
    EXPECT_EQ(board_.GetZjwShadow(0) & 3u, 1u);
    board_.ForceShutter(0, 2);
    EXPECT_EQ(board_.GetZjwShadow(0) & 3u, 1u);
    board_.ForceShutter(0, 4);
    EXPECT_EQ(board_.GetZjwShadow(0) & 3u, 0u);
    board_.ForceShutter(1, 1);
    // The second shutter has bits 2 and 3; mode 1 gives 8, which is bit 3.
    EXPECT_EQ(board_.GetZjwShadow(0) & 0xCu, 8u);
    board_.ForceShutter(2, 0);  // no such shutter
    // 0x40 from the start-up plus 8 from shutter 1: index 2 changed nothing.
    EXPECT_EQ(board_.GetZjwShadow(0), 0x48u);
}

TEST_F(IOBTavoTest, ReadIOBSelectsTheWantedRegisterTwice) {
    Open();
    // Gives the sub-register 0 shadow a value other than zero, bit 12, so that the select words
    // below can be recognised.
    board_.SetRunOutput(true);
    rig_.board().ClearOutputLog();
    // The top four bits of an input word tell which register answered. Two answers come from
    // register 5 and the third from the wanted register 0, so the read succeeds on its last try.
    rig_.board().QueueInputWords(kInA, {0x50000001u, 0x50000002u, 0x00123456u});
    int read = -1;
    EXPECT_EQ(board_.ReadIOB(0, read), 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(board_.GetInputs(), 0x00123456u);
    // Both retries selected with the sub-register 0 shadow.
    EXPECT_EQ(Written(kOutA), (std::vector<uint32_t>{1u << 12, 1u << 12}));
    EXPECT_FALSE(HasTraceContaining("ReadIOB unable"));

    // Three wrong answers: logged, and the last word is stored by its own select.
    rig_.board().QueueInputWords(kInA, {0x50000001u, 0x50000002u, 0x500000ABu});
    // The return value is 0 even though the wanted register never answered; a caller has to
    // compare the second argument with the register it asked for.
    EXPECT_EQ(board_.ReadIOB(0, read), 0);
    EXPECT_EQ(read, 5);
    int channel = -1, value = -1;
    board_.GetMonitorReadback(channel, value);
    // The last word, 0x500000AB, goes to register 5, whose low bits are the monitor value.
    EXPECT_EQ(value, 0xAB);
    EXPECT_TRUE(HasTraceContaining("ERROR: IOBTavo: ReadIOB unable to read register 0! Register "
                                   "read: 5, 5, 5.  Last written 0."));
}

TEST_F(IOBTavoTest, LouverPlateCodesNeedOddParity) {
    Open();
    struct Case {
        uint32_t status;
        int left, right;
        bool unreadable;
    };
    // Left code 0101: parity bit 0 fails (two ones), 1 passes (three ones).
    const Case cases[] = {
            {0x90000000u | (0x5u << 1) | 1u | (1u << 14), 5, 0, false},
            {0x90000000u | (0x5u << 1) | (1u << 14), -2, 0, true},
            {0x90000000u | (0x5u << 1) | 1u | (0x3u << 15), 5, -2, true},
    };
    for (const Case& c : cases) {
        // Cleared for each case, as the counts below would otherwise add up over the loop.
        testsupport::ClearEvents();
        rig_.board().QueueInputWords(kInA + 0x10, {c.status});
        int left, right, third, fourth;
        EXPECT_EQ(board_.ReadLouverPlateCode(left, right, third, fourth), c.unreadable);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        // The third code is -2 in all cases, also in the first, where the result is false, so it
        // does not count as a reading error.
        EXPECT_EQ(third, -2);
        // An unreadable left code raises event 180 with flag 2 and a readable one raises it with
        // flag 1; event 181 does the same duty for the right code.
        EXPECT_EQ(CountEvents(180, 2), c.left == -2 ? 1u : 0u);
        EXPECT_EQ(CountEvents(180, 1), c.left == -2 ? 0u : 1u);
        EXPECT_EQ(CountEvents(181, 2), c.right == -2 ? 1u : 0u);
    }
}

TEST_F(IOBTavoTest, TransmissionTestNeedsTenTestWords) {
    Open();
    uint32_t word = 0;
    std::vector<uint32_t> good(10, 0x55555555u);
    // The inverted pattern is accepted too, in any mixture with the first.
    good[3] = 0xAAAAAAAAu;
    rig_.board().QueueInputWords(kInA + 0x8, good);
    EXPECT_TRUE(board_.TransmissionTest(3, word));
    std::vector<uint32_t> bad(10, 0x55555555u);
    // One wrong bit in the eighth of ten words is enough to fail the test.
    bad[7] = 0x55555554u;
    rig_.board().QueueInputWords(kInA + 0x8, bad);
    EXPECT_FALSE(board_.TransmissionTest(3, word));
    EXPECT_FALSE(board_.TransmissionTest(7, word));
}

TEST_F(IOBTavoTest, RegisterFieldsAndTheirLimits) {
    Open();
    rig_.board().ClearOutputLog();
    // 21 is the last valid output. Number 22 is refused with 87 before anything is written.
    EXPECT_EQ(board_.SetExtensionOutput(22, true), 87);
    EXPECT_TRUE(Written(kOutA).empty());
    EXPECT_EQ(board_.SetExtensionOutput(21, true), 0);
    EXPECT_EQ(Written(kOutA).back(), 0x70000000u | (1u << 21));
    board_.SelectMonitorChannel(13);  // & 7 = 5, in both fields
    // The mask 0xE38 covers bits 3 to 5 and 9 to 11, the two channel fields.
    EXPECT_EQ(Written(kOutA).back() & 0xE38u, (5u << 3) | (5u << 9));
    EXPECT_EQ(board_.WriteIobRegister(4, 0xFFFFFFFFu), 0);
    // The top four bits of the value give way to the register number, so an oversized value cannot
    // reach another register.
    EXPECT_EQ(Written(kOutA).back(), 0x4FFFFFFFu);
    EXPECT_EQ(board_.GetLastWrittenSelect(), 4);
    // Rejecter indices above 7 do nothing but warn; before version 3 only 0..3 verify.
    EXPECT_FALSE(board_.IsRejectVerifyError(5));
    board_.ClearRejectVerifyError(8);
    EXPECT_TRUE(HasTraceContaining("WARNING: ClearRejectVerifyError: Invalid rejecter index(8)!"));
}

TEST_F(IOBTavoTest, SavedRegistersAreWrittenBackInOrder) {
    Open();
    // The changes made after this call are what the restore has to undo.
    board_.SaveRegisters();
    board_.SetRunOutput(true);
    board_.SetShutter1Delay(77);
    rig_.board().ClearOutputLog();
    EXPECT_TRUE(board_.RestoreRegisters());
    // The saved values serve for one restore; a second one without a new save returns false.
    EXPECT_FALSE(board_.RestoreRegisters());
    // Sub-register 1 goes out before 0, and 0 comes back without the run bit set above.
    EXPECT_EQ(Written(kOutA), (std::vector<uint32_t>{0x10000000u, 0u}));
    const auto zjw = Written(0x1090);
    ASSERT_EQ(zjw.size(), 9u);
    EXPECT_EQ(zjw[1], 0x10000000u);  // the delay before it was changed
    // The last word selects 9 although its index is 8, so index and register number do not match
    // throughout.
    EXPECT_EQ(zjw[8], 0x90000000u);
}

TEST_F(IOBTavoTest, DynamicWarmUpTimeNeverBelow60Seconds) {
    // The X-ray counts as switched off just now, so next to no cooling time enters the
    // calculation.
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    Open("[Normalization]\nNormalizationConfirmation=1\nNormalizationConfirmationDelay=900\n"
         "UseDynamicNormalizationConfirmationDelay=1\nRemainingWarmupTimeInSec=0\n"
         "LastXRayOffTime=" +
         now + "\n");
    // The stored remainder of 0 is raised to 60.
    EXPECT_EQ(board_.GetRemainingWarmupTime(), 60);
    board_.SetRemainingWarmupTimeSetting(5000);
    // At the upper end NormalizationConfirmationDelay limits the time: 5000 becomes 900.
    EXPECT_EQ(board_.GetRemainingWarmupTime(), 900);
}

TEST_F(IOBTavoTest, MachineWithTheDriverRunningLeavesDemoMode) {
    WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n");
    // Recorded before CreateMachine, which opens the board itself, and from the same ini, so that
    // the start-up finds matching values.
    RecordCableCompensation(rig_, MachineConfig(Folder()));
    CreateMachine(Folder());
    Machine* machine = GetMachine();
    ASSERT_NE(machine, nullptr);
    EXPECT_FALSE(machine->IsDemoMode());
    // This is the machine's own board and not board_, which stays closed in this test.
    EXPECT_TRUE(machine->GetIOBTavo()->IsReady());
    EXPECT_NE(machine->GetBadDiodeFlags(), nullptr);  // the line acquisition is initialised
    EXPECT_EQ(CountEvents(26, 6), 0u);
    DeleteMachine();
    // Deleting the machine also has to release the board of the shared instance, or the next test
    // would find it taken.
    EXPECT_FALSE(IOBTavo::Instance().HasBoard());
}

TEST(IOBTavoWithoutBoard, OperationsAnswer1167AndShadowsStillRead) {
    TestBoard board;
    EXPECT_EQ(board.ConveyorForward(), IOBTavo::kNoDevice);
    EXPECT_EQ(board.StartAcquisition(), IOBTavo::kNoDevice);
    uint64_t bytes = 16;
    // The null buffer here and the null configurations below show that a missing board is answered
    // before the arguments are used.
    EXPECT_EQ(board.ReadLineBlock(nullptr, bytes), IOBTavo::kNoDevice);
    int read = 0;
    EXPECT_EQ(board.ReadIOB(0, read), IOBTavo::kNoDevice);
    EXPECT_FALSE(board.IsInsufficientWaterFlow());  // bits 17-19 preset
    EXPECT_FALSE(board.IsCompressorMalfunction());
    EXPECT_FALSE(board.SetGain(nullptr, nullptr));
    EXPECT_EQ(board.InitializeAcquisition(nullptr), IOBTavo::kNoDevice);
}

}  // namespace
