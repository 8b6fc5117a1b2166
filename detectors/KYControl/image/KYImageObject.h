#pragma once
// The application's view of one frame: geometry, pixel access (1, 2 or 4 little-endian
// bytes), row and column statistics, host-side offset and gain, and the registration of the
// second half of a dual-energy frame. The pixels belong to the frame ring, which points the
// object at each frame before it reports it. The frame's address is handed over from the
// ring's worker to the caller's thread as one atomic word: a reader sees a whole address and
// the frame's lines as the ring finished them.
#include <atomic>
#include <cstdint>

class CKYImage;
class CKYCommander;
class CKYFrameBufOpt;

class CImageObject {
public:
    CImageObject() = default;
    ~CImageObject() { FinalRelease(); }
    CImageObject(const CImageObject&) = delete;
    CImageObject& operator=(const CImageObject&) = delete;

    unsigned long GetWidth() const { return width_; }
    unsigned long GetHeight() const { return height_; }
    unsigned long GetBytesPerPixel() const { return bytesPerPixel_; }
    uint64_t GetImageDataAddress() const { return address_.load(std::memory_order_acquire); }
    uint64_t GetImageLineAddress(unsigned long y) const;
    unsigned long GetPixel(unsigned long x, unsigned long y) const;
    void PutPixel(unsigned long x, unsigned long y, unsigned long value);
    // 0 rows, 1 row noise, 2 columns, 3 column noise.
    void DoStatistical(unsigned long mode);
    void RowMin(uint32_t** out) { *out = rowMin_; }
    void RowMax(uint32_t** out) { *out = rowMax_; }
    void RowAverage(uint32_t** out) { *out = rowAvg_; }
    void ColMin(uint32_t** out) { *out = colMin_; }
    void ColMax(uint32_t** out) { *out = colMax_; }
    void ColAverage(uint32_t** out) { *out = colAvg_; }
    void RowNoise(float** out) { *out = rowNoise_; }
    void ColNoise(float** out) { *out = colNoise_; }
    void DualRegister(float shift);

private:
    friend class CKYImage;
    friend class CKYCommander;
    friend class CKYFrameBufOpt;
    friend class ImageObjectAccess;  // tests and benchmarks

    int Open(unsigned long width, unsigned long height, unsigned long bytesPerPixel);
    int AllocateBuffer();
    void ReleaseBuffer();
    void FinalRelease() { ReleaseBuffer(); }
    void PutImageDataAddress(uint64_t address) { address_.store(address, std::memory_order_release); }
    // The pixel at (x, y) of the frame at `base`: a reader that takes the address once reads
    // one frame throughout, whatever the ring hands over meanwhile.
    unsigned long PixelAt(uint64_t base, unsigned long x, unsigned long y) const;
    void PutGain(unsigned long x, float gain) {
        if (gain_ && x < width_) gain_[x] = gain;
    }
    float GetGain(unsigned long x) const { return gain_ && x < width_ ? gain_[x] : 0.0f; }
    void PutOffset(unsigned long x, unsigned long offset) {
        if (offset_ && x < width_) offset_[x] = static_cast<uint32_t>(offset);
    }
    unsigned long GetOffset(unsigned long x) const { return offset_ && x < width_ ? offset_[x] : 0; }
    void EnableGainOffset(int gain, int offset) {
        gainOn_ = gain;
        offsetOn_ = offset;
    }
    int GainEnabled() const { return gainOn_; }
    int OffsetEnabled() const { return offsetOn_; }
    // Offset and gain applied in place; results beyond the pixel's range saturate.
    void Calibrate();

    uint32_t width_ = 0, height_ = 0, bytesPerPixel_ = 4;
    uint32_t* colOffsets_ = nullptr;
    uint32_t* rowOffsets_ = nullptr;
    std::atomic<uint64_t> address_{0};
    uint32_t *colAvg_ = nullptr, *colMax_ = nullptr, *colMin_ = nullptr;
    float* colNoise_ = nullptr;
    uint32_t *rowAvg_ = nullptr, *rowMax_ = nullptr, *rowMin_ = nullptr;
    float* rowNoise_ = nullptr;
    uint32_t* offset_ = nullptr;
    float* gain_ = nullptr;
    int gainOn_ = 0, offsetOn_ = 0;
};
