/*
 * Turns raw detector frames into 8-bit palette images and draws them stretched over a window. Open
 * sizes the buffers, the look-up table and two bitmap headers; after that, Display handles the
 * frame at the stored address. It derives a grey window from sampled pixels, refills the table if
 * the window or gamma moved, maps the pixels to indices and passes them to the device context. At
 * gamma 1, 16-bit pixels can bypass the table on wide vectors, whose results must stay equal to
 * it. The steps share the members without a lock, so calls on one object must not overlap.
 */
#include "detectors/KYControl/image/KYDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "detectors/KYControl/image/KYCpu.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/command/KYLog.h"
#include "platform/simd/Simd.h"
#include "platform/ui/Dc.h"
#include "platform/ui/WindowSurface.h"

namespace {

constexpr size_t kHeaderSize = 40;
// Applied to rows and columns alike, so the window rests on about one pixel in sixteen.
// SampledBounds relies on the value 4, since its mask keeps one 16-bit lane in every 64 bits.
constexpr int kSampleStep = 4;

uint8_t ColourByte(double c) {
    // Truncated toward zero, low 8 bits kept (negative values wrap).
    return static_cast<uint8_t>(static_cast<int>(c) & 0xFF);
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Entry v of the table at gamma 1: 255 × (v − low) / (high − low), truncated, computed
// exactly in integers; 0 below the window, 255 above.
inline uint8_t LinearIndex(unsigned long v, unsigned long low, unsigned long span) {
    // Testing against low first keeps the unsigned subtraction from wrapping. With low 1000 and
    // span 2000, v = 2000 gives 255 × 1000 / 2000 = 127, and v = 5000 is cut to x = 2000 and gives
    // 255. The span must not be 0; FillTable returns early for an empty window.
    if (v <= low) return 0;
    const unsigned long x = std::min(v - low, span);
    return static_cast<uint8_t>(255ull * x / span);
}

#ifdef KY_X86_DISPATCH
#define KY_DISPLAY_AVX2 1
#endif
#ifdef KY_DISPLAY_AVX2

bool HaveAvx2() { return KYHaveAvx2(); }
bool HaveAvx512() { return KYHaveAvx512(); }

// floor(255 x / d) on 16-bit lanes for x ≤ d, 256 ≤ d < 2^16: q0 = (x × M) >> 16 with
// M = ceil(255 × 2^16 / d) is q or q + 1; it is q + 1 exactly when q0 × d > 255 x, which the
// high and low halves of the two products decide.
struct LinearDivisor {
    uint16_t low, span, magic;
    // A span of 256 is the smallest whose magic fits 16 bits: 255 × 65536 / 256 = 65280, whereas
    // 255 would give 65536. MapFrame checks the range before it builds a divisor.
    explicit LinearDivisor(unsigned long l, unsigned long d)
        : low(static_cast<uint16_t>(l)),
          span(static_cast<uint16_t>(d)),
          magic(static_cast<uint16_t>((255ul * 65536ul + d - 1) / d)) {}
};

__attribute__((target("avx2"))) inline simd::V256i Map16Avx2(const uint16_t* in,
                                                             const LinearDivisor& k) {
    const simd::V256i v = simd::Load256(in);
    // Saturating subtraction makes pixels below the window 0, and the minimum cuts those above it
    // to the span, which maps to 255. Both ends thus agree with LinearIndex.
    const simd::V256i x = simd::MinU16(simd::SubSatU16(v, simd::Fill16x16(short(k.low))),
                                       simd::Fill16x16(short(k.span)));
    // The estimate can be one too high. With span 65535 the magic is 256, so x = 65534 gives q0 =
    // 255, although 255 × 65534 / 65535 truncates to 254. The high halves of both products are
    // then 254, and the low halves, 65281 against 65026, reveal the surplus.
    const simd::V256i q0 = simd::MulHighU16(x, simd::Fill16x16(short(k.magic)));
    const simd::V256i c255 = simd::Fill16x16(255), d = simd::Fill16x16(short(k.span));
    const simd::V256i aLo = simd::MulLowI16(x, c255), aHi = simd::MulHighU16(x, c255);
    const simd::V256i bLo = simd::MulLowI16(q0, d), bHi = simd::MulHighU16(q0, d);
    // AVX2 compares 16-bit lanes only as signed numbers, so the top bit of both low halves is
    // flipped to get unsigned order. The high halves are at most 254 and need no flip.
    const simd::V256i flip = simd::Fill16x16(short(0x8000));
    const simd::V256i loGreater = simd::GreaterI16(simd::Xor(bLo, flip), simd::Xor(aLo, flip));
    const simd::V256i greater =
            simd::Or(simd::GreaterI16(bHi, aHi), simd::And(simd::Equal16(bHi, aHi), loGreater));
    // A true lane of the comparison holds −1, so adding it takes the surplus one off.
    return simd::AddI16(q0, greater);
}

// Maps whole groups of 32 pixels and returns how many were done; the caller takes up to 31
// remaining pixels through the table.
__attribute__((target("avx2"))) size_t MapLinearAvx2(const uint16_t* in, uint8_t* out, size_t n,
                                                     const LinearDivisor& k) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const simd::V256i bytes = simd::PackSatU8(Map16Avx2(in + i, k), Map16Avx2(in + i + 16, k));
        // The pack works within each 128-bit half and leaves the quarters in the order 0, 2, 1, 3;
        // the permutation puts the pixels back in sequence.
        simd::Store(out + i, simd::Permute64<0xD8>(bytes));
    }
    return i;
}

__attribute__((target("avx512f,avx512bw"))) size_t MapLinearAvx512(const uint16_t* in, uint8_t* out, size_t n,
                                                                    const LinearDivisor& k) {
    const simd::V512i low = simd::Fill16x32(short(k.low)), d = simd::Fill16x32(short(k.span));
    const simd::V512i magic = simd::Fill16x32(short(k.magic)), c255 = simd::Fill16x32(255);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const simd::V512i v = simd::Load512(in + i);
        const simd::V512i x = simd::MinU16(simd::SubSatU16(v, low), d);
        const simd::V512i q0 = simd::MulHighU16(x, magic);
        const simd::V512i aLo = simd::MulLowI16(x, c255), aHi = simd::MulHighU16(x, c255);
        const simd::V512i bLo = simd::MulLowI16(q0, d), bHi = simd::MulHighU16(q0, d);
        // AVX-512 has unsigned compares that yield a mask, so neither the sign flip nor the −1
        // trick of the AVX2 version is needed.
        const simd::Mask32 greater = simd::GreaterMaskU16(bHi, aHi) |
                                     (simd::EqualMask16(bHi, aHi) & simd::GreaterMaskU16(bLo, aLo));
        const simd::V512i q = simd::MaskedSubI16(q0, greater, q0, simd::Fill16x32(1));
        simd::Store(out + i, simd::I16ToI8x32(q));
    }
    return i;
}
// The largest and smallest of every fourth pixel of every fourth row from row `first` on
// (width a multiple of 16).
__attribute__((target("avx2"))) void SampledBounds(const uint16_t* rows, size_t width, size_t first, size_t height,
                                                   uint16_t* largest, uint16_t* smallest) {
    // Lanes outside the sample are forced to 0 for the maximum and to 0xFFFF for the minimum,
    // values that cannot change either result. The bounds passed in seed both vectors, so earlier
    // samples still count.
    const simd::V256i samples = simd::Fill64x4(0xFFFF);  // lanes 0, 4, 8 and 12
    simd::V256i hi = simd::Fill16x16(short(*largest));
    simd::V256i lo = simd::Fill16x16(short(*smallest));
    for (size_t y = first; y < height; y += kSampleStep) {
        const uint16_t* row = rows + y * width;
        for (size_t x = 0; x < width; x += 16) {
            const simd::V256i v = simd::Load256(row + x);
            hi = simd::MaxU16(hi, simd::And(v, samples));
            lo = simd::MinU16(lo, simd::Or(v, simd::Xor(samples, simd::Fill16x16(-1))));
        }
    }
    alignas(32) uint16_t h[16], l[16];
    simd::StoreAligned(h, hi);
    simd::StoreAligned(l, lo);
    for (int i = 0; i < 16; ++i) {
        *largest = std::max(*largest, h[i]);
        *smallest = std::min(*smallest, l[i]);
    }
}
#endif

}  // namespace

CKYDisplay::CKYDisplay() = default;

CKYDisplay::~CKYDisplay() {
    if (opened_) Close();
}

// Limits gamma to 0.1 through 4. The next Display sees the change, because FillTable compares
// gamma with the value it last used. Open puts gamma back to 1, so a wanted value has to be set
// after it.
void CKYDisplay::PutGammaVal(float gamma) {
    gamma_ = gamma > 4.0f ? 4.0f : gamma < 0.1f ? 0.1f : gamma;
}

int CKYDisplay::Open(unsigned long width, unsigned long height, unsigned long pixelBits, HWND window,
                     int palette) {
    lastError_ = 0;
    // An open display keeps its geometry and palette and reports success; new parameters need a
    // Close first.
    if (opened_) return 1;
    width_ = width;
    height_ = height;
    pixelBits_ = pixelBits;
    window_ = window;
    try {
        display_.assign(width_ * height_, 0);
        // A width of 510 gives a stride of 512, while 512 stays as it is; Display compares the two
        // to choose the drawing path.
        flippedStride_ = (width_ + 3) & ~size_t(3);  // bitmap rows are whole 32-bit words
        flipped_.assign(flippedStride_ * height_, 0);
        // CreateLUT reports a failed allocation by its result, which is thrown here so that one
        // handler releases whatever had been allocated.
        if (!CreateLUT() || !CreateBMI(palette)) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        lastError_ = KY_PACKET_MEMORY_FAILED;
        KYGlobalLog().Log(CLog::kError, KYErrorMessage(22));
        Close();
        return 0;
    }
    // No DirectDraw on this system: the window's device context draws every frame.
    KYGlobalLog().Log(CLog::kWarning, "DDraw failed starting");
    surface_ = std::make_unique<ui::WindowSurface>();
    // Without a window the display still opens, and Display computes the 8-bit frame without
    // drawing it.
    if (window_) surface_->Attach(window_);
    opened_ = 1;
    return 1;
}

// The caller's pixel address and the geometry members are kept. Display does nothing until the
// next Open, which allocates the buffers anew.
void CKYDisplay::Close() {
    opened_ = 0;
    surface_.reset();
    display_ = {};
    flipped_ = {};
    bmi_ = {};
    bmiTopDown_ = {};
    lut_ = {};
}

// Derives the value range and pixel size from the bit depth and opens the window fully. The table
// has one entry per value, 16384 for 14 bits; a depth not listed is treated as 16 bits.
bool CKYDisplay::CreateLUT() {
    gamma_ = 1.0f;
    low_ = 0;
    switch (pixelBits_) {
    case 8: maxValue_ = 255, bytesPerPixel_ = 1; break;
    case 10: maxValue_ = 1023, bytesPerPixel_ = 2; break;
    case 12: maxValue_ = 4095, bytesPerPixel_ = 2; break;
    case 14: maxValue_ = 16383, bytesPerPixel_ = 2; break;
    case 20: maxValue_ = 0xFFFFF, bytesPerPixel_ = 4; break;
    default: maxValue_ = 65535, bytesPerPixel_ = 2; break;
    }
    high_ = maxValue_;
    try {
        lut_.assign(maxValue_ + 1, 0);
    } catch (const std::bad_alloc&) {
        try {  // one more attempt
            lut_.assign(maxValue_ + 1, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // An impossible key: gamma is limited to at least 0.1 and so never equals −1, which makes the
    // first FillTable run whatever the window is.
    tableLow_ = 1, tableHigh_ = 0, tableGamma_ = -1;
    return true;
}

// Builds a 40-byte bitmap header for 8-bit uncompressed pixels, followed by 256 colours. Palette
// numbers other than 1 to 4 leave the grey ramp b = g = r = i.
bool CKYDisplay::CreateBMI(int palette) {
    bmi_.assign(kHeaderSize + 256 * 4, 0);
    uint8_t* h = bmi_.data();
    Put32(h, kHeaderSize);
    Put32(h + 4, static_cast<uint32_t>(width_));
    Put32(h + 8, static_cast<uint32_t>(height_));
    Put16(h + 12, 1);
    Put16(h + 14, 8);
    Put32(h + 16, 0);
    Put32(h + 20, static_cast<uint32_t>(width_ * height_));
    Put32(h + 32, 256);
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        double b = i, g = i, r = i;
        switch (palette) {
        case 1:
            // The sines go below zero for part of the range; ColourByte wraps those values instead
            // of clamping them, which is part of how this palette looks.
            b = 255 * std::sin(6.283 * t + 0.5235833333333334);
            g = 255 * std::sin(6.283 * t + 0.785375);
            r = 255 * std::sin(6.283 * t + 1.57075);
            break;
        case 2: {
            const double x = 5.6547 * i;
            b = 255 * std::cos(x + 0.2);
            g = 255 * std::cos(x + 0.1);
            r = 255 * std::cos(x);
            break;
        }
        case 3:
            // Red rises first and is full at a third of the range, green follows from 0.3 and blue
            // from 0.75, so the colours run from black through red and yellow to white.
            b = t > 0.75 ? 255 * 4 * (t - 0.75) : 0;
            g = t > 0.3 ? 255 * std::min(3 * (t - 0.3), 1.0) : 0;
            r = 255 * std::min(3 * t, 1.0);
            break;
        case 4:
            // Runs from dark blue through cyan, yellow and red to dark red, the pieces meeting at
            // the same colour. Index 0 has blue 255 × 4 × 0.125 = 127, and index 255 has red 127.
            if (t <= 0.125) {
                b = 255 * 4 * (t + 0.125), g = r = 0;
            } else if (t <= 0.375) {
                b = 255, g = 255 * 4 * (t - 0.125), r = 0;
            } else if (t <= 0.625) {
                b = 255 * -4 * (t - 0.625), g = 255, r = 255 * 4 * (t - 0.375);
            } else if (t <= 0.875) {
                b = 0, g = 255 * -4 * (t - 0.875), r = 255;
            } else {
                b = g = 0, r = 255 * -4 * (t - 1.125);
            }
            break;
        default: break;
        }
        uint8_t* q = h + kHeaderSize + 4 * i;
        // Bitmap colour entries are stored blue, green, red and a reserved zero.
        q[0] = ColourByte(b);
        q[1] = ColourByte(g);
        q[2] = ColourByte(r);
        q[3] = 0;
    }
    bmiTopDown_ = bmi_;
    Put32(bmiTopDown_.data() + 8, static_cast<uint32_t>(-static_cast<int32_t>(height_)));
    return true;
}

// Rows are taken as packed without padding, and x and y must lie inside the frame. The copy
// through memcpy puts no alignment demand on the caller's data.
unsigned long CKYDisplay::GetPixValue(unsigned x, unsigned y) const {
    const size_t at = (static_cast<size_t>(y) * width_ + x) * bytesPerPixel_;
    switch (bytesPerPixel_) {
    case 1: return data_[at];
    case 2: {
        uint16_t v;
        std::memcpy(&v, data_ + at, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, data_ + at, 4);
        return v;
    }
    default: return 0;
    }
}

void CKYDisplay::AutoSetWindowing() {
    unsigned long largest = 0, smallest = maxValue_;
    // The else matters: a sample that raises the largest is not tried as the smallest. The loops
    // below must keep this result for 16-bit frames.
    auto sample = [&](unsigned long v) {
        if (v > largest)
            largest = v;
        else if (v < smallest)
            smallest = v;
    };
    if (bytesPerPixel_ == 2) {
        // A sample that raises the largest cannot lower the smallest once any sample has been
        // compared with it; so past the first run of rising samples the two are a plain
        // maximum and minimum, which wide vectors take row by row.
        const auto* rows = reinterpret_cast<const uint16_t*>(data_);
        size_t y = 0, x = 0;
        bool rising = true;
        for (; y < height_ && rising; y += kSampleStep) {
            for (x = 0; x < width_; x += kSampleStep) {
                const unsigned long v = rows[y * width_ + x];
                if (v <= largest) {
                    rising = false;
                    break;
                }
                largest = v;
            }
            if (!rising) break;
        }
        if (!rising) {
            // The break left y and x at the first sample that did not rise, so the scan resumes
            // with that very pixel.
            for (; x < width_; x += kSampleStep) sample(rows[y * width_ + x]);  // the rest of its row
            uint16_t hi = static_cast<uint16_t>(largest), lo = static_cast<uint16_t>(std::min(smallest, 0xFFFFul));
#ifdef KY_DISPLAY_AVX2
            if (HaveAvx2() && width_ % 16 == 0) {
                SampledBounds(rows, width_, y + kSampleStep, height_, &hi, &lo);
                // Marks all rows as done, so the scalar loop below has nothing left.
                y = height_;
            }
#endif
            for (y += kSampleStep; y < height_; y += kSampleStep)
                for (size_t c = 0; c < width_; c += kSampleStep) {
                    const uint16_t v = rows[y * width_ + c];
                    hi = std::max(hi, v);
                    lo = std::min(lo, v);
                }
            largest = hi;
            smallest = std::min<unsigned long>(smallest, lo);
        }
    } else {
        for (unsigned y = 0; y < height_; y += kSampleStep)
            for (unsigned x = 0; x < width_; x += kSampleStep) sample(GetPixValue(x, y));
    }
    // A margin of 128 is added on each side and limited to the value range. A flat frame of 500
    // gets the window 372 to 628 and shows as 255 × 128 / 256 = 127. The second test catches
    // pixels above the range, for which the unsigned subtraction would wrap.
    high_ = maxValue_ - largest < 128 || largest > maxValue_ ? maxValue_ : largest + 128;
    low_ = smallest < 128 ? 0 : smallest - 128;
    FillTable();
}

void CKYDisplay::FillTable() {
    if (low_ == tableLow_ && high_ == tableHigh_ && gamma_ == tableGamma_) return;
    tableLow_ = low_, tableHigh_ = high_, tableGamma_ = gamma_;
    // An empty window has no slope, so every entry becomes mid grey; this also avoids dividing by
    // a zero span below.
    if (low_ >= high_) {
        std::memset(lut_.data(), 127, lut_.size());
        return;
    }
    const double span = static_cast<double>(high_ - low_);
    // Keeps the fill inside the table. Entries below low become 0, the window gets the curve, and
    // whatever lies beyond top becomes 255.
    const size_t top = std::min<size_t>(high_, maxValue_);
    std::memset(lut_.data(), 0, std::min<size_t>(low_, lut_.size()));
    for (size_t v = low_; v <= top; ++v) {
        if (gamma_ == 1.0f) {
            lut_[v] = LinearIndex(v, low_, high_ - low_);
        } else {
            const double ratio = static_cast<double>(v - low_) / span;
            // A gamma above 1 darkens the middle: halfway through the window, gamma 2 gives 255 ×
            // 0.25 = 63.
            lut_[v] = static_cast<uint8_t>(255 * std::pow(ratio, static_cast<double>(gamma_)));
        }
    }
    if (top + 1 < lut_.size()) std::memset(lut_.data() + top + 1, 255, lut_.size() - top - 1);
}

void CKYDisplay::MapFrame() {
    const size_t n = width_ * height_;
    uint8_t* out = display_.data();
    const uint8_t* table = lut_.data();
    // 8-bit pixels already are palette indices and are copied unchanged, so window and gamma have
    // no effect on them.
    if (bytesPerPixel_ == 1) {
        std::memcpy(out, data_, n);
    } else if (bytesPerPixel_ == 2) {
        const auto* in = reinterpret_cast<const uint16_t*>(data_);
        size_t done = 0;
#ifdef KY_DISPLAY_AVX2
        // Gamma 1 is a straight line: computed on wide vectors, the same values as the table.
        if (gamma_ == 1.0f && high_ <= 0xFFFF && low_ + 256 <= high_) {
            // The guard above keeps low and span within 16 bits and the span at 256 or more, as
            // LinearDivisor requires. Whatever the vector loop leaves over continues through the
            // table from done.
            const LinearDivisor k(low_, high_ - low_);
            if (HaveAvx512())
                done = MapLinearAvx512(in, out, n, k);
            else if (HaveAvx2())
                done = MapLinearAvx2(in, out, n, k);
        }
#endif
        if (maxValue_ == 65535) {
            for (size_t i = done; i < n; ++i) out[i] = table[in[i]];
        } else {
            // A 16-bit word can exceed the range of a 10, 12 or 14-bit detector and would index
            // past the table, so it is shown as 255, as on the vector path.
            const uint16_t top = static_cast<uint16_t>(maxValue_);
            for (size_t i = done; i < n; ++i) out[i] = in[i] > top ? 255 : table[in[i]];
        }
    } else {
        const auto* in = reinterpret_cast<const uint32_t*>(data_);
        for (size_t i = 0; i < n; ++i) out[i] = in[i] > maxValue_ ? 255 : table[in[i]];
    }
}

void CKYDisplay::InvertDisplayImg() {
    for (size_t y = 0; y < height_; ++y)
        std::memcpy(flipped_.data() + (height_ - 1 - y) * flippedStride_, display_.data() + y * width_, width_);
}

// The window must be set before the mapping, which reads both it and the table. The pixel data is
// read in both steps and has to stay valid and unchanged until they are done.
void CKYDisplay::Display() {
    if (!opened_ || !data_) return;
    AutoSetWindowing();
    MapFrame();
    // Rows of whole 32-bit words are drawn as they are, top row first (the header with a
    // negative height says so); other widths go through the padded bottom-up copy.
    const bool topDown = flippedStride_ == width_;
    if (!topDown) InvertDisplayImg();
    if (!surface_ || !surface_->Attached()) return;
    RECT client{};
    if (CDC* dc = surface_->BeginDraw(&client)) {
        const uint8_t* header = topDown ? bmiTopDown_.data() : bmi_.data();
        dc->StretchDIBits(0, 0, client.right - client.left + 1, client.bottom - client.top + 1, 0, 0,
                          static_cast<int>(width_), static_cast<int>(height_), topDown ? display_.data() : flipped_.data(),
                          reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
        surface_->EndDraw();
    }
}
