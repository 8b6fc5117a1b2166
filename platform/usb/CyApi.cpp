#include "platform/usb/CyApi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/usb/CyUsb.h"

// One read begun on a bulk endpoint: its own thread moves the data, in slices short enough
// that an abort is seen at once.
struct CyOverlapped::State {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    int result = 0;  // bytes, or a plat::usb error
    std::thread worker;
    std::vector<uint8_t> data;
};

CyOverlapped::CyOverlapped() : state(std::make_unique<State>()) {}
CyOverlapped::~CyOverlapped() {
    if (state && state->worker.joinable()) state->worker.join();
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

CCyBulkEndPoint::~CCyBulkEndPoint() = default;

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
    if (s.worker.joinable()) s.worker.join();  // a read finished before and not collected
    s.done = false;
    s.result = 0;
    s.data.assign(static_cast<size_t>(len), 0);
    uint64_t generation, ticket;
    {
        std::lock_guard<std::mutex> hold(lock_);
        generation = abortGeneration_;
        ticket = nextTicket_++;
        ++inFlight_;
    }
    plat::usb::Device* raw = &device_->Raw();
    const uint8_t address = Address;
    s.worker = std::thread([this, raw, address, generation, ticket, &s] {
        {
            std::unique_lock<std::mutex> hold(lock_);
            idle_.wait(hold, [&] { return serving_ == ticket; });
        }
        int rc = plat::usb::kErrorTimeout;
        while (rc == plat::usb::kErrorTimeout) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (abortGeneration_ != generation) {
                    rc = kAborted;
                    break;
                }
            }
            rc = raw->IsOpen() ? raw->BulkTransfer(address, s.data.data(), s.data.size(), kSliceMs)
                               : plat::usb::kErrorNoDevice;
        }
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.result = rc;
            s.done = true;
            s.doneSignal.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        ++serving_;
        --inFlight_;
        idle_.notify_all();
    });
    return buf;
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
    if (!ov || !context || !ov->state->worker.joinable()) return false;
    CyOverlapped::State& s = *ov->state;
    s.worker.join();
    if (s.result < 0) return false;
    const size_t n = std::min(static_cast<size_t>(s.result), s.data.size());
    std::memcpy(buf, s.data.data(), n);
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
