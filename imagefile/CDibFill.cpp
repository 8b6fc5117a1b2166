// Display conversion: 16-bit (and other) pixels to the palette indices of a CDib.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "Base/CpuFeatures.h"
#include "imagefile/CDib.h"
#include "platform/simd/Simd.h"

namespace {

// Gain and offset of the level mapping, single precision as the display has always used.
struct Mapping {
    float gain;
    float offset;
    bool twoRange;
    uint16_t threshold;  // two-range threshold t
    int upperDivisor;    // 65535 - t, at least 1
};

// Two-range threshold t of a divider in percent; outside 0..100 (or NaN) it is held at the ends.
uint16_t Threshold(double divider) {
    const double t = divider * 65535.0 / 100.0;
    if (!(t > 0.0)) return 0;
    return static_cast<uint16_t>(std::min(t, 65535.0));
}

Mapping MakeMapping(double scale, double brightness, double contrast, double intensityLo,
                    bool twoRange, double divider) {
    Mapping m;
    const float k = static_cast<float>(contrast) * 0.02f;
    m.gain = k * k * static_cast<float>(scale);
    m.offset = 245.0f - static_cast<float>(brightness) * 0.02f * 245.0f +
               static_cast<float>(intensityLo) * m.gain;
    m.twoRange = twoRange;
    m.threshold = Threshold(divider);
    m.upperDivisor = std::max(65535 - int(m.threshold), 1);
    return m;
}

// Level of a value, truncated and clamped to 0..top; NaN gives 0.
inline int LevelOf(float x, int top) {
    if (!(x > 0.0f)) return 0;
    if (x >= float(top)) return top;
    return static_cast<int>(x);
}

inline int LevelOf(double x, int top) {
    if (!(x > 0.0)) return 0;
    if (x >= double(top)) return top;
    return static_cast<int>(x);
}

inline uint8_t Index16(const uint8_t* levels, uint16_t v, const Mapping& m) {
    const float x = float(v) * m.gain - m.offset;
    if (!m.twoRange) return levels[LevelOf(x, 219)];
    if (v < m.threshold) return levels[LevelOf(x, 179)];
    const int level = (int(v) - int(m.threshold)) * 40 / m.upperDivisor + 180;
    return levels[std::min(level, 219)];
}

// Overlay palette index, or -1 where the overlay is empty.
template <typename T>
inline int OverlayIndex(T o) {
    if constexpr (std::is_floating_point_v<T>) {
        if (o == 0 || std::isnan(o)) return -1;
        if (!std::isfinite(o)) return 10;
        return int(int64_t(std::fmod(std::trunc(double(o)), 16.0)) & 15) + 10;
    } else {
        if (o == 0) return -1;
        return int(o & 15) + 10;
    }
}

template <typename T>
inline uint8_t IndexOf(const uint8_t* levels, T v, const Mapping& m) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return Index16(levels, v, m);
    } else if constexpr (std::is_same_v<T, double>) {
        return levels[LevelOf(double(m.gain) * v - double(m.offset), 219)];
    } else {
        return levels[LevelOf(float(v) * m.gain - m.offset, 219)];
    }
}

// +1 when the level table's entries rise by one from entry 0 (the linear curve), -1 when
// they fall by one (inverted), else 0: then a level's index is entry 0 plus or minus it.
int LinearStep(const uint8_t* levels) {
    for (int step : {1, -1}) {
        int i = 1;
        while (i < DIB_DISPLAY_LEVELS && int(levels[i]) == int(levels[0]) + step * i) ++i;
        if (i == DIB_DISPLAY_LEVELS) return step;
    }
    return 0;
}

// Levels of eight values: v x gain - offset in single precision, a multiplication and a
// subtraction as the scalar form does them (no fused step), truncated and held to 0..219;
// max gives 0 for NaN as the scalar comparison does.
__attribute__((target("avx2"), always_inline)) inline simd::V256i
Levels8(simd::V256i v, simd::V256f gain, simd::V256f offset) {
    const simd::V256f x = simd::Sub(simd::Mul(simd::I32ToFx8(v), gain), offset);
    const simd::V256f held = simd::Min(simd::Max(x, simd::ZeroFx8()), simd::FillFx8(219.0f));
    return simd::TruncFToI32x8(held);
}

// One row of the linear curve (Step +1 or -1) without two ranges, 32 pixels at a time, in
// arithmetic only. Returns the first pixel not done.
template <int Step>
__attribute__((target("avx2"))) int LinearRow256(const uint16_t* from, uint8_t* out, int n,
                                                 const Mapping& m, uint8_t first) {
    const simd::V256f gain = simd::FillFx8(m.gain), offset = simd::FillFx8(m.offset);
    const simd::V256i base = simd::Fill8x32(static_cast<char>(first));
    const simd::V256i order = simd::Lanes32x8(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const simd::V256i a = simd::Load256(from + x);
        const simd::V256i b = simd::Load256(from + x + 16);
        const simd::V256i l0 = Levels8(simd::U16ToI32x8(simd::Low(a)), gain, offset);
        const simd::V256i l1 = Levels8(simd::U16ToI32x8(simd::Half<1>(a)), gain, offset);
        const simd::V256i l2 = Levels8(simd::U16ToI32x8(simd::Low(b)), gain, offset);
        const simd::V256i l3 = Levels8(simd::U16ToI32x8(simd::Half<1>(b)), gain, offset);
        // The packs work within 128-bit lanes: groups of four pixels come out as 0, 2, 4, 6,
        // 1, 3, 5, 7 and are put back in order.
        const simd::V256i bytes = simd::Permute32(
                simd::PackSatU8(simd::PackSatI16(l0, l1), simd::PackSatI16(l2, l3)), order);
        const simd::V256i index = Step > 0 ? simd::AddI8(base, bytes) : simd::SubI8(base, bytes);
        simd::Store(out + x, index);
    }
    return x;
}

// The table of every 16-bit value's index without two ranges, the levels eight at a time.
__attribute__((target("avx2"))) void FillTable256(uint8_t* table, const uint8_t* levels,
                                                  const Mapping& m) {
    const simd::V256f gain = simd::FillFx8(m.gain), offset = simd::FillFx8(m.offset);
    simd::V256i v = simd::Lanes32x8(0, 1, 2, 3, 4, 5, 6, 7);
    alignas(32) int32_t level[8];
    for (int first = 0; first < 65536; first += 8) {
        simd::StoreAligned(level, Levels8(v, gain, offset));
        for (int i = 0; i < 8; ++i) table[first + i] = levels[level[i]];
        v = simd::AddI32(v, simd::Fill32x8(8));
    }
}

// The overlay of 16-bit images is read as signed 16-bit values.
template <typename T>
using OverlayType = std::conditional_t<std::is_same_v<T, uint16_t>, int16_t, T>;

struct RegionTarget {
    uint8_t* bits;
    int rowLength;
    int rows;
};

// A conversion of at least this many 16-bit pixels first maps every value once.
constexpr int64_t kTableFrom = 4 * 65536;

void FillTable16(uint8_t* table, const uint8_t* levels, const Mapping& m) {
    if (!m.twoRange && HasAvx2()) return FillTable256(table, levels, m);
    for (int v = 0; v < 65536; ++v) table[v] = Index16(levels, static_cast<uint16_t>(v), m);
}

// table: the level of every 16-bit value, or null to compute each pixel's. linearStep: that
// of the level table where rows without an overlay are to be computed in vectors, else 0.
template <typename T>
void CopyRegion(const RegionTarget& to, const void* pixelData, const void* overlayData,
                const dib::Rect& r, size_t lineLength, bool packed, const uint8_t* levels,
                const Mapping& m, const uint8_t* table = nullptr, int linearStep = 0) {
    const T* pixels = static_cast<const T*>(pixelData);
    const auto* overlay = static_cast<const OverlayType<T>*>(overlayData);
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    // Columns and lines that have no place in the bitmap, or no pixels, are left out.
    const int firstX = std::max(r.left, 0);
    const int endX = std::min(r.left + W, to.rowLength);
    const int lines = std::min(H, to.rows);
    if (packed) lineLength = size_t(W);
    for (int dy = !packed && r.top < 0 ? -r.top : 0; dy < lines; ++dy) {
        const size_t line = packed ? size_t(dy) : size_t(r.top + dy);
        uint8_t* row = to.bits + size_t(to.rows - 1 - dy) * size_t(to.rowLength);
        if constexpr (std::is_same_v<T, uint16_t>) {
            if (linearStep != 0 && !overlay) {
                const T* from =
                        pixels + line * lineLength + size_t(packed ? firstX - r.left : firstX);
                uint8_t* out = row + firstX;
                const int n = endX - firstX;
                int x = linearStep > 0 ? LinearRow256<1>(from, out, n, m, levels[0])
                                       : LinearRow256<-1>(from, out, n, m, levels[0]);
                for (; x < n; ++x) out[x] = Index16(levels, from[x], m);
                continue;
            }
            // The common redraw: every value through the table, nothing laid over it.
            if (table && !overlay) {
                const T* from = pixels + line * lineLength + size_t(packed ? firstX - r.left : firstX);
                uint8_t* out = row + firstX;
                const int n = endX - firstX;
                int x = 0;
                for (; x + 4 <= n; x += 4) {
                    out[x] = table[from[x]];
                    out[x + 1] = table[from[x + 1]];
                    out[x + 2] = table[from[x + 2]];
                    out[x + 3] = table[from[x + 3]];
                }
                for (; x < n; ++x) out[x] = table[from[x]];
                continue;
            }
        }
        for (int x = firstX; x < endX; ++x) {
            const size_t at = line * lineLength + size_t(packed ? x - r.left : x);
            int index = overlay ? OverlayIndex(overlay[at]) : -1;
            if (index >= 0)
                row[x] = static_cast<uint8_t>(index);
            else if constexpr (std::is_same_v<T, uint16_t>)
                row[x] = table ? table[pixels[at]] : IndexOf(levels, pixels[at], m);
            else
                row[x] = IndexOf(levels, pixels[at], m);
        }
    }
}

// The pixels of a rotated fit: bitmap rows that each show one source column, the column's
// running sum going down from the last column, and along each row the positions that show
// the source lines of a running sum going up from line 0.
struct FitRows {
    uint8_t* bits;
    int rowLength;  // of the bitmap
    int firstRow, rows;
    int firstColumn;  // bitmap column of position 0
    bool mirrored;    // positions run to the left
    int positions;
    double step;
    int W, H;  // of the source rectangle
};

// In tiles of a chunk of rows by 64 positions: position by position the source line is read
// along its length (the rows' columns run through it) into a column of a small block, whose
// rows then go out to the bitmap whole; written straight, the column's bytes, a row length
// apart, crowd into few cache sets (a power of two apart, into a handful). index(at) gives
// the pixel at an offset from the rectangle's first pixel. The sums run as the plain walk has
// them: the rows' sum on from chunk to chunk, the positions' sum from 0 for every row.
template <bool Mirrored, typename Index>
void FillFit(const FitRows& f, size_t stride, Index index) {
    constexpr int kChunkRows = 256, kTile = 64;
    alignas(64) uint8_t block[kChunkRows][kTile];
    int32_t column[kChunkRows];
    double rowSum = 0.0;
    for (int r0 = 0; r0 < f.rows; r0 += kChunkRows) {
        const int rows = std::min(kChunkRows, f.rows - r0);
        for (int i = 0; i < rows; ++i, rowSum += f.step)
            column[i] = std::clamp(static_cast<int>(f.W - 1 - rowSum), 0, f.W - 1);
        uint8_t* first = f.bits + size_t(f.firstRow + r0) * size_t(f.rowLength);
        double lineSum = 0.0;
        for (int p0 = 0; p0 < f.positions; p0 += kTile) {
            const int count = std::min(kTile, f.positions - p0);
            for (int j = 0; j < count; ++j, lineSum += f.step) {
                const size_t line = size_t(std::min(static_cast<int>(lineSum), f.H - 1)) * stride;
                const int q = Mirrored ? kTile - 1 - j : j;
                for (int i = 0; i < rows; ++i) block[i][q] = index(line + size_t(column[i]));
            }
            const int from = Mirrored ? kTile - count : 0;
            uint8_t* out =
                    first + (Mirrored ? f.firstColumn - p0 - (count - 1) : f.firstColumn + p0);
            for (int i = 0; i < rows; ++i, out += f.rowLength) {
                if (count == kTile)
                    std::memcpy(out, block[i], kTile);
                else
                    std::memcpy(out, block[i] + from, size_t(count));
            }
        }
    }
}

template <typename Index>
void FillFit(const FitRows& f, size_t stride, Index index) {
    if (f.mirrored)
        FillFit<true>(f, stride, index);
    else
        FillFit<false>(f, stride, index);
}

}  // namespace

const uint8_t* CDib::Table16(int64_t pixels, const void* mapping) {
    if (pixels < kTableFrom) return nullptr;
    if (!table16_) table16_.reset(new (std::nothrow) uint8_t[65536]);
    if (!table16_) return nullptr;  // each pixel is then mapped on its own
    FillTable16(table16_.get(), levels_, *static_cast<const Mapping*>(mapping));
    return table16_.get();
}

uint8_t TwoRangeLevel(const uint8_t* levelTable, uint16_t value, float gain, float offset,
                      double divider) {
    Mapping m;
    m.gain = gain;
    m.offset = offset;
    m.twoRange = true;
    m.threshold = Threshold(divider);
    m.upperDivisor = std::max(65535 - int(m.threshold), 1);
    return Index16(levelTable, value, m);
}

void CDib::FillRotated(const void* pixels, const void* overlay, int pixelType,
                       const dib::Rect& rect, int lineLength, double brightness, double contrast,
                       double intensityLo, int /*scaleMode*/, double /*scale*/, bool twoRange,
                       double divider) {
    FillRotatedImpl(pixels, overlay, pixelType, rect, lineLength, brightness, contrast, intensityLo,
                    twoRange, divider, false);
}

void CDib::FillRotatedMirrored(const void* pixels, const void* overlay, int pixelType,
                               const dib::Rect& rect, int lineLength, double brightness,
                               double contrast, double intensityLo, int /*scaleMode*/,
                               double /*scale*/, bool twoRange, double divider) {
    FillRotatedImpl(pixels, overlay, pixelType, rect, lineLength, brightness, contrast, intensityLo,
                    twoRange, divider, true);
}

void CDib::FillRotatedImpl(const void* pixelData, const void* overlayData, int pixelType,
                           const dib::Rect& rect, int lineLength, double brightness,
                           double contrast, double intensityLo, bool twoRange, double divider,
                           bool mirrored) {
    const int W = rect.right - rect.left;
    const int H = rect.bottom - rect.top;
    sourceWidth_ = W;
    sourceHeight_ = H;
    uint8_t* bits = GetBits();
    const int Wd = width_;
    const int Hd = height_;
    if (pixelType != DIB_PIXEL_UINT16 || !bits || Wd <= 0 || Hd <= 0) return;
    const uint8_t margin = levels_[0];
    if (!pixelData || W <= 0 || H <= 0 || rect.left < 0 || rect.top < 0 ||
        lineLength < rect.right) {
        std::memset(bits, margin, size_t(Wd) * size_t(Hd));
        return;
    }
    const Mapping m = MakeMapping(scale_, brightness, contrast, intensityLo, twoRange, divider);
    const uint8_t* table = Table16(int64_t(Wd) * Hd, &m);
    const size_t stride = size_t(lineLength);
    const size_t origin = size_t(rect.top) * stride + size_t(rect.left);
    const auto* pixels = static_cast<const uint16_t*>(pixelData) + origin;
    const auto* overlay = overlayData ? static_cast<const int16_t*>(overlayData) + origin : nullptr;
    FitRows f{bits, Wd, 0, 0, 0, mirrored, 0, 0.0, W, H};
    const double sa = double(W) / Hd;
    const double sb = double(H) / Wd;
    if (sb < sa) {
        // Image lines become bitmap columns; n columns centred between margins.
        f.step = sa;
        const int n = std::clamp(static_cast<int>(H / f.step), 0, Wd);
        const int m0 = (Wd - n) / 2;
        for (int r = 0; r < Hd; ++r) {
            uint8_t* row = bits + size_t(r) * size_t(Wd);
            std::memset(row, margin, size_t(m0));
            std::memset(row + m0 + n, margin, size_t(Wd - m0 - n));
        }
        f.rows = Hd;
        f.positions = n;
        f.firstColumn = mirrored ? m0 + n - 1 : m0;
    } else {
        // n bitmap rows centred between margin rows.
        f.step = sb;
        const int n = std::clamp(static_cast<int>(W / f.step), 0, Hd);
        const int m0 = (Hd - n) / 2;
        std::memset(bits, margin, size_t(m0) * size_t(Wd));
        std::memset(bits + size_t(m0 + n) * size_t(Wd), margin, size_t(Hd - m0 - n) * size_t(Wd));
        f.firstRow = m0;
        f.rows = n;
        f.positions = Wd;
        f.firstColumn = mirrored ? Wd - 1 : 0;
    }
    if (table && !overlay) {
        FillFit(f, stride, [&](size_t at) { return table[pixels[at]]; });
        return;
    }
    FillFit(f, stride, [&](size_t at) {
        if (overlay && overlay[at] != 0) return static_cast<uint8_t>((overlay[at] & 15) + 10);
        return table ? table[pixels[at]] : Index16(levels_, pixels[at], m);
    });
}

void CDib::FillRegion(const void* pixels, const void* overlay, int pixelType, const dib::Rect& rect,
                      int lineLength, double brightness, double contrast, double intensityLo,
                      bool twoRange, double divider) {
    FillRegionImpl(pixels, overlay, pixelType, rect, size_t(std::max(lineLength, 0)), false,
                   brightness, contrast, intensityLo, twoRange, divider);
}

void CDib::FillPacked(const void* pixels, const void* overlay, int pixelType, const dib::Rect& rect,
                      int lineLength, double brightness, double contrast, double intensityLo) {
    FillRegionImpl(pixels, overlay, pixelType, rect, size_t(std::max(lineLength, 0)), true,
                   brightness, contrast, intensityLo, false, 0.0);
}

void CDib::FillRegionImpl(const void* pixels, const void* overlay, int pixelType,
                          const dib::Rect& rect, size_t lineLength, bool packed, double brightness,
                          double contrast, double intensityLo, bool twoRange, double divider) {
    sourceWidth_ = rect.right - rect.left;
    sourceHeight_ = rect.bottom - rect.top;
    uint8_t* bits = GetBits();
    if (!bits || width_ <= 0 || height_ <= 0) return;
    // A region that covers the whole bitmap writes every pixel itself.
    const bool known = pixelType == DIB_PIXEL_UINT8 || pixelType == DIB_PIXEL_UINT16 ||
                       pixelType == DIB_PIXEL_UINT32 || pixelType == DIB_PIXEL_INT16 ||
                       pixelType == DIB_PIXEL_INT32 || pixelType == DIB_PIXEL_FLOAT ||
                       pixelType == DIB_PIXEL_DOUBLE;
    const bool covers = pixels && known && rect.left == 0 && rect.top == 0 &&
                        rect.right >= width_ && rect.bottom >= height_ &&
                        (packed || lineLength >= size_t(rect.right));
    if (!covers) std::memset(bits, levels_[0], size_t(width_) * size_t(height_));
    if (!pixels || sourceWidth_ <= 0 || sourceHeight_ <= 0) return;
    if (!packed && lineLength < size_t(std::max(rect.right, 0))) return;
    const Mapping m = MakeMapping(scale_, brightness, contrast, intensityLo,
                                  twoRange && pixelType == DIB_PIXEL_UINT16, divider);
    const RegionTarget to{bits, width_, height_};
    switch (pixelType) {
    case DIB_PIXEL_UINT8:
        CopyRegion<uint8_t>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    case DIB_PIXEL_UINT16: {
        // The linear curve without an overlay is computed in vectors; the table is then not
        // needed.
        const int step = !m.twoRange && !overlay && HasAvx2() ? LinearStep(levels_) : 0;
        const uint8_t* table = step != 0 ? nullptr
                                         : Table16(int64_t(std::min(sourceWidth_, width_)) *
                                                           std::min(sourceHeight_, height_),
                                                   &m);
        CopyRegion<uint16_t>(to, pixels, overlay, rect, lineLength, packed, levels_, m, table,
                             step);
        break;
    }
    case DIB_PIXEL_UINT32:
        CopyRegion<uint32_t>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    case DIB_PIXEL_INT16:
        CopyRegion<int16_t>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    case DIB_PIXEL_INT32:
        CopyRegion<int32_t>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    case DIB_PIXEL_FLOAT:
        CopyRegion<float>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    case DIB_PIXEL_DOUBLE:
        CopyRegion<double>(to, pixels, overlay, rect, lineLength, packed, levels_, m);
        break;
    default: break;
    }
}
