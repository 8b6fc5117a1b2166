// The GigE stand-in's frame receiver and command socket against a made peer on 127.0.0.1 that
// sends whatever datagrams a case asks for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "platform/net/Net.h"
#include "platform/quarnlib/Quarnlib.h"

namespace {

using testsupport::Eventually;

// Port is in host byte order; 0 leaves the choice of a free port to the kernel.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The detector's end: answers every command "QACK seq 1 real", learns the data port and the
// host's command port, and announces itself `announcements` times to a search (or sends the
// texts given, "PORT" in them replaced by its port).
class Peer {
public:
    // The thread starts last, once the socket is bound and port_ is set, because Serve reads both
    // without a lock. If bind or getsockname fails, port_ stays 0.
    explicit Peer(int announcements = 1, std::vector<std::string> texts = {})
        : announcements_(announcements), texts_(std::move(texts)) {
        socket_ = plat::net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));  // blocking
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (::bind(socket_.Handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(socket_.Handle(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // An idle Serve wakes from poll within 20 ms, sees stop_ and returns. The join has to come
    // before the members go, since the thread uses the socket and the texts until then.
    ~Peer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    uint16_t DataPort() const { return dataPort_.load(); }
    uint16_t HostPort() const { return hostPort_.load(); }
    // Used by the test's thread and by Serve alike. Both send from the one bound socket, so every
    // datagram carries the peer's own port as its source. The result of sendto is not looked at: a
    // lost datagram shows up only in what the test then waits for.
    void Send(uint16_t port, const void* data, size_t size) {
        const sockaddr_in to = Loopback(port);
        ::sendto(socket_.Handle(), data, size, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    // HostPort() is 0 until a first datagram has come from the host, so a test that sends unasked
    // texts makes a request or starts a grab beforehand.
    void ToHost(const std::string& text) { Send(HostPort(), text.data(), text.size()); }

private:
    void Serve() {
        char buffer[2048];
        while (!stop_) {
            pollfd p{socket_.Handle(), POLLIN, 0};
            // A timeout and a poll error both lead back to the check of stop_, which bounds how
            // long the destructor waits.
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(socket_.Handle(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            // Stored before anything is answered, because ToHost sends to this port.
            hostPort_ = ntohs(from.sin_port);
            // "QCMD 5 DATA 40000" gives kind QCMD, seq 5 and op DATA and leaves 40000 to be read
            // below. Words that are absent stay empty strings, which match no branch.
            std::istringstream in(std::string(buffer, static_cast<size_t>(n)));
            std::string kind, seq, op;
            in >> kind >> seq >> op;
            if (kind == "QDISC") {
                for (int i = 0; i < announcements_; ++i)
                    ToHost("QDEV 127.0.0.1 S" + std::to_string(i) + " 3 2 8 " +
                           std::to_string(port_));
                // Taken by value: "PORT" is replaced in the copy, so texts_ still holds the
                // placeholder if another search comes.
                for (std::string text : texts_) {
                    if (const size_t at = text.find("PORT"); at != std::string::npos)
                        text.replace(at, 4, std::to_string(port_));
                    ToHost(text);
                }
            } else if (kind == "QCMD") {
                if (op == "DATA") {
                    int data = 0;
                    in >> data;
                    // Stored before the answer goes out, so a host that has its answer to DATA can
                    // be sent frames at once.
                    dataPort_ = static_cast<uint16_t>(data);
                }
                // The sequence number goes back as the text it came in. The word "real" is what
                // tells this answer from the "forged" ones the tests send themselves.
                ToHost("QACK " + seq + " 1 real");
            }
        }
    }

    int announcements_;
    std::vector<std::string> texts_;
    plat::net::Socket socket_;
    uint16_t port_ = 0;
    // Written by the serving thread and read by the test's thread, hence atomic.
    std::atomic<uint16_t> dataPort_{0}, hostPort_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A copy of what a sink was handed, which stays valid after the callback has returned and its
// buffer is used again.
struct Frame {
    uint32_t lines;
    std::vector<uint8_t> data;
};

// Stands for both sink interfaces. The single OnError overrides the one of each base, as their
// signatures are equal; the two OnEvent differ in the type of the value, float from the command
// side and uint32_t from the image side. Callbacks can come from library threads while a test
// reads, so every access takes lock_.
class Sink : public IXImgSink, public IXCmdSink {
public:
    void OnError(uint32_t code, const char*) override {
        std::lock_guard<std::mutex> hold(lock_);
        errors_.push_back(code);
    }
    void OnEvent(uint32_t event, float) override {
        std::lock_guard<std::mutex> hold(lock_);
        commandEvents_.push_back(event);
    }
    void OnEvent(uint32_t event, uint32_t value) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Event 52 reports a frame that did not become whole, with the frame's number as its
        // value; other image events are ignored here.
        if (event == 52) incomplete_.push_back(value);
    }
    void OnFrameReady(XFrame* frame) override {
        std::lock_guard<std::mutex> hold(lock_);
        // The inner braces hold two pointers, which vector takes as a range: dataSize bytes are
        // copied from frame->data.
        frames_.push_back({frame->lineCount, {frame->data, frame->data + frame->dataSize}});
    }
    // This and the other readers return a copy or a count made under the lock, so a test can
    // compare it while more callbacks arrive.
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }
    std::vector<uint32_t> Incomplete() {
        std::lock_guard<std::mutex> hold(lock_);
        return incomplete_;
    }
    std::vector<uint32_t> Errors() {
        std::lock_guard<std::mutex> hold(lock_);
        return errors_;
    }
    size_t CommandEvents() {
        std::lock_guard<std::mutex> hold(lock_);
        return commandEvents_.size();
    }

private:
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::vector<uint32_t> incomplete_, errors_, commandEvents_;
};

// The host's side: system, command channel and acquisition, grabbing from the peer.
struct Host {
    // Fills in the device by hand, so the frame tests need no search. device.system points at this
    // object's own member, so a Host must not be copied or moved.
    explicit Host(Peer& peer) {
        system.SetLocalIP("127.0.0.1");
        system.RegisterEventSink(&sink);
        device.ip = "127.0.0.1";
        device.port = peer.Port();
        device.system = &system;
    }
    // The steps depend on each other: transfer and sink are configured before the acquisition
    // opens, and the acquisition opens on a command channel already open. The first step that
    // fails skips the rest and gives false.
    bool Grab() {
        transfer.SetFrameHeight(32);
        acquisition.Configure(&factory, &transfer, &sink, 0);
        return system.Open() && command.Open(&device) && acquisition.Open(&device, &command) &&
               acquisition.Grab(0);
    }
    // Members are destroyed in reverse order, so the sink, declared first, outlives the system and
    // the acquisition that hold pointers to it. The acquisition, declared last, goes while
    // command, transfer and device still exist.
    Sink sink;
    XSystem system;
    XDevice device;
    XGigFactory factory;
    XFrameTransfer transfer;
    XCommand command;
    XAcquisition acquisition;
};

// The byte depends on frame and position, modulo 256: frame 7 starts with 49, frame 8 with 56. A
// piece put at a wrong place or into the wrong frame therefore shows in the comparison.
uint8_t Pattern(uint32_t frame, uint64_t at) { return static_cast<uint8_t>(frame * 7 + at); }

// One frame datagram to be made: size is the total the header claims for the frame, count its line
// count, and bytes the payload really carried. Nothing makes them agree, so a case can claim what
// it likes.
struct Piece {
    uint32_t number, offset, size, count, bytes;
};

// Number, offset, size and count stand at bytes 4, 8, 12 and 16, lowest byte first, and the
// payload starts at 20. A size of 200 becomes C8 00 00 00 at bytes 12 to 15.
std::vector<uint8_t> Datagram(const Piece& p) {
    std::vector<uint8_t> d(20 + p.bytes);
    std::memcpy(d.data(), "QFRM", 4);
    const uint32_t fields[] = {p.number, p.offset, p.size, p.count};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 4; ++i) d[4 + f * 4 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    // Filled by position in the frame, not in the payload, so overlapping pieces carry equal bytes
    // where they meet.
    for (uint32_t i = 0; i < p.bytes; ++i) d[20 + i] = Pattern(p.number, uint64_t{p.offset} + i);
    return d;
}

// whole and incomplete are both false when every datagram of frame 7 is refused: no frame was
// begun, so there is none to report.
struct FrameCase {
    const char* name;
    std::vector<Piece> pieces;  // of frame 7
    bool whole;                 // frame 7 arrives
    bool incomplete;            // frame 7 is reported incomplete
    uint64_t dropped;           // datagrams refused
};

// Makes 32-bit sums wrap: an offset of kTop - 49 plus 100 bytes comes to 50, which would seem to
// lie inside a frame of 200.
constexpr uint32_t kTop = UINT32_MAX;

// Several cases have payloads that add up to the frame size without covering it. Pieces at 0 and
// 50 of 100 bytes each carry 200 bytes but cover only 150, and three copies of one piece carry 300
// but cover 100. Only distinct bytes may count. In "piece of a larger size" the second piece would
// fit the 10000 it claims, but not the 100 its frame began with.
const FrameCase kFrameCases[] = {
        {"two pieces", {{7, 0, 200, 32, 100}, {7, 100, 200, 32, 100}}, true, false, 0},
        {"overlapping pieces covering it", {{7, 0, 200, 32, 150}, {7, 100, 200, 32, 100}}, true,
         false, 0},
        {"overlapping pieces with a gap", {{7, 0, 200, 32, 100}, {7, 50, 200, 32, 100}}, false,
         true, 0},
        {"piece past the end", {{7, 0, 200, 32, 100}, {7, 150, 200, 32, 100}}, false, true, 1},
        {"piece of a larger size", {{7, 0, 100, 32, 50}, {7, 96, 10000, 32, 200}}, false, true, 1},
        {"piece of a smaller size", {{7, 0, 200, 32, 100}, {7, 100, 150, 32, 50}}, false, true, 1},
        {"repeated piece", {{7, 0, 300, 32, 100}, {7, 0, 300, 32, 100}, {7, 0, 300, 32, 100}},
         false, true, 0},
        {"repeated last piece", {{7, 0, 200, 32, 100}, {7, 100, 200, 32, 100},
                                 {7, 100, 200, 32, 100}}, true, false, 0},
        {"line count differing", {{7, 0, 200, 32, 100}, {7, 100, 200, 31, 100}}, false, true, 1},
        {"line count 0", {{7, 0, 200, 0, 200}}, false, false, 1},
        {"line count 0 later", {{7, 0, 200, 32, 100}, {7, 100, 200, 0, 100}}, false, true, 1},
        {"line count above the height", {{7, 0, 200, 33, 200}}, false, false, 1},
        {"size 0", {{7, 0, 0, 32, 0}}, false, false, 1},
        {"size above the bound", {{7, 0, kTop, 32, 100}}, false, false, 1},
        {"offsets at the top", {{7, 0, 200, 32, 100}, {7, kTop, 200, 32, 100},
                                {7, kTop - 49, 200, 32, 100}, {7, kTop, kTop, 32, 1}},
         false, true, 3},
        {"empty piece", {{7, 0, 200, 32, 100}, {7, 100, 200, 32, 0}}, false, true, 1},
};

// Each case gets a new peer and host, so counts and the told-once state start afresh. The host is
// declared after the peer and so goes first, while the peer can still answer its commands.
TEST(QuarnFrames, OnlyWholeFramesArriveTheOthersAreReportedIncomplete) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        Host host(peer);
        ASSERT_TRUE(host.Grab());
        for (const Piece& p : c.pieces) {
            const std::vector<uint8_t> d = Datagram(p);
            peer.Send(peer.DataPort(), d.data(), d.size());
        }
        // Frame 8 closes frame 7 and marks the end of the case.
        const Piece last{8, 0, 64, 32, 64};
        const std::vector<uint8_t> d = Datagram(last);
        peer.Send(peer.DataPort(), d.data(), d.size());
        // Waits for frame 8 by its payload, not by the number of frames, since that number is 1 or
        // 2 depending on the case.
        ASSERT_TRUE(Eventually(
                [&] {
                    const auto f = host.sink.Frames();
                    return !f.empty() && f.back().data == std::vector<uint8_t>(d.begin() + 20,
                                                                                d.end());
                },
                "frame 8"));

        const std::vector<Frame> frames = host.sink.Frames();
        EXPECT_EQ(frames.size(), c.whole ? 2u : 1u);
        if (c.whole && frames.size() == 2) {
            // The first piece of a case marked whole carries the true frame size.
            std::vector<uint8_t> expected(c.pieces[0].size);
            for (size_t i = 0; i < expected.size(); ++i) expected[i] = Pattern(7, i);
            EXPECT_EQ(frames[0].data, expected);
            EXPECT_EQ(frames[0].lines, 32u);
        }
        EXPECT_EQ(host.sink.Incomplete(), c.incomplete ? std::vector<uint32_t>{7}
                                                       : std::vector<uint32_t>{});
        EXPECT_EQ(host.acquisition.GetDroppedDatagrams(), c.dropped);
        // Told once, however many were refused.
        EXPECT_EQ(host.sink.Errors(), c.dropped ? std::vector<uint32_t>{quarn::kErrorInvalidData}
                                                : std::vector<uint32_t>{});
        host.acquisition.Close();
    }
}

// The repeated datagram holds all 100 bytes of frame 7, so taken by itself it would make a whole
// frame again.
TEST(QuarnFrames, LateRepeatOfAWholeFrameIsNotASecondFrame) {
    Peer peer;
    Host host(peer);
    ASSERT_TRUE(host.Grab());
    for (const Piece& p : {Piece{7, 0, 100, 32, 100}, Piece{7, 0, 100, 32, 100},
                           Piece{8, 0, 100, 32, 100}}) {
        const std::vector<uint8_t> d = Datagram(p);
        peer.Send(peer.DataPort(), d.data(), d.size());
    }
    ASSERT_TRUE(Eventually([&] { return host.sink.Frames().size() >= 2; }, "frames 7 and 8"));
    EXPECT_EQ(host.sink.Frames().size(), 2u);
    EXPECT_TRUE(host.sink.Incomplete().empty());
}

// A peer's answers nobody asked for and announcements outside a search are dropped; a
// forged answer sent before its request is never taken for the real one.
TEST(QuarnCommands, UnaskedAnswersAndAnnouncementsAreNotKept) {
    Peer peer;
    Host host(peer);
    ASSERT_TRUE(host.system.Open());
    int rc = 0;
    std::string answer;
    ASSERT_TRUE(host.system.Request(host.device, "GET 1", rc, answer));  // the peer learns our port
    for (int i = 0; i < 20000; ++i) {
        peer.ToHost("QACK " + std::to_string(1000 + i) + " 1 forged");
        peer.ToHost("QDEV 127.0.0.1 X" + std::to_string(i) + " 3 2 8 1");
        // Looks during the flood as well, since a store that fills and is emptied later would pass
        // a check made only at the end.
        if (i % 1000 == 0) {
            EXPECT_EQ(host.system.KeptReplies(), 0u);
        }
    }
    // Whatever of the flood the socket held is read before a later answer comes.
    ASSERT_TRUE(Eventually([&] { return host.system.Request(host.device, "GET 2", rc, answer); },
                           "an answer after the flood"));
    EXPECT_EQ(answer, "real");
    EXPECT_EQ(host.system.KeptReplies(), 0u);

    // Answers to the next requests, sent before they are asked, are gone when they are asked
    // (the event behind them shows that they were read).
    for (int seq = 1; seq <= 200; ++seq) peer.ToHost("QACK " + std::to_string(seq) + " 1 forged");
    // Counted before the event is sent, so that its arrival cannot be missed.
    const size_t events = host.sink.CommandEvents();
    peer.ToHost("QEVT C 56 20.5");
    ASSERT_TRUE(Eventually([&] { return host.sink.CommandEvents() > events; }, "the event"));
    EXPECT_EQ(host.system.KeptReplies(), 0u);
    ASSERT_TRUE(host.system.Request(host.device, "GET 3", rc, answer));
    EXPECT_EQ(answer, "real");
}

// 1000 announcements go far beyond the 64 devices kept. The search still succeeds with the first
// 64, S0 in front, and the others lead to a single error.
TEST(QuarnCommands, AnnouncementsOfOneSearchAreBounded) {
    Peer peer(1000);
    Host host(peer);
    ASSERT_TRUE(host.system.Open());
    const std::string search = "127.0.0.1:" + std::to_string(peer.Port());
    ::setenv("TESSARO_QUARN_SEARCH", search.c_str(), 1);
    // The environment variable is set just around this call, so the search goes to the peer and
    // later tests find the default again.
    const int found = host.system.FindDevice();
    ::unsetenv("TESSARO_QUARN_SEARCH");
    EXPECT_EQ(found, static_cast<int>(quarn::kMaxDevices));
    EXPECT_EQ(host.sink.Errors(), std::vector<uint32_t>{quarn::kErrorNoRoom});
    EXPECT_EQ(host.system.KeptReplies(), 0u);
    ASSERT_NE(host.system.GetDevice(0), nullptr);
    EXPECT_EQ(std::string(host.system.GetDevice(0)->GetSerialNumber()), "S0");
}

// "QDEV" alone ended the search with an exception; a signed count or port wrapped to a number
// the detector never announced. Such announcements give no device, the others still do.
TEST(QuarnCommands, AnnouncementsWithoutFieldsOrWithSignedNumbersGiveNoDevice) {
    // The numbers sit at the edges of their types: 4294967296 is one more than 32 bits hold and
    // 70000 is above the highest port, 65535, while 4294967295 in the last text still fits. That
    // makes S6 the one device found.
    Peer peer(0, {
            "QDEV", "QDEV ", "QDEV 127.0.0.1", "QDEV 127.0.0.1 S1 3 -1 8 PORT",
            "QDEV 127.0.0.1 S2 3 2 +8 PORT", "QDEV 127.0.0.1 S3 3 2 4294967296 PORT",
            "QDEV 127.0.0.1 S4 3 2 8 70000", "QDEV 127.0.0.1 S5 3 2 8 -1",
            "QDEV 127.0.0.1 S6 3 2 4294967295 PORT"});
    Host host(peer);
    ASSERT_TRUE(host.system.Open());
    const std::string search = "127.0.0.1:" + std::to_string(peer.Port());
    ::setenv("TESSARO_QUARN_SEARCH", search.c_str(), 1);
    const int found = host.system.FindDevice();
    ::unsetenv("TESSARO_QUARN_SEARCH");
    ASSERT_EQ(found, 1);
    const XDevice* device = host.system.GetDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::string(device->GetSerialNumber()), "S6");
    EXPECT_EQ(device->GetPixelCount(), 4294967295u);
    // The port is the last field, so this also shows that the announcement was read to its end.
    EXPECT_EQ(device->port, peer.Port());
}

}  // namespace
