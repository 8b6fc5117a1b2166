// Copy, morphology and arithmetic helpers.
#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include <limits>
#include <new>
#include <utility>

#include "Base/CpuFeatures.h"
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

void StreamCopyRegion(const uint16_t* src, uint16_t* const* targets, int32_t targetCount, size_t w,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const size_t count = size_t(x1 - x0 + 1);
    for (int32_t y = y0; y <= y1; ++y) {
        const size_t at = size_t(y) * w + size_t(x0);
        // Each source line is read once, for every target.
        for (int32_t k = 0; k < targetCount; ++k) {
            const uint16_t* s = src + at;
            uint16_t* d = targets[k] + at;
            size_t i = 0;
            for (; i < count && (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = s[i];
            for (; i + 8 <= count; i += 8)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
            for (; i < count; ++i) d[i] = s[i];
        }
    }
    // Later readers of the pixels, on any thread, see them.
    _mm_sfence();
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

bool LayerPass::Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer, int32_t window) {
    src = source.GetLayer(sourceLayer);
    w = source.GetWidth();
    const bool any = window == 0 ? GetLayerRegion(source, x0, y0, x1, y1)
                                 : GetInnerRegion(source, window, x0, y0, x1, y1);
    // Every helper writes inside the region's lines only: a destination of the same width
    // then needs no clearing below them for its next use.
    dst = any && destination.GetWidth() == w
                  ? destination.GetLayerLines(uint32_t(destinationLayer), uint32_t(y1 + 1))
                  : destination.GetLayer(uint32_t(destinationLayer));
    return src && dst && any;
}

bool LayerPass::Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer, int32_t window, WindowTable& table,
                     WindowTable::Order order) {
    if (!Open(source, sourceLayer, destination, destinationLayer, window) ||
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
        for (int32_t x = x0; x <= x1; ++x) rd[x] = ra[x] > rb[x] ? uint16_t(ra[x] - rb[x]) : 0;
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

namespace {

// Eight window totals at a time: the differences of the column totals summed up within the
// vector (a prefix sum in three steps) and onto the total before them. Integer sums, so
// they equal the running total pixel by pixel. Returns the first pixel not done.
__attribute__((target("avx2"), always_inline)) inline __m256i Load8(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load8(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <class Column>
__attribute__((target("avx2"))) int32_t WindowLine256(const Column* c, int32_t n, int32_t count,
                                                      int32_t* line) {
    __m256i carry = _mm256_set1_epi32(line[0]);
    const __m256i last = _mm256_set1_epi32(7);
    int32_t i = 1;
    for (; i + 8 <= count; i += 8) {
        __m256i d = _mm256_sub_epi32(Load8(c + i + n - 1), Load8(c + i - 1));
        d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
        d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
        // The upper half takes the total of the lower one.
        const __m256i lower = _mm256_shuffle_epi32(d, 0xFF);
        d = _mm256_add_epi32(d, _mm256_permute2x128_si256(lower, lower, 0x08));
        d = _mm256_add_epi32(d, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), d);
        carry = _mm256_permutevar8x32_epi32(d, last);
    }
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

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void MeanLine(const int32_t* sums, const int32_t* counts, int32_t count, int32_t area,
              bool nonZeroOnly, uint16_t* dst) {
    if (nonZeroOnly)
        for (int32_t i = 0; i < count; ++i) {
            const int32_t c = counts[i];
            dst[i] = uint16_t(TruncatedMean(sums[i], c) & -int32_t(c != 0));
        }
    else
        for (int32_t i = 0; i < count; ++i) dst[i] = uint16_t(TruncatedMean(sums[i], area));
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
    if (ForEachWindowLine(pass, window_.size, windows_, true,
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
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, window_.size, window_.table,
                   WindowTable::LineByLine))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    if (ForEachWindowLine(pass, window_.size, windows_, true,
                          [&, dst = dst, w = w, x0 = x0, x1 = x1,
                           count = count](int32_t y, const int32_t* sums, const int32_t* counts) {
                              MeanLine(sums, counts, x1 - x0 + 1, count, nonZeroOnly_,
                                       dst + y * w + x0);
                          }))
        return;
    for (int32_t y = y0; y <= y1; ++y) {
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
// the middle of the column middles and the smallest column maximum.
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void Median3Line(const uint16_t* up, const uint16_t* centre, const uint16_t* down, int32_t x0,
                 int32_t x1, uint16_t* out) {
    for (int32_t x = x0; x <= x1; x += kChunk) {
        const int32_t count = std::min(kChunk, x1 - x + 1);
        uint16_t lo[kChunk + 2], md[kChunk + 2], hi[kChunk + 2], zero[kChunk + 2];
        for (int32_t j = 0; j < count + 2; ++j) {
            const int32_t c = x - 1 + j;
            const uint16_t a = up[c], b = centre[c], d = down[c];
            const uint16_t l1 = Min16(a, b), h1 = Max16(a, b);
            const uint16_t t = Max16(l1, d);
            lo[j] = Min16(l1, d);
            md[j] = Min16(h1, t);
            hi[j] = Max16(h1, t);
            zero[j] = uint16_t((a == 0) + (b == 0) + (d == 0));
        }
        for (int32_t j = 0; j < count; ++j) {
            const uint16_t l = Max16(Max16(lo[j], lo[j + 1]), lo[j + 2]);
            const uint16_t h = Min16(Min16(hi[j], hi[j + 1]), hi[j + 2]);
            const uint16_t a = md[j], b = md[j + 1], c = md[j + 2];
            const uint16_t m = Max16(Min16(a, b), Min16(Max16(a, b), c));
            const uint16_t r = Max16(Min16(l, m), Min16(Max16(l, m), h));
            out[x + j] = zero[j] + zero[j + 1] + zero[j + 2] > 4 ? 0 : r;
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

// Batcher's odd-even merge sort of the registers `regs` (n of them), the slots above n
// taken as the largest value: their compare-exchanges need no instruction.
constexpr Sorted SortRegisters(const uint8_t* regs, int n) {
    Sorted out;
    int p2 = 1;
    while (p2 < n) p2 <<= 1;
    uint8_t phys[16] = {};
    bool pad[16] = {};
    for (int i = 0; i < p2; ++i) {
        pad[i] = i >= n;
        phys[i] = i < n ? regs[i] : 0;
    }
    for (int p = 1; p < p2; p <<= 1)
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
    for (int i = 0; i < n; ++i) out.at[i] = phys[i];
    return out;
}

constexpr Network Build() {
    Step all[160] = {};
    int count = 0;
    uint8_t rowAt[5][5] = {};
    for (int r = 0; r < 5; ++r) {
        uint8_t regs[5] = {};
        for (int c = 0; c < 5; ++c) regs[c] = uint8_t(5 * r + c);
        const Sorted row = SortRegisters(regs, 5);
        for (int k = 0; k < row.count; ++k)
            all[count++] = {row.pairs[k][0], row.pairs[k][1], true, true};
        for (int c = 0; c < 5; ++c) rowAt[r][c] = row.at[c];
    }
    uint8_t candidates[13] = {};
    int n = 0;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if ((r + 1) * (c + 1) <= 13 && (5 - r) * (5 - c) <= 13) candidates[n++] = rowAt[r][c];
    const Sorted last = SortRegisters(candidates, n);
    for (int k = 0; k < last.count; ++k)
        all[count++] = {last.pairs[k][0], last.pairs[k][1], true, true};
    // Backwards: keep what leads to the 7th candidate.
    Network net;
    net.result = last.at[6];
    bool needed[25] = {};
    needed[net.result] = true;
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
    return net;
}

constexpr Network kNetwork = Build();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

template <size_t K>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Apply(__m512i* v) {
    constexpr Step s = kNetwork.steps[K];
    if constexpr (s.min && s.max) {
        const __m512i lo = _mm512_min_epu16(v[s.a], v[s.b]);
        v[s.b] = _mm512_max_epu16(v[s.a], v[s.b]);
        v[s.a] = lo;
    } else if constexpr (s.min) {
        v[s.a] = _mm512_min_epu16(v[s.a], v[s.b]);
    } else {
        v[s.b] = _mm512_max_epu16(v[s.a], v[s.b]);
    }
}

template <size_t... K>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
ApplyAll(__m512i* v, std::index_sequence<K...>) {
    (Apply<K>(v), ...);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Exchange(__m512i& a,
                                                                                __m512i& b) {
    const __m512i lo = _mm512_min_epu16(a, b);
    b = _mm512_max_epu16(a, b);
    a = lo;
}

// Sorts the five rows' values of 32 columns; counts their zeros.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
SortColumns(const uint16_t* top, size_t w, __m512i* r, __m512i& zeros) {
    const __m512i one = _mm512_set1_epi16(1);
    zeros = _mm512_setzero_si512();
    for (int k = 0; k < 5; ++k) {
        r[k] = _mm512_loadu_si512(top + k * w);
        zeros = _mm512_mask_add_epi16(zeros, _mm512_cmpeq_epi16_mask(r[k], _mm512_setzero_si512()),
                                      zeros, one);
    }
    Exchange(r[0], r[1]), Exchange(r[3], r[4]), Exchange(r[2], r[4]);
    Exchange(r[2], r[3]), Exchange(r[1], r[4]), Exchange(r[0], r[3]);
    Exchange(r[0], r[2]), Exchange(r[1], r[3]), Exchange(r[1], r[2]);
}

// One line: pixels x0 .. with 32 at a time while the loads stay inside the line's `w`
// pixels; returns the first pixel not done.
__attribute__((target("avx512f,avx512bw"))) int32_t
Median5Line(const uint16_t* src, size_t w, int32_t y, int32_t x0, int32_t x1, uint16_t* dst) {
    __m512i shift[5];
    for (int c = 0; c < 5; ++c) {
        alignas(64) uint16_t index[32];
        for (int j = 0; j < 32; ++j) index[j] = uint16_t(j + c);
        shift[c] = _mm512_load_si512(index);
    }
    const uint16_t* top = src + (y - 2) * w;
    const __m512i half = _mm512_set1_epi16(12);
    int32_t x = x0;
    if (x + 31 > x1 || size_t(x + 61) >= w) return x;
    __m512i a[5], b[5], za, zb;
    SortColumns(top + x - 2, w, a, za);
    for (; x + 31 <= x1 && size_t(x + 61) < w; x += 32) {
        SortColumns(top + x + 30, w, b, zb);
        __m512i v[25];
        __m512i zeros = za;
        for (int r = 0; r < 5; ++r) v[5 * r] = a[r];
        for (int c = 1; c < 5; ++c) {
            for (int r = 0; r < 5; ++r)
                v[5 * r + c] = _mm512_permutex2var_epi16(a[r], shift[c], b[r]);
            zeros = _mm512_add_epi16(zeros, _mm512_permutex2var_epi16(za, shift[c], zb));
        }
        ApplyAll(v, std::make_index_sequence<size_t(kNetwork.count)>());
        const __m512i median =
                _mm512_maskz_mov_epi16(_mm512_cmple_epu16_mask(zeros, half), v[kNetwork.result]);
        _mm512_storeu_si512(dst + y * w + x, median);
        for (int r = 0; r < 5; ++r) a[r] = b[r];
        za = zb;
    }
    return x;
}

// The same in 256-bit registers, 16 pixels at a time.
__attribute__((target("avx2"), always_inline)) inline void Exchange256(__m256i& a, __m256i& b) {
    const __m256i lo = _mm256_min_epu16(a, b);
    b = _mm256_max_epu16(a, b);
    a = lo;
}

template <size_t K>
__attribute__((target("avx2"), always_inline)) inline void Apply256(__m256i* v) {
    constexpr Step s = kNetwork.steps[K];
    if constexpr (s.min && s.max) {
        Exchange256(v[s.a], v[s.b]);
    } else if constexpr (s.min) {
        v[s.a] = _mm256_min_epu16(v[s.a], v[s.b]);
    } else {
        v[s.b] = _mm256_max_epu16(v[s.a], v[s.b]);
    }
}

template <size_t... K>
__attribute__((target("avx2"), always_inline)) inline void ApplyAll256(__m256i* v,
                                                                       std::index_sequence<K...>) {
    (Apply256<K>(v), ...);
}

__attribute__((target("avx2"), always_inline)) inline void
SortColumns256(const uint16_t* top, size_t w, __m256i* r, __m256i& zeros) {
    zeros = _mm256_setzero_si256();
    for (int k = 0; k < 5; ++k) {
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + k * w));
        // A zero compares to all ones, -1.
        zeros = _mm256_sub_epi16(zeros, _mm256_cmpeq_epi16(r[k], _mm256_setzero_si256()));
    }
    Exchange256(r[0], r[1]), Exchange256(r[3], r[4]), Exchange256(r[2], r[4]);
    Exchange256(r[2], r[3]), Exchange256(r[1], r[4]), Exchange256(r[0], r[3]);
    Exchange256(r[0], r[2]), Exchange256(r[1], r[3]), Exchange256(r[1], r[2]);
}

// Words C .. C + 15 of the 32 words a, b.
template <int C>
__attribute__((target("avx2"), always_inline)) inline __m256i Words(__m256i a, __m256i b) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, b, 0x21), a, 2 * C);
}

__attribute__((target("avx2"))) int32_t Median5Line256(const uint16_t* src, size_t w, int32_t y,
                                                       int32_t x0, int32_t x1, uint16_t* dst) {
    const uint16_t* top = src + (y - 2) * w;
    const __m256i half = _mm256_set1_epi16(12);
    int32_t x = x0;
    if (x + 15 > x1 || size_t(x + 29) >= w) return x;
    __m256i a[5], b[5], za, zb;
    SortColumns256(top + x - 2, w, a, za);
    for (; x + 15 <= x1 && size_t(x + 29) < w; x += 16) {
        SortColumns256(top + x + 14, w, b, zb);
        __m256i v[25];
        for (int r = 0; r < 5; ++r) {
            v[5 * r] = a[r];
            v[5 * r + 1] = Words<1>(a[r], b[r]);
            v[5 * r + 2] = Words<2>(a[r], b[r]);
            v[5 * r + 3] = Words<3>(a[r], b[r]);
            v[5 * r + 4] = Words<4>(a[r], b[r]);
        }
        const __m256i zeros = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_add_epi16(za, Words<1>(za, zb)), Words<2>(za, zb)),
                _mm256_add_epi16(Words<3>(za, zb), Words<4>(za, zb)));
        ApplyAll256(v, std::make_index_sequence<size_t(kNetwork.count)>());
        const __m256i median =
                _mm256_andnot_si256(_mm256_cmpgt_epi16(zeros, half), v[kNetwork.result]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + y * w + x), median);
        for (int r = 0; r < 5; ++r) a[r] = b[r];
        za = zb;
    }
    return x;
}

// 16 pixels from x on with each shifted set of columns sorted on its own: more work, but
// no load reaches past column x + 17, so it finishes a line at the image's edge.
__attribute__((target("avx2"))) void Median5Group256(const uint16_t* src, size_t w, int32_t y,
                                                     int32_t x, uint16_t* dst) {
    const uint16_t* top = src + (y - 2) * w + x - 2;
    __m256i v[25], r[5], z[5];
    for (int c = 0; c < 5; ++c) {
        SortColumns256(top + c, w, r, z[c]);
        for (int k = 0; k < 5; ++k) v[5 * k + c] = r[k];
    }
    const __m256i zeros = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(z[0], z[1]), z[2]),
                                           _mm256_add_epi16(z[3], z[4]));
    ApplyAll256(v, std::make_index_sequence<size_t(kNetwork.count)>());
    const __m256i median = _mm256_andnot_si256(_mm256_cmpgt_epi16(zeros, _mm256_set1_epi16(12)),
                                               v[kNetwork.result]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + y * w + x), median);
}

// A whole line of at least 16 inner pixels; returns the first pixel not done.
int32_t Median5Line256All(const uint16_t* src, size_t w, int32_t y, int32_t x0, int32_t x1,
                          uint16_t* dst) {
    int32_t x = Median5Line256(src, w, y, x0, x1, dst);
    for (; x + 15 <= x1; x += 16) Median5Group256(src, w, y, x, dst);
    // The rest as the last 16 pixels of the line again: the same values where they overlap.
    if (x <= x1 && x1 - 15 >= x0) {
        Median5Group256(src, w, y, x1 - 15, dst);
        x = x1 + 1;
    }
    return x;
}

#pragma GCC diagnostic pop

}  // namespace median5

}  // namespace

// ---- median by column histograms ----
//
// Every column of a strip keeps the histogram of its n window lines at four levels of 16
// bins (value bits 15-12, 11-8, 7-4, 3-0); one line in and one out per line. The window's
// histogram is the sum of its n columns: its top level moves along the line with the window,
// and of each lower level only the segment of 16 bins that the search enters is brought up to
// the window's position, from where it was last (column by column, or from the n columns when
// that is less work). A search runs down the four levels, 16 bins each: the work per pixel does
// not depend on n.
namespace medianhistogram {

constexpr int32_t kLevels = 4;
// Segments of 16 bins before each level, and in all.
constexpr int32_t kSegmentsBefore[kLevels + 1] = {0, 1, 17, 273, 4369};

// Byte masks of the first k of 16 bins.
struct FirstBins {
    alignas(16) uint8_t masks[17][16];
    constexpr FirstBins() : masks() {
        for (int32_t k = 0; k <= 16; ++k)
            for (int32_t i = 0; i < 16; ++i) masks[k][i] = i < k ? 0xFF : 0;
    }
    const uint8_t* operator[](int32_t k) const { return masks[k]; }
};
constexpr FirstBins kFirstBins;

inline int32_t Segment(uint32_t v, int32_t level) { return int32_t(v >> (16 - 4 * level)); }
inline int32_t Bin(uint32_t v, int32_t level) { return int32_t(v >> (12 - 4 * level)) & 15; }

// The 16 bins of a segment: of a column in bytes (a column holds at most 25 values), of the
// window in 16-bit words; one vector each.
typedef uint8_t ColumnBins __attribute__((vector_size(16)));
typedef MedianHistogram::Bins::Vector WindowBins;

typedef int8_t ColumnChange __attribute__((vector_size(16)));
typedef int16_t WindowChange __attribute__((vector_size(32)));

inline ColumnBins Load(const uint8_t* bins) {
    ColumnBins c;
    std::memcpy(&c, bins, sizeof c);
    return c;
}

// What the window gains from column `in` and loses with column `out`: at most 25 either
// way, so the bytes of up to five such changes add up without overflow.
inline ColumnChange Change(const uint8_t* in, const uint8_t* out) {
    return ColumnChange(Load(in) - Load(out));
}

// The helpers that hand back a window's 256-bit bins are inlined into each run: one called
// apart would return its vector by the other target's convention.
__attribute__((always_inline)) inline WindowBins Widen(ColumnChange change) {
    return WindowBins(__builtin_convertvector(change, WindowChange));
}

// Each segment holds its 16 bins of every column of a strip side by side, so that a
// window's columns lie together and a line's similar values share pages.
constexpr int32_t kColumns = 128;                        // columns of a strip, with its border
constexpr size_t kSegmentBytes = size_t(kColumns) * 16;  // one segment of every column

struct Strip {
    uint8_t* columns;               // [level][segment][column][16]
    MedianHistogram::Bins* window;  // [level][segment]
    int64_t* synced;                // per segment: the step its window bins were brought to
    int32_t n;

    const uint8_t* Column(int32_t level, int32_t segment, int32_t column) const {
        return columns + size_t(kSegmentsBefore[level] + segment) * kSegmentBytes + column * 16;
    }
    void Count(int32_t column, uint32_t v, int delta) const {
        uint8_t* bins = columns + column * 16;
        for (int32_t level = 0; level < kLevels; ++level) {
            uint8_t& bin = bins[size_t(kSegmentsBefore[level] + Segment(v, level)) * kSegmentBytes +
                                Bin(v, level)];
            bin = uint8_t(bin + delta);
        }
    }
    // How many of a column's values lie below the top two digits (t0, t1).
    int32_t Below(int32_t t0, int32_t t1, int32_t column) const {
        const __m128i first = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(Column(0, 0, column))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBins[t0])));
        const __m128i second = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(Column(1, t0, column))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBins[t1])));
        // At most 25 + 25 in a byte.
        const __m128i sums = _mm_sad_epu8(_mm_add_epi8(first, second), _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    // Asks for the finer levels' bins of a value ahead of their count: they lie far apart.
    void Prefetch(int32_t column, uint32_t v) const {
        const uint8_t* bins = columns + column * 16;
        for (int32_t level = kLevels - 2; level < kLevels; ++level)
            __builtin_prefetch(
                    bins + size_t(kSegmentsBefore[level] + Segment(v, level)) * kSegmentBytes, 1);
    }
    // One value in, one out: the levels whose bin both share keep their counts.
    void Replace(int32_t column, uint32_t in, uint32_t out) const {
        uint8_t* bins = columns + column * 16;
        const uint32_t differ = in ^ out;
        for (int32_t level = 0; level < kLevels; ++level) {
            if ((differ >> (12 - 4 * level)) == 0) continue;  // the same bin, and above it
            const size_t before = size_t(kSegmentsBefore[level]);
            ++bins[(before + size_t(Segment(in, level))) * kSegmentBytes + size_t(Bin(in, level))];
            --bins[(before + size_t(Segment(out, level))) * kSegmentBytes +
                   size_t(Bin(out, level))];
        }
    }
    // The sum of the segment's bins over the n columns from `first` on. The columns of a
    // segment lie side by side: two at a time in one vector, and up to ten in each half add
    // up in bytes (at most 250) before they are widened.
    __attribute__((always_inline)) WindowBins Sum(int32_t level, int32_t segment,
                                                  int32_t first) const {
        typedef uint8_t TwoColumns __attribute__((vector_size(32)));
        const uint8_t* column = Column(level, segment, first);
        WindowBins sum = {};
        int32_t left = n;
        while (left >= 2) {
            const int32_t pairs = std::min(left / 2, 10);
            TwoColumns part = {};
            for (int32_t p = 0; p < pairs; ++p, column += 32) {
                TwoColumns two;
                std::memcpy(&two, column, sizeof two);
                part += two;
            }
            left -= 2 * pairs;
            const ColumnBins even = __builtin_shufflevector(part, part, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                            9, 10, 11, 12, 13, 14, 15);
            const ColumnBins odd = __builtin_shufflevector(part, part, 16, 17, 18, 19, 20, 21, 22,
                                                           23, 24, 25, 26, 27, 28, 29, 30, 31);
            sum += __builtin_convertvector(even, WindowBins) +
                   __builtin_convertvector(odd, WindowBins);
        }
        if (left) sum += __builtin_convertvector(Load(column), WindowBins);
        return sum;
    }

    // The window bins of a segment for the window whose first column is `first`, at `step`.
    const WindowBins& Sync(int32_t level, int32_t segment, int32_t first, int64_t step) const {
        const int32_t index = kSegmentsBefore[level] + segment;
        const int64_t behind = step - synced[index];
        synced[index] = step;
        WindowBins& bins = window[index].counts;
        if (behind == 0) return bins;
        if (behind <= n / 2) {
            WindowBins sum = bins;
            for (int32_t p = first - int32_t(behind) + 1; p <= first;) {
                ColumnChange change = {};
                for (const int32_t end = std::min(first + 1, p + 5); p < end; ++p)
                    change += Change(Column(level, segment, p + n - 1),
                                     Column(level, segment, p - 1));
                sum += Widen(change);
            }
            bins = sum;
        } else {
            bins = Sum(level, segment, first);
        }
        return bins;
    }
};

// The bin in which the count passes `rank`; `rank` becomes the rank inside it.
struct FindPlain {
    static int32_t Find(const WindowBins& bins, int32_t& rank) {
        int32_t b = 0;
        while (b < 15 && rank >= bins[b]) rank -= bins[b++];
        return b;
    }
};

// The same without a branch: running totals of the 16 bins, the first above the rank.
struct FindAvx2 {
    __attribute__((target("avx2"))) static int32_t Find(const WindowBins& bins, int32_t& rank) {
        const __m256i v = __m256i(bins);
        __m256i t = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
        t = _mm256_add_epi16(t, _mm256_slli_si256(t, 4));
        t = _mm256_add_epi16(t, _mm256_slli_si256(t, 8));
        // The upper half adds the total of the lower one.
        const __m256i low = _mm256_permute2x128_si256(t, t, 0x08);
        t = _mm256_add_epi16(t, _mm256_shuffle_epi8(low, _mm256_set1_epi16(0x0F0E)));
        const __m256i above = _mm256_cmpgt_epi16(t, _mm256_set1_epi16(int16_t(rank)));
        const int32_t b = __builtin_ctz(uint32_t(_mm256_movemask_epi8(above)) | 0x40000000u) / 2;
        // The totals do not fall from bin to bin: the largest one not above the rank is the
        // count below bin b (a vector maximum; a store and a load would stall).
        const __m256i below = _mm256_andnot_si256(above, t);
        const __m128i most =
                _mm_max_epu16(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1));
        rank -= 0xFFFF -
                (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(most, _mm_set1_epi32(-1)))) &
                 0xFFFF);
        return b;
    }
};

// The inner columns x0 .. x1 of lines y0 .. y1; the buffers hold zero counts on entry and
// are left so.
template <class Finder>
inline void RunWith(const uint16_t* src, size_t w, int32_t n, int32_t x0, int32_t x1, int32_t y0,
                    int32_t y1, uint16_t* dst, const Strip strip) {
    const int32_t h = n / 2, area = n * n, half = area / 2, rank = (area - 1) / 2;
    int64_t step = 0;
    const int32_t width = kColumns - 2 * h;  // inner columns of a strip
    for (int32_t xs = x0; xs <= x1; xs += width) {
        const int32_t xe = std::min(xs + width - 1, x1);
        const int32_t columns = xe - xs + 1 + 2 * h;
        const uint16_t* from = src + (xs - h);
        auto countLine = [&](int32_t y, int delta) {
            const uint16_t* line = from + y * w;
            for (int32_t c = 0; c < columns; ++c) strip.Count(c, line[c], delta);
        };
        for (int32_t y = y0 - h; y < y0 + h; ++y) countLine(y, 1);
        for (int32_t y = y0; y <= y1; ++y) {
            if (y > y0) {
                const uint16_t* in = from + (y + h) * w;
                const uint16_t* out = from + (y - h - 1) * w;
                for (int32_t c = 0; c < columns; ++c) strip.Replace(c, in[c], out[c]);
            } else {
                countLine(y + h, 1);
            }
            // Windows of the last line are stale for this one.
            step += n + 1;
            WindowBins top = strip.Sum(0, 0, 0);
            int32_t zeros = 0;
            for (int32_t c = 0; c < n; ++c) zeros += strip.Column(kLevels - 1, 0, c)[0];
            uint16_t* out = dst + y * w + xs;
            // The next line's counts, asked for while this line is searched.
            const bool next = y < y1;
            const uint16_t* nextIn = from + (y + h + 1) * w;
            const uint16_t* nextOut = from + (y - h) * w;
            auto prefetch = [&](int32_t c) {
                if (!next) return;
                strip.Prefetch(c, nextIn[c]);
                strip.Prefetch(c, nextOut[c]);
            };
            for (int32_t c = xe - xs + 1; c < columns; ++c) prefetch(c);
            // The last median's top two digits t = (t0, t1) and the window's counts below and
            // in that bin, kept along the line while `tracking`: where the rank still falls in
            // it, the search starts on the third level.
            bool tracking = false;
            int32_t t0 = 0, t1 = 0, below = 0, inside = 0;
            for (int32_t j = 0; j <= xe - xs; ++j, ++step) {
                prefetch(j);
                if (j > 0) {
                    const int32_t in = j + n - 1, gone = j - 1;
                    top += Widen(Change(strip.Column(0, 0, in), strip.Column(0, 0, gone)));
                    zeros += strip.Column(kLevels - 1, 0, in)[0] -
                             strip.Column(kLevels - 1, 0, gone)[0];
                    if (tracking) {
                        below += strip.Below(t0, t1, in) - strip.Below(t0, t1, gone);
                        inside += strip.Column(1, t0, in)[t1] - strip.Column(1, t0, gone)[t1];
                    }
                }
                if (zeros > half) {
                    out[j] = 0;
                    tracking = false;
                    continue;
                }
                int32_t r = rank;
                int32_t value;
                if (tracking && r >= below && r < below + inside) {
                    r -= below;
                    value = (t0 << 4) | t1;
                } else {
                    t0 = Finder::Find(top, r);
                    const WindowBins& second = strip.Sync(1, t0, j, step);
                    t1 = Finder::Find(second, r);
                    below = rank - r;
                    inside = second[t1];
                    tracking = true;
                    value = (t0 << 4) | t1;
                }
                for (int32_t level = 2; level < kLevels; ++level)
                    value = (value << 4) | Finder::Find(strip.Sync(level, value, j, step), r);
                out[j] = uint16_t(value);
            }
        }
        for (int32_t y = y1 - h; y <= y1 + h; ++y) countLine(y, -1);
    }
}

__attribute__((target("avx2"), flatten)) void RunAvx2(const uint16_t* src, size_t w, int32_t n,
                                                      int32_t x0, int32_t x1, int32_t y0,
                                                      int32_t y1, uint16_t* dst,
                                                      const Strip& strip) {
    RunWith<FindAvx2>(src, w, n, x0, x1, y0, y1, dst, strip);
}

void RunPlain(const uint16_t* src, size_t w, int32_t n, int32_t x0, int32_t x1, int32_t y0,
              int32_t y1, uint16_t* dst, const Strip& strip) {
    RunWith<FindPlain>(src, w, n, x0, x1, y0, y1, dst, strip);
}

}  // namespace medianhistogram

bool MedianHistogram::Reserve(int32_t n) {
    using namespace medianhistogram;
    if (n < 1 || n >= kColumns / 2) return false;
    try {
        // Zero counts throughout: every run leaves them so.
        columns_.resize(size_t(kSegmentsBefore[kLevels]) * kSegmentBytes);
        window_.resize(size_t(kSegmentsBefore[kLevels]));
        synced_.resize(size_t(kSegmentsBefore[kLevels]));
    } catch (const std::bad_alloc&) {
        columns_.clear();
        return false;
    }
    return true;
}

void MedianHistogram::Filter(const LayerPass& pass, int32_t n) {
    const medianhistogram::Strip strip{columns_.data(), window_.data(), synced_.data(), n};
    // Stale everywhere: no step of the run comes near.
    std::fill(synced_.begin(), synced_.end(), std::numeric_limits<int64_t>::min() / 2);
    (HasAvx2() ? medianhistogram::RunAvx2 : medianhistogram::RunPlain)(
            pass.src, pass.w, n, pass.x0, pass.x1, pass.y0, pass.y1, pass.dst, strip);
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
    if (n < 1 || !pass.Open(source, sourceLayer, destination, destinationLayer, n, table_,
                            WindowTable::ColumnByColumn))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    const int32_t* lastColumn = off + (n - 1) * n;
    const int32_t area = n * n;
    const int32_t half = area / 2;
    const int32_t rank = (area - 1) / 2;
    if (method == Method::Histogram || (method == Method::Fastest && network_.empty())) {
        if (histogram_.Reserve(n)) {
            histogram_.Filter(pass, n);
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
    if (method == Method::Fastest && !network_.empty()) {
        // Small windows: every pixel's window through the same sorting network, a chunk of
        // pixels side by side, which vectorises.
        int32_t padded = 1;
        while (padded < area) padded <<= 1;
        alignas(32) uint16_t lanes[64][kChunk] = {};
        const bool five512 = n == 5 && HasAvx512();
        const bool five256 = n == 5 && !five512 && HasAvx2();
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = five512   ? median5::Median5Line(src, w, y, x0, x1, dst)
                             : five256 ? median5::Median5Line256All(src, w, y, x0, x1, dst)
                                       : x0;
                 x <= x1; x += kChunk) {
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
