/*
 * Plays a USB detector board: control requests are logged and answered from stored state, and
 * lines are cut into packets on a queue that bulk reads drain. No thread produces lines; streamed
 * ones are made inside Bulk from the time passed since Stream was called. lock_ guards the queue,
 * the request log and the fault tables, and ready_ wakes waiting reads when packets, mode, hold or
 * plug state change. Methods ending in Locked expect the caller to hold lock_.
 */
#include "simulators/usbboard/UsbBoardSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim {

UsbBoardSim::UsbBoardSim(std::vector<uint8_t> config, std::vector<uint8_t> info)
    : config_(std::move(config)), info_(std::move(info)) {}

// Members are destroyed in reverse order of declaration, so lock_ and the queue would go before
// server_. Serving therefore stops here, while they still exist.
UsbBoardSim::~UsbBoardSim() { Unplug(); }

bool UsbBoardSim::Plug(const std::string& serial) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Cleared before the server starts, or a first bulk read could still end with no device.
        unplugged_ = false;
        serial_ = serial;
    }
    return server_.Start(0x0547, 0x1002, 0xFF, serial, this);
}

// A read woken here must take lock_ again to see unplugged_ and return, so the lock is let go
// before the server is stopped. The stream clock, the delivered count and the hold stay as they
// are: after a replug, the next read also queues the lines that came due in between.
void UsbBoardSim::Unplug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        unplugged_ = true;
        packets_.clear();
        ready_.notify_all();
    }
    server_.Stop();
}

bool UsbBoardSim::Replug() {
    Unplug();
    std::string serial;
    {
        std::lock_guard<std::mutex> hold(lock_);
        serial = serial_;
    }
    return Plug(serial);
}

// The limit is compared with delivered_, which counts from construction and is not reset. With 5
// packets already out, HoldAfter(3) blocks at once.
void UsbBoardSim::HoldAfter(int packets) {
    std::lock_guard<std::mutex> hold(lock_);
    holdAfter_ = packets;
    ready_.notify_all();
}

int UsbBoardSim::Delivered() {
    std::lock_guard<std::mutex> hold(lock_);
    return delivered_;
}

size_t UsbBoardSim::Pending() {
    std::lock_guard<std::mutex> hold(lock_);
    return packets_.size();
}

std::vector<size_t> UsbBoardSim::BulkLengths() {
    std::lock_guard<std::mutex> hold(lock_);
    return bulkLengths_;
}

// Several diode codes stand for the same count; any other code is taken as the count itself. Codes
// 33 and 64 both give 64, so 8 modules of either make lines of 512 values.
int UsbBoardSim::Diodes() const {
    switch (config_[2]) {
    case 33:
    case 34:
    case 64:
    case 65: return 64;
    case 192: return 128;
    case 255: return 256;
    default: return config_[2];
    }
}

void UsbBoardSim::QueueLines(int n, uint16_t format) {
    std::lock_guard<std::mutex> hold(lock_);
    QueueLocked(n, format);
}

void UsbBoardSim::Stream(int linesPerSecond) {
    std::lock_guard<std::mutex> hold(lock_);
    streamRate_ = linesPerSecond;
    streamed_ = 0;
    streamStart_ = std::chrono::steady_clock::now();
    ready_.notify_all();
}

// The due count is taken from the stream's start, not from the last call, so fractions of a line
// are not lost. At 600 lines a second, 0.05 s gives 30 due; with 28 already streamed, 2 are
// queued.
void UsbBoardSim::QueueDueLocked() {
    if (streamRate_ <= 0) return;
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart_).count();
    const auto due = static_cast<int64_t>(seconds * streamRate_);
    if (due > streamed_) QueueLocked(static_cast<int>(due - streamed_), 2);
    streamed_ = due;
}

void UsbBoardSim::SetBench(const Bench& bench) {
    std::lock_guard<std::mutex> hold(lock_);
    bench_ = true;
    benchSettings_ = bench;
    xray_ = bench.xray;
}

void UsbBoardSim::SetXray(bool on) { xray_ = on; }

uint16_t UsbBoardSim::BenchValue(int d, int line) {
    const Bench& b = benchSettings_;
    // The test of packEvery comes before the modulo and keeps it from dividing by zero.
    const bool inPack = b.packPixels > 0 && b.packEvery > 0 && line % b.packEvery < b.packLines &&
                        d >= b.packFrom && d < b.packFrom + b.packPixels;
    double value = BenchOffset(d);
    if (xray_ && !inPack) {
        // An exposure written as 0 counts like none written. Diode 1 then reads 237 + 2.375 x 1000
        // = 2612.
        const uint16_t exposure = kept_.count(0xB3) && kept_[0xB3] ? kept_[0xB3] : 1000;
        value += BenchGain(d) * exposure;
    }
    return static_cast<uint16_t>(value > 16383 ? 16383 : value);
}

void UsbBoardSim::QueueLocked(int n, uint16_t format) {
    const int total = Total();
    // Rounded up to whole packets: 1024 values need 6, the last holding 64 values and 128 zeros.
    const int packets = (total + 191) / 192;
    for (int i = 0; i < n; ++i, ++queued_, ++number_) {
        // format 4 and above numbers the lines 1 to 10001
        if (format > 3 && number_ > 10001) number_ = 1;
        const uint16_t h = format < 2 ? static_cast<uint16_t>(number_ & 0xFF) : number_;
        for (int k = 0; k < packets; ++k) {
            // A dropped packet leaves a gap, but its line still uses up a running number and a
            // line number.
            if (drop_.count({queued_, k})) continue;
            std::vector<uint8_t> p(512, 0);
            const bool broken = broken_.count({queued_, k}) > 0;
            p[0] = 0xAA;
            p[1] = 0xAA;
            p[2] = 0x55;
            p[3] = broken ? 0x54 : 0x55;
            p[4] = static_cast<uint8_t>(k);
            p[5] = static_cast<uint8_t>(h);
            p[21] = static_cast<uint8_t>(format);
            p[22] = static_cast<uint8_t>(format >> 8);
            p[23] = static_cast<uint8_t>(h);
            p[24] = static_cast<uint8_t>(h >> 8);
            for (int v = 0; v < 192; ++v) {
                const int d = 192 * k + v;
                uint16_t value = d < total ? static_cast<uint16_t>((5 * h + d) & 0x3FFF) : 0;
                if (bench_ && d < total) value = BenchValue(d, queued_);
                if (d == 0 && flags_.count(queued_))
                    value = static_cast<uint16_t>(value | flags_[queued_]);
                // Values are low byte first after a 128-byte header; 128 + 2 x 192 fills the 512
                // bytes exactly.
                p[128 + 2 * v] = static_cast<uint8_t>(value);
                p[129 + 2 * v] = static_cast<uint8_t>(value >> 8);
            }
            const auto cut = truncated_.find({queued_, k});
            if (cut != truncated_.end()) p.resize(cut->second);
            packets_.push_back(std::move(p));
        }
    }
    ready_.notify_all();
}

// Faults are looked up while a line is being built, so one set for a line already queued has no
// effect. Running numbers start at 0 and only grow.
void UsbBoardSim::TruncatePacket(int line, int packet, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    truncated_[{line, packet}] = bytes;
}

void UsbBoardSim::DropPacket(int line, int packet) {
    std::lock_guard<std::mutex> hold(lock_);
    drop_.insert({line, packet});
}

void UsbBoardSim::SetNextNumber(uint16_t number) {
    std::lock_guard<std::mutex> hold(lock_);
    number_ = number;
}

void UsbBoardSim::SetFlags(int line, uint16_t flags) {
    std::lock_guard<std::mutex> hold(lock_);
    flags_[line] = flags;
}

void UsbBoardSim::BreakMagic(int line, int packet) {
    std::lock_guard<std::mutex> hold(lock_);
    broken_.insert({line, packet});
}

std::vector<std::string> UsbBoardSim::Requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

size_t UsbBoardSim::CountRequests(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const std::string& r : requests_) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

int UsbBoardSim::Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    char text[48];
    // Type and request are in hex, value and index in decimal, as in "40 B2 2000 0". Logged before
    // the request is judged, so refused ones count too.
    std::snprintf(text, sizeof text, "%02X %02X %u %u", type, request, value, index);
    requests_.push_back(text);
    if (type == 0xC0 && request == 0xB0) {
        const std::vector<uint8_t>& bytes = index == 0 ? config_ : info_;
        const size_t n = std::min<size_t>(length, bytes.size());
        std::memcpy(data, bytes.data(), n);
        return static_cast<int>(n);
    }
    // The EEPROM: 256 bytes, the request's index the first address.
    if (request == 0xB8) {
        // The sum is formed as int and cannot wrap: 6 bytes from 250 pass, 7 are refused.
        if (index + length > eeprom_.size()) return plat::usb::kErrorPipe;
        // Only the first address of a write is compared; a longer write that starts lower and runs
        // across it goes through.
        if (type == 0x40 && index == failEepromWrite_) return plat::usb::kErrorPipe;
        if (type == 0xC0)
            std::memcpy(data, eeprom_.data() + index, length);
        else
            std::memcpy(eeprom_.data() + index, data, length);
        return length;
    }
    // Scan rate and exposure are kept and read back as two bytes.
    if (type == 0x40) {
        if (request == 0xB2 || request == 0xB3) kept_[request] = value;
        if (request == 0xB1) {
            mode_ = value;
            // DebugText may be waiting for its mode bit.
            ready_.notify_all();
        }
        return 0;
    }
    if (type == 0xC0 && (request == 0xB2 || request == 0xB3) && length >= 2) {
        // Reads 0 before any write, as the map creates the missing entry.
        data[0] = static_cast<uint8_t>(kept_[request]);
        data[1] = static_cast<uint8_t>(kept_[request] >> 8);
        return 2;
    }
    return plat::usb::kErrorPipe;
}

int UsbBoardSim::Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) {
    if (endpoint == 0x81) return DebugText(data, length, timeoutMs);
    if (endpoint != 0x86) return plat::usb::kErrorPipe;
    std::unique_lock<std::mutex> hold(lock_);
    bulkLengths_.push_back(length);
    auto held = [&] { return holdAfter_ >= 0 && delivered_ >= holdAfter_; };
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs ? timeoutMs : 60000);
    for (;;) {
        QueueDueLocked();
        if ((!packets_.empty() && !held()) || unplugged_) break;
        auto until = deadline;
        // Nobody signals when a streamed line comes due, so the wait ends at that moment by
        // itself. With 59 lines streamed at 600 a second, that is 100 ms after the start.
        if (streamRate_ > 0)
            until = std::min(until, streamStart_ + std::chrono::microseconds(
                                                           (streamed_ + 1) * 1000000 / streamRate_));
        // A timeout may just mean that the next line is due; only past the deadline does the read
        // give up, after one last look for due lines.
        if (ready_.wait_until(hold, until) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            QueueDueLocked();
            if ((packets_.empty() || held()) && !unplugged_) return plat::usb::kErrorTimeout;
        }
    }
    // Tested before the queue, since QueueDueLocked may have added lines after Unplug emptied it.
    if (unplugged_) return plat::usb::kErrorNoDevice;
    size_t n = 0;
    // The hold is tested for each packet, so a transfer stops right at the limit: with a hold at 3
    // and 1 delivered, a 5120-byte read returns 1024 bytes.
    while (!packets_.empty() && n + 512 <= length && !held()) {
        const std::vector<uint8_t>& p = packets_.front();
        const size_t size = p.size();
        std::memcpy(data + n, p.data(), size);
        packets_.pop_front();
        n += size;
        ++delivered_;
        if (size < 512) break;  // a short packet ends the transfer
    }
    return static_cast<int>(n);
}

int UsbBoardSim::DebugText(uint8_t* data, size_t length, unsigned timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs ? timeoutMs : 60000);
    // While mode bit 0x0200 is set, a text every 20 ms on the interrupt pipe.
    for (;;) {
        if (unplugged_) return plat::usb::kErrorNoDevice;
        if (mode_ & 0x0200) break;
        if (ready_.wait_until(hold, deadline) == std::cv_status::timeout)
            return plat::usb::kErrorTimeout;
    }
    // Released for the sleep so that Control and Bulk can go on; mode_ is atomic because it is
    // read again below without the lock.
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char text[64];
    const int n = std::snprintf(text, sizeof text, "DBG mode %04X", mode_.load());
    const size_t size = std::min(length, static_cast<size_t>(n));
    std::memcpy(data, text, size);
    return static_cast<int>(size);
}

void UsbBoardSim::FailEepromWrite(int address) {
    std::lock_guard<std::mutex> hold(lock_);
    failEepromWrite_ = address;
}

// Fewer than 256 bytes replace only the beginning; the rest keeps what it held, 0xFF on a new
// board.
void UsbBoardSim::SetEeprom(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    std::copy_n(bytes.begin(), std::min(bytes.size(), eeprom_.size()), eeprom_.begin());
}

std::vector<uint8_t> UsbBoardSim::Eeprom() {
    std::lock_guard<std::mutex> hold(lock_);
    return eeprom_;
}

}  // namespace sim
