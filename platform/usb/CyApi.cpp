#include "platform/usb/CyApi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/usb/CyUsb.h"

// One read begun on a bulk endpoint. The data go straight into the caller's buffer; the
// record is queued on the endpoint and told, alone, when its read has ended.
struct CyOverlapped::State {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool begun = false;  // begun and not yet finished
    bool done = false;   // the read has ended; result holds
    int result = 0;      // bytes, or a plat::usb error
    uint8_t* buffer = nullptr;
    size_t size = 0;
    uint64_t generation = 0;  // the endpoint's abort count when begun
    State* next = nullptr;    // the endpoint's queue

    void WaitIdle() {
        std::unique_lock<std::mutex> hold(lock);
        doneSignal.wait(hold, [&] { return !begun || done; });
    }
};

CyOverlapped::CyOverlapped() : state(std::make_unique<State>()) {}
// The endpoint may still be filling the buffer of a read that was not finished.
CyOverlapped::~CyOverlapped() {
    if (state) state->WaitIdle();
}

namespace {

constexpr unsigned kSliceMs = 50;
constexpr int kAborted = plat::usb::kErrorOther;

plat::usb::Filter FilterOf(const CyGuid&) {
    // Every class the libraries open is the Cypress driver's: vendor 0x04B4, vendor interface.
    return plat::usb::cy::InterfaceClassFilter();
}

}  // namespace

// ---------------------------------------------------------------- control endpoint

bool CCyControlEndPoint::XferData(uint8_t* buf, long& len) {
    plat::usb::Device& raw = device_->Raw();
    if (!raw.IsOpen() || len < 0 || len > 0xFFFF) {
        lastResult_ = plat::usb::kErrorNoDevice;
        len = 0;
        return false;
    }
    const uint8_t requestType = static_cast<uint8_t>((Direction == DIR_FROM_DEVICE ? 0x80 : 0) |
                                                     (static_cast<int>(ReqType) << 5) |
                                                     static_cast<int>(Target));
    const int rc = raw.ControlTransfer(requestType, ReqCode, Value, Index, len ? buf : nullptr,
                                       static_cast<uint16_t>(len), TimeOut);
    lastResult_ = rc;
    if (rc < 0) {
        len = 0;
        return false;
    }
    len = rc;
    return true;
}

// ---------------------------------------------------------------- bulk-in endpoint

CCyBulkEndPoint::CCyBulkEndPoint(CCyUSBDevice* device, uint8_t address, uint16_t maxPacket)
    : CCyUSBEndPoint(device), MaxPktSize(maxPacket) {
    Address = address;
}

CCyBulkEndPoint::~CCyBulkEndPoint() {
    AbortAndDrain();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    queued_.notify_one();
    if (service_.joinable()) service_.join();
}

void CCyBulkEndPoint::SetXferSize(uint32_t bytes) {
    const uint32_t packet = MaxPktSize ? MaxPktSize : 512;
    xferSize_ = (bytes + packet - 1) / packet * packet;
}

bool CCyBulkEndPoint::XferData(uint8_t* buf, long& len) {
    plat::usb::Device& raw = device_->Raw();
    if (!raw.IsOpen() || len < 0) {
        len = 0;
        return false;
    }
    const int rc = raw.BulkTransfer(Address, buf, static_cast<size_t>(len), TimeOut);
    if (rc < 0) {
        len = 0;
        return false;
    }
    len = rc;
    return true;
}

uint8_t* CCyBulkEndPoint::BeginDataXfer(uint8_t* buf, long len, CyOverlapped* ov) {
    if (!ov || !buf || len <= 0) return nullptr;
    CyOverlapped::State& s = *ov->state;
    s.WaitIdle();  // a record begun again before it was finished
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.begun = true;
        s.done = false;
        s.result = 0;
        s.buffer = buf;
        s.size = static_cast<size_t>(len);
    }
    std::lock_guard<std::mutex> hold(lock_);
    s.generation = abortGeneration_;
    s.next = nullptr;
    const bool wasEmpty = head_ == nullptr;
    (wasEmpty ? head_ : tail_->next) = &s;
    tail_ = &s;
    ++inFlight_;
    // Started by the first read, so it runs at the priority of the thread that reads.
    if (!service_.joinable())
        service_ = std::thread([this] { Serve(); });
    else if (wasEmpty)
        queued_.notify_one();
    return buf;
}

// Moves the data of the oldest read, in slices short enough that an abort is seen at once.
int CCyBulkEndPoint::Transfer(CyOverlapped::State& read) {
    plat::usb::Device& raw = device_->Raw();
    int rc = plat::usb::kErrorTimeout;
    while (rc == plat::usb::kErrorTimeout) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (abortGeneration_ != read.generation) return kAborted;
        }
        rc = raw.IsOpen() ? raw.BulkTransfer(Address, read.buffer, read.size, kSliceMs)
                          : plat::usb::kErrorNoDevice;
    }
    return rc;
}

void CCyBulkEndPoint::Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        queued_.wait(hold, [&] { return stopping_ || head_ != nullptr; });
        if (!head_) return;
        CyOverlapped::State& read = *head_;
        hold.unlock();
        const int rc = Transfer(read);
        hold.lock();
        head_ = read.next;
        if (!head_) tail_ = nullptr;
        read.next = nullptr;
        if (--inFlight_ == 0) idle_.notify_all();
        // Signalled under the record's lock: once its owner sees it done, it may go.
        std::lock_guard<std::mutex> own(read.lock);
        read.result = rc;
        read.done = true;
        read.doneSignal.notify_all();
    }
}

bool CCyBulkEndPoint::WaitForXfer(CyOverlapped* ov, uint32_t ms) {
    if (!ov) return false;
    CyOverlapped::State& s = *ov->state;
    std::unique_lock<std::mutex> hold(s.lock);
    if (ms == 0xFFFFFFFF) {
        s.doneSignal.wait(hold, [&] { return s.done; });
        return true;
    }
    return s.doneSignal.wait_for(hold, std::chrono::milliseconds(ms), [&] { return s.done; });
}

bool CCyBulkEndPoint::FinishDataXfer(uint8_t* buf, long& len, CyOverlapped* ov, uint8_t* context) {
    len = 0;
    if (!ov || !context) return false;
    CyOverlapped::State& s = *ov->state;
    std::unique_lock<std::mutex> hold(s.lock);
    if (!s.begun) return false;
    s.doneSignal.wait(hold, [&] { return s.done; });
    s.begun = false;
    if (s.result < 0) return false;
    const size_t n = std::min(static_cast<size_t>(s.result), s.size);
    if (buf != s.buffer) std::memmove(buf, s.buffer, n);
    len = static_cast<long>(n);
    return true;
}

bool CCyBulkEndPoint::Abort() {
    std::lock_guard<std::mutex> hold(lock_);
    ++abortGeneration_;
    return true;
}

void CCyBulkEndPoint::AbortAndDrain() {
    std::unique_lock<std::mutex> hold(lock_);
    ++abortGeneration_;
    idle_.wait(hold, [&] { return inFlight_ == 0; });
}

// ---------------------------------------------------------------- device

CCyUSBDevice::CCyUSBDevice(void*, CyGuid guid, bool open) : filter_(FilterOf(guid)) {
    control_ = std::make_unique<CCyControlEndPoint>(this);
    if (open) Open(0);
}

CCyUSBDevice::~CCyUSBDevice() { Close(); }

uint8_t CCyUSBDevice::DeviceCount() {
    return static_cast<uint8_t>(std::min<size_t>(plat::usb::Enumerate(filter_).size(), 255));
}

bool CCyUSBDevice::Open(uint8_t index) {
    Close();
    index_ = -1;  // a reset or cycle after a failed open must not reach another device
    const std::vector<plat::usb::DeviceInfo> devices = plat::usb::Enumerate(filter_);
    if (index >= devices.size() || device_.Open(devices[index]) != plat::usb::kSuccess) return false;
    const plat::usb::DeviceInfo& info = devices[index];
    index_ = index;
    VendorID = info.vendorId;
    ProductID = info.productId;
    std::snprintf(SerialNumber, sizeof SerialNumber, "%s", info.serial.c_str());
    ControlEndPt = control_.get();
    bulkIn_ = std::make_unique<CCyBulkEndPoint>(this, 0x86, 512);
    BulkInEndPt = bulkIn_.get();
    return true;
}

void CCyUSBDevice::Close() {
    if (bulkIn_) bulkIn_->AbortAndDrain();
    device_.Close();
    ControlEndPt = nullptr;
    BulkInEndPt = nullptr;
    bulkIn_.reset();
    VendorID = ProductID = 0;
    SerialNumber[0] = '\0';
}

bool CCyUSBDevice::IsOpen() const { return device_.IsOpen(); }

bool CCyUSBDevice::Reset() {
    if (index_ < 0) return false;
    return Open(static_cast<uint8_t>(index_));
}

bool CCyUSBDevice::ReConnect() {
    if (index_ < 0) return false;
    const int index = index_;
    Close();
    return Open(static_cast<uint8_t>(index));
}

bool CCyUSBDevice::SetConfig(uint8_t config) {
    if (!IsOpen()) return false;
    config_ = config;
    return true;
}

bool CCyUSBDevice::SetAltIntfc(uint8_t alt) {
    if (!IsOpen()) return false;
    alt_ = alt;
    return true;
}
