// USB devices served in the runtime folder: found by ids and class, control and bulk
// transfers both ways, time-outs, halts, a device that goes away or a peer that breaks the
// frames, and the Cypress driver's I/O controls on top.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "platform/sync/NamedSync.h"
#include "platform/usb/CyUsb.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbServer.h"
#include "platform/usb/UsbWire.h"

using namespace plat::usb;
using testsupport::WaitUntil;

namespace {

// Records every control request; answers reads with a counting pattern; bulk reads on 0x82
// wait until lines are queued (or the time-out), bulk writes are kept.
class TestDevice : public DeviceHandler {
public:
    struct Setup {
        uint8_t type, request;
        uint16_t value, index;
        std::string data;
    };
    int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (request == 0xEE) return kErrorPipe;
        Setup s{type, request, value, index, {}};
        if (type & kRequestDeviceToHost) {
            const size_t n = std::min<size_t>(length, reply_.size());
            std::memcpy(data, reply_.data(), n);
            setups_.push_back(s);
            return static_cast<int>(n);
        }
        s.data.assign(reinterpret_cast<char*>(data), length);
        setups_.push_back(s);
        return length;
    }
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override {
        std::unique_lock<std::mutex> hold(lock_);
        if (!(endpoint & 0x80)) {
            written_.append(reinterpret_cast<char*>(data), length);
            return static_cast<int>(length);
        }
        if (halted_) return kErrorPipe;
        if (endpoint != 0x82) {  // an endpoint that never has data
            ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return unplugged_; });
            return kErrorTimeout;
        }
        if (!ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs ? timeoutMs : 30000),
                             [&] { return !queued_.empty() || unplugged_; }))
            return kErrorTimeout;
        if (queued_.empty()) return kErrorNoDevice;
        const size_t n = std::min(length, queued_.front().size());
        std::memcpy(data, queued_.front().data(), n);
        queued_.erase(queued_.begin());
        return static_cast<int>(n);
    }
    int ClearHalt(uint8_t endpoint) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (endpoint == 0x82) halted_ = false;
        return kSuccess;
    }
    void Queue(std::string bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        queued_.push_back(std::move(bytes));
        ready_.notify_all();
    }
    void EndWaits() {
        std::lock_guard<std::mutex> hold(lock_);
        unplugged_ = true;
        ready_.notify_all();
    }
    void SetReply(std::string r) {
        std::lock_guard<std::mutex> hold(lock_);
        reply_ = std::move(r);
    }
    void Halt() {
        std::lock_guard<std::mutex> hold(lock_);
        halted_ = true;
    }
    std::vector<Setup> Setups() {
        std::lock_guard<std::mutex> hold(lock_);
        return setups_;
    }
    std::string Written() {
        std::lock_guard<std::mutex> hold(lock_);
        return written_;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<Setup> setups_;
    std::vector<std::string> queued_;
    std::string written_, reply_ = "[ 0]";
    bool halted_ = false, unplugged_ = false;
};

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start(0x04B4, 0x00F1, 0xFF, "A1", &device_)); }
    void TearDown() override {
        device_.EndWaits();
        server_.Stop();
    }
    DeviceInfo Served() {
        for (const DeviceInfo& d : Enumerate(Filter{0x04B4, 0x00F1, {}}))
            if (d.path == server_.Path()) return d;
        ADD_FAILURE() << "not listed: " << server_.Path();
        return {};
    }

    TestDevice device_;
    DeviceServer server_;
};

// A serial that leaves the device's name just short enough, but not the name it arrives
// under: the start is refused, and stopping (or the end of the server) has nothing to wait for.
TEST(UsbServerTest, ANameTooLongToArriveUnderIsRefusedCleanly) {
    const size_t sunPath = sizeof(sockaddr_un{}.sun_path);
    const std::string folder = plat::RuntimeFolder(true);
    const std::string name = DeviceSocketName(0x04B4, 0x00F1, 0xFF, "");
    ASSERT_LT(folder.size() + 1 + name.size() + 4, sunPath - 4) << "a runtime folder this long leaves no room";
    const std::string serial(sunPath - 4 - (folder.size() + 1 + name.size()), 'S');
    TestDevice device;
    DeviceServer server;
    EXPECT_FALSE(server.Start(0x04B4, 0x00F1, 0xFF, serial, &device));
    server.Stop();
    EXPECT_TRUE(server.Start(0x04B4, 0x00F1, 0xFF, "A2", &device));  // the server is still usable
    server.Stop();
}

TEST_F(UsbTest, ServedDevicesAreFoundByIdsOrClassFirst) {
    TestDevice other;
    DeviceServer second;
    ASSERT_TRUE(second.Start(0x1234, 0x5678, 0x03, "B2", &other));
    struct Case {
        Filter filter;
        bool first, second;
    } cases[] = {
            {{0x04B4, 0x00F1, {}}, true, false},    {{0x04B4, {}, {}}, true, false},
            {{{}, {}, 0xFF}, true, false},          {{{}, {}, 0x03}, false, true},
            {{0x1234, 0x5678, 0xFF}, false, false}, {{0x04B4, 0x00F2, {}}, false, false},
    };
    for (const Case& c : cases) {
        bool first = false, secondSeen = false;
        const auto list = Enumerate(c.filter);
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].path == server_.Path()) first = true;
            if (list[i].path == second.Path()) secondSeen = true;
            // served devices come before the bus ones
            if (i > 0 && list[i].path.rfind("usb:", 0) != 0) {
                EXPECT_NE(list[i - 1].path.rfind("usb:", 0), 0u);
            }
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(secondSeen, c.second);
    }
    const DeviceInfo d = Served();
    EXPECT_EQ(d.serial, "A1");
    EXPECT_EQ(d.interfaceClass, 0xFF);
}

TEST_F(UsbTest, TransfersReachTheDeviceBothWays) {
    Device dev;
    ASSERT_EQ(dev.Open(Served()), kSuccess);
    uint8_t command[] = {'[', 'R', 'I', ']'};
    EXPECT_EQ(dev.ControlTransfer(0x40, 0xB0, 1, 0, command, 4, 1000), 4);
    device_.SetReply("[ 0,SN1]");
    uint8_t reply[32] = {};
    EXPECT_EQ(dev.ControlTransfer(0xC0, 0xB0, 1, 0, reply, sizeof reply, 1000), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply)), "[ 0,SN1]");
    EXPECT_EQ(dev.ControlTransfer(0x40, 0xEE, 0, 0, nullptr, 0, 1000), kErrorPipe);
    const auto setups = device_.Setups();
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].type, 0x40);
    EXPECT_EQ(setups[0].request, 0xB0);
    EXPECT_EQ(setups[0].value, 1);
    EXPECT_EQ(setups[0].data, "[RI]");
    EXPECT_EQ(setups[1].type, 0xC0);

    uint8_t out[] = {1, 2, 3};
    EXPECT_EQ(dev.BulkTransfer(0x02, out, 3, 1000), 3);
    EXPECT_EQ(device_.Written(), std::string("\x01\x02\x03"));
    device_.Queue(std::string(5000, 'x'));
    std::vector<uint8_t> in(8192);
    EXPECT_EQ(dev.BulkTransfer(0x82, in.data(), in.size(), 1000), 5000);
    EXPECT_EQ(in[4999], 'x');
    EXPECT_EQ(in[5000], 0);
    // a halted endpoint stays halted until cleared
    device_.Halt();
    EXPECT_EQ(dev.BulkTransfer(0x82, in.data(), in.size(), 1000), kErrorPipe);
    EXPECT_EQ(dev.ClearHalt(0x82), kSuccess);
    device_.Queue("ab");
    EXPECT_EQ(dev.BulkTransfer(0x82, in.data(), in.size(), 1000), 2);
    EXPECT_EQ(dev.BulkTransfer(0x00, in.data(), 1, 1000), kErrorInvalidParam);
}

TEST_F(UsbTest, AWaitingBulkReadTimesOutAndDoesNotHoldUpCommands) {
    Device dev;
    ASSERT_EQ(dev.Open(Served()), kSuccess);
    std::vector<uint8_t> in(64);
    EXPECT_EQ(dev.BulkTransfer(0x81, in.data(), in.size(), 50), kErrorTimeout);
    // a read without limit waits on its own connection while commands go through
    std::atomic<int> got{0};
    std::thread reader([&] { got = dev.BulkTransfer(0x82, in.data(), in.size(), 0); });
    uint8_t command[] = {'[', 'S', 'F', ',', '1', ']'};
    EXPECT_EQ(dev.ControlTransfer(0x40, 0xB0, 1, 0, command, 6, 1000), 6);
    device_.Queue("line");
    reader.join();
    EXPECT_EQ(got.load(), 4);
    EXPECT_EQ(std::string(in.begin(), in.begin() + 4), "line");
    // the endpoint that timed out is used again on a fresh connection
    EXPECT_EQ(dev.BulkTransfer(0x81, in.data(), in.size(), 20), kErrorTimeout);
}

// A reader that goes straight back for its next slice does not shut out another transfer on
// the same endpoint: that one goes next, after at most the slice under way.
TEST_F(UsbTest, TransfersOnOneEndpointTakeTurnsInTheOrderTheyCame) {
    Device dev;
    ASSERT_EQ(dev.Open(Served()), kSuccess);
    std::atomic<bool> running{true};
    std::atomic<int> slices{0};
    std::thread reader([&] {
        std::vector<uint8_t> in(64);
        while (running) {
            dev.BulkTransfer(0x81, in.data(), in.size(), 5);
            ++slices;
        }
    });
    for (int round = 0; round < 20; ++round) {
        const int from = slices;
        ASSERT_TRUE(WaitUntil([&] { return slices >= from + 2; })) << "the reader's slices";
        std::vector<uint8_t> in(64);
        const int before = slices;
        EXPECT_EQ(dev.BulkTransfer(0x81, in.data(), in.size(), 1), kErrorTimeout);
        // the slice under way, and one begun before this transfer asked
        EXPECT_LE(slices - before, 2) << "slices the reader took meanwhile, round " << round;
    }
    running = false;
    reader.join();
}

TEST_F(UsbTest, AnUnpluggedDeviceGivesNoDevice) {
    Device dev;
    ASSERT_EQ(dev.Open(Served()), kSuccess);
    std::vector<uint8_t> in(64);
    std::atomic<int> got{1};
    std::thread reader([&] { got = dev.BulkTransfer(0x82, in.data(), in.size(), 0); });
    device_.EndWaits();
    server_.Stop();
    reader.join();
    EXPECT_EQ(got.load(), kErrorNoDevice);
    EXPECT_EQ(dev.ControlTransfer(0xC0, 0xB0, 1, 0, in.data(), 8, 1000), kErrorNoDevice);
    Device closed;
    EXPECT_EQ(closed.ControlTransfer(0xC0, 0xB0, 1, 0, in.data(), 8, 1000), kErrorNoDevice);
    DeviceInfo gone;
    gone.path = server_.Path();
    EXPECT_EQ(closed.Open(gone), kErrorNoDevice);
}

// A raw peer that answers the first request with the bytes it is given, then closes.
std::string RawPeerPath(const std::vector<uint8_t>& answer, std::thread* thread, int* listenFd) {
    const std::string path =
            plat::RuntimeFolder(true) + "/" + DeviceSocketName(0x04B4, 0x0BAD, 0xFF, "raw");
    *listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(bind(*listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(*listenFd, 4), 0);
    const int fd = *listenFd;
    *thread = std::thread([fd, answer] {
        const int c = accept(fd, nullptr, nullptr);
        uint8_t request[64];
        if (recv(c, request, sizeof request, 0) > 0)
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(c);
    });
    return path;
}

TEST(UsbPeerTest, BrokenRepliesAreErrorsWithoutData) {
    auto reply = [](uint32_t size, uint32_t seq, int32_t result, std::vector<uint8_t> data) {
        std::vector<uint8_t> f(12 + data.size());
        wire::Put32(f.data(), size);
        wire::Put32(f.data() + 4, seq);
        wire::Put32(f.data() + 8, static_cast<uint32_t>(result));
        for (size_t i = 0; i < data.size(); ++i) f[12 + i] = data[i];
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        int expected;
    } cases[] = {
            {"wrong sequence", reply(12, 7, 4, {1, 2, 3, 4}), kErrorIo},
            {"more bytes than the result", reply(12, 1, 2, {1, 2, 3, 4}), kErrorIo},
            {"truncated data", reply(12, 1, 4, {1, 2}), kErrorNoDevice},
            {"truncated header", {8, 0, 0}, kErrorNoDevice},
            {"no reply", {}, kErrorNoDevice},
    };
    for (const Case& c : cases) {
        std::thread peer;
        int listenFd = -1;
        DeviceInfo info;
        info.path = RawPeerPath(c.answer, &peer, &listenFd);
        Device dev;
        ASSERT_EQ(dev.Open(info), kSuccess) << c.what;
        uint8_t in[16] = {};
        EXPECT_EQ(dev.ControlTransfer(0xC0, 0xB0, 1, 0, in, 16, 1000), c.expected) << c.what;
        peer.join();
        close(listenFd);
        ::unlink(info.path.c_str());
    }
}

TEST_F(UsbTest, CypressIoControlsCarryTheSingleTransferRecord) {
    cy::CyDevice dev;
    uint32_t returned = 99;
    uint8_t record[cy::kRecordSize + 64] = {};
    EXPECT_EQ(dev.IoControl(cy::kIoctlControlTransfer, record, sizeof record, record, sizeof record,
                            &returned),
              cy::kInvalidHandle);
    // the first device of the class is ours (no other served device of vendor 0x04B4 here)
    ASSERT_TRUE(dev.Open(0));
    auto header = [&](uint8_t type, uint16_t length) {
        std::memset(record, 0, sizeof record);
        record[cy::kRequestTypeAt] = type;
        record[cy::kRequestAt] = 0xB0;
        wire::Put16(record + cy::kValueAt, 1);
        wire::Put16(record + cy::kLengthAt, length);
        wire::Put32(record + cy::kTimeoutAt, 1);
        wire::Put32(record + cy::kBufferOffsetAt, 38);
        wire::Put32(record + cy::kBufferLengthAt, length);
    };
    header(0x40, 4);
    std::memcpy(record + 38, "[RI]", 4);
    EXPECT_EQ(dev.IoControl(cy::kIoctlControlTransfer, record, 42, record, 42, &returned), cy::kOk);
    EXPECT_EQ(returned, 38u);
    header(0xC0, 32);
    device_.SetReply("[ 0]");
    EXPECT_EQ(dev.IoControl(cy::kIoctlControlTransfer, record, 70, record, 70, &returned), cy::kOk);
    EXPECT_EQ(returned, 42u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 38), 4), "[ 0]");
    const auto setups = device_.Setups();
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].data, "[RI]");
    // a reply room past the buffer is refused before anything is sent
    header(0xC0, 64);
    EXPECT_EQ(dev.IoControl(cy::kIoctlControlTransfer, record, 70, record, 70, &returned),
              cy::kInvalidParameter);

    // direct reads on 0x82, bounded by the maximum transfer size once it is set
    uint8_t size[5] = {0x82};
    wire::Put32(size + 1, 0x200000);
    EXPECT_EQ(dev.IoControl(cy::kIoctlSetTransferSize, size, 5, nullptr, 0, &returned), cy::kOk);
    uint8_t direct[cy::kRecordSize] = {};
    direct[cy::kEndpointAt] = 0x82;
    std::vector<uint8_t> buffer(0x200001);
    EXPECT_EQ(dev.IoControl(cy::kIoctlDirectTransfer, direct, sizeof direct, buffer.data(),
                            buffer.size(), &returned),
              cy::kInvalidParameter);
    device_.Queue(std::string(4102, 'L'));
    EXPECT_EQ(dev.IoControl(cy::kIoctlDirectTransfer, direct, sizeof direct, buffer.data(),
                            0x200000, &returned),
              cy::kOk);
    EXPECT_EQ(returned, 4102u);
    // a gone device is the driver's "not connected"
    device_.EndWaits();
    server_.Stop();
    EXPECT_EQ(dev.IoControl(cy::kIoctlDirectTransfer, direct, sizeof direct, buffer.data(),
                            0x200000, &returned),
              cy::kDeviceNotConnected);
}

}  // namespace
