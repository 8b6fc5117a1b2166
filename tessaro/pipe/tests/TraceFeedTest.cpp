// The trace feed: its buffer, its records as an independent peer (Python, socat) decodes them,
// and its sender's connection handling, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include "platform/net/Net.h"
#include "platform/text/Text.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"

namespace {

// Stands in for the process's feed and keeps the code and text of events in arrival order. ORing
// the integers checks them in one go: a single set bit in uuid, lane, setup, product or counter
// makes the result nonzero. Machine events carry none of these, so they must arrive as zeros.
struct RecordingFeed : TraceFeed {
    std::vector<std::pair<int32_t, std::wstring>> events;
    void SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4], int32_t lane,
                   int32_t setup, int32_t product, int32_t counter, double value) override {
        EXPECT_EQ(uuid[0] | uuid[1] | uuid[2] | uuid[3], 0u);
        EXPECT_EQ(lane | setup | product | counter, 0);
        EXPECT_EQ(value, 0.0);
        events.emplace_back(code, text);
    }
};

// Walks the route of a machine event through its states: sink not bound, bound to an installed
// feed, and bound with no feed installed. The installed instance and the sink are process-wide, so
// the order of the steps matters and both are put back at the end.
TEST(TraceFeed, MachineEventsReachTheInstalledFeedOnceBound) {
    TraceFeed* process = TraceFeed::GetInstance();
    ASSERT_NE(process, nullptr);  // the process's own feed until a test installs another
    RecordingFeed feed;
    TraceFeed::SetInstance(&feed);
    SendMachineTraceEvent(43, L"Aircon water flow error");  // not bound yet
    EXPECT_TRUE(feed.events.empty());

    TraceFeed::BindMachineEvents();
    SendMachineTraceEvent(43, L"Aircon water flow error");
    SendMachineTraceEvent(44, L"Aircon water flow ok");
    EXPECT_EQ(feed.events,
              (std::vector<std::pair<int32_t, std::wstring>>{{43, L"Aircon water flow error"},
                                                             {44, L"Aircon water flow ok"}}));

    // The sink is still bound here, so this covers the lookup of the instance at send time: the
    // call must cope with null and the count must stay at 2.
    TraceFeed::SetInstance(nullptr);  // no feed: nothing is sent
    SendMachineTraceEvent(43, L"Aircon water flow error");
    EXPECT_EQ(feed.events.size(), 2u);
    // Unbinds the sink so that later tests start without a route from machine events to a feed.
    SetMachineTraceEventSink(nullptr);
    // The recording feed lives on this function's stack, so the process must not keep a pointer to
    // it after the return.
    TraceFeed::SetInstance(process);
}

// --- buffer ------------------------------------------------------------------------------

void FillRing(SendBuffer& b) {
    // Starts at the current use count, so a partly filled ring is topped up, not overfilled.
    // AcquireEntry comes back with the buffer locked, and the caller fills the slot and then calls
    // Unlock. The entries stay queued because nothing here frees them.
    for (int i = b.UsedCount(); i < b.SlotCount(); ++i) {
        ASSERT_NE(b.AcquireEntry(256, SendBuffer::NoGrowth), nullptr);
        b.Unlock();
    }
}

// A fresh buffer has 32 slots of 256 bytes, 8192 in total. With the ring full, freeing the oldest
// entry opens the first slot, which the next acquire must take.
TEST(SendBuffer, SlotsAreReusedInRingOrderAndEmptyStartsAtTheFirst) {
    SendBuffer b;
    EXPECT_EQ(b.SlotCount(), 32);
    EXPECT_EQ(b.TotalBytes(), 32 * 256);
    FillRing(b);
    EXPECT_EQ(b.AcquireEntry(16, SendBuffer::NoGrowth), nullptr);  // full, no growth
    // The lock is held even when AcquireEntry returns null, so a refusal needs its Unlock as well.
    b.Unlock();
    // FreeOldest does not follow an acquire here, so the caller takes the lock for it.
    b.Lock();
    b.FreeOldest();
    b.Unlock();
    // A free slot serves growth mode 0 whatever the size and the total.
    uint8_t* first = b.AcquireEntry(1 << 20, SendBuffer::NoGrowth);  // the first slot again
    EXPECT_NE(first, nullptr);
    b.Unlock();
    // The reused slot has grown from 256 bytes to 1048576 while the other 31 keep their size: 7936
    // + 1048576 = 1056512.
    EXPECT_EQ(b.TotalBytes(), 31 * 256 + (1 << 20));
    b.Empty();
    EXPECT_EQ(b.UsedCount(), 0);
    // Empty resets use but keeps the slots' memory. The first slot already holds 1 << 20 bytes, so
    // the same pointer must come back.
    EXPECT_EQ(b.AcquireEntry(1 << 20, SendBuffer::NoGrowth), first);  // no resize, same slot
    b.Unlock();
    EXPECT_EQ(b.SlotCount(), 32);
}

// A limit counts as passed once the total would reach it. The full ring holds 8192 bytes, so room
// is the limit less 8192: asking for room would land exactly on the limit and is refused, while
// room - 1 ends one byte below it and is accepted.
TEST(SendBuffer, GrowthStopsExactlyAtTheSoftAndHardLimits) {
    struct Case {
        int mode;
        int64_t limit;
    };
    for (const Case c : {Case{SendBuffer::SoftGrowth, SendBuffer::kSoftLimit},
                         Case{SendBuffer::HardGrowth, SendBuffer::kHardLimit}}) {
        SCOPED_TRACE(c.mode);
        SendBuffer b;
        // The ring must be full first, because a free slot is handed out without a look at the
        // total and the limit would not come into play.
        FillRing(b);
        const uint64_t room = static_cast<uint64_t>(c.limit - b.TotalBytes());
        EXPECT_EQ(b.AcquireEntry(room, c.mode), nullptr);
        b.Unlock();
        // A refused request must leave the ring as it was; the accepted one adds exactly one slot,
        // the 33rd.
        EXPECT_EQ(b.SlotCount(), 32);
        EXPECT_NE(b.AcquireEntry(room - 1, c.mode), nullptr);
        b.Unlock();
        EXPECT_EQ(b.SlotCount(), 33);
        EXPECT_EQ(b.TotalBytes(), c.limit - 1);
    }
}

// --- the feed on loopback -----------------------------------------------------------------

// A plain blocking client.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Set before connecting, since TCP settles its window scaling in the handshake. A small
        // buffer makes the sender run out of room early, which the tests of blocked records depend
        // on.
        if (receiveBuffer)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // A read that gets no data gives up after ten seconds, so a feed that sends too little
        // shows up as a short result and not as a hung test.
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The sender announces itself just before it binds.
        EXPECT_TRUE(feedtest::WaitUntil(
                [&] { return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; },
                3000));
    }
    ~Client() { Close(); }
    // Resetting the descriptor makes a second call harmless, as when a test closes the client
    // itself and the destructor follows.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // One recv may return only part of what was asked for, so this loops until n bytes are in. On
    // end of stream, error or timeout it returns what it has, so callers compare the size.
    std::string Read(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    // One whole record.
    std::string Record() {
        // The leading four bytes are the record's length in host byte order and count themselves.
        // A lane record of 76 bytes is read as 4 and then 72.
        std::string head = Read(4);
        if (head.size() < 4) return head;
        uint32_t length;
        std::memcpy(&length, head.data(), 4);
        return head + Read(length - 4);
    }
    // Tells whether the line stays quiet for ms milliseconds. The whole time goes into the
    // microseconds field, so ms must be below 1000; 200 gives 200000.
    bool NothingWithin(int ms) {
        timeval tv{0, ms * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        // Peeking leaves an arrived byte in the stream for the next Record. An orderly close
        // returns 0, which does not count as quiet.
        const bool none = recv(fd_, &c, 1, MSG_PEEK) < 0;
        timeval back{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
        return none;
    }

private:
    int fd_ = -1;
};

using feedtest::Peer;
using feedtest::RunLines;

const uint32_t kUuidWords[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
const TraceUuid kUuid = TraceUuid::FromWords(kUuidWords);
const char* const kUuidText = "00112233-4455-6677-8899-aabbccddeeff";

// The text, the four words and the bytes in memory must describe the same id. Parsing has to
// accept braces and capital letters.
TEST(TraceUuid, TextWordsAndGuidLayoutAgree) {
    const TraceUuid parsed = TraceUuid::Parse(L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(parsed, kUuid);
    // The first three groups are stored low byte first and the last eight bytes in text order. The
    // word 0x44556677 covers two 16-bit groups, 4455 and 6677, so it becomes 55 44 77 66 and not
    // 77 66 55 44.
    const uint8_t bytes[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(&parsed, bytes, 16));
    uint32_t words[4];
    parsed.ToWords(words);
    EXPECT_EQ(0, std::memcmp(words, kUuidWords, sizeof words));
}

// Gives each test its own feed on a free loopback port. The feed is configured but not started, so
// a test can also look at what happens to records while it is stopped.
class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        // The waits below search the collected trace, so lines left by an earlier test would end
        // them too soon.
        testsupport::ClearAll();
        port_ = feedtest::FreeLoopbackPort();
        feed_.SetListenAddress("127.0.0.1");
        feed_.SetListenPort(port_);
    }
    // Waits for the trace line because the sender runs on its own thread. The search covers the
    // whole trace, so a restart within one test must clear it first if it is to wait for its own
    // line.
    void StartListening() {
        feed_.Start();
        ASSERT_TRUE(feedtest::WaitUntil([] {
            return testsupport::HasTraceContaining("Listening for connection from Druvane");
        }));
    }
    // Sends an object with fixed values apart from throughput and image. Throughput matters to the
    // outcome: 1 marks the first object after a count reset, which the feed treats more leniently
    // than later ones. An empty image is passed as null with size 0.
    std::string Object(int32_t throughput, const std::vector<uint8_t>& image) {
        // The third field is the weekday, not the day: 4 is Thursday, and the record prints as
        // 2026-12-17(4).
        const SYSTEMTIME stamp{2026, 12, 4, 17, 8, 30, 15, 250};
        const FILETIME start = plat::UInt64ToFileTime(133000000000000000ull);
        const bool queued = feed_.SendObject(kUuid, 1, 2, 3, throughput, L"4006381333931", 0, stamp,
                                             image.empty() ? nullptr : image.data(),
                                             static_cast<uint32_t>(image.size()), {{7, 2.5, 0.25}},
                                             {{2, 3}, {5, 1}}, start, 12, {{9, 1, 4}}, L"Käse 1€");
        return queued ? "queued" : "refused";
    }

    TraceFeed feed_;
    uint16_t port_ = 0;
};

// Every record type, queued before the server comes, reaches a Python reader whole and in order.
TEST_F(Feed, APythonReaderDecodesEveryRecordOldestFirst) {
    // Lane, state and object records are dropped while the feed is stopped, so it has to run
    // before they are queued. The reader connects only later, which makes the records wait in the
    // buffer.
    StartListening();
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5};
    feed_.SendLane(kUuid, 1, L"Lane 1", 10, 200);
    feed_.SendMachineState(kUuid, 0x12);
    feed_.SendMachine(kUuid, L"XR-1", 19, L"", L"SN 42");
    EXPECT_EQ(Object(5, image), "queued");
    EXPECT_EQ(Object(6, {}), "queued");
    const double limits[6] = {1, 2, 3, 4, 5, 0.5};
    feed_.SendPhysValue(kUuid, 1, 2, 3, 7, 5, 9, L"Weight", limits, 1, L"g");
    feed_.SendOperator(kUuid, 1, 2, 3, 11, L"Ann");
    feed_.SendProduct(kUuid, 1, 2, 3, L"Cheese", -1);
    feed_.SendRejectSystem(kUuid, 1, 0, L"Bank A");
    feed_.SendRejecter(kUuid, 1, 2, 3, 0, 700);
    feed_.SendEvent(27, L"Batch size changed", kUuidWords, 1, 2, 3, 4, 1.5);
    const uint8_t saved[3] = {9, 8, 7};
    feed_.SendSavedImage(kUuid, 1, 2, 3, saved, 3);
    trace::BatchStatisticBlock block{};
    block.valueId = 7;
    block.acceptedMeanOrSum = 2.5;
    block.giveAway = -0.5;
    block.bands[5] = {{1.5, 2.5}, {3, 4}};
    // Without blocks and charge text the record takes 90 bytes, 2 of them the text's terminator.
    // "CH-1" takes 10, so the one block accounts for 402 - 88 - 10 = 304 bytes.
    feed_.SendCloseBatch(kUuid, 1, 2, 3, {block}, 12, plat::UInt64ToFileTime(99), L"CH-1");
    feed_.SendCloseBatch(kUuid, 1, 2, 3, {}, 13, plat::UInt64ToFileTime(99), L"");
    feed_.SendObjectReason(kUuid, 1, 2, 3, 0, L"Stone");
    EXPECT_TRUE(feed_.SendValidationImage(kUuid, 1, 2, 3, 4, L"BC", -2, image.data(), 5,
                                          {{7, 1.0, 1.0}}, plat::UInt64ToFileTime(5), 12, L"V1"));
    // The weekday field says 1 although 2 January 2026 is a Friday. The reader must print (1),
    // which shows that the field is sent as given and not worked out from the date.
    const SYSTEMTIME t{2026, 1, 1, 2, 3, 4, 5, 6};
    feed_.SendInputSignal(kUuid, t, t);
    feed_.SendGvQualityLog(kUuid, t, L"Lane 1", true, 1, 2, 3, 4, 5, 6, false);
    const trace::DiodeGroup groups[4] = {{1, 2, 3, 4, 5, 6}, {}, {}, {}};
    feed_.SendMeasuredDiodes(kUuid, t, false, L"3,17", groups);
    const double readings[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The last four values share one 32-bit field, a byte each with the first on top: 80 is 0x50,
    // so 0x50, 0x24, 0x12 and 0x31 read back as 50241231.
    feed_.SendUps(kUuid, t, true, 600, readings, 80, 0x24, 0x12, 0x31);

    int status = -1;
    const std::vector<std::string> lines =
            RunLines(Peer() + " connect " + std::to_string(port_) + " 20", &status);
    EXPECT_EQ(status, 0);
    const std::string u = std::string(" uuid=") + kUuidText;
    const std::string object =
            " lane=1 setup=2 product=3 throughput=%d bank=0 stamp=2026-12-17(4)08:30:15.250 "
            "barcode='4006381333931' image=%s results=[(7, 2.5, 0.25)] marks=[(2, 3), (5, 1)] "
            "batchstart=133000000000000000 batch=12 reasons=[(9, 1, 4)] setupname='Käse 1€'";
    // Fills the two placeholders of the shared object text. The callers spell out the length by
    // parts: 116 fixed bytes, 28 for the barcode (13 digits and a terminator at two bytes each),
    // the image, three tables, and 8 for the setup name, which takes one byte per character plus a
    // terminator, even for ä and €.
    auto objectLine = [&](int len, int throughput, const char* image) {
        return "DT_OBJECT len=" + std::to_string(len) + u +
               plat::FormatString(plat::RuntimeFormat(object.c_str()), throughput, image);
    };
    const std::vector<std::string> expected = {
            "DT_LANE len=78" + u + " lane=1 pixels=(10, 200) name='Lane 1'",
            "DT_MACHINESTATE len=52" + u + " state=18",
            "DT_MACHINE len=88" + u + " type=19 name='XR-1' note='' serial='SN 42'",
            objectLine(116 + 28 + 5 + 52 + 80 + 44 + 8, 5, "5:74f81fe167d99b4c"),
            objectLine(116 + 28 + 52 + 80 + 44 + 8, 6, "0:e3b0c44298fc1c14"),
            "DT_PHYSVALUE len=166" + u +
                    " lane=1 setup=2 product=3 values=(7, 5, 9) limits=(1.0, 2.0, 3.0, 4.0, 5.0, "
                    "0.5) decimals=1 name='Weight' unit='g'",
            "DT_OPERATOR len=76" + u + " lane=1 setup=2 product=3 id=11 name='Ann'",
            "DT_PRODUCT len=82" + u + " lane=1 setup=2 product=3 id=-1 name='Cheese'",
            "DT_REJECTSYSTEM len=74" + u + " lane=1 bank=0 name='Bank A'",
            "DT_REJECTER len=68" + u + " lane=1 setup=2 product=3 bank=(0, 700)",
            std::string("DT_EVENT len=134 code=27 uuid=") + kUuidText +
                    " values=(1, 2, 3, 4) fifth=1.5 text='Batch size changed'",
            "DT_SAVEDIMAGE len=83" + u + " lane=1 setup=2 product=3 image=3:" + "06df4f7e1394f1c5",
            "DT_CLOSEBATCH len=402" + u +
                    " lane=1 setup=2 product=3 batch=12 batchstart=99 blocks=[(7, 2.5, -0.5, (1.5, "
                    "2.5, 3, 4))] charge='CH-1'",
            "DT_CLOSEBATCH len=90" + u +
                    " lane=1 setup=2 product=3 batch=13 batchstart=99 blocks=[] charge=''",
            "DT_OBJECTREASON len=64" + u + " lane=1 setup=2 product=3 index=0 name='Stone'",
            "DT_VALIDATIONIMAGE len=169" + u +
                    " lane=1 setup=2 product=3 number=4 bank=-2 barcode='BC' image=5:" +
                    "74f81fe167d99b4c results=[(7, 1.0, 1.0)] batchstart=5 batch=12 name='V1'",
            "DT_INPUTSIGNAL len=64" + u +
                    " start=2026-01-02(1)03:04:05.006 end=2026-01-02(1)03:04:05.006",
            "DT_GVQUALITYLOG len=138" + u +
                    " time=2026-01-02(1)03:04:05.006 calibration=1 values=(1.0, 2.0, 3.0, 4.0, "
                    "5.0, 6.0) recommended=0 lane='Lane 1'",
            "DT_MEASUREDDIODES len=242" + u +
                    " time=2026-01-02(1)03:04:05.006 nodefect=0 groups=[(1.0, 2.0, 3.0, 4, 5.0, "
                    "6), "
                    "(0.0, 0.0, 0.0, 0, 0.0, 0), (0.0, 0.0, 0.0, 0, 0.0, 0), (0.0, 0.0, 0.0, 0, "
                    "0.0, 0)] text='3,17'",
            "DT_UPS len=160" + u +
                    " time=2026-01-02(1)03:04:05.006 replace=1 runtime=600 readings=(1.0, 2.0, "
                    "3.0, "
                    "4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0) packed=50241231",
    };
    // Must be fatal, since the loop indexes lines by the expected count. The last line is printed
    // because it is the likeliest to show where the reader stopped.
    ASSERT_EQ(lines.size(), expected.size() + 0) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
}

TEST_F(Feed, SocatCapturesTheSameStream) {
    StartListening();
    feed_.SendLane(kUuid, 1, L"Lane 1", 10, 200);
    EXPECT_EQ(Object(1, {1, 2, 3}), "queued");
    testsupport::ScratchFolder dir("feed");
    const std::string file = (dir / "feed.bin").string();
    const std::string socat =
            "socat -u TCP:127.0.0.1:" + std::to_string(port_) + " OPEN:" + file + ",creat";
    // The command blocks until socat exits, which happens when the feed closes the connection. It
    // therefore needs its own thread, and Stop has to come before join.
    std::thread capture([&] { EXPECT_EQ(std::system(socat.c_str()), 0); });
    EXPECT_TRUE(feedtest::WaitUntil([&] {
        std::error_code ec;
        // Until socat has created the file, file_size reports an error through ec and returns the
        // largest value, so the wait goes on. The target is the 78-byte lane record plus the
        // 331-byte object record, 409 in all.
        return std::filesystem::file_size(file, ec) == 78u + 116 + 28 + 3 + 52 + 80 + 44 + 8;
    }));
    feed_.Stop();  // closes the connection: socat ends
    capture.join();
    const std::vector<std::string> lines = RunLines(Peer() + " file " + file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("DT_LANE len=78 uuid=00112233-4455-6677-8899-aabbccddeeff", 0), 0u);
    EXPECT_EQ(lines[1].rfind("DT_OBJECT len=331", 0), 0u) << lines[1];
}

// While stopped, the feed refuses lanes, states, validation images and later objects, and counts
// the refused object as dismissed. Three kinds of record are still queued, so the use count goes
// from 0 to exactly 3.
TEST_F(Feed, WritersMarkedForTheRunningFeedDropWhileItIsStopped) {
    feed_.SendLane(kUuid, 1, L"Lane 1", 10, 200);
    feed_.SendMachineState(kUuid, 1);
    EXPECT_EQ(Object(5, {}), "refused");
    EXPECT_EQ(feed_.DismissedObjectCount(), 1);
    EXPECT_FALSE(feed_.SendValidationImage(kUuid, 1, 2, 3, 4, L"", -1, nullptr, 0, {},
                                           plat::UInt64ToFileTime(0), 0, L""));
    EXPECT_EQ(feed_.Buffer().UsedCount(), 0);
    // Events, closed batches and the first object after a count reset wait for the feed.
    feed_.SendEvent(14, L"Acquisition started", kUuidWords, 0, 0, 0, 0, 0);
    feed_.SendCloseBatch(kUuid, 1, 2, 3, {}, 1, plat::UInt64ToFileTime(0), L"");
    EXPECT_EQ(Object(1, {}), "queued");
    EXPECT_EQ(feed_.Buffer().UsedCount(), 3);
}

// The feed is not started, so nothing drains the ring while it is full. Code 5 may not add a slot
// and is lost; codes 1 and 0 each add one, taking 32 to 34.
TEST_F(Feed, FullRingDropsEventsAboveOneAndGrowsForZeroAndOne) {
    FillRing(feed_.Buffer());
    feed_.SendEvent(5, L"dropped", kUuidWords, 0, 0, 0, 0, 0);
    EXPECT_EQ(feed_.Buffer().UsedCount(), 32);
    feed_.SendEvent(1, L"grows", kUuidWords, 0, 0, 0, 0, 0);
    feed_.SendEvent(0, L"grows", kUuidWords, 0, 0, 0, 0, 0);
    EXPECT_EQ(feed_.Buffer().UsedCount(), 34);
}

TEST_F(Feed, ObjectsBeyondTheSoftLimitAreDismissedButTheFirstGoesWithoutImage) {
    StartListening();
    // No server is connected, so the events pile up. Each is 98 bytes, 96 fixed and 2 for the
    // empty text, and fits a slot without resizing it.
    for (int i = 0; i < 32; ++i) feed_.SendEvent(5, L"", kUuidWords, 0, 0, 0, 0, 0);
    ASSERT_EQ(feed_.Buffer().UsedCount(), 32);  // every slot in use
    // A new slot for the image would pass the soft limit; refused before the image is read.
    const std::vector<uint8_t> image(16);
    // The claimed size is far larger than the 16 bytes behind the pointer. The size check must
    // therefore come before the copy, or the feed would read past the end of the vector.
    const uint32_t huge = static_cast<uint32_t>(SendBuffer::kSoftLimit);
    auto send = [&](int32_t throughput) {
        return feed_.SendObject(kUuid, 1, 2, 3, throughput, L"", -1, SYSTEMTIME{}, image.data(),
                                huge, {}, {}, plat::UInt64ToFileTime(0), 0, {}, L"");
    };
    // Throughput 2 is dismissed and counted. Throughput 1 is tried again without the image, so it
    // is queued and the count stays at 1.
    EXPECT_FALSE(send(2));
    EXPECT_EQ(feed_.DismissedObjectCount(), 1);
    EXPECT_TRUE(send(1));
    EXPECT_EQ(feed_.DismissedObjectCount(), 1);
    {
        Client c(port_);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(c.Record().size(), 98u);
        const std::string r = c.Record();
        ASSERT_EQ(r.size(), 116u + 2 + 1);  // without its image
        uint32_t imageOffset, resultOffset;
        std::memcpy(&imageOffset, r.data() + 72, 4);
        std::memcpy(&resultOffset, r.data() + 76, 4);
        // The image runs from its own offset to that of the results, so equal offsets mean an
        // image of no bytes.
        EXPECT_EQ(imageOffset, resultOffset);
    }
    // The sender reports the dismissed objects when that connection ends.
    EXPECT_TRUE(feedtest::WaitUntil([] {
        return testsupport::HasTraceContaining("1 objects dismissed due to full database buffer");
    }));
}

// The feed serves one server at a time. The system completes the second connection while it sits
// in the backlog, so connecting succeeds although no data comes until the first has gone.
TEST_F(Feed, ASecondServerWaitsUntilTheFirstHasGone) {
    StartListening();
    feed_.SendLane(kUuid, 1, L"first", 0, 0);
    Client first(port_);
    EXPECT_EQ(first.Record().size(), 64u + 12);
    Client second(port_);  // connects into the backlog
    feed_.SendLane(kUuid, 1, L"second", 0, 0);
    EXPECT_EQ(first.Record().size(), 64u + 14);
    EXPECT_TRUE(second.NothingWithin(200));
    first.Close();
    // Sending the third lane before the feed has noticed the close could put it on the first
    // connection, where nobody would read it.
    EXPECT_TRUE(feedtest::WaitUntil(
            [] { return testsupport::HasTraceContaining("Closed connection to Druvane"); }));
    feed_.SendLane(kUuid, 1, L"third", 0, 0);
    EXPECT_EQ(second.Record().size(), 64u + 12);
}

// A record larger than the socket buffers: the sender waits for room and goes on at the first
// unsent byte; a server that goes in the middle leaves the record whole for the next one.
TEST_F(Feed, ABlockedRecordResumesWithoutRepeatsAndAKilledServerLosesNothing) {
    StartListening();
    std::vector<uint8_t> image(4 << 20);
    // The i / 251 term breaks the 256-byte period of i * 7: bytes 0 and 256 are 0 and 1, not both
    // 0. A repeated or skipped stretch then shows in the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    feed_.SendSavedImage(kUuid, 1, 2, 3, image.data(), static_cast<int32_t>(image.size()));
    feed_.SendLane(kUuid, 1, L"after", 0, 0);
    {
        Client slow(port_, 4096);
        // Gives the sender time to fill the socket buffers and block before the first read, so
        // that resuming is really exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string record = slow.Record();
        ASSERT_EQ(record.size(), 80 + image.size());
        EXPECT_EQ(0, std::memcmp(record.data() + 80, image.data(), image.size()));
        EXPECT_EQ(slow.Record().size(), 64u + 12);  // the next record follows at once
    }
    EXPECT_TRUE(feedtest::WaitUntil(
            [] { return testsupport::HasTraceContaining("Closed connection to Druvane"); }));

    // The first connection has already left a "Closed connection" line, which would satisfy the
    // next wait at once.
    testsupport::ClearTrace();
    feed_.SendSavedImage(kUuid, 1, 2, 3, image.data(), static_cast<int32_t>(image.size()));
    {
        Client killed(port_, 4096);
        EXPECT_EQ(killed.Read(1000).size(), 1000u);
    }  // gone in the middle of the record
    EXPECT_TRUE(feedtest::WaitUntil(
            [] { return testsupport::HasTraceContaining("Closed connection to Druvane"); }));
    Client next(port_);
    // The interrupted record must start again at its first byte, not at the point the killed
    // client had reached. It may leave the queue only after it has been sent whole.
    const std::string record = next.Record();
    ASSERT_EQ(record.size(), 80 + image.size());
    EXPECT_EQ(0, std::memcmp(record.data() + 80, image.data(), image.size()));
}

TEST_F(Feed, AStopEndsListeningAndServingAndKeepsTheQueueForTheNextStart) {
    StartListening();
    feed_.Stop();  // no server: the accept ends, the thread sees the stop after its pause
    EXPECT_FALSE(feed_.Running());
    EXPECT_TRUE(testsupport::HasTraceContaining("DB send buffer count: 0"));

    testsupport::ClearTrace();
    StartListening();
    auto client = std::make_unique<Client>(port_, 4096);
    // Without this wait, Stop could arrive before the client is accepted and would test the
    // listening case a second time.
    EXPECT_TRUE(feedtest::WaitUntil([&] { return feed_.Connected(); }));
    const std::vector<uint8_t> image(4 << 20, 0x5a);
    feed_.SendSavedImage(kUuid, 1, 2, 3, image.data(), static_cast<int32_t>(image.size()));
    feed_.SendLane(kUuid, 1, L"kept", 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    feed_.Stop();  // serving, blocked in the middle of the image
    EXPECT_FALSE(feed_.Connected());
    EXPECT_TRUE(testsupport::HasTraceContaining("Closed connection to Druvane"));
    // Both records count: the half-sent image is still queued, and the lane behind it was not
    // begun.
    EXPECT_TRUE(testsupport::HasTraceContaining("DB send buffer count: 2"));
    client.reset();

    // The line from the previous start is still in the trace, so this wait may return early; the
    // retries in Client's connect cover the gap.
    StartListening();
    Client next(port_);
    EXPECT_EQ(next.Record().size(), 80 + image.size());
    EXPECT_EQ(next.Record().size(), 64u + 10);
}

TEST_F(Feed, ABindFailureIsAnErrorInTheProgramLog) {
    // Holds the port with a listening socket so that the feed's own bind has to fail.
    plat::net::Listener taken;
    ASSERT_TRUE(taken.Create());
    ASSERT_TRUE(taken.Bind("127.0.0.1", port_));
    ASSERT_TRUE(taken.Listen(1));
    feed_.Start();
    EXPECT_TRUE(feedtest::WaitUntil([] {
        // The text stops at the bracket because the error number after it depends on the system.
        return testsupport::HasTraceContaining("ERROR: DBSendThread terminated, socket (");
    }));
    EXPECT_TRUE(feed_.Running());  // until stopped; records keep waiting
    // The writers go by the running state, not by the health of the sender thread, so a lane is
    // still queued here, whereas a stopped feed would drop it.
    feed_.SendLane(kUuid, 1, L"waits", 0, 0);
    EXPECT_EQ(feed_.Buffer().UsedCount(), 1);
}

}  // namespace
