/*
 * Keeps per-column and per-row tables for frames it doesn't own, and reads, measures, corrects and
 * shifts their pixels in place. Open must succeed first, as it sizes the tables; the frame address
 * arrives separately, and the statistics, Calibrate and DualRegister load it once, so that each
 * works on a single frame. Calibrate and DualRegister choose a pixel type from bytesPerPixel_ and,
 * for 2-byte pixels, a build that suits the processor. The pixel loops are force-inlined
 * templates, so each such build compiles them afresh for its own instruction set.
 */
#include "detectors/KYControl/image/KYImageObject.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "detectors/KYControl/image/KYCpu.h"
#include "platform/simd/Simd.h"

namespace {

// Zero-filled, and never of length 0: a count of 0 still allocates one element, so that null means
// only that memory ran out. The old pointer is overwritten, so the table must have been freed
// before.
template <typename T>
bool Make(T*& table, uint32_t n) {
    table = new (std::nothrow) T[n ? n : 1]();
    return table != nullptr;
}

// Nulling the pointer lets a release be repeated, and lets other methods test a table for
// presence.
template <typename T>
void Free(T*& table) {
    delete[] table;
    table = nullptr;
}

// One pixel of offset and gain; results beyond the pixel's range saturate (a bright pixel
// must not wrap round to a dark one).
template <typename P, bool UseOffset, bool UseGain>
__attribute__((always_inline)) inline void CalibrateRows(uint8_t* base, uint32_t width, uint32_t height,
                                                         const uint32_t* __restrict offset,
                                                         const float* __restrict gain) {
    // ~P(0) is computed as int and gives -1 for the narrow types; the cast brings it back to 0xFF
    // or 0xFFFF.
    constexpr P kTop = static_cast<P>(~P(0));
    // For 4-byte pixels the top, 4294967295, has no exact float and rounds up to 2^32.
    constexpr float kMax = static_cast<float>(kTop);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are packed, width pixels each with no padding, which matches the rowOffsets_ that
        // Open computes.
        P* __restrict row = reinterpret_cast<P*>(base) + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            if constexpr (sizeof(P) < 4) {
                // In signed 32 bits, without branches, so that the loop is vectorised: an offset
                // above the pixel's range takes every value to 0 as the pixel's top does.
                int32_t d = row[x];
                if (UseOffset) {
                    const uint32_t o = offset[x];
                    // Without the limit an offset of 0x80000000 or more would turn negative in the
                    // cast and brighten the pixel. With 2-byte pixels, a value of 100 and such an
                    // offset give 100 - 65535, which the next step raises to 0.
                    d -= static_cast<int32_t>(o < kTop ? o : kTop);
                    d = d > 0 ? d : 0;
                }
                if (!UseGain) {
                    row[x] = static_cast<P>(d);
                } else {
                    float g = static_cast<float>(d) * gain[x];
                    // Both limits come before the cast, since converting a float that the integer
                    // can't hold is undefined. Example for 2 bytes: pixel 50000, offset 1000, gain
                    // 1.5 gives 73500, stored as 65535.
                    g = g < kMax ? g : kMax;
                    g = g > 0.0f ? g : 0.0f;
                    row[x] = static_cast<P>(static_cast<int32_t>(g));
                }
                continue;
            }
            // 4-byte pixels only. Their values don't fit a signed 32-bit integer, so the offset is
            // compared before it is subtracted instead of testing the difference for its sign.
            uint32_t v = row[x];
            if (UseOffset) v = offset[x] <= v ? v - offset[x] : 0;
            if (!UseGain) {
                row[x] = static_cast<P>(v);
            } else {
                const float g = static_cast<float>(v) * gain[x];
                // The test is >= because kMax is 2^32 here, one more than the pixel can hold; a
                // product equal to it must not reach the cast.
                row[x] = g >= kMax ? static_cast<P>(~P(0)) : g > 0.0f ? static_cast<P>(g) : P(0);
            }
        }
    }
}

// Turns the two run-time flags into template constants, so that the pixel loop carries no test of
// them. The last branch applies gain without looking at useGain: callers must rule out both flags
// being off, as Calibrate does.
template <typename P>
__attribute__((always_inline)) inline void CalibrateAs(uint8_t* base, uint32_t width, uint32_t height,
                                                       const uint32_t* offset, const float* gain,
                                                       bool useOffset, bool useGain) {
    if (useOffset && useGain) CalibrateRows<P, true, true>(base, width, height, offset, gain);
    else if (useOffset) CalibrateRows<P, true, false>(base, width, height, offset, gain);
    else CalibrateRows<P, false, true>(base, width, height, offset, gain);
}

// The second half of a line from two source lines (the first may be the line itself).
template <typename P>
__attribute__((always_inline)) inline void Blend(P* dst, const P* s0, const P* s1, uint32_t from,
                                                 uint32_t to, float a, float f) {
    // Fractions are cut off, not rounded. 4-byte results go through 64 bits because they can
    // exceed the signed 32-bit range.
    auto convert = [](float v) {
        if constexpr (sizeof(P) < 4) return static_cast<P>(static_cast<int32_t>(v));
        else return static_cast<P>(static_cast<int64_t>(v));
    };
    // Narrow pixels go through signed 32 bits, which the vector units convert directly.
    auto wide = [](P v) {
        if constexpr (sizeof(P) < 4) return static_cast<float>(static_cast<int32_t>(v));
        else return static_cast<float>(v);
    };
    // Distinct lines never overlap; a line blended into itself is read where it is written.
    if (dst == s0) {
        // Reached when the shift is less than one line either way, so that the nearer source is
        // the line itself. __restrict promises the compiler that s1 is another line; RegisterLines
        // keeps that by taking s1 at least one line away from dst.
        P* __restrict d = dst;
        const P* __restrict n = s1;
        for (uint32_t x = from; x < to; ++x)
            d[x] = convert(wide(d[x]) * a + wide(n[x]) * f);
    } else {
        P* __restrict d = dst;
        const P* __restrict m = s0;
        const P* __restrict n = s1;
        for (uint32_t x = from; x < to; ++x)
            d[x] = convert(wide(m[x]) * a + wide(n[x]) * f);
    }
}

// Lines are visited in the order that reads each source line before it is written; `blend`
// makes one line's second half as Blend does.
template <typename P, typename BlendLine>
__attribute__((always_inline)) inline void RegisterLines(uint8_t* base, uint32_t width, uint32_t height,
                                                         float shift, BlendLine&& blend) {
    // The cast cuts toward zero, so frac carries the sign of shift. 2.25 gives whole 2 and frac
    // 0.25: line y becomes 0.75 of line y+2 plus 0.25 of line y+3. -1.5 gives whole -1 and frac
    // -0.5: line y becomes half of line y-1 plus half of line y-2.
    const int32_t whole = static_cast<int32_t>(shift);
    const float frac = shift - static_cast<float>(whole);
    // Columns below half are never touched. With an odd width the extra column goes to the second
    // half: width 5 shifts columns 2 to 4.
    const uint32_t half = width / 2;
    const int32_t h = static_cast<int32_t>(height);
    auto line = [&](int32_t y) { return reinterpret_cast<P*>(base) + static_cast<size_t>(y) * width; };
    // A later line's half is asked for while this one is blended: the processor's own
    // prefetch stops at every page, and each half lies on pages of its own.
    auto ask = [&](int32_t y) {
        // The look-ahead runs past the frame near its end, so lines outside are skipped before a
        // pointer to them is formed.
        if (y < 0 || y >= h) return;
        const char* p = reinterpret_cast<const char*>(line(y) + half);
        const char* const end = reinterpret_cast<const char*>(line(y) + width);
        for (; p < end; p += 64) __builtin_prefetch(p);
    };
    if (shift >= 0.0f) {
        for (int32_t y = 0; y + whole + 1 < h; ++y) {
            // Three lines beyond the farther source of this step.
            ask(y + whole + 4);
            blend(line(y), line(y + whole), line(y + whole + 1), half, width, 1.0f - frac, frac);
        }
    } else {
        const int32_t m = -whole;
        const float f = std::fabs(frac);
        for (int32_t y = h - 1; y - m - 1 >= 0; --y) {
            ask(y - m - 4);
            blend(line(y), line(y - m), line(y - m - 1), half, width, 1.0f - f, f);
        }
    }
}

template <typename P>
__attribute__((always_inline)) inline void RegisterAs(uint8_t* base, uint32_t width, uint32_t height, float shift) {
    RegisterLines<P>(base, width, height, shift,
                     [](P* d, const P* s0, const P* s1, uint32_t from, uint32_t to, float a, float f) {
                         Blend<P>(d, s0, s1, from, to, a, f);
                     });
}

// The 2-byte frames, the common case, have a build for wider vector units as well.
void Calibrate16(uint8_t* base, uint32_t w, uint32_t h, const uint32_t* o, const float* g, bool uo, bool ug) {
    CalibrateAs<uint16_t>(base, w, h, o, g, uo, ug);
}
void Register16(uint8_t* base, uint32_t w, uint32_t h, float shift) { RegisterAs<uint16_t>(base, w, h, shift); }
#ifdef KY_X86_DISPATCH
// The body is the same as Calibrate16; the target attribute alone lets the compiler use AVX2 for
// the inlined loops. A processor without AVX2 would fault here, so callers must ask KYHaveAvx2
// first.
__attribute__((target("avx2"))) void Calibrate16Avx2(uint8_t* base, uint32_t w, uint32_t h, const uint32_t* o,
                                                     const float* g, bool uo, bool ug) {
    CalibrateAs<uint16_t>(base, w, h, o, g, uo, ug);
}
// Blend of 2-byte pixels, 16 at a time. A word is made a float by its bits under 2^23's
// (2^23 + v, less 2^23: exact), and the words come back by a saturating pack, which changes
// nothing while a + f <= 1 keeps every result in 0..65535 (otherwise the plain form). The
// products and their sum are rounded as in Blend (no fused multiply-add).
__attribute__((target("avx2"))) void Blend16Avx2(uint16_t* dst, const uint16_t* s0, const uint16_t* s1,
                                                 uint32_t from, uint32_t to, float a, float f) {
    // Written as a negated condition so that a NaN weight, which fails every comparison, also
    // takes the plain form.
    if (!(a >= 0.0f && f >= 0.0f && a + f <= 1.0f)) return Blend<uint16_t>(dst, s0, s1, from, to, a, f);
    const simd::V256i exponent = simd::Fill16x16(0x4B00);
    const simd::V256f bias = simd::FillFx8(8388608.0f);
    const simd::V256f va = simd::FillFx8(a), vf = simd::FillFx8(f);
    const auto floats = [&](simd::V256i words, bool high) __attribute__((target("avx2"))) {
        // Each word becomes the low half of a 32-bit lane with 0x4B00 above it: word 5 gives
        // 0x4B000005, the float 8388613, and less the bias 5.0.
        const simd::V256i bits = high ? simd::InterleaveHigh16(words, exponent)
                                      : simd::InterleaveLow16(words, exponent);
        return simd::Sub(simd::AsF(bits), bias);
    };
    uint32_t x = from;
    for (; x + 16 <= to; x += 16) {
        // Both sources are loaded before the store, so dst may be the same line as s0.
        const simd::V256i m = simd::Load256(s0 + x);
        const simd::V256i n = simd::Load256(s1 + x);
        const simd::V256i low = simd::TruncFToI32x8(
                simd::Add(simd::Mul(floats(m, false), va), simd::Mul(floats(n, false), vf)));
        const simd::V256i high = simd::TruncFToI32x8(
                simd::Add(simd::Mul(floats(m, true), va), simd::Mul(floats(n, true), vf)));
        // The pack has to undo the split made by the two interleaves, so low must come before
        // high.
        simd::Store(dst + x, simd::PackSatU16(low, high));
    }
    // The remaining 0 to 15 pixels. From 500 to 1000, 31 blocks reach 996 and four pixels are left
    // for this call.
    Blend<uint16_t>(dst, s0, s1, x, to, a, f);
}
__attribute__((target("avx2"))) void Register16Avx2(uint8_t* base, uint32_t w, uint32_t h, float shift) {
    RegisterLines<uint16_t>(base, w, h, shift,
                            [](uint16_t* d, const uint16_t* s0, const uint16_t* s1, uint32_t from, uint32_t to,
                               float a, float f) { Blend16Avx2(d, s0, s1, from, to, a, f); });
}
__attribute__((target("avx512f,avx512bw"))) void Calibrate16Avx512(uint8_t* base, uint32_t w, uint32_t h,
                                                                  const uint32_t* o, const float* g, bool uo,
                                                                  bool ug) {
    CalibrateAs<uint16_t>(base, w, h, o, g, uo, ug);
}
// Uses the plain Blend, left to the compiler to vectorise, and not the hand-written 2-byte one.
__attribute__((target("avx512f,avx512bw"))) void Register16Avx512(uint8_t* base, uint32_t w, uint32_t h,
                                                                 float shift) {
    RegisterAs<uint16_t>(base, w, h, shift);
}
#endif

}  // namespace

// Returns 0 with all tables null if memory runs out. The frame address and the gain and offset
// switches are left as they were.
int CImageObject::Open(unsigned long width, unsigned long height, unsigned long bytesPerPixel) {
    width_ = static_cast<uint32_t>(width);
    height_ = static_cast<uint32_t>(height);
    bytesPerPixel_ = static_cast<uint32_t>(bytesPerPixel);
    if (!AllocateBuffer()) return 0;
    // Gain 1 and offset 0 change nothing, so columns that are never given a correction pass
    // through Calibrate with their values kept for 1- and 2-byte pixels.
    for (uint32_t x = 0; x < width_; ++x) {
        colOffsets_[x] = x * bytesPerPixel_;
        gain_[x] = 1.0f;
        offset_[x] = 0;
    }
    // Offsets are 32-bit byte counts, so the whole frame must stay below 4 GiB.
    for (uint32_t y = 0; y < height_; ++y) rowOffsets_[y] = y * width_ * bytesPerPixel_;
    return 1;
}

// All tables or none. The chain stops at the first failure; the tables not yet tried are null from
// the release above, so the clean-up can free the full set.
int CImageObject::AllocateBuffer() {
    ReleaseBuffer();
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
    if (y >= height_ || !rowOffsets_) return 0;
    return GetImageDataAddress() + rowOffsets_[y];
}

unsigned long CImageObject::GetPixel(unsigned long x, unsigned long y) const {
    return PixelAt(GetImageDataAddress(), x, y);
}

// Outside the frame, or with no frame, the result is 0xFFFFFFFF. A 4-byte pixel can hold that
// value too, so there it doesn't prove an error.
unsigned long CImageObject::PixelAt(uint64_t base, unsigned long x, unsigned long y) const {
    if (x >= width_ || y >= height_ || !base) return 0xFFFFFFFF;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(base) + rowOffsets_[y] + colOffsets_[x];
    switch (bytesPerPixel_) {
        case 1: return p[0];
        // Put together byte by byte, so no alignment is needed: bytes 0x34, 0x12 read as 0x1234.
        case 2: return static_cast<unsigned long>(p[0] | p[1] << 8);
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: return 0;
    }
}

// Keeps the low bytes of the value and doesn't saturate as Calibrate does: 0x12345 written to a
// 2-byte pixel is stored as 0x2345. Positions outside the frame are ignored.
void CImageObject::PutPixel(unsigned long x, unsigned long y, unsigned long value) {
    const uint64_t address = GetImageDataAddress();
    if (x >= width_ || y >= height_ || !address) return;
    uint8_t* p = reinterpret_cast<uint8_t*>(address) + rowOffsets_[y] + colOffsets_[x];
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

// The noise modes measure against stored averages: mode 1 needs mode 0 run before it on the same
// frame, and mode 3 needs mode 2. Testing rowAvg_ alone is enough, since the tables are allocated
// all together or not at all.
void CImageObject::DoStatistical(unsigned long mode) {
    if (!rowAvg_ || !width_ || !height_) return;
    const uint64_t base = GetImageDataAddress();  // one frame throughout
    switch (mode) {
        case 0:
            for (uint32_t y = 0; y < height_; ++y) {
                uint32_t lo = PixelAt(base, 0, y), hi = lo, sum = 0;
                for (uint32_t x = 0; x < width_; ++x) {
                    const uint32_t v = PixelAt(base, x, y);
                    lo = v < lo ? v : lo, hi = v > hi ? v : hi, sum += v;
                }
                // Integer division drops the fraction, and the noise is then taken around that
                // lowered average: pixels 1 and 2 average 1, and their noise is sqrt(0.5), about
                // 0.71.
                rowMin_[y] = lo, rowMax_[y] = hi, rowAvg_[y] = sum / width_;
            }
            break;
        case 1:
            for (uint32_t y = 0; y < height_; ++y) {
                float sum = 0.0f;
                for (uint32_t x = 0; x < width_; ++x) {
                    // A pixel below the average wraps round, but the square comes out right modulo
                    // 2^32 while the distance is under 65536: 98 against 100 gives 0xFFFFFFFE,
                    // whose square is 4.
                    const uint32_t d = PixelAt(base, x, y) - rowAvg_[y];
                    sum += static_cast<float>(d * d);
                }
                rowNoise_[y] = std::sqrt(sum / static_cast<float>(width_));
            }
            break;
        case 2:
            for (uint32_t x = 0; x < width_; ++x) {
                uint32_t lo = PixelAt(base, x, 0), hi = lo, sum = 0;
                for (uint32_t y = 0; y < height_; ++y) {
                    const uint32_t v = PixelAt(base, x, y);
                    lo = v < lo ? v : lo, hi = v > hi ? v : hi, sum += v;
                }
                colMin_[x] = lo, colMax_[x] = hi, colAvg_[x] = sum / height_;
            }
            break;
        case 3:
            for (uint32_t x = 0; x < width_; ++x) {
                float sum = 0.0f;
                for (uint32_t y = 0; y < height_; ++y) {
                    const uint32_t d = PixelAt(base, x, y) - colAvg_[x];
                    sum += static_cast<float>(d * d);
                }
                colNoise_[x] = std::sqrt(sum / static_cast<float>(height_));
            }
            break;
        default: break;
    }
}

// Overwrites the frame, so a second call on the same frame corrects it twice.
void CImageObject::Calibrate() {
    const uint64_t address = GetImageDataAddress();
    if ((!gainOn_ && !offsetOn_) || !address || !gain_) return;
    uint8_t* base = reinterpret_cast<uint8_t*>(address);
    const bool o = offsetOn_ != 0, g = gainOn_ != 0;
    switch (bytesPerPixel_) {
        case 1: CalibrateAs<uint8_t>(base, width_, height_, offset_, gain_, o, g); break;
        case 2:
#ifdef KY_X86_DISPATCH
            // The widest build is tried first, because processors with AVX-512 have AVX2 as well.
            if (KYHaveAvx512()) {
                Calibrate16Avx512(base, width_, height_, offset_, gain_, o, g);
                break;
            }
            if (KYHaveAvx2()) {
                Calibrate16Avx2(base, width_, height_, offset_, gain_, o, g);
                break;
            }
#endif
            Calibrate16(base, width_, height_, offset_, gain_, o, g);
            break;
        case 4: CalibrateAs<uint32_t>(base, width_, height_, offset_, gain_, o, g); break;
        default: break;
    }
}

// Moves the second half of the lines by shift lines, in place; a repeated call moves them again.
void CImageObject::DualRegister(float shift) {
    const uint64_t address = GetImageDataAddress();
    if (!address || !height_) return;
    uint8_t* base = reinterpret_cast<uint8_t*>(address);
    switch (bytesPerPixel_) {
        case 1: RegisterAs<uint8_t>(base, width_, height_, shift); break;
        case 2:
#ifdef KY_X86_DISPATCH
            if (KYHaveAvx512()) {
                Register16Avx512(base, width_, height_, shift);
                break;
            }
            if (KYHaveAvx2()) {
                Register16Avx2(base, width_, height_, shift);
                break;
            }
#endif
            Register16(base, width_, height_, shift);
            break;
        case 4: RegisterAs<uint32_t>(base, width_, height_, shift); break;
        default: break;
    }
}
