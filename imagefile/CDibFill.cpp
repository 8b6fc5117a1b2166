// Display conversion: 16-bit (and other) pixels to the palette indices of a CDib.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "imagefile/CDib.h"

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
    for (int v = 0; v < 65536; ++v) table[v] = Index16(levels, static_cast<uint16_t>(v), m);
}

// table: the level of every 16-bit value, or null to compute each pixel's.
template <typename T>
void CopyRegion(const RegionTarget& to, const void* pixelData, const void* overlayData,
                const dib::Rect& r, size_t lineLength, bool packed, const uint8_t* levels,
                const Mapping& m, const uint8_t* table = nullptr) {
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
    const auto* pixels = static_cast<const uint16_t*>(pixelData);
    const auto* overlay = static_cast<const int16_t*>(overlayData);
    const size_t stride = size_t(lineLength);
    auto index = [&](int line, int column) {
        const size_t at = size_t(rect.top + line) * stride + size_t(rect.left + column);
        if (overlay && overlay[at] != 0) return static_cast<uint8_t>((overlay[at] & 15) + 10);
        return table ? table[pixels[at]] : Index16(levels_, pixels[at], m);
    };
    const double sa = double(W) / Hd;
    const double sb = double(H) / Wd;
    if (sb < sa) {
        // Image lines become bitmap columns; n columns centred between margins.
        const double s = sa;
        const int n = std::clamp(static_cast<int>(H / s), 0, Wd);
        const int m0 = (Wd - n) / 2;
        double rowSum = 0.0;
        for (int r = 0; r < Hd; ++r, rowSum += s) {
            const int column = std::clamp(static_cast<int>(W - 1 - rowSum), 0, W - 1);
            uint8_t* row = bits + size_t(r) * size_t(Wd);
            std::memset(row, margin, size_t(m0));
            std::memset(row + m0 + n, margin, size_t(Wd - m0 - n));
            double lineSum = 0.0;
            for (int c = 0; c < n; ++c, lineSum += s) {
                const int line = std::min(static_cast<int>(lineSum), H - 1);
                row[mirrored ? m0 + n - 1 - c : m0 + c] = index(line, column);
            }
        }
    } else {
        // n bitmap rows centred between margin rows.
        const double s = sb;
        const int n = std::clamp(static_cast<int>(W / s), 0, Hd);
        const int m0 = (Hd - n) / 2;
        std::memset(bits, margin, size_t(m0) * size_t(Wd));
        std::memset(bits + size_t(m0 + n) * size_t(Wd), margin, size_t(Hd - m0 - n) * size_t(Wd));
        double columnSum = 0.0;
        for (int k = 0; k < n; ++k, columnSum += s) {
            const int column = std::clamp(static_cast<int>(W - 1 - columnSum), 0, W - 1);
            uint8_t* row = bits + size_t(m0 + k) * size_t(Wd);
            double lineSum = 0.0;
            for (int c = 0; c < Wd; ++c, lineSum += s) {
                const int line = std::min(static_cast<int>(lineSum), H - 1);
                row[mirrored ? Wd - 1 - c : c] = index(line, column);
            }
        }
    }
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
    case DIB_PIXEL_UINT16:
        CopyRegion<uint16_t>(
                to, pixels, overlay, rect, lineLength, packed, levels_, m,
                Table16(int64_t(std::min(sourceWidth_, width_)) * std::min(sourceHeight_, height_),
                        &m));
        break;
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
