// Lines framed from the data port of the simulated network detector module.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "detectors/link/DiodeLineReceiver.h"
#include "platform/net/Net.h"
#include "platform/text/Text.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

// The receiver handing its lines to a detector, as a data channel does.
struct Channel {
    // Subscribing passes this, so the Channel has to stay at its address and outlive its use of
    // the receiver.
    explicit Channel(CVNQ::Detector* d) : detector(d) {
        receiver.Mask = 0x3FFF;
        receiver.NewLine.Subscribe(this, &Channel::OnLine);
    }
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
        for (size_t k = 1; k < args->Diodes->size(); ++k)
            if ((*args->Diodes)[k] != ((3 * args->LineId + k) & 0x3FFF)) ++wrongValues;
        if (args->Diodes->size() != detector->Info.TotalDiodes) ++wrongLength;
        detector->OnNewLine(args->LineId, *args->Diodes);
    }
    // Reads until `lines` lines came, the peer closed or 20 s passed; false on a close.
    bool ReadUntil(plat::net::Socket& data, uint64_t lines) {
        // TCP keeps no line borders, so one read may end inside a line; the receiver has to join
        // the pieces.
        uint8_t buffer[1536];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The count is the detector's total, not that of this call: after 50 lines from an earlier
        // connection, a target of 120 waits for 70 more.
        while (detector->Counters.TotalLines < lines && std::chrono::steady_clock::now() < end) {
            const ssize_t got = ::recv(data.Handle(), buffer, sizeof buffer, 0);
            if (got == 0) return false;
            if (got > 0) receiver.Receive(buffer, int32_t(got));
        }
        // Running out of time returns true as well, so a caller has to check TotalLines before it
        // relies on the lines being there.
        return true;
    }
    CVNQ::Detector* detector;
    Detector::DiodeLineReceiver receiver;
    uint64_t wrongValues = 0, wrongLength = 0;
};

class DetModuleStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start());
        detector = interface.Add();
        // 4 modules of 64 give the 256 diodes that OnLine compares with each line's length;
        // ApplyModuleGeometry has to run after both fields are set.
        detector->Info.NumberOfModules = 4;
        detector->Info.DiodesPerModule = 64;
        detector->Info.ApplyModuleGeometry();
        Utils::Log().Clear();
        Utils::Log().Open();
    }
    void TearDown() override {
        Utils::Log().Close();
        Utils::Log().Clear();
    }
    plat::net::Socket Connect(uint16_t port) {
        int error = 0;
        plat::net::Socket s = plat::net::ConnectTcp(rig.Host(), port, 5000, &error);
        EXPECT_TRUE(s.Valid()) << error;
        // With this timeout a silent peer makes recv return -1, and ReadUntil gets to look at its
        // deadline again instead of blocking.
        plat::net::SetTimeouts(s, 200);
        return s;
    }
    void StartScanning(plat::net::Socket& command) {
        const std::string text = "DetectorScanning=1\r\n";
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that ends the
        // process. The ASSERT leaves just this helper; the test itself runs on.
        ASSERT_EQ(::send(command.Handle(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const auto& l : Utils::Log().Lines()) {
            const std::string line = plat::WideToUtf8(l);
            // Cuts off the prefix up to the first "] ". A later one, as in "LINE ERROR[1]
            // DROPPED", stays in the text.
            out.push_back(line.substr(line.find("] ") + 2));
        }
        return out;
    }

    sim::DetModuleRig rig;
    // The interface keeps the address of the sink, so the sink is declared first and destroyed
    // last.
    probixtest::RecordingSink sink;
    probixtest::FakeInterface interface{&sink};
    CVNQ::Detector* detector = nullptr;
};

TEST_F(DetModuleStreamTest, GapInTheLineNumbersIsOneErrorWithItsRange) {
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 2000, "skip": [100, 101]})");
    plat::net::Socket data = Connect(rig.DataPort());
    plat::net::Socket command = Connect(rig.CommandPort());
    Channel channel(detector);
    StartScanning(command);
    ASSERT_TRUE(channel.ReadUntil(data, 2000));
    EXPECT_EQ(detector->Counters.TotalLines, 2000u);
    EXPECT_EQ(channel.receiver.LineErrors, 1u);
    EXPECT_EQ(channel.receiver.SkippedBytes, 0);
    EXPECT_EQ(channel.wrongValues, 0u);
    EXPECT_EQ(channel.wrongLength, 0u);
    // 2000 lines with two numbers left out run from 0 to 2001.
    EXPECT_EQ(sink.ids.back(), 2001);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "DIODES::LINE ERROR[1] DROPPED LINES[100..101]"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("DIODES::") == 0; }), 1);
}

TEST_F(DetModuleStreamTest, CutConnectionGivesNoHalfLine) {
    rig.Control(R"({"config": "1,4,64,1,4", "lines": 120, "truncate_at": 50})");
    plat::net::Socket data = Connect(rig.DataPort());
    plat::net::Socket command = Connect(rig.CommandPort());
    Channel channel(detector);
    StartScanning(command);
    // The target lies above the 120 lines on offer, so it cannot be met and false can come just
    // from the close.
    EXPECT_FALSE(channel.ReadUntil(data, 1000));  // the module closes after half of line 50
    EXPECT_EQ(detector->Counters.TotalLines, 50u);
    EXPECT_EQ(sink.ids.back(), 49);

    channel.receiver.ResetCounters();  // as before every new connection
    plat::net::Socket again = Connect(rig.DataPort());
    ASSERT_TRUE(channel.ReadUntil(again, 120));
    EXPECT_EQ(detector->Counters.TotalLines, 120u);
    EXPECT_EQ(channel.wrongValues, 0u);
    EXPECT_EQ(channel.wrongLength, 0u);
    EXPECT_EQ(channel.receiver.LineErrors, 0u);
    EXPECT_EQ(sink.ids[50], 50);
}

}  // namespace
