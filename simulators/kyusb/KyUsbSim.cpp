/*
 * Serves bracket commands and image packets to a USB host. Control hands each command to the
 * command table and returns its reply in pieces; QueueLocked builds packets into one byte queue,
 * which Bulk drains. One mutex guards the queue, the counters and the switches, and a condition
 * variable wakes a waiting Bulk when they change. The table has a lock of its own, taken inside
 * this one and never the other way round. A nonzero pixelsPerLine_ selects the directly attached
 * detector, with another endpoint, line width and reply size.
 */
#include "simulators/kyusb/KyUsbSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

// The table is given serial_ because the parameter has been moved from by then; this needs serial_
// to stay declared before table_.
KyUsbSim::KyUsbSim(std::string usbSerial, std::string serial, int pixels)
    : usbSerial_(std::move(usbSerial)), serial_(std::move(serial)), pixels_(pixels),
      table_(serial_, pixels) {
    value_ = [](int line, int x) { return static_cast<uint16_t>((line * 3 + x) & 0x3FFF); };
}

// Unplugs while the lock, the queue and the table that Control and Bulk use still exist.
KyUsbSim::~KyUsbSim() { Unplug(); }

bool KyUsbSim::Plug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Cleared before the server starts, or the first bulk read after a replug would report a
        // missing device.
        unplugged_ = false;
    }
    return server_.Start(0x04B4, 0x00F5, 0xFF, usbSerial_, this);
}

void KyUsbSim::Unplug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set before the server stops, so that a waiting Bulk returns at once. The lock is
        // released before Stop, because Bulk needs it to finish.
        unplugged_ = true;
        ready_.notify_all();
    }
    server_.Stop();
}

void KyUsbSim::SetValues(std::function<uint16_t(int, int)> value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = std::move(value);
}

void KyUsbSim::SetDirect(int pixelsPerLine) {
    std::lock_guard<std::mutex> hold(lock_);
    pixelsPerLine_ = pixelsPerLine;
    table_.SetDirect(pixelsPerLine);
}

void KyUsbSim::SetInfoReply(const std::string& reply) { table_.SetInfoReply(reply); }

void KyUsbSim::FailNextBulk() {
    std::lock_guard<std::mutex> hold(lock_);
    failBulk_ = true;
    ready_.notify_all();
}

void KyUsbSim::QueueLines(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    QueueLocked(n);
    ready_.notify_all();
}

void KyUsbSim::QueueLocked(int n) {
    const int values = pixelsPerLine_ ? pixelsPerLine_ : pixels_;
    // Six header bytes and two per value: 640 values give 1286, sent high byte first as 05 06.
    const size_t length = 6 + 2 * static_cast<size_t>(values);
    std::vector<uint16_t> line(static_cast<size_t>(values));
    for (int i = 0; i < n; ++i, ++number_) {
        for (int x = 0; x < values; ++x) line[static_cast<size_t>(x)] = x < pixels_ ? value_(number_, x) : 0;
        // Comes after the pixel values, since test patterns overwrite them.
        table_.ApplyModules(line.data(), values);
        // Only the length field is falsified; the packet's body keeps its full size.
        const size_t said = badNext_ == 2 ? 5 : length;
        stream_.push_back(badNext_ == 1 ? 1 : 0);
        stream_.push_back(static_cast<uint8_t>(said >> 8));
        stream_.push_back(static_cast<uint8_t>(said));
        stream_.push_back(static_cast<uint8_t>(sequence_));
        stream_.push_back(0);  // an image line
        stream_.push_back(dual_ ? static_cast<uint8_t>(number_ & 1) : 0);
        // A fault marks one packet, so only the first line of a batch carries it.
        badNext_ = 0;
        // The sequence number wraps from 255 to 0 while the line number keeps counting.
        sequence_ = (sequence_ + 1) & 0xFF;
        // Values go low byte first, unlike the length field: 0x1234 is sent as 34 12.
        for (uint16_t v : line) {
            stream_.push_back(static_cast<uint8_t>(v));
            stream_.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
}

void KyUsbSim::SetFreeRun(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    freeRun_ = on;
    ready_.notify_all();
}

void KyUsbSim::SetDualEnergy(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    dual_ = on;
}

void KyUsbSim::BadMarkerNext() {
    std::lock_guard<std::mutex> hold(lock_);
    badNext_ = 1;
}

void KyUsbSim::BadLengthNext() {
    std::lock_guard<std::mutex> hold(lock_);
    badNext_ = 2;
}

void KyUsbSim::Stall(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    stalled_ = on;
    ready_.notify_all();
}

void KyUsbSim::LoseLines(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    // Both counters jump, so the pixel values agree with the gap: if 254 was due next, losing 3
    // lines makes it 1.
    sequence_ = (sequence_ + n) & 0xFF;
    number_ += n;
}

void KyUsbSim::RefuseCommand(const std::string& prefix) { table_.Refuse(prefix); }
std::vector<std::string> KyUsbSim::Commands() { return table_.Commands(); }
void KyUsbSim::ClearCommands() { table_.ClearCommands(); }
std::string KyUsbSim::Setting(const std::string& key) { return table_.Setting(key); }

int KyUsbSim::Control(uint8_t requestType, uint8_t request, uint16_t, uint16_t, uint8_t* data,
                      uint16_t length) {
    if (request != 0xB0) return plat::usb::kErrorPipe;
    std::lock_guard<std::mutex> hold(lock_);
    if (!(requestType & plat::usb::kRequestDeviceToHost)) {
        const std::string command(reinterpret_cast<const char*>(data), length);
        // A new command replaces whatever part of the previous reply was not yet read.
        pendingReply_ = table_.Answer(command);
        // Free-running lines not read before the stream stops are never sent.
        if (freeRun_ && command == "[SF,0]") stream_.clear();
        ready_.notify_all();  // the stream may just have been switched on
        return length;
    }
    // A 150-byte reply read with a large buffer arrives as 64, 64 and 22 bytes; the direct
    // detector is bound only by the requested length.
    const size_t n = std::min<size_t>(
            {length, pendingReply_.size(), pixelsPerLine_ ? size_t(length) : size_t(64)});
    if (n == 0) return plat::usb::kErrorTimeout;
    std::memcpy(data, pendingReply_.data(), n);
    pendingReply_.erase(0, n);
    return static_cast<int>(n);
}

int KyUsbSim::Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) {
    if (endpoint != (pixelsPerLine_ ? 0x82 : 0x86)) return plat::usb::kErrorPipe;
    std::unique_lock<std::mutex> hold(lock_);
    // Data handed over after the host gave up its read would be lost: answer within half of
    // the host's time-out.
    const unsigned wait = timeoutMs ? std::max(1u, timeoutMs / 2) : 60000;
    // The bracket-command detector's stream on 0x86 flows only while it is switched on.
    const bool gated = pixelsPerLine_ == 0;
    auto flowing = [&] { return !stalled_ && (!gated || table_.StreamOn()); };
    // The wait condition also makes the free-running lines, eight at a time and only once the
    // queue is empty, so the queue does not grow without a reader.
    if (!ready_.wait_for(hold, std::chrono::milliseconds(wait), [&] {
            if (flowing() && freeRun_ && stream_.empty()) QueueLocked(8);
            return (flowing() && !stream_.empty()) || unplugged_ || failBulk_;
        })) {
        return plat::usb::kErrorTimeout;
    }
    // Unplugging outranks queued data, whereas a requested failure stays pending until the queue
    // is empty and then fails one read.
    if (unplugged_) return plat::usb::kErrorNoDevice;
    if (stream_.empty() && failBulk_) {
        failBulk_ = false;
        return plat::usb::kErrorIo;
    }
    // Reads ignore packet borders: one may end inside a packet, and the next continues from that
    // byte.
    const size_t n = std::min(length, stream_.size());
    std::copy(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n), data);
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

}  // namespace sim
