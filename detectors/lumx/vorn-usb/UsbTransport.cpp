// "vorn-usb": the USB interface unit (a Cypress controller, vendor 0x04B4, product 0x1003 or
// 0xA100). The detector's serial bytes travel as vendor requests 0xD1; image data stream from
// the bulk-in endpoint into a ring of blocks tiled by transfers, several kept queued. A block
// is handed to the core in place and its transfers are queued again once it is released.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/TransportModule.h"
#include "detectors/lumx/vorn-usb/UsbUnit.h"
#include "platform/sync/Sync.h"

namespace lumx {
namespace {

constexpr const char* kTag = "vorn-usb";
constexpr int64_t kMaxTransfer = 0x200000;

struct Transfer {
    int64_t size = 0;
    uint8_t* buffer = nullptr;
    CyOverlapped overlapped;
    uint8_t* context = nullptr;
};

// A count with a wait, as the two semaphores of the ring.
class Count {
public:
    void Reset(int value) {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = value;
    }
    void Add(int n) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            value_ += n;
        }
        changed_.notify_all();
    }
    // One unit within timeoutMs (negative: no limit); false on time-out.
    bool Take(int timeoutMs) {
        std::unique_lock<std::mutex> hold(lock_);
        const auto ready = [&] { return value_ > 0; };
        if (timeoutMs < 0)
            changed_.wait(hold, ready);
        else if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready))
            return false;
        --value_;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int value_ = 0;
};

class UsbTransport {
public:
    explicit UsbTransport(ModuleContext* context) : log_(context->log) {}
    ~UsbTransport() { FreeAcquisition(); }

    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        log_message(log_, kTag, level, "%s", text);
    }

    // ---- parameters ----
    int SetSerial(const char* text) {
        std::snprintf(serial_, sizeof serial_, "%.20s", text ? text : "");
        Log(kLogDebug, "Serial number search set to '%s'", serial_);
        return 0;
    }

    // ---- slots ----
    int Open();
    int Close() {
        if (!endpoint_) return 0;
        FreeAcquisition();
        Log(kLogDebug, "Closing device");
        device_->Close();
        endpoint_ = nullptr;
        return 0;
    }
    int Setup(int lineBytes, int linesPerBlock, int minimumOutstanding);
    int Start();
    int Stop();
    int SerialSend(const void* data, int length, int port);
    int SerialRecv(void* data, int* length, int port);
    void* GetBlock(int timeoutMs);
    int ReleaseBlock();
    int FifoOverrun(int* out);

    bool Initialise() {
        device_ = std::make_unique<CCyUSBDevice>(nullptr, kVornUsbGuid, false);
        Log(kLogDebug, "Cypress device allocated %p", static_cast<void*>(device_.get()));
        return true;
    }
    void Uninitialise() {
        Log(kLogDebug, "UnInitialise!");
        Close();
        Log(kLogDebug, "Deleting cypress device %p", static_cast<void*>(device_.get()));
        device_.reset();
    }

    int configNumber_ = 1, interfaceNumber_ = 0, altInterface_ = 0, packetSetting_ = 0;
    int threadPriority_ = 15, transferLimit_ = 0, matchBuffer_ = 0;

private:
    void FreeAcquisition() {
        Stop();
        transfers_.reset();
        ring_.reset();
        setUp_ = false;
    }
    void Acquire();
    // The blocks a failed transfer touches cannot be handed on.
    void MarkBad(int record);
    // The device's reply to read j: its bytes counted into blocks (`bytes` the part of a block
    // so far), its blocks marked bad when it failed or came short; false then.
    bool TakeTransfer(int j, int64_t& bytes);
    // Frees the transfers ending in the block at the release index and moves the index on.
    void ReleaseLocked();

    LogContext* log_;
    char serial_[21] = {};
    std::unique_ptr<CCyUSBDevice> device_;
    CCyBulkEndPoint* endpoint_ = nullptr;
    int packet_ = 512;
    bool setUp_ = false;
    std::atomic<bool> running_{false}, stop_{false};
    std::unique_ptr<uint8_t[]> ring_;
    int64_t ringSize_ = 0, blockSize_ = 0;
    int blockCount_ = 0, transferCount_ = 0, outstanding_ = 0, linesPerBlock_ = 0;
    std::unique_ptr<Transfer[]> transfers_;
    std::vector<int> blockEnds_;
    Count free_, full_;
    std::thread thread_;
    std::mutex startLock_;
    std::condition_variable startedSignal_;
    bool started_ = false;
    // Under blockLock_: blocks whose bytes a failed transfer left behind, blocks skipped by
    // get_block and waiting for the release of the blocks before them.
    std::mutex blockLock_;
    std::vector<uint8_t> bad_, skipped_;
    int getIndex_ = 0, releaseIndex_ = 0, held_ = 0;
    long droppedLines_ = 0;
};

int UsbTransport::Open() {
    Log(kLogDebug, "Searching for USB device");
    const int n = device_->DeviceCount();
    const bool filter = serial_[0] != '\0';
    bool matched = false;
    for (int i = 0; i < n; ++i) {
        if (!device_->Open(static_cast<uint8_t>(i))) continue;
        if (filter && std::strncmp(device_->SerialNumber, serial_, 20) == 0) {
            matched = true;
            break;
        }
    }
    if (!device_->IsOpen() || device_->VendorID != kCypressVendor ||
        (device_->ProductID != 0x1003 && device_->ProductID != 0xA100)) {
        device_->Close();
        Log(kLogWarning, "Could not find a suitable USB device");
        return 10;
    }
    if (filter && !matched) {
        device_->Close();
        Log(kLogWarning, "Could not find a suitable USB device with that serial number.");
        return 10;
    }
    char name[64];
    std::snprintf(name, sizeof name, "USB %04x:%04x", device_->VendorID, device_->ProductID);
    Log(kLogDebug, "Connected %.63s, Serial=%.63s, Version=%04x, DriverVersion=%04x", name,
        device_->SerialNumber, 0, 0);
    device_->SetConfig(static_cast<uint8_t>(configNumber_));
    device_->SetAltIntfc(static_cast<uint8_t>(altInterface_));
    if (!device_->BulkInEndPt) {
        Log(kLogError, "Bulk endpoint could not be found!");
        return 10;
    }
    endpoint_ = device_->BulkInEndPt;
    packet_ = endpoint_->MaxPktSize ? endpoint_->MaxPktSize : 512;
    return 0;
}

int UsbTransport::Setup(int lineBytes, int linesPerBlock, int minimumOutstanding) {
    if (!endpoint_) {
        Log(kLogError, "Could not setup acquisition as device is not opened.");
        return 1;
    }
    FreeAcquisition();
    const int64_t P = packet_;
    const int64_t B = static_cast<int64_t>(lineBytes) * linesPerBlock;
    int64_t M = static_cast<int64_t>(lineBytes) * minimumOutstanding;
    Log(kLogDebug, "setup_acquisition %lld mintxfer %lld maxovr %d packet %lld",
        static_cast<long long>(B), static_cast<long long>(M), transferLimit_,
        static_cast<long long>(P));
    // Below half a packet the transfer size would round to nothing.
    if (lineBytes <= 0 || linesPerBlock <= 0 || 2 * B < P) {
        Log(kLogError, "Cannot set up blocks of %lld bytes for packets of %lld bytes.",
            static_cast<long long>(B), static_cast<long long>(P));
        return 1;
    }
    if (M < B + P) M = 2 * B;
    int64_t T = B / P * P;
    if (T < B) {
        Log(kLogDebug, "Adjusting transfer size...");
        T += P;
    }
    T = std::max(T, P);
    if (T > kMaxTransfer) T = kMaxTransfer / P * P;
    if (transferLimit_ != 0 && transferLimit_ < T) T = std::max<int64_t>(transferLimit_ / P * P, P);
    if (matchBuffer_) {
        Log(kLogDebug, "Matching buffer to transfer size.");
        if (B % P != 0)
            Log(kLogWarning,
                "Timing option requires buffer size to be a multiple of the current packet size.");
        while (T > P && B % T != 0) T -= P;
    }
    const int64_t Mb = M / P * P;
    int64_t R = std::lcm(P, B);
    if (R < 2 * Mb) R *= std::max<int64_t>(2, 2 * Mb / R);
    const int64_t S = std::min(T, Mb);
    const int64_t r = R % S;
    const int64_t count = R / S + (r ? 1 : 0);
    const int64_t outstanding = std::max<int64_t>(2, Mb / S + 1);
    if (S < B) Log(kLogWarning, "Txfer size %lld not big enough - needs to be at least %lld!",
                   static_cast<long long>(S), static_cast<long long>(B));
    if (R > INT32_MAX || count > INT32_MAX) {
        Log(kLogError, "Cannot set up a ring of %lld bytes.", static_cast<long long>(R));
        return 1;
    }
    Log(kLogDebug, "Setup: %lld bytes for FIFO. %lld txfers. %lld/txfer (+%lld)",
        static_cast<long long>(R), static_cast<long long>(outstanding), static_cast<long long>(S),
        static_cast<long long>(r));
    ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(R)]);
    transfers_.reset(new (std::nothrow) Transfer[static_cast<size_t>(count)]);
    if (!ring_ || !transfers_) {
        ring_.reset();
        transfers_.reset();
        Log(kLogError, "Cannot set up a ring of %lld bytes.", static_cast<long long>(R));
        return 1;
    }
    ringSize_ = R;
    blockSize_ = B;
    blockCount_ = static_cast<int>(R / B);
    transferCount_ = static_cast<int>(count);
    outstanding_ = static_cast<int>(std::min<int64_t>(outstanding, count));
    linesPerBlock_ = linesPerBlock;
    blockEnds_.assign(static_cast<size_t>(blockCount_), 0);
    for (int i = 0; i < transferCount_; ++i) {
        Transfer& t = transfers_[i];
        t.size = (i == transferCount_ - 1 && r) ? r : S;
        t.buffer = ring_.get() + static_cast<int64_t>(i) * S;
        ++blockEnds_[static_cast<size_t>((static_cast<int64_t>(i) * S + t.size - 1) / B)];
    }
    Log(kLogDebug, "Setup: Defined transfers!");
    bad_.assign(static_cast<size_t>(blockCount_), 0);
    skipped_.assign(static_cast<size_t>(blockCount_), 0);
    setUp_ = true;
    Log(kLogDebug, "Setup complete.");
    return 0;
}

int UsbTransport::Start() {
    if (!setUp_) {
        Log(kLogError, "Start called when not set up.");
        return 1;
    }
    if (running_) return 1;
    Log(kLogDebug, "Starting acquisition thread.");
    stop_ = false;
    {
        std::lock_guard<std::mutex> hold(blockLock_);
        getIndex_ = releaseIndex_ = held_ = 0;
        std::fill(bad_.begin(), bad_.end(), 0);
        std::fill(skipped_.begin(), skipped_.end(), 0);
    }
    started_ = false;
    try {
        thread_ = std::thread([this] { Acquire(); });
    } catch (const std::system_error&) {
        Log(kLogError, "Failed to create acquisition thread.");
        return 1;
    }
    std::unique_lock<std::mutex> hold(startLock_);
    startedSignal_.wait(hold, [&] { return started_; });
    running_ = true;
    return 0;
}

int UsbTransport::Stop() {
    if (!running_) return 0;
    Log(kLogDebug, "Stop request received.");
    stop_ = true;
    free_.Add(1);
    full_.Add(1);
    if (thread_.joinable()) thread_.join();
    running_ = false;
    return 0;
}

void UsbTransport::MarkBad(int record) {
    const Transfer& t = transfers_[record];
    const int64_t start = t.buffer - ring_.get();
    std::lock_guard<std::mutex> hold(blockLock_);
    for (int64_t k = start / blockSize_; k <= (start + t.size - 1) / blockSize_; ++k)
        bad_[static_cast<size_t>(k)] = 1;
}

bool UsbTransport::TakeTransfer(int j, int64_t& bytes) {
    Transfer& t = transfers_[j];
    long got = static_cast<long>(t.size);
    const bool ok =
            endpoint_->FinishDataXfer(t.buffer, got, &t.overlapped, t.context) && got == t.size;
    if (!ok) {
        // What the ring holds there is older data: those blocks are dropped, not handed on.
        MarkBad(j);
        log_message(log_, kTag, kLogWarning, "Transfer %d failed (%ld of %lld bytes).", j, got,
                    static_cast<long long>(t.size));
    }
    bytes += t.size;
    while (bytes >= blockSize_) {
        full_.Add(1);
        bytes -= blockSize_;
    }
    return ok;
}

void UsbTransport::Acquire() {
    plat::SetCurrentThreadPriority(threadPriority_);
    long none = 0;
    VendorRequest(*device_, DIR_TO_DEVICE, 0xC1, 0, nullptr, none);
    VendorRequest(*device_, DIR_TO_DEVICE, 0xC2, 1, nullptr, none);
    free_.Reset(transferCount_);
    full_.Reset(0);
    endpoint_->SetXferSize(static_cast<uint32_t>(transfers_[0].size));
    for (int i = 0; i < outstanding_; ++i) {
        free_.Take(-1);
        Transfer& t = transfers_[i];
        t.context = endpoint_->BeginDataXfer(t.buffer, static_cast<long>(t.size), &t.overlapped);
    }
    int next = outstanding_ == transferCount_ ? 0 : outstanding_;
    {
        std::lock_guard<std::mutex> hold(startLock_);
        started_ = true;
    }
    startedSignal_.notify_all();
    int64_t bytes = 0;
    int j = 0;
    int queued = outstanding_;
    while (!stop_) {
        if (!endpoint_->WaitForXfer(&transfers_[j].overlapped, 50)) continue;
        const bool ok = TakeTransfer(j, bytes);
        --queued;
        j = (j + 1) % transferCount_;
        if (!free_.Take(-1) || stop_) break;
        if (!ok) {
            // A unit that fails at once (unplugged) is not asked again at full speed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Transfer& n = transfers_[next];
        n.context = endpoint_->BeginDataXfer(n.buffer, static_cast<long>(n.size), &n.overlapped);
        ++queued;
        next = (next + 1) % transferCount_;
    }
    endpoint_->Abort();
    for (int k = 0; k < queued; ++k) {
        Transfer& t = transfers_[(j + k) % transferCount_];
        long got = 0;
        endpoint_->WaitForXfer(&t.overlapped, 0xFFFFFFFF);
        endpoint_->FinishDataXfer(t.buffer, got, &t.overlapped, t.context);
    }
}

void UsbTransport::ReleaseLocked() {
    free_.Add(blockEnds_[static_cast<size_t>(releaseIndex_)]);
    bad_[static_cast<size_t>(releaseIndex_)] = 0;
    skipped_[static_cast<size_t>(releaseIndex_)] = 0;
    releaseIndex_ = (releaseIndex_ + 1) % blockCount_;
}

void* UsbTransport::GetBlock(int timeoutMs) {
    if (!setUp_) return nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
        if (!full_.Take(static_cast<int>(std::max<int64_t>(left.count(), 0)))) return nullptr;
        if (stop_) return nullptr;
        std::lock_guard<std::mutex> hold(blockLock_);
        const int k = getIndex_;
        getIndex_ = (getIndex_ + 1) % blockCount_;
        if (!bad_[static_cast<size_t>(k)]) {
            ++held_;
            return ring_.get() + static_cast<int64_t>(k) * blockSize_;
        }
        droppedLines_ += linesPerBlock_;
        log_message(log_, kTag, kLogError,
                    "Block %d dropped: a transfer into it failed; %d lines lost (%ld in all).", k,
                    linesPerBlock_, droppedLines_);
        // Freed in ring order, once the blocks handed out before it are released.
        skipped_[static_cast<size_t>(k)] = 1;
        if (held_ == 0)
            while (skipped_[static_cast<size_t>(releaseIndex_)]) ReleaseLocked();
    }
}

int UsbTransport::ReleaseBlock() {
    if (!setUp_) return 0;
    std::lock_guard<std::mutex> hold(blockLock_);
    if (held_ == 0) return 0;
    --held_;
    ReleaseLocked();
    if (held_ == 0)
        while (skipped_[static_cast<size_t>(releaseIndex_)]) ReleaseLocked();
    return 0;
}

int UsbTransport::SerialSend(const void* data, int length, int port) {
    if (port != 1 && port != 2) {
        Log(kLogWarning, "Unimplemented port %d", port);
        return 1;
    }
    if (!endpoint_) {
        if (port == 1)
            Log(kLogError, "Could not send serial data (port 1). Device not opened!");
        else
            Log(kLogError, "Could not send serial data (port 2). Device not opened!");
        return 1;
    }
    long n = length;
    if (length < 0 || !VendorRequest(*device_, DIR_TO_DEVICE, 0xD1, static_cast<uint16_t>(port),
                                     static_cast<uint8_t*>(const_cast<void*>(data)), n)) {
        if (port == 1)
            Log(kLogWarning, "Failed to tranmit control (serial) data");
        else
            Log(kLogWarning, "Failed to tranmit control2 (serial) data");
        return 1;
    }
    return 0;
}

int UsbTransport::SerialRecv(void* data, int* length, int port) {
    if (port != 1) {
        Log(kLogWarning, "Unimplemented port %d", port);
        return 1;
    }
    if (!endpoint_) {
        Log(kLogError, "Could not recv serial data. Device not opened!");
        return 1;
    }
    long n = *length;
    if (n < 0 || !VendorRequest(*device_, DIR_FROM_DEVICE, 0xD1, 1, static_cast<uint8_t*>(data), n)) {
        *length = 0;
        Log(kLogWarning, "Failed to receive control (serial) data");
        return 1;
    }
    *length = static_cast<int>(n);
    return 0;
}

int UsbTransport::FifoOverrun(int* out) {
    if (!endpoint_) {
        Log(kLogError, "Could not get data. Device not opened!");
        return 1;
    }
    uint8_t reply[16] = {};
    long n = sizeof reply;
    if (!VendorRequest(*device_, DIR_FROM_DEVICE, 0xE2, 1, reply, n) || n < 8) {
        Log(kLogWarning, "Failed to get FIFO overrun counter value.");
        return 1;
    }
    *out = reply[6] * 256 + reply[7];
    return 0;
}

UsbTransport* Self(void* state) { return static_cast<UsbTransport*>(state); }

int IntValue(const void* v) { return *static_cast<const int*>(v); }

enum Which { kSerial, kConfig, kPacket, kInterface, kAlt, kLimit, kMatch, kPriority };

int WriteParameter(void* state, void* extra, unsigned, int, int, const void* v) {
    UsbTransport* t = Self(state);
    switch (static_cast<Which>(reinterpret_cast<uintptr_t>(extra))) {
    case kSerial: return t->SetSerial(static_cast<const char*>(v));
    case kConfig:
        t->configNumber_ = IntValue(v);
        t->Log(kLogInfo, "%s set to %d", "USB_ConfigNumber", t->configNumber_);
        return 0;
    case kPacket:
        t->packetSetting_ = IntValue(v);
        t->Log(kLogInfo, "%s set to %d", "USB_PacketSize", t->packetSetting_);
        return 0;
    case kInterface:
        t->Log(kLogError, "Picking the interface is not implemented!");
        t->interfaceNumber_ = IntValue(v);
        return 3;
    case kAlt:
        t->altInterface_ = IntValue(v);
        t->Log(kLogInfo, "%s set to %d", "USB_AltIF", t->altInterface_);
        return 0;
    case kLimit:
        t->transferLimit_ = IntValue(v);
        t->Log(kLogInfo, "Max transfer set to %d", t->transferLimit_);
        return 0;
    case kMatch:
        t->matchBuffer_ = IntValue(v);
        t->Log(kLogWarning, "Transfer match buffer set to %d", t->matchBuffer_);
        return 0;
    case kPriority:
        t->threadPriority_ = IntValue(v);
        t->Log(kLogInfo, "Acquisition thread priority set to %d", t->threadPriority_);
        return 0;
    }
    return 1;
}

int ReadOverrun(void* state, void*, unsigned, int, int, int* out, int*) {
    return Self(state)->FifoOverrun(out);
}

int Uninitialise(ModuleContext* context) {
    UsbTransport* t = Self(context->state);
    if (!t) return 0;
    t->Uninitialise();
    delete t;
    context->state = nullptr;
    return 0;
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    using namespace lumx;
    if (!context) return 1;
    if (context->version != kTransportModuleVersion) {
        log_message(context->log, kTag, kLogWarning, "Incorrect version.");
        return 1;
    }
    TransportSlots& slots = context->transport;
    slots.uninitialise = Uninitialise;
    auto* t = new (std::nothrow) UsbTransport(context);
    if (!t) return 1;
    FillTransportSlots<UsbTransport>(slots);
    context->state = t;
    struct Row {
        uint32_t id;
        const char* name;
        unsigned type, access;
        Which which;
    };
    static const Row kRows[] = {
            {0x20000002, "SerialNumber", kString, kSet, kSerial},
            {0x20000003, "USB_ConfigNumber", kInt, kSet, kConfig},
            {0x20000006, "USB_PacketSize", kInt, kSet, kPacket},
            {0x20000004, "USB_IFNumber", kInt, kSet, kInterface},
            {0x20000005, "USB_AltIF", kInt, kSet, kAlt},
            {0x20000008, "MaxTransferOverride", kInt, kSet, kLimit},
            {0x20000009, "TransferMatchBuffer", kInt, kSet, kMatch},
            {0x2000000D, "WindowsThreadPriority", kInt, kSet, kPriority},
    };
    for (const Row& r : kRows)
        context->register_parameter(context->owner, r.id, r.name, r.type, r.access, t,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(r.which)),
                                    WriteParameter, nullptr);
    context->register_parameter(context->owner, 0x2000000E, "FifoOverrun", kInt, kRead, t, nullptr,
                                nullptr, ReadOverrun);
    t->Initialise();
    log_message(context->log, kTag, kLogDebug, "Initialised! (%s)", kSdkVersionText);
    return 0;
}
