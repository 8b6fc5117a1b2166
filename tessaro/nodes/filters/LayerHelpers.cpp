// Copy, morphology and arithmetic helpers.
#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <cstring>

#include <limits>
#include <new>
#include <utility>

#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

bool GetLayerRegion(const ImageData& image, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    image.GetRegion(x0, y0, x1, y1);
    // A region reaching past the image would be read past the layer's end.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t(image.GetWidth()) - 1);
    y1 = std::min<int64_t>(y1, int64_t(image.GetLines()) - 1);
    return x0 <= x1 && y0 <= y1;
}

bool CoversRegion(const ImageData& model, const ImageData& other) {
    int32_t x0, y0, x1, y1;
    if (!other.GetLayer(0)) return false;
    if (!GetLayerRegion(model, x0, y0, x1, y1)) return true;
    const uint64_t last = uint64_t(y1) * model.GetWidth() + uint64_t(x1);
    return last < uint64_t(other.GetWidth()) * other.GetLines();
}

void StreamLine(const uint16_t* s, uint16_t* d, size_t n) {
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = s[i];
    // A cache line a round: the loop's own cost stays below the stores'.
    for (; i + 32 <= n; i += 32) {
        const simd::V128i* a = reinterpret_cast<const simd::V128i*>(s + i);
        simd::V128i* b = reinterpret_cast<simd::V128i*>(d + i);
        const simd::V128i v0 = simd::Load128(a), v1 = simd::Load128(a + 1);
        const simd::V128i v2 = simd::Load128(a + 2), v3 = simd::Load128(a + 3);
        simd::StorePastCaches(b, v0);
        simd::StorePastCaches(b + 1, v1);
        simd::StorePastCaches(b + 2, v2);
        simd::StorePastCaches(b + 3, v3);
    }
    for (; i + 8 <= n; i += 8) simd::StorePastCaches(d + i, simd::Load128(s + i));
    for (; i < n; ++i) d[i] = s[i];
}

void StreamCopyRegion(const uint16_t* src, uint16_t* const* targets, int32_t targetCount, size_t w,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const size_t count = size_t(x1 - x0 + 1);
    for (int32_t y = y0; y <= y1; ++y) {
        const size_t at = size_t(y) * w + size_t(x0);
        // Each source line is read once, for every target.
        for (int32_t k = 0; k < targetCount; ++k) StreamLine(src + at, targets[k] + at, count);
    }
    // Later readers of the pixels, on any thread, see them.
    simd::FenceStores();
}

bool WindowTable::Build(int32_t n, Order o, uint32_t w) {
    if (n == size && o == order && w == width && !offsets.empty()) return true;
    const int32_t h = n / 2;
    const size_t count = (o == AlongLine || o == AcrossLines) ? size_t(n) : size_t(n) * size_t(n);
    try {
        offsets.resize(count);
    } catch (const std::bad_alloc&) {
        offsets.clear();
        width = 0;
        return false;
    }
    size_t k = 0;
    const int32_t stride = int32_t(w);
    switch (o) {
    case LineByLine:
        for (int32_t dy = -h; dy <= h; ++dy)
            for (int32_t dx = -h; dx <= h; ++dx) offsets[k++] = dy * stride + dx;
        break;
    case ColumnByColumn:
        for (int32_t dx = -h; dx <= h; ++dx)
            for (int32_t dy = -h; dy <= h; ++dy) offsets[k++] = dy * stride + dx;
        break;
    case AlongLine:
        for (int32_t d = -h; d <= h; ++d) offsets[k++] = d;
        break;
    case AcrossLines:
        for (int32_t d = -h; d <= h; ++d) offsets[k++] = d * stride;
        break;
    }
    size = n;
    order = o;
    width = w;
    return true;
}

bool GetInnerRegion(const ImageData& source, int32_t n, int32_t& x0, int32_t& y0, int32_t& x1,
                    int32_t& y1) {
    if (!GetLayerRegion(source, x0, y0, x1, y1) || n < 1) return false;
    const int32_t h = n / 2;
    x0 += h;
    y0 += h;
    x1 -= h;
    y1 -= h;
    return x0 <= x1 && y0 <= y1;
}

namespace {
thread_local LineBands* currentBands = nullptr;
}  // namespace

LineBands* LineBands::Current() { return currentBands; }

LineBands::Scope::Scope(LineBands* bands) : previous_(currentBands) { currentBands = bands; }

LineBands::Scope::~Scope() { currentBands = previous_; }

int32_t BandCount(int32_t lines) {
    LineBands* bands = currentBands;
    return bands ? std::clamp(bands->Count(lines), 1, LineBands::MaxBands) : 1;
}

void RunBands(int32_t count, int32_t first, int32_t last, BandWork work) {
    LineBands* bands = currentBands;
    if (count <= 1 || !bands)
        work(0, first, last);
    else
        bands->Run(count, first, last, work);
}

bool LayerPass::Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer, int32_t window, bool boxOnly) {
    src = source.GetLayer(sourceLayer);
    w = source.GetWidth();
    const bool any = window == 0 ? GetLayerRegion(source, x0, y0, x1, y1)
                                 : GetInnerRegion(source, window, x0, y0, x1, y1);
    // Every helper writes inside the region's lines only: a destination of the same width
    // then needs no clearing below them for its next use.
    if (!any || destination.GetWidth() != w)
        dst = destination.GetLayer(uint32_t(destinationLayer));
    else if (boxOnly)
        dst = destination.GetLayerBox(uint32_t(destinationLayer), uint32_t(x0), uint32_t(y0),
                                      uint32_t(x1), uint32_t(y1));
    else
        dst = destination.GetLayerLines(uint32_t(destinationLayer), uint32_t(y1 + 1));
    return src && dst && any;
}

bool LayerPass::Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer, int32_t window, WindowTable& table,
                     WindowTable::Order order, bool boxOnly) {
    if (!Open(source, sourceLayer, destination, destinationLayer, window, boxOnly) ||
        !table.Build(window, order, source.GetWidth()))
        return false;
    off = table.offsets.data();
    count = int32_t(table.offsets.size());
    return true;
}

void CopyLayer::Copy(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer) {
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer)) return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    const size_t bytes = size_t(x1 - x0 + 1) * sizeof(uint16_t);
    if (src == dst) return;
    for (int32_t y = y0; y <= y1; ++y) std::memcpy(dst + y * w + x0, src + y * w + x0, bytes);
}

namespace {

// A - B where positive, else 0: the saturating subtraction, in the widest vectors at hand.
TESSARO_TARGET_CLONES("avx2", "default")
void SubtractLine(const uint16_t* a, const uint16_t* b, uint16_t* d, int32_t n) {
    for (int32_t x = 0; x < n; ++x) d[x] = a[x] > b[x] ? uint16_t(a[x] - b[x]) : 0;
}

}  // namespace

void Minus::Subtract(const ImageData& a, int32_t layerA, const ImageData& b, int32_t layerB,
                     ImageData& destination, int32_t destinationLayer) {
    const uint16_t* pa = a.GetLayer(layerA);
    const uint16_t* pb = b.GetLayer(layerB);
    uint16_t* pd = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!pa || !pb || !pd || !GetLayerRegion(a, x0, y0, x1, y1)) return;
    const size_t w = a.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* ra = pa + y * w;
        const uint16_t* rb = pb + y * w;
        uint16_t* rd = pd + y * w;
        SubtractLine(ra + x0, rb + x0, rd + x0, x1 - x0 + 1);
    }
}

void Quotient1::Divide(const ImageData& numerator, int32_t numeratorLayer,
                       const ImageData& denominator, int32_t denominatorLayer,
                       ImageData& destination, int32_t destinationLayer, bool absorption) {
    const uint16_t* pa = numerator.GetLayer(numeratorLayer);
    const uint16_t* pb = denominator.GetLayer(denominatorLayer);
    uint16_t* pd = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!pa || !pb || !pd || !GetLayerRegion(numerator, x0, y0, x1, y1)) return;
    const size_t w = numerator.GetWidth();
    const double scale = scale_;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const double b = pb[i];
            if (b == 0.0) continue;
            const double a = pa[i];
            const double q = absorption ? (65535.0 - a) / (65535.0 - b) : a / b;
            double r = q * scale;
            if (r != r) r = 0.0;  // 0 / 0: no transmission left on either side
            if (r > scale) r = scale;
            pd[i] = uint16_t(int64_t(r));
        }
    }
}

// ---- running window totals ----

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void AddValueColumns(uint32_t* totals, const uint16_t* in, const uint16_t* out, int32_t count) {
    if (out)
        for (int32_t i = 0; i < count; ++i) totals[i] += uint32_t(in[i]) - uint32_t(out[i]);
    else
        for (int32_t i = 0; i < count; ++i) totals[i] += in[i];
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void AddNonZeroColumns(uint16_t* totals, const uint16_t* in, const uint16_t* out, int32_t count) {
    if (out)
        for (int32_t i = 0; i < count; ++i)
            totals[i] = uint16_t(totals[i] + (in[i] != 0) - (out[i] != 0));
    else
        for (int32_t i = 0; i < count; ++i) totals[i] = uint16_t(totals[i] + (in[i] != 0));
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void AddPackedColumns(uint32_t* totals, const uint16_t* in, const uint16_t* out, int32_t count) {
    constexpr uint32_t one = uint32_t(1) << kPackedShift;
    if (out)
        for (int32_t i = 0; i < count; ++i)
            totals[i] += (uint32_t(in[i]) + (in[i] != 0 ? one : 0)) -
                         (uint32_t(out[i]) + (out[i] != 0 ? one : 0));
    else
        for (int32_t i = 0; i < count; ++i) totals[i] += uint32_t(in[i]) + (in[i] != 0 ? one : 0);
}

namespace {

// Eight window totals at a time: the differences of the column totals summed up within the
// vector (a prefix sum in three steps) and onto the total before them. Integer sums, so
// they equal the running total pixel by pixel. Returns the first pixel not done.
__attribute__((target("avx2"), always_inline)) inline simd::V256i Load8(const uint32_t* p) {
    return simd::Load256(p);
}

__attribute__((target("avx2"), always_inline)) inline simd::V256i Load8(const uint16_t* p) {
    return simd::U16ToI32x8(simd::Load128(p));
}

// One vector step of a chain: the totals of line[i .. i + 7] from the one before them.
template <class Column>
__attribute__((target("avx2"), always_inline)) inline simd::V256i
WindowStep256(const Column* c, int32_t n, int32_t i, simd::V256i carry, int32_t* line) {
    const simd::V256i last = simd::Fill32x8(7);
    simd::V256i d = simd::SubI32(Load8(c + i + n - 1), Load8(c + i - 1));
    d = simd::AddI32(d, simd::ShiftBytesLeft<4>(d));
    d = simd::AddI32(d, simd::ShiftBytesLeft<8>(d));
    // The upper half takes the total of the lower one.
    const simd::V256i lower = simd::Shuffle32<0xFF>(d);
    d = simd::AddI32(d, simd::PermuteHalves<0x08>(lower, lower));
    d = simd::AddI32(d, carry);
    simd::Store(line + i, d);
    return simd::Permute32(d, last);
}

// The line in four stretches, each a chain of steps from a total summed directly, the
// chains' steps interleaved: one chain alone waits on its carry at every step.
template <class Column>
__attribute__((target("avx2"))) int32_t WindowLine256(const Column* c, int32_t n, int32_t count,
                                                      int32_t* line) {
    constexpr int32_t chains = 4;
    const int32_t stretch = (count - 1) / chains / 8 * 8;
    if (stretch == 0) {
        simd::V256i carry = simd::Fill32x8(line[0]);
        int32_t i = 1;
        for (; i + 8 <= count; i += 8) carry = WindowStep256(c, n, i, carry, line);
        return i;
    }
    simd::V256i carry[chains];
    for (int32_t k = 0; k < chains; ++k) {
        const int32_t start = k * stretch;
        int32_t total = 0;
        for (int32_t j = 0; j < n; ++j) total += int32_t(c[start + j]);
        line[start] = total;
        carry[k] = simd::Fill32x8(total);
    }
    for (int32_t i = 1; i < stretch + 1; i += 8)
        for (int32_t k = 0; k < chains; ++k)
            carry[k] = WindowStep256(c, n, k * stretch + i, carry[k], line);
    // The last chain goes on to the line's end.
    int32_t i = chains * stretch + 1;
    for (; i + 8 <= count; i += 8) carry[chains - 1] = WindowStep256(c, n, i, carry[chains - 1], line);
    return i;
}

template <class Column>
void WindowLineOf(const Column* c, int32_t n, int32_t count, int32_t* line) {
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += int32_t(c[i]);
    line[0] = total;
    int32_t i = 1;
    if (HasAvx2()) {
        i = WindowLine256(c, n, count, line);
        total = line[i - 1];
    }
    // The difference does not wait for the total: one addition per pixel in a chain.
    for (; i < count; ++i) {
        total += int32_t(c[i + n - 1]) - int32_t(c[i - 1]);
        line[i] = total;
    }
}

}  // namespace

void WindowLine(const uint32_t* c, int32_t n, int32_t count, int32_t* line) {
    WindowLineOf(c, n, count, line);
}

void WindowLine(const uint16_t* c, int32_t n, int32_t count, int32_t* line) {
    WindowLineOf(c, n, count, line);
}

namespace {

// Sums below 2^31 over counts of at most 181^2 are divided exactly in double precision: the
// quotient is never closer than 2^-31 of itself to the next integer, far above the rounding.
// Every value is loaded and computed before the choice, so that the loops vectorise.
inline int32_t TruncatedMean(int32_t s, int32_t c) {
    return int32_t(double(s) / double(c + (c == 0)));
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void DilateLine(const uint16_t* src, const int32_t* sums, const int32_t* counts, int32_t count,
                int32_t threshold, uint16_t* dst) {
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t p = src[i];
        const int32_t c = counts[i];
        const int32_t mean = TruncatedMean(sums[i], c);
        const int32_t fill = mean & -int32_t((c >= threshold) & (c != 0));
        dst[i] = uint16_t(p | (fill & -int32_t(p == 0)));
    }
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void ErodeLine(const uint16_t* src, const int32_t* counts, int32_t count, int32_t area,
               int32_t threshold, uint16_t* dst) {
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t p = src[i];
        const int32_t c = counts[i];
        dst[i] = area - c > threshold ? uint16_t(0) : p;
    }
}

// Windows up to this size total their non-zero counts along the line directly from the
// column counts, sixteen 16-bit totals at a time (at most 225, far below 2^15): n additions
// of shifted columns cost less than the running total's steps there.
constexpr int32_t kMaxDirectErodeWindow = 15;

// The erosion of one inner line from its column counts (from the line's first column less
// n / 2 on). A pixel is cleared where its count is below area - threshold, which is limited to
// 0 .. area + 1 (never, always) so that it fits the 16-bit comparison.
__attribute__((target("avx2"))) void ErodeColumnsLine256(const uint16_t* src,
                                                         const uint16_t* columns, int32_t n,
                                                         int32_t count, int32_t area,
                                                         int32_t threshold, uint16_t* dst) {
    const int32_t least =
            int32_t(std::clamp<int64_t>(int64_t(area) - threshold, 0, int64_t(area) + 1));
    const simd::V256i limit = simd::Fill16x16(int16_t(least));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        simd::V256i total = simd::Load256(columns + i);
        for (int32_t k = 1; k < n; ++k) total = simd::AddI16(total, simd::Load256(columns + i + k));
        const simd::V256i p = simd::Load256(src + i);
        simd::Store(dst + i, simd::AndNot(simd::GreaterI16(limit, total), p));
    }
    for (; i < count; ++i) {
        int32_t c = 0;
        for (int32_t k = 0; k < n; ++k) c += columns[i + k];
        dst[i] = area - c > threshold ? uint16_t(0) : src[i];
    }
}

// Sums below 2^24 (windows of at most 256 pixels) are exact in single precision, and so is
// the truncated quotient by counts below 512: it is at most 65535, where the rounding error
// stays below 2^-9, while a quotient that is not whole lies at least 1 / count below the next
// whole number, which is itself representable. The division is the most of a mean's work.
constexpr int32_t kMaxSingleArea = 256;

inline int32_t TruncatedSmallMean(int32_t s, int32_t c) {
    return int32_t(float(s) / float(c + (c == 0)));
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void MeanLine(const int32_t* sums, const int32_t* counts, int32_t count, int32_t area,
              bool nonZeroOnly, uint16_t* dst) {
    if (area <= kMaxSingleArea) {
        if (nonZeroOnly)
            for (int32_t i = 0; i < count; ++i) {
                const int32_t c = counts[i];
                dst[i] = uint16_t(TruncatedSmallMean(sums[i], c) & -int32_t(c != 0));
            }
        else
            for (int32_t i = 0; i < count; ++i)
                dst[i] = uint16_t(TruncatedSmallMean(sums[i], area));
        return;
    }
    if (nonZeroOnly)
        for (int32_t i = 0; i < count; ++i) {
            const int32_t c = counts[i];
            dst[i] = uint16_t(TruncatedMean(sums[i], c) & -int32_t(c != 0));
        }
    else
        for (int32_t i = 0; i < count; ++i) dst[i] = uint16_t(TruncatedMean(sums[i], area));
}

// The same from totals packed with their counts (windows up to kMaxPackedWindow).
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void MeanPackedLine(const int32_t* totals, int32_t count, int32_t area, bool nonZeroOnly,
                    uint16_t* dst) {
    static_assert(kMaxPackedWindow * kMaxPackedWindow <= kMaxSingleArea);
    if (nonZeroOnly)
        for (int32_t i = 0; i < count; ++i) {
            const int32_t s = int32_t(uint32_t(totals[i]) & kPackedValueMask);
            const int32_t c = int32_t(uint32_t(totals[i]) >> kPackedShift);
            dst[i] = uint16_t(TruncatedSmallMean(s, c) & -int32_t(c != 0));
        }
    else
        for (int32_t i = 0; i < count; ++i)
            dst[i] = uint16_t(
                    TruncatedSmallMean(int32_t(uint32_t(totals[i]) & kPackedValueMask), area));
}

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void DilatePackedLine(const uint16_t* src, const int32_t* totals, int32_t count, int32_t threshold,
                      uint16_t* dst) {
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t p = src[i];
        const int32_t s = int32_t(uint32_t(totals[i]) & kPackedValueMask);
        const int32_t c = int32_t(uint32_t(totals[i]) >> kPackedShift);
        const int32_t mean = TruncatedSmallMean(s, c);
        const int32_t fill = mean & -int32_t((c >= threshold) & (c != 0));
        dst[i] = uint16_t(p | (fill & -int32_t(p == 0)));
    }
}

// Runs `line(y, totals)` for every inner line of the pass with the window totals packed
// with their counts; false when the window is too large for them or no buffer was had.
template <class Line>
bool ForEachPackedLine(const LayerPass& pass, int32_t n, NonZeroWindows& windows, Line line) {
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    if (n > kMaxPackedWindow || !windows.packed.Start(src, w, n, x0, x1, y0)) return false;
    for (int32_t y = y0; y <= y1; ++y) line(y, windows.packed.Next());
    return true;
}

// Runs `line(y, sums, counts)` for every inner line of the pass with the window sums (when
// asked for) and non-zero counts; false when the window is too large for running totals or
// no buffer was had.
template <class Line>
bool ForEachWindowLine(const LayerPass& pass, int32_t n, NonZeroWindows& windows, bool sums,
                       Line line) {
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    if (n > kMaxRunningWindow || !windows.counts.Start(src, w, n, x0, x1, y0) ||
        (sums && !windows.sums.Start(src, w, n, x0, x1, y0)))
        return false;
    for (int32_t y = y0; y <= y1; ++y) {
        const int32_t* s = sums ? windows.sums.Next() : nullptr;
        line(y, s, windows.counts.Next());
    }
    return true;
}

}  // namespace

void Dilate::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                    int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, window_.size, window_.table,
                   WindowTable::LineByLine))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    if (ForEachPackedLine(pass, window_.size, windows_,
                          [&, src = src, dst = dst, w = w, x0 = x0,
                           x1 = x1](int32_t y, const int32_t* totals) {
                              DilatePackedLine(src + y * w + x0, totals, x1 - x0 + 1, threshold_,
                                               dst + y * w + x0);
                          }) ||
        ForEachWindowLine(pass, window_.size, windows_, true,
                          [&, src = src, dst = dst, w = w, x0 = x0,
                           x1 = x1](int32_t y, const int32_t* sums, const int32_t* counts) {
                              DilateLine(src + y * w + x0, sums, counts, x1 - x0 + 1, threshold_,
                                         dst + y * w + x0);
                          }))
        return;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t p = src[i];
            if (p != 0) {
                dst[i] = p;
                continue;
            }
            const uint16_t* centre = src + i;
            int32_t c = 0;
            int64_t s = 0;
            for (int32_t k = 0; k < count; ++k) {
                const uint16_t v = centre[off[k]];
                c += v != 0;
                s += v;
            }
            dst[i] = (c < threshold_ || c == 0) ? 0 : uint16_t(s / c);
        }
    }
}

void Erode::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                   int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, window_.size, window_.table,
                   WindowTable::LineByLine))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    if (window_.size <= kMaxDirectErodeWindow && HasAvx2() &&
        windows_.counts.Start(src, w, window_.size, x0, x1, y0)) {
        for (int32_t y = y0; y <= y1; ++y)
            ErodeColumnsLine256(src + y * w + x0, windows_.counts.NextColumns(), window_.size,
                                x1 - x0 + 1, count, threshold_, dst + y * w + x0);
        return;
    }
    if (ForEachWindowLine(pass, window_.size, windows_, false,
                          [&, src = src, dst = dst, w = w, x0 = x0, x1 = x1,
                           count = count](int32_t y, const int32_t*, const int32_t* counts) {
                              ErodeLine(src + y * w + x0, counts, x1 - x0 + 1, count, threshold_,
                                        dst + y * w + x0);
                          }))
        return;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t p = src[i];
            if (p == 0) {
                dst[i] = 0;
                continue;
            }
            const uint16_t* centre = src + i;
            int32_t z = 0;
            for (int32_t k = 0; k < count; ++k) z += centre[off[k]] == 0;
            dst[i] = z > threshold_ ? 0 : p;
        }
    }
}

void Mittelwert::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                        int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    LayerPass pass;
    // Every way writes the inner pixels of the region and no others.
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, window_.size, window_.table,
                   WindowTable::LineByLine, true))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    // The running totals start again at each band's first line.
    int32_t bands = window_.size <= kMaxRunningWindow ? BandCount(y1 - y0 + 1) : 1;
    try {
        if (windows_.size() < size_t(bands)) windows_.resize(size_t(bands));
    } catch (const std::bad_alloc&) {
        // Without the totals' memory the direct loops serve.
        bands = windows_.empty() ? 0 : 1;
    }
    auto plain = [&, src = src, dst = dst, w = w, x0 = x0, x1 = x1, off = off,
                  count = count](int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
                const size_t i = y * w + x;
                const uint16_t* centre = src + i;
                // Integer sums are exact (at most 65535 per pixel) and equal the double sum.
                int64_t s = 0;
                int32_t c = 0;
                if (nonZeroOnly_) {
                    for (int32_t k = 0; k < count; ++k) {
                        const uint16_t v = centre[off[k]];
                        c += v != 0;
                        s += v;
                    }
                } else {
                    for (int32_t k = 0; k < count; ++k) s += centre[off[k]];
                    c = count;
                }
                dst[i] = c == 0 ? 0 : uint16_t(int64_t(double(s) / double(c)));
            }
        }
    };
    if (bands == 0) {
        plain(y0, y1);
        return;
    }
    RunBands(bands, y0, y1,
             [&, dst = dst, w = w, x0 = x0, x1 = x1, count = count](int32_t band, int32_t first,
                                                                    int32_t last) {
                 LayerPass lines = pass;
                 lines.y0 = first;
                 lines.y1 = last;
                 NonZeroWindows& windows = windows_[size_t(band)];
                 if (ForEachPackedLine(lines, window_.size, windows,
                                       [&](int32_t y, const int32_t* totals) {
                                           MeanPackedLine(totals, x1 - x0 + 1, count, nonZeroOnly_,
                                                          dst + y * w + x0);
                                       }))
                     return;
                 if (!ForEachWindowLine(lines, window_.size, windows, true,
                                        [&](int32_t y, const int32_t* sums, const int32_t* counts) {
                                            MeanLine(sums, counts, x1 - x0 + 1, count, nonZeroOnly_,
                                                     dst + y * w + x0);
                                        }))
                     plain(first, last);
             });
}

namespace {

// Compare-exchange pairs of an odd-even merge sort of P inputs (a power of two), kept only
// where they can change the element of the given rank; inputs from `used` on are the
// largest possible value, so pairs whose upper input is such a pad do nothing.
std::vector<std::pair<uint16_t, uint16_t>> MedianNetwork(int32_t used, int32_t rank) {
    int32_t p2 = 1;
    while (p2 < used) p2 <<= 1;
    std::vector<std::pair<uint16_t, uint16_t>> all;
    for (int32_t p = 1; p < p2; p <<= 1)
        for (int32_t k = p; k >= 1; k >>= 1)
            for (int32_t j = k % p; j + k < p2; j += 2 * k)
                for (int32_t i = 0; i < std::min(k, p2 - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        all.emplace_back(uint16_t(i + j), uint16_t(i + j + k));
    // Forward: a pair whose upper input is still a pad leaves both inputs as they are.
    std::vector<bool> pad(size_t(p2), false);
    for (int32_t i = used; i < p2; ++i) pad[size_t(i)] = true;
    std::vector<std::pair<uint16_t, uint16_t>> live;
    for (const auto& [a, b] : all) {
        if (pad[b]) continue;
        if (pad[a]) {
            // The pad moves up; the lower slot takes the real value.
            live.emplace_back(a, b);
            pad[a] = false;
            pad[b] = true;
            continue;
        }
        live.emplace_back(a, b);
    }
    // Backward: keep the pairs that lead to the rank's slot.
    std::vector<bool> needed(size_t(p2), false);
    needed[size_t(rank)] = true;
    std::vector<std::pair<uint16_t, uint16_t>> kept;
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        if (!needed[it->first] && !needed[it->second]) continue;
        needed[it->first] = needed[it->second] = true;
        kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

constexpr int32_t kChunk = 128;

// By value, so that the loops below vectorise (std::min and std::max return references).
inline uint16_t Min16(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline uint16_t Max16(uint16_t a, uint16_t b) { return a < b ? b : a; }

// One inner line of a small median: the window of every pixel of a chunk side by side,
// sorted far enough by the network, all pixels of the chunk at once.
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void MedianChunk(const uint16_t* centre, const int32_t* offsets, int32_t area, int32_t half,
                 int32_t rank, const std::pair<uint16_t, uint16_t>* pairs, size_t pairCount,
                 int32_t padded, int32_t count, uint16_t* out, uint16_t (*lanes)[kChunk]) {
    uint16_t zeros[kChunk] = {};
    for (int32_t k = area; k < padded; ++k) std::fill_n(lanes[k], kChunk, uint16_t(65535));
    for (int32_t k = 0; k < area; ++k) {
        const uint16_t* from = centre + offsets[k];
        uint16_t* lane = lanes[k];
        for (int32_t j = 0; j < count; ++j) {
            lane[j] = from[j];
            zeros[j] += from[j] == 0;
        }
    }
    for (size_t c = 0; c < pairCount; ++c) {
        uint16_t* __restrict a = lanes[pairs[c].first];
        uint16_t* __restrict b = lanes[pairs[c].second];
        for (int32_t j = 0; j < kChunk; ++j) {
            const uint16_t lo = Min16(a[j], b[j]), hi = Max16(a[j], b[j]);
            a[j] = lo;
            b[j] = hi;
        }
    }
    const uint16_t* median = lanes[rank];
    for (int32_t j = 0; j < count; ++j) out[j] = zeros[j] > half ? 0 : median[j];
}

// The 3 x 3 median of every inner pixel of a line: the columns sorted once for the three
// pixels that share them; the median of nine is the middle of the largest column minimum,
// the middle of the column middles and the smallest column maximum. No zero count: where
// more than four of the nine are 0, the middle one is 0 too.
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void Median3Line(const uint16_t* up, const uint16_t* centre, const uint16_t* down, int32_t x0,
                 int32_t x1, uint16_t* out) {
    for (int32_t x = x0; x <= x1; x += kChunk) {
        const int32_t count = std::min(kChunk, x1 - x + 1);
        uint16_t lo[kChunk + 2], md[kChunk + 2], hi[kChunk + 2];
        for (int32_t j = 0; j < count + 2; ++j) {
            const int32_t c = x - 1 + j;
            const uint16_t a = up[c], b = centre[c], d = down[c];
            const uint16_t l1 = Min16(a, b), h1 = Max16(a, b);
            const uint16_t t = Max16(l1, d);
            lo[j] = Min16(l1, d);
            md[j] = Min16(h1, t);
            hi[j] = Max16(h1, t);
        }
        for (int32_t j = 0; j < count; ++j) {
            const uint16_t l = Max16(Max16(lo[j], lo[j + 1]), lo[j + 2]);
            const uint16_t h = Min16(Min16(hi[j], hi[j + 1]), hi[j + 2]);
            const uint16_t a = md[j], b = md[j + 1], c = md[j + 2];
            const uint16_t m = Max16(Min16(a, b), Min16(Max16(a, b), c));
            out[x + j] = Max16(Min16(l, m), Min16(Max16(l, m), h));
        }
    }
}

// ---- 5 x 5 median in 512-bit (and 256-bit) registers ----
//
// The window's columns are sorted once for the 32 pixels that share them (column c of the
// window holds ranks 0..4 in registers 5r + c). With sorted columns, sorting each row of
// ranks keeps the columns sorted, and an element at row rank r and column rank c has at
// least (r + 1)(c + 1) - 1 elements below it and (5 - r)(5 - c) - 1 above it: only the 13
// elements for which both counts stay below 13 can be the median of 25, which is the 7th of
// them. The comparators are made at compile time and pruned to those leading to it.
namespace median5 {

struct Step {
    uint8_t a, b;   // a takes the minimum, b the maximum
    bool min, max;  // which of the two is used later
};

struct Network {
    Step steps[160] = {};
    int count = 0;
    int result = 0;
};

struct Sorted {
    uint8_t pairs[64][2] = {};
    int count = 0;
    uint8_t at[16] = {};  // register of each rank after the pairs
};

// Batcher's odd-even merge sort of `p2` slots (a power of two) holding the registers
// `phys`, the slots marked `pad` taken as the largest value: their compare-exchanges need no
// instruction. Only the merge stages from `fromStage` on are made: with blocks of that many
// slots sorted already, the earlier ones would change nothing.
constexpr Sorted SortSlots(const uint8_t* physIn, const bool* padIn, int p2, int fromStage) {
    Sorted out;
    uint8_t phys[16] = {};
    bool pad[16] = {};
    for (int i = 0; i < p2; ++i) {
        pad[i] = padIn[i];
        phys[i] = physIn[i];
    }
    for (int p = fromStage; p < p2; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < p2; j += 2 * k)
                for (int i = 0; i < k && i < p2 - j - k; ++i) {
                    const int a = i + j, b = i + j + k;
                    if ((a / (2 * p)) != (b / (2 * p)) || pad[b]) continue;
                    if (pad[a]) {  // the real value moves down, the pad up
                        const uint8_t t = phys[a];
                        phys[a] = phys[b];
                        phys[b] = t;
                        pad[a] = false;
                        pad[b] = true;
                        continue;
                    }
                    out.pairs[out.count][0] = phys[a];
                    out.pairs[out.count][1] = phys[b];
                    ++out.count;
                }
    for (int i = 0, rank = 0; i < p2; ++i)
        if (!pad[i]) out.at[rank++] = phys[i];
    return out;
}

// The registers `regs` (n of them) sorted.
constexpr Sorted SortRegisters(const uint8_t* regs, int n) {
    int p2 = 1;
    while (p2 < n) p2 <<= 1;
    uint8_t phys[16] = {};
    bool pad[16] = {};
    for (int i = 0; i < p2; ++i) {
        pad[i] = i >= n;
        phys[i] = i < n ? regs[i] : 0;
    }
    return SortSlots(phys, pad, p2, 1);
}

// Keeps, from the last step back, the steps that lead to the registers marked `needed`, and
// marks there the registers they read.
constexpr void Prune(const Step* all, int count, bool* needed, Network& net) {
    Step kept[160] = {};
    int keptCount = 0;
    for (int k = count - 1; k >= 0; --k) {
        Step s = all[k];
        s.min = needed[s.a];
        s.max = needed[s.b];
        if (!s.min && !s.max) continue;
        needed[s.a] = needed[s.b] = true;
        kept[keptCount++] = s;
    }
    for (int k = 0; k < keptCount; ++k) net.steps[k] = kept[keptCount - 1 - k];
    net.count = keptCount;
}

// Appends the compare-exchanges of `sorted` to `steps`; returns the new count.
constexpr int Append(Step* steps, int count, const Sorted& sorted) {
    for (int k = 0; k < sorted.count; ++k)
        steps[count++] = {sorted.pairs[k][0], sorted.pairs[k][1], true, true};
    return count;
}

// Sorts each of the first `rows` rows of five registers (5r + c); rowAt[r][c] is then the
// register of rank c in row r. Returns the new count of steps.
constexpr int SortRows(int rows, Step* steps, int count, uint8_t (*rowAt)[5]) {
    for (int r = 0; r < rows; ++r) {
        uint8_t regs[5] = {};
        for (int c = 0; c < 5; ++c) regs[c] = uint8_t(5 * r + c);
        const Sorted row = SortRegisters(regs, 5);
        count = Append(steps, count, row);
        for (int c = 0; c < 5; ++c) rowAt[r][c] = row.at[c];
    }
    return count;
}

constexpr Network Build() {
    Step all[160] = {};
    uint8_t rowAt[5][5] = {};
    int count = SortRows(5, all, 0, rowAt);
    uint8_t candidates[13] = {};
    int n = 0;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if ((r + 1) * (c + 1) <= 13 && (5 - r) * (5 - c) <= 13) candidates[n++] = rowAt[r][c];
    const Sorted last = SortRegisters(candidates, n);
    count = Append(all, count, last);
    // Backwards: keep what leads to the 7th candidate.
    Network net;
    net.result = last.at[6];
    bool needed[25] = {};
    needed[net.result] = true;
    Prune(all, count, needed, net);
    return net;
}

constexpr Network kNetwork = Build();

// Two lines at once: their windows share the 20 values of the four lines between them. Of
// those (register 5r + c: rank r of the shared column c), only the ranks 7..12 can be the
// median of a window, whatever its own five values (7 shared values lie below and 7 above
// each of them): the window's median is the middle (rank 5) of those six and its five own
// values. The shared network yields the six, sorted; each line's network sorts its own five
// (registers 6..10) and merges them with copies of the six (registers 0..5).
struct PairNetworks {
    Network shared;
    uint8_t six[6] = {};  // registers of the shared ranks 7..12
    Network line;
};

constexpr PairNetworks BuildPair() {
    PairNetworks out;
    // Each line: its five sorted, then the sorted six (slots 0..7) merged with them (8..15).
    Step lineSteps[160] = {};
    int lineCount = 0;
    const uint8_t own[5] = {6, 7, 8, 9, 10};
    const Sorted ownSorted = SortRegisters(own, 5);
    lineCount = Append(lineSteps, lineCount, ownSorted);
    uint8_t phys[16] = {};
    bool pad[16] = {};
    for (int i = 0; i < 16; ++i) {
        pad[i] = i < 8 ? i >= 6 : i - 8 >= 5;
        phys[i] = i < 6 ? uint8_t(i) : (i >= 8 && i < 13 ? ownSorted.at[i - 8] : 0);
    }
    const Sorted merged = SortSlots(phys, pad, 16, 8);
    lineCount = Append(lineSteps, lineCount, merged);
    out.line.result = merged.at[5];
    bool lineNeeded[25] = {};
    lineNeeded[out.line.result] = true;
    Prune(lineSteps, lineCount, lineNeeded, out.line);
    // The shared values: the rows of ranks sorted, then the candidates for ranks 7..12.
    Step all[160] = {};
    uint8_t rowAt[5][5] = {};
    int count = SortRows(4, all, 0, rowAt);
    // At (r, c) at least (r + 1)(c + 1) values are at most the value, (4 - r)(5 - c) at least.
    uint8_t candidates[16] = {};
    int n = 0, below = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            const int lowest = (r + 1) * (c + 1) - 1, highest = 20 - (4 - r) * (5 - c);
            if (highest < 7)
                ++below;
            else if (lowest <= 12)
                candidates[n++] = rowAt[r][c];
        }
    const Sorted last = SortRegisters(candidates, n);
    count = Append(all, count, last);
    bool needed[25] = {};
    for (int k = 0; k < 6; ++k) {
        out.six[k] = last.at[7 - below + k];
        needed[out.six[k]] = lineNeeded[k];
    }
    Prune(all, count, needed, out.shared);
    return out;
}

constexpr PairNetworks kPair = BuildPair();
// Whole objects, as template arguments take them.
constexpr Network kPairShared = kPair.shared;
constexpr Network kPairLine = kPair.line;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

template <const Network& net, size_t K>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void ApplyStep(simd::V512i* v) {
    constexpr Step s = net.steps[K];
    if constexpr (s.min && s.max) {
        const simd::V512i lo = simd::MinU16(v[s.a], v[s.b]);
        v[s.b] = simd::MaxU16(v[s.a], v[s.b]);
        v[s.a] = lo;
    } else if constexpr (s.min) {
        v[s.a] = simd::MinU16(v[s.a], v[s.b]);
    } else {
        v[s.b] = simd::MaxU16(v[s.a], v[s.b]);
    }
}

template <const Network& net, size_t... K>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
ApplyNetwork(simd::V512i* v, std::index_sequence<K...>) {
    (ApplyStep<net, K>(v), ...);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Exchange(simd::V512i& a,
                                                                                simd::V512i& b) {
    const simd::V512i lo = simd::MinU16(a, b);
    b = simd::MaxU16(a, b);
    a = lo;
}

// The same in 256-bit registers, 16 pixels at a time.
__attribute__((target("avx2"), always_inline)) inline void Exchange256(simd::V256i& a,
                                                                       simd::V256i& b) {
    const simd::V256i lo = simd::MinU16(a, b);
    b = simd::MaxU16(a, b);
    a = lo;
}

template <size_t K>
__attribute__((target("avx2"), always_inline)) inline void Apply256(simd::V256i* v) {
    constexpr Step s = kNetwork.steps[K];
    if constexpr (s.min && s.max) {
        Exchange256(v[s.a], v[s.b]);
    } else if constexpr (s.min) {
        v[s.a] = simd::MinU16(v[s.a], v[s.b]);
    } else {
        v[s.b] = simd::MaxU16(v[s.a], v[s.b]);
    }
}

template <size_t... K>
__attribute__((target("avx2"), always_inline)) inline void ApplyAll256(simd::V256i* v,
                                                                       std::index_sequence<K...>) {
    (Apply256<K>(v), ...);
}

__attribute__((target("avx2"), always_inline)) inline void
SortColumns256(const uint16_t* top, size_t w, simd::V256i* r, simd::V256i& zeros) {
    zeros = simd::Zero256();
    for (int k = 0; k < 5; ++k) {
        r[k] = simd::Load256(top + k * w);
        // A zero compares to all ones, -1.
        zeros = simd::SubI16(zeros, simd::Equal16(r[k], simd::Zero256()));
    }
    Exchange256(r[0], r[1]), Exchange256(r[3], r[4]), Exchange256(r[2], r[4]);
    Exchange256(r[2], r[3]), Exchange256(r[1], r[4]), Exchange256(r[0], r[3]);
    Exchange256(r[0], r[2]), Exchange256(r[1], r[3]), Exchange256(r[1], r[2]);
}

// ---- the same with each line's columns sorted first ----
//
// A line's columns (the five lines' values at x0 - 2 .. x1 + 2) are sorted once into five
// rank lines with their zero counts; each pixel then takes its window's 25 values as loads
// at its own offset, instead of shifting registers.

// Rank lines of `stride` values each: ranks 0..4, then the zero counts.
constexpr int32_t kColumnLines = 6;

// The columns' stride for `count` inner pixels: their count + 4 columns and room for
// the loads of the last vector.
inline int32_t ColumnStride(int32_t count) { return (count + 4 + 63) / 32 * 32 + 32; }

inline void SortColumnPlain(const uint16_t* top, size_t w, uint16_t* ranks, int32_t stride) {
    uint16_t r[5];
    uint16_t zeros = 0;
    for (int k = 0; k < 5; ++k) {
        r[k] = top[k * w];
        zeros = uint16_t(zeros + (r[k] == 0));
    }
    auto exchange = [&r](int a, int b) {
        const uint16_t lo = Min16(r[a], r[b]), hi = Max16(r[a], r[b]);
        r[a] = lo;
        r[b] = hi;
    };
    exchange(0, 1), exchange(3, 4), exchange(2, 4);
    exchange(2, 3), exchange(1, 4), exchange(0, 3);
    exchange(0, 2), exchange(1, 3), exchange(1, 2);
    for (int k = 0; k < 5; ++k) ranks[k * stride] = r[k];
    ranks[5 * stride] = zeros;
}

__attribute__((target("avx512f,avx512bw"))) void Median5Columns(const uint16_t* src, size_t w,
                                                                int32_t y, int32_t x0, int32_t x1,
                                                                uint16_t* dst, uint16_t* ranks) {
    const int32_t columns = x1 - x0 + 5, stride = ColumnStride(x1 - x0 + 1);
    const uint16_t* top = src + (y - 2) * w + (x0 - 2);
    for (int32_t i = 0; i < columns; i += 32) {
        // The last vector reads only the line's columns.
        const simd::Mask32 inside =
                columns - i >= 32 ? ~simd::Mask32(0) : (simd::Mask32(1) << (columns - i)) - 1;
        const simd::V512i one = simd::Fill16x32(1);
        simd::V512i r[5];
        simd::V512i zeros = simd::Zero512();
        for (int k = 0; k < 5; ++k) {
            r[k] = simd::LoadLanes16(inside, top + k * w + i);
            zeros = simd::MaskedAddI16(zeros, simd::EqualMask16(r[k], simd::Zero512()), zeros, one);
        }
        Exchange(r[0], r[1]), Exchange(r[3], r[4]), Exchange(r[2], r[4]);
        Exchange(r[2], r[3]), Exchange(r[1], r[4]), Exchange(r[0], r[3]);
        Exchange(r[0], r[2]), Exchange(r[1], r[3]), Exchange(r[1], r[2]);
        for (int k = 0; k < 5; ++k) simd::Store(ranks + k * stride + i, r[k]);
        simd::Store(ranks + 5 * stride + i, zeros);
    }
    const int32_t count = x1 - x0 + 1;
    const simd::V512i half = simd::Fill16x32(12);
    uint16_t* out = dst + y * w + x0;
    for (int32_t j = 0; j < count; j += 32) {
        simd::V512i v[25];
        simd::V512i zeros = simd::Zero512();
        for (int c = 0; c < 5; ++c) {
            for (int r = 0; r < 5; ++r) v[5 * r + c] = simd::Load512(ranks + r * stride + j + c);
            zeros = simd::AddI16(zeros, simd::Load512(ranks + 5 * stride + j + c));
        }
        ApplyNetwork<kNetwork>(v, std::make_index_sequence<size_t(kNetwork.count)>());
        const simd::V512i median =
                simd::MaskedOrZero16(simd::LessEqualMaskU16(zeros, half), v[kNetwork.result]);
        const simd::Mask32 inside =
                count - j >= 32 ? ~simd::Mask32(0) : (simd::Mask32(1) << (count - j)) - 1;
        simd::StoreLanes16(out + j, inside, median);
    }
}

// Lines y and y + 1: the four lines they share sorted per column once into four rank lines,
// with each line's zero counts (the shared four and its own line's value).
__attribute__((target("avx512f,avx512bw"))) void Median5Pair(const uint16_t* src, size_t w,
                                                             int32_t y, int32_t x0, int32_t x1,
                                                             uint16_t* dst, uint16_t* ranks) {
    const int32_t columns = x1 - x0 + 5, stride = ColumnStride(x1 - x0 + 1);
    const uint16_t* own[2] = {src + (y - 2) * w + (x0 - 2), src + (y + 3) * w + (x0 - 2)};
    const uint16_t* shared = own[0] + w;
    const simd::V512i one = simd::Fill16x32(1), none = simd::Zero512();
    for (int32_t i = 0; i < columns; i += 32) {
        const simd::Mask32 inside =
                columns - i >= 32 ? ~simd::Mask32(0) : (simd::Mask32(1) << (columns - i)) - 1;
        simd::V512i r[4];
        simd::V512i zeros = none;
        for (int k = 0; k < 4; ++k) {
            r[k] = simd::LoadLanes16(inside, shared + k * w + i);
            zeros = simd::MaskedAddI16(zeros, simd::EqualMask16(r[k], none), zeros, one);
        }
        Exchange(r[0], r[1]), Exchange(r[2], r[3]), Exchange(r[0], r[2]);
        Exchange(r[1], r[3]), Exchange(r[1], r[2]);
        for (int k = 0; k < 4; ++k) simd::Store(ranks + k * stride + i, r[k]);
        for (int l = 0; l < 2; ++l) {
            const simd::V512i v = simd::LoadLanes16(inside, own[l] + i);
            simd::Store(ranks + (4 + l) * stride + i,
                        simd::MaskedAddI16(zeros, simd::EqualMask16(v, none), zeros, one));
        }
    }
    const int32_t count = x1 - x0 + 1;
    const simd::V512i half = simd::Fill16x32(12);
    for (int32_t j = 0; j < count; j += 32) {
        const simd::Mask32 inside =
                count - j >= 32 ? ~simd::Mask32(0) : (simd::Mask32(1) << (count - j)) - 1;
        simd::V512i v[20];
        simd::V512i zeros[2] = {none, none};
        for (int c = 0; c < 5; ++c) {
            for (int r = 0; r < 4; ++r) v[5 * r + c] = simd::Load512(ranks + r * stride + j + c);
            for (int l = 0; l < 2; ++l)
                zeros[l] = simd::AddI16(zeros[l], simd::Load512(ranks + (4 + l) * stride + j + c));
        }
        ApplyNetwork<kPairShared>(v, std::make_index_sequence<size_t(kPairShared.count)>());
        for (int l = 0; l < 2; ++l) {
            simd::V512i u[11];
            for (int k = 0; k < 6; ++k) u[k] = v[kPair.six[k]];
            for (int c = 0; c < 5; ++c) u[6 + c] = simd::LoadLanes16(inside, own[l] + j + c);
            ApplyNetwork<kPairLine>(u, std::make_index_sequence<size_t(kPairLine.count)>());
            const simd::V512i median = simd::MaskedOrZero16(simd::LessEqualMaskU16(zeros[l], half),
                                                            u[kPairLine.result]);
            simd::StoreLanes16(dst + (y + l) * w + x0 + j, inside, median);
        }
    }
}

__attribute__((target("avx2"))) void Median5Columns256(const uint16_t* src, size_t w, int32_t y,
                                                       int32_t x0, int32_t x1, uint16_t* dst,
                                                       uint16_t* ranks) {
    const int32_t columns = x1 - x0 + 5, stride = ColumnStride(x1 - x0 + 1);
    const uint16_t* top = src + (y - 2) * w + (x0 - 2);
    int32_t i = 0;
    for (; i + 16 <= columns; i += 16) {
        simd::V256i r[5], zeros;
        SortColumns256(top + i, w, r, zeros);
        for (int k = 0; k < 5; ++k) simd::Store(ranks + k * stride + i, r[k]);
        simd::Store(ranks + 5 * stride + i, zeros);
    }
    for (; i < columns; ++i) SortColumnPlain(top + i, w, ranks + i, stride);
    const int32_t count = x1 - x0 + 1;
    const simd::V256i half = simd::Fill16x16(12);
    uint16_t* out = dst + y * w + x0;
    for (int32_t j = 0; j < count; j += 16) {
        simd::V256i v[25];
        simd::V256i zeros = simd::Zero256();
        for (int c = 0; c < 5; ++c) {
            for (int r = 0; r < 5; ++r) v[5 * r + c] = simd::Load256(ranks + r * stride + j + c);
            zeros = simd::AddI16(zeros, simd::Load256(ranks + 5 * stride + j + c));
        }
        ApplyAll256(v, std::make_index_sequence<size_t(kNetwork.count)>());
        const simd::V256i median = simd::AndNot(simd::GreaterI16(zeros, half), v[kNetwork.result]);
        if (count - j >= 16) {
            simd::Store(out + j, median);
        } else {
            alignas(32) uint16_t last[16];
            simd::StoreAligned(last, median);
            std::memcpy(out + j, last, size_t(count - j) * sizeof(uint16_t));
        }
    }
}

#pragma GCC diagnostic pop

}  // namespace median5

}  // namespace

// ---- median by ranks ----
//
// The region is cut into tiles. A tile's input (the tile with its border of n / 2) is sorted
// once and every pixel replaced by its place in that order, equal values by position: every
// rank occurs once, so a window is a set of ranks, a byte each, and its median the set's middle
// element. Two neighbouring windows move through the tile together, down and up again, a line
// in and a line out per step; each median's rank is followed with the count of its window's
// ranks below it and found again by counting 64 ranks at a time. A tile's ranks and set stay in
// the first two cache levels whatever the values.
namespace medianrank {

constexpr int32_t kTileColumns = 128, kTileLines = 128;
constexpr int32_t kMaxInput =
        (kTileColumns + Median2::MaxSize - 1) * (kTileLines + Median2::MaxSize - 1);
// Ranks are compared as signed 16-bit numbers.
static_assert(kMaxInput <= 32768, "a rank fits in 15 bits");
// Lines of ranks are read 32 at a time, the set 64 at a time.
constexpr int32_t kPadding = 64;
constexpr int32_t kBuffer = kMaxInput + kPadding;

struct Work {
    uint16_t* values;   // the tile's input, line by line
    uint16_t* scratch;  // counts, or positions after the first sorting pass
    uint16_t* order;    // positions in rank order
    uint16_t* ranks;    // the rank of each position
    uint16_t* sorted;   // the value of each rank
    uint16_t* medians;  // the tile's results, column by column
    uint8_t* set;       // per rank, the windows that hold it; all 0 between tiles
};

// Ranks the tile's `count` values, equal ones by position; returns the number of zeros, which
// take the lowest ranks. The values other than 0 mostly span less than the tile's count: one
// counting pass over that span; else two byte-wise ones.
int32_t Rank(const Work& work, int32_t count) {
    const uint16_t* v = work.values;
    int32_t zeros = 0;
    uint16_t belowLowest = 65535, highest = 0;  // 0 - 1 wraps above every other value
    for (int32_t i = 0; i < count; ++i) {
        zeros += v[i] == 0;
        belowLowest = std::min(belowLowest, uint16_t(v[i] - 1));
        highest = std::max(highest, v[i]);
    }
    if (zeros == count) return zeros;
    const int32_t lowest = belowLowest + 1, span = highest - lowest + 1;
    if (span < count) {
        // at[0] for the zeros, at[1 + v - lowest] for the others; counts, then first ranks.
        uint16_t* at = work.scratch;
        std::fill_n(at, span + 1, 0);
        auto slot = [&](uint16_t x) { return x == 0 ? 0 : x - lowest + 1; };
        for (int32_t i = 0; i < count; ++i) ++at[slot(v[i])];
        uint16_t total = 0;
        for (int32_t b = 0; b <= span; ++b) total = uint16_t(total + std::exchange(at[b], total));
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t k = at[slot(v[i])]++;
            work.ranks[i] = k;
            work.sorted[k] = v[i];
        }
        return zeros;
    }
    uint32_t low[256] = {}, high[256] = {};
    for (int32_t i = 0; i < count; ++i) {
        ++low[v[i] & 255];
        ++high[v[i] >> 8];
    }
    uint32_t lowAt = 0, highAt = 0;
    for (int32_t b = 0; b < 256; ++b) {
        lowAt += std::exchange(low[b], lowAt);
        highAt += std::exchange(high[b], highAt);
    }
    for (int32_t i = 0; i < count; ++i) work.scratch[low[v[i] & 255]++] = uint16_t(i);
    for (int32_t k = 0; k < count; ++k) {
        const uint16_t i = work.scratch[k];
        work.order[high[v[i] >> 8]++] = i;
    }
    for (int32_t k = 0; k < count; ++k) {
        const uint16_t i = work.order[k];
        work.ranks[i] = uint16_t(k);
        work.sorted[k] = v[i];
    }
    return zeros;
}

// A pair of neighbouring output columns shares all window columns but two: each rank's byte
// says whether it belongs to the shared columns, to the left window's own column or to the
// right one's, so that a line of both windows costs n + 1 stores instead of 2n.
constexpr uint8_t kShared = 0x80, kLeft = 0x40, kRight = 0x20;
enum class Side { Left, Right };

// The place of each byte's k-th set bit.
struct BitsOfByte {
    uint8_t nth[256][8];
    constexpr BitsOfByte() : nth() {
        for (int32_t b = 0; b < 256; ++b)
            for (int32_t bit = 0, k = 0; bit < 8; ++bit)
                if (b & (1 << bit)) nth[b][k++] = uint8_t(bit);
    }
};
constexpr BitsOfByte kBitsOfByte;

// The place of x's k-th (from 0) set bit, without pdep and without a branch: the byte that
// holds it from the bytes' running counts, then the bit from a table of every byte's bits.
template <class Ops>
inline int32_t NthInBytes(uint64_t x, int32_t k) {
    constexpr uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
    uint64_t counts = x - ((x >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    const uint64_t running = counts * ones;  // byte i: the set bits of bytes 0 .. i
    // Bytes whose running count is at most k (no borrow: each is at most 64).
    const int32_t byte = Ops::Count((((uint64_t(k) * ones) | tops) - running) & tops);
    const int32_t before = int32_t((running << 8) >> (8 * byte)) & 0xFF;
    return 8 * byte + kBitsOfByte.nth[(x >> (8 * byte)) & 0xFF][k - before];
}

struct Plain {
    static int32_t Count(uint64_t x) { return __builtin_popcountll(x); }
    static int32_t Nth(uint64_t x, int32_t k) { return NthInBytes<Plain>(x, k); }
    // The members of one side's window among the 64 ranks from `at`, one bit each.
    template <Side side>
    static uint64_t Members(const uint8_t* at) {
        uint64_t members = 0;
        for (int32_t i = 0; i < 8; ++i) {
            uint64_t eight;
            std::memcpy(&eight, at + 8 * i, sizeof eight);
            // The side's bit moved onto the shared one; the top bits of the eight bytes
            // gathered into the top byte.
            eight |= eight << (side == Side::Left ? 1 : 2);
            members |= (((eight & 0x8080808080808080u) * 0x0002040810204081u) >> 56) << (8 * i);
        }
        return members;
    }
    // Of a line of both windows (n + 1 ranks from `p`, the left window's first): how many
    // ranks of each window lie below its median's rank, and below `zeroRanks`.
    static void Below(const uint16_t* p, int32_t n, int32_t leftMedian, int32_t rightMedian,
                      int32_t zeroRanks, int32_t (&below)[2], int32_t (&zeros)[2]) {
        int32_t left = 0, right = 0, zero = 0;
        for (int32_t k = 1; k < n; ++k) {
            left += p[k] < leftMedian;
            right += p[k] < rightMedian;
            zero += p[k] < zeroRanks;
        }
        below[0] = left + (p[0] < leftMedian);
        below[1] = right + (p[n] < rightMedian);
        zeros[0] = zero + (p[0] < zeroRanks);
        zeros[1] = zero + (p[n] < zeroRanks);
    }
};

struct Avx2 {
    __attribute__((target("popcnt"))) static int32_t Count(uint64_t x) {
        return int32_t(simd::PopCount64(x));
    }
    static int32_t Nth(uint64_t x, int32_t k) { return NthInBytes<Avx2>(x, k); }
    template <Side side>
    __attribute__((target("avx2"))) static uint64_t Members(const uint8_t* at) {
        simd::V256i low = simd::Load256(at);
        simd::V256i high = simd::Load256(at + 32);
        // The side's bit moved onto the shared one (across 16 bits: what leaves a byte's
        // top lands in the next byte's lowest bits, never in its top one).
        constexpr int shift = side == Side::Left ? 1 : 2;
        low = simd::Or(low, simd::ShiftLeft16(low, shift));
        high = simd::Or(high, simd::ShiftLeft16(high, shift));
        return uint64_t(uint32_t(simd::SignBits8(low))) | uint64_t(uint32_t(simd::SignBits8(high)))
                                                                  << 32;
    }
    // Two mask bits per rank of the 32 from `p` below `limit`.
    __attribute__((target("avx2"), always_inline)) static uint64_t
    Less(simd::V256i a, simd::V256i b, simd::V256i limit) {
        return uint64_t(uint32_t(simd::SignBits8(simd::GreaterI16(limit, a)))) |
               uint64_t(uint32_t(simd::SignBits8(simd::GreaterI16(limit, b)))) << 32;
    }
    // n + 1 is at most 32.
    __attribute__((target("avx2,popcnt"))) static void
    Below(const uint16_t* p, int32_t n, int32_t leftMedian, int32_t rightMedian, int32_t zeroRanks,
          int32_t (&below)[2], int32_t (&zeros)[2]) {
        const simd::V256i a = simd::Load256(p);
        const simd::V256i b = simd::Load256(p + 16);
        const uint64_t left = (uint64_t(1) << (2 * n)) - 1, right = left << 2;
        below[0] =
                int32_t(simd::PopCount64(Less(a, b, simd::Fill16x16(int16_t(leftMedian))) & left)) /
                2;
        below[1] = int32_t(simd::PopCount64(Less(a, b, simd::Fill16x16(int16_t(rightMedian))) &
                                            right)) /
                   2;
        const uint64_t zero = Less(a, b, simd::Fill16x16(int16_t(zeroRanks)));
        zeros[0] = int32_t(simd::PopCount64(zero & left)) / 2;
        zeros[1] = int32_t(simd::PopCount64(zero & right)) / 2;
    }
};

// Where pdep is fast: the k-th set bit in one step.
struct Avx2Pdep : Avx2 {
    __attribute__((target("bmi,bmi2"))) static int32_t Nth(uint64_t x, int32_t k) {
        return int32_t(simd::TrailingZeros64(simd::DepositBits64(uint64_t(1) << k, x)));
    }
};

// The window's element of rank `rank`, from its last median m with the count of the
// window's ranks below m: mostly among the 256 ranks around m, found there without a
// branch; else up or down from m, 64 ranks at a time.
template <class Ops, Side side>
__attribute__((always_inline)) inline int32_t Find(const uint8_t* set, int32_t m, int32_t below,
                                                   int32_t rank) {
    int32_t word = m >> 6;
    const uint8_t* near = set + (word - 1) * 64;
    const uint64_t members[4] = {
            Ops::template Members<side>(near), Ops::template Members<side>(near + 64),
            Ops::template Members<side>(near + 128), Ops::template Members<side>(near + 192)};
    const int32_t c0 = Ops::Count(members[0]), c1 = Ops::Count(members[1]),
                  c2 = Ops::Count(members[2]), c3 = Ops::Count(members[3]);
    const int32_t before = below - c0 - Ops::Count(members[1] & ((uint64_t(1) << (m & 63)) - 1));
    const int32_t k = rank - before;
    if (uint32_t(k) < uint32_t(c0 + c1 + c2 + c3)) {
        const int32_t starts[4] = {0, c0, c0 + c1, c0 + c1 + c2};
        const int32_t i = (k >= starts[1]) + (k >= starts[2]) + (k >= starts[3]);
        return (word - 1 + i) * 64 + Ops::Nth(members[i], k - starts[i]);
    }
    if (below <= rank) {
        int32_t left = rank - below;
        uint64_t up = Ops::template Members<side>(set + word * 64) & (~uint64_t(0) << (m & 63));
        for (int32_t c; (c = Ops::Count(up)) <= left;
             up = Ops::template Members<side>(set + ++word * 64))
            left -= c;
        return word * 64 + Ops::Nth(up, left);
    }
    int32_t left = below - rank;
    uint64_t down = Ops::template Members<side>(set + word * 64) & ((uint64_t(1) << (m & 63)) - 1);
    int32_t c;
    while ((c = Ops::Count(down)) < left) {
        left -= c;
        down = Ops::template Members<side>(set + --word * 64);
    }
    return word * 64 + Ops::Nth(down, c - left);
}

// One side's median, or 0 where most of its window is 0 (its median then stays behind).
template <class Ops, Side side>
__attribute__((always_inline)) inline uint16_t Median(const Work& work, int32_t& median,
                                                      int32_t& below, bool empty, int32_t rank) {
    if (empty) return 0;
    median = Find<Ops, side>(work.set, median, below, rank);
    below = rank;
    return work.sorted[median];
}

// The medians of a tile of `columns` (even) x `lines` pixels whose input ranks are in
// `work`; `zeroRanks` ranks belong to zeros. Two columns at a time, down and up again.
template <class Ops>
inline void Sweep(const Work& work, int32_t n, int32_t columns, int32_t lines, int32_t zeroRanks) {
    const int32_t stride = columns + n - 1, half = n * n / 2, rank = (n * n - 1) / 2;
    const uint16_t* ranks = work.ranks;
    uint8_t* set = work.set;
    // Of the left and the right window: the median's rank, the ranks below it, the zeros.
    int32_t median[2] = {0, 0}, below[2] = {0, 0}, zeros[2] = {0, 0};
    // A line of both windows, from the left window's first column.
    auto leave = [&](const uint16_t* p) {
        for (int32_t k = 0; k <= n; ++k) set[p[k]] = 0;
    };
    auto enter = [&](const uint16_t* p) {
        set[p[0]] = kLeft;
        for (int32_t k = 1; k < n; ++k) set[p[k]] = kShared;
        set[p[n]] = kRight;
    };
    auto count = [&](const uint16_t* p, int32_t sign) {
        int32_t b[2], z[2];
        Ops::Below(p, n, median[0], median[1], zeroRanks, b, z);
        for (int32_t i = 0; i < 2; ++i) {
            below[i] += sign * b[i];
            zeros[i] += sign * z[i];
        }
    };
    for (int32_t x = 0; x < columns; x += 2) {
        const bool down = (x & 2) == 0;
        const int32_t top = down ? 0 : lines - 1;
        // The pair's windows at their first line, counted afresh.
        below[0] = below[1] = zeros[0] = zeros[1] = 0;
        for (int32_t dy = 0; dy < n; ++dy) {
            const uint16_t* p = ranks + (top + dy) * stride + x;
            if (x > 0) leave(p - 2);
            enter(p);
            count(p, 1);
        }
        uint16_t* left = work.medians + x * lines;
        uint16_t* right = left + lines;
        for (int32_t s = 0; s < lines; ++s) {
            const int32_t y = down ? s : lines - 1 - s;
            if (s > 0) {
                const uint16_t* p = ranks + y * stride + x;
                const uint16_t* gone = down ? p - stride : p + n * stride;
                const uint16_t* in = down ? p + (n - 1) * stride : p;
                leave(gone);
                enter(in);
                count(gone, -1);
                count(in, 1);
            }
            left[y] = Median<Ops, Side::Left>(work, median[0], below[0], zeros[0] > half, rank);
            right[y] = Median<Ops, Side::Right>(work, median[1], below[1], zeros[1] > half, rank);
        }
    }
}

__attribute__((target("avx2,popcnt,bmi,bmi2"), flatten)) void
SweepAvx2Pdep(const Work& work, int32_t n, int32_t columns, int32_t lines, int32_t zeroRanks) {
    Sweep<Avx2Pdep>(work, n, columns, lines, zeroRanks);
}

__attribute__((target("avx2,popcnt"), flatten)) void
SweepAvx2(const Work& work, int32_t n, int32_t columns, int32_t lines, int32_t zeroRanks) {
    Sweep<Avx2>(work, n, columns, lines, zeroRanks);
}

void SweepPlain(const Work& work, int32_t n, int32_t columns, int32_t lines, int32_t zeroRanks) {
    Sweep<Plain>(work, n, columns, lines, zeroRanks);
}

// pdep runs in microcode, hundreds of cycles, on AMD processors before family 19h (and on
// those derived from them): there the k-th set bit is found by clearing the lower ones.
bool HasFastPdep() {
    unsigned a, b, c, d;
    if (!__builtin_cpu_supports("bmi2") || !__get_cpuid(0, &a, &b, &c, &d)) return false;
    if (b == 0x756e6547) return true;                                      // "GenuineIntel"
    if (b != 0x68747541 || !__get_cpuid(1, &a, &b, &c, &d)) return false;  // "AuthenticAMD"
    return ((a >> 8) & 0xF) + ((a >> 20) & 0xFF) >= 0x19;
}

using SweepFunction = void (*)(const Work&, int32_t, int32_t, int32_t, int32_t);

SweepFunction ChooseSweep() {
    if (!HasAvx2()) return SweepPlain;  // also where the portable loops are asked for
    static const SweepFunction chosen = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("popcnt")) return SweepPlain;
        return HasFastPdep() ? SweepAvx2Pdep : SweepAvx2;
    }();
    return chosen;
}

}  // namespace medianrank

namespace medianrank {
constexpr size_t kValuesPerBand = size_t(kBuffer) * 5 + size_t(kTileColumns) * kTileLines;
constexpr size_t kSetPerBand = size_t(kBuffer) + 256;
}  // namespace medianrank

bool MedianRanks::Reserve(int32_t n, int32_t bands) {
    using namespace medianrank;
    if (n < 1 || n > Median2::MaxSize || bands < 1) return false;
    if (values_.size() >= kValuesPerBand * size_t(bands)) return true;
    try {
        values_.resize(kValuesPerBand * size_t(bands));
        // All 0: every tile leaves them so. Before the first rank and after the last, room
        // for the ranks read around the median.
        set_.resize(kSetPerBand * size_t(bands));
    } catch (const std::bad_alloc&) {
        if (values_.size() < kValuesPerBand * size_t(bands)) values_.resize(0);
        return false;
    }
    return true;
}

void MedianRanks::Filter(const LayerPass& pass, int32_t n, int32_t bands) {
    using namespace medianrank;
    bands = std::clamp(bands, 1, int32_t(values_.size() / kValuesPerBand));
    const SweepFunction sweep = ChooseSweep();
    const int32_t h = n / 2, half = n * n / 2;
    const size_t w = pass.w;
    // Tiles grow with the window, so that a window's ranks lie about as close together
    // whatever its size: the median's rank then moves by few words from pixel to pixel.
    const int32_t tileColumns = std::min(kTileColumns, 4 * n);
    const int32_t tileLines = std::min(kTileLines, 4 * n);
    // Each band its own memory; the rows of tiles go to whichever band asks next, so that the
    // bands that meet empty tiles take more of them. A tile's medians do not depend on where
    // it lies or which band makes them.
    const int32_t first = pass.y0, last = pass.y1;
    const int32_t rows = (last - first) / tileLines + 1;
    std::atomic<int32_t> nextRow{0};
    RunBands(bands, 0, bands - 1, [&](int32_t band, int32_t, int32_t) {
        uint16_t* at = values_.data() + kValuesPerBand * size_t(band);
        const Work work{at,
                        at + kBuffer,
                        at + 2 * kBuffer,
                        at + 3 * kBuffer,
                        at + 4 * kBuffer,
                        at + 5 * kBuffer,
                        set_.data() + kSetPerBand * size_t(band) + 64};
        for (int32_t row; (row = nextRow.fetch_add(1, std::memory_order_relaxed)) < rows;) {
            const int32_t ys = first + row * tileLines;
            const int32_t lines = std::min(tileLines, last - ys + 1);
            for (int32_t xs = pass.x0; xs <= pass.x1; xs += tileColumns) {
                const int32_t columns = std::min(tileColumns, pass.x1 - xs + 1);
                // Columns go in pairs: an odd tile gets a column of zeros whose results are
                // dropped.
                const int32_t paired = columns + (columns & 1), stride = paired + n - 1;
                const int32_t count = stride * (lines + n - 1);
                for (int32_t y = 0; y < lines + n - 1; ++y) {
                    uint16_t* line = work.values + y * stride;
                    std::memcpy(line, pass.src + (ys - h + y) * w + (xs - h),
                                size_t(columns + n - 1) * sizeof(uint16_t));
                    if (paired != columns) line[stride - 1] = 0;
                }
                const int32_t zeros = Rank(work, count);
                uint16_t* dst = pass.dst + ys * w + xs;
                if (count - zeros <= half) {
                    // Too few values other than 0 for any window of the tile to count.
                    for (int32_t y = 0; y < lines; ++y) std::fill_n(dst + y * w, columns, 0);
                    continue;
                }
                sweep(work, n, paired, lines, zeros);
                std::fill_n(work.set, count, 0);
                for (int32_t y = 0; y < lines; ++y)
                    for (int32_t x = 0; x < columns; ++x)
                        dst[y * w + x] = work.medians[x * lines + y];
            }
        }
    });
}

Median2::Median2(int32_t size) { SetSize(size); }

int32_t Median2::SetSize(int32_t size) {
    plat::CriticalSectionLock lock(lock_);
    size = std::min(OddWindowSize(size), MaxSize);
    if (size != size_) {
        size_ = size;
        table_.Invalidate();
        network_.clear();
        if (size_ <= MaxNetworkSize) {
            try {
                network_ = MedianNetwork(size_ * size_, (size_ * size_ - 1) / 2);
            } catch (const std::bad_alloc&) {
                network_.clear();  // the selection below serves
            }
        }
    }
    return size_;
}

void Median2::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer, Method method) {
    plat::CriticalSectionLock lock(lock_);
    const int32_t n = size_;
    LayerPass pass;
    // Every way writes the inner pixels of the region and no others.
    if (n < 1 || !pass.Open(source, sourceLayer, destination, destinationLayer, n, table_,
                            WindowTable::ColumnByColumn, true))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    const int32_t* lastColumn = off + (n - 1) * n;
    const int32_t area = n * n;
    const int32_t half = area / 2;
    const int32_t rank = (area - 1) / 2;
    if (method == Method::Ranks || (method == Method::Fastest && network_.empty())) {
        const int32_t bands = BandCount(y1 - y0 + 1);
        if (ranks_.Reserve(n, bands) || ranks_.Reserve(n)) {
            ranks_.Filter(pass, n, bands);
            return;
        }
        method = Method::Selection;  // without its memory the selection serves
    }
    if (method == Method::Fastest && n == 3) {
        for (int32_t y = y0; y <= y1; ++y) {
            const uint16_t* row = src + y * w;
            Median3Line(row - w, row, row + w, x0, x1, dst + y * w);
        }
        return;
    }
    if (method == Method::Fastest && n == 5 && (HasAvx512() || HasAvx2())) {
        const size_t need =
                size_t(median5::kColumnLines) * size_t(median5::ColumnStride(x1 - x0 + 1));
        int32_t bands = BandCount(y1 - y0 + 1);
        try {
            if (columns_.size() < need * size_t(bands)) columns_.resize(need * size_t(bands));
        } catch (const std::bad_alloc&) { bands = columns_.size() < need ? 0 : 1; }
        if (bands > 0) {
            const auto line = HasAvx512() ? median5::Median5Columns : median5::Median5Columns256;
            RunBands(bands, y0, y1,
                     [&, src = src, dst = dst, w = w, x0 = x0, x1 = x1](int32_t band, int32_t first,
                                                                        int32_t last) {
                         uint16_t* columns = columns_.data() + need * size_t(band);
                         int32_t y = first;
                         if (HasAvx512())
                             for (; y < last; y += 2)
                                 median5::Median5Pair(src, w, y, x0, x1, dst, columns);
                         for (; y <= last; ++y) line(src, w, y, x0, x1, dst, columns);
                     });
            return;
        }
    }
    if (method == Method::Fastest && !network_.empty()) {
        // Small windows: every pixel's window through the same sorting network, a chunk of
        // pixels side by side, which vectorises.
        int32_t padded = 1;
        while (padded < area) padded <<= 1;
        alignas(32) uint16_t lanes[64][kChunk] = {};
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; x += kChunk) {
                const int32_t count = std::min(kChunk, x1 - x + 1);
                const size_t i = y * w + x;
                MedianChunk(src + i, table_.offsets.data(), area, half, rank, network_.data(),
                            network_.size(), padded, count, dst + i, lanes);
            }
        return;
    }
    uint16_t ring[MaxSize * MaxSize];
    uint16_t scratch[MaxSize * MaxSize];
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t zeros = 0;
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* centre = src + i;
            const int32_t step = x - x0;
            if (step == 0) {
                for (int32_t k = 0; k < area; ++k) {
                    ring[k] = centre[off[k]];
                    zeros += ring[k] == 0;
                }
            } else {
                uint16_t* slot = ring + ((step - 1) % n) * n;
                for (int32_t k = 0; k < n; ++k) {
                    zeros -= slot[k] == 0;
                    slot[k] = centre[lastColumn[k]];
                    zeros += slot[k] == 0;
                }
            }
            if (zeros > half) {
                dst[i] = 0;
                continue;
            }
            std::memcpy(scratch, ring, size_t(area) * sizeof(uint16_t));
            std::nth_element(scratch, scratch + rank, scratch + area);
            dst[i] = scratch[rank];
        }
    }
}
