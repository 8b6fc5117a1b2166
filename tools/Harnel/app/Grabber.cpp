/*
 * Cuts a block of lines out of the corrected stream and writes grab files. GrabLine puts each line
 * in a small ring, starts a grab when a pack or grabNow appears, copies the ring through Store and
 * appends lines until the length, gap or row limit is reached. It then calls BuildCapturedImage,
 * whose result WriteBitmap saves; WriteRaw takes the stored diodes instead. Allocate must set a
 * width first, since no grab starts at width 0.
 */
#include "tools/Harnel/app/Grabber.h"

#include <algorithm>
#include <cstring>

#include "tools/Harnel/app/ResultFile.h"

namespace harnel {

void Grabber::Allocate(int width) {
    // 4096 is the length of a ring slot, so a stored row never needs more than a slot holds.
    width_ = std::clamp(width, 0, 4096);
    pixels_.clear();
    diodes_.clear();
    grabbing = false;
    grabRows = 0;
}

void Grabber::Store(int row, const uint8_t* pixels, const uint16_t* diodes, int n) {
    const size_t need = static_cast<size_t>(row + 1) * static_cast<size_t>(width_);
    if (pixels_.size() < need) {
        // Grown as the grab gets longer: most grabs are a few hundred lines of 20000.
        const size_t grown = std::max(need, pixels_.size() * 2);
        // GrabLine ends a grab at kMaxGrabLines rows, so this limit is never below need. At width
        // 1024 the buffer grows to 1024, 2048, 4096 pixels and so on.
        const size_t limit = static_cast<size_t>(kMaxGrabLines) * static_cast<size_t>(width_);
        pixels_.resize(std::min(grown, limit));
        diodes_.resize(std::min(grown, limit));
    }
    const int count = std::min(n, width_);
    uint8_t* p = pixels_.data() + static_cast<size_t>(row) * static_cast<size_t>(width_);
    uint16_t* d = diodes_.data() + static_cast<size_t>(row) * static_cast<size_t>(width_);
    std::memcpy(p, pixels, static_cast<size_t>(count));
    std::memcpy(d, diodes, static_cast<size_t>(count) * 2);
    // Clears the rest of a short line, as the buffers are reused and could still hold an earlier
    // grab.
    std::fill(p + count, p + width_, 0);
    std::fill(d + count, d + width_, 0);
}

bool Grabber::GrabLine(const uint8_t* pixels, const uint16_t* diodes, int n, int detectorCount,
                       bool& grabNow) {
    n = std::clamp(n, 0, 4096);
    int covered = 0;
    if (detectorCount > 0)
        for (int i = std::max(settings_.nLeftBlanking + 1, 0);
             i < std::min(settings_.nRightBlanking, n); ++i)
            if (pixels[i] < settings_.byPackThreshold) ++covered;
    // Without detectors covered stays 0, and only grabNow can start a grab.
    packPresent = covered >= kPackPixels || grabNow;
    std::memcpy(ring8_[ringIndex_], pixels, static_cast<size_t>(n));
    std::memcpy(ring16_[ringIndex_], diodes, static_cast<size_t>(n) * 2);
    ringIndex_ = (ringIndex_ + 1) % kPreTrigger;
    if (width_ == 0) return false;
    if (!grabbing) {
        if (!packPresent) return false;
        grabbing = true;
        grabRows = 0;
        for (int k = 0; k < kPreTrigger; ++k) {
            // After the increment ringIndex_ is the oldest slot, so the copy runs in time order.
            // The triggering line is already in the ring and becomes the eighth row, after the
            // seven before it.
            const int slot = (ringIndex_ + k) % kPreTrigger;
            Store(grabRows++, ring8_[slot], ring16_[slot], n);
        }
        // grabNow stays set here, so the next line still counts as a pack and loads the gap
        // countdown; only then is it cleared.
        return false;
    }
    Store(grabRows++, pixels, diodes, n);
    grabNow = false;
    bool ends = false;
    if (settings_.bFixedLengthGrab) {
        // The rows from the ring count too: a length of 100 means 8 ring rows and 92 further
        // lines.
        ends = grabRows >= settings_.dwGrabLength;
    } else if (packPresent) {
        gapCountdown = settings_.dwGrabLength;
    } else {
        // Each line with a pack reloads the countdown, so with a length of 50 the grab ends at the
        // 50th line in a row without one.
        ends = --gapCountdown == 0;
    }
    if (grabRows >= kMaxGrabLines) ends = true;
    if (!ends) return false;
    grabbing = false;
    BuildCapturedImage();
    return true;
}

void Grabber::BuildCapturedImage() {
    capturedWidth = width_;
    capturedRows = grabRows;
    captured_.assign(static_cast<size_t>(width_) * static_cast<size_t>(grabRows), 0);
    for (int y = 0; y < grabRows; ++y)
        for (int x = 0; x < width_; ++x) {
            const uint32_t p = PixelRow(y)[x];
            // Outside the blanking limits blue is full: a pixel of 0x40 becomes 0x4040FF there and
            // 0x404040 inside.
            const uint32_t blue =
                    x >= settings_.nLeftBlanking && x <= settings_.nRightBlanking ? p : 255;
            captured_[static_cast<size_t>(y) * width_ + x] = blue | p << 8 | p << 16;
        }
}

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
}  // namespace

// The layout is width and row count (32 bits each), offsets and full-on counts (16 bits per
// pixel), then the diode rows. Both tables need at least Width() entries.
std::string Grabber::WriteRaw(const std::string& path, const std::vector<uint16_t>& offsets,
                              const std::vector<float>& fullOn) const {
    ResultFile file(path);
    if (!file.Open("wb")) return file.Error();
    std::vector<uint8_t> head;
    Put32(head, static_cast<uint32_t>(width_));
    Put32(head, static_cast<uint32_t>(grabRows));
    for (int i = 0; i < width_; ++i) Put16(head, offsets[static_cast<size_t>(i)]);
    for (int i = 0; i < width_; ++i) Put16(head, static_cast<uint32_t>(fullOn[static_cast<size_t>(i)]));
    file.Write(head.data(), head.size());
    // The diodes as stored: little-endian on this machine.
    file.Write(diodes_.data(), static_cast<size_t>(width_) * static_cast<size_t>(grabRows) * 2);
    return file.Close() ? "" : file.Error();
}

std::string Grabber::WriteBitmap(const std::string& path) {
    ResultFile file(path);
    if (!file.Open("wb")) return "";  // not created: skipped without a message
    const uint32_t w = static_cast<uint32_t>(capturedWidth), h = static_cast<uint32_t>(capturedRows);
    std::vector<uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    // File size: 54 header bytes (14 + 40) plus four bytes per pixel.
    Put32(head, 54 + w * 4 * h);
    Put32(head, 0);
    Put32(head, 54);
    Put32(head, 40);
    Put32(head, w);
    Put32(head, h);
    Put16(head, 1);
    Put16(head, 32);
    Put32(head, 0);
    Put32(head, w * 4 * h);
    for (int k = 0; k < 4; ++k) Put32(head, 0);
    if (!file.Write(head.data(), head.size())) return file.Close() ? "" : file.Error();
    // Copies green into the top byte. The lower 24 bits stay, so saving twice gives the same
    // pixels.
    for (uint32_t& pixel : captured_) pixel = (pixel & 0x00FFFFFF) | (pixel & 0xFF00) << 16;
    // A positive height in the header means bottom-up rows, so the last row goes first.
    for (uint32_t row = h; row-- > 0;)
        if (!file.Write(captured_.data() + static_cast<size_t>(row) * w, w * 4)) break;
    return file.Close() ? "" : file.Error();
}

std::string Grabber::WriteDiodeTrace(const std::string& path, const uint16_t* diodeLine, int n) {
    ResultFile file(path);
    if (!file.Open("w")) return file.Error();
    // Only the lower 14 bits are the value.
    for (int i = 0; i < n; ++i) file.Printf("%d,%d\n", i, diodeLine[i] & 0x3FFF);
    return file.Close() ? "" : file.Error();
}

}  // namespace harnel
