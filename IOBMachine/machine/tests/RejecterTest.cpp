// The rejecter against the Tavo3 driver on the simulated board.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/Rejecter.h"
#include "MachineTestSupport.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/Tavo3Rig.h"

using namespace machinetest;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Register offsets on the simulated board. Open() presets the first, QueueVerifyWords() feeds the
// second to CheckLineBlock(), and the third takes both the output bits (bit 0 is output 1) and the
// clear commands in bits 16 to 20, so a test that looks for clear commands masks the word first.
constexpr uint32_t kInA = 0x1040;
constexpr uint32_t kInB = 0x1044;
constexpr uint32_t kRejectWord = 0x1084;

// Events with the handler, context and the arguments of the rejecter's event texts.
struct RaisedEvent {
    int code;
    int flags;
    EventCallbackFn handler;
    void* context;
    // Stays 0, and the two texts below stay empty, for an event whose extra arguments Capture()
    // does not read.
    int count;
    std::wstring name;
    std::wstring since;
};
// Guards g_events. Both are global because the capturing function is a plain function with no
// pointer to the fixture; they outlive a test, so SetUp() has to empty the list.
std::mutex g_eventLock;
std::vector<RaisedEvent> g_events;

// Stands in for the event sink. The variable arguments differ by event code, and va_arg must ask
// for exactly the types that were passed, so the two code ranges have their own reading order:
// count and time for 133 to 140; name, count and time for 276 to 283. Other codes read nothing.
void Capture(int code, int flags, EventCallbackFn p1, EventCallbackFn, EventCallbackFn, int,
             void* context, ...) {
    RaisedEvent e{code, flags, p1, context, 0, L"", L""};
    va_list args;
    va_start(args, context);
    if (code >= 133 && code <= 140) {
        e.count = va_arg(args, int);
        e.since = va_arg(args, const wchar_t*);
    } else if (code >= 276 && code <= 283 && (flags & EVENT_RAISE)) {
        // A clear of these codes is recorded without touching the argument list, which is why the
        // condition above also asks for EVENT_RAISE.
        e.name = va_arg(args, const wchar_t*);
        e.count = va_arg(args, int);
        e.since = va_arg(args, const wchar_t*);
    }
    va_end(args);
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.push_back(e);
}

// Returns copies in order of arrival, so a test can index the result without holding the lock.
// Raises and clears of one code come back in the same list; back() is the latest of either.
std::vector<RaisedEvent> EventsOf(int code) {
    std::lock_guard<std::mutex> guard(g_eventLock);
    std::vector<RaisedEvent> out;
    for (const auto& e : g_events)
        if (e.code == code) out.push_back(e);
    return out;
}

class TestBoard : public IOBTavo {
public:
    TestBoard() = default;
};

// Counts what the rejecter asks of the machine; nothing else of it is used.
class CountingMachine : public IOBMachine {
public:
    using IOBMachine::IOBMachine;
    // The overrides count and do not call the base, so nothing is really switched. Begin and end
    // are counted apart, which lets a test see that several errors open one blink and one
    // confirmation closes it.
    void BeginFaultBlink() override { ++blinkBegun; }
    void EndFaultBlink() override { ++blinkEnded; }
    void SetConveyorStopSignal() override { ++conveyorStops; }
    void ClearConveyorStopSignal() override { ++conveyorClears; }
    int blinkBegun = 0, blinkEnded = 0, conveyorStops = 0, conveyorClears = 0;
};

struct LearnResult {
    std::vector<int32_t> distances;
    // Static, so that it converts to a plain callback pointer. The user pointer must be the
    // LearnResult that was registered with it, and that object must still exist when a learn ends.
    static void Callback(int32_t distance, void* user) {
        static_cast<LearnResult*>(user)->distances.push_back(distance);
    }
};

class RejecterTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        {
            std::lock_guard<std::mutex> guard(g_eventLock);
            g_events.clear();
        }
        // A fatal failure here skips the test body, but TearDown() still runs, so it has to work
        // with empty pointers and a board that was never opened.
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();  // the LIF test waits for lines
    }
    void TearDown() override {
        // The rejecter was built on raw pointers to the machine and the board, so it goes first,
        // then the machine; the board is closed while the rig behind it still exists.
        rejecter_.reset();
        machine_.reset();
        board_.StopAcquisition();
        board_.CloseBoard();
        rig_.board().StopFreeRunning();
        ConfigFolderTest::TearDown();
    }
    // Opens the board (one LIF port, two boards) with the extra machine.ini lines, stops
    // the free-running lines and builds the rejecter on a counting machine.
    void Open(const std::string& extra = "", uint32_t inputs = 3u << 25) {
        // The file must exist before MachineConfig is built from the folder. The extra lines go
        // last and so start with their own section header; bare keys would fall into [LIF1].
        WriteMachineIni(
                "[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n" +
                extra);
        config_ = std::make_unique<MachineConfig>(Folder());
        RecordCableCompensation(rig_, *config_);
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        // Opening needed running lines. From here on the belt moves only when a test calls Step(),
        // which makes the positions predictable.
        rig_.board().StopFreeRunning();
        // The board version sits in the input word from bit 25 up: the old-board test passes 2u <<
        // 25 and reads back version 2.
        rig_.board().SetInput(kInA, inputs | 0x000E0000u);
        int read = -1;
        board_.ReadIOB(0, read);
        machine_ = std::make_unique<CountingMachine>(Folder());
        rejecter_ = std::make_unique<Rejecter>(machine_.get(), &board_);
        rejecter_->Initialize();
        // Last step, so that words written while opening and initializing do not turn up in
        // Written().
        rig_.board().ClearOutputLog();
    }
    // Line transfer on; the driver takes the first two interrupts to synchronise.
    void StartLines() {
        ASSERT_EQ(board_.StartAcquisition(), 0);
        // Two steps go to the synchronising, the third is a line the driver processes, so
        // Position() has a value to build on.
        for (int i = 0; i < 3; ++i) rig_.board().Step(1);
    }
    // The last belt position the driver processed.
    int Position() {
        uint32_t stamp = 0;
        board_.GetBoardObject()->GetTimeStamp(stamp);
        // Signed, so that a test can subtract from it to get a start behind the belt. The position
        // has 14 bits and returns to 0 after 0x3FFF.
        return static_cast<int>(stamp);
    }
    // Gives whole words in the order they were written since the last ClearOutputLog(), so a test
    // checks the number of writes as well as their values.
    std::vector<uint32_t> Written(uint32_t offset) {
        std::vector<uint32_t> words;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == offset) words.push_back(w.value);
        return words;
    }
    // One verification word per CheckLineBlock.
    void QueueVerifyWords(const std::vector<uint32_t>& words) {
        rig_.board().SetInput(kInB, 0);
        rig_.board().QueueInputWords(kInB, words);
    }

    // Members are destroyed in reverse order. The rig comes first because the board, the machine
    // and the rejecter depend on it and must be gone before it.
    sim::Tavo3Rig rig_;
    std::unique_ptr<MachineConfig> config_;
    TestBoard board_;
    std::unique_ptr<CountingMachine> machine_;
    std::unique_ptr<Rejecter> rejecter_;
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, Capture};
};

TEST(RejecterMasks, OutputWordsOfOutputRanges) {
    struct Case {
        int first, last;
        uint32_t rejecterMask, erb1, erb2;
    };
    // Outputs 1 to 8 are bits 0 to 7 of the board's word, output 9 has no bit, 10 to 41 fill
    // extended board 1 and 42 to 73 extended board 2. So 40 to 44 gives bits 30 and 31 of the
    // first and bits 0 to 2 of the second. A last output below the first counts as the first
    // alone: 5 to 3 is bit 4, 0x10.
    const Case cases[] = {
            {1, 3, 0x7, 0, 0},
            {8, 12, 0x80, 0x7, 0},
            {40, 44, 0, 0xC0000000u, 0x7},
            {9, 9, 0, 0, 0},
            {5, 3, 0x10, 0, 0},
            {1, 1, 0x1, 0, 0},
            {1, 73, 0xFF, 0xFFFFFFFFu, 0xFFFFFFFFu},
            {42, 42, 0, 0, 0x1},
            {10, 10, 0, 0x1, 0},
    };
    for (const Case& c : cases) {
        // Preset to 1, so that a word RejectWords() failed to write would show up where 0 is
        // expected.
        uint32_t r = 1, e1 = 1, e2 = 1;
        Rejecter::RejectWords(c.first, c.last, r, e1, e2);
        EXPECT_EQ(r, c.rejecterMask) << c.first << "-" << c.last;
        EXPECT_EQ(e1, c.erb1) << c.first << "-" << c.last;
        EXPECT_EQ(e2, c.erb2) << c.first << "-" << c.last;
    }
    // Box-detect outputs 2 to 12 stop at output 8.
    EXPECT_EQ(Rejecter::OutputMask(2, 8), 0xFEu);
    // Output 32 is bit 31, the highest of the word; the outputs above it are cut off and do not
    // wrap round to the low bits.
    EXPECT_EQ(Rejecter::OutputMask(32, 40), 0x80000000u);
}

TEST_F(RejecterTest, PulseSwitchesOutput1OnAtStartAndOffAfterEnd) {
    Open();
    StartLines();
    // Ten positions ahead leaves the start clear of the belt, so it must not count as late. The
    // end is inclusive: s to s + 4 keeps the output on for five positions.
    const int s = Position() + 10, e = s + 4;
    rig_.board().ClearOutputLog();
    rejecter_->SetRejectPulse(s, e, 1, 1);
    std::vector<int> on;
    for (int i = 0; i < 25; ++i) {
        rig_.board().Step(1);
        if (rig_.board().Register(kRejectWord) & 1u) on.push_back(Position());
    }
    EXPECT_EQ(on, (std::vector<int>{s, s + 1, s + 2, s + 3, s + 4}));
    // One write to switch on and one to switch off; the word is not written again on the positions
    // between.
    EXPECT_EQ(Written(kRejectWord), (std::vector<uint32_t>{1u, 0u}));
    EXPECT_FALSE(HasTraceContaining("Required reject pulse start"));
    EXPECT_TRUE(EventsOf(196).empty());

    // Outputs 8 to 12: the board's rejecter 8 and the first three of extended board 1.
    rig_.board().ClearOutputLog();
    const int s2 = Position() + 5;
    rejecter_->SetRejectPulse(s2, s2, 8, 12);
    // Start and end are the same position, yet the pulse still gives an on and an off. Output 9
    // lies in the range and adds no bit to either word.
    rig_.board().Step(10);
    EXPECT_EQ(Written(kRejectWord), (std::vector<uint32_t>{0x80u, 0u}));
    EXPECT_EQ(Written(0x1088), (std::vector<uint32_t>{0x7u, 0u}));
}

TEST_F(RejecterTest, LateStartIsLoggedAndRaises196UnlessFatAnalysisSilencesIt) {
    struct Case {
        const char* extra;
        bool silence;
        size_t events;
    };
    const Case cases[] = {
            {"", false, 1},
            {"", true, 1},  // only fat-analysis machines listen to the switch
            {"[MachineIdentification]\nMachineType=13\n", false, 1},
            {"[MachineIdentification]\nMachineType=13\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        SCOPED_TRACE(c.silence);
        if (rejecter_) {
            // Everything that holds machine.ini lets go, so the next one is read anew.
            rejecter_.reset();
            machine_.reset();
            board_.StopAcquisition();
            board_.CloseBoard();
            config_.reset();
            // The previous Open() stopped the lines, and the next one needs them running again to
            // open the board.
            rig_.board().StartFreeRunning();
        }
        {
            std::lock_guard<std::mutex> guard(g_eventLock);
            g_events.clear();
        }
        // The trace collects across the cases, so a line left by the case before could satisfy
        // this one's check.
        testsupport::ClearTrace();
        Open(c.extra);
        StartLines();
        // Moves the belt on by 200 positions, so that a start 100 behind it is still a positive
        // number.
        for (int i = 0; i < 10; ++i) rig_.board().Step(20);
        rejecter_->SetDisableRejectDistanceTooShortWarning(c.silence);
        const int now = Position();
        const int start = now - 100;
        rejecter_->SetRejectPulse(start, start + 20, 3, 4);
        // The driver moves the start just ahead of the last processed position.
        EXPECT_TRUE(HasTraceContaining(plat::FormatString(
                "ERROR: Rejecter 3 - 4: Required reject pulse start: %d  -  current belt pos: %d  "
                "-  acual pulse start: %d",
                start, now, now + 2)));
        const auto raised = EventsOf(196);
        // The silenced case drops the event but not the log line, which was checked above for all
        // four cases.
        ASSERT_EQ(raised.size(), c.events);
        if (!raised.empty()) { EXPECT_EQ(raised[0].flags, 6); }

        // A late box-detect pulse raises 197 on every machine.
        rejecter_->SetBoxDetectPulse(start, start + 20, 2, 12);
        EXPECT_TRUE(HasTraceContaining(plat::FormatString(
                "ERROR: Required box detect pulse start: %d  -  current belt pos: %d  -  acual "
                "pulse start: %d",
                start, now, now + 2)));
        ASSERT_EQ(EventsOf(197).size(), 1u);
        EXPECT_EQ(EventsOf(197)[0].flags, 6);
    }
}

// A start on the belt position just processed or just behind it, also across the 14-bit
// wrap, is late: the driver moves it two positions ahead, the rejecter raises 196, and the
// output switches now, not a whole belt turn later on another product.
TEST_F(RejecterTest, StartOnOrJustBehindTheBeltPositionIsLateAlsoAcrossTheWrap) {
    Open();
    StartLines();
    struct Case {
        int last, start, stop;
    };
    // The distance behind is taken in 14 bits. In the third case (0x0005 - 0x3FF0) & 0x3FFF is
    // 0x15, so the start used is 0x3FF0 + 0x15 + 2 = 0x4007, which is belt position 7. The output
    // is then on from 7 to 0x10.
    const Case cases[] = {
            {0x1000, 0x0FFF, 0x1010},  // one behind
            {0x1000, 0x1000, 0x1010},  // on it
            {0x0005, 0x3FF0, 0x4010},  // behind across the wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        {
            std::lock_guard<std::mutex> guard(g_eventLock);
            g_events.clear();
        }
        testsupport::ClearTrace();
        // Sets the counter four short of the wanted position and lets real steps lead up to it, so
        // that the driver itself has processed that position; the mask keeps the value within 14
        // bits.
        rig_.board().SetLineCounter(static_cast<uint16_t>((c.last - 4) & 0x3FFF));
        for (int i = 0; i < 5 && Position() != c.last; ++i) rig_.board().Step(1);
        ASSERT_EQ(Position(), c.last);
        const int used = c.start + ((c.last - c.start) & 0x3FFF) + 2;
        rejecter_->SetRejectPulse(c.start, c.stop, 1, 1);
        EXPECT_TRUE(HasTraceContaining(plat::FormatString(
                "ERROR: Rejecter 1 - 1: Required reject pulse start: %d  -  current belt pos: %d  "
                "-  acual pulse start: %d",
                c.start, c.last, used)));
        EXPECT_EQ(EventsOf(196).size(), 1u);
        // On from last + 2 to the stop, then off.
        std::vector<int> on;
        // Twenty steps run past the stop in all three cases, so an output that stayed on too long
        // would lengthen the list.
        for (int i = 0; i < 20; ++i) {
            rig_.board().Step(1);
            if (rig_.board().Register(kRejectWord) & 1u) on.push_back(Position());
        }
        std::vector<int> expected;
        for (int p = c.last + 2; p <= (c.stop & 0x3FFF); ++p) expected.push_back(p);
        EXPECT_EQ(on, expected);
    }
}

TEST_F(RejecterTest, RefusedPatternIsLoggedWithItsStatusAndRaisesNothing) {
    Open();
    // With the driver handle closed both pattern calls fail. A refusal has no actual start, so the
    // late-start line and events 196 and 197 must stay out.
    board_.GetBoardObject()->CloseDriverHandle();
    rejecter_->SetRejectPulse(100, 120, 1, 2);
    EXPECT_TRUE(HasTraceContaining("ERROR: Rejecter 1 - 2: Reject pattern refused by the board "
                                   "(status 1167); the reject at 100 - 120 will not happen!"));
    rejecter_->SetBoxDetectPulse(100, 120, 1, 1);
    EXPECT_TRUE(HasTraceContaining("ERROR: Box detect 1 - 1: Pattern refused by the board "
                                   "(status 1167); the pulse at 100 - 120 will not happen!"));
    EXPECT_FALSE(HasTraceContaining("Required"));
    EXPECT_TRUE(EventsOf(196).empty());
    EXPECT_TRUE(EventsOf(197).empty());
}

TEST_F(RejecterTest, VerifyErrorsOfRejecter2CountUpUntilAcknowledged) {
    Open("[RejectVerifyOutputWiring]\nRejectVerifyError Output=1\n");
    rejecter_->SetVerifyErrorOutput(true);
    // Indexes count from 0, so rejecter 2 is index 1. The same index gives its event, 133 + 1, and
    // its input bits, 16 + 1 and 24 + 1.
    rejecter_->EnableRejectVerify(1, 500, true);
    ASSERT_TRUE(rejecter_->IsRejectVerifyEnabled(1));
    // Rejecter 2 (bits 17 and 25) three times; rejecter 3's error with its verify off.
    const uint32_t error2 = (1u << 25) | (1u << 17);
    const uint32_t error3 = (1u << 26) | (1u << 18);
    // The middle word also carries rejecter 3's error, which must not raise 135 because its verify
    // was not enabled.
    QueueVerifyWords({error2, error2 | error3, error2});
    rig_.board().ClearOutputLog();
    for (int i = 0; i < 3; ++i) rejecter_->CheckLineBlock(1000 + i);

    const auto raised = EventsOf(134);
    ASSERT_EQ(raised.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(raised[i].flags, 0x52);
        EXPECT_EQ(raised[i].count, i + 1);
        // The time belongs to the first error of the series and stays fixed while the count goes
        // up.
        EXPECT_EQ(raised[i].since, raised[0].since);
        EXPECT_EQ(raised[i].context, rejecter_.get());
    }
    EXPECT_EQ(raised[0].since.size(), 8u);  // hh:mm:ss
    EXPECT_TRUE(EventsOf(135).empty());
    EXPECT_EQ(CountTraceContaining("WARNING: Reject Verify Error on Rejecter 2 at "), 3u);
    EXPECT_TRUE(HasTraceContaining("(BeltPos: 1002)"));
    // Blink, conveyor stop and output are opened by the first error; the two that follow add to
    // the count alone.
    EXPECT_EQ(machine_->blinkBegun, 1);
    EXPECT_EQ(machine_->conveyorStops, 1);
    EXPECT_EQ(board_.GetReservedOut(1), 1);
    EXPECT_EQ(rejecter_->GetRejectVerifyErrorCount(1), 3);
    // Each error was cleared on the board at once: the clear command of rejecter 2.
    size_t clears = 0;
    // The clear command is 9 plus the index, held in bits 16 to 20: index 1 gives 10. The mask
    // leaves out the output bits of the same word.
    for (uint32_t w : Written(kRejectWord))
        if ((w & 0x1F0000u) == (10u << 16)) ++clears;
    EXPECT_EQ(clears, 3u);

    // The operator confirms: the handler the event carried ends it all once.
    raised.back().handler(raised.back().context);
    // One confirmation takes back what three errors built up, so each end counter shows 1 and not
    // 3.
    EXPECT_EQ(machine_->blinkEnded, 1);
    EXPECT_EQ(machine_->conveyorClears, 1);
    EXPECT_EQ(board_.GetReservedOut(1), 0);
    EXPECT_EQ(rejecter_->GetRejectVerifyErrorCount(1), 0);

    // The next error opens it again with count 1.
    QueueVerifyWords({error2});
    rejecter_->CheckLineBlock(5);
    EXPECT_EQ(EventsOf(134).back().count, 1);
    EXPECT_EQ(machine_->blinkBegun, 2);
}

TEST_F(RejecterTest, OldBoardTakes65535AsVerifyOff) {
    Open("", 2u << 25);
    ASSERT_EQ(board_.GetBoardVersion(), 2);
    // Verify is switched off through the interval value here, and further down through
    // DisableRejectVerify(); both must read back as disabled.
    rejecter_->EnableRejectVerify(0, 65535, false);
    EXPECT_FALSE(rejecter_->IsRejectVerifyEnabled(0));
    rejecter_->EnableRejectVerify(0, 500, false);
    EXPECT_TRUE(rejecter_->IsRejectVerifyEnabled(0));
    rejecter_->DisableRejectVerify(0);
    EXPECT_FALSE(rejecter_->IsRejectVerifyEnabled(0));
    // Valid indexes are 0 to 7, so 8 is the first one outside.
    rejecter_->EnableRejectVerify(8, 500, false);  // no such rejecter: the board warns
    EXPECT_TRUE(HasTraceContaining("WARNING: InitRejVerifyIntervall: Invalid rejecter index(8)!"));
}

TEST_F(RejecterTest, SecondaryCheckErrorsReportOnlyForSecondaryCheckUsers) {
    // Bit 27 of the inputs: the board reports secondary checks.
    Open("", (3u << 25) | (1u << 27));
    rejecter_->SetRejecterUser(3, 2, L"Second Check");
    rejecter_->SetSecondaryCheckConveyorStop(3, true);
    rejecter_->SetRejecterUser(5, 1, L"Empty Packages");
    // Secondary-check signals start at bit 8, one bit per index. Index 3 was registered with type
    // 2 and reports; index 5 has type 1, so its signal in the first word must raise nothing.
    const uint32_t signal3 = 1u << (8 + 3), signal5 = 1u << (8 + 5);
    QueueVerifyWords({signal3 | signal5, signal3});
    rig_.board().ClearOutputLog();
    rejecter_->CheckLineBlock(700);
    rejecter_->CheckLineBlock(720);

    const auto raised = EventsOf(279);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].flags, 0x12);
    EXPECT_EQ(raised[0].name, L"Second Check");
    EXPECT_EQ(raised[0].count, 1);
    EXPECT_EQ(raised[1].count, 2);
    EXPECT_EQ(raised[1].since, raised[0].since);
    EXPECT_TRUE(EventsOf(281).empty());
    // The log line counts rejecters from 0.
    EXPECT_EQ(CountTraceContaining("ERROR: SecondaryCheck 3 Error: Second Check at "), 2u);
    EXPECT_TRUE(HasTraceContaining("(belt position 720)"));
    EXPECT_EQ(machine_->blinkBegun, 1);
    EXPECT_EQ(machine_->conveyorStops, 1);
    // Cleared on the board for rejecter 4's secondary check only (clear command of index 3 + 8).
    std::vector<uint32_t> clears;
    for (uint32_t w : Written(kRejectWord))
        if (w & 0x1F0000u) clears.push_back((w >> 16) & 0x1F);
    // Secondary checks follow the eight verify clears: 9 + (3 + 8) = 20, once per word. A clear
    // for index 5 would appear as 22.
    EXPECT_EQ(clears, (std::vector<uint32_t>{20u, 20u}));

    // Here the context is a small record with index and event number, whereas the verify events
    // hand over the rejecter itself. A handler must get the context of its own event.
    const auto* context = static_cast<Rejecter::EventContext*>(raised[0].context);
    EXPECT_EQ(context->index, 3);
    EXPECT_EQ(context->eventNumber, 279);
    raised[0].handler(raised[0].context);
    EXPECT_EQ(machine_->blinkEnded, 1);
    EXPECT_EQ(machine_->conveyorClears, 1);
    EXPECT_EQ(rejecter_->GetSecondaryCheckErrorCount(3), 0);

    // Shut-down clears the eight secondary-check events.
    rejecter_->Shutdown();
    // The clears come for all eight codes, also for indexes that never raised one.
    for (int code = 276; code <= 283; ++code) {
        const auto events = EventsOf(code);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().flags, EVENT_CLEAR);
    }
}

TEST_F(RejecterTest, AutoLearnMeasuresFromTheObjectMiddleToThePhotoEye) {
    Open("", (3u << 25) | (1u << 27));
    LearnResult result;
    rejecter_->SetRejecterUser(2, 2, L"Check");
    rejecter_->SetAutoLearnCallback(2, &LearnResult::Callback, &result);
    const uint32_t signal = 1u << (8 + 2);

    struct Case {
        int32_t photoEye;
        int32_t distance;
        const char* line;
    };
    // The object's middle is (100 + 300) / 2 = 200. A photo eye at 50 lies before it, so one belt
    // turn of 16384 is added: 16434 - 200 = 16234. At 700 nothing is added and the distance is
    // 500.
    const Case cases[] = {
            {50, 16234,
             "NOTE: SecondaryCheckAutoLearn: Object: 100 - 300 PhotoEye: 16434 => "
             "Distance: 16234"},
            {700, 500,
             "NOTE: SecondaryCheckAutoLearn: Object: 100 - 300 PhotoEye: 700 => "
             "Distance: 500"},
    };
    for (const Case& c : cases) {
        result.distances.clear();
        // The flag arms a single learn, and the signal that ends it disarms it, so both have to be
        // set up again for each case.
        rejecter_->SetRejecterFlag(2, true);
        EXPECT_TRUE(rejecter_->GetRejecterFlag(2));
        rejecter_->SetAutoLearnObject(2, 100, 300);
        QueueVerifyWords({signal});
        rejecter_->CheckLineBlock(c.photoEye);
        EXPECT_EQ(result.distances, (std::vector<int32_t>{c.distance}));
        EXPECT_TRUE(HasTraceContaining(c.line));
        EXPECT_FALSE(rejecter_->GetRejecterFlag(2));  // one signal ends the learn
    }
    EXPECT_TRUE(EventsOf(278).empty());

    // Armed without a recorded object: -1 and a warning.
    result.distances.clear();
    // The objects of the two learns above must not be used again; without a new one the callback
    // still comes, with -1, so the caller is not left waiting.
    rejecter_->SetRejecterFlag(2, true);
    QueueVerifyWords({signal});
    rejecter_->CheckLineBlock(900);
    EXPECT_EQ(result.distances, (std::vector<int32_t>{-1}));
    EXPECT_TRUE(HasTraceContaining("WARNING: SecondaryCheckAutoLearn failed."));
    EXPECT_TRUE(EventsOf(278).empty());
}

TEST_F(RejecterTest, InputBitsAreTheVerifyWordUnderThePhotoEyeMask) {
    Open();
    QueueVerifyWords({0xFFu, 0xFFu});
    EXPECT_EQ(rejecter_->CheckLineBlock(0), 0);  // no photo eye wired
    rejecter_->SetPhotoEye(true, 0x5);
    EXPECT_EQ(rejecter_->CheckLineBlock(0), 0x5);
}

TEST_F(RejecterTest, MachineWiresItsRejecterFromMachineIni) {
    // This test does not go through Open(), so the input word has to be in place before the
    // machine opens the board itself.
    rig_.board().SetInput(kInA, (3u << 25) | 0x000E0000u);
    WriteMachineIni(
            "[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
            "[AcquisitionPhotoEyeWiring]\nAcquisition1 PhotoEye=1\nAcquisition2 PhotoEye=8\n"
            "[RejectVerifyOutputWiring]\nRejectVerifyError Output=1\n");
    RecordCableCompensation(rig_, MachineConfig(Folder()));
    CreateMachine(Folder());
    Machine* machine = GetMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_FALSE(machine->IsDemoMode());
    Rejecter* rejecter = machine->GetRejecter();
    ASSERT_NE(rejecter, nullptr);
    rig_.board().StopFreeRunning();
    // Wiring bits 0 and 3 are the acquisition photo eyes 1 and 2: mask bits 0 and 1.
    QueueVerifyWords({0xFFu});
    EXPECT_EQ(rejecter->CheckLineBlock(0), 0x3);
    // The verify-error output came from machine.ini.
    rejecter->EnableRejectVerify(0, 500, false);
    // Index 0 uses bits 16 and 24 and event 133. The fixture's verify test switched the output on
    // by a call; here the machine did it from the ini file.
    QueueVerifyWords({(1u << 24) | (1u << 16)});
    rejecter->CheckLineBlock(0);
    EXPECT_EQ(machine->GetIOBTavo()->GetReservedOut(1), 1);
    const auto raised = EventsOf(133);
    ASSERT_EQ(raised.size(), 1u);
    raised[0].handler(raised[0].context);
    EXPECT_EQ(machine->GetIOBTavo()->GetReservedOut(1), 0);
    // The machine made by CreateMachine() is not a fixture member, so TearDown() would not remove
    // it; it has to go while the rig exists.
    DeleteMachine();
    rig_.board().StartFreeRunning();
}

}  // namespace
