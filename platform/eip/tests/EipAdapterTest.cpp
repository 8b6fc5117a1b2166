// The adapter on loopback, driven by raw encapsulation frames as a scanner sends them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/eip/EipAdapter.h"
#include "platform/eip/EipWire.h"
#include "platform/net/Net.h"

using namespace plat::eip;

namespace {

// What the adapter reported, waited on by condition.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, uint32_t>> notes;  // code, value
    std::vector<std::string> logs;
    // Answers registered-object requests when set.
    std::vector<uint8_t> requestRecord;
    bool answer = true;

    size_t Count(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& [c, v] : notes) n += c == code;
        return n;
    }
    bool WaitFor(uint32_t code, size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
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

Reports* reports = nullptr;

void OnNote(uint32_t code, uint32_t value, uint32_t) {
    if (code == kClientRequestReceived && reports->answer) {
        std::vector<uint8_t> request(kRequestRecordSize, 0xCC);
        Adapter::Instance().GetClientRequest(value, request.data());
        std::vector<uint8_t> response(kResponseRecordSize, 0);
        response[kResponseDataAt] = 0x42;
        response[kResponseDataAt + 1] = request[kRequestServiceAt];
        response[kResponseSizeAt] = 2;
        Adapter::Instance().SendClientResponse(value, response.data());
        // A second answer to the same request is refused.
        EXPECT_NE(Adapter::Instance().SendClientResponse(value, response.data()), 0);
        std::lock_guard<std::mutex> lock(reports->mutex);
        reports->requestRecord = request;
    }
    std::lock_guard<std::mutex> lock(reports->mutex);
    reports->notes.emplace_back(code, value);
    reports->changed.notify_all();
}

void OnLog(uint8_t, uint16_t, uint32_t, uint32_t, const char* text, uint16_t length) {
    std::lock_guard<std::mutex> lock(reports->mutex);
    reports->logs.emplace_back(text, length);
}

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
    std::vector<uint8_t> d = {0, 0, 0, 0, 10, 0};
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
        plat::net::SetTimeouts(socket_, 10000);
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        return send(socket_.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One reply frame; false when the adapter closed the connection.
    bool Receive(EncapHeader& h, std::vector<uint8_t>& data) {
        uint8_t head[kEncapHeaderSize];
        if (!ReadAll(head, sizeof head)) return false;
        ParseEncapHeader(head, sizeof head, h);
        data.resize(h.length);
        return ReadAll(data.data(), data.size());
    }
    bool Closed() {
        uint8_t byte;
        return recv(socket_.Handle(), &byte, 1, 0) == 0;
    }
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
        if (!Receive(h, data) || h.status != 0 || data.size() < 16 + 4) return false;
        std::vector<CpfItem> list;
        if (!ParseCpf(data.data() + 6, data.size() - 6, list) || list.size() < 2) return false;
        const CpfItem& item = list[1];
        if (item.length < 4 || item.data[0] != (cip[0] | 0x80)) return false;
        status = item.data[2];
        const size_t skip = 4 + item.data[3] * 2u;
        reply.assign(item.data + std::min<size_t>(skip, item.length), item.data + item.length);
        return true;
    }

private:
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
        reports = &reports_;
        Adapter& a = Adapter::Instance();
        a.SetNotificationCallback(&OnNote);
        a.SetLogCallback(&OnLog);
        a.SetPorts(0, 0);
        ASSERT_NE(a.StartStack(), 0);
        ASSERT_NE(a.ClaimHostIp(AddressFromText("127.0.0.1"), 0), 0);
        port_ = a.EncapsulationPort();
        ASSERT_NE(port_, 0);
        ASSERT_EQ(a.CreateAssembly(101, 9, 0, 5, "In"), 0);
        ASSERT_EQ(a.CreateAssembly(111, 5, 5, 3, "Out"), 0);
        std::vector<uint8_t> identity(kIdentityRecordSize, 0);
        identity[0] = 0x34;
        identity[2] = 43;
        identity[4] = 2;
        identity[6] = 1;
        identity[7] = 2;
        identity[12] = 1;
        std::memcpy(identity.data() + 16, "Norvo Veska", 11);
        ASSERT_EQ(a.SetIdentityRecord(1, identity.data()), 0);
    }
    void TearDown() override {
        Adapter& a = Adapter::Instance();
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

const std::vector<uint8_t> kGetIn = {0x0E, 3, 0x20, 0x04, 0x24, 101, 0x30, 3};

std::vector<uint8_t> SetOut(std::vector<uint8_t> bytes, uint8_t instance = 111) {
    std::vector<uint8_t> cip = {0x10, 3, 0x20, 0x04, 0x24, instance, 0x30, 3};
    cip.insert(cip.end(), bytes.begin(), bytes.end());
    return cip;
}

}  // namespace

TEST_F(EipAdapterTest, IdentityAssembliesAndOutputNotifications) {
    Adapter& a = Adapter::Instance();
    Client client(port_);
    // List identity needs no session.
    ASSERT_TRUE(client.Send(Frame(kCmdListIdentity, 0, {})));
    EncapHeader h;
    std::vector<uint8_t> data;
    ASSERT_TRUE(client.Receive(h, data));
    ASSERT_GE(data.size(), 6u + 2 + 16 + 14 + 12);
    EXPECT_EQ(data[2], kItemListIdentity);
    EXPECT_EQ(data[6 + 2 + 16 + 2], 43);  // device type
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[6 + 2 + 16 + 15]), 11), "Norvo Veska");

    const uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(session, {0x01, 2, 0x20, 0x01, 0x24, 1}, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    ASSERT_EQ(reply.size(), 14u + 1 + 11);
    EXPECT_EQ(reply[6], 1);  // revision 1.2
    EXPECT_EQ(reply[7], 2);

    const uint8_t in[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(a.SetAssemblyData(101, in, 5), 5);
    ASSERT_TRUE(client.Request(session, kGetIn, status, reply));
    EXPECT_EQ(status, kCipSuccess);
    EXPECT_EQ(reply, std::vector<uint8_t>(in, in + 5));
    // The same through the connection manager's unconnected send.
    std::vector<uint8_t> wrapped = {0x52, 2, 0x20, 0x06, 0x24, 1, 0x0A, 0x0E, 8, 0};
    wrapped.insert(wrapped.end(), kGetIn.begin(), kGetIn.end());
    wrapped.insert(wrapped.end(), {1, 0, 1, 0});
    ASSERT_TRUE(client.Send(RRData(session, wrapped)));
    ASSERT_TRUE(client.Receive(h, data));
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
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
    uint8_t out[3] = {};
    EXPECT_EQ(a.GetAssemblyData(111, out, 3), 3);
    EXPECT_EQ(out[0], 7);

    struct Refusal {
        std::vector<uint8_t> cip;
        uint8_t status;
    };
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
    EXPECT_EQ(reports_.Count(kAssemblyNewData), 2u);
}
