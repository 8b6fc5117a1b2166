// The command and data channels against scripted loopback peers and the simulated module.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "detectors/link/TCPDetectorChannels.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/net/tests/ScriptedPeer.h"

namespace {

using probixtest::Clock;
using probixtest::MsSince;
using probixtest::ClosedPort;

using Chunks = std::vector<std::string>;

// Counts the channel's up and down events. The counters are atomic because a test may poll them
// while the channel raises an event from another thread.
struct Updown {
    void Up(TCPDetectorControl*, EventArgs*) { ++up; }
    void Down(TCPDetectorControl*, EventArgs*) { ++down; }
    std::atomic<int> up{0}, down{0};
};

// Member order matters: the interface is given the sink's address and the detector comes from the
// interface, so each must exist before the next. Channels made inside a test are locals and are
// gone before the detector they point to.
class ControlChannelTest : public ::testing::Test {
protected:
    probixtest::RecordingSink sink;
    probixtest::FakeInterface interface{&sink};
    CVNQ::Detector* detector = interface.Add();
};

TEST_F(ControlChannelTest, RepliesAnswerOnlyTheirCommand) {
    const std::string longValue(3000, '7');
    // The strings of one answer go out as separate pieces. A command without a line here, such as
    // DetectorSilent?, gets an empty list and so no reply at all.
    probixtest::ScriptedPeer peer([&](const std::string& c) -> Chunks {
        if (c == "DetectorScanRate?") return {"DetectorScanRate=800\r\n"};
        if (c == "DetectorDescription?") return {"\r\n"};
        if (c == "DetectorBogus?") return {"DetectorBogus=?\r\n"};
        // The value must be joined from four pieces, and a bare \r is enough to end a reply.
        if (c == "DetectorName?") return {"Detec", "torNa", "me=X-Li", "ne\r"};  // split segments
        if (c == "DetectorLong?") return {"DetectorLong=" + longValue + "\r"};
        if (c == "DetectorMode?") return {"DetectorScanRate=800\r\n"};  // another command's reply
        // The literal is split after \xFF because the D and e that follow are hex digits and would
        // be read as part of the escape.
        if (c == "DetectorScanning=1") return {"\x01\xFF" "DetectorScanning=1\r\n"};
        if (c == "DetectorReboot=0") return {"DetectorReboot=0\r"};
        if (c == "DetectorTemperature?") return {"DetectorTemperature=31.5\r"};
        return {};
    });
    TCPDetectorControl control(detector);
    Updown events;
    // Subscribed before the channel opens, since the up event is expected to have been raised by
    // the time OpenChannel returns.
    control.ConnectionUp.Subscribe(&events, &Updown::Up);
    control.ConnectionDown.Subscribe(&events, &Updown::Down);
    ASSERT_TRUE(control.OpenChannel("127.0.0.1", peer.Port()));
    EXPECT_EQ(events.up.load(), 1);
    EXPECT_NE(control.ConnectTime(), 0u);

    // For a failing case, value is what the caller's string held beforehand: a failed query must
    // leave it untouched.
    struct Case {
        const char* name;
        bool ok;
        std::string value;
        int64_t maxMs;
    };
    const Case cases[] = {
        {"DetectorScanRate", true, "800", 500},
        {"DetectorDescription", false, "preset", 500},  // empty reply fails at once
        {"DetectorBogus", true, "?", 500},
        {"DetectorName", true, "X-Line", 600},
        {"DetectorLong", true, longValue, 600},
        {"DetectorMode", false, "preset", 500},  // another command's reply never answers
        {"DetectorSilent", false, "preset", 1300},
    };
    // The upper bounds tell two kinds of failure apart. DetectorMode gets a wrong reply and must
    // fail within 500 ms, so such a reply ends the wait; DetectorSilent gets nothing and has to
    // sit out the full second.
    for (const Case& c : cases) {
        std::string value = "preset";
        const auto start = Clock::now();
        EXPECT_EQ(control.Query(c.name, value), c.ok) << c.name;
        const int64_t took = MsSince(start);
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_LT(took, c.maxMs) << c.name;
        // Picks out DetectorSilent, the one failing case with a bound above 1000 ms, and checks
        // that the query did not give up early.
        if (!c.ok && c.maxMs > 1000) {
            EXPECT_GE(took, 950) << c.name;
        }
    }
    // The text left here is the wrong reply to DetectorMode?, the query before the silent one:
    // LastReply keeps a reply even when it was refused as an answer.
    EXPECT_EQ(control.LastReply(), "DetectorScanRate=800");  // nothing came for the silent one

    std::string empty;
    EXPECT_FALSE(control.Query("DetectorDescription", empty));
    // After an empty reply LastReply holds the command that was sent, question mark included.
    EXPECT_EQ(control.LastReply(), "DetectorDescription?");

    EXPECT_TRUE(control.SetValue("DetectorScanning", "1"));  // bytes outside the text dropped
    EXPECT_EQ(control.LastReply(), "DetectorScanning=1");
    EXPECT_EQ(control.SendRaw("DetectorReboot=0"), "DetectorReboot=0");
    EXPECT_EQ(control.SendRaw("DetectorTemperature?"), "DetectorTemperature=31.5");
    // The peer does send a line here, but it names DetectorScanRate, so the raw command reports it
    // as no reply.
    EXPECT_EQ(control.SendRaw("DetectorMode?"), "NO REPLY");

    const auto commands = peer.Commands();
    ASSERT_GE(commands.size(), 2u);
    // The first command the peer saw is the first query of the table, so opening the channel sends
    // no command of its own.
    EXPECT_EQ(commands[0], "DetectorScanRate?");

    control.Disconnect();
    EXPECT_EQ(events.down.load(), 1);
    EXPECT_FALSE(control.Online());
    // Once disconnected, each kind of exchange fails in its own way: SetValue and Query return
    // false, Query leaves the value alone, and SendRaw returns a text that differs from the "NO
    // REPLY" of a connected but silent peer.
    EXPECT_FALSE(control.SetValue("DetectorScanning", "0"));
    std::string value = "kept";
    EXPECT_FALSE(control.Query("DetectorScanRate", value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(control.SendRaw("DetectorScanRate?"), "NOT CONNECTED!");
}

// An assignment expects its whole text echoed, a query its name without the question mark. A bare
// name with no "=" is no answer, even when it equals the expected text.
TEST(ChannelRules, ExpectedReplyOfRawCommands) {
    EXPECT_EQ(TCPDetectorControl::ExpectedOf("DetectorReboot=0"), "DetectorReboot=0");
    EXPECT_EQ(TCPDetectorControl::ExpectedOf("DetectorTemperature?"), "DetectorTemperature");
    EXPECT_TRUE(TCPDetectorControl::Answers("DetectorReboot=0", "DetectorReboot=0"));
    EXPECT_FALSE(TCPDetectorControl::Answers("DetectorReboot", "DetectorReboot"));
    EXPECT_FALSE(TCPDetectorControl::Answers("DetectorMode=2", "DetectorScanRate"));
}

// A completed TCP handshake is not enough for OpenChannel. Accepted() shows that the peer did take
// the connection, yet the attempt must count as one failed connect.
TEST_F(ControlChannelTest, AcceptAndCloseIsAFailedConnect) {
    probixtest::ScriptedPeer peer([](const std::string&) { return Chunks{}; }, 100);
    TCPDetectorControl control(detector);
    const auto start = Clock::now();
    EXPECT_FALSE(control.OpenChannel("127.0.0.1", peer.Port()));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(control.FailedConnects(), 1u);
    EXPECT_FALSE(control.Online());
    EXPECT_GE(peer.Accepted(), 1);
}

TEST_F(ControlChannelTest, NobodyListeningFailsWithinTheSecond) {
    const uint16_t port = ClosedPort();
    TCPDetectorControl control(detector);
    const auto start = Clock::now();
    EXPECT_FALSE(control.OpenChannel("127.0.0.1", port));
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_EQ(control.FailedConnects(), 1u);
}

// Both channels on the simulated module: lines framed and counted, the module killed.
struct LineCounter {
    // Lines may arrive on the channel's thread while the test polls Ids(), so both take the mutex.
    void OnLine(TCPDetectorDiodes*, Detector::NewLineEventArgs* args) {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(args->LineId);
    }
    // Returns a copy, so the caller can examine the ids without holding the lock.
    std::vector<uint16_t> Ids() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
    std::mutex mutex;
    std::vector<uint16_t> ids;
};

TEST_F(ControlChannelTest, BothChannelsOnTheModuleAndItsDeath) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start());
    // The module reports 4 modules of 64 diodes, 256 diodes a line. The same numbers are put into
    // the detector by hand below, because this test compares the DetectorConfig reply but does not
    // apply it.
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 3000})");
    detector->Info.NumberOfModules = 4;
    detector->Info.DiodesPerModule = 64;
    detector->Info.ApplyModuleGeometry();

    TCPDetectorControl control(detector);
    TCPDetectorDiodes diodes(detector);
    Updown events;
    control.ConnectionDown.Subscribe(&events, &Updown::Down);
    LineCounter counter;
    diodes.Receiver.Mask = 0x3FFF;
    // A line travels from the receiver through RelayLine to the channel's own NewLine and on to
    // the counter. Both links are made before Connect so that no early line is missed.
    diodes.Receiver.NewLine.Subscribe(&diodes, &TCPDetectorDiodes::RelayLine);
    diodes.NewLine.Subscribe(&counter, &LineCounter::OnLine);

    ASSERT_TRUE(control.OpenChannel(rig.Host(), rig.CommandPort()));
    std::string config;
    EXPECT_TRUE(control.Query("DetectorConfig", config));
    EXPECT_EQ(config, "1,4,64,1,4");
    ASSERT_TRUE(diodes.Connect(rig.Host(), rig.DataPort()));
    // Connect may return before the channel is online. Scanning is started only after this wait,
    // so the first lines already have a receiver.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return diodes.Online.load(); }))
            << "timed out waiting for the data channel to be online";
    EXPECT_TRUE(control.SetValue("DetectorScanning", "1"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return counter.Ids().size() >= 3000; }))
            << "timed out waiting for 3000 lines (" << counter.Ids().size() << ")";
    EXPECT_EQ(diodes.LinesReceived.load(), 3000u);
    const auto ids = counter.Ids();
    ASSERT_EQ(ids.size(), 3000u);
    // Line ids start at 0, so 3000 lines end with id 2999.
    EXPECT_EQ(ids.back(), 2999);

    rig.Stop();  // killed: both channels see the close
    EXPECT_TRUE(testsupport::WaitUntil([&] { return events.down.load() != 0 && !diodes.Online; }))
            << "timed out waiting for both channels to see the close";
    EXPECT_EQ(events.down.load(), 1);
    EXPECT_FALSE(diodes.Online);
    EXPECT_FALSE(control.IsConnected());
    EXPECT_EQ(control.SendRaw("DetectorScanRate?"), "NOT CONNECTED!");
    // The loss has already raised the down event, and these calls must not raise a second one.
    // They also end the workers before the counter goes: it is declared after the channels and
    // therefore destroyed first.
    control.Disconnect();
    diodes.Disconnect();
    EXPECT_FALSE(control.WorkerRunning());
    EXPECT_FALSE(diodes.WorkerRunning());
    EXPECT_EQ(events.down.load(), 1);
    EXPECT_EQ(diodes.Receiver.LineErrors, 0u);
}

// The module stops answering and streaming mid-measurement, then comes back.
TEST_F(ControlChannelTest, MuteModuleFailsTheExchangeAndResumes) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start());
    // The module falls silent after 400 of its 1000 lines, on the command channel as well as the
    // data channel.
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 1000, "mute_after": 400})");
    TCPDetectorControl control(detector);
    TCPDetectorDiodes diodes(detector);
    LineCounter counter;
    diodes.Receiver.Mask = 0x3FFF;
    diodes.Receiver.NewLine.Subscribe(&diodes, &TCPDetectorDiodes::RelayLine);
    diodes.NewLine.Subscribe(&counter, &LineCounter::OnLine);
    ASSERT_TRUE(control.OpenChannel(rig.Host(), rig.CommandPort()));
    ASSERT_TRUE(diodes.Connect(rig.Host(), rig.DataPort()));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return diodes.Online.load(); }))
            << "timed out waiting for the data channel to be online";
    EXPECT_TRUE(control.SetValue("DetectorScanning", "1"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return counter.Ids().size() >= 400; }))
            << "timed out waiting for the 400 lines before the module falls silent ("
            << counter.Ids().size() << ")";
    // The wait above would also pass with more than 400 lines; the pause gives surplus lines time
    // to show up before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and no more meanwhile
    EXPECT_EQ(counter.Ids().size(), 400u);

    std::string rate = "preset";
    const auto start = Clock::now();
    EXPECT_FALSE(control.Query("DetectorScanRate", rate));  // the keep-alive that must fail
    EXPECT_GE(MsSince(start), 950);
    // "NO REPLY" rather than "NOT CONNECTED!" shows that a failed exchange does not close the
    // connection.
    EXPECT_EQ(control.SendRaw("DetectorTemperature?"), "NO REPLY");
    EXPECT_TRUE(control.IsConnected());  // the connection itself stays up

    // Without mute_after the module answers again and finishes the same measurement: the 400 lines
    // already counted plus 600 more make 1000, not 1400.
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 1000})");
    EXPECT_EQ(control.SendRaw("DetectorTemperature?"), "DetectorTemperature=31.5");
    std::string description;
    EXPECT_TRUE(control.Query("DetectorDescription", description));
    EXPECT_EQ(description, "<root><device><friendlyName>X-Line</friendlyName></device></root>");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return counter.Ids().size() >= 1000; }))
            << "timed out waiting for the 1000 lines after the module came back ("
            << counter.Ids().size() << ")";
    EXPECT_EQ(counter.Ids().size(), 1000u);
    // Both channels are stopped before the error count is read, so it is final.
    control.Disconnect();
    diodes.Disconnect();
    EXPECT_EQ(diodes.Receiver.LineErrors, 0u);
}

}  // namespace
