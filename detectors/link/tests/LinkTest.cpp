// What the detector library and the test tool ask of the shared link classes beside what the
// diagnostics tool does: a client that connects again by itself, the datagram client's hello,
// the command channel's raw lines, a new connection's framing, the board packets counted each
// reader's way, and the type-code names.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "detectors/link/DescriptionText.h"
#include "detectors/link/DetectorTypes.h"
#include "detectors/link/LinkLog.h"
#include "detectors/link/MX6USBCommandProcessor.h"
#include "detectors/link/SocketClient.h"
#include "detectors/link/TCPDetectorChannels.h"
#include "detectors/link/USBLineAssembler.h"
#include "platform/net/Net.h"

namespace {

using namespace std::chrono_literals;

using testsupport::WaitUntil;

class CountingClient : public CTCPClient {
public:
    // Ends the connection while the counters and overrides still exist; the base destructor would
    // be too late for a handler still running.
    ~CountingClient() override { Disconnect(); }
    void OnConnected() override { ++up; }
    void OnDisconnected() override { ++down; }
    // Atomic because the client's worker counts while the test thread reads.
    std::atomic<int> up{0}, down{0};
};

TEST(SharedSocketClient, ConnectsAgainByItselfAfterThePeerClosedWhenAsked) {
    plat::net::Listener listener;
    // Port 0 lets the system pick a free port, which LocalPort() then gives to the client.
    ASSERT_TRUE(listener.Create() && listener.Bind("127.0.0.1", 0) && listener.Listen(2));
    CountingClient client;
    client.SetReconnectAfterClose(true);
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.LocalPort()));
    plat::net::Socket first = listener.Accept();
    ASSERT_TRUE(first.Valid());
    ASSERT_TRUE(WaitUntil([&] { return client.up == 1; })) << "the first connection is up";
    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return client.down == 1; })) << "the close is seen";
    // The test calls Connect() only once, so a second connection can come only from the client
    // itself.
    plat::net::Socket second = listener.Accept();
    ASSERT_TRUE(second.Valid()) << "the client connects again on its own";
    EXPECT_TRUE(WaitUntil([&] { return client.up == 2 && client.IsConnected(); }));
    client.Disconnect();
}

// The datagram client: an empty hello until the peer answers with an empty datagram, then
// the peer's datagrams.
class Datagrams : public CUDPClient {
public:
    ~Datagrams() override { Disconnect(); }
    void OnConnected() override { ++up; }
    void OnReceived(const uint8_t* bytes, int32_t count) override {
        // Datagrams arrive on the client's worker while the test looks at the list, so both sides
        // take this lock.
        std::lock_guard<std::mutex> hold(lock);
        got.emplace_back(reinterpret_cast<const char*>(bytes), size_t(count));
    }
    std::atomic<int> up{0};
    std::mutex lock;
    std::vector<std::string> got;
};

TEST(SharedSocketClient, TheDatagramClientSaysHelloUntilAcknowledged) {
    // A plain socket plays the peer, so the test sees each datagram, empty ones included. Its port
    // is left at 0 for the system to choose, and getsockname() reads it back.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&at), &length), 0);
    // Ten seconds at most per receive: a silent client makes recvfrom() return -1 and fails the
    // test instead of hanging it, while an empty hello returns 0.
    timeval wait{10, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    Datagrams client;
    ASSERT_TRUE(client.Connect("127.0.0.1", ntohs(at.sin_port)));
    char buffer[64];
    // recvfrom() fills in the client's address here, and the answers below are sent to it.
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Two hellos: it says hello again while nobody answers.
    for (int hello = 0; hello < 2; ++hello)
        ASSERT_EQ(recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 0)
                << "hello " << hello;
    // Connect() has returned true, yet without an answer from the peer the client does not count
    // as connected.
    EXPECT_FALSE(client.IsConnected());
    // Length 0 makes this the empty datagram that acknowledges the hello.
    ASSERT_EQ(sendto(peer, buffer, 0, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 0);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); })) << "the empty answer acknowledges";
    EXPECT_EQ(client.up.load(), 1);
    ASSERT_EQ(sendto(peer, "line", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 4);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(client.lock);
        return !client.got.empty();
    }));
    {
        std::lock_guard<std::mutex> hold(client.lock);
        EXPECT_EQ(client.got.front(), "line");
    }
    client.Disconnect();
    close(peer);
}

TEST(SharedCommandChannel, RawLinesAndALineOverTheLimitDroppedWhole) {
    std::vector<std::string> logged;
    // A static can be used in the sink without a capture. It points at a local list, so the sink
    // is taken out again before the test ends.
    static std::vector<std::string>* to = nullptr;
    to = &logged;
    dlink::SetLogSink([](int, const char*, const char* text) { to->push_back(text); });
    // Never connected: the bytes go straight into OnReceived() on the test's own thread, so
    // nothing here has to wait for a worker.
    TCPDetectorControl control(nullptr);
    auto feed = [&](const std::string& bytes) {
        control.OnReceived(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    };
    control.Expect("DetectorConfigEx");
    // The CR completes an empty line; the LF is ignored and does not start another.
    feed("\r\n");
    // The raw line stays empty; the reply never answers a command.
    EXPECT_EQ(control.LastLine(), "");
    EXPECT_EQ(control.LastReply(), "DetectorConfigEx?");
    // Also uses up the empty line's signal; otherwise the wait after the overlong line would
    // succeed because of it.
    EXPECT_TRUE(control.WaitLine(0));
    std::string longLine(TCPDetectorControl::MaxReplyChars + 10, 'x');
    // The text is exactly 20 characters, so the overlong line ends in what looks like a good
    // reply. Keeping only the end of the line would therefore show up in the check.
    longLine.replace(longLine.size() - 20, 20, "DetectorScanRate=999");
    feed(longLine + "\r");
    EXPECT_EQ(control.LastLine(), "") << "not the cut-off start, nor its end";
    EXPECT_FALSE(control.WaitLine(0)) << "no line was completed";
    // The next line is taken as usual, which shows that the overlong state ended with the CR of
    // the dropped line.
    feed("DetectorScanRate=7\r");
    EXPECT_EQ(control.LastLine(), "DetectorScanRate=7");
    dlink::SetLogSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"REPLY TOO LONG dropped"});
}

TEST(SharedCommandChannel, AUsbSerialReplyOverTheLimitIsDroppedWhole) {
    std::vector<std::string> logged;
    static std::vector<std::string>* to = nullptr;
    to = &logged;
    dlink::SetLogSink([](int, const char*, const char* text) { to->push_back(text); });
    MX6USB::CommandProcessor processor;
    // Raises the port's own receive event, so the bytes take the processor's normal path without a
    // serial device.
    auto feed = [&](const std::string& bytes) {
        System::IO::Ports::SerialDataReceivedEventArgs args{std::vector<uint8_t>(bytes.begin(), bytes.end())};
        processor.Port.DataReceived.Raise(&processor.Port, &args);
    };
    std::string longLine(MX6USB::CommandProcessor::MaxReplyChars + 10, 'x');
    longLine.replace(longLine.size() - 20, 20, "DetectorScanRate=999");
    // Sent without its CR, so that the buffer can be checked while the line is still open.
    feed(longLine);
    EXPECT_LE(processor.ReplyLine.size(), MX6USB::CommandProcessor::MaxReplyChars) << "the line so far is bounded";
    feed("\r");
    EXPECT_EQ(processor.LastReply, "") << "not the cut-off start, nor its end";
    // The limit seen from the other side: a line of exactly MaxReplyChars is kept whole, so only a
    // longer one is dropped.
    feed(std::string(MX6USB::CommandProcessor::MaxReplyChars, 'y') + "\r");
    EXPECT_EQ(processor.LastReply.size(), MX6USB::CommandProcessor::MaxReplyChars) << "a line at the bound is kept";
    feed("DetectorScanRate=7\r");
    EXPECT_EQ(processor.LastReply, "DetectorScanRate=7");
    dlink::SetLogSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"REPLY TOO LONG dropped"});
}

TEST(SharedDataChannel, ANewStreamDropsTheRecordBegunAndExpectsNoNumber) {
    Detector::DiodeLineReceiver receiver;
    struct Count {
        std::vector<uint16_t> ids;
        void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* line) { ids.push_back(line->LineId); }
    } count;
    receiver.NewLine.Subscribe(&count, &Count::OnLine);
    const uint8_t line9[] = {0x55, 0xAA, 9, 0, 1, 0, 1, 0};
    // One byte shorter than the other two records, so a record is still open when NewStream() is
    // called.
    const uint8_t half10[] = {0x55, 0xAA, 10, 0, 2, 0, 1};
    const uint8_t line10[] = {0x55, 0xAA, 10, 0, 1, 0, 2, 0};
    receiver.Receive(line9, sizeof line9);
    receiver.Receive(half10, sizeof half10);
    receiver.NewStream();
    receiver.Receive(line10, sizeof line10);
    EXPECT_EQ(count.ids, (std::vector<uint16_t>{9, 10}));
    EXPECT_EQ(receiver.LineErrors, 0u) << "line 10 again is no gap on a new stream";
    const uint8_t line13[] = {0x55, 0xAA, 13, 0, 1, 0, 3, 0};
    receiver.Receive(line13, sizeof line13);
    EXPECT_EQ(receiver.LastLineGap, 2) << "13 where 11 was expected";
}

// Builds a full 512-byte packet. The line number goes into byte 5, cut to 8 bits, and into the
// word at 23, so the same helper serves formats below and above 2.
std::vector<uint8_t> Packet(unsigned block, unsigned id, uint16_t format, uint16_t value = 0) {
    std::vector<uint8_t> p(512, 0);
    p[0] = p[1] = 0xAA;
    p[2] = p[3] = 0x55;
    p[4] = uint8_t(block);
    p[5] = uint8_t(id);
    p[21] = uint8_t(format), p[22] = uint8_t(format >> 8);
    p[23] = uint8_t(id), p[24] = uint8_t(id >> 8);
    // Value v is the low byte of value + v with a zero high byte, so a start of 100 gives 100, 101
    // and so on, and a sum past 255 begins again at 0.
    for (unsigned v = 0; v < 192; ++v) p[128 + 2 * v] = uint8_t(value + v), p[129 + 2 * v] = 0;
    return p;
}

TEST(SharedLineAssembler, EachReaderCountsItsWay) {
    USB::LineAssembler a;
    std::vector<uint16_t> ids;
    std::vector<std::pair<uint32_t, uint32_t>> gaps;
    std::vector<unsigned> blocks;
    USB::LineAssembler::Options options;
    // The same number BlocksPerLine(300) would give: 192 values in block 0 and 108 in block 1.
    options.blocks = 2;
    options.countFirstGap = true;
    options.lastWrappingFormat = 10;
    options.takeCutPackets = true;
    options.onGap = [&](uint32_t expected, uint32_t got, uint16_t) { gaps.emplace_back(expected, got); };
    options.onPacket = [&](const uint8_t*, unsigned block, uint32_t) { blocks.push_back(block); };
    std::vector<uint16_t> last;
    a.Start(300, 0xFFFF, 0, 1, 1,
            [&](uint16_t id, std::span<const uint16_t> values) {
                ids.push_back(id);
                // Copied, because the span shows the assembler's buffer, which the next line
                // overwrites.
                last.assign(values.begin(), values.end());
            },
            options);
    std::vector<uint8_t> bytes;
    auto add = [&](const std::vector<uint8_t>& p) { bytes.insert(bytes.end(), p.begin(), p.end()); };
    // The first line's number 3 is a gap from 0 here; block 1 of another line is dropped and
    // counted; format 11 numbers do not wrap after 10001.
    add(Packet(0, 3, 5));
    add(Packet(1, 3, 5, 7));
    // Number 4 is the one expected after 3, so this block makes no gap; the line is lost only
    // because its block 1 carries number 9.
    add(Packet(0, 4, 5));
    add(Packet(1, 9, 5));
    add(Packet(0, 10001, 11));
    add(Packet(1, 10001, 11));
    // Format 11 lies above lastWrappingFormat, so 10002 is what follows 10001. With the wrap, 1
    // would be expected and a third gap counted.
    add(Packet(0, 10002, 11));
    // A cut packet at the transfer's end still gives its values.
    std::vector<uint8_t> cut = Packet(1, 10002, 11, 100);
    // Leaves 148 bytes: the 128 before the values and 10 values of 2 bytes each.
    cut.resize(128 + 2 * 10);
    add(cut);
    a.Read(bytes.data(), bytes.size());
    EXPECT_EQ(ids, (std::vector<uint16_t>{3, 10001, 10002}));
    EXPECT_EQ(gaps, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {5, 10001}}));
    // All eight packets reach the hook, the mismatched and the cut one included, because it runs
    // before the line number is compared.
    EXPECT_EQ(blocks.size(), 8u);
    EXPECT_EQ(a.lineNumberGaps.load(), 2u);
    EXPECT_EQ(a.idMismatches.load(), 1u);
    EXPECT_EQ(a.cutTransfers.load(), 1u);
    ASSERT_EQ(last.size(), 300u);
    EXPECT_EQ(last[192], 100) << "the cut packet's first value";
    // Index 201 is the tenth value of block 1, which starts at 192: 100 + 9.
    EXPECT_EQ(last[201], 109) << "and its last";
}

TEST(SharedTexts, TypeCodeNamesAndDescriptionEntities) {
    const std::pair<int, const char*> names[] = {{1, "A"},   {2, "A1"},  {17, "B"},   {18, "B1"}, {33, "C"},
                                                 {34, "C1"}, {65, "D"},  {66, "D1"}};
    for (const auto& [code, name] : names) EXPECT_STREQ(dlink::KnownTypeName(code), name) << code;
    // Codes without a name give null, not an empty text.
    for (int code : {0, 3, 129, 255}) EXPECT_EQ(dlink::KnownTypeName(code), nullptr) << code;
    // "&amp;lt;" must be decoded twice, first to "&lt;" and then to "<"; a single pass would leave
    // the entity standing. The non-breaking space becomes a plain one.
    EXPECT_EQ(DecodeHtmlEntities("&amp;lt;a&nbsp;b&gt;"), "<a b>");
}

}  // namespace
