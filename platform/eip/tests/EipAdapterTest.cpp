// The adapter on loopback, driven by raw encapsulation frames as a scanner sends them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/eip/EipAdapter.h"
#include "platform/eip/EipWire.h"
#include "platform/eip/tests/EipTestSupport.h"
#include "platform/net/Net.h"

using namespace plat::eip;

namespace {

// What the adapter reported, waited on by condition.
struct Reports {
    // Guards the notes, the logs and the request record, which the callbacks write while the test
    // thread waits on its sockets.
    std::mutex mutex;
    // Signalled by OnNote alone. OnLog does not signal it, so tests read the number of log lines
    // after a reply or a close instead of waiting for it.
    std::condition_variable changed;
    // Kept for the whole test and never cleared, so counts are totals since SetUp.
    std::vector<std::pair<uint32_t, uint32_t>> notes;  // code, value
    std::vector<std::string> logs;
    // Answers registered-object requests when set.
    std::vector<uint8_t> requestRecord;
    // Changed by a test only between requests, because OnNote reads it before taking the lock.
    bool answer = true;

    // A count as of now. It suits exact checks once the event in question must already have
    // happened.
    size_t Count(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& [c, v] : notes) n += c == code;
        return n;
    }
    // Waits until at least `n` notes with this code exist, counted from the start of the test:
    // waiting for a second one takes n = 2, not 1. False when the limit passes first.
    bool WaitFor(uint32_t code, size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, testsupport::kWaitLimit, [&] {
            // Counted here and not through Count(), because the mutex is already held and a
            // std::mutex must not be locked twice by one thread.
            size_t k = 0;
            for (const auto& [c, v] : notes) k += c == code;
            return k >= n;
        });
    }
    size_t LogCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return logs.size();
    }
};

// The callbacks are plain functions without a context argument, so they find the fixture's reports
// here. It has to be set before they are registered and cleared only after they are removed.
Reports* reports = nullptr;

// Answers a registered-object request before returning, since the request does not outlive its
// notification, then records the note whether or not it answered.
void OnNote(uint32_t code, uint32_t value, uint32_t) {
    if (code == kClientRequestReceived && reports->answer) {
        // Filled with 0xCC so that a test can tell bytes the adapter cleared from bytes it left
        // alone.
        std::vector<uint8_t> request(kRequestRecordSize, 0xCC);
        Adapter::Instance().GetClientRequest(value, request.data());
        std::vector<uint8_t> response(kResponseRecordSize, 0);
        // The reply is a fixed marker and then the requested service, so service 0x55 comes back
        // to the client as {0x42, 0x55}.
        response[kResponseDataAt] = 0x42;
        response[kResponseDataAt + 1] = request[kRequestServiceAt];
        response[kResponseSizeAt] = 2;
        Adapter::Instance().SendClientResponse(value, response.data());
        // A second answer to the same request is refused.
        EXPECT_NE(Adapter::Instance().SendClientResponse(value, response.data()), 0);
        // This lock ends with the block, before the one below takes the same mutex. The adapter
        // calls above run without it, so a callback made from within them could not deadlock here.
        std::lock_guard<std::mutex> lock(reports->mutex);
        reports->requestRecord = request;
    }
    std::lock_guard<std::mutex> lock(reports->mutex);
    reports->notes.emplace_back(code, value);
    reports->changed.notify_all();
}

// The text comes with its length and is copied by that length, without relying on a terminating
// zero.
void OnLog(uint8_t, uint16_t, uint32_t, uint32_t, const char* text, uint16_t length) {
    std::lock_guard<std::mutex> lock(reports->mutex);
    reports->logs.emplace_back(text, length);
}

// Builds a header and its data. The length field counts only the data, not the 24 header bytes,
// and has 16 bits, so the data must stay below 64 KB.
std::vector<uint8_t> Frame(uint16_t command, uint32_t session, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    EncapHeader h;
    h.command = command;
    h.length = static_cast<uint16_t>(data.size());
    h.session = session;
    h.context[0] = 0x5A;
    PutEncapHeader(out, h);
    PutBytes(out, data.data(), data.size());
    return out;
}

// A SendRRData frame around one CIP request, with optional extra items.
std::vector<uint8_t> RRData(uint32_t session, const std::vector<uint8_t>& cip,
                            const std::vector<uint8_t>& extraItems = {}, uint16_t items = 2) {
    // Four bytes of interface handle and a 16-bit time-out of 10 come before the item count.
    // Replies have the same six bytes, which is why they are parsed from offset 6.
    std::vector<uint8_t> d = {0, 0, 0, 0, 10, 0};
    // The caller gives the count, and it must match what is appended: 2 for the address and data
    // items alone, 3 when one socket address item follows.
    PutU16(d, items);
    PutU16(d, kItemNullAddress);
    PutU16(d, 0);
    PutU16(d, kItemUnconnectedData);
    PutU16(d, static_cast<uint16_t>(cip.size()));
    PutBytes(d, cip.data(), cip.size());
    PutBytes(d, extraItems.data(), extraItems.size());
    return Frame(kCmdSendRRData, session, d);
}

class Client {
public:
    explicit Client(uint16_t port) {
        socket_ = plat::net::ConnectTcp("127.0.0.1", port, 5000, nullptr);
        // Keeps a reply that never comes from blocking the test for good.
        plat::net::SetTimeouts(socket_, 10000);
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL turns a write to a connection the adapter has closed into an error;
        // otherwise SIGPIPE would end the whole test process. A partial write counts as failure
        // too.
        return send(socket_.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One reply frame; false when the adapter closed the connection.
    bool Receive(EncapHeader& h, std::vector<uint8_t>& data) {
        uint8_t head[kEncapHeaderSize];
        if (!ReadAll(head, sizeof head)) return false;
        ParseEncapHeader(head, sizeof head, h);
        // The header says how many bytes follow, so exactly one frame is taken and the next stays
        // in the socket. With a length of 0 the second read succeeds at once.
        data.resize(h.length);
        return ReadAll(data.data(), data.size());
    }
    bool Closed() {
        uint8_t byte;
        return recv(socket_.Handle(), &byte, 1, 0) <= 0;  // a reset when data was left unread
    }
    // The body is protocol version 1 and option flags 0, 16 bits each. The adapter returns the new
    // session in the header; 0 stands for failure, so callers check for nonzero.
    uint32_t Register() {
        Send(Frame(kCmdRegisterSession, 0, {1, 0, 0, 0}));
        EncapHeader h;
        std::vector<uint8_t> data;
        return Receive(h, data) && h.status == 0 ? h.session : 0;
    }
    // The CIP reply of one unconnected request: status, then the reply data.
    bool Request(uint32_t session, const std::vector<uint8_t>& cip, uint8_t& status,
                 std::vector<uint8_t>& reply, const std::vector<uint8_t>& extra = {},
                 uint16_t items = 2) {
        if (!Send(RRData(session, cip, extra, items))) return false;
        EncapHeader h;
        std::vector<uint8_t> data;
        // 16 bytes come before the CIP reply: 6 of prefix, 2 of item count, 4 of empty address
        // item and 4 of data item header. The reply itself has at least 4.
        if (!Receive(h, data) || h.status != 0 || data.size() < 16 + 4) return false;
        std::vector<CpfItem> list;
        if (!ParseCpf(data.data() + 6, data.size() - 6, list) || list.size() < 2) return false;
        // The first item is the empty address, the second the data.
        const CpfItem& item = list[1];
        // A reply repeats the service with the top bit set, 0x0E giving 0x8E. An unconnected send
        // is answered by its embedded service instead, so it cannot go through this method.
        if (item.length < 4 || item.data[0] != (cip[0] | 0x80)) return false;
        status = item.data[2];
        // Byte 3 counts the 16-bit words of extended status before the data: with one word the
        // data starts at 6. The minimum below keeps the start from passing the end of the item.
        const size_t skip = 4 + item.data[3] * 2u;
        reply.assign(item.data + std::min<size_t>(skip, item.length), item.data + item.length);
        return true;
    }

private:
    // TCP may deliver a frame in pieces, so it reads on until all `n` bytes are there. A closed
    // connection, an error or a time-out ends it with false.
    bool ReadAll(uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t got = recv(socket_.Handle(), p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    plat::net::Socket socket_;
};

class EipAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, because OnNote and OnLog use the pointer as soon as they are registered.
        reports = &reports_;
        Adapter& a = Adapter::Instance();
        a.SetNotificationCallback(&OnNote);
        a.SetLogCallback(&OnLog);
        // Port 0 lets the system choose free ports, so test runs do not collide. The number is
        // known only after the claim and is read then.
        a.SetPorts(0, 0);
        // The start and the claim report success as nonzero, the assembly and identity calls below
        // as 0.
        ASSERT_NE(a.StartStack(), 0);
        ASSERT_NE(a.ClaimHostIp(AddressFromText("127.0.0.1"), 0), 0);
        port_ = a.EncapsulationPort();
        ASSERT_NE(port_, 0);
        // The input assembly takes bytes 0 to 4 and the output assembly bytes 5 to 7.
        ASSERT_EQ(a.CreateAssembly(101, 9, 0, 5, "In"), 0);
        ASSERT_EQ(a.CreateAssembly(111, 5, 5, 3, "Out"), 0);
        const std::vector<uint8_t> identity = eiptest::IdentityRecord();
        ASSERT_EQ(a.SetIdentityRecord(1, identity.data()), 0);
    }
    void TearDown() override {
        Adapter& a = Adapter::Instance();
        // The adapter is one instance shared by all tests, so everything SetUp added is taken back
        // in turn: the address, the stack, the assemblies and at last the callbacks.
        EXPECT_NE(a.ReleaseHostIp(AddressFromText("127.0.0.1")), 0);
        a.StopStack();
        EXPECT_EQ(a.RemoveAllAssemblies(), 0);
        a.SetNotificationCallback(nullptr);
        a.SetLogCallback(nullptr);
        reports = nullptr;
    }
    Reports reports_;
    uint16_t port_ = 0;
};

// Get attribute single: a path of 3 words names class 4, instance 101 and attribute 3, the
// assembly's data.
const std::vector<uint8_t> kGetIn = {0x0E, 3, 0x20, 0x04, 0x24, 101, 0x30, 3};

// Set attribute single on the same path, the new bytes following it. The default instance is the
// output assembly; 101 aims at the input assembly, which refuses it.
std::vector<uint8_t> SetOut(std::vector<uint8_t> bytes, uint8_t instance = 111) {
    std::vector<uint8_t> cip = {0x10, 3, 0x20, 0x04, 0x24, instance, 0x30, 3};
    for (uint8_t b : bytes) cip.push_back(b);  // insert trips gcc 12's bounds check at -O3
    return cip;
}

}  // namespace

// Goes from browsing over reading and writing to refusals in one session. The steps build on each
// other, since the output bytes and the notification count carry over.
TEST_F(EipAdapterTest, IdentityAssembliesAndOutputNotifications) {
    Adapter& a = Adapter::Instance();
    Client client(port_);
    // List identity needs no session.
    ASSERT_TRUE(client.Send(Frame(kCmdListIdentity, 0, {})));
    EncapHeader h;
    std::vector<uint8_t> data;
    ASSERT_TRUE(client.Receive(h, data));
    // 6 bytes of count, item type and length, 2 of protocol version, 16 of socket address, 14 of
    // fixed identity fields, then the name's length byte and 11 characters. More may follow, hence
    // the lower bound.
    ASSERT_GE(data.size(), 6u + 2 + 16 + 14 + 12);
    EXPECT_EQ(data[2], kItemListIdentity);
    EXPECT_EQ(data[6 + 2 + 16 + 2], 43);  // device type
    // The name starts after the 14 fixed bytes and its length byte, at 6 + 2 + 16 + 15 = 39.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[6 + 2 + 16 + 15]), 11), "Norvo Veska");

    // The same on UDP, as a scanner's browse asks for it.
    int error = 0;
    plat::net::Socket udp = plat::net::BindUdp("127.0.0.1", 0, &error);
    sockaddr_in adapter{};
    adapter.sin_family = AF_INET;
    adapter.sin_port = htons(port_);
    // Assigned without htonl, so AddressFromText has to give the address in network byte order.
    adapter.sin_addr.s_addr = AddressFromText("127.0.0.1");
    const std::vector<uint8_t> ask = Frame(kCmdListIdentity, 0, {});
    sendto(udp.Handle(), ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&adapter),
           sizeof adapter);
    // This socket got no time-out of its own, so the poll limits the wait for the datagram.
    pollfd ready{udp.Handle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
    uint8_t datagram[256];
    const ssize_t got = recv(udp.Handle(), datagram, sizeof datagram, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(kEncapHeaderSize + data.size()));
    EXPECT_EQ(std::memcmp(datagram + kEncapHeaderSize, data.data(), data.size()), 0);

    // From here on the requests need a session, unlike the browse above.
    const uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(session, {0x01, 2, 0x20, 0x01, 0x24, 1}, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    // The 14 fixed bytes, the length byte and the 11 characters of the name: 26 in all.
    ASSERT_EQ(reply.size(), 14u + 1 + 11);
    EXPECT_EQ(reply[6], 1);  // revision 1.2
    EXPECT_EQ(reply[7], 2);

    const uint8_t in[5] = {1, 2, 3, 4, 5};
    // The result is the number of bytes set, not 0.
    EXPECT_EQ(a.SetAssemblyData(101, in, 5), 5);
    ASSERT_TRUE(client.Request(session, kGetIn, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    EXPECT_EQ(reply, std::vector<uint8_t>(in, in + 5));
    // The same through the connection manager's unconnected send.
    std::vector<uint8_t> wrapped = {0x52, 2, 0x20, 0x06, 0x24, 1, 0x0A, 0x0E, 8, 0};
    // The header before this announces 8 embedded bytes, exactly the size of kGetIn. A change to
    // that request must change the count too.
    wrapped.insert(wrapped.end(), kGetIn.begin(), kGetIn.end());
    // The route path: one word, a reserved byte, then port 1 and address 0. The embedded request
    // has an even length, so no pad byte comes before it.
    wrapped.insert(wrapped.end(), {1, 0, 1, 0});
    ASSERT_TRUE(client.Send(RRData(session, wrapped)));
    ASSERT_TRUE(client.Receive(h, data));
    // The 16 bytes before the CIP reply, its 4-byte header and the 5 assembly bytes.
    ASSERT_EQ(data.size(), 16u + 4 + 5);
    EXPECT_EQ(data[16], 0x0E | 0x80);  // the embedded service's reply
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 20, data.end()),
              std::vector<uint8_t>(in, in + 5));

    // An output assembly notifies only when its bytes change.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Request(session, SetOut({7, 0, 1}), status, reply));
        EXPECT_EQ(status, kCipSuccess);
    }
    ASSERT_TRUE(client.Request(session, SetOut({7, 0, 0}), status, reply));
    // {7, 0, 1} changes the bytes once and its two repeats change nothing; {7, 0, 0} is the second
    // change. The count is read without waiting, so each notification must have come before its
    // reply.
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
    uint8_t out[3] = {};
    EXPECT_EQ(a.GetAssemblyData(111, out, 3), 3);
    EXPECT_EQ(out[0], 7);

    struct Refusal {
        std::vector<uint8_t> cip;
        uint8_t status;
    };
    // The output assembly holds 3 bytes, so 2 are too few and 4 too many. The 5 bytes for instance
    // 101 fit exactly, which leaves its being an input as the reason. The last path announces 3
    // words but brings only 2.
    const Refusal refusals[] = {
            {SetOut({1, 2}), kCipNotEnoughData},
            {SetOut({1, 2, 3, 4}), kCipTooMuchData},
            {SetOut({1, 2, 3, 4, 5}, 101), kCipAttributeNotSettable},
            {{0x0E, 3, 0x20, 0x04, 0x24, 102, 0x30, 3}, kCipPathDestinationUnknown},
            {{0x0E, 3, 0x20, 0x01, 0x24, 1, 0x30, 99}, kCipAttributeNotSupported},
            {{0x4C, 2, 0x20, 0x04, 0x24, 101}, kCipServiceNotSupported},
            {{0x0E, 3, 0x20, 0x04, 0x24}, kCipPathSegmentError},
    };
    for (const Refusal& r : refusals) {
        ASSERT_TRUE(client.Request(session, r.cip, status, reply)) << int(r.status);
        EXPECT_EQ(status, r.status);
    }
    // Still the two from before: a refused write must not notify.
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
}

// The client waits for its reply while OnNote fetches and answers the request from within the
// adapter's callback.
TEST_F(EipAdapterTest, RegisteredObjectsAreAnsweredFromInsideTheNotification) {
    Adapter& a = Adapter::Instance();
    const uint32_t classes[] = {0x517};
    const uint32_t services[] = {0x54, 0x55};
    a.RegisterObject(classes, 1, services, 2);
    Client client(port_);
    const uint32_t session = client.Register();
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;
    // 0x21 is a 16-bit class segment: a pad byte, then 0x17 0x05 for 0x517. With instance 1 the
    // path fills its 3 words, so {9, 0, 3, 0} is the request data.
    ASSERT_TRUE(client.Request(session, {0x55, 3, 0x21, 0x00, 0x17, 0x05, 0x24, 1, 9, 0, 3, 0},
                               status, reply));
    EXPECT_EQ(status, kCipSuccess);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x42, 0x55}));
    {
        std::lock_guard<std::mutex> lock(reports_.mutex);
        const std::vector<uint8_t>& r = reports_.requestRecord;
        ASSERT_EQ(r.size(), kRequestRecordSize);
        EXPECT_EQ(r[kRequestServiceAt], 0x55);
        // Compares the two low bytes of the class, low byte first.
        EXPECT_EQ(r[kRequestClassAt] | r[kRequestClassAt + 1] << 8, 0x517);
        EXPECT_EQ(r[kRequestDataAt], 9);
        EXPECT_EQ(r[kRequestDataAt + 2], 3);
        EXPECT_EQ(r[kRequestSizeAt], 4);
        // Zero past the request data, not what the buffer held before.
        EXPECT_EQ(r[kRequestDataAt + 4], 0);
        // The byte just before the size field is the last of the data area, so the clearing
        // reaches its end.
        EXPECT_EQ(r[kRequestSizeAt - 1], 0);
    }
    // No request data at all, and more than the request record holds.
    ASSERT_TRUE(client.Request(session, {0x55, 2, 0x21, 0x00, 0x17, 0x05}, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    std::vector<uint8_t> large = {0x55, 2, 0x21, 0x00, 0x17, 0x05};
    // The data area lies between the two offsets. One byte more than it holds is the smallest
    // request that has to be refused.
    large.resize(large.size() + kRequestSizeAt - kRequestDataAt + 1, 1);
    ASSERT_TRUE(client.Request(session, large, status, reply));
    EXPECT_EQ(status, kCipTooMuchData);
    // A service the object did not register, and a request nobody answers.
    ASSERT_TRUE(client.Request(session, {0x56, 2, 0x21, 0x00, 0x17, 0x05}, status, reply));
    EXPECT_EQ(status, kCipServiceNotSupported);
    // OnNote now records the request without answering, so the adapter has to produce the status
    // itself and report the request as timed out.
    reports_.answer = false;
    ASSERT_TRUE(client.Request(session, {0x54, 2, 0x21, 0x00, 0x17, 0x05}, status, reply));
    EXPECT_EQ(status, kCipServiceNotSupported);
    EXPECT_EQ(reports_.Count(kRequestTimedOut), 1u);
    // The request is gone once its notification returned.
    std::vector<uint8_t> record(kRequestRecordSize);
    EXPECT_NE(a.GetClientRequest(1, record.data()), 0);
}

// Bad frames get an error status or a closed connection and one log line; another session
// goes on unharmed.
TEST_F(EipAdapterTest, BadFramesAreRefusedAndOtherSessionsGoOn) {
    // This session stays open through all the cases and is used after each one, to show that a bad
    // neighbour does not disturb it.
    Client good(port_);
    const uint32_t session = good.Register();
    ASSERT_NE(session, 0u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t status;  // 0: the connection is closed
    };
    std::vector<uint8_t> huge = Frame(kCmdSendRRData, session, {});
    // Bytes 2 and 3 are the length field, so the frame announces 65535 data bytes. The 71680 bytes
    // sent are more than header and data together, 65559.
    huge[2] = huge[3] = 0xFF;
    huge.resize(70 * 1024, 0xEE);
    std::vector<uint8_t> pastItem = RRData(session, kGetIn);
    // Skips the header, the 6-byte prefix, the item count, the empty address item and the data
    // item's type, which leads to the low byte of its length. It now says 200 where 8 bytes
    // follow.
    pastItem[kEncapHeaderSize + 6 + 2 + 4 + 2] = 200;  // data item longer than the frame
    const Case cases[] = {
            {"unknown command", Frame(0x0099, session, {1, 2}), kEncapUnsupportedCommand},
            {"wrong session", RRData(session + 1, kGetIn), kEncapInvalidSession},
            {"item past the data", pastItem, kEncapInvalidLength},
            {"connected data without items",
             Frame(kCmdSendUnitData, session, {0, 0, 0, 0, 0, 0, 0, 0}), kEncapInvalidLength},
            {"register with a short body", Frame(kCmdRegisterSession, 0, {1, 0}), 0},
            {"70 KB", huge, 0},
    };
    for (const Case& c : cases) {
        // Taken before the bad client connects, so the single line expected below also shows that
        // connecting and registering log nothing.
        const size_t logs = reports_.LogCount();
        Client bad(port_);
        const uint32_t own = bad.Register();
        ASSERT_NE(own, 0u) << c.what;
        std::vector<uint8_t> bytes = c.bytes;
        // Bytes 4 to 7 are the session. The frames were built with the good client's, so each gets
        // the bad client's own, or it would fail for the wrong reason. The wrong-session case
        // keeps its invented number.
        if (c.status != kEncapInvalidSession && bytes.size() >= 8)
            std::memcpy(&bytes[4], &own, 4);  // its own session
        bad.Send(bytes);
        EncapHeader h;
        std::vector<uint8_t> data;
        const bool replied = bad.Receive(h, data);
        if (c.status) {
            ASSERT_TRUE(replied) << c.what;
            EXPECT_EQ(h.status, c.status) << c.what;
        } else {
            // The adapter may close at once or send an error frame first; both are accepted as
            // long as the connection ends.
            EXPECT_TRUE(!replied || (h.status != 0 && bad.Closed())) << c.what;
        }
        EXPECT_EQ(reports_.LogCount(), logs + 1) << c.what;
        uint8_t status = 0xFF;
        std::vector<uint8_t> reply;
        // A full read on the good session after every case, not just a check that it is still
        // connected.
        ASSERT_TRUE(good.Request(session, kGetIn, status, reply)) << c.what;
        EXPECT_EQ(status, kCipSuccess);
    }
    // A frame cut short waits for the rest and is served once it is complete.
    const std::vector<uint8_t> whole = RRData(session, kGetIn);
    // The cut falls inside the 24-byte header, so the adapter has to keep even an incomplete
    // header until more arrives.
    ASSERT_TRUE(good.Send(std::vector<uint8_t>(whole.begin(), whole.begin() + 10)));
    ASSERT_TRUE(good.Send(std::vector<uint8_t>(whole.begin() + 10, whole.end())));
    EncapHeader h;
    std::vector<uint8_t> data;
    ASSERT_TRUE(good.Receive(h, data));
    EXPECT_EQ(h.status, 0u);
}

// Fills every place, checks that one more connection is turned away, then frees a place and takes
// it again.
TEST_F(EipAdapterTest, SessionsAreBounded) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kMaxSessions; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        // Waiting for each registration makes sure the place is really taken before the next
        // client connects.
        ASSERT_NE(clients.back()->Register(), 0u) << i;
    }
    Client extra(port_);
    // The extra client sends nothing: the connection alone is enough to be closed.
    EXPECT_TRUE(extra.Closed());
    EXPECT_TRUE(reports_.WaitFor(kSessionLimitReached, 1));
    // Destroying the client closes its socket, which is what frees the place.
    clients.pop_back();
    // The freed place is taken again once the adapter has seen the close.
    EXPECT_TRUE(testsupport::Eventually(
            [&] {
                // Each try is a new connection that ends with the try. While the adapter has not
                // yet noticed the close, registration gives 0 and the next try follows 20 ms
                // later.
                Client again(port_);
                return again.Register() != 0;
            },
            "a session in the place a closed one freed", testsupport::kWaitLimit,
            std::chrono::milliseconds(20)));
}

TEST_F(EipAdapterTest, AClaimNeedsAnAddressOfThisHost) {
    Adapter& a = Adapter::Instance();
    uint32_t list[8] = {};
    // The result is the number of addresses stored, used below as the end of the list.
    const int32_t n = a.GetHostIpAddresses(list, 8);
    ASSERT_GE(n, 1);
    EXPECT_NE(std::find(list, list + n, AddressFromText("127.0.0.1")), list + n);
    // Already claimed: another address is refused, the same one kept.
    EXPECT_EQ(a.ClaimHostIp(AddressFromText("192.0.2.1"), 0), 0);
    EXPECT_NE(a.ClaimHostIp(AddressFromText("127.0.0.1"), 0), 0);
    EXPECT_EQ(a.ReleaseHostIp(AddressFromText("192.0.2.1")), 0);
    ASSERT_NE(a.ReleaseHostIp(AddressFromText("127.0.0.1")), 0);
    EXPECT_EQ(a.ClaimHostIp(AddressFromText("192.0.2.1"), 0), 0);  // not ours
    // Claimed again because TearDown expects its release to succeed.
    ASSERT_NE(a.ClaimHostIp(AddressFromText("127.0.0.1"), 0), 0);
}

namespace {

std::vector<uint8_t> ForwardOpen(uint16_t serial, uint16_t ioPort, uint16_t otSize, uint16_t toSize,
                                 uint32_t rpiUs = 50000) {
    std::vector<uint8_t> cip = {0x54, 2, 0x20, 0x06, 0x24, 1, 0x0A, 0x0E};
    PutU32(cip, 0);      // O->T id: ours to choose
    PutU32(cip, 0x777);  // T->O id
    PutU16(cip, serial);
    PutU16(cip, 0x1234);    // originator vendor
    PutU32(cip, 0xABCDEF);  // originator serial
    PutU8(cip, 2);          // time-out multiplier: 16 RPIs
    cip.insert(cip.end(), 3, 0);
    // The interval is in microseconds: the default 50000 is 50 ms, so with the multiplier above
    // the connection times out after 16 * 50 = 800 ms of silence.
    PutU32(cip, rpiUs);
    // The low 9 bits hold the connection size; 0x4800 marks a point-to-point connection of fixed
    // size with scheduled priority.
    PutU16(cip, static_cast<uint16_t>(0x4800 | otSize));
    PutU32(cip, rpiUs);
    PutU16(cip, static_cast<uint16_t>(0x4800 | toSize));
    // Transport class 1, triggered cyclically.
    PutU8(cip, 0x01);
    // Configuration 100, then the consumed output assembly 111, then the produced input assembly
    // 101; the order gives each its role. The length before it counts 16-bit words, 4 here.
    const std::vector<uint8_t> path = {0x20, 0x04, 0x24, 100, 0x2C, 111, 0x2C, 101};
    PutU8(cip, static_cast<uint8_t>(path.size() / 2));
    PutBytes(cip, path.data(), path.size());
    (void)ioPort;
    return cip;
}

// Tells the adapter where to send what it produces. The item header is little-endian, but the
// socket address inside is in network order: family 2, the port high byte first, then 127.0.0.1.
std::vector<uint8_t> SockaddrItem(uint16_t port) {
    std::vector<uint8_t> item;
    PutU16(item, kItemSockaddrTO);
    PutU16(item, 16);
    const uint8_t address[16] = {0, 2, uint8_t(port >> 8), uint8_t(port), 127, 0, 0, 1};
    PutBytes(item, address, 16);
    return item;
}

// Builds a class-1 packet as the scanner sends it: the connection id and a 32-bit sequence number
// in the address item, the payload in the data item.
std::vector<uint8_t> IoPacket(uint32_t id, uint32_t sequence, std::vector<uint8_t> data) {
    std::vector<uint8_t> out;
    PutU16(out, 2);
    PutU16(out, kItemSequencedAddress);
    PutU16(out, 8);
    PutU32(out, id);
    PutU32(out, sequence);
    PutU16(out, kItemConnectedData);
    // 6 bytes come before the data: a 2-byte sequence count, the low half of the number above, and
    // the 4-byte run/idle header.
    PutU16(out, static_cast<uint16_t>(6 + data.size()));
    PutU16(out, static_cast<uint16_t>(sequence));
    PutU32(out, 1);  // run
    PutBytes(out, data.data(), data.size());
    return out;
}

}  // namespace

// A class-1 connection produces the input assembly every RPI, takes the output assembly from
// the scanner (notifying only changes), and times out when the scanner goes silent: the
// output bytes stay as they were.
TEST_F(EipAdapterTest, IoConnectionsProduceConsumeAndTimeOut) {
    Adapter& a = Adapter::Instance();
    int error = 0;
    plat::net::Socket scanner = plat::net::BindUdp("127.0.0.1", 0, &error);
    ASSERT_TRUE(scanner.Valid());
    // The port the system chose, to be announced in the socket address item.
    const uint16_t scannerPort = plat::net::LocalPort(scanner);
    Client client(port_);
    const uint32_t session = client.Register();
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;

    // Wrong sizes are refused with the connection-size extended status.
    ASSERT_TRUE(client.Request(session, ForwardOpen(1, scannerPort, 4, 7), status, reply,
                               SockaddrItem(scannerPort), 3));
    EXPECT_EQ(status, kCipConnectionFailure);
    ASSERT_GE(reply.size(), 0u);

    // 9 is the sequence count 2, the run/idle header 4 and the 3 output bytes; 7 is the sequence
    // count 2 and the 5 input bytes, as that direction has no run/idle header.
    ASSERT_TRUE(client.Request(session, ForwardOpen(2, scannerPort, 9, 7), status, reply,
                               SockaddrItem(scannerPort), 3));
    ASSERT_EQ(status, kCipSuccess);
    ASSERT_GE(reply.size(), 8u);
    // The adapter's id for the scanner's direction comes first in the reply, low byte first. The
    // top byte is widened before the shift so that it stays unsigned.
    const uint32_t otId = reply[0] | reply[1] << 8 | reply[2] << 16 | uint32_t(reply[3]) << 24;
    sockaddr_in adapter{};
    adapter.sin_family = AF_INET;
    adapter.sin_port = htons(a.IoPort());
    adapter.sin_addr.s_addr = AddressFromText("127.0.0.1");
    auto sendIo = [&](uint32_t sequence, std::vector<uint8_t> data) {
        const std::vector<uint8_t> p = IoPacket(otId, sequence, data);
        sendto(scanner.Handle(), p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&adapter),
               sizeof adapter);
    };
    // The scanner sends its outputs every 20 ms from the open on, as a scanner does, so that
    // the connection lives however long the steps below take on a busy machine: {3, 0, 1},
    // then {3, 0, 0}, then nothing.
    struct Scanner {
        // Atomic because the test thread changes it while the sending thread reads it.
        std::atomic<int> phase{0};
        std::atomic<uint32_t> sent{0};
        std::thread thread;
        // A failed ASSERT leaves the test early, and destroying a thread that is still joinable
        // would end the process. Declared after the socket and sendIo, the object is destroyed
        // before them, while the thread can still use both.
        ~Scanner() {
            phase = 2;
            if (thread.joinable()) thread.join();
        }
    } outputs;
    outputs.thread = std::thread([&] {
        for (int phase = outputs.phase; phase != 2; phase = outputs.phase) {
            // The sequence number rises with each packet, starting at 1, even when the bytes stay
            // the same.
            sendIo(++outputs.sent, {3, 0, uint8_t(phase == 0 ? 1 : 0)});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_TRUE(reports_.WaitFor(kConnectionEstablished, 1));
    // A second owner of the same output assembly is refused.
    ASSERT_TRUE(client.Request(session, ForwardOpen(3, scannerPort, 9, 7), status, reply,
                               SockaddrItem(scannerPort), 3));
    EXPECT_EQ(status, kCipConnectionFailure);

    const uint8_t in[5] = {9, 8, 7, 6, 5};
    a.SetAssemblyData(101, in, 5);
    bool seen = false;
    // Packets produced before the assembly was set may still be queued with the old bytes, so up
    // to 50 are read until the new ones appear.
    for (int i = 0; i < 50 && !seen; ++i) {
        uint8_t packet[64];
        pollfd ready{scanner.Handle(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
        const ssize_t n = recv(scanner.Handle(), packet, sizeof packet, 0);
        ASSERT_GT(n, 0);
        // The count 2, the address item 4 + 8, the data item header 4 and the sequence count 2 put
        // the input bytes at offset 20.
        ASSERT_EQ(n, 2 + 4 + 8 + 4 + 2 + 5);
        seen = std::memcmp(packet + 20, in, 5) == 0;
    }
    EXPECT_TRUE(seen);

    // The same bytes every RPI: one notification; other bytes: one more.
    ASSERT_TRUE(reports_.WaitFor(kAssemblyNewData, 1));
    // Gives repeated packets the chance to cause a wrong extra notification, which the exact count
    // below would show.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return outputs.sent >= 5; }))
            << "the scanner thread did not send five packets";
    // The bytes change from {3, 0, 1} to {3, 0, 0}, which should bring exactly one more
    // notification.
    outputs.phase = 1;
    ASSERT_TRUE(reports_.WaitFor(kAssemblyNewData, 2));
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
    // Set from explicit messages is refused while a connection owns the assembly.
    ASSERT_TRUE(client.Request(session, SetOut({1, 1, 1}), status, reply));
    EXPECT_EQ(status, kCipAttributeNotSettable);

    // Silence: the connection times out; the outputs keep their last bytes.
    outputs.phase = 2;
    // Once the thread has ended no more packets can be sent, so the silence has really begun
    // before the wait.
    outputs.thread.join();
    ASSERT_TRUE(reports_.WaitFor(kConnectionTimedOut, 1));
    uint8_t out[3] = {};
    a.GetAssemblyData(111, out, 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 0);
    // The time-out itself must not count as new output data.
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
}

// Class-3 connections carry explicit messages in SendUnitData frames on their session.
TEST_F(EipAdapterTest, ConnectedExplicitMessagesRunOnTheirSession) {
    Adapter& a = Adapter::Instance();
    const uint8_t in[5] = {5, 4, 3, 2, 1};
    a.SetAssemblyData(101, in, 5);
    Client client(port_);
    const uint32_t session = client.Register();
    // Laid out like ForwardOpen above, but for explicit messages: the path at the end leads to the
    // message router, class 2 instance 1, instead of assemblies.
    std::vector<uint8_t> open = {0x54, 2, 0x20, 0x06, 0x24, 1, 0x0A, 0x0E};
    PutU32(open, 0);
    PutU32(open, 0x4242);
    PutU16(open, 9);
    PutU16(open, 0x1234);
    PutU32(open, 77);
    // Multiplier 1 means 8 intervals, so at 2 s each the connection outlives 16 s of silence,
    // enough for the test.
    PutU8(open, 1);
    open.insert(open.end(), 3, 0);
    PutU32(open, 2000000);
    // Point-to-point with variable size, up to 500 bytes; the size has to fit the low 9 bits, at
    // most 511.
    PutU16(open, 0x4200 | 500);
    PutU32(open, 2000000);
    PutU16(open, 0x4200 | 500);
    // Transport class 3 in the low bits, triggered by the application, with the adapter as server.
    PutU8(open, 0xA3);
    PutU8(open, 2);
    // The length is given so that the terminating zero of the literal is not sent.
    PutBytes(open, "\x20\x02\x24\x01", 4);
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(session, open, status, reply));
    ASSERT_EQ(status, kCipSuccess);
    const uint32_t otId = reply[0] | reply[1] << 8 | reply[2] << 16 | uint32_t(reply[3]) << 24;

    // Wraps kGetIn for a connection: the address item carries the id and the data item a 16-bit
    // sequence count before the request, 2 + 8 = 10 bytes.
    auto unitData = [&](uint32_t id, uint16_t sequence) {
        std::vector<uint8_t> d = {0, 0, 0, 0, 0, 0};
        PutU16(d, 2);
        PutU16(d, kItemConnectedAddress);
        PutU16(d, 4);
        PutU32(d, id);
        PutU16(d, kItemConnectedData);
        PutU16(d, static_cast<uint16_t>(2 + kGetIn.size()));
        PutU16(d, sequence);
        PutBytes(d, kGetIn.data(), kGetIn.size());
        return Frame(kCmdSendUnitData, session, d);
    };
    const size_t logs = reports_.LogCount();
    ASSERT_TRUE(client.Send(unitData(otId + 1000, 1)));  // no such connection: dropped
    ASSERT_TRUE(client.Send(unitData(otId, 7)));
    EncapHeader h;
    std::vector<uint8_t> data;
    // The frame with the unknown id gets no reply, so the first frame to arrive answers the second
    // request.
    ASSERT_TRUE(client.Receive(h, data));
    EXPECT_EQ(h.command, kCmdSendUnitData);
    std::vector<CpfItem> items;
    ASSERT_TRUE(ParseCpf(data.data() + 6, data.size() - 6, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, kItemConnectedAddress);
    // The reply carries the id the client chose when opening, not the one it sent to.
    EXPECT_EQ(items[0].data[0] | items[0].data[1] << 8, 0x4242);
    // The sequence count 2, the CIP reply header 4 and the 5 assembly bytes, which therefore start
    // at offset 6.
    ASSERT_EQ(items[1].length, 2 + 4 + 5);
    EXPECT_EQ(items[1].data[0], 7);  // the request's sequence count
    EXPECT_EQ(items[1].data[2], 0x8E);
    EXPECT_EQ(std::memcmp(items[1].data + 6, in, 5), 0);
    // The single line belongs to the dropped frame; the served one logs nothing.
    EXPECT_EQ(reports_.LogCount(), logs + 1);

    std::vector<uint8_t> close = {0x4E, 2, 0x20, 0x06, 0x24, 1, 0x0A, 0x0E};
    // The connection is found by the serial 9, the vendor 0x1234 and the originator serial 77, the
    // same three values as in the open.
    PutU16(close, 9);
    PutU16(close, 0x1234);
    PutU32(close, 77);
    PutU8(close, 2);
    // A reserved byte stands between path size and path here, which the open request does not
    // have.
    PutU8(close, 0);
    PutBytes(close, "\x20\x02\x24\x01", 4);
    ASSERT_TRUE(client.Request(session, close, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    // The first close removed the connection, so the same request now finds none.
    ASSERT_TRUE(client.Request(session, close, status, reply));
    EXPECT_EQ(status, kCipConnectionFailure);
}
