#pragma once
// The grabber: in the captured-image mode it watches the corrected line stream for a pack and
// keeps a block of lines around it (8 pre-trigger lines first), as 8-bit pixels and raw 16-bit
// diodes; and the grab files: RAW with the calibration tables, the 32-bit bitmap of the
// captured image and the diode trace CSV. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Harnel/app/Settings.h"

namespace harnel {

class Grabber {
public:
    static constexpr int kMaxGrabLines = 20000;
    static constexpr int kPreTrigger = 8;
    static constexpr int kPackPixels = 5;

    explicit Grabber(const Settings& settings) : settings_(settings) {}

    // The buffers for lines of `width` pixels (the detector letter's width); drops the grab.
    void Allocate(int width);
    // One corrected line; returns true when this line ended a grab. grabNow is consumed.
    bool GrabLine(const uint8_t* pixels, const uint16_t* diodes, int n, int detectorCount,
                  bool& grabNow);

    // The captured image of the last grab: blue-tinted outside the blanking, BGRA pixels.
    void BuildCapturedImage();
    const std::vector<uint32_t>& Captured() const { return captured_; }

    // "" on success, else the message; a write that fails removes the partial file.
    std::string WriteRaw(const std::string& path, const std::vector<uint16_t>& offsets,
                         const std::vector<float>& fullOn) const;
    std::string WriteBitmap(const std::string& path);
    static std::string WriteDiodeTrace(const std::string& path, const uint16_t* diodeLine, int n);

    int Width() const { return width_; }
    int Rows() const { return grabRows; }
    const uint8_t* PixelRow(int row) const { return pixels_.data() + static_cast<size_t>(row) * width_; }
    const uint16_t* DiodeRow(int row) const { return diodes_.data() + static_cast<size_t>(row) * width_; }

    bool grabbing = false;
    int grabRows = 0;
    bool packPresent = false;
    int gapCountdown = 0;
    int capturedWidth = 0, capturedRows = 0;

private:
    void Store(int row, const uint8_t* pixels, const uint16_t* diodes, int n);

    const Settings& settings_;
    int width_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint16_t> diodes_;
    uint8_t ring8_[kPreTrigger][4096] = {};
    uint16_t ring16_[kPreTrigger][4096] = {};
    int ringIndex_ = 0;
    std::vector<uint32_t> captured_;
};

}  // namespace harnel
