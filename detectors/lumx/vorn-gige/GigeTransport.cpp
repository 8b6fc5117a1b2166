// "vorn-gige": the GigE interface box. Commands go as UDP datagrams to its port 5555, one
// reply each; lines arrive cut into packets on the image data port and are placed straight
// into a ring of line blocks by a receiver thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/TransportModule.h"
#include "detectors/lumx/vorn-gige/GigeBox.h"
#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"
#include "platform/sync/Sync.h"

namespace lumx {
namespace {

constexpr const char* kGigeTag = "vorn-gige";
constexpr int kDataTimeoutMs = 50;
// A box that sends part of a line and then nothing for this long has gone silent in it.
constexpr auto kSilentInLine = std::chrono::milliseconds(500);
constexpr int kReceiveBufferDefault = 102400;
constexpr int kPriorityTimeCritical = 15;

class GigeTransport {
public:
    explicit GigeTransport(ModuleContext* context) : context_(context) {}
    ~GigeTransport() {
        Log(kLogDebug, "Uninitialise!");
        Close();
    }

    bool Initialise() {
        int error = 0;
        control_ = plat::net::BindUdp("0.0.0.0", 0, &error);
        if (!control_.Valid()) {
            Log(kLogError, "Could not create control socket.");
            return false;
        }
        return true;
    }

    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[4095];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        log_message(context_->log, kGigeTag, level, "%s", text);
    }

    // ---- parameters ----

    int SetDeviceAddress(const char* text) {
        std::lock_guard<std::mutex> guard(lock_);
        address_ = std::string(text).substr(0, 511);
        return 0;
    }
    int SetImageDataPort(int port) {
        if (port < 1 || port > 65535) {
            Log(kLogError, "Image port is out of range.");
            return 1;
        }
        dataPort_ = static_cast<uint16_t>(port);
        Log(kLogInfo, "Image data UDP port set to %d", port);
        return 0;
    }
    int SetThreadPriority(int priority) {
        priority_ = priority;
        Log(kLogInfo, "Acquisition thread priority set to %d", priority);
        return 0;
    }
    int SetReceiveBuffer(int bytes) {
        receiveBuffer_ = bytes;
        Log(kLogInfo, "Image data socket receive buffer size set to %d", bytes);
        return 0;
    }

    // ---- operation slots ----

    int Open() {
        if (open_) CloseData();
        Log(kLogDebug, "Opening %s ...", address_.c_str());
        if (!plat::net::SetReceiveTimeout(control_.Handle(), kGigeReplyTimeoutMs))
            Log(kLogWarning, "Setting control socket receive timeout option failed.");
        if (!GigeEndpoint(address_.c_str(), &device_)) {
            Log(kLogError, "Could not set IP address of device to %s", address_.c_str());
            return 1;
        }
        const uint8_t probe = 0x05;
        if (const int rc = Exchange(&probe, 1); rc != 0) {
            Log(kLogError, "Failed to communicate with device.");
            return rc;
        }
        if (const int rc = WriteRegister(2, 0, 1); rc != 0) {
            Log(kLogError, "Failed to stop device.");
            return rc;
        }
        plat::net::Socket data = plat::net::OpenIpv4(plat::net::Transport::Datagram);
        if (!plat::net::SetReceiveTimeout(data.Handle(), kDataTimeoutMs))
            Log(kLogWarning, "Setting data socket receive timeout option failed.");
        if (receiveBuffer_ >= 0 && !plat::net::SetReceiveBuffer(data.Handle(), receiveBuffer_))
            Log(kLogWarning, "Failed to set image data socket buffer size.");
        const int granted = std::max(plat::net::ReceiveBufferSize(data.Handle()), 0);
        Log(kLogDebug, "Image data socket receive buffer size is %d", granted);
        if (const int rc = WriteRegister(5, dataPort_, 2); rc != 0) return rc;
        if (!plat::net::BindIpv4(data.Handle(),
                                 {plat::net::kIpv4Any, static_cast<uint16_t>(dataPort_)})) {
            const int error = errno;
            Log(kLogError, "Could not bind data socket to port %d: %s", dataPort_,
                std::strerror(error));
            return 1;
        }
        data_ = std::move(data);
        open_ = true;
        return 0;
    }

    int Close() {
        if (open_) CloseData();
        return 0;
    }

    int Setup(int lineBytes, int linesPerBlock, int minimumOutstanding) {
        // Also a ring whose line-bytes register write failed.
        Stop();
        FreeRing();
        lineBytes_ = lineBytes;
        linesPerBlock_ = linesPerBlock;
        packetsPerLine_ = lineBytes > 0 ? (lineBytes + kGigePayload - 1) / kGigePayload : 0;
        blockBytes_ = static_cast<int64_t>(lineBytes) * linesPerBlock;
        const int64_t lines =
                linesPerBlock > 0 && minimumOutstanding > 0
                        ? std::lcm(int64_t{linesPerBlock}, int64_t{minimumOutstanding})
                        : 0;
        // A ring past what a line index can count is refused below as one of no blocks.
        ringLines_ = lines <= INT32_MAX ? static_cast<int>(lines) : 0;
        blocks_ = linesPerBlock > 0 ? ringLines_ / linesPerBlock : 0;
        const int64_t ringBytes = static_cast<int64_t>(lineBytes) * ringLines_;
        Log(kLogDebug, "Setup: Usersize=%d chunksize=%d pkts/chunk=%d depth=%d pkts=%d size=%d",
            static_cast<int>(blockBytes_), lineBytes, packetsPerLine_, blocks_,
            static_cast<int>(int64_t{packetsPerLine_} * ringLines_), static_cast<int>(ringBytes));
        // Nothing to receive into: a line of no bytes or a ring of no blocks.
        if (lineBytes <= 0 || blocks_ <= 0) {
            Log(kLogError, "Cannot set up a ring of %d lines of %d bytes.", ringLines_, lineBytes);
            return 1;
        }
        ring_ = new (std::nothrow) uint8_t[static_cast<size_t>(ringBytes) + kGigePayload];
        if (!ring_) {
            Log(kLogMemory, "Failed to allocate memory for the line ring.");
            return 4;
        }
        const int rc = WriteRegister(1, lineBytes, 2);
        if (rc == 0) {
            nextBlock_ = 0;
            setUp_ = true;
        }
        return rc;
    }

    int Start() {
        if (!setUp_) {
            Log(kLogError, "Cannot start because device is not set up.");
            return 10;
        }
        if (running_) return 0;
        if (WriteRegister(2, 0, 1) != 0) {
            Log(kLogError, "Failed to reset device.");
            return 1;
        }
        // Datagrams of an earlier run: they would land as the first lines of this one.
        int flushed = 0;
        uint8_t scrap[kGigeHeader + kGigePayload];
        while (plat::net::Receive(data_.Handle(), scrap, sizeof scrap) >= 0) ++flushed;
        if (flushed) Log(kLogDebug, "Flushed %d packets.", flushed);
        Log(kLogDebug, "Beginning acquisition");
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = false;
            full_ = 0;
            free_ = blocks_;
            nextBlock_ = 0;
        }
        strangerLogged_ = false;
        {
            std::lock_guard<std::mutex> guard(readyLock_);
            ready_ = false;
        }
        try {
            receiver_ = std::thread([this] {
                plat::SetCurrentThreadPriority(priority_);
                {
                    std::lock_guard<std::mutex> guard(readyLock_);
                    ready_ = true;
                }
                readyChanged_.notify_all();
                Receive();
            });
        } catch (const std::system_error&) {
            Log(kLogError, "Failed to create acquisition thread.");
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = true;
            return 1;
        }
        {
            std::unique_lock<std::mutex> guard(readyLock_);
            readyChanged_.wait(guard, [this] { return ready_; });
        }
        running_ = true;
        return WriteRegister(2, 1, 1);
    }

    int Stop() {
        if (!running_) return 0;
        Log(kLogDebug, "Stopping acquisition");
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = true;
        }
        blockChanged_.notify_all();
        if (receiver_.joinable()) receiver_.join();
        running_ = false;
        return WriteRegister(2, 0, 1);
    }

    int SerialSend(const void* data, int length, int port) {
        if (port != 1) {
            Log(kLogWarning, "Unimplemented port %d", port);
            return 1;
        }
        if (length < 0 || length > kGigeCommandBytes - 1) {
            Log(kLogError, "Control command too large. Did not send.");
            return 1;
        }
        uint8_t request[kGigeCommandBytes] = {0x03};
        if (length > 0) std::memcpy(request + 1, data, static_cast<size_t>(length));
        return Exchange(request, static_cast<size_t>(length) + 1);
    }

    int SerialRecv(void* data, int* length, int port) {
        if (port != 1) {
            Log(kLogWarning, "Unimplemented port %d", port);
            return 1;
        }
        if (*length > kGigeCommandBytes || *length < 0) {
            Log(kLogError, "Serial receive buffer too large.");
            return 1;
        }
        std::lock_guard<std::mutex> guard(lock_);
        const uint8_t request = 0x04;
        if (const int rc = ExchangeLocked(&request, 1); rc != 0) return rc;
        if (replyLength_ < 1 || reply_[0] != 0x02) {
            Log(kLogError, "Unexpected reply.");
            return 1;
        }
        const int n = std::min(*length, replyLength_ - 1);
        if (n > 0) std::memcpy(data, reply_ + 1, static_cast<size_t>(n));
        *length = n;
        return 0;
    }

    void* GetBlock(int timeoutMs) {
        std::unique_lock<std::mutex> guard(blockLock_);
        if (!blockChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [this] { return full_ > 0 || stop_; }))
            return nullptr;
        if (stop_ || blocks_ <= 0) return nullptr;
        --full_;
        uint8_t* block = ring_ + static_cast<int64_t>(nextBlock_) * blockBytes_;
        nextBlock_ = (nextBlock_ + 1) % blocks_;
        return block;
    }

    int ReleaseBlock() {
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            if (free_ < blocks_) ++free_;
        }
        blockChanged_.notify_all();
        return 0;
    }

private:
    void CloseData() {
        Stop();
        FreeRing();
        data_.Close();
        open_ = false;
    }

    int WriteRegister(uint8_t reg, int value, int bytes) {
        const uint8_t request[4] = {0x01, reg, static_cast<uint8_t>(value & 0xFF),
                                    static_cast<uint8_t>((value >> 8) & 0xFF)};
        return Exchange(request, 2 + static_cast<size_t>(bytes));
    }

    int Exchange(const uint8_t* request, size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        return ExchangeLocked(request, length);
    }

    // One request and its reply; only a datagram from the box's own address and port counts.
    int ExchangeLocked(const uint8_t* request, size_t length) {
        const GigeReply reply =
                GigeExchange(control_.Handle(), device_, request, length, reply_, &replyLength_);
        switch (reply.kind) {
        case GigeReply::kOk: return 0;
        case GigeReply::kSendFailed:
            Log(kLogError, "Could not send command (err=%d)", reply.error);
            return 1;
        case GigeReply::kEmpty: Log(kLogError, "No reply received for command"); return 1;
        case GigeReply::kTimeout:
            Log(kLogError, "Timeout whilst waiting for reply from %s", address_.c_str());
            return 1;
        case GigeReply::kSocketError:
            Log(kLogError, "WSA error %d whilst getting reply from %s", reply.error,
                address_.c_str());
            return 1;
        case GigeReply::kDeviceError:
            Log(kLogError, "Error %d returned from device.", reply.error);
            return 1;
        }
        return 1;
    }

    void FreeRing() {
        delete[] ring_;
        ring_ = nullptr;
        setUp_ = false;
    }

    bool TakeFree() {
        std::unique_lock<std::mutex> guard(blockLock_);
        blockChanged_.wait(guard, [this] { return free_ > 0 || stop_; });
        if (stop_) return false;
        --free_;
        return true;
    }

    // Asked for every datagram: no lock, the consumer's get_block holds that one.
    bool Stopping() const { return stop_.load(std::memory_order_acquire); }

    // The receiver: each payload lands at its place in the ring; a block is handed over when
    // its last line is complete, and written again only once the consumer released it.
    void Receive() {
        bool synced = false;
        uint16_t expectedId = 0;
        int expectedPacket = 0;
        int ringLine = 0;
        int linesInBlock = 0;
        uint8_t header[kGigeHeader];
        // The caller of get_block sees only time-outs when the box stops in a line: said once.
        auto lastFromBox = std::chrono::steady_clock::now();
        bool silenceLogged = false;
        bool running = TakeFree();
        while (running && !Stopping()) {
            // At most the rest of the line: a longer payload must not reach the next line,
            // which may belong to a block the consumer holds.
            uint8_t* place = ring_ + static_cast<int64_t>(lineBytes_) * ringLine +
                             static_cast<int64_t>(expectedPacket) * kGigePayload;
            const size_t room = static_cast<size_t>(
                    std::min(kGigePayload, lineBytes_ - expectedPacket * kGigePayload));
            plat::net::Ipv4Endpoint from;
            const ssize_t got =
                    plat::net::ReceiveFrom(data_.Handle(), header, kGigeHeader, place, room, &from);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    if (synced && expectedPacket > 0 && !silenceLogged &&
                        std::chrono::steady_clock::now() - lastFromBox >= kSilentInLine) {
                        Log(kLogWarning, "Device %s went silent in line id %d after %d of %d packets.",
                            address_.c_str(), expectedId, expectedPacket, packetsPerLine_);
                        silenceLogged = true;
                    }
                    continue;
                }
                if (errno == EFAULT) {
                    Log(kLogError,
                        "Buffer address error whilst receiving packet. Please contact support.");
                    Log(kLogDebug, "Buffer p=%p len=%d curchunk=%d curpart=%d",
                        static_cast<void*>(place), static_cast<int>(room), ringLine,
                        expectedPacket);
                } else {
                    Log(kLogError, "Error receiving packet. WSA Error = %d", errno);
                }
                break;
            }
            // Only the box's own datagrams are lines: anything else is dropped, and said once.
            if (from.address != device_.address) {
                if (!strangerLogged_) {
                    Log(kLogWarning, "Ignoring image data from %s, which is not the device.",
                        plat::net::Ipv4Text(from.address).c_str());
                    strangerLogged_ = true;
                }
                continue;
            }
            lastFromBox = std::chrono::steady_clock::now();
            silenceLogged = false;
            if (got < kGigeHeader) continue;
            const uint16_t id = static_cast<uint16_t>(header[2] | (header[3] << 8));
            const int index = header[4] | (header[5] << 8);
            // A payload short of its share of the line would leave older bytes in it.
            const bool whole = static_cast<size_t>(got - kGigeHeader) >= room;
            if (!synced && index == 0) {
                expectedId = id;
                expectedPacket = 0;
                synced = true;
                Log(kLogDebug, "Synchronised on line id %d", id);
            }
            if (synced && id == expectedId && index == expectedPacket && whole) {
                if (++expectedPacket < packetsPerLine_) continue;
                expectedPacket = 0;
                ++expectedId;
                ringLine = (ringLine + 1) % ringLines_;
                if (++linesInBlock < linesPerBlock_) continue;
                linesInBlock = 0;
                {
                    std::lock_guard<std::mutex> guard(blockLock_);
                    ++full_;
                }
                blockChanged_.notify_all();
                running = TakeFree();
            } else if (synced) {
                Log(kLogDebug, "Packets lost on line id %d", expectedId);
                synced = false;
                expectedPacket = 0;
            }
        }
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = true;
        }
        blockChanged_.notify_all();
        Log(kLogDebug, "Acquisition thread ended.");
    }

    ModuleContext* context_;
    std::mutex lock_;  // the command buffer and every control exchange
    int priority_ = kPriorityTimeCritical;
    std::string address_ = GigeFactoryAddress();
    uint16_t dataPort_ = 5556;
    int receiveBuffer_ = kReceiveBufferDefault;
    plat::net::Socket control_;
    plat::net::Socket data_;
    plat::net::Ipv4Endpoint device_;
    uint8_t reply_[kGigeCommandBytes] = {};
    int replyLength_ = 0;
    bool open_ = false;
    bool running_ = false;
    bool setUp_ = false;
    bool strangerLogged_ = false;

    int lineBytes_ = 0;
    int linesPerBlock_ = 0;
    int packetsPerLine_ = 0;
    int64_t blockBytes_ = 0;
    int ringLines_ = 0;
    int blocks_ = 0;
    uint8_t* ring_ = nullptr;  // ring bytes and one payload of spare
    std::thread receiver_;

    std::mutex readyLock_;  // the receiver is running
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::mutex blockLock_;
    std::condition_variable blockChanged_;
    std::atomic<bool> stop_{true};  // written under blockLock_, so waits see it
    int full_ = 0;
    int free_ = 0;
    int nextBlock_ = 0;
};

GigeTransport* Self(void* state) { return static_cast<GigeTransport*>(state); }

int SetParameter(void* state, void* extra, unsigned, int, int, const void* value) {
    GigeTransport* t = Self(state);
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extra));
    const int number = id == LUMX_Pa_DeviceAddress ? 0 : *static_cast<const int*>(value);
    switch (id) {
    case LUMX_Pa_DeviceAddress: return t->SetDeviceAddress(static_cast<const char*>(value));
    case LUMX_Pa_ImageDataPort: return t->SetImageDataPort(number);
    case LUMX_Pa_ThreadPriority: return t->SetThreadPriority(number);
    case LUMX_Pa_ImageDataSocketRcvBuf: return t->SetReceiveBuffer(number);
    default: return 1;
    }
}

int Uninitialise(ModuleContext* context) {
    delete Self(context->state);
    context->state = nullptr;
    return 0;
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    using namespace lumx;
    if (!context) return 1;
    if (context->version != kTransportModuleVersion) {
        log_message(context->log, kGigeTag, kLogWarning, "Incorrect version!");
        return 1;
    }
    TransportSlots& slots = context->transport;
    slots.uninitialise = Uninitialise;
    auto* t = new (std::nothrow) GigeTransport(context);
    if (!t) {
        log_message(context->log, kGigeTag, kLogError, "Failed to allocate memory for context.");
        return 1;
    }
    context->state = t;
    FillTransportSlots<GigeTransport>(slots);
    struct Parameter {
        uint32_t id;
        const char* name;
        ValueType type;
    };
    static const Parameter kParameters[] = {
            {LUMX_Pa_DeviceAddress, "DeviceAddress", kString},
            {LUMX_Pa_ImageDataPort, "ImageDataPort", kInt},
            {LUMX_Pa_ThreadPriority, "ThreadPriority", kInt},
            {LUMX_Pa_ImageDataSocketRcvBuf, "ImageDataSocketRcvBuf", kInt},
    };
    for (const Parameter& p : kParameters)
        context->register_parameter(context->owner, p.id, p.name, p.type, kSet, t,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(p.id)),
                                    SetParameter, nullptr);
    if (!t->Initialise()) {
        delete t;
        context->state = nullptr;
        return 1;
    }
    t->Log(kLogDebug, "Initialised! (%s)", kSdkVersionText);
    return 0;
}
