/*
 * Drives MDriveCalibShutter through a port pair against a simulated controller and judges it by
 * the commands in the controller's log, the traced lines, the raised events and the shutter's own
 * state. The fixture starts the port and writes the settings; each test then calls Make, and Homed
 * where it needs a homed shutter. JSON control texts make the simulator slow, silent or wrong in
 * its answers. Results that take time are polled with WaitUntil. The captured events are shared at
 * file level and emptied before each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each access to g_stepperEvents takes this lock, so an event raised on another thread cannot move
// the vector while StepperRaised walks it.
std::mutex g_stepperEventsLock;
std::vector<std::pair<int, int>> g_stepperEvents;

// Has the sink's signature so that it can stand in for EventSink; the callbacks and the variable
// arguments are dropped, as the tests ask just for code and flags.
void CaptureStepperEvent(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn,
                         int, void*, ...) {
    std::lock_guard<std::mutex> lock(g_stepperEventsLock);
    g_stepperEvents.emplace_back(code, flags);
}

// Looks at the history, not at the present state: one entry with EVENT_RAISE is enough, even if
// the same event was reset later.
bool StepperRaised(int code) {
    std::lock_guard<std::mutex> lock(g_stepperEventsLock);
    for (const auto& e : g_stepperEvents)
        if (e.first == code && (e.second & EVENT_RAISE)) return true;
    return false;
}

using testsupport::WaitUntil;

// Builds the piece of a log line that holds exactly this command. Both quotes belong to it, so P=0
// does not match inside "VA P=0" or "P=01". Quotes and the escape character are written as the
// JSON log has them: PR "<"; becomes "cmd": "PR \"<\";".
std::string Cmd(const std::string& text) {
    std::string json = "\"cmd\": \"";
    for (char ch : text) {
        if (ch == '"')
            json += "\\\"";
        else if (ch == 27)
            json += "\\u001b";
        else
            json += ch;
    }
    return json + "\"";
}

// The stepper shutter on COM11 with the simulated controller at the far end.
class StepperShutterTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block frees the lock before the port is started, so an event raised from
            // then on can be recorded.
            std::lock_guard<std::mutex> lock(g_stepperEventsLock);
            g_stepperEvents.clear();
        }
        testsupport::ClearAll();
        // Short enough for the silent cases, long enough for a simulator on a loaded machine.
        MDriveCalibShutter::SetAnswerTimeout(1000);
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        // Must be the same number as COM-Port in the settings below, or the shutter opens a port
        // that nobody serves.
        pair.MapPort(11);
        testsupport::WriteBytes(
                folder / "Stepper.ini",
                testsupport::IniBytes("[MDriveCalibShutterStepper]\nVerbose=1\nCOM-Port=11\n"));
    }
    // Ends the shutter while the controller, the port and the event capture still exist.
    void TearDown() override { shutter.reset(); }
    // The controller has to run before the shutter is built, because the constructor already talks
    // to it: tests check for a lost controller straight after Make. Without a controller nothing
    // answers at the far end.
    void Make(const std::string& control = "{}", bool withController = true) {
        if (withController) {
            ASSERT_TRUE(controller.Start("mdrive", pair, folder.Path().string(), control, 9600));
        }
        shutter = std::make_unique<MDriveCalibShutter>(folder.SystemPath() + L"\\Stepper.ini");
    }
    // Asks for the state only after the counter was zeroed. The count must be exactly one, so a
    // second P=0 seen at the first poll does not pass as homed.
    bool Homed() {
        return WaitUntil([&] { return controller.Count(Cmd("P=0")) == 1; }) &&
               WaitUntil([&] { return shutter->GetState() == CalibShutter::Ready; });
    }
    // The commands in the order they were logged, with their JSON escapes left in. The 8 is the
    // length of the search text: with it found at 1 and the end mark at 13, four characters from 9
    // on are taken, as in EM=2.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& line : controller.Log()) {
            const auto at = line.find("\"cmd\": \"");
            if (at == std::string::npos) continue;
            // Searched from the command onwards, so an earlier match cannot give a negative
            // length. If the mark is missing, substr takes the rest of the line.
            const auto end = line.find("\", \"t\"", at);
            out.push_back(line.substr(at + 8, end - at - 8));
        }
        return out;
    }

    // Declared first, so it is in place before the other members are built and is taken back after
    // they are gone.
    testsupport::SinkOverride<EventSinkFn> events{EventSink, &CaptureStepperEvent};
    testsupport::ScratchFolder folder{"stepper"};
    sim::PtyPair pair;
    sim::SerialDevice controller;
    std::unique_ptr<MDriveCalibShutter> shutter;
};

// Compares only the first 23 commands, whose order is fixed; what follows them depends on homing
// and polling.
TEST_F(StepperShutterTest, InitialisesTheControllerAndHomes) {
    Make();
    ASSERT_TRUE(Homed());
    const std::vector<std::string> expected = {"EM=2",
                                               R"(PR \"<\";)",
                                               R"(PR PN, \">\";)",
                                               "S1=0,0,0",
                                               "S2=0,0,0",
                                               "S3=0,0,0",
                                               "S4=0,0,0",
                                               "S3=1,1,1",
                                               "S4=5,0,1",
                                               "D3=20",
                                               "D4=175",
                                               "EE=1",
                                               "ES=1",
                                               "VI=500",
                                               "VM=20000",
                                               "A=10000",
                                               "D=40000",
                                               "HC=10",
                                               "RC=50",
                                               R"(PR \"<\", P1, \">\";)",
                                               R"(PR \"<\", P1, \">\";)",
                                               R"(PR \"<\", EF, \">\";)",
                                               R"(PR \"<\", P2, \">\";)"};
    const auto seen = Commands();
    // Fatal on purpose: with fewer commands the range built in the next check would run past the
    // end of seen.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);
    EXPECT_EQ(controller.Count(Cmd("HM 1")), 1);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: MDrive detected at com port 11, PartNo: MDI1FRD17"));
    EXPECT_FALSE(shutter->HasError());
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::Blocked);
}

TEST_F(StepperShutterTest, CreatesMissingPositionVariables) {
    Make(R"({"no_vars": true})");
    ASSERT_TRUE(Homed());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: MDriveCalibShutter: Creating position variables."));
    EXPECT_EQ(controller.Count(Cmd("VA P3=4096")), 1);
    EXPECT_EQ(controller.Count(Cmd("VA P14=12288")), 1);
    EXPECT_FALSE(testsupport::HasTraceContaining("Could not read positions"));
}

// With P3 at 0 the move to Alu ends on the counter value that reads as Open. Requested and found
// position then differ, which is what the PosIdx0 warning reports.
TEST_F(StepperShutterTest, MovesAndTheirPositions) {
    // P1 = P2 = P3 = 0: the counter at 0 reads as Open after any move but to Blocked.
    Make(R"({"vars": {"P3": 0}})");
    ASSERT_TRUE(Homed());
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Open));
    ASSERT_TRUE(WaitUntil([&] { return controller.Count(Cmd("MA P2")) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return shutter->GetPosition() == CalibShutter::Open; }));
    EXPECT_FALSE(testsupport::HasTraceContaining("PosIdx0"));
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(WaitUntil([&] { return controller.Count(Cmd("MA P3")) == 1; }));
    // Waits for the end of the move, not for a position: it reads Open before and after, so
    // waiting for Open would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return !shutter->IsMoving(); }));
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::Open);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: MDriveCalibShutter: PosIdx0 after LastGotoPosition = 2!"));
    // An invalid position is still answered with true and shows up in the trace alone; false is
    // what a shutter in error returns.
    EXPECT_TRUE(shutter->GotoPosition(7));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: MDriveCalibShutter: Move to invalid position 7!"));
}

// The 400 ms move keeps homing running while the request and the stop arrive, so Homed is not
// called here. The request is accepted at once but held back.
TEST_F(StepperShutterTest, RequestWhileHomingWaitsForTheNextErrorCheck) {
    Make(R"({"move_ms": 400})");
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    shutter->Stop();  // homing: nothing sent
    // Homing has ended once the controller's top speed is set back.
    ASSERT_TRUE(WaitUntil([&] { return controller.Count(Cmd("VM=20000")) == 2; }));
    // Gives a move sent directly at the end of homing time to show up in the log, so that the zero
    // count below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(controller.Count(Cmd("MA P3")), 0);
    // Searches for the bare escape text, so a stop sent alone or together with other characters
    // would be found.
    EXPECT_EQ(controller.Count("u001b"), 0);
    EXPECT_FALSE(shutter->HasError());
    EXPECT_TRUE(WaitUntil([&] { return controller.Count(Cmd("MA P3")) == 1; }));
}

TEST_F(StepperShutterTest, HomingErrorBelowEightyCountsAsHomed) {
    // The homing move lasts long enough that the check right after the homing command
    // still finds it running on a loaded machine; the error appears when it ends.
    Make(R"({"home_error": 79, "move_ms": 1000})");
    ASSERT_TRUE(Homed());
    EXPECT_FALSE(testsupport::HasTraceContaining("Homing canceled"));
}

// Two ways to lose the controller, a stopped port and one that does not answer, must look the same
// from outside. Both run in one fixture, so each pass has to rebuild what it took down.
TEST_F(StepperShutterTest, LostControllerIsAnError) {
    struct Case {
        const char* name;
        bool withController;
        const char* control;
    };
    for (const Case& c :
         {Case{"no port", false, "{}"}, Case{"silent", true, R"({"silent": true})"}}) {
        SCOPED_TRACE(c.name);
        // The old shutter goes before ClearAll and before the port stops, so whatever it reports
        // on closing is not taken for this case's result.
        shutter.reset();
        testsupport::ClearAll();
        if (!c.withController) pair.Stop();
        Make(c.control, c.withController);
        EXPECT_TRUE(StepperRaised(154));
        EXPECT_TRUE(shutter->HasError());
        EXPECT_EQ(shutter->GetState(), 7);
        EXPECT_EQ(shutter->GetPosition(), CalibShutter::Undefined);
        EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));
        // Stopped so that the next Make can start it afresh; the first case had none running.
        if (c.withController) controller.Stop();
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(11);
    }
}

// Nothing is polled here: the first HasError after the controller falls silent must already report
// it.
TEST_F(StepperShutterTest, ControllerFallingSilentReadsAsError) {
    Make();
    ASSERT_TRUE(Homed());
    controller.Control(R"({"silent": true})");
    EXPECT_TRUE(shutter->HasError());
    EXPECT_EQ(shutter->GetState(), CalibShutter::Fault);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: MDriveCalibShutter: Timeout while waiting for response!"));
}

// Only an answered step counter tells where the shutter stands: without an answer, with a
// text that is no number or one beyond the controller's range the position is unknown and
// the shutter in error, until the controller answers again.
TEST_F(StepperShutterTest, PositionComesOnlyFromAnAnsweredCounter) {
    // Set on the class, so it has to come before Make; the next SetUp puts 1000 back. The shorter
    // time keeps the many unanswered reads from adding up.
    MDriveCalibShutter::SetAnswerTimeout(300);
    Make();
    ASSERT_TRUE(Homed());
    // Besides full silence, mute leaves single queries unanswered and raw replaces an answer:
    // 4294967296 is 2^32, one more than 32 bits hold, and "?" is no number.
    struct Case {
        const char* control;
        int goTo;  // where the shutter stands when the controller stops answering
    };
    for (const Case& c : {Case{R"({"silent": true})", CalibShutter::Blocked},
                          Case{R"({"silent": true})", CalibShutter::Open},
                          Case{R"({"mute": ["P"]})", CalibShutter::Open},
                          Case{R"({"mute": ["MV"]})", CalibShutter::Blocked},
                          Case{R"({"raw": {"P": "4294967296"}})", CalibShutter::Blocked},
                          Case{R"({"raw": {"P": "?"}})", CalibShutter::Open}}) {
        SCOPED_TRACE(testing::Message() << c.control << " at " << c.goTo);
        // Moves only when needed. Homing leaves the shutter at Blocked, so the first case stays,
        // the second moves to Open, the third stays, the fourth goes back, the fifth stays and the
        // sixth moves to Open again.
        if (shutter->GetPosition() != c.goTo) {
            ASSERT_TRUE(shutter->GotoPosition(c.goTo));
            ASSERT_TRUE(WaitUntil([&] { return shutter->GetPosition() == c.goTo; }));
        }
        // Makes sure that the error seen below comes from this case and not from the one before.
        ASSERT_FALSE(shutter->HasError());
        controller.Control(c.control);
        EXPECT_EQ(shutter->GetPosition(), CalibShutter::Undefined);
        EXPECT_STREQ(CalibShutter::GetPositionName(shutter->GetPosition()), "Undefined");
        EXPECT_TRUE(shutter->HasError());
        EXPECT_TRUE(shutter->HasError());  // still unknown: no answer has come since
        controller.Control("{}");
        // The position is read before HasError because an answered counter is what ends the error.
        // No move was sent, so the old position must come back.
        EXPECT_EQ(shutter->GetPosition(), c.goTo);
        EXPECT_FALSE(shutter->HasError());
    }
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: MDriveCalibShutter: Response '4294967296' is out of range!"));
}

}  // namespace

namespace {

// Homed is not awaited: the frame arrives while the constructor is talking to the controller, and
// the shutter ends with the same event 154 as for a lost controller.
TEST_F(StepperShutterTest, OversizedFrameIsDropped) {
    Make(R"({"oversized": true})");
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: MDriveCalibShutter: Receiving oversized frame (len = 2044)!"));
    EXPECT_TRUE(StepperRaised(154));
    EXPECT_TRUE(shutter->HasError());
}

}  // namespace
