#include "tools/Harnel/detectors/NetworkLink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

namespace {
std::atomic<DebugHook> debugHook{nullptr};

uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
}  // namespace

void SetDebugHook(DebugHook hook) { debugHook = hook; }

void DebugText(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
    if (DebugHook hook = debugHook.load()) hook(text);
}

// --- command client ---

bool CTCPDetectorControl::Connect(const std::string& address, uint16_t port) {
    {
        std::lock_guard<std::mutex> hold(replyLock_);
        reply_.clear();
        replySignalled_ = false;
        linePos_ = 0;
        overlong_ = false;
    }
    detectorConnected_ = false;
    if (!Start(address, port)) return false;
    const int64_t until = NowMs() + 5000;
    while (!detectorConnected_ && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return detectorConnected_;
}

std::string CTCPDetectorControl::Reply() {
    std::lock_guard<std::mutex> hold(replyLock_);
    return reply_;
}

bool CTCPDetectorControl::Query(const std::string& name, std::string& value) {
    if (!IsConnected()) return false;
    lastCommand_ = name;
    const std::string text = name + "?\r\n";
    Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    std::unique_lock<std::mutex> hold(replyLock_);
    // A detector that answers nothing at all is not taken as one that answered.
    if (!replyReady_.wait_for(hold, std::chrono::milliseconds(1000),
                              [&] { return replySignalled_; }))
        return false;
    replySignalled_ = false;
    if (reply_.compare(0, name.size(), name) != 0 || reply_.size() < name.size())
        return true;  // an empty or other line: older firmware rests on this success
    const size_t equals = reply_.find('=');
    if (equals == std::string::npos) return false;
    value = reply_.substr(equals + 1);
    return true;
}

bool CTCPDetectorControl::Set(const std::string& name, const std::string& value) {
    if (!IsConnected()) return false;
    lastCommand_ = name;
    const std::string text = name + "=" + value + "\r\n";
    Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    return WaitReply(1000);
}

bool CTCPDetectorControl::WaitReply(int ms) {
    std::unique_lock<std::mutex> hold(replyLock_);
    if (!replyReady_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return replySignalled_; }))
        return false;
    replySignalled_ = false;
    return reply_.size() >= lastCommand_.size() &&
           reply_.compare(0, lastCommand_.size(), lastCommand_) == 0;
}

void CTCPDetectorControl::OnDisconnected() {
    detectorConnected_ = false;
    if (owner_ && owner_->hub) owner_->hub->RemoveSlot(owner_);
}

void CTCPDetectorControl::OnData(const uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c <= 0x7A) {
            if (linePos_ < kLineSize)
                lineBuffer_[linePos_++] = static_cast<char>(c);
            else
                overlong_ = true;
        } else if (c == 0x0D) {
            std::lock_guard<std::mutex> hold(replyLock_);
            // A line too long for the buffer is dropped whole rather than wrapped over itself.
            if (!overlong_) {
                reply_.assign(lineBuffer_, static_cast<size_t>(linePos_));
                replySignalled_ = true;
                replyReady_.notify_all();
            } else {
                DebugText("REPLY TOO LONG dropped\n");
            }
            linePos_ = 0;
            overlong_ = false;
        }
    }
}

// --- UDP lines ---

void CUDPDetectorDiodes::OnData(const uint8_t* bytes, int length) {
    if (length < kPacketSize) {
        expectedPacket_ = 0;
        DebugText("SHORT PACKET\n");
        return;
    }
    if (length > kPacketSize) DebugText("LONG PACKET got %d\n", length);
    std::memcpy(packet_, bytes, kPacketSize);
    const uint8_t k = packet_[2];
    if (k != expectedPacket_) {
        DebugText("MISSED PACKET %d got %d\n", expectedPacket_, k);
        expectedPacket_ = 0;
        return;
    }
    const int count = Word(packet_ + 4), total = Word(packet_ + 6);
    if (count > diodesPerPacket_ || total > DetectorSlot::kLineValues || k * 512 + count > total) {
        expectedPacket_ = 0;  // more than the buffers hold: the line is dropped
        return;
    }
    if (k == 0 && static_cast<int>(line_.size()) != total) line_.resize(static_cast<size_t>(total));
    if (static_cast<int>(line_.size()) != total) {
        expectedPacket_ = 0;
        return;
    }
    for (int v = 0; v < count; ++v)
        line_[static_cast<size_t>(k * 512 + v)] = Word(packet_ + 8 + 2 * v);
    byteTotal_ += kPacketSize;
    if (k * 512 + count < total) {
        ++expectedPacket_;
        return;
    }
    expectedPacket_ = 0;
    owner_->TakeLine(line_.data(), total);
    if (++lineCount_ == 10) {
        owner_->UpdateRates(static_cast<uint32_t>(byteTotal_), 10);
        lineCount_ = 0;
        byteTotal_ = 0;
        const uint8_t zero[4] = {0, 0, 0, 0};
        Send(zero, 4);
    }
}

// --- TCP lines ---

bool TCPDetectorDiodes::OnClose() {
    headerCount_ = 0;
    line_.clear();
    lineBytes_ = 0;
    return CTCPClient::OnClose();
}

void TCPDetectorDiodes::OnData(const uint8_t* bytes, int length) {
    int at = 0;
    while (at < length) {
        if (headerCount_ == 6) {
            const int want = 2 * diodes_ - lineBytes_;
            const int take = std::min(want, length - at);
            for (int i = 0; i < take; ++i, ++lineBytes_) {
                if (lineBytes_ & 1) {
                    if (diodes_ <= DetectorSlot::kLineValues)
                        line_.push_back(static_cast<uint16_t>(oddByte_ | bytes[at + i] << 8));
                } else {
                    oddByte_ = bytes[at + i];
                }
            }
            at += take;
            if (lineBytes_ == 2 * diodes_) {
                if (diodes_ <= DetectorSlot::kLineValues) {
                    byteTotal_ += 2 * diodes_;
                    owner_->TakeLine(line_.data(), diodes_);
                    if (++lineCount_ == 10) {
                        owner_->UpdateRates(static_cast<uint32_t>(byteTotal_), 10);
                        lineCount_ = 0;
                        byteTotal_ = 0;
                    }
                }
                headerCount_ = 0;
                line_.clear();
                lineBytes_ = 0;
            }
        } else if (headerCount_ == 0) {
            if (bytes[at] != 0x55) {
                ++at;  // resynchronisation
                continue;
            }
            if (at + 1 < length && bytes[at + 1] != 0xAA) {
                ++at;
                continue;
            }
            header_[headerCount_++] = bytes[at++];
        } else {
            if (headerCount_ == 1 && bytes[at] != 0xAA) {
                headerCount_ = 0;  // the 0x55 was not a header's
                continue;
            }
            header_[headerCount_++] = bytes[at++];
            if (headerCount_ == 6) {
                diodes_ = Word(header_ + 4);
                line_.clear();
                lineBytes_ = 0;
                if (line_.capacity() < DetectorSlot::kLineValues)
                    line_.reserve(DetectorSlot::kLineValues);
            }
        }
    }
}

// --- the link ---

bool NetworkLink::ReadFive(const char* name, uint8_t bytes[5]) {
    std::string value;
    if (!command.Query(name, value)) return false;
    size_t start = 0;
    for (int i = 0; i < 5 && start <= value.size() && !value.empty(); ++i) {
        const size_t comma = value.find(',', start);
        bytes[i] = static_cast<uint8_t>(std::atoi(value.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool NetworkLink::ReadConfig(uint8_t bytes[5]) { return ReadFive("DetectorConfig", bytes); }
bool NetworkLink::ReadConfigEx(uint8_t bytes[5]) { return ReadFive("DetectorConfigEx", bytes); }

uint16_t NetworkLink::QueryScanRate() {
    std::string value;
    if (!command.Query("DetectorScanRate", value)) return 0;
    return static_cast<uint16_t>(std::atoi(value.c_str()));
}

bool NetworkLink::WriteConfig(const uint8_t bytes[5]) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4]);
    return command.Set("DetectorConfig", text);
}

bool NetworkLink::StartStreams() {
    if (tcpDiodes.IsConnected()) return true;
    udpDiodes.Reset();
    udpDiodes.Start(address, static_cast<uint16_t>(dataPort));
    tcpDiodes.Reset();
    tcpDiodes.Start(address, static_cast<uint16_t>(dataPort));
    return true;
}

}  // namespace harnel
