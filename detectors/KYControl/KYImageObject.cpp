/*
 * Keeps per-column and per-row tables for an image whose pixels lie in memory at address_, which
 * this code uses but does not allocate. Open builds the tables, and GetPixel, PutPixel and the
 * statistics find pixels through the byte offsets stored in them. Calibrate and DualRegister
 * rewrite the pixels in place, so running either twice applies it twice. DoStatistical works in
 * passes that depend on each other: the averages of modes 0 and 2 are what modes 1 and 3 measure
 * noise against.
 */
#include "detectors/KYControl/KYImageObject.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

template <typename T>
bool Make(T*& table, uint32_t n) {
    // Elements start at zero, and a count of 0 still allocates one, so a null pointer means only
    // that memory ran out.
    table = new (std::nothrow) T[n ? n : 1]();
    return table != nullptr;
}

template <typename T>
void Free(T*& table) {
    delete[] table;
    // Cleared so that a second release deletes null, which does nothing.
    table = nullptr;
}

// Offset and gain are indexed by column and apply to every line alike. The offset comes off first:
// a pixel of 1000 with offset 100 and gain 1.5 becomes 900 * 1.5 = 1350.
template <typename P>
void CalibrateAs(uint8_t* base, uint32_t width, uint32_t height, const uint32_t* offset,
                 const float* gain, bool useOffset, bool useGain) {
    // 255 for one byte and 65535 for two. For four bytes the float rounds up to 4294967296, so any
    // product below it still fits the pixel type.
    constexpr float kMax = static_cast<float>(static_cast<P>(~P(0)));
    for (uint32_t y = 0; y < height; ++y) {
        P* row = reinterpret_cast<P*>(base) + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = row[x];
            // Unsigned subtraction would wrap, so a pixel of 100 under an offset of 120 becomes 0.
            if (useOffset) v = offset[x] <= v ? v - offset[x] : 0;
            if (useGain) {
                // With 16-bit pixels, 40000 * 2.0 = 80000 is stored as 65535; a negative or NaN
                // product is stored as 0, and fractions are cut off.
                const float g = static_cast<float>(v) * gain[x];
                // Saturates: a bright pixel must not wrap round to a dark one.
                row[x] = g >= kMax ? static_cast<P>(~P(0)) : g > 0.0f ? static_cast<P>(g) : P(0);
            } else {
                row[x] = static_cast<P>(v);
            }
        }
    }
}

// Second half of every line moved by `whole` lines (+1 neighbour weighted by frac); lines are
// visited in the order that reads each source line before it is written.
template <typename P>
void RegisterAs(uint8_t* base, uint32_t width, uint32_t height, float shift) {
    // The cast cuts toward zero, so frac takes the sign of shift: -2.25 splits into -2 and -0.25.
    const int32_t whole = static_cast<int32_t>(shift);
    const float frac = shift - static_cast<float>(whole);
    // With an odd width the moved part is the larger one: width 5 moves columns 2 to 4.
    const uint32_t half = width / 2;
    const int32_t h = static_cast<int32_t>(height);
    auto line = [&](int32_t y) { return reinterpret_cast<P*>(base) + static_cast<size_t>(y) * width; };
    if (shift >= 0.0f) {
        const float a = 1.0f - frac;
        // Sources lie below the target, hence top to bottom. A shift of 1.25 makes line y 0.75 of
        // line y+1 plus 0.25 of line y+2; the last whole + 1 lines have no such pair and stay as
        // they are.
        for (int32_t y = 0; y + whole + 1 < h; ++y) {
            P* dst = line(y);
            const P* s0 = line(y + whole);
            const P* s1 = line(y + whole + 1);
            for (uint32_t x = half; x < width; ++x)
                dst[x] = static_cast<P>(static_cast<float>(s0[x]) * a + static_cast<float>(s1[x]) * frac);
        }
    } else {
        const int32_t m = -whole;
        const float f = std::fabs(frac);
        const float a = 1.0f - f;
        // Sources now lie above the target, so the walk is bottom to top; the other way round,
        // lines already moved would be read again. The first m + 1 lines stay unchanged.
        for (int32_t y = h - 1; y - m - 1 >= 0; --y) {
            P* dst = line(y);
            const P* s0 = line(y - m);
            const P* s1 = line(y - m - 1);
            for (uint32_t x = half; x < width; ++x)
                dst[x] = static_cast<P>(static_cast<float>(s0[x]) * a + static_cast<float>(s1[x]) * f);
        }
    }
}

}  // namespace

int CImageObject::Open(unsigned long width, unsigned long height, unsigned long bytesPerPixel) {
    width_ = static_cast<uint32_t>(width);
    height_ = static_cast<uint32_t>(height);
    bytesPerPixel_ = static_cast<uint32_t>(bytesPerPixel);
    // Must come before the loops below, which write into the new tables.
    if (!AllocateBuffer()) return 0;
    for (uint32_t x = 0; x < width_; ++x) {
        colOffsets_[x] = x * bytesPerPixel_;
        // Gain 1 and offset 0 are neutral, so Calibrate has nothing to correct until other values
        // are put in.
        gain_[x] = 1.0f;
        offset_[x] = 0;
    }
    for (uint32_t y = 0; y < height_; ++y) rowOffsets_[y] = y * width_ * bytesPerPixel_;
    return 1;
}

int CImageObject::AllocateBuffer() {
    ReleaseBuffer();
    // All or nothing: the chain stops at the first failed allocation and the tables already made
    // are released, so one non-null table implies the others.
    const bool ok = Make(colOffsets_, width_) && Make(colAvg_, width_) && Make(colMax_, width_) &&
                    Make(colMin_, width_) && Make(colNoise_, width_) && Make(gain_, width_) &&
                    Make(offset_, width_) && Make(rowOffsets_, height_) && Make(rowAvg_, height_) &&
                    Make(rowMax_, height_) && Make(rowMin_, height_) && Make(rowNoise_, height_);
    if (!ok) ReleaseBuffer();
    return ok ? 1 : 0;
}

void CImageObject::ReleaseBuffer() {
    Free(colOffsets_), Free(colAvg_), Free(colMax_), Free(colMin_), Free(colNoise_);
    Free(gain_), Free(offset_), Free(rowOffsets_), Free(rowAvg_), Free(rowMax_), Free(rowMin_);
    Free(rowNoise_);
}

uint64_t CImageObject::GetImageLineAddress(unsigned long y) const {
    // 0 stands for "no such line", given for a row out of range or when the tables are not
    // allocated.
    if (y >= height_ || !rowOffsets_) return 0;
    return address_ + rowOffsets_[y];
}

unsigned long CImageObject::GetPixel(unsigned long x, unsigned long y) const {
    // In a 4-byte image this value can also be a real pixel, so callers there should check the
    // coordinates themselves.
    if (x >= width_ || y >= height_ || !address_) return 0xFFFFFFFF;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(address_) + rowOffsets_[y] + colOffsets_[x];
    switch (bytesPerPixel_) {
        case 1: return p[0];
        // Low byte first, whatever the host: bytes 0x34, 0x12 give 0x1234.
        case 2: return static_cast<unsigned long>(p[0] | p[1] << 8);
        case 4: {
            uint32_t v;
            // Copied bytewise because the address need not be aligned for a 32-bit read.
            std::memcpy(&v, p, 4);
            return v;
        }
        default: return 0;
    }
}

void CImageObject::PutPixel(unsigned long x, unsigned long y, unsigned long value) {
    // A write outside the image is silently ignored.
    if (x >= width_ || y >= height_ || !address_) return;
    uint8_t* p = reinterpret_cast<uint8_t*>(address_) + rowOffsets_[y] + colOffsets_[x];
    switch (bytesPerPixel_) {
        case 1: p[0] = static_cast<uint8_t>(value); break;
        case 2: p[0] = static_cast<uint8_t>(value), p[1] = static_cast<uint8_t>(value >> 8); break;
        case 4: {
            const uint32_t v = static_cast<uint32_t>(value);
            std::memcpy(p, &v, 4);
            break;
        }
        default: break;
    }
}

// Run mode 0 before 1 and mode 2 before 3. The averages are zero after allocation, so noise taken
// without them would be measured against 0.
void CImageObject::DoStatistical(unsigned long mode) {
    if (!rowAvg_ || !width_ || !height_) return;
    switch (mode) {
        case 0:
            for (uint32_t y = 0; y < height_; ++y) {
                uint32_t lo = GetPixel(0, y), hi = lo, sum = 0;
                for (uint32_t x = 0; x < width_; ++x) {
                    const uint32_t v = GetPixel(x, y);
                    lo = v < lo ? v : lo, hi = v > hi ? v : hi, sum += v;
                }
                // Integer division drops the fraction: pixels 10 and 13 average 11.
                rowMin_[y] = lo, rowMax_[y] = hi, rowAvg_[y] = sum / width_;
            }
            break;
        case 1:
            for (uint32_t y = 0; y < height_; ++y) {
                float sum = 0.0f;
                for (uint32_t x = 0; x < width_; ++x) {
                    // A pixel below the average wraps, but the square comes out right: 90 - 100 is
                    // 2^32 - 10, whose square modulo 2^32 is 100.
                    const uint32_t d = GetPixel(x, y) - rowAvg_[y];
                    sum += static_cast<float>(d * d);
                }
                // Root mean square around the average: 8 and 12 around 10 give sqrt((4 + 4) / 2) =
                // 2.
                rowNoise_[y] = std::sqrt(sum / static_cast<float>(width_));
            }
            break;
        case 2:
            // Same measures as mode 0, but down each column, so the results are indexed by x.
            for (uint32_t x = 0; x < width_; ++x) {
                uint32_t lo = GetPixel(x, 0), hi = lo, sum = 0;
                for (uint32_t y = 0; y < height_; ++y) {
                    const uint32_t v = GetPixel(x, y);
                    lo = v < lo ? v : lo, hi = v > hi ? v : hi, sum += v;
                }
                colMin_[x] = lo, colMax_[x] = hi, colAvg_[x] = sum / height_;
            }
            break;
        case 3:
            for (uint32_t x = 0; x < width_; ++x) {
                float sum = 0.0f;
                for (uint32_t y = 0; y < height_; ++y) {
                    const uint32_t d = GetPixel(x, y) - colAvg_[x];
                    sum += static_cast<float>(d * d);
                }
                colNoise_[x] = std::sqrt(sum / static_cast<float>(height_));
            }
            break;
        default: break;
    }
}

void CImageObject::Calibrate() {
    // Testing gain_ covers offset_ too, since the tables are allocated together.
    if ((!gainOn_ && !offsetOn_) || !address_ || !gain_) return;
    uint8_t* base = reinterpret_cast<uint8_t*>(address_);
    const bool o = offsetOn_ != 0, g = gainOn_ != 0;
    switch (bytesPerPixel_) {
        case 1: CalibrateAs<uint8_t>(base, width_, height_, offset_, gain_, o, g); break;
        case 2: CalibrateAs<uint16_t>(base, width_, height_, offset_, gain_, o, g); break;
        case 4: CalibrateAs<uint32_t>(base, width_, height_, offset_, gain_, o, g); break;
        default: break;
    }
}

void CImageObject::DualRegister(float shift) {
    if (!address_ || !height_) return;
    uint8_t* base = reinterpret_cast<uint8_t*>(address_);
    switch (bytesPerPixel_) {
        case 1: RegisterAs<uint8_t>(base, width_, height_, shift); break;
        case 2: RegisterAs<uint16_t>(base, width_, height_, shift); break;
        case 4: RegisterAs<uint32_t>(base, width_, height_, shift); break;
        default: break;
    }
}
