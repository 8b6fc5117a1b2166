#include "simulators/kyusb/KyUsbSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

KyUsbSim::KyUsbSim(std::string usbSerial, std::string serial, int pixels)
    : usbSerial_(std::move(usbSerial)), serial_(std::move(serial)), pixels_(pixels) {
    value_ = [](int line, int x) { return static_cast<uint16_t>((line * 3 + x) & 0x3FFF); };
    settings_ = {{"SD", "1"}, {"EL", "0"}};
}

KyUsbSim::~KyUsbSim() { Unplug(); }

bool KyUsbSim::Plug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        unplugged_ = false;
    }
    return server_.Start(0x04B4, 0x00F5, 0xFF, usbSerial_, this);
}

void KyUsbSim::Unplug() {
    {
        std::lock_guard<std::mutex> hold(lock_);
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
    char info[160];
    std::snprintf(info, sizeof info, "[ 0,%s,KY-USB,KYM1,%d,%X,C8,1,105,64,FFFF,0,0,%X]",
                  serial_.c_str(), (pixels_ + 127) / 128, pixels_, 128);
    infoReply_ = info;
    settings_["ST"] = "3E8";
}

void KyUsbSim::SetInfoReply(const std::string& reply) {
    std::lock_guard<std::mutex> hold(lock_);
    infoReply_ = reply;
}

void KyUsbSim::FailNextBulk() {
    std::lock_guard<std::mutex> hold(lock_);
    failBulk_ = true;
    ready_.notify_all();
}

void KyUsbSim::QueueLines(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    const int values = pixelsPerLine_ ? pixelsPerLine_ : pixels_;
    const size_t length = 6 + 2 * static_cast<size_t>(values);
    for (int i = 0; i < n; ++i, ++number_) {
        stream_.push_back(0);
        stream_.push_back(static_cast<uint8_t>(length >> 8));
        stream_.push_back(static_cast<uint8_t>(length));
        stream_.push_back(static_cast<uint8_t>(sequence_));
        stream_.push_back(0);  // an image line
        stream_.push_back(0);
        sequence_ = (sequence_ + 1) & 0xFF;
        for (int x = 0; x < values; ++x) {
            const uint16_t v = x < pixels_ ? value_(number_, x) : 0;
            stream_.push_back(static_cast<uint8_t>(v));
            stream_.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    ready_.notify_all();
}

void KyUsbSim::LoseLines(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    sequence_ = (sequence_ + n) & 0xFF;
    number_ += n;
}

void KyUsbSim::RefuseCommand(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    refused_.push_back(prefix);
}

std::vector<std::string> KyUsbSim::Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

void KyUsbSim::ClearCommands() {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.clear();
}

std::string KyUsbSim::Setting(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = settings_.find(key);
    return it == settings_.end() ? "" : it->second;
}

// "[XX,W,v]" stores v (the last field); "[XX,R]" answers "[ 0,v]"; "[RI]" the system
// information with the serial number as its first text field.
std::string KyUsbSim::Answer(const std::string& command) {
    for (const std::string& r : refused_)
        if (command.rfind(r, 0) == 0) return "[ 1]";
    if (command == "[RI]" && !infoReply_.empty()) return infoReply_;
    if (pixelsPerLine_ && (command.rfind("[SF,", 0) == 0 || command.rfind("[RC,", 0) == 0)) {
        settings_[command.substr(1, 2)] = command.substr(4, command.size() - 5);
        return "[ 0]";
    }
    if (command == "[RI]")
        return "[ 0," + serial_ + ",5,KYF5," + "1," + std::to_string(pixels_) + "]";
    if (command.size() < 6 || command.front() != '[' || command.back() != ']') return "[ 2]";
    const std::string key = command.substr(1, 2);
    const std::string body = command.substr(4, command.size() - 5);
    if (body == "R") return "[ 0," + settings_[key] + "]";
    if (body == "S") return "[ 0]";
    if (body.rfind("W,", 0) == 0) {
        settings_[key] = body.substr(body.rfind(',') + 1);
        return "[ 0]";
    }
    return "[ 2]";
}

int KyUsbSim::Control(uint8_t requestType, uint8_t request, uint16_t, uint16_t, uint8_t* data,
                      uint16_t length) {
    if (request != 0xB0) return plat::usb::kErrorPipe;
    std::lock_guard<std::mutex> hold(lock_);
    if (!(requestType & plat::usb::kRequestDeviceToHost)) {
        const std::string command(reinterpret_cast<const char*>(data), length);
        commands_.push_back(command);
        pendingReply_ = Answer(command);
        return length;
    }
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
    if (!ready_.wait_for(hold, std::chrono::milliseconds(wait),
                         [&] { return !stream_.empty() || unplugged_ || failBulk_; }))
        return plat::usb::kErrorTimeout;
    if (unplugged_) return plat::usb::kErrorNoDevice;
    if (stream_.empty() && failBulk_) {
        failBulk_ = false;
        return plat::usb::kErrorIo;
    }
    const size_t n = std::min(length, stream_.size());
    std::copy(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n), data);
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

}  // namespace sim
