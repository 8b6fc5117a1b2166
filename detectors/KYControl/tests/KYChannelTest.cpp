// The command channel over TCP, UDP, a serial line and USB against the simulated detectors,
// with the library's error ids, log and sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "detectors/KYControl/command/KYSerial.h"
#include "detectors/KYControl/command/KYSocket.h"
#include "detectors/KYControl/tests/KYTestRig.h"
#include "simulators/kyusb/KyUsbSim.h"

namespace {

using kytest::Callbacks;
using Fault = sim::KyNetSim::Fault;
using Clock = std::chrono::steady_clock;

// Based on the steady clock, so a change of the system time during a test cannot upset the upper
// bounds checked with it.
long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(KYErrors, EveryIdHasItsMessage) {
    // Ids outside the table, here -1 and 42, share the text of id 40. The blank at the end of the
    // text for id 21 is part of the message.
    const std::vector<std::pair<long, std::string>> cases = {
            {0, "Success"},
            {1, "Unknown command channel type"},
            {17, "Command channel return error"},
            {21, "None KYP packet "},
            {28, "Target address is missing"},
            {39, "Gig net image channel receive failed"},
            {40, "ErrorHappen"},
            {-1, "ErrorHappen"},
            {42, "ErrorHappen"},
    };
    // The text is reached in two ways, through GetErrMsg and through the exception that the
    // library throws, and both have to agree.
    for (const auto& [id, text] : cases) {
        EXPECT_EQ(CKYDetector::GetErrMsg(id), text) << id;
        const CKYException e(id);
        EXPECT_EQ(e.id, id);
        EXPECT_STREQ(e.message, text.c_str());
    }
}

// ---------------------------------------------------------------- log

class KYLogTest : public kytest::LogFixture {};

TEST_F(KYLogTest, LinesHaveTheTimeTheLevelAndATabBeforeTheLineFeed) {
    const auto path = folder_ / "own.log";
    {
        // The log lives in a block of its own, so that it is destroyed before the file is read
        // back.
        CLog log(2, true);
        log.SetStore(new CFileLog(path.c_str(), 8192));
        log.Log(2, "[ST,R]");
        // Level 7 has no name; its line carries a substitute text that ends in a colon, which is
        // why the pattern for b has two colons in a row.
        log.Log(7, "odd");
        log.Log(0, "bad");
    }
    std::ifstream in(path);
    std::string a, b, c;
    std::getline(in, a);
    std::getline(in, b);
    std::getline(in, c);
    // The level names are padded on the left to twelve characters: four blanks before "LOG INFO",
    // three before "LOG ERROR". In the raw pattern the tab is a regex escape, in the other two a
    // real tab character; both match the same byte.
    const std::string time = R"(Time : \d\d-\d\d \d\d:\d\d:\d\d ms:\d\d\d : Level : )";
    EXPECT_TRUE(std::regex_match(a, std::regex(time + R"(    LOG INFO : Message : \[ST,R\]\t)"))) << a;
    EXPECT_TRUE(std::regex_match(b, std::regex(time + " LOG NOT IMPLEMENTED CATEGORY :  : Message : odd\t"))) << b;
    EXPECT_TRUE(std::regex_match(c, std::regex(time + "   LOG ERROR : Message : bad\t"))) << c;
}

TEST_F(KYLogTest, AFileAboveTenMebibytesStartsAnewOneBelowIsAppendedTo) {
    for (const auto& [mib, emptied] : {std::pair{11, true}, std::pair{9, false}}) {
        const auto path = folder_ / ("big" + std::to_string(mib) + ".log");
        { std::ofstream(path) << "x"; }
        // Growing the file by resizing saves writing megabytes. The sizes lie on either side of
        // the limit of 10485760 bytes: 11 MiB is 11534336 and 9 MiB is 9437184.
        std::filesystem::resize_file(path, uintmax_t(mib) << 20);
        {
            CLog log(2, true);
            log.SetStore(new CFileLog(path.c_str(), 8192));
            log.Log(2, "line");
        }
        // An emptied file holds just the one new line, well under 200 bytes; an appended one has
        // grown beyond its 9 MiB.
        const auto size = std::filesystem::file_size(path);
        if (emptied)
            EXPECT_LT(size, 200u);
        else
            EXPECT_GT(size, (uintmax_t(mib) << 20));
    }
}

TEST_F(KYLogTest, ConcurrentWritersGiveWholeLines) {
    const auto path = folder_ / "threads.log";
    {
        CLog log(2, true);
        log.SetStore(new CFileLog(path.c_str(), 8192));
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&log, t] {
                // The 40 letters make the lines long enough for a write by another thread in the
                // middle of one to show up in the pattern below.
                for (int i = 0; i < 60; ++i) log.Log(2, log.Format("writer %d line %d %s", t, i, std::string(40, 'w').c_str()).c_str());
            });
        // The writers hold a reference to log, so they must end before the block destroys it.
        for (auto& w : writers) w.join();
    }
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    const std::regex whole(R"(Time : .* : Level :     LOG INFO : Message : writer \d line \d+ w{40}\t)");
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    // Four writers of 60 lines give 240. The count finds lost lines, the pattern finds mixed ones.
    EXPECT_EQ(lines, 240);
}

// ---------------------------------------------------------------- text channel on the network

class KYNetTest : public kytest::NetFixture {};

TEST_F(KYNetTest, TcpAndUdpCarryCommandsAndReplies) {
    StartNet();
    // Type 2 is the TCP channel and type 6 the UDP one; the same steps must give the same results
    // on both.
    for (unsigned long type : {2ul, 6ul}) {
        CKYDetector d;
        Aim(d, type);
        ASSERT_EQ(d.Open(), 1) << type << " " << d.GetLastErrID();
        EXPECT_EQ(d.GetIsMENDRIK(), 0);
        char reply[200] = {};
        EXPECT_EQ(d.SendCommandA("[ST,W,3E8]", reply), 1);
        EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 1);
        // The reply is a status followed by the value: 0 for success, then the 3E8 written one
        // command before.
        EXPECT_STREQ(reply, "[ 0,3E8]");
        EXPECT_EQ(d.GetLastErrID(), 0u);
        sim_.SetFault(Fault::WrongStatus);
        // A status other than success turns into error 17, which reaches the caller by three ways:
        // the return value, the last error and the callback.
        EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 0);
        EXPECT_EQ(d.GetLastErrID(), 17u);
        EXPECT_EQ(Callbacks::Id(), 17);
        EXPECT_EQ(Callbacks::Text(), "Command channel return error");
        // No reply buffer: nothing happens, the last error stays.
        EXPECT_EQ(d.SendCommandA("[ST,R]", nullptr), 0);
        EXPECT_EQ(d.GetLastErrID(), 17u);
        sim_.SetFault(Fault::None);
        d.Close();
        // The second Close meets a channel that is already closed and must do no harm.
        d.Close();
        EXPECT_EQ(d.GetIsOpened(), 0);
    }
    // The log has to show both directions, the command as sent and the reply as received.
    EXPECT_TRUE(Logged("Message : [ST,R]\t\n"));
    EXPECT_TRUE(Logged("Message : [ 0,3E8]\t\n"));
    EXPECT_TRUE(Logged("TCP socket succeed in connectting " + address_));
}

TEST_F(KYNetTest, ChannelTypeThreeIsUnknownAndAClosedChannelRefusesCommands) {
    CKYDetector d;
    d.Close();  // never opened: harmless
    d.SetCallback(&Callbacks::Record);
    char reply[200] = {};
    // Without an open channel the command fails with id 4, while an unknown type fails later, in
    // Open, with id 1.
    EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 4u);
    d.PutChannelType(3);
    EXPECT_EQ(d.Open(), 0);
    EXPECT_EQ(d.GetLastErrID(), 1u);
    EXPECT_EQ(Callbacks::Text(), "Unknown command channel type");
    EXPECT_TRUE(Logged("LOG ERROR : Message : Unknown command channel type"));
}

// The limit is 19 characters. A longer address is dropped whole instead of being cut, since a cut
// one could name another host.
TEST_F(KYNetTest, AnAddressOfTwentyCharactersIsRefusedAndTheOldOneKept) {
    CKYDetector d;
    d.PutIPAddress("127.0.0.9");
    d.PutIPAddress("127.000.000.0009.123");
    EXPECT_STREQ(d.GetIPAddress(), "127.0.0.9");
    d.PutIPAddress("127.000.000.0009.12");  // 19 characters fit
    EXPECT_STREQ(d.GetIPAddress(), "127.000.000.0009.12");
}

TEST_F(KYNetTest, ABadReplyFailsWithTheReceiveIdALogLineAndNoHang) {
    StartNet();
    CKYDetector d;
    Aim(d, 2, 300);
    ASSERT_EQ(d.Open(), 1);
    char reply[200];
    // Garbage before "[" and a reply in two pieces are read whole.
    sim_.SetFault(Fault::Garbage);
    // The fault changes how the reply travels, not what it says, so the caller must see the same
    // "[ 0,1]" in both cases.
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 1);
    EXPECT_STREQ(reply, "[ 0,1]");
    sim_.SetFault(Fault::Split);
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 1);
    EXPECT_STREQ(reply, "[ 0,1]");
    // More than the buffer holds before "]": the read fails, nothing is written past it.
    sim_.SetFault(Fault::LongReply);
    // The log line gives the limit as 199 characters, which with the closing zero fills the 200
    // bytes of reply.
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 13u);
    EXPECT_TRUE(Logged("Reply longer than 199 characters dropped"));
    // A reply later than the time-out is not taken for the next command's.
    sim_.SetFault(Fault::Slow);
    // The reply comes after 500 ms, against the 300 ms passed to Aim, so the command has already
    // failed when it leaves the simulator.
    sim_.SetDelay(500);
    // Counted before the command is sent. Waiting for a higher count below makes sure that the
    // late reply is on its way before the next command goes out; otherwise the test could pass
    // without any stale bytes to drop.
    const size_t replies = sim_.RepliesSent();
    EXPECT_EQ(d.SendCommandA("[ST,W,7]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 13u);
    sim_.SetFault(Fault::None);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.RepliesSent() > replies; }))
            << "timed out waiting for the late reply to be sent";
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 1);
    // "[ 0,1]" is the answer to the SD command. The late answer belongs to the ST write, and
    // taking it here would shift the replies after it by one.
    EXPECT_STREQ(reply, "[ 0,1]");
    EXPECT_TRUE(Logged("stale bytes"));
    // A connection reset in place of the reply, or after its first bytes.
    for (const Fault fault : {Fault::Reset, Fault::Cut}) {
        sim_.SetFault(Fault::None);
        // The previous round broke the connection, so the channel is opened anew. The fault is off
        // meanwhile, because Open itself talks to the detector.
        ASSERT_EQ(d.Open(), 1);
        sim_.SetFault(fault);
        const auto start = Clock::now();
        EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 0);
        EXPECT_EQ(d.GetLastErrID(), 13u);
        // A broken connection has to end the wait for the reply; the bound is generous and is
        // there to catch a hang.
        EXPECT_LT(ElapsedMs(start), 2000);
    }
    EXPECT_TRUE(Logged("LOG ERROR : Message : Net command channel receive failed"));
}

// Over TCP a reply without brackets makes Open take the peer for a register-based detector and
// succeed. Over UDP the same reply fails Open with id 10, and GetIsMENDRIK stays 0.
TEST_F(KYNetTest, ATcpPeerWithoutBracketsIsRegisterBasedOverUdpItFails) {
    StartNet();
    sim_.SetFault(Fault::NoBracket);
    CKYDetector tcp;
    Aim(tcp, 2);
    EXPECT_EQ(tcp.Open(), 1);
    EXPECT_EQ(tcp.GetIsMENDRIK(), 1);
    tcp.Close();
    CKYDetector udp;
    Aim(udp, 6);
    EXPECT_EQ(udp.Open(), 0);
    EXPECT_EQ(udp.GetLastErrID(), 10u);
    EXPECT_EQ(udp.GetIsMENDRIK(), 0);
}

// Silence during Open is read the same way as a reply without brackets, so an Open that succeeds
// over TCP does not prove that the peer answers. The failure shows with the first command, as id
// 13.
TEST_F(KYNetTest, ASilentTcpPeerIsRegisterBasedAndItsFirstCommandFails) {
    StartNet();
    sim_.SetFault(Fault::Silence);
    CKYDetector d;
    Aim(d, 2, 300);
    EXPECT_EQ(d.Open(), 1);
    EXPECT_EQ(d.GetIsMENDRIK(), 1);
    char reply[200];
    EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 13u);
}

TEST_F(KYNetTest, PingNeedsANetChannelAndAPeriod) {
    StartNet();
    CKYDetector d;
    Aim(d, 2);
    ASSERT_EQ(d.Open(), 1);
    // Drops what Open has sent, so that an empty list after the refused call proves that nothing
    // went out.
    sim_.Table().ClearCommands();
    EXPECT_EQ(d.StartPing(0), 0);
    EXPECT_TRUE(sim_.Table().Commands().empty());
    ASSERT_EQ(d.StartPing(5), 1);
    // The period goes to the detector as a command of its own, and Close sends a period of 0 to
    // end it. The refusal on other channels is checked by the serial and USB tests.
    EXPECT_EQ(sim_.Table().Commands().back(), "[TP,W,5]");
    d.Close();  // stops the ping first
    EXPECT_EQ(sim_.Table().Commands().back(), "[TP,W,0]");
}

TEST_F(KYNetTest, APingedConnectionThatIsResetReportsTheLossOnce) {
    StartNet();
    CKYDetector d;
    Aim(d, 2);
    ASSERT_EQ(d.Open(), 1);
    ASSERT_EQ(d.StartPing(3), 1);
    // The record is cleared before the connection is cut, so the count below starts from 0 and
    // holds the notices of this loss.
    Callbacks::Reset();
    sim_.ResetConnections();
    EXPECT_TRUE(testsupport::WaitUntil([] { return Callbacks::count.load() != 0; }))
            << "timed out waiting for the notice of the lost connection";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // time for a second notice
    EXPECT_EQ(Callbacks::count.load(), 1);
    EXPECT_EQ(Callbacks::Id(), 25);
    EXPECT_EQ(Callbacks::Text(), "Net Connection Lost");
    // The loss is found by the ping and not by a command, yet it still becomes the detector's last
    // error.
    EXPECT_EQ(d.GetLastErrID(), 25u);
    d.Close();
}

TEST_F(KYNetTest, PingAndCommandsRunAtOnce) {
    StartNet();
    CKYDetector d;
    Aim(d, 2);
    ASSERT_EQ(d.Open(), 1);
    ASSERT_EQ(d.StartPing(2), 1);
    std::atomic<int> good{0};
    std::vector<std::thread> users;
    // Three threads send 40 commands each through one detector, so 120 good replies are due. The
    // counter is atomic because they share it, while the command and reply buffers are local to
    // each pass.
    for (int t = 0; t < 3; ++t)
        users.emplace_back([&d, &good, t] {
            for (int i = 0; i < 40; ++i) {
                char command[32], reply[200];
                // The thread number goes into the name and the loop count into the value in
                // hexadecimal: thread 2 at i = 39 sends "[A2,W,27]".
                std::snprintf(command, sizeof command, "[A%d,W,%X]", t, i);
                if (d.SendCommandA(command, reply) == 1 && std::string(reply) == "[ 0]") ++good;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // one ping round at least
    for (auto& u : users) u.join();
    EXPECT_EQ(good.load(), 120);
    d.StopPing();
    d.Close();
}

TEST_F(KYNetTest, LogFileThatCannotBeMadeLeavesTheFileLogOff) {
    StartNet();
    // The folder is never made, so the log file cannot be created. Open reports this through the
    // callback but still returns 1: a missing log must not cost the command channel.
    KYSetLogFileName((folder_ / "no-such-folder" / "KYLog.dat").c_str());
    CKYDetector d;
    Aim(d, 2);
    EXPECT_EQ(d.Open(), 1);
    EXPECT_EQ(Callbacks::Text(), "Error Opening file");
    EXPECT_EQ(KYGlobalLog().GetStore(), nullptr);
    char reply[200];
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 1);
}

// ---------------------------------------------------------------- register-based detectors

class KYRegisterTest : public kytest::NetFixture {
protected:
    // The base fixture is set up first, then the simulator is started in its register form. A
    // failed ASSERT here keeps the test body from running on a channel that is not open.
    void SetUp() override {
        NetFixture::SetUp();
        StartNet(true);
        Aim(d_, 2, 500);
        ASSERT_EQ(d_.Open(), 1);
        ASSERT_EQ(d_.GetIsMENDRIK(), 1);
    }
    void TearDown() override {
        d_.Close();
        NetFixture::TearDown();
    }
    // The frames a command sent.
    std::vector<std::vector<uint8_t>> Sent(const char* command, int expect, char* reply) {
        // Frames from Open or an earlier command are dropped first, so the result holds what this
        // command sent, in order of sending.
        sim_.ClearFrames();
        EXPECT_EQ(d_.SendCommandA(command, reply), expect) << command;
        return sim_.Frames();
    }
    CKYDetector d_;
    char reply_[200] = {};
};

using Bytes = std::vector<uint8_t>;

TEST_F(KYRegisterTest, OpeningSetsTheIntegrationTimeAndTheDcuRegister) {
    const auto frames = sim_.Frames();
    ASSERT_GE(frames.size(), 3u);
    // In a write frame the second byte is 0x40, then come address and value with the low byte
    // first: 01 03 is register 0x0301 and 35 05 is the value 0x0535.
    EXPECT_EQ(frames[frames.size() - 2], (Bytes{0x01, 0x40, 0x01, 0x03, 0x35, 0x05}));
    EXPECT_EQ(frames.back(), (Bytes{0x01, 0x40, 0x00, 0x03, 0x00, 0x00}));
    EXPECT_EQ(sim_.Register(0x0301), 0x0535);
}

TEST_F(KYRegisterTest, CommandsBecomeFramesAndAnswersBecomeReplies) {
    // The whole list is compared, which also shows that this write is a single frame and is not
    // read back. A read, as in the next line, has 0x00 in place of 0x40 and carries no value.
    EXPECT_EQ(Sent("[ST,W,535]", 1, reply_), (std::vector<Bytes>{{0x01, 0x40, 0x01, 0x03, 0x35, 0x05}}));
    EXPECT_EQ(Sent("[ST,R]", 1, reply_), (std::vector<Bytes>{{0x01, 0x00, 0x01, 0x03}}));
    EXPECT_STREQ(reply_, "[ 0,535]");
    // A verified write reads its register back.
    EXPECT_EQ(Sent("[SS,W,2,1F]", 1, reply_),
              (std::vector<Bytes>{{0x01, 0x40, 0x21, 0x05, 0x1F, 0x00}, {0x01, 0x00, 0x21, 0x05}}));
    EXPECT_STREQ(reply_, "[ 0]");
    // The value 1FF is cut to its low byte, so FF is sent and stored. The front frame is compared
    // because further frames may follow the write.
    EXPECT_EQ(Sent("[CT,W,1,1FF]", 1, reply_).front(), (Bytes{0x01, 0x40, 0x12, 0x05, 0xFF, 0x00}));
    EXPECT_EQ(sim_.Register(0x0512), 0xFF);
    EXPECT_EQ(Sent("[EL,W,0]", 1, reply_).front(), (Bytes{0x01, 0x40, 0x00, 0x03, 0x00, 0x00}));
    EXPECT_EQ(d_.GetDCULineTrigger(), 0);
    EXPECT_EQ(Sent("[FI]", 1, reply_).front(), (Bytes{0x02, 0x00, 0x80, 0x81}));
    EXPECT_STREQ(reply_, "[ 0,12,34]");
    EXPECT_EQ(Sent("[RI]", 1, reply_).front(), (Bytes{0x32, 0x00, 0x82, 0x81}));
    // rfind with position 0 tests whether the reply begins with this text; the fields after it are
    // left open.
    EXPECT_EQ(std::string(reply_).rfind("[ 0,KN33154,5,KYNET,", 0), 0u) << reply_;
}

TEST_F(KYRegisterTest, StatusAnswersAndCommandsWithoutATranslation) {
    // A status in the high byte of a headerless answer: its digit plus 25.
    for (const auto& [high, id, text] : {std::tuple{'\x02', 27u, "Illegal command for Mendrik"},
                                         std::tuple{'\x03', 28u, "Target address is missing"}}) {
        // Built from single characters, because a string literal would end at its first zero byte.
        // Status 2 gives id 2 + 25 = 27 and status 3 gives 28.
        sim_.AnswerNextWith(std::string{'\x00', high, '\x00', '\x00'});
        Sent("[EL,R]", 0, reply_);
        EXPECT_EQ(d_.GetLastErrID(), id);
        EXPECT_EQ(Callbacks::Text(), text);
    }
    // The length 2 is passed for the same reason: without it the answer would be empty.
    sim_.AnswerNextWith(std::string("\x00\x00", 2));  // no header, status 0: success
    Sent("[EL,R]", 1, reply_);
    EXPECT_STREQ(reply_, "[ 0]");
    // A count of raw bytes also notices part of a frame. It must not move, as both commands are
    // refused before anything is sent, with id 12 and the reply "[ 4]".
    const size_t before = sim_.BytesReceived();
    for (const char* command : {"[TP,W,5]", "[SS,X,1]"}) {
        EXPECT_TRUE(Sent(command, 0, reply_).empty());
        EXPECT_EQ(d_.GetLastErrID(), 12u);
        EXPECT_STREQ(reply_, "[ 4]");
    }
    EXPECT_EQ(sim_.BytesReceived(), before);
    EXPECT_EQ(d_.StartPing(5), 0);  // the ping command has no register form
}

TEST_F(KYRegisterTest, AVerifiedWriteThatDoesNotReadBackFails) {
    // The register takes no new value, so the write of 1F to 0x0511 reads back as 0 and the check
    // fails.
    sim_.Freeze(0x0511);
    const auto frames = Sent("[SS,W,1,1F]", 0, reply_);
    EXPECT_EQ(d_.GetLastErrID(), 12u);
    EXPECT_STREQ(reply_, "[ 4]");
    // A wrong value uses two of the three attempts: two writes, each read back.
    const Bytes write{0x01, 0x40, 0x11, 0x05, 0x1F, 0x00}, read{0x01, 0x00, 0x11, 0x05};
    EXPECT_EQ(frames, (std::vector<Bytes>{write, read, write, read}));
    EXPECT_EQ(Sent("[SS,R,1]", 1, reply_), (std::vector<Bytes>{read}));  // the channel goes on
    EXPECT_STREQ(reply_, "[ 0,0]");
}

// ---------------------------------------------------------------- serial line

class KYSerialTest : public kytest::NetFixture {
protected:
    // The pseudo terminal must exist before its path goes into the port map, and the map must be
    // in the environment before a port is opened.
    void SetUp() override {
        NetFixture::SetUp();
        pty_ = sim_.StartSerial();
        ASSERT_FALSE(pty_.empty());
        // COM8 names a device that does not exist (never a port of the host).
        std::ofstream(folder_ / "ports") << "COM7=" << pty_ << "\nCOM8=" << (folder_ / "absent").string() << "\n";
        setenv("TESSARO_SERIAL_PORTS", (folder_ / "ports").c_str(), 1);
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it is removed before other tests run.
        unsetenv("TESSARO_SERIAL_PORTS");
        NetFixture::TearDown();
    }
    std::string pty_;
};

TEST_F(KYSerialTest, AComPortCarriesCommandsAtNoMoreThan19200Baud) {
    CKYDetector d;
    d.PutChannelType(0);
    d.PutSerialPort(7);
    d.PutBaudRate(115200);
    d.PutCmdTimeOut(500);
    d.SetCallback(&Callbacks::Record);
    ASSERT_EQ(d.Open(), 1) << d.GetLastErrID();
    // The speed is taken from the line itself: the 115200 asked for above has been lowered to
    // 19200.
    EXPECT_EQ(sim_.LineSpeed(), 19200u);
    char reply[200];
    EXPECT_EQ(d.SendCommandA("[ST,W,64]", reply), 1);
    sim_.SetFault(Fault::Garbage);
    EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 1);
    EXPECT_STREQ(reply, "[ 0,64]");
    sim_.Table().ClearCommands();
    EXPECT_EQ(d.StartPing(5), 0);  // ping is for network channels only
    EXPECT_TRUE(sim_.Table().Commands().empty());
    sim_.SetFault(Fault::LongReply);
    EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 0);
    // A reply that is too long and a missing one both end in id 16 on the serial line, where the
    // network channel gives 13.
    EXPECT_EQ(d.GetLastErrID(), 16u);
    sim_.SetFault(Fault::Silence);
    EXPECT_EQ(d.SendCommandA("[ST,R]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 16u);
    EXPECT_TRUE(Logged("Serial command channel return time out"));
    d.Close();
    // A port where nothing answers "[RI]" (still silent), and one that does not open.
    for (unsigned long port : {7ul, 8ul}) {
        d.PutSerialPort(port);
        EXPECT_EQ(d.Open(), 0) << port;
        EXPECT_EQ(d.GetLastErrID(), 15u);
        d.Close();
    }
}

TEST_F(KYSerialTest, PortCallsReportTheirCodes) {
    CSerial port;
    // Calls on a port that was never opened return a code and do not touch a device.
    EXPECT_EQ(port.Setup(19200, 8, CSerial::kNoParity, CSerial::kOneStopBit), CSerial::kInvalidHandle);
    char buffer[16];
    // Starts at 7 so that the 0 expected after the timed-out read must have been written by Read.
    uint32_t got = 7;
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, nullptr, 0), CSerial::kInvalidHandle);
    ASSERT_EQ(port.Open("COM7", 0, 0, true), 0);
    EXPECT_EQ(port.Open("COM7", 0, 0, true), CSerial::kAlreadyInitialized);
    EXPECT_EQ(port.SetupHandshaking(3), CSerial::kInvalidArg);
    EXPECT_EQ(port.SetupReadTimeouts(2), CSerial::kInvalidArg);
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, nullptr, 0), CSerial::kTimeout);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port.GetEventMask(), 0xC1u);
    port.Close();
    // Reopened with the last argument false. Passing an Overlapped to Read is then refused with
    // kInvalidFunction.
    ASSERT_EQ(port.Open("COM7", 0, 0, false), 0);
    CSerial::Overlapped ov;
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, &ov, 0), CSerial::kInvalidFunction);
}

// ---------------------------------------------------------------- sockets

class KYSocketTest : public kytest::NetFixture {};

TEST_F(KYSocketTest, ATakenUdpPortFailsTheOpenWithTheBindError) {
    address_ = sim::KyNetSim::PickAddress();
    port_ = sim::KyNetSim::PickPort(address_);
    const int taker = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zero initialisation leaves the address at INADDR_ANY, so this socket holds the port on the
    // simulator's address too and the bind in Open fails with EADDRINUSE.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port_);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    CKYDetector d;
    Aim(d, 6);
    EXPECT_EQ(d.Open(), 0);
    EXPECT_EQ(d.GetLastErrID(), 10u);
    ::close(taker);
    EXPECT_TRUE(Logged("LOG ERROR : Message : Bind failed with error " + std::to_string(EADDRINUSE)));
    CUDPSocket udp;
    // With the port free again the same address and port connect, which shows that the taker alone
    // caused the failure.
    ASSERT_EQ(udp.Connect(address_.c_str(), port_, 1024), 1);
    udp.Close();
    // A second Close finds no socket; it leaves a warning in the log and nothing else.
    udp.Close();
    EXPECT_TRUE(Logged("LOG WARNING : Message : DisConnect m_socket is invalid"));
}

TEST_F(KYSocketTest, TcpTimeOutsRefusalsAndSends) {
    StartNet();
    // No CKYDetector is opened in this test, so the log file is attached by hand for the check of
    // the last line.
    ASSERT_TRUE(KYAttachLogFile(nullptr));
    CTCPSocket tcp;
    EXPECT_EQ(tcp.SetTimeout(50), 0);  // no socket yet
    ASSERT_EQ(tcp.Connect(address_.c_str(), port_, 1024), 1);
    EXPECT_EQ(tcp.SetTimeout(50), 1);
    char buffer[64];
    EXPECT_EQ(tcp.Receive(buffer, sizeof buffer), -1);  // nothing within the time-out
    // A receive that timed out leaves the connection usable, so the six bytes still go out.
    EXPECT_EQ(tcp.Send("[SD,R]", 6), 6);
    tcp.Close();
    EXPECT_EQ(tcp.IsConnected(), 0);
    sim_.Stop();  // nothing listens any more
    CTCPSocket refused;
    EXPECT_EQ(refused.Connect(address_.c_str(), port_, 1024), 0);
    EXPECT_EQ(refused.IsConnected(), 0);
    EXPECT_TRUE(Logged("TCP socket failed connetting " + address_));
}

// ---------------------------------------------------------------- USB

class KYUsbTest : public kytest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        // Set before a simulator is plugged in or a device opened, so that each test works in a
        // scratch folder of its own.
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    }
    void TearDown() override {
        testsupport::RestoreRuntimeFolder();
        LogFixture::TearDown();
    }
    testsupport::ScratchFolder runtime_{"kyusbrt"};
};

TEST_F(KYUsbTest, CommandsGoAsVendorRequestsAndADeviceGoneFailsWithoutAHang) {
    sim::KyUsbSim usb("P0", "KY01", 512);
    ASSERT_TRUE(usb.Plug());
    CKYDetector d;
    d.PutChannelType(1);
    d.PutUsbPort(0);
    d.PutCmdTimeOut(500);
    d.SetCallback(&Callbacks::Record);
    ASSERT_EQ(d.Open(), 1) << d.GetLastErrID();
    char reply[200];
    EXPECT_EQ(d.SendCommandA("[SD,W,5]", reply), 1);
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 1);
    EXPECT_STREQ(reply, "[ 0,5]");
    usb.ClearCommands();
    EXPECT_EQ(d.StartPing(5), 0);
    EXPECT_TRUE(usb.Commands().empty());
    // With the status and brackets around them, the 70 digits exceed the 64 characters that a USB
    // reply may have. The reply is dropped whole and the read fails with id 7.
    usb.Table().SetSetting("LG", std::string(70, '7'));  // longer than a USB reply may be
    EXPECT_EQ(d.SendCommandA("[LG,R]", reply), 0);
    EXPECT_EQ(d.GetLastErrID(), 7u);
    EXPECT_TRUE(Logged("Reply longer than 64 characters dropped"));
    usb.Unplug();
    const auto start = Clock::now();
    EXPECT_EQ(d.SendCommandA("[SD,R]", reply), 0);
    // The codes tell the cases apart: 6 for a command to a device that has gone, 5 further down
    // for an Open that finds none.
    EXPECT_EQ(d.GetLastErrID(), 6u);
    // Three times the command time-out of 500 ms: enough for a slow machine, but not for a hang.
    EXPECT_LT(ElapsedMs(start), 1500);
    EXPECT_TRUE(Logged("USB device gone"));
    d.Close();
    EXPECT_EQ(d.Open(), 0);
    EXPECT_EQ(d.GetLastErrID(), 5u);
}

// ---------------------------------------------------------------- an independent client

TEST_F(KYNetTest, APythonClientReadsTheTextAndRegisterWireFormats) {
    // The trial import fails when python3 is absent or lacks a module, and the test is then
    // skipped, not failed.
    if (std::system("python3 -c 'import socket, struct' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    StartNet();
    // The fixture's simulator speaks text; this second one, on its own address, speaks registers,
    // so that one run of the script covers both formats.
    sim::KyNetSim registers("KR0002", 800);
    const std::string regAddress = sim::KyNetSim::PickAddress();
    const uint16_t regPort = sim::KyNetSim::PickPort(regAddress);
    ASSERT_TRUE(registers.Start(regAddress, regPort, true));
    const std::string command = std::string("python3 ") + root + "/simulators/kynet/kynet_wire_check.py " +
                                address_ + " " + std::to_string(port_) + " " + regAddress + " " +
                                std::to_string(regPort) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // The output was read to its end first, so the script cannot block on a full pipe while pclose
    // waits for it. Its error stream is in the output as well and is shown on failure.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_NE(output.find("tcp [ST,R] -> [ 0,3E8]"), std::string::npos) << output;
    EXPECT_NE(output.find("udp [ST,R] -> [ 0,3E8]"), std::string::npos) << output;
    EXPECT_NE(output.find("register 0301 -> 0535"), std::string::npos) << output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
    // Checks in the simulator itself what the script printed about the register.
    EXPECT_EQ(registers.Register(0x0301), 0x0535);
    registers.Stop();
}

}  // namespace
