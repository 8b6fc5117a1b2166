// The USB controller classes on served devices: devices counted and opened by index, vendor
// requests on the control endpoint, bulk-in reads begun, waited for, finished and aborted,
// port reset and cycle, and a device that goes away.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "platform/usb/CyApi.h"
#include "platform/usb/UsbServer.h"

using namespace plat::usb;

namespace {

// Echoes the last control write back on a read; bulk reads on 0x86 wait for queued bytes.
class EchoDevice : public DeviceHandler {
public:
    int Control(uint8_t type, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (type & kRequestDeviceToHost) {
            const size_t n = std::min<size_t>(length, last_.size());
            std::memcpy(data, last_.data(), n);
            return static_cast<int>(n);
        }
        last_.assign(reinterpret_cast<char*>(data), length);
        return length;
    }
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override {
        std::unique_lock<std::mutex> hold(lock_);
        if (endpoint != 0x86) return kErrorPipe;
        const unsigned wait = timeoutMs ? std::max(1u, timeoutMs / 2) : 60000;
        if (!ready_.wait_for(hold, std::chrono::milliseconds(wait), [&] { return !queued_.empty() || gone_; }))
            return kErrorTimeout;
        if (gone_) return kErrorNoDevice;
        const size_t n = std::min(length, queued_.size());
        std::memcpy(data, queued_.data(), n);
        queued_.erase(0, n);
        return static_cast<int>(n);
    }
    void Queue(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        queued_ += bytes;
        ready_.notify_all();
    }
    void Gone() {
        std::lock_guard<std::mutex> hold(lock_);
        gone_ = true;
        ready_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::string last_, queued_;
    bool gone_ = false;
};

class CyApiTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
    void TearDown() override {
        for (auto& s : servers_) s.Stop();
        testsupport::RestoreRuntimeFolder();
    }
    testsupport::ScratchFolder runtime_{"cyapi"};
    EchoDevice devices_[2];
    DeviceServer servers_[2];
};

TEST_F(CyApiTest, DevicesAreCountedOpenedByIndexAndSpokenToByVendorRequests) {
    CCyUSBDevice none(nullptr, kCyUsbDriverGuid, true);
    EXPECT_EQ(none.DeviceCount(), 0);
    EXPECT_FALSE(none.IsOpen());
    ASSERT_TRUE(servers_[0].Start(0x04B4, 0x00F1, 0xFF, "A1", &devices_[0]));
    ASSERT_TRUE(servers_[1].Start(0x04B4, 0x00F2, 0xFF, "B2", &devices_[1]));
    CCyUSBDevice usb(nullptr, kCyUsbDriverGuid, true);  // device 0 at once
    EXPECT_EQ(usb.DeviceCount(), 2);
    ASSERT_TRUE(usb.IsOpen());
    EXPECT_EQ(usb.ProductID, 0x00F1);
    ASSERT_TRUE(usb.Open(1));
    EXPECT_EQ(usb.VendorID, 0x04B4);
    EXPECT_STREQ(usb.SerialNumber, "B2");
    EXPECT_FALSE(usb.Open(2));
    EXPECT_FALSE(usb.IsOpen());
    EXPECT_FALSE(usb.ReConnect());  // no device to cycle: an index that failed is not reused
    ASSERT_TRUE(usb.Open(1));
    CCyControlEndPoint* ep = usb.ControlEndPt;
    ASSERT_NE(ep, nullptr);
    ep->Target = TGT_DEVICE;
    ep->ReqType = REQ_VENDOR;
    ep->Direction = DIR_TO_DEVICE;
    ep->ReqCode = 0xB0;
    ep->Value = 1;
    ep->TimeOut = 500;
    uint8_t out[] = "[RI]";
    long len = 4;
    EXPECT_TRUE(ep->XferData(out, len));
    EXPECT_EQ(len, 4);
    ep->Direction = DIR_FROM_DEVICE;
    uint8_t in[64] = {};
    len = sizeof in;
    EXPECT_TRUE(ep->XferData(in, len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), size_t(len)), "[RI]");
    EXPECT_TRUE(usb.Reset());
    EXPECT_TRUE(usb.ReConnect());
    EXPECT_STREQ(usb.SerialNumber, "B2");
    // The device goes: transfers fail and say so.
    servers_[1].Stop();
    devices_[1].Gone();
    len = sizeof in;
    EXPECT_FALSE(usb.ControlEndPt->XferData(in, len));
    EXPECT_EQ(usb.ControlEndPt->LastResult(), kErrorNoDevice);
}

TEST_F(CyApiTest, BulkReadsAreBegunWaitedForFinishedAndAborted) {
    ASSERT_TRUE(servers_[0].Start(0x04B4, 0x00F1, 0xFF, "A1", &devices_[0]));
    CCyUSBDevice usb(nullptr, kCyUsbDriverGuid, true);
    ASSERT_TRUE(usb.IsOpen());
    CCyBulkEndPoint* bulk = usb.BulkInEndPt;
    ASSERT_NE(bulk, nullptr);
    EXPECT_EQ(bulk->Address, 0x86);
    bulk->SetXferSize(1000);
    EXPECT_EQ(bulk->GetXferSize(), 1024u);
    // Two reads in flight; data come for the first, the second is aborted.
    uint8_t a[64], b[64];
    CyOverlapped first, second;
    uint8_t* ca = bulk->BeginDataXfer(a, sizeof a, &first);
    uint8_t* cb = bulk->BeginDataXfer(b, sizeof b, &second);
    ASSERT_NE(ca, nullptr);
    EXPECT_FALSE(bulk->WaitForXfer(&first, 30));
    devices_[0].Queue("line-one");
    EXPECT_TRUE(bulk->WaitForXfer(&first, 30000));
    long len = 0;
    EXPECT_TRUE(bulk->FinishDataXfer(a, len, &first, ca));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), size_t(len)), "line-one");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(bulk->Abort());
    EXPECT_TRUE(bulk->WaitForXfer(&second, 0xFFFFFFFF));
    EXPECT_FALSE(bulk->FinishDataXfer(b, len, &second, cb));
    EXPECT_EQ(len, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // After an abort new reads go on; a synchronous read with a short time-out drops what waits.
    uint8_t* cc = bulk->BeginDataXfer(a, sizeof a, &first);
    devices_[0].Queue("two");
    EXPECT_TRUE(bulk->FinishDataXfer(a, len, &first, cc));
    EXPECT_EQ(len, 3);
    devices_[0].Queue("stale");
    bulk->TimeOut = 10;
    len = sizeof a;
    EXPECT_TRUE(bulk->XferData(a, len));
    EXPECT_EQ(len, 5);
    // Closing with a read pending ends it first, without a hang.
    CyOverlapped third;
    ASSERT_NE(bulk->BeginDataXfer(b, sizeof b, &third), nullptr);
    const auto closing = std::chrono::steady_clock::now();
    usb.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
    EXPECT_EQ(usb.BulkInEndPt, nullptr);
}

TEST_F(CyApiTest, ManyQueuedReadsEndInBeginOrderAndAGoneDeviceFailsEveryPendingOne) {
    ASSERT_TRUE(servers_[0].Start(0x04B4, 0x00F1, 0xFF, "A1", &devices_[0]));
    CCyUSBDevice usb(nullptr, kCyUsbDriverGuid, true);
    CCyBulkEndPoint* bulk = usb.BulkInEndPt;
    ASSERT_NE(bulk, nullptr);
    constexpr int kReads = 80, kServed = 50;
    uint8_t buffers[kReads][8];
    CyOverlapped reads[kReads];
    uint8_t* contexts[kReads];
    for (int i = 0; i < kReads; ++i) contexts[i] = bulk->BeginDataXfer(buffers[i], 8, &reads[i]);
    std::string pieces;
    char piece[9];
    for (int i = 0; i < kServed; ++i) {
        std::snprintf(piece, sizeof piece, "read%03d.", i);
        pieces += piece;
    }
    devices_[0].Queue(pieces);
    // Waited for newest first: each still gets its own piece, in the order begun.
    ASSERT_TRUE(bulk->WaitForXfer(&reads[kServed - 1], 5000));
    for (int i = kServed - 1; i >= 0; --i) {
        long len = 0;
        ASSERT_TRUE(bulk->FinishDataXfer(buffers[i], len, &reads[i], contexts[i])) << i;
        std::snprintf(piece, sizeof piece, "read%03d.", i);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffers[i]), size_t(len)), piece);
    }
    EXPECT_FALSE(bulk->WaitForXfer(&reads[kServed], 60));
    const auto start = std::chrono::steady_clock::now();
    devices_[0].Gone();
    servers_[0].Stop();
    for (int i = kServed; i < kReads; ++i) {
        ASSERT_TRUE(bulk->WaitForXfer(&reads[i], 30000)) << i;
        long len = 0;
        EXPECT_FALSE(bulk->FinishDataXfer(buffers[i], len, &reads[i], contexts[i])) << i;
        EXPECT_EQ(len, 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
