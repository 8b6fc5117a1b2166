#include "detectors/KYControl/KYControl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/usb/CyUsb.h"
#include "platform/usb/Usb.h"

namespace {

constexpr uint8_t kCommandRequest = 0xB0;
constexpr size_t kReplyMax = 64;
constexpr unsigned kBulkWaitMs = 500;  // a stop is seen within this; a longer read loses no data
constexpr size_t kBulkChunk = 8192;
constexpr size_t kPacketMax = 16390;

const char* ErrorText(unsigned long id) {
    switch (id) {
    case 1: return "Unknown command channel type";
    case 4: return "Command channel not open";
    case 5: return "USB device could not be opened";
    case 6: return "USB command could not be sent";
    case 7: return "USB reply could not be received";
    case 17: return "Detector refused the command";
    case 20: return "Image packet length error";
    default: return "Detector library error";
    }
}

}  // namespace

// ---------------------------------------------------------------- command channel

CKYDetector::CKYDetector() = default;
CKYDetector::~CKYDetector() { Close(); }

void CKYDetector::Fail(unsigned long id) {
    lastError_ = id;
    if (callback_) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", ErrorText(id));
        callback_(static_cast<long>(id), text);
    }
}

int CKYDetector::Open() {
    lastError_ = 0;
    if (opened_) Close();
    if (channelType_ != 1) {  // only the USB channel is part of this library
        Fail(1);
        return 0;
    }
    const auto devices = plat::usb::Enumerate(plat::usb::cy::InterfaceClassFilter());
    device_ = std::make_unique<plat::usb::Device>();
    if (usbPort_ >= devices.size() || device_->Open(devices[usbPort_]) != plat::usb::kSuccess) {
        Fail(5);
        return 0;
    }
    char reply[200] = {};
    std::lock_guard<std::mutex> guard(lock_);
    if (SendUsb("[RI]") && ReceiveUsb(reply)) {
        opened_ = 1;
    } else {
        opened_ = 0;
        Fail(5);
    }
    return opened_;
}

void CKYDetector::Close() {
    lastError_ = 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (device_) device_->Close();
    opened_ = 0;
}

bool CKYDetector::SendUsb(const char* command) {
    const size_t n = std::strlen(command);
    if (n > 0xFFFF) return false;
    std::vector<uint8_t> bytes(command, command + n);
    const int r =
            device_->ControlTransfer(0x40, kCommandRequest, 1, 0, bytes.data(),
                                     static_cast<uint16_t>(n), static_cast<unsigned>(timeoutMs_));
    return r == static_cast<int>(n);
}

// Replies come in pieces of up to 64 bytes; the text from "[" to the first "]" is the reply.
bool CKYDetector::ReceiveUsb(char* reply) {
    size_t have = 0;
    bool started = false;
    for (;;) {
        uint8_t chunk[kReplyMax];
        const int n = device_->ControlTransfer(0xC0, kCommandRequest, 1, 0, chunk, sizeof chunk,
                                               static_cast<unsigned>(timeoutMs_));
        if (n <= 0) return false;
        for (int i = 0; i < n; ++i) {
            if (!started && chunk[i] != '[') continue;
            started = true;
            if (have >= kReplyMax) return false;
            reply[have++] = static_cast<char>(chunk[i]);
            if (chunk[i] == ']') {
                reply[have] = '\0';
                return true;
            }
        }
    }
}

int CKYDetector::SendCommandA(const char* command, char* reply) {
    if (!command || !reply) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    lastError_ = 0;
    if (!opened_) {
        Fail(4);
        return 0;
    }
    if (!SendUsb(command)) {
        Fail(6);
        return 0;
    }
    if (!ReceiveUsb(reply)) {
        Fail(7);
        return 0;
    }
    if (std::strlen(reply) < 3 || reply[2] != '0') {
        Fail(17);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- typed settings

int CKYCommander::Send(const char* command) {
    char reply[256] = {};
    return detector_ && detector_->SendCommandA(command, reply) == 1 ? 1 : 0;
}

int CKYCommander::GetSerialNumber(char** text) {
    if (!sysinfoRead_) {
        if (!detector_) return 0;
        char reply[256] = {};
        if (detector_->SendCommandA("[RI]", reply) != 1) return 0;
        // Text field 1: after the first comma, up to the next ',' or ']'.
        const char* p = std::strchr(reply, ',');
        if (!p) return 0;
        size_t n = 0;
        for (++p; *p && *p != ',' && *p != ']' && *p >= 0x20 && n < sizeof serial_ - 1; ++p)
            serial_[n++] = *p;
        serial_[n] = '\0';
        sysinfoRead_ = 1;
    }
    if (text) *text = serial_;
    return 1;
}

int CKYCommander::PutIntegrationTime(unsigned long us) {
    char command[32];
    std::snprintf(command, sizeof command, "[ST,W,%lX]", us);
    return Send(command);
}

int CKYCommander::PutLineTrigger(int on) {
    char command[32];
    std::snprintf(command, sizeof command, "[EL,W,%X]", static_cast<unsigned>(on));
    return Send(command);
}

int CKYCommander::PutOverallGain(float gain) {
    double g = gain;
    if (g > 4.4) g = 4.4;
    if (g < 1.0) g = 1.0;
    char command[32];
    std::snprintf(command, sizeof command, "[RG,W,-,%X]", static_cast<unsigned>(g * 256));
    return Send(command);
}

int CKYCommander::PutSensitivityLevel(unsigned long level) {
    char command[32];
    std::snprintf(command, sizeof command, "[SS,W,%lX]", level);
    return Send(command);
}

// ---------------------------------------------------------------- image channel

CKYImage::CKYImage() = default;
CKYImage::~CKYImage() { Close(); }

void CKYImage::SetCallBack(EventFn event, ErrorFn error, FrameFn frameReady, SubFrameFn) {
    event_ = event;
    error_ = error;
    frameReady_ = frameReady;
}

int CKYImage::Open() {
    Close();
    if (channelType_ != 1 || !detector_ || !detector_->GetIsOpened() || width_ <= 0 ||
        height_ <= 0 || bytesPerPixel_ != 2)
        return 0;
    const size_t frame = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    ring_.assign(kRingFrames, std::vector<uint16_t>(frame));
    assembling_.assign(frame, 0);
    current_.data_.assign(frame, 0);
    current_.width_ = width_;
    current_.height_ = height_;
    ringRead_ = ringCount_ = 0;
    stop_ = false;
    opened_ = true;
    receiver_ = std::thread([this] { Receive(); });
    deliverer_ = std::thread([this] { Deliver(); });
    return 1;
}

void CKYImage::Close() {
    grabbing_ = false;
    {
        std::lock_guard<std::mutex> guard(ringLock_);
        stop_ = true;
        ringReady_.notify_all();
    }
    if (receiver_.joinable()) receiver_.join();
    if (deliverer_.joinable()) deliverer_.join();
    opened_ = false;
}

int CKYImage::Grab(unsigned long) {
    if (!opened_) return 0;
    grabbing_ = true;
    return 1;
}

void CKYImage::Stop() { grabbing_ = false; }

void CKYImage::Line(const uint8_t* payload, size_t size) {
    const size_t lineBytes = static_cast<size_t>(width_) * 2;
    std::memcpy(assembling_.data() + static_cast<size_t>(linesInFrame_) * width_, payload,
                std::min(size, lineBytes));
    if (++linesInFrame_ < height_) return;
    linesInFrame_ = 0;
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(ringLock_);
        if (ringCount_ == kRingFrames) {
            full = true;
        } else {
            std::swap(ring_[static_cast<size_t>((ringRead_ + ringCount_) % kRingFrames)],
                      assembling_);
            ++ringCount_;
            ringReady_.notify_all();
        }
    }
    if (full && event_) event_(2, 1);
}

// Reads the bulk stream and cuts it into KYP packets (big-endian length, 6-byte header).
void CKYImage::Receive() {
    std::vector<uint8_t> stream(kPacketMax + kBulkChunk);
    size_t have = 0;
    bool wasGrabbing = false;
    bool resyncing = false;
    plat::usb::Device* device = detector_->UsbDevice();
    while (!stop_) {
        const int n =
                device->BulkTransfer(kImageEndpoint, stream.data() + have, kBulkChunk, kBulkWaitMs);
        if (n == plat::usb::kErrorTimeout) continue;
        if (n < 0) {
            if (error_) {
                char text[64];
                std::snprintf(text, sizeof text, "USB image read failed (%s)",
                              plat::usb::ErrorName(n));
                error_(n, text);
            }
            // A device that is gone ends the channel; other errors are tried again.
            if (n == plat::usb::kErrorNoDevice) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kBulkWaitMs));
            continue;
        }
        const bool grabbing = grabbing_.load();
        if (grabbing && !wasGrabbing) {  // a new acquisition starts a new frame
            linesInFrame_ = 0;
            lastSequence_ = -1;
        }
        wasGrabbing = grabbing;
        have += static_cast<size_t>(n);
        size_t at = 0;
        while (have - at >= 6) {
            const uint8_t* p = stream.data() + at;
            const size_t length = static_cast<size_t>(p[1]) << 8 | p[2];
            if (p[0] != 0 || length < 6 || length > kPacketMax) {
                if (!resyncing && error_) {  // once per search for the next header
                    char text[] = "Image packet length error";
                    error_(20, text);
                }
                resyncing = true;
                ++at;
                continue;
            }
            resyncing = false;
            if (have - at < length) break;
            if (grabbing && p[4] == 0) {
                const int sequence = p[3];
                if (lastSequence_ >= 0) {
                    const int gap = (sequence - lastSequence_ - 1) & 0xFF;
                    if (gap && event_) event_(1, static_cast<uint8_t>(gap));
                }
                lastSequence_ = sequence;
                Line(p + 6, length - 6);
            }
            at += length;
        }
        std::memmove(stream.data(), stream.data() + at, have - at);
        have -= at;
    }
    opened_ = false;
}

void CKYImage::Deliver() {
    std::unique_lock<std::mutex> lock(ringLock_);
    for (;;) {
        ringReady_.wait(lock, [&] { return stop_ || ringCount_ > 0; });
        if (stop_) return;
        std::swap(current_.data_, ring_[static_cast<size_t>(ringRead_)]);
        ringRead_ = (ringRead_ + 1) % kRingFrames;
        --ringCount_;
        lock.unlock();
        if (frameReady_) frameReady_();
        lock.lock();
    }
}
