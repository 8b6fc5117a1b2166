#pragma once
// Shows a detector frame in a window: pixel values of 8 to 20 bits go through a window-and-
// gamma look-up table (the window set from the frame itself) to 8-bit indices, which one of
// five 256-colour palettes colours. The frame stays the caller's: it hands in the address of
// the pixel data and calls Display for each new frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Types.h"

namespace ui {
class WindowSurface;
}
struct BITMAPINFO;

class CKYDisplay {
public:
    CKYDisplay();
    ~CKYDisplay();
    CKYDisplay(const CKYDisplay&) = delete;
    CKYDisplay& operator=(const CKYDisplay&) = delete;

    int Open(unsigned long width, unsigned long height, unsigned long pixelBits, HWND window, int palette);
    void Close();
    void Display();
    void PutImgDataAddress(unsigned char* data) { data_ = data; }
    void PutGammaVal(float gamma);
    float GetGammaVal() const { return gamma_; }
    unsigned long GetImageWidth() const { return width_; }
    unsigned long GetImageHeight() const { return height_; }
    unsigned long GetPixelBits() const { return pixelBits_; }
    int GetIsOpened() const { return opened_; }
    unsigned long GetLastErrorID() const { return lastError_; }
    int GetIsDDrawEnable() const { return 0; }  // no presentation surface here: the window's context

    // What the last Display computed (for tests and tools): the window and the 8-bit frame,
    // top row first.
    unsigned long GetWindowLow() const { return low_; }
    unsigned long GetWindowHigh() const { return high_; }
    const uint8_t* GetDisplayFrame() const { return display_.data(); }

private:
    bool CreateLUT();
    bool CreateBMI(int palette);
    void MapFrame();
    unsigned long GetPixValue(unsigned x, unsigned y) const;
    void InvertDisplayImg();
    void AutoSetWindowing();
    void FillTable();

    unsigned long width_ = 512, height_ = 512;
    unsigned long bytesPerPixel_ = 2;
    const unsigned char* data_ = nullptr;
    std::vector<uint8_t> bmi_;      // header and 256 colours
    std::vector<uint8_t> bmiTopDown_;  // the same for rows top first
    std::vector<uint8_t> display_;  // width × height
    std::vector<uint8_t> flipped_;  // rows bottom first, each padded to 4 bytes
    size_t flippedStride_ = 0;
    HWND window_ = nullptr;
    std::unique_ptr<ui::WindowSurface> surface_;
    int opened_ = 0;
    std::vector<uint8_t> lut_;
    unsigned long pixelBits_ = 16;
    float gamma_ = 1.0f;
    unsigned long low_ = 0, high_ = 0;
    unsigned long maxValue_ = 65535;
    unsigned long lastError_ = 0;
    // The table as last filled: it is filled again only when one of these changes.
    unsigned long tableLow_ = 1, tableHigh_ = 0;
    float tableGamma_ = -1;
};
