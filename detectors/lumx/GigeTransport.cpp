// "vorn-gige": the GigE interface box. Commands go as UDP datagrams to its port 5555, one
// reply each; lines arrive cut into packets on the image data port and are placed straight
// into a ring of line blocks by a receiver thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <numeric>
#include <thread>

#include "detectors/lumx/LumxModules.h"
#include "platform/net/Net.h"

namespace lumx {
namespace {

// Tag under which this module's messages appear in the shared log.
constexpr const char* kGigeTag = "vorn-gige";
// Image bytes in a full packet; the last packet of a line may carry fewer.
constexpr int kGigePayload = 1464;
constexpr int kGigeHeader = 8;
constexpr int kControlPort = 5555;
constexpr int kReplyTimeoutMs = 500;
constexpr int kDataTimeoutMs = 50;
// The box's factory address; the detector classes always set their own.
constexpr const char* kFactoryAddress = "192.168.100.100";

// Control calls come from the caller, while a receiver thread fills the ring between Start and
// Stop. lock_ keeps each command together with its reply and blockLock_ guards the block counters;
// neither is taken here while the other is held. The open_, running_ and setUp_ flags have no
// lock, so control calls must not overlap one another.
class GigeTransport : public TransportModule {
public:
    explicit GigeTransport(ModuleContext& context) : context_(context) {
        int error = 0;
        // Port 0 lets the system pick a free local port. A failure is only logged here;
        // CreateGigeTransport then asks Ready() and drops the object.
        control_ = plat::net::BindUdp("0.0.0.0", 0, &error);
        if (!control_.Valid()) Log(LUMX_LOG_ERROR, "Could not create control socket.");
    }
    // Only a module that is ready enters its parameters: they call into it.
    void Register() {
        // The handlers capture this, so the object has to outlive its registry entries.
        ModuleContext& context = context_;
        context.registerParameter(
                {LUMX_Pa_DeviceAddress, "DeviceAddress", kString, kSet,
                 [this](unsigned, int, int, const void* v) {
                     // lock_ is needed because ExchangeLocked prints address_ while holding it.
                     // The text is not judged here; Open decides whether it is an IPv4 address.
                     std::lock_guard<std::mutex> guard(lock_);
                     address_ = std::string(static_cast<const char*>(v)).substr(0, 511);
                     return 0;
                 },
                 nullptr});
        context.registerParameter({LUMX_Pa_ImageDataPort, "ImageDataPort", kInt, kSet,
                                   [this](unsigned, int, int, const void* v) {
                                       const int port = *static_cast<const int*>(v);
                                       // A refused port leaves dataPort_ as it was. An accepted
                                       // one takes effect at the next Open, which announces it to
                                       // the box and binds it.
                                       if (port < 1 || port > 65535) {
                                           Log(LUMX_LOG_ERROR, "Image port is out of range.");
                                           return 1;
                                       }
                                       dataPort_ = static_cast<uint16_t>(port);
                                       Log(LUMX_LOG_INFO, "Image data UDP port set to %d", port);
                                       return 0;
                                   },
                                   nullptr});
        Log(LUMX_LOG_DEBUG, "Initialised! (LUMX_4.0.0.6017)");
    }
    ~GigeTransport() override {
        Log(LUMX_LOG_DEBUG, "Uninitialise!");
        // Stops and joins the receiver before the members go; destroying a std::thread that is
        // still joinable would end the process.
        Close();
    }
    bool Ready() const { return control_.Valid(); }

    int Open() override {
        if (open_) Close();
        Log(LUMX_LOG_DEBUG, "Opening %s ...", address_.c_str());
        std::memset(&device_, 0, sizeof device_);
        device_.sin_family = AF_INET;
        device_.sin_port = htons(kControlPort);
        // Only dotted IPv4 text parses; host names are not resolved. The any and broadcast
        // addresses parse too but name no single box whose replies could be matched, so they are
        // refused.
        if (inet_pton(AF_INET, address_.c_str(), &device_.sin_addr) != 1 ||
            device_.sin_addr.s_addr == htonl(INADDR_ANY) ||
            device_.sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
            Log(LUMX_LOG_ERROR, "Could not set IP address of device to %s", address_.c_str());
            return 1;
        }
        // The box has to answer this one-byte request before any register is written. A silent box
        // costs kReplyTimeoutMs here.
        const uint8_t probe = 0x05;
        if (const int rc = Exchange(&probe, 1); rc != 0) {
            Log(LUMX_LOG_ERROR, "Failed to communicate with device.");
            return rc;
        }
        if (const int rc = WriteRegister(2, 0, 1); rc != 0) {
            Log(LUMX_LOG_ERROR, "Failed to stop device.");
            return rc;
        }
        int error = 0;
        // The box learns the port before the socket is bound to it. Lines cannot be flowing yet,
        // because register 2 was just set to 0.
        if (const int rc = WriteRegister(5, dataPort_, 2); rc != 0) return rc;
        data_ = plat::net::BindUdp("0.0.0.0", dataPort_, &error);
        if (!data_.Valid()) {
            Log(LUMX_LOG_ERROR, "Could not bind data socket to port %d: %s", dataPort_,
                std::strerror(error));
            return 1;
        }
        const int size = 102400;
        // A larger buffer lets the kernel hold packets while the receiver waits for a free block.
        // The result is not checked: without it the default size stays in force.
        setsockopt(data_.Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Set last, so a failure in any step above leaves the transport counted as closed.
        open_ = true;
        return 0;
    }

    int Close() override {
        if (!open_) return 0;
        // The receiver must be joined first: it writes into the ring and polls the data socket
        // that the next two steps take away.
        Stop();
        FreeRing();
        data_.Close();
        open_ = false;
        return 0;
    }

    int Setup(int lineBytes, int linesPerBlock, int minimumOutstanding) override {
        // A repeated Setup replaces the ring, so a running receiver is stopped first and block
        // pointers handed out earlier become invalid.
        if (setUp_) {
            Stop();
            FreeRing();
        }
        if (lineBytes <= 0 || linesPerBlock <= 0) return 1;
        lineBytes_ = lineBytes;
        linesPerBlock_ = linesPerBlock;
        // Rounded up: a 2304-byte line needs (2304 + 1463) / 1464 = 2 packets, the second carrying
        // 840 bytes.
        packetsPerLine_ = (lineBytes + kGigePayload - 1) / kGigePayload;
        blockBytes_ = static_cast<size_t>(lineBytes) * static_cast<size_t>(linesPerBlock);
        // The ring must hold whole blocks, and the least common multiple gives at least
        // minimumOutstanding lines. Blocks of 64 lines with 200 outstanding give 1600 lines, which
        // is 25 blocks. A minimum of 0 or less gives no blocks and fails below.
        ringLines_ = minimumOutstanding > 0 ? std::lcm(linesPerBlock, minimumOutstanding) : 0;
        blocks_ = ringLines_ / linesPerBlock;
        const size_t ringBytes = static_cast<size_t>(lineBytes) * static_cast<size_t>(ringLines_);
        Log(LUMX_LOG_DEBUG,
            "Setup: Usersize=%zu chunksize=%d pkts/chunk=%d depth=%d pkts=%d size=%zu", blockBytes_,
            lineBytes, packetsPerLine_, blocks_, packetsPerLine_ * ringLines_, ringBytes);
        if (blocks_ <= 0) return 1;
        ring_.assign(ringBytes + kGigePayload, 0);
        const int rc = WriteRegister(1, lineBytes, 2);
        // Only a line length the box accepted marks the transport as set up; otherwise Start keeps
        // refusing.
        if (rc == 0) {
            nextBlock_ = 0;
            setUp_ = true;
        }
        return rc;
    }

    int Start() override {
        if (!setUp_) {
            Log(LUMX_LOG_ERROR, "Cannot start because device is not set up.");
            return 10;
        }
        if (running_) return 0;
        // The box is silenced before the flush, which would otherwise not reach its end while
        // lines keep coming.
        if (WriteRegister(2, 0, 1) != 0) {
            Log(LUMX_LOG_ERROR, "Failed to reset device.");
            return 1;
        }
        int flushed = 0;
        uint8_t scrap[kGigeHeader + kGigePayload];
        // Reads away packets of an earlier run until the socket has been quiet for 50 ms, so the
        // new run does not synchronise on old lines.
        while (WaitReadable(data_.Handle(), kDataTimeoutMs) &&
               recv(data_.Handle(), scrap, sizeof scrap, 0) >= 0)
            ++flushed;
        if (flushed) Log(LUMX_LOG_DEBUG, "Flushed %d packets.", flushed);
        Log(LUMX_LOG_DEBUG, "Beginning acquisition");
        {
            // Every block begins free and the reader begins at block 0, the same place where
            // Receive begins to write.
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = false;
            full_ = 0;
            free_ = blocks_;
            nextBlock_ = 0;
        }
        // The receiver runs before the box is told to send, so the first lines already find a
        // reader.
        receiver_ = std::thread([this] { Receive(); });
        // Set before the start command goes out: if that command fails, Stop still joins the
        // thread.
        running_ = true;
        return WriteRegister(2, 1, 1);
    }

    int Stop() override {
        if (!running_) return 0;
        Log(LUMX_LOG_DEBUG, "Stopping acquisition");
        {
            // Changing stop_ under the lock keeps a thread that is just about to wait from missing
            // the wake-up.
            std::lock_guard<std::mutex> guard(blockLock_);
            stop_ = true;
        }
        blockChanged_.notify_all();
        // A receiver waiting for a block is woken at once; one waiting for packets looks at stop_
        // again after at most about 50 ms.
        if (receiver_.joinable()) receiver_.join();
        running_ = false;
        return WriteRegister(2, 0, 1);
    }

    int SerialSend(const void* data, int length, int port) override {
        if (port != 1) {
            Log(LUMX_LOG_WARNING, "Unimplemented port %d", port);
            return 1;
        }
        // One byte of the 512-byte request is taken by the leading 0x03, which leaves 511 for the
        // caller. A length of 0 sends that byte alone.
        if (length < 0 || length > 511) {
            Log(LUMX_LOG_ERROR, "Control command too large. Did not send.");
            return 1;
        }
        uint8_t request[512] = {0x03};
        std::memcpy(request + 1, data, static_cast<size_t>(length));
        return Exchange(request, static_cast<size_t>(length) + 1);
    }

    int SerialRecv(void* data, int* length, int port) override {
        if (port != 1) {
            Log(LUMX_LOG_WARNING, "Unimplemented port %d", port);
            return 1;
        }
        // On entry *length is the room in data; on success it becomes the number of bytes copied.
        // It is left alone on failure.
        if (*length > 512 || *length < 0) {
            Log(LUMX_LOG_ERROR, "Serial receive buffer too large.");
            return 1;
        }
        // The lock is held until the reply is copied, since another exchange would overwrite
        // reply_. Hence ExchangeLocked: Exchange would take the same non-recursive mutex again.
        std::lock_guard<std::mutex> guard(lock_);
        const uint8_t request = 0x04;
        if (const int rc = ExchangeLocked(&request, 1); rc != 0) return rc;
        if (replyLength_ < 1 || reply_[0] != 0x02) {
            Log(LUMX_LOG_ERROR, "Unexpected reply.");
            return 1;
        }
        // The leading 0x02 is not handed on. A reply of 10 bytes yields 9, or fewer if the caller
        // has less room; the rest is dropped.
        const int n = std::min(*length, replyLength_ - 1);
        std::memcpy(data, reply_ + 1, static_cast<size_t>(n));
        *length = n;
        return 0;
    }

    // Hands out blocks in the order they were filled. The pointer leads into the ring itself, so
    // the caller must be done with the block before ReleaseBlock.
    void* GetBlock(int timeoutMs) override {
        std::unique_lock<std::mutex> guard(blockLock_);
        if (!blockChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [this] { return full_ > 0 || stop_; }))
            return nullptr;
        // After a stop the result is null even if filled blocks remain, which lets a waiting
        // consumer leave promptly.
        if (stop_ || blocks_ <= 0) return nullptr;
        --full_;
        uint8_t* block = ring_.data() + static_cast<size_t>(nextBlock_) * blockBytes_;
        nextBlock_ = (nextBlock_ + 1) % blocks_;
        return block;
    }

    int ReleaseBlock() override {
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            // No block is named, so releases count for the oldest block held. The cap keeps a
            // surplus release from raising free_ above the ring's size.
            if (free_ < blocks_) ++free_;
        }
        blockChanged_.notify_all();
        return 0;
    }

private:
    // The format attribute counts the hidden this as argument 1, hence 3 and 4. Text beyond 767
    // characters is cut.
    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[768];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // The finished text goes through "%s" so that a percent sign in it is not expanded a
        // second time.
        context_.log->Message(kGigeTag, level, "%s", text);
    }

    // A timeout and a failed poll both give false.
    static bool WaitReadable(int fd, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
    }

    int WriteRegister(uint8_t reg, int value, int bytes) {
        // The value goes low byte first: 5556 is 0x15B4 and is sent as B4 15. With bytes == 1 only
        // the low byte is part of the request.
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
        uint8_t stale[512];  // a late reply to an exchange that timed out
        // Without this, the late answer to an earlier command would be taken as the answer to this
        // one.
        while (recv(control_.Handle(), stale, sizeof stale, MSG_DONTWAIT) >= 0) {}
        const ssize_t sent = sendto(control_.Handle(), request, length, 0,
                                    reinterpret_cast<const sockaddr*>(&device_), sizeof device_);
        if (sent < 0) {
            Log(LUMX_LOG_ERROR, "Could not send command (err=%d)", errno);
            return 1;
        }
        if (static_cast<size_t>(sent) < length)
            Log(LUMX_LOG_WARNING, "Command sent %d/%d bytes", static_cast<int>(sent),
                static_cast<int>(length));
        replyLength_ = 0;
        // Overwrites the first byte of the previous reply, so nothing old can pass for an answer
        // if this exchange fails.
        reply_[0] = 0xFF;
        const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        for (;;) {
            // The wait is measured against one fixed deadline, so datagrams from other senders
            // cannot prolong it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                !WaitReadable(control_.Handle(), static_cast<int>(left.count()))) {
                Log(LUMX_LOG_ERROR, "Timeout whilst waiting for reply from %s", address_.c_str());
                return 1;
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(control_.Handle(), reply_, sizeof reply_, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                Log(LUMX_LOG_ERROR, "WSA error %d whilst getting reply from %s", errno,
                    address_.c_str());
                return 1;
            }
            if (from.sin_addr.s_addr != device_.sin_addr.s_addr ||
                from.sin_port != device_.sin_port)
                continue;  // not the box
            if (got == 0) {
                Log(LUMX_LOG_ERROR, "No reply received for command");
                return 1;
            }
            replyLength_ = static_cast<int>(got);
            break;
        }
        if (reply_[0] != 0x00) return 0;  // a data reply
        // A first byte of 0x00 marks a status reply: 00 00 is success, 00 03 is logged as error 3,
        // and a lone 00 counts as error 255.
        const int status = replyLength_ > 1 ? reply_[1] : 0xFF;
        if (status == 0) return 0;
        Log(LUMX_LOG_ERROR, "Error %d returned from device.", status);
        return 1;
    }

    // Only to be called with the receiver joined. Clearing setUp_ makes Start refuse until the
    // next Setup.
    void FreeRing() {
        ring_.clear();
        ring_.shrink_to_fit();
        setUp_ = false;
    }

    bool TakeFree() {
        std::unique_lock<std::mutex> guard(blockLock_);
        // Blocks the receiver while the consumer holds or has yet to fetch all the blocks;
        // meanwhile packets wait in the socket buffer.
        blockChanged_.wait(guard, [this] { return free_ > 0 || stop_; });
        if (stop_) return false;
        --free_;
        return true;
    }

    // The receiver: each payload lands at its place in the ring; a block is handed over when
    // its last line is complete, and written again only once the consumer released it.
    void Receive() {
        // synced means that expectedId and expectedPacket describe the next packet. While it is
        // false, packets are read and passed over until one with index 0 opens a line.
        bool synced = false;
        uint16_t expectedId = 0;
        int expectedPacket = 0;
        int ringLine = 0;
        int linesInBlock = 0;
        uint8_t header[kGigeHeader];
        if (!TakeFree()) return;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(blockLock_);
                if (stop_) break;
            }
            if (!WaitReadable(data_.Handle(), kDataTimeoutMs)) continue;
            // At most the rest of the line: a longer payload must not reach the next line,
            // which may belong to a block the consumer holds.
            const size_t offset = static_cast<size_t>(lineBytes_) * static_cast<size_t>(ringLine) +
                                  static_cast<size_t>(expectedPacket) * kGigePayload;
            // For a 2304-byte line, packet 0 has room for 1464 bytes and packet 1 for 840. The
            // datagram's excess is discarded by recvmsg.
            const size_t room = std::min<size_t>(
                    kGigePayload, static_cast<size_t>(lineBytes_ - expectedPacket * kGigePayload));
            iovec parts[2] = {{header, kGigeHeader}, {ring_.data() + offset, room}};
            sockaddr_in from{};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            const ssize_t got = recvmsg(data_.Handle(), &message, 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                Log(LUMX_LOG_ERROR, "Error receiving packet. WSA Error = %d", errno);
                break;
            }
            // Only the box's own datagrams are lines.
            if (from.sin_addr.s_addr != device_.sin_addr.s_addr || got < kGigeHeader) continue;
            // Line id and packet index both arrive low byte first.
            const uint16_t id = static_cast<uint16_t>(header[2] | (header[3] << 8));
            const int index = header[4] | (header[5] << 8);
            // The payload is already in place: while unsynchronised, expectedPacket is 0, so each
            // packet lands at the start of the current line and the next one overwrites it.
            if (!synced && index == 0) {
                expectedId = id;
                expectedPacket = 0;
                synced = true;
                Log(LUMX_LOG_DEBUG, "Synchronised on line id %d", id);
            }
            if (synced && id == expectedId && index == expectedPacket) {
                if (++expectedPacket < packetsPerLine_) continue;
                expectedPacket = 0;
                // Wraps from 65535 to 0, matching the two-byte id in the header.
                ++expectedId;
                ringLine = (ringLine + 1) % ringLines_;
                if (++linesInBlock < linesPerBlock_) continue;
                linesInBlock = 0;
                {
                    std::lock_guard<std::mutex> guard(blockLock_);
                    ++full_;
                }
                blockChanged_.notify_all();
                if (!TakeFree()) break;
            } else if (synced) {
                Log(LUMX_LOG_DEBUG, "Packets lost on line id %d", expectedId);
                synced = false;
                expectedPacket = 0;
            }
        }
        {
            std::lock_guard<std::mutex> guard(blockLock_);
            // Also reached after a socket error: GetBlock then returns null at once instead of
            // waiting out its timeout.
            stop_ = true;
        }
        blockChanged_.notify_all();
        Log(LUMX_LOG_DEBUG, "Acquisition thread ended.");
    }

    ModuleContext& context_;
    std::mutex lock_;  // control exchanges
    std::string address_ = kFactoryAddress;
    uint16_t dataPort_ = 5556;
    plat::net::Socket control_;
    plat::net::Socket data_;
    // Where commands go, and the address that replies and lines are matched against; filled by
    // Open.
    sockaddr_in device_{};
    uint8_t reply_[512] = {};
    int replyLength_ = 0;
    bool open_ = false;
    // Stays true if the receiver ends by itself, so Stop still joins it.
    bool running_ = false;
    bool setUp_ = false;

    int lineBytes_ = 0;
    int linesPerBlock_ = 0;
    int packetsPerLine_ = 0;
    size_t blockBytes_ = 0;
    int ringLines_ = 0;
    int blocks_ = 0;
    std::vector<uint8_t> ring_;
    std::thread receiver_;

    std::mutex blockLock_;
    std::condition_variable blockChanged_;
    // True until the first Start, so an early GetBlock returns null without waiting.
    bool stop_ = true;
    // Filled blocks not yet fetched. Blocks in neither full_ nor free_ are being written or are
    // held by the consumer.
    int full_ = 0;
    int free_ = 0;
    int nextBlock_ = 0;
};

}  // namespace

// Null means that no control socket could be made; nothing has been registered in that case.
std::unique_ptr<TransportModule> CreateGigeTransport(ModuleContext& context) {
    auto transport = std::make_unique<GigeTransport>(context);
    if (!transport->Ready()) return nullptr;
    transport->Register();
    return transport;
}

}  // namespace lumx
