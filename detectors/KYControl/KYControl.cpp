/*
 * Runs the image channel on two threads between Open and Close. Receive cuts the USB stream into
 * packets and Line collects their payloads in assembling_; a full frame is swapped into a ring
 * guarded by ringLock_, from which Deliver swaps it into current_ and calls the frame callback.
 * Grab and Stop only flip a flag that Receive looks at after each read. Sizes, detector and
 * callbacks must be set before Open, as the threads read them without a lock. Callbacks must not
 * call Close, which joins the threads they run on.
 */
#include "detectors/KYControl/KYControl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/usb/Usb.h"

namespace {

constexpr unsigned kBulkWaitMs = 500;  // a stop is seen within this; a longer read loses no data
constexpr size_t kBulkChunk = 8192;
// 6 header bytes plus at most 16384 payload bytes, which is 8192 two-byte pixels.
constexpr size_t kPacketMax = 16390;

}  // namespace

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
    // Only two bytes per pixel are accepted because the ring and assembly buffers hold uint16_t.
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
    // Set before the threads start, since Receive clears it when it ends; set afterwards, it could
    // overwrite that.
    opened_ = true;
    receiver_ = std::thread([this] { Receive(); });
    deliverer_ = std::thread([this] { Deliver(); });
    return 1;
}

void CKYImage::Close() {
    grabbing_ = false;
    {
        std::lock_guard<std::mutex> guard(ringLock_);
        // Changed under ringLock_ so that Deliver cannot test the flag, miss the notification and
        // then sleep for good.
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

// Reading goes on after this: packets are still taken off the stream, but their lines are dropped.
void CKYImage::Stop() { grabbing_ = false; }

void CKYImage::Line(const uint8_t* payload, size_t size) {
    const size_t lineBytes = static_cast<size_t>(width_) * 2;
    // A payload longer than the line is cut, so it cannot run into the next line: at width 1024 at
    // most 2048 bytes are copied.
    std::memcpy(assembling_.data() + static_cast<size_t>(linesInFrame_) * width_, payload,
                std::min(size, lineBytes));
    if (++linesInFrame_ < height_) return;
    linesInFrame_ = 0;
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(ringLock_);
        // With the ring full the new frame is the one given up; its buffer stays in assembling_
        // and is overwritten.
        if (ringCount_ == kRingFrames) {
            full = true;
        } else {
            // Swapping exchanges buffers without copying pixels. With ringRead_ 6 and ringCount_ 3
            // the free slot is 9 % 8 = 1.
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
    // What is left after cutting is less than one packet, so a further chunk always fits behind
    // it.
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
            // -1 switches the gap check off for the first packet.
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
                    char text[64];
                    std::snprintf(text, sizeof text, "%s", KYErrorMessage(20));
                    error_(20, text);
                }
                resyncing = true;
                ++at;
                continue;
            }
            resyncing = false;
            // The packet is incomplete; its start is kept for the next read.
            if (have - at < length) break;
            if (grabbing && p[4] == 0) {
                const int sequence = p[3];
                if (lastSequence_ >= 0) {
                    // The sequence is one byte and wraps: after 254, a 1 gives (1 - 254 - 1) &
                    // 0xFF = 2, for the lost 255 and 0.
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
    // Reached also when the device is gone; Close must still join the thread.
    opened_ = false;
}

void CKYImage::Deliver() {
    std::unique_lock<std::mutex> lock(ringLock_);
    for (;;) {
        ringReady_.wait(lock, [&] { return stop_ || ringCount_ > 0; });
        // A stop wins over frames still waiting, which are not delivered.
        if (stop_) return;
        std::swap(current_.data_, ring_[static_cast<size_t>(ringRead_)]);
        ringRead_ = (ringRead_ + 1) % kRingFrames;
        --ringCount_;
        lock.unlock();
        // Called unlocked, so Receive can go on filling the ring during a slow callback.
        if (frameReady_) frameReady_();
        lock.lock();
    }
}
