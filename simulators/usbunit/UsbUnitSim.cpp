/*
 * Poses as a USB device whose control and bulk requests are answered from state the caller sets
 * up. A streamer thread, or QueueLines, appends lines to a byte FIFO, and Bulk hands them out in
 * whole transfers. Control switches streaming, logs what it is asked and keeps the controller's
 * RAM and boot memory. lock_ guards that state, and changed_ wakes the streamer and a waiting
 * Bulk. A firmware image is taken only after CPU stop, RAM writes and CPU release, in that order.
 * Once gone_ is set, requests fail until Plug clears it.
 */
#include "simulators/usbunit/UsbUnitSim.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

constexpr size_t kFifoLimit = 16u << 20;  // beyond this the unit's FIFO overruns

std::string Hex(const uint8_t* data, size_t length) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, i ? " %02X" : "%02X", data[i]);
        text += part;
    }
    return text;
}

// The loader program the unit expects: the SDK's data file, address by address.
const std::map<uint16_t, uint8_t>& ExpectedLoader() {
    static const std::map<uint16_t, uint8_t> bytes = [] {
        std::map<uint16_t, uint8_t> out;
        std::ifstream file(VORN_LOADER_FILE);
        std::string line;
        while (std::getline(file, line)) {
            // 11 characters are the colon and five bytes, the least a record can have: count, two
            // address bytes, type and checksum.
            if (line.size() < 11 || line[0] != ':') continue;
            std::vector<uint8_t> b;
            for (size_t i = 1; i + 1 < line.size(); i += 2)
                b.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            // b[3] is the record type, and only type 0 holds data. The line :02001000AABB89 puts
            // 0xAA at 0x0010 and 0xBB at 0x0011.
            if (b.size() < 5 || b[3] != 0) continue;
            const uint16_t address = static_cast<uint16_t>(b[1] << 8 | b[2]);
            for (int k = 0; k < b[0]; ++k) out[static_cast<uint16_t>(address + k)] = b[4 + k];
        }
        return out;
    }();
    return bytes;
}

}  // namespace

UsbUnitSim::UsbUnitSim(uint16_t product) : product_(product) {
    streamer_ = std::thread([this] { Stream(); });
}

// The streamer is joined first, since it uses members that are about to be destroyed. Setting
// quit_ under lock_ keeps it from slipping in between the streamer's test and its wait.
UsbUnitSim::~UsbUnitSim() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    streamer_.join();
    Unplug();
}

// The thread is taken out under lock_ but joined without it, because Control and Bulk need lock_
// and may still be finishing while the server stops. Without a pull-out there is nothing to join.
void UsbUnitSim::JoinUnplugger() {
    std::thread t;
    {
        std::lock_guard<std::mutex> hold(lock_);
        t = std::move(unplugger_);
    }
    if (t.joinable()) t.join();
}

// An earlier pull-out's server_.Stop() must end first, or it could stop the server started here.
// Only gone_ is reset: streaming, the log and the controller's state carry over.
bool UsbUnitSim::Plug(const std::string& serial) {
    JoinUnplugger();
    {
        std::lock_guard<std::mutex> hold(lock_);
        gone_ = false;
    }
    return server_.Start(0x04B4, product_, 0xFF, serial, this);
}

void UsbUnitSim::Unplug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        gone_ = true;
        ClearFifo();
    }
    changed_.notify_all();
    JoinUnplugger();
    server_.Stop();
}

// Affects lines made from now on, not those already queued. The filler runs with lock_ held, so it
// must not call methods here that lock.
void UsbUnitSim::SetLine(int bytes, LineFiller filler) {
    std::lock_guard<std::mutex> hold(lock_);
    lineBytes_ = bytes;
    filler_ = std::move(filler);
}

void UsbUnitSim::QueueLines(int n) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int i = 0; i < n; ++i) MakeLineLocked();
    }
    changed_.notify_all();
}

void UsbUnitSim::SetStreaming(int periodUs) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        periodUs_ = periodUs;
    }
    changed_.notify_all();
}

uint32_t UsbUnitSim::LinesMade() {
    std::lock_guard<std::mutex> hold(lock_);
    return made_;
}

void UsbUnitSim::SetStalls(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    stalls_ = on;
}

void UsbUnitSim::FailBulkRead(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    failRead_ = n;
}

void UsbUnitSim::UnplugAfter(size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        unplugAfter_ = bytes;
        unplugArmed_ = true;
    }
    changed_.notify_all();
}

void UsbUnitSim::SetLoaderAnswer(uint8_t first, uint8_t second) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_[0] = first;
    answer_[1] = second;
}

void UsbUnitSim::SetOverrun(uint16_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    overrun_ = count;
}

void UsbUnitSim::SetReadValue(int code, int value) {
    std::lock_guard<std::mutex> hold(lock_);
    readValues_[code] = value;
}

std::vector<std::string> UsbUnitSim::Log() {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

std::vector<uint8_t> UsbUnitSim::BootMemory() {
    std::lock_guard<std::mutex> hold(lock_);
    return boot_;
}

std::vector<size_t> UsbUnitSim::BulkLengths() {
    std::lock_guard<std::mutex> hold(lock_);
    return bulkLengths_;
}

bool UsbUnitSim::Gone() {
    std::lock_guard<std::mutex> hold(lock_);
    return gone_;
}

// Call with lock_ held. A dropped line still uses up its number, so the reader sees a gap after an
// overrun and LinesMade counts dropped lines too.
void UsbUnitSim::MakeLineLocked() {
    if (lineBytes_ <= 0) return;
    const size_t bytes = static_cast<size_t>(lineBytes_);
    const uint32_t number = made_++;
    if (Waiting() + bytes > kFifoLimit) {
        ++overrun_;
        return;
    }
    // Straight into the FIFO's tail.
    const size_t at = fifo_.size();
    fifo_.resize(at + bytes);
    uint8_t* line = fifo_.data() + at;
    if (filler_) {
        std::memset(line, 0, bytes);
        filler_(number, line, bytes);
    } else {
        const auto base = static_cast<uint8_t>(number * 3);
        for (size_t i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(base + i);
    }
}

void UsbUnitSim::Stream() {
    std::unique_lock<std::mutex> hold(lock_);
    auto next = std::chrono::steady_clock::now();
    while (!quit_) {
        if (!streaming_ || periodUs_ <= 0 || gone_) {
            // Idle time moves next forward, so it is not made up with a burst of lines once
            // streaming starts.
            changed_.wait_for(hold, std::chrono::milliseconds(20));
            next = std::chrono::steady_clock::now();
            continue;
        }
        // Catch up in whole lines when the thread was late.
        const auto now = std::chrono::steady_clock::now();
        int made = 0;
        // With a period of 100 us and a thread 1 ms late this makes 11 lines. The cap bounds how
        // long lock_ is held at a stretch; any rest follows on the next pass.
        while (next <= now && made < 1000) {
            MakeLineLocked();
            next += std::chrono::microseconds(periodUs_);
            ++made;
        }
        if (made) changed_.notify_all();
        changed_.wait_until(hold, next);
    }
}

int UsbUnitSim::Control(uint8_t type, uint8_t request, uint16_t value, uint16_t, uint8_t* data,
                        uint16_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (gone_) return plat::usb::kErrorNoDevice;
    if (stalls_) return plat::usb::kErrorPipe;
    const bool in = (type & 0x80) != 0;
    switch (request) {
    case 0xD1:
        if (in) {
            log_.push_back("recv");
            const size_t n = std::min<size_t>(length, serialReply_.size());
            std::memcpy(data, serialReply_.data(), n);
            serialReply_.clear();
            return static_cast<int>(n);
        }
        log_.push_back("serial" + std::to_string(value) + " " + Hex(data, length));
        // After SetReadValue(5, 0x0123), the bytes D0 05 make the next receive return 23 01. A
        // code without a value answers 00 00, and a new request replaces a reply not yet
        // collected.
        if (value == 1 && length == 2 && (data[0] & 0xF0) == 0xD0) {
            const int v = readValues_.count(data[1]) ? readValues_[data[1]] : 0;
            serialReply_ = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
        }
        return length;
    case 0xC1:
        log_.push_back("C1 " + std::to_string(value));
        ClearFifo();  // the stream starts afresh
        return 0;
    case 0xC2:
        log_.push_back("C2 " + std::to_string(value));
        streaming_ = value == 1;
        changed_.notify_all();
        return 0;
    case 0xE2: {
        if (!in) return plat::usb::kErrorPipe;
        log_.push_back("overrun");
        uint8_t reply[16] = {};
        // High byte first, unlike the serial values: 0x0102 gives reply[6] = 1 and reply[7] = 2.
        reply[6] = static_cast<uint8_t>(overrun_ >> 8);
        reply[7] = static_cast<uint8_t>(overrun_ & 0xFF);
        const size_t n = std::min<size_t>(length, sizeof reply);
        std::memcpy(data, reply, n);
        return static_cast<int>(n);
    }
    case 0xA0:
        if (in) return plat::usb::kErrorPipe;
        if (value == 0xE600 && length == 1) {
            if (data[0] & 1) {
                cpuStopped_ = true;
                loaderRuns_ = false;
                ram_.clear();
                records_ = 0;
                log_.push_back("cpu stop");
            } else {
                cpuStopped_ = false;
                log_.push_back("loader " + std::to_string(records_) + " records " +
                               std::to_string(ram_.size()) + " bytes");
                // Both maps must agree in every address and byte, so one missing, extra or changed
                // byte leaves 0xA9 refused.
                loaderRuns_ = ram_ == ExpectedLoader();
                log_.push_back(loaderRuns_ ? "cpu run loader" : "cpu run unknown code");
            }
            return length;
        }
        if (!cpuStopped_) return plat::usb::kErrorPipe;  // RAM is written only while stopped
        for (uint16_t i = 0; i < length; ++i) ram_[static_cast<uint16_t>(value + i)] = data[i];
        ++records_;
        return length;
    case 0xA9:
        if (!loaderRuns_) return plat::usb::kErrorPipe;
        if (in) {
            log_.push_back("A9 answer");
            const size_t n = std::min<size_t>(length, 2);
            std::memcpy(data, answer_, n);
            return static_cast<int>(n);
        }
        boot_.assign(data, data + length);
        log_.push_back("image " + std::to_string(length) + " bytes");
        return length;
    default: return plat::usb::kErrorPipe;
    }
}

int UsbUnitSim::Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    if (endpoint != 0x86) return plat::usb::kErrorPipe;
    // Pulled out within this read: only the bytes before that point come first.
    const auto pull = [&] { return unplugArmed_ && unplugAfter_ < length; };
    // Reads are all or nothing: Bulk waits for the full length, or, in the read where the unit
    // goes, for just the bytes before that point. After UnplugAfter(1000) a 512-byte read succeeds
    // and leaves 488; the next waits for 488 bytes and then fails.
    const auto ready = [&] {
        return gone_ || quit_ || Waiting() >= (pull() ? unplugAfter_ : length);
    };
    // A timeout of 0 waits without limit. A read that times out takes nothing from the FIFO.
    if (timeoutMs == 0)
        changed_.wait(hold, ready);
    else if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready))
        return plat::usb::kErrorTimeout;
    if (gone_ || quit_) return plat::usb::kErrorNoDevice;
    if (pull()) {
        // What this transfer had is lost with the unit.
        unplugArmed_ = false;
        gone_ = true;
        ClearFifo();
        changed_.notify_all();
        if (unplugger_.joinable()) unplugger_.join();
        // Stop runs on its own thread so that this handler can return without waiting for it.
        unplugger_ = std::thread([this] { server_.Stop(); });
        return plat::usb::kErrorNoDevice;
    }
    if (unplugArmed_) unplugAfter_ -= length;
    bulkLengths_.push_back(length);
    std::memcpy(data, fifo_.data() + fifoHead_, length);
    fifoHead_ += length;
    if (fifoHead_ == fifo_.size()) {
        ClearFifo();
    } else if (fifoHead_ > (1u << 20)) {
        // Read bytes are removed only after more than 1 MiB has built up, which keeps moving the
        // remaining bytes rare.
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(fifoHead_));
        fifoHead_ = 0;
    }
    // Tested after the copy, so the failed read's bytes are used up and the next read continues
    // behind them.
    if (failRead_ > 0 && --failRead_ == 0) return plat::usb::kErrorIo;
    return static_cast<int>(length);
}

}  // namespace sim
