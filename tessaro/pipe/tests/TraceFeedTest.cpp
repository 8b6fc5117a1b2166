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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/MachineTraceEvents.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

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

    TraceFeed::SetInstance(nullptr);  // no feed: nothing is sent
    SendMachineTraceEvent(43, L"Aircon water flow error");
    EXPECT_EQ(feed.events.size(), 2u);
    SetMachineTraceEventSink(nullptr);
    TraceFeed::SetInstance(process);
}

// --- buffer ------------------------------------------------------------------------------

void FillRing(SendBuffer& b) {
    for (int i = b.UsedCount(); i < b.SlotCount(); ++i) {
        ASSERT_NE(b.AcquireEntry(256, SendBuffer::NoGrowth), nullptr);
        b.Unlock();
    }
}

TEST(SendBuffer, SlotsAreReusedInRingOrderAndEmptyStartsAtTheFirst) {
    SendBuffer b;
    EXPECT_EQ(b.SlotCount(), 32);
    EXPECT_EQ(b.TotalBytes(), 32 * 256);
    FillRing(b);
    EXPECT_EQ(b.AcquireEntry(16, SendBuffer::NoGrowth), nullptr);  // full, no growth
    b.Unlock();
    b.Lock();
    b.FreeOldest();
    b.Unlock();
    // A free slot serves growth mode 0 whatever the size and the total.
    uint8_t* first = b.AcquireEntry(1 << 20, SendBuffer::NoGrowth);  // the first slot again
    EXPECT_NE(first, nullptr);
    b.Unlock();
    EXPECT_EQ(b.TotalBytes(), 31 * 256 + (1 << 20));
    b.Empty();
    EXPECT_EQ(b.UsedCount(), 0);
    EXPECT_EQ(b.AcquireEntry(1 << 20, SendBuffer::NoGrowth), first);  // no resize, same slot
    b.Unlock();
    EXPECT_EQ(b.SlotCount(), 32);
}

TEST(SendBuffer, GrowthStopsExactlyAtTheSoftAndHardLimits) {
    struct Case {
        int mode;
        int64_t limit;
    };
    for (const Case c : {Case{SendBuffer::SoftGrowth, SendBuffer::kSoftLimit},
                         Case{SendBuffer::HardGrowth, SendBuffer::kHardLimit}}) {
        SCOPED_TRACE(c.mode);
        SendBuffer b;
        FillRing(b);
        const uint64_t room = static_cast<uint64_t>(c.limit - b.TotalBytes());
        EXPECT_EQ(b.AcquireEntry(room, c.mode), nullptr);
        b.Unlock();
        EXPECT_EQ(b.SlotCount(), 32);
        EXPECT_NE(b.AcquireEntry(room - 1, c.mode), nullptr);
        b.Unlock();
        EXPECT_EQ(b.SlotCount(), 33);
        EXPECT_EQ(b.TotalBytes(), c.limit - 1);
    }
}

// --- the feed on loopback -----------------------------------------------------------------

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

template <class F>
bool WaitUntil(F done, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A plain blocking client.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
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
        std::string head = Read(4);
        if (head.size() < 4) return head;
        uint32_t length;
        std::memcpy(&length, head.data(), 4);
        return head + Read(length - 4);
    }
    bool NothingWithin(int ms) {
        timeval tv{0, ms * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        const bool none = recv(fd_, &c, 1, MSG_PEEK) < 0;
        timeval back{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
        return none;
    }

private:
    int fd_ = -1;
};

std::vector<std::string> RunLines(const std::string& command, int* status = nullptr) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[1 << 16];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    const int rc = pclose(p);
    if (status) *status = rc;
    return lines;
}

std::string Peer() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string("python3 ") + (root ? root : "../../..") +
           "/tessaro/pipe/tests/trace_feed_peer.py";
}

const uint32_t kUuidWords[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
const TraceUuid kUuid = TraceUuid::FromWords(kUuidWords);
const char* const kUuidText = "00112233-4455-6677-8899-aabbccddeeff";

class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        port_ = FreePort();
        feed_.SetListenAddress("127.0.0.1");
        feed_.SetListenPort(port_);
    }
    void StartListening() {
        feed_.Start();
        ASSERT_TRUE(WaitUntil([] {
            return testsupport::HasTraceContaining("Listening for connection from Druvane");
        }));
    }
    std::string Object(int32_t throughput, const std::vector<uint8_t>& image) {
        const SYSTEMTIME stamp{2026, 12, 4, 17, 8, 30, 15, 250};
        const FILETIME start = plat::UInt64ToFileTime(133000000000000000ull);
        const bool queued = feed_.SendObject(
                kUuid, 1, 2, 3, throughput, L"4006381333931", 0, stamp,
                image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()),
                {{7, 2.5, 0.25}}, {{2, 3}, {5, 1}}, start, 12, {{9, 1, 4}}, L"Käse 1€");
        return queued ? "queued" : "refused";
    }

    TraceFeed feed_;
    uint16_t port_ = 0;
};

// Every record type, queued before the server comes, reaches a Python reader whole and in order.
TEST_F(Feed, APythonReaderDecodesEveryRecordOldestFirst) {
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
    feed_.SendCloseBatch(kUuid, 1, 2, 3, {block}, 12, plat::UInt64ToFileTime(99), L"CH-1");
    feed_.SendCloseBatch(kUuid, 1, 2, 3, {}, 13, plat::UInt64ToFileTime(99), L"");
    feed_.SendObjectReason(kUuid, 1, 2, 3, 0, L"Stone");
    EXPECT_TRUE(feed_.SendValidationImage(kUuid, 1, 2, 3, 4, L"BC", -2, image.data(), 5,
                                          {{7, 1.0, 1.0}}, plat::UInt64ToFileTime(5), 12, L"V1"));
    const SYSTEMTIME t{2026, 1, 1, 2, 3, 4, 5, 6};
    feed_.SendInputSignal(kUuid, t, t);
    feed_.SendGvQualityLog(kUuid, t, L"Lane 1", true, 1, 2, 3, 4, 5, 6, false);
    const trace::DiodeGroup groups[4] = {{1, 2, 3, 4, 5, 6}, {}, {}, {}};
    feed_.SendMeasuredDiodes(kUuid, t, false, L"3,17", groups);
    const double readings[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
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
                    " time=2026-01-02(1)03:04:05.006 nodefect=0 groups=[(1.0, 2.0, 3.0, 4, 5.0, 6), "
                    "(0.0, 0.0, 0.0, 0, 0.0, 0), (0.0, 0.0, 0.0, 0, 0.0, 0), (0.0, 0.0, 0.0, 0, "
                    "0.0, 0)] text='3,17'",
            "DT_UPS len=160" + u +
                    " time=2026-01-02(1)03:04:05.006 replace=1 runtime=600 readings=(1.0, 2.0, 3.0, "
                    "4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0) packed=50241231",
    };
    ASSERT_EQ(lines.size(), expected.size() + 0) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
}

}  // namespace
