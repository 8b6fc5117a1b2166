#include "detectors/Mirvel/CommandProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace mirvel {

void DiodeLineReceiver::Receive(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (fill_ == 0) {
            if (b == 0x55)
                header_[fill_++] = b;
            else
                ++skippedSync;
            continue;
        }
        if (fill_ == 1) {
            if (b != 0xAA) {
                ++headerErrors;
                fill_ = 0;
                continue;
            }
            header_[fill_++] = b;
            continue;
        }
        if (fill_ < 6) {
            header_[fill_++] = b;
            if (fill_ < 6) continue;
            const uint16_t number = static_cast<uint16_t>(header_[2] | header_[3] << 8);
            count_ = static_cast<size_t>(header_[4] | header_[5] << 8);
            if (expected_ <= 0xFFFF && number != expected_) ++lineGaps;
            expected_ = static_cast<uint16_t>(number + 1);
            bytes_.resize(count_ * 2);
            if (count_ > 0) continue;
        } else {
            bytes_[fill_ - 6] = b;
            ++fill_;
            if (fill_ - 6 < bytes_.size()) continue;
        }
        line_.resize(count_);
        for (size_t k = 0; k < count_; ++k) {
            const uint16_t v = static_cast<uint16_t>(bytes_[2 * k] | bytes_[2 * k + 1] << 8);
            line_[k] = mask_ == 0xFFFF ? v : static_cast<uint16_t>(v & mask_);
        }
        if (handler_) handler_(static_cast<uint16_t>(expected_ - 1), line_.data(), line_.size());
        fill_ = 0;
    }
}

namespace MX6USB {

CommandProcessor::CommandProcessor() { port_.CreateEvents(); }

CommandProcessor::~CommandProcessor() {
    Close();
    port_.CloseEvents();
}

bool CommandProcessor::Open(const std::string& port, std::string* config, bool owner) {
    Close();
    int baud = 0, data = 0, stop = 0;
    char parity = 0;
    if (std::sscanf("115200,n,8,1", "%d,%c,%d,%d", &baud, &parity, &data, &stop) != 4) return false;
    plat::SerialLineSettings settings;
    settings.baudRate = static_cast<uint32_t>(baud);
    settings.dataBits = data;
    settings.parity = 0;
    settings.stopBits = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        port_.ClearStop();
        if (!port_.Open(port)) return false;
        if (!port_.Configure(settings)) {
            port_.Close();
            return false;
        }
        port_.Purge(true, true);
        port_.SetModemLines(true, false);
        binary_ = false;
        buffer_.clear();
        lastReply_.clear();
    }
    receiver.Restart();
    reading_ = true;
    reader_ = std::thread([this] { Reader(); });
    Send("DetectorScanning=0");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text;
    if (!Query("DetectorConfig", &text)) {
        Close();
        return false;
    }
    if (config) *config = text;
    std::string firmware;
    if (Query("DetectorFirmwareVersion", &firmware)) {
        std::lock_guard<std::mutex> hold(lock_);
        firmware_ = firmware;
    }
    if (!owner) Close();
    return true;
}

void CommandProcessor::Close() {
    reading_ = false;
    port_.Stop();
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> hold(lock_);
    if (port_.IsOpen()) {
        port_.Purge(true, true);
        port_.Close();
    }
    binary_ = false;
}

bool CommandProcessor::IsOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    return port_.IsOpen();
}

bool CommandProcessor::Send(const std::string& text) {
    const std::string line = text + "\r";
    size_t written = 0;
    // Writes are bounded as the port's own: 10 ms plus 10 ms per byte.
    return port_.IsOpen() &&
           port_.Write(line.data(), line.size(), &written,
                       10 + 10 * static_cast<int>(line.size())) == plat::SerialResult::Ok;
}

bool CommandProcessor::WaitReply() {
    std::unique_lock<std::mutex> hold(lock_);
    if (binary_) return true;
    return replied_.wait_for(hold, std::chrono::milliseconds(500), [&] {
        return !binary_ && lastReply_.size() >= pending_.size() &&
               lastReply_.compare(0, pending_.size(), pending_) == 0 && !pending_.empty();
    }) || binary_;
}

bool CommandProcessor::Query(const std::string& name, std::string* out) {
    if (!IsOpen()) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = name;
        lastReply_.clear();
    }
    if (!Send(name + "?") || !WaitReply()) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (binary_) return false;
    const size_t eq = lastReply_.find('=');
    if (out) *out = eq == std::string::npos ? std::string() : lastReply_.substr(eq + 1);
    return true;
}

bool CommandProcessor::Set(const std::string& name, const std::string& value) {
    if (!IsOpen()) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = name;
        lastReply_.clear();
    }
    return Send(name + "=" + value) && WaitReply();
}

void CommandProcessor::SetBinary(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    binary_ = on;
    buffer_.clear();
    if (on) receiver.Restart();
}

std::string CommandProcessor::Firmware() {
    std::lock_guard<std::mutex> hold(lock_);
    return firmware_;
}

void CommandProcessor::Reader() {
    uint8_t buffer[1024];
    while (reading_) {
        const plat::SerialResult r = port_.WaitInput(100, false);
        if (r == plat::SerialResult::Stopped || r == plat::SerialResult::HangUp ||
            r == plat::SerialResult::Error)
            return;
        if (r != plat::SerialResult::Ok) continue;
        const int waiting = port_.BytesWaiting();
        if (waiting <= 0) continue;
        size_t got = 0;
        port_.Read(buffer, std::min(sizeof buffer, static_cast<size_t>(waiting)), &got, 100);
        if (got > 0) OnSerialData(buffer, got);
    }
}

void CommandProcessor::OnSerialData(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (binary_) {
        receiver.Receive(bytes, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r') {
            lastReply_ = buffer_;
            buffer_.clear();
            ++replies_;
            replied_.notify_all();
        } else if (c >= ' ' && c <= 'z') {
            buffer_.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace MX6USB
}  // namespace mirvel
