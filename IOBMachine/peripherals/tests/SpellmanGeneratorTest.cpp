// The TCP high-voltage generator against the simulated generator on loopback, with a
// recording stand-in for the I/O board's enable output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "IOBMachine/peripherals/tests/BoardOutput.h"
#include "platform/net/Net.h"
#include "simulators/generator/HvGeneratorRig.h"

using testsupport::HasTraceContaining;

namespace spellman_test {

using testsupport::BoardOutput;

// Events with the text argument of event 303 and the four values of event 305.
struct Event {
    // Only the two codes that CaptureEvent decodes fill text or values; for other codes, and for a
    // clear, they stay empty and zero.
    int code;
    int flags;
    std::string text;
    double values[4];
};
// Every access to the list below takes this lock, so an event reported from another thread cannot
// collide with a test reading or clearing it.
std::mutex g_spellmanEventLock;
std::vector<Event> g_spellmanEvents;

// The signature has to match EventSinkFn, since the fixture installs this function as the event
// sink. The callbacks and the unnamed int are not recorded.
void CaptureEvent(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn, int,
                  void* context, ...) {
    Event e{code, flags, {}, {}};
    va_list args;
    va_start(args, context);
    // The variable arguments carry no type information, so they are read only where code and flags
    // tell what was passed. A clear is taken to bring none, and reading an argument that is absent
    // would be undefined.
    if (code == EVENT_NORVO_GENERATOR_REPORTED_PROBLEM && flags != EVENT_CLEAR)
        e.text = va_arg(args, const char*);
    if (code == EVENT_GENERATOR_SETPOINT_NOT_SET && flags != EVENT_CLEAR)
        for (double& v : e.values) v = va_arg(args, double);
    va_end(args);
    std::lock_guard<std::mutex> g(g_spellmanEventLock);
    g_spellmanEvents.push_back(e);
}

// Returns copies in order of arrival, so a test can inspect them without holding the lock while
// further events come in.
std::vector<Event> Events(int code) {
    std::lock_guard<std::mutex> g(g_spellmanEventLock);
    std::vector<Event> out;
    for (const Event& e : g_spellmanEvents)
        if (e.code == code) out.push_back(e);
    return out;
}

// A loopback port on which nothing listens.
uint16_t DeadPort() {
    plat::net::Listener l;
    // Bind with port 0 takes a free port, and the listener ends with the function without ever
    // listening. The fallback is 1 and not 0, because Make reads 0 as the simulator's port.
    if (!l.Create() || !l.Bind("127.0.0.1", 0)) return 1;
    return l.LocalPort();
}

using testsupport::WaitUntil;

class SpellmanGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Traces and captured events are global and outlive a test; without this a test could be
        // satisfied by lines from the one before.
        testsupport::ClearAll();
        {
            std::lock_guard<std::mutex> g(g_spellmanEventLock);
            g_spellmanEvents.clear();
        }
        ASSERT_TRUE(rig_.Start());
    }
    // timeoutMs: the serial number's reply ends with this silence, and every other answer
    // must come within it: long enough for a loaded machine's simulator (300 ms lost the
    // first connection now and then), short enough to keep the tests quick.
    std::unique_ptr<SpellmanGenerator> Make(uint16_t port = 0, std::string logFolder = "",
                                            int timeoutMs = 1000) {
        SpellmanGenerator::Settings s;
        s.ipAddress = "127.0.0.1";
        // Zero stands for the simulator; the tests of an unreachable generator pass DeadPort()
        // instead.
        s.port = port ? port : rig_.Port();
        s.logFolder = std::move(logFolder);
        s.timeoutMs = timeoutMs;
        // The generator keeps a pointer to board_ and a callback into this fixture, so it must not
        // outlive the test; the tests hold it in a local variable. The callback reads b19_ when
        // called, so a test can change the flag after construction.
        return std::make_unique<SpellmanGenerator>(
                &board_, [this] { return b19_.load(); }, s);
    }
    // The start is clamped to the list's size, so a count taken before the list was cleared gives
    // an empty result and not an invalid range.
    std::vector<std::string> CommandsAfter(size_t from) {
        auto all = rig_.Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                        all.end());
    }

    // Declared first and therefore destroyed last: the capture stays installed until the simulator
    // and the board are gone.
    testsupport::SinkOverride<EventSinkFn> events_{EventSink, &CaptureEvent};
    sim::HvGeneratorRig rig_;
    BoardOutput board_;
    // Atomic because the generator may ask for it from another thread while a test sets it.
    std::atomic<bool> b19_{false};
};

TEST_F(SpellmanGeneratorTest, ConnectSendsWatchdogOffAndSetpointsAndLogsInformation) {
    auto gen = Make();
    ASSERT_TRUE(gen->IsConnected());
    const auto c = rig_.Commands();
    // Guards the indexing below. Only the first three commands are fixed, as the model and serial
    // number queries follow on the same connection.
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], "WDTE 0");
    EXPECT_EQ(c[1], "VREF 0");
    EXPECT_EQ(c[2], "IREF 0");
    EXPECT_TRUE(HasTraceContaining("NOTE: SP Generator Model: XRB160"));
    EXPECT_TRUE(HasTraceContaining("NOTE: SP Generator Serial number: SN-4711"));
    // The peer takes only whole frames (STX, command, ";" CR LF) and logs any other as malformed.
    for (const auto& command : c) EXPECT_EQ(command.rfind("malformed", 0), std::string::npos);
}

TEST_F(SpellmanGeneratorTest, SetKVMAProgramsScaledSetpointsAndChecksThem) {
    auto gen = Make();
    const size_t before = rig_.Commands().size();
    gen->SetKVMA(60.0, 0.85);
    // Voltage goes out in tenths of a kilovolt and current in microamperes: 60.0 kV becomes 600
    // and 0.85 mA becomes 850. VSET and ISET then read both back for the check.
    const std::vector<std::string> expected = {"VREF 600", "IREF 850", "VSET", "ISET"};
    EXPECT_EQ(CommandsAfter(before), expected);
    EXPECT_DOUBLE_EQ(gen->GetVoltageSetpoint(), 60.0);
    EXPECT_DOUBLE_EQ(gen->GetCurrentSetpoint(), 0.85);
    const auto e = Events(EVENT_GENERATOR_SETPOINT_NOT_SET);
    // Exactly one event, and it is a clear: setpoints that were taken withdraw the warning, and
    // connecting reported nothing under this code.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].flags, EVENT_CLEAR);
    EXPECT_TRUE(gen->CheckKVMA());
}

// Seasoning runs with the enable output on and ends with it off and the setpoints sent again;
// without the generator the output is never switched on.
TEST_F(SpellmanGeneratorTest, SeasoningSwitchesTheEnableOutputWithTheRun) {
    auto gen = Make();
    gen->SetKVMA(60.0, 0.5);
    // ISET is the last command of SetKVMA. Once it has arrived, the list can be cleared without a
    // late command slipping into the next comparison.
    ASSERT_TRUE(rig_.WaitForCommand("ISET"));
    rig_.ClearCommands();
    gen->StartSeasoning(2);
    ASSERT_TRUE(rig_.WaitForCommand("STS 2"));
    // An exact list: old faults are cleared before the run starts, and the argument 2 is passed on
    // unchanged.
    EXPECT_EQ(rig_.Commands(), (std::vector<std::string>{"CLR", "STS 2"}));
    EXPECT_TRUE(board_.Output());
    EXPECT_EQ(gen->GetSeasoningState(), 0);
    // Leaves out anything the state query sent, so the next comparison sees only what
    // StopSeasoning does.
    rig_.ClearCommands();
    gen->StopSeasoning();
    ASSERT_TRUE(rig_.WaitForCommand("IREF 500"));
    // Stopping repeats the setpoints from before the run: 60.0 kV as 600 and 0.5 mA as 500.
    EXPECT_EQ(rig_.Commands(), (std::vector<std::string>{"STPS", "VREF 600", "IREF 500"}));
    EXPECT_EQ(board_.Edges(), (std::vector<bool>{true, false}));

    // This second generator drives the same board_, so an unchanged list of edges proves that it
    // never touched the output.
    auto unreachable = Make(DeadPort());
    unreachable->StartSeasoning(1);
    EXPECT_EQ(board_.Edges(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(HasTraceContaining("ERROR: SP Generator: Seasoning not started"));
}

TEST_F(SpellmanGeneratorTest, SetpointsNotTakenWarnAndRaiseOnlyWithB19) {
    auto gen = Make();
    // The simulator now ignores new setpoints, so the values read back stay at the 0 sent on
    // connecting and differ from those asked for.
    rig_.Control(R"({"stuck": true})");
    gen->SetKVMA(60.0, 0.5);
    EXPECT_TRUE(HasTraceContaining("WARNING: SP Generator: Voltage and Current could not be set. "
                                   "Setpoint: 60.0 kV, 0.50 mA, actual values: 0.0 kV, 0.00 mA."));
    // With b19_ false the mismatch is only traced; the same mismatch becomes an event once the
    // flag is set.
    EXPECT_TRUE(Events(EVENT_GENERATOR_SETPOINT_NOT_SET).empty());
    b19_ = true;
    // Other setpoints than before, so the values in the event can only come from this call.
    gen->SetKVMA(70.0, 0.4);
    const auto e = Events(EVENT_GENERATOR_SETPOINT_NOT_SET);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].flags, EVENT_FLAGS_RAISE);
    // The event's values are the wanted voltage and current, followed by the actual voltage, still
    // 0.0.
    EXPECT_DOUBLE_EQ(e[0].values[0], 70.0);
    EXPECT_DOUBLE_EQ(e[0].values[1], 0.4);
    EXPECT_DOUBLE_EQ(e[0].values[2], 0.0);
}

TEST_F(SpellmanGeneratorTest, RepliesAreParsedAndBadOnesFail) {
    auto gen = Make();
    struct Case {
        const char* control;
        // A pointer to the getter, so one table can pair each faulty reply with the query that
        // receives it.
        double (SpellmanGenerator::*query)();
        double expected;
        const char* errorLine;  // null: none expected
    } cases[] = {
            {R"({"raw": {"VSET": "\u0002245\n"}})", &SpellmanGenerator::GetVoltageSetpoint, 24.5,
             nullptr},
            {R"({"raw": {"HVON": "\u00021234,56\n"}})", &SpellmanGenerator::GetXRayOnHours, 1234.56,
             nullptr},
            {R"({"raw": {"VMON": "245\n"}})", &SpellmanGenerator::GetActualVoltage, -1,
             "ERROR: SP Generator: Receiving unknown msg <245"},
            {R"({"raw": {"IMON": "\u0002abc\n"}})", &SpellmanGenerator::GetActualCurrent, -1,
             "ERROR: SP Generator: GetActualCurrent() recv failed!"},
            {R"({"raw": {"HVOF": "\u00027\n"}})",
             &SpellmanGenerator::GetXRayOffHoursSincelastSeasoning, -1,
             "ERROR: SP Generator: GetXRayOffHoursSincelastSeasoning() recv failed!"},
            // Hours past int are refused, not read as sscanf would (undefined).
            {R"({"raw": {"HVON": "\u00022147483647,0\n"}})", &SpellmanGenerator::GetXRayOnHours,
             2147483647.0, nullptr},
            {R"({"raw": {"HVON": "\u00022147483648,0\n"}})", &SpellmanGenerator::GetXRayOnHours,
             -1, "ERROR: SP Generator: GetXRayOnHours() recv failed!"},
            {R"({"raw": {"HVON": "\u00020,4294967295\n"}})", &SpellmanGenerator::GetXRayOnHours,
             -1, "ERROR: SP Generator: GetXRayOnHours() recv failed!"},
            {R"({"raw": {"HVON": "\u000299999999999999999999,1\n"}})",
             &SpellmanGenerator::GetXRayOnHours, -1,
             "ERROR: SP Generator: GetXRayOnHours() recv failed!"},
            {R"({"raw": {"HVON": "\u0002NaN,1\n"}})", &SpellmanGenerator::GetXRayOnHours, -1,
             "ERROR: SP Generator: GetXRayOnHours() recv failed!"},
            {R"({"raw": {"HVON": "\u0002\n"}})", &SpellmanGenerator::GetXRayOnHours, -1,
             "ERROR: SP Generator: GetXRayOnHours() recv failed!"},
            {R"({"raw": {"HVON": "\u00020,100\n"}})", &SpellmanGenerator::GetXRayOnHours, 1.0,
             nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Several cases expect the same error line; without clearing, an earlier case could
        // satisfy a later one.
        testsupport::ClearTrace();
        rig_.Control(c.control);
        // unique_ptr has no ->* operator, hence the plain pointer.
        EXPECT_DOUBLE_EQ((gen.get()->*c.query)(), c.expected);
        if (c.errorLine) { EXPECT_TRUE(HasTraceContaining(c.errorLine)); }
        // A reply that arrives but cannot be parsed fails only that query. The connection stays
        // up, unlike after a time-out or a closed socket.
        EXPECT_TRUE(gen->IsConnected());
    }
    // The version comes back without the STX in front and the ";" CR LF behind.
    rig_.Control(R"({"raw": {"FREV": "\u0002V1.2;\r\n"}})");
    EXPECT_EQ(gen->GetFirmwareVersion(), "V1.2");
}

TEST_F(SpellmanGeneratorTest, SwitchingOnAndOffGoesWithTheEnableOutput) {
    auto gen = Make();
    const size_t before = rig_.Commands().size();
    EXPECT_EQ(gen->SetXRays(true), 0);
    bool on = false;
    EXPECT_EQ(gen->IsXRayOn(on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(gen->GetLastXRayState(), 1);
    EXPECT_EQ(gen->SetXRays(false), 0);
    EXPECT_EQ(gen->IsXRayOn(on), 0);
    EXPECT_FALSE(on);
    // Switching on sends CLR and ENBL 1; switching off sends ENBL 0, then reads the fault and
    // clears it. Each IsXRayOn adds one STAT.
    const std::vector<std::string> expected = {"CLR", "ENBL 1", "STAT", "ENBL 0",
                                               "FLT", "CLR",    "STAT"};
    EXPECT_EQ(CommandsAfter(before), expected);
    EXPECT_TRUE(rig_.WaitForCommand("STAT"));
    EXPECT_EQ(board_.Edges(), (std::vector<bool>{true, false}));
}

TEST_F(SpellmanGeneratorTest, RefusingBoardLeavesOutputOffAndSendsNoEnable) {
    auto gen = Make();
    board_.RefuseOn(29);
    const size_t before = rig_.Commands().size();
    // The board's refusal code is handed back unchanged, so the caller sees why the output stayed
    // off.
    EXPECT_EQ(gen->SetXRays(true), 29);
    EXPECT_FALSE(board_.Output());
    // The single edge is an off: after the refusal the output is still driven to its off state.
    EXPECT_EQ(board_.Edges(), std::vector<bool>{false});
    for (const auto& c : CommandsAfter(before)) EXPECT_NE(c, "ENBL 1");
}

TEST_F(SpellmanGeneratorTest, UnreachableAtStartFailsAtOnceAndRaises302OnlyWithB19) {
    for (bool b19 : {false, true}) {
        SCOPED_TRACE(b19);
        {
            std::lock_guard<std::mutex> g(g_spellmanEventLock);
            g_spellmanEvents.clear();
        }
        b19_ = b19;
        auto gen = Make(DeadPort());
        EXPECT_FALSE(gen->IsConnected());
        // Without a connection the queries return values of their own for failure: -1 for
        // measurements, 40000 for the fault code and "n/a" for text.
        EXPECT_DOUBLE_EQ(gen->GetVoltageSetpoint(), -1);
        EXPECT_DOUBLE_EQ(gen->GetXRayOnHours(), -1);
        EXPECT_EQ(gen->GetFault(), 40000);
        EXPECT_EQ(gen->GetModelNumber(), "n/a");
        // Starts as true to show that the failed query overwrites it with false and does not leave
        // the old state standing.
        bool on = true;
        EXPECT_EQ(gen->IsXRayOn(on), 1167);
        EXPECT_FALSE(on);
        // 2 marks an unknown state, as distinct from the 1 stored after a successful query found
        // X-rays on.
        EXPECT_EQ(gen->GetLastXRayState(), 2);
        EXPECT_EQ(gen->SetXRays(true), 21);
        EXPECT_FALSE(board_.Output());
        const auto raised = Events(EVENT_NORVO_GENERATOR_NOT_REACHABLE);
        // Compares both ways: a raise must be there with b19 true and must not be the first such
        // event with b19 false.
        EXPECT_EQ(!raised.empty() && raised[0].flags == EVENT_RAISE, b19);
    }
    // Off edges are allowed, since failures switch the output off; an on edge in either round is
    // not.
    for (bool edge : board_.Edges()) EXPECT_FALSE(edge);
}

TEST_F(SpellmanGeneratorTest, FaultSequenceRaisesRememberedTextAndClears) {
    auto gen = Make();
    // The simulator answers successive FLT reads from this list: 1 is the high temperature, 2 the
    // arc, and the repeated 2 is the last one read before CLR.
    rig_.Control(R"({"faults": [1, 2, 2]})");
    const size_t before = rig_.Commands().size();
    gen->ReportStatus();
    // CLR ends the sequence, so traces, events and commands are complete once it has been seen.
    EXPECT_TRUE(rig_.WaitForCommand("CLR"));
    EXPECT_TRUE(HasTraceContaining("ERROR: SP Generator: High temperature!"));
    EXPECT_TRUE(HasTraceContaining("WARNING: SP Generator: ARC fault!"));
    const auto e = Events(EVENT_NORVO_GENERATOR_REPORTED_PROBLEM);
    ASSERT_EQ(e.size(), 2u);
    for (const auto& ev : e) {
        EXPECT_EQ(ev.flags, EVENT_FLAGS_RAISE);
        // Both events carry the first fault's text, although the arc was reported after it.
        EXPECT_EQ(ev.text, "High temperature!");
    }
    const std::vector<std::string> expected = {"FLT", "FLT", "FLT", "CLR"};
    EXPECT_EQ(CommandsAfter(before), expected);
}

// A generator that answers FLT with other codes without end: the list ends at its bound,
// with a line, and the faults are cleared.
TEST_F(SpellmanGeneratorTest, AFaultListThatNeverEndsIsReadOnlyToItsBound) {
    auto gen = Make();
    std::string faults;
    // Builds "1, 2, 1, 2, ..." with 200 entries: neighbouring codes always differ, so no repeat
    // ends the list, and it is far longer than the 64 reads allowed.
    for (int i = 0; i < 200; ++i) faults += i ? (i % 2 ? ", 2" : ", 1") : "1";
    rig_.Control(R"({"faults": [)" + faults + "]}");
    const size_t before = rig_.Commands().size();
    gen->ReportStatus();
    EXPECT_TRUE(rig_.WaitForCommand("CLR"));
    EXPECT_TRUE(HasTraceContaining("ERROR: SP Generator: The fault list did not end after 64 reads"));
    const auto commands = CommandsAfter(before);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "FLT"), 64);
}

// A peer gone mid-reply, silence and an endless reply: each fails with an error line, ends
// X-rays through the enable output, and the reconnect re-sends the kept setpoints.
TEST_F(SpellmanGeneratorTest, BadPeerEndsXRaysAndReconnectRestoresSetpoints) {
    struct Case {
        const char* control;
        const char* errorLine;
    } cases[] = {
            {R"({"close_on": "STAT", "silent": ["STAT"]})",
             "ERROR: SP Generator: RecvResponse: bytesReceived <= 0"},
            {R"({"silent": ["STAT"]})", "ERROR: SP Generator: RecvResponse 1: LastError"},
            {R"({"raw": {"STAT": "\u0002000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"}})",
             "ERROR: SP Generator: RecvResponse: no end of reply within 127 bytes"},
    };
    auto gen = Make();
    // Every round's reconnect must send these again, as VREF 800 and IREF 300.
    gen->SetKVMA(80.0, 0.3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        testsupport::ClearTrace();
        // The round before ended in a reconnect, and switching X-rays on needs a working
        // connection.
        ASSERT_TRUE(WaitUntil([&] { return gen->IsConnected(); }));
        ASSERT_EQ(gen->SetXRays(true), 0);
        ASSERT_TRUE(board_.Output());
        // Set only after X-rays are on, so the disturbed STAT is the first thing to fail. The last
        // case's reply has no line end, so only the length bound can stop the reading.
        rig_.Control(c.control);
        // The first connection sent the same commands; after clearing, the waits below can only be
        // met by the reconnect.
        rig_.ClearCommands();
        bool on = true;
        EXPECT_EQ(gen->IsXRayOn(on), 1167);
        EXPECT_TRUE(HasTraceContaining(c.errorLine));
        EXPECT_TRUE(HasTraceContaining("ERROR: SP Generator: GetXRayState() recv failed!"));
        // The failed query itself has switched the output off by the time it returns, without
        // waiting for a reconnect.
        EXPECT_FALSE(board_.Output());
        // Gives back normal answers before the reconnect is awaited; its own checks would fail
        // otherwise.
        rig_.Control("{}");
        EXPECT_TRUE(rig_.WaitForCommand("WDTE 0"));
        EXPECT_TRUE(rig_.WaitForCommand("VREF 800"));
        EXPECT_TRUE(rig_.WaitForCommand("IREF 300"));
        // This trace line comes from the reconnect's setpoint check, so it shows more than that
        // the commands were sent.
        EXPECT_TRUE(WaitUntil(
                [] { return HasTraceContaining("NOTE: SP Generator Reconnect: Setpoints ok."); }));
    }
}

TEST_F(SpellmanGeneratorTest, TemperatureLogKeepsOneHeaderPerDayAndDropsOldLogs) {
    testsupport::ScratchFolder logs{"hvgen-logs"};
    const auto old = logs.Path() / "Generator_temperature_log_20000101.csv";
    const auto other = logs.Path() / "other.csv";
    std::ofstream(old) << "x\n";
    std::ofstream(other) << "x\n";
    // Both files get the same age of 15 days, so the name alone decides which one is removed. The
    // times are set after the streams have closed, as a later write would renew them.
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() -
                                                  std::chrono::hours(24 * 15));
    std::filesystem::last_write_time(other, std::filesystem::file_time_type::clock::now() -
                                                    std::chrono::hours(24 * 15));
    // Created and destroyed at once, so the generator below finds the day's log already there and
    // must not write a second header.
    Make(0, logs.Path().string()).reset();
    // The logged temperature is an answer: the machine's time-out, so a loaded machine's
    // simulator answers in time.
    auto gen = Make(0, logs.Path().string(), 1500);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(other));
    // All 481 calls together leave one data line, so a temperature is logged only once in many
    // triggers.
    for (int i = 0; i < 481; ++i) EXPECT_EQ(gen->TriggerWatchdog(), 0);
    // Ends the generator before the log is read, so nothing is still being written to it.
    gen.reset();
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path())) {
        // rfind with position 0 tests for the prefix, which skips other.csv.
        if (entry.path().filename().string().rfind("Generator_temperature_log_", 0) != 0) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Date / Time;Celsius;Fahrenheit");
    // 34.50 degrees Celsius is 34.5 * 9 / 5 + 32 = 94.10 Fahrenheit. The leading semicolon ties
    // the match to the column after the time.
    EXPECT_NE(lines[1].find(";34.50;94.10"), std::string::npos) << lines[1];
}

}  // namespace spellman_test
