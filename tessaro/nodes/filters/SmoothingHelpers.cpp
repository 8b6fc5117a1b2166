// Statistics and smoothing helpers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/WindowTotals.h"

namespace {

uint16_t Clamp16(double v) {
    if (!(v > 0.0)) return 0;
    if (v > 65535.0) return 65535;
    return uint16_t(v);
}

}  // namespace

// ---- KMean ----

KMean::KMean(int32_t clusters) { SetClusterCount(clusters); }

int32_t KMean::SetClusterCount(int32_t clusters) {
    plat::CriticalSectionLock lock(lock_);
    clusters_ = std::clamp(clusters, 2, 256);
    return clusters_;
}

void KMean::Cluster(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                    int32_t destinationLayer) {
    plat::CriticalSectionLock lock(lock_);
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer)) return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    try {
        histogram_.resize(65536);
        mapping_.resize(65536);
    } catch (const std::bad_alloc&) { return; }
    // The passes run over the region's gray values with their counts: every pixel of a value
    // goes to the same centre, and the sums stay exact integers in a double (below 2^53) in
    // whatever order they are added, as the pixel by pixel sums are.
    uint32_t* histogram = histogram_.data();
    std::fill_n(histogram, 65536, 0u);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) ++histogram[src[y * w + x]];
    int32_t lowestValue = 0, highestValue = 65535;
    while (histogram[lowestValue] == 0) ++lowestValue;
    while (histogram[highestValue] == 0) --highestValue;
    const int32_t k = clusters_;
    const double lowest = lowestValue, highest = highestValue;
    const double step = (highest - lowest) / k;
    for (int32_t i = 0; i < k; ++i) {
        centres_[i] = lowest + step / 2 + i * step;
        sums_[i] = 0.0;
        counts_[i] = 0;
    }
    // Centres stay ascending: the search stops at the first centre that is not nearer.
    auto nearest = [this, k](double v) {
        int32_t best = 0;
        double bestDistance = std::fabs(v - centres_[0]);
        for (int32_t i = 1; i < k; ++i) {
            const double d = std::fabs(v - centres_[i]);
            if (!(d < bestDistance)) break;
            best = i;
            bestDistance = d;
        }
        return best;
    };
    for (int32_t iteration = 0; iteration < iterations_; ++iteration) {
        for (int32_t v = lowestValue; v <= highestValue; ++v) {
            if (histogram[v] == 0) continue;
            const int32_t c = nearest(v);
            sums_[c] += double(v) * histogram[v];
            counts_[c] += int32_t(histogram[v]);
        }
        for (int32_t i = 0; i < k; ++i) {
            if (counts_[i] > 0) centres_[i] = sums_[i] / counts_[i];
            sums_[i] = 0.0;
            counts_[i] = 0;
        }
    }
    uint16_t* mapping = mapping_.data();
    for (int32_t v = lowestValue; v <= highestValue; ++v)
        if (histogram[v] != 0) mapping[v] = Clamp16(centres_[nearest(v)]);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            dst[i] = mapping[src[i]];
        }
}

// ---- HistoLin ----

HistoLin::HistoLin() : counts_(65536), cumulative_(65536) {}

void HistoLin::Equalize(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                        int32_t destinationLayer) {
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer)) return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    std::fill(counts_.begin(), counts_.end(), 0u);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) ++counts_[src[y * w + x]];
    counts_[0] = 0;
    double running = 0.0;
    for (size_t v = 0; v < 65536; ++v) {
        running += counts_[v];
        cumulative_[v] = running;
    }
    const double total = running;
    if (total == 0.0) return;
    const double factor = 65535.0 / total;
    for (size_t v = 0; v < 65536; ++v) cumulative_[v] = factor * cumulative_[v];
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            if (src[i] != 0) dst[i] = Clamp16(cumulative_[src[i]]);
        }
}

// ---- Gauss ----

Gauss::Gauss(int32_t size) { SetSize(size); }

int32_t Gauss::SetSize(int32_t size) {
    plat::CriticalSectionLock lock(lock_);
    size = std::min(OddWindowSize(size), MaxSize);
    if (size == size_ || size < 1) return size_;
    size_ = size;
    const int32_t h = size / 2;
    const double sigma = size / 6.0;
    kernelSum_ = 0.0;
    for (int32_t i = -h; i <= h; ++i) {
        kernel_[i + h] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
        kernelSum_ += kernel_[i + h];
    }
    return size_;
}

namespace {

// 512-bit (and 256-bit) forms of the two Gauss passes: 32 (16) pixels side by side, each summing its samples
// in kernel order with a multiply and an add per sample (no fused multiply-add), as the
// plain loops do; the first product stands for 0 plus it, which it equals (every product is
// 0 or more). They return the pixels done; the plain loops finish the line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Whether the product of a sum with the inverse may truncate otherwise than the quotient,
// as TruncatedQuotient (below) decides it for four: within 2^-20 of a whole number (the
// nearest one taken, so one comparison), and the sum not 0.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::Mask8
Doubtful512(simd::V512d a, simd::V512d q) {
    const simd::V512d nearest = simd::RoundNearest(q);
    const simd::Mask8 nonZero = simd::NotEqualMask(a, simd::ZeroDx8());
    return simd::LessMask(nonZero, simd::Abs(simd::Sub(q, nearest)), simd::FillDx8(0x1p-20));
}

// Stores the 32 truncated quotients, and when `ring` is given the same values as doubles.
// The products with the inverse serve unless one of them is doubtful; then all four
// vectors are divided.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
StoreTruncated(uint16_t* out, double* ring, simd::V512d a, simd::V512d b, simd::V512d c,
               simd::V512d d, simd::V512d sum, simd::V512d inverse) {
    simd::V512d qa = simd::Mul(a, inverse), qb = simd::Mul(b, inverse);
    simd::V512d qc = simd::Mul(c, inverse), qd = simd::Mul(d, inverse);
    const simd::Mask8 doubtful = simd::Mask8(Doubtful512(a, qa) | Doubtful512(b, qb) |
                                             Doubtful512(c, qc) | Doubtful512(d, qd));
    if (doubtful != 0) {
        qa = simd::Div(a, sum), qb = simd::Div(b, sum);
        qc = simd::Div(c, sum), qd = simd::Div(d, sum);
    }
    const simd::V256i ta = simd::TruncDToI32x8(qa), tb = simd::TruncDToI32x8(qb);
    const simd::V256i tc = simd::TruncDToI32x8(qc), td = simd::TruncDToI32x8(qd);
    const simd::V256i ab = simd::I32ToI16x16(simd::WithHalf<1>(simd::Extend(ta), tb));
    const simd::V256i cd = simd::I32ToI16x16(simd::WithHalf<1>(simd::Extend(tc), td));
    simd::Store(out, simd::WithHalf<1>(simd::Extend(ab), cd));
    if (ring) {
        simd::Store(ring, simd::I32ToDx8(ta));
        simd::Store(ring + 8, simd::I32ToDx8(tb));
        simd::Store(ring + 16, simd::I32ToDx8(tc));
        simd::Store(ring + 24, simd::I32ToDx8(td));
    }
}

// Along the line: `padded` holds the line's samples as doubles with zeros around them, so
// pixel j sums padded[j + t] * kernel[t] for t = 0 .. n - 1.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
GaussAlong512(const double* padded, const double* kernel, int32_t n, double kernelSum,
              uint16_t* out, double* ring, int32_t count) {
    const simd::V512d sum = simd::FillDx8(kernelSum);
    const simd::V512d inverse = simd::FillDx8(1.0 / kernelSum);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        const double* p = padded + j;
        const simd::V512d k0 = simd::FillDx8(kernel[0]);
        simd::V512d a = simd::Mul(k0, simd::LoadDx8(p));
        simd::V512d b = simd::Mul(k0, simd::LoadDx8(p + 8));
        simd::V512d c = simd::Mul(k0, simd::LoadDx8(p + 16));
        simd::V512d d = simd::Mul(k0, simd::LoadDx8(p + 24));
        for (int32_t t = 1; t < n; ++t) {
            ++p;
            const simd::V512d k = simd::FillDx8(kernel[t]);
            a = simd::Add(a, simd::Mul(k, simd::LoadDx8(p)));
            b = simd::Add(b, simd::Mul(k, simd::LoadDx8(p + 8)));
            c = simd::Add(c, simd::Mul(k, simd::LoadDx8(p + 16)));
            d = simd::Add(d, simd::Mul(k, simd::LoadDx8(p + 24)));
        }
        StoreTruncated(out + j, ring ? ring + j : nullptr, a, b, c, d, sum, inverse);
    }
    return j;
}

__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
AddRow512(simd::V512d k, const uint16_t* p, simd::V512d& a, simd::V512d& b, simd::V512d& c,
          simd::V512d& d, bool first) {
    const simd::V512i v = simd::Load512(p);
    const simd::V512i lo = simd::U16ToI32x16(simd::Low(v));
    const simd::V512i hi = simd::U16ToI32x16(simd::Half<1>(v));
    const simd::V512d pa = simd::Mul(k, simd::I32ToDx8(simd::Low(lo)));
    const simd::V512d pb = simd::Mul(k, simd::I32ToDx8(simd::Half<1>(lo)));
    const simd::V512d pc = simd::Mul(k, simd::I32ToDx8(simd::Low(hi)));
    const simd::V512d pd = simd::Mul(k, simd::I32ToDx8(simd::Half<1>(hi)));
    if (first) {
        a = pa, b = pb, c = pc, d = pd;
    } else {
        a = simd::Add(a, pa), b = simd::Add(b, pb);
        c = simd::Add(c, pc), d = simd::Add(d, pd);
    }
}

// Across the lines: pixel j of the output sums rows[t][j] * kernel[t] for t = 0 .. n - 1,
// rows being `stride` apart.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
GaussAcross512(const uint16_t* first, size_t stride, const double* kernel, int32_t n,
               double kernelSum, uint16_t* out, int32_t count) {
    const simd::V512d sum = simd::FillDx8(kernelSum);
    const simd::V512d inverse = simd::FillDx8(1.0 / kernelSum);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        simd::V512d a, b, c, d;
        const uint16_t* p = first + j;
        for (int32_t t = 0; t < n; ++t, p += stride)
            AddRow512(simd::FillDx8(kernel[t]), p, a, b, c, d, t == 0);
        StoreTruncated(out + j, nullptr, a, b, c, d, sum, inverse);
    }
    return j;
}

// Across the lines from lines already turned into doubles: rows[t] is line t of the window.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
GaussAcrossRows512(const double* const* rows, const double* kernel, int32_t n, double kernelSum,
                   uint16_t* out, int32_t count) {
    const simd::V512d sum = simd::FillDx8(kernelSum);
    const simd::V512d inverse = simd::FillDx8(1.0 / kernelSum);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        const simd::V512d k0 = simd::FillDx8(kernel[0]);
        const double* p = rows[0] + j;
        simd::V512d a = simd::Mul(k0, simd::LoadDx8(p));
        simd::V512d b = simd::Mul(k0, simd::LoadDx8(p + 8));
        simd::V512d c = simd::Mul(k0, simd::LoadDx8(p + 16));
        simd::V512d d = simd::Mul(k0, simd::LoadDx8(p + 24));
        for (int32_t t = 1; t < n; ++t) {
            const simd::V512d k = simd::FillDx8(kernel[t]);
            p = rows[t] + j;
            a = simd::Add(a, simd::Mul(k, simd::LoadDx8(p)));
            b = simd::Add(b, simd::Mul(k, simd::LoadDx8(p + 8)));
            c = simd::Add(c, simd::Mul(k, simd::LoadDx8(p + 16)));
            d = simd::Add(d, simd::Mul(k, simd::LoadDx8(p + 24)));
        }
        StoreTruncated(out + j, nullptr, a, b, c, d, sum, inverse);
    }
    return j;
}

// The same two passes for a whole window of N samples known when compiled, 32 pixels at a
// time. Each pixel's quotient is first found from the kernel's symmetry: the weights over the
// kernel sum times the sums of the sample pairs that share a weight, with fused
// multiply-adds. That differs from the quotient of the sums in kernel order by far less than
// 2^-20, so it truncates alike unless it lies within 2^-20 of a whole number; only then are
// the 32 sums made in kernel order and divided, as GaussAlong512 does. The kernel's centre
// weight is 1 exactly (exp(0)): a product with it is the sample itself.
template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::V512d
Quotient512(const simd::V512d* v, const simd::V512d* kernel, const simd::V512d* weight,
            simd::V512d sum) {
    constexpr int h = N / 2;
    simd::V512d x = simd::Mul(weight[h], v[h]);
    for (int t = 0; t < h; ++t) x = simd::MulAdd(weight[t], simd::Add(v[t], v[N - 1 - t]), x);
    if (Doubtful512(x, x) == 0) return x;
    simd::V512d a = simd::Mul(kernel[0], v[0]);
    for (int t = 1; t < N; ++t) a = simd::Add(a, t == h ? v[t] : simd::Mul(kernel[t], v[t]));
    return simd::Div(a, sum);
}

// Stores 32 quotients truncated, and when `ring` is given the same values as doubles.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
StoreWhole(uint16_t* out, double* ring, const simd::V512d* q) {
    simd::V256i whole[4];
    for (int g = 0; g < 4; ++g) whole[g] = simd::TruncDToI32x8(q[g]);
    const simd::V256i ab = simd::I32ToI16x16(simd::WithHalf<1>(simd::Extend(whole[0]), whole[1]));
    const simd::V256i cd = simd::I32ToI16x16(simd::WithHalf<1>(simd::Extend(whole[2]), whole[3]));
    simd::Store(out, simd::WithHalf<1>(simd::Extend(ab), cd));
    if (ring)
        for (int g = 0; g < 4; ++g) simd::Store(ring + 8 * g, simd::I32ToDx8(whole[g]));
}

template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
GaussAlongFixed512(const double* padded, const double* kernel, double kernelSum, uint16_t* out,
                   double* ring, int32_t count) {
    const simd::V512d sum = simd::FillDx8(kernelSum);
    simd::V512d k[N], weight[N];
    for (int t = 0; t < N; ++t) {
        k[t] = simd::FillDx8(kernel[t]);
        weight[t] = simd::FillDx8(kernel[t] / kernelSum);
    }
    // The last 32 pixels end at the line's end, over some done already: they come out the
    // same again.
    for (int32_t j = 0; j < count && count >= 32; j += 32) {
        j = std::min(j, count - 32);
        simd::V512d q[4];
        for (int g = 0; g < 4; ++g) {
            simd::V512d v[N];
            for (int t = 0; t < N; ++t) v[t] = simd::LoadDx8(padded + j + 8 * g + t);
            q[g] = Quotient512<N>(v, k, weight, sum);
        }
        StoreWhole(out + j, ring ? ring + j : nullptr, q);
    }
    return count >= 32 ? count : 0;
}

// Two output lines at once from the N + 1 rows of their windows, each row read once.
template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
GaussAcrossPairFixed512(const double* const* rows, const double* kernel, double kernelSum,
                        uint16_t* first, uint16_t* second, int32_t count) {
    const simd::V512d sum = simd::FillDx8(kernelSum);
    simd::V512d k[N], weight[N];
    const double* r[N + 1];
    for (int t = 0; t < N; ++t) {
        k[t] = simd::FillDx8(kernel[t]);
        weight[t] = simd::FillDx8(kernel[t] / kernelSum);
    }
    for (int t = 0; t <= N; ++t) r[t] = rows[t];
    for (int32_t j = 0; j < count && count >= 32; j += 32) {
        j = std::min(j, count - 32);  // as along the line
        simd::V512d q[2][4];
        for (int g = 0; g < 4; ++g) {
            simd::V512d v[N + 1];
            for (int t = 0; t <= N; ++t) v[t] = simd::LoadDx8(r[t] + j + 8 * g);
            q[0][g] = Quotient512<N>(v, k, weight, sum);
            q[1][g] = Quotient512<N>(v + 1, k, weight, sum);
        }
        StoreWhole(first + j, nullptr, q[0]);
        StoreWhole(second + j, nullptr, q[1]);
    }
    return count >= 32 ? count : 0;
}

// The fixed forms for the usual small windows; none (nullptr) for the others, or where the
// centre weight is not 1 or the kernel not symmetric.
using AlongPass = int32_t (*)(const double*, const double*, double, uint16_t*, double*, int32_t);
using AcrossPass = int32_t (*)(const double* const*, const double*, double, uint16_t*, uint16_t*,
                               int32_t);

std::pair<AlongPass, AcrossPass> FixedPasses512(int32_t n, const double* kernel) {
    if (kernel[n / 2] != 1.0) return {nullptr, nullptr};
    for (int32_t t = 0; t < n / 2; ++t)
        if (kernel[t] != kernel[n - 1 - t]) return {nullptr, nullptr};
    switch (n) {
    case 3: return {GaussAlongFixed512<3>, GaussAcrossPairFixed512<3>};
    case 5: return {GaussAlongFixed512<5>, GaussAcrossPairFixed512<5>};
    case 7: return {GaussAlongFixed512<7>, GaussAcrossPairFixed512<7>};
    case 9: return {GaussAlongFixed512<9>, GaussAcrossPairFixed512<9>};
    default: return {nullptr, nullptr};
    }
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void ToDoubles512(const uint16_t* in,
                                                                       double* out, int32_t count) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const simd::V512i v = simd::U16ToI32x16(simd::Load256(in + i));
        simd::Store(out + i, simd::I32ToDx8(simd::Low(v)));
        simd::Store(out + i + 8, simd::I32ToDx8(simd::Half<1>(v)));
    }
    for (; i < count; ++i) out[i] = in[i];
}

// The truncated quotient a / sum of four sums, as the division gives it. The product with
// the inverse differs from the quotient by less than 2^-35 below 65536, so it truncates
// alike unless it lies within 2^-20 of a whole number: only then does the division run.
__attribute__((target("avx2"), always_inline)) inline simd::V128i
TruncatedQuotient(simd::V256d a, simd::V256d sum, simd::V256d inverse) {
    const simd::V256d q = simd::Mul(a, inverse);
    const simd::V256d whole = simd::Trunc(q);
    const simd::V256d part = simd::Sub(q, whole);
    const simd::V256d near = simd::Or(simd::Less(part, simd::FillDx4(0x1p-20)),
                                      simd::Greater(part, simd::FillDx4(1.0 - 0x1p-20)));
    // 0 / sum is 0 either way.
    const simd::V256d doubtful = simd::AndNot(simd::Equal(a, simd::ZeroDx4()), near);
    if (simd::SignBits(doubtful) != 0) return simd::TruncDToI32x4(simd::Div(a, sum));
    return simd::TruncDToI32x4(whole);
}

// The same in 256-bit registers, 16 pixels at a time.
__attribute__((target("avx2"), always_inline)) inline void
StoreTruncated256(uint16_t* out, simd::V256d a, simd::V256d b, simd::V256d c, simd::V256d d,
                  simd::V256d sum) {
    const simd::V256d inverse = simd::Div(simd::FillDx4(1.0), sum);
    // Every quotient lies in 0..65535, so the saturating pack keeps it.
    const simd::V128i ab = simd::PackSatU16(TruncatedQuotient(a, sum, inverse),
                                            TruncatedQuotient(b, sum, inverse));
    const simd::V128i cd = simd::PackSatU16(TruncatedQuotient(c, sum, inverse),
                                            TruncatedQuotient(d, sum, inverse));
    simd::Store(out, simd::Join(ab, cd));
}

// s[i] += k * p[4i .. 4i + 3] for each of the eight sums of 32 pixels: eight sums in flight
// hide the additions' latency.
__attribute__((target("avx2"), always_inline)) inline void
AddProducts(simd::V256d (&s)[8], simd::V256d k, const double* p) {
    for (int32_t i = 0; i < 8; ++i) s[i] = simd::Add(s[i], simd::Mul(k, simd::LoadDx4(p + 4 * i)));
}

__attribute__((target("avx2"))) int32_t GaussAlong256(const double* padded, const double* kernel,
                                                      int32_t n, double kernelSum, uint16_t* out,
                                                      int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    int32_t j = 0;
    // 32 pixels at a time (AddProducts), then 16.
    for (; j + 32 <= count; j += 32) {
        simd::V256d s[8];
        for (simd::V256d& v : s) v = simd::ZeroDx4();
        const double* p = padded + j;
        for (int32_t t = 0; t < n; ++t, ++p) AddProducts(s, simd::FillDx4(kernel[t]), p);
        StoreTruncated256(out + j, s[0], s[1], s[2], s[3], sum);
        StoreTruncated256(out + j + 16, s[4], s[5], s[6], s[7], sum);
    }
    for (; j + 16 <= count; j += 16) {
        simd::V256d a = simd::ZeroDx4(), b = a, c = a, d = a;
        const double* p = padded + j;
        for (int32_t t = 0; t < n; ++t, ++p) {
            const simd::V256d k = simd::FillDx4(kernel[t]);
            a = simd::Add(a, simd::Mul(k, simd::LoadDx4(p)));
            b = simd::Add(b, simd::Mul(k, simd::LoadDx4(p + 4)));
            c = simd::Add(c, simd::Mul(k, simd::LoadDx4(p + 8)));
            d = simd::Add(d, simd::Mul(k, simd::LoadDx4(p + 12)));
        }
        StoreTruncated256(out + j, a, b, c, d, sum);
    }
    return j;
}

__attribute__((target("avx2"))) int32_t GaussAcross256(const uint16_t* first, size_t stride,
                                                       const double* kernel, int32_t n,
                                                       double kernelSum, uint16_t* out,
                                                       int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        simd::V256d s[8];
        for (simd::V256d& v : s) v = simd::ZeroDx4();
        const uint16_t* p = first + j;
        for (int32_t t = 0; t < n; ++t, p += stride) {
            const simd::V256d k = simd::FillDx4(kernel[t]);
            for (int32_t half = 0; half < 2; ++half) {
                const simd::V256i v = simd::Load256(p + 16 * half);
                const simd::V256i lo = simd::U16ToI32x8(simd::Low(v));
                const simd::V256i hi = simd::U16ToI32x8(simd::Half<1>(v));
                simd::V256d* q = s + 4 * half;
                q[0] = simd::Add(q[0], simd::Mul(k, simd::I32ToDx4(simd::Low(lo))));
                q[1] = simd::Add(q[1], simd::Mul(k, simd::I32ToDx4(simd::Half<1>(lo))));
                q[2] = simd::Add(q[2], simd::Mul(k, simd::I32ToDx4(simd::Low(hi))));
                q[3] = simd::Add(q[3], simd::Mul(k, simd::I32ToDx4(simd::Half<1>(hi))));
            }
        }
        StoreTruncated256(out + j, s[0], s[1], s[2], s[3], sum);
        StoreTruncated256(out + j + 16, s[4], s[5], s[6], s[7], sum);
    }
    for (; j + 16 <= count; j += 16) {
        simd::V256d a = simd::ZeroDx4(), b = a, c = a, d = a;
        const uint16_t* p = first + j;
        for (int32_t t = 0; t < n; ++t, p += stride) {
            const simd::V256d k = simd::FillDx4(kernel[t]);
            const simd::V256i v = simd::Load256(p);
            const simd::V256i lo = simd::U16ToI32x8(simd::Low(v));
            const simd::V256i hi = simd::U16ToI32x8(simd::Half<1>(v));
            a = simd::Add(a, simd::Mul(k, simd::I32ToDx4(simd::Low(lo))));
            b = simd::Add(b, simd::Mul(k, simd::I32ToDx4(simd::Half<1>(lo))));
            c = simd::Add(c, simd::Mul(k, simd::I32ToDx4(simd::Low(hi))));
            d = simd::Add(d, simd::Mul(k, simd::I32ToDx4(simd::Half<1>(hi))));
        }
        StoreTruncated256(out + j, a, b, c, d, sum);
    }
    return j;
}

// Across the lines from lines already turned into doubles: rows[t] is line t of the window.
__attribute__((target("avx2"))) int32_t GaussAcrossRows256(const double* const* rows,
                                                           const double* kernel, int32_t n,
                                                           double kernelSum, uint16_t* out,
                                                           int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        simd::V256d s[8];
        for (simd::V256d& v : s) v = simd::ZeroDx4();
        for (int32_t t = 0; t < n; ++t) AddProducts(s, simd::FillDx4(kernel[t]), rows[t] + j);
        StoreTruncated256(out + j, s[0], s[1], s[2], s[3], sum);
        StoreTruncated256(out + j + 16, s[4], s[5], s[6], s[7], sum);
    }
    for (; j + 16 <= count; j += 16) {
        simd::V256d a = simd::ZeroDx4(), b = a, c = a, d = a;
        for (int32_t t = 0; t < n; ++t) {
            const simd::V256d k = simd::FillDx4(kernel[t]);
            const double* p = rows[t] + j;
            a = simd::Add(a, simd::Mul(k, simd::LoadDx4(p)));
            b = simd::Add(b, simd::Mul(k, simd::LoadDx4(p + 4)));
            c = simd::Add(c, simd::Mul(k, simd::LoadDx4(p + 8)));
            d = simd::Add(d, simd::Mul(k, simd::LoadDx4(p + 12)));
        }
        StoreTruncated256(out + j, a, b, c, d, sum);
    }
    return j;
}

// Two output lines at once from the n + 1 rows of their windows, each row read once: row t
// counts with kernel[t] for the first line and with kernel[t - 1] for the second, so each
// line still sums its products in kernel order. 16 pixels of each line at a time.
__attribute__((target("avx2"))) int32_t GaussAcrossPairRows256(const double* const* rows,
                                                               const double* kernel, int32_t n,
                                                               double kernelSum, uint16_t* first,
                                                               uint16_t* second, int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        // The first product of a sum stands for 0 plus it, which it equals.
        simd::V256d a[4], b[4];
        simd::V256d previous = simd::FillDx4(kernel[0]);  // kernel[t - 1]
        for (int32_t i = 0; i < 4; ++i) {
            a[i] = simd::Mul(previous, simd::LoadDx4(rows[0] + j + 4 * i));
            b[i] = simd::ZeroDx4();
        }
        for (int32_t t = 1; t < n; ++t) {
            const simd::V256d k = simd::FillDx4(kernel[t]);
            const double* p = rows[t] + j;
            for (int32_t i = 0; i < 4; ++i) {
                const simd::V256d v = simd::LoadDx4(p + 4 * i);
                a[i] = simd::Add(a[i], simd::Mul(k, v));
                b[i] = simd::Add(b[i], simd::Mul(previous, v));
            }
            previous = k;
        }
        const double* p = rows[n] + j;
        for (int32_t i = 0; i < 4; ++i)
            b[i] = simd::Add(b[i], simd::Mul(previous, simd::LoadDx4(p + 4 * i)));
        StoreTruncated256(first + j, a[0], a[1], a[2], a[3], sum);
        StoreTruncated256(second + j, b[0], b[1], b[2], b[3], sum);
    }
    return j;
}

// The fixed-window passes of the 512-bit vectors (above) in 256-bit ones, 16 pixels at a
// time. Both passes read whole numbers 0..65535, so the sums of sample pairs are exact; the
// weights (rounded once) sum to about 1, and the product and each fused multiply-add round
// once, each by at most 2^-53 of a value below 2^16: the quotient found so is within 2^-33
// of the true one. The kernel-order sum divided, as the general form truncates it, is
// within 2^-31 of it (below 2^18 over a kernel sum above 1). A quotient at least 2^-20 from
// every whole number thus truncates as the general form's does.
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline simd::V256d
SymmetricQuotient256(const simd::V256d* v, const simd::V256d* weight) {
    constexpr int h = N / 2;
    simd::V256d x = simd::Mul(weight[h], v[h]);
    for (int t = 0; t < h; ++t) x = simd::MulAdd(weight[t], simd::Add(v[t], v[N - 1 - t]), x);
    return x;
}

// The general form's quotient: the sum in kernel order (the centre weight being 1) divided.
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline simd::V256d
KernelQuotient256(const simd::V256d* v, const simd::V256d* kernel, simd::V256d sum) {
    constexpr int h = N / 2;
    simd::V256d a = simd::Mul(kernel[0], v[0]);
    for (int t = 1; t < N; ++t) a = simd::Add(a, t == h ? v[t] : simd::Mul(kernel[t], v[t]));
    return simd::Div(a, sum);
}

// 16 quotients truncated, as 32-bit numbers and packed to 16 bits (every quotient lies in
// 0..65535, so the saturating pack keeps it). Returns whether each of them is sure: x + 2^-20
// and x - 2^-20 truncate alike, that is no whole number lies within 2^-20 of x (0 is sure:
// -2^-20 truncates to 0, and a quotient of samples not all 0 is more than 2^-20).
__attribute__((target("avx2,fma"), always_inline)) inline bool
TruncateSure256(const simd::V256d* q, simd::V128i* whole, simd::V128i* packed) {
    const simd::V256d e = simd::FillDx4(0x1p-20);
    simd::V128i below[4];
    for (int g = 0; g < 4; ++g) {
        whole[g] = simd::TruncDToI32x4(simd::Add(q[g], e));
        below[g] = simd::TruncDToI32x4(simd::Sub(q[g], e));
    }
    packed[0] = simd::PackSatU16(whole[0], whole[1]);
    packed[1] = simd::PackSatU16(whole[2], whole[3]);
    const simd::V128i same =
            simd::And(simd::Equal16(packed[0], simd::PackSatU16(below[0], below[1])),
                      simd::Equal16(packed[1], simd::PackSatU16(below[2], below[3])));
    return simd::SignBits8(same) == 0xFFFF;
}

// The same truncated as they are.
__attribute__((target("avx2,fma"), always_inline)) inline void
Truncate256(const simd::V256d* q, simd::V128i* whole, simd::V128i* packed) {
    for (int g = 0; g < 4; ++g) whole[g] = simd::TruncDToI32x4(q[g]);
    packed[0] = simd::PackSatU16(whole[0], whole[1]);
    packed[1] = simd::PackSatU16(whole[2], whole[3]);
}

// Stores 16 truncated quotients, and when `ring` is given the same values as doubles.
__attribute__((target("avx2,fma"), always_inline)) inline void
StoreWhole256(uint16_t* out, double* ring, const simd::V128i* whole, const simd::V128i* packed) {
    simd::Store(out, packed[0]);
    simd::Store(out + 8, packed[1]);
    if (ring)
        for (int g = 0; g < 4; ++g) simd::Store(ring + 4 * g, simd::I32ToDx4(whole[g]));
}

template <int N>
__attribute__((target("avx2,fma"))) int32_t
GaussAlongFixed256(const double* padded, const double* kernel, double kernelSum, uint16_t* out,
                   double* ring, int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    simd::V256d k[N], weight[N];
    for (int t = 0; t < N; ++t) {
        k[t] = simd::FillDx4(kernel[t]);
        weight[t] = simd::FillDx4(kernel[t] / kernelSum);
    }
    // The last 16 pixels end at the line's end, over some done already: they come out the
    // same again.
    for (int32_t j = 0; j < count && count >= 16; j += 16) {
        j = std::min(j, count - 16);
        simd::V256d q[4];
        for (int g = 0; g < 4; ++g) {
            simd::V256d v[N];
            for (int t = 0; t < N; ++t) v[t] = simd::LoadDx4(padded + j + 4 * g + t);
            q[g] = SymmetricQuotient256<N>(v, weight);
        }
        simd::V128i whole[4], packed[2];
        if (!TruncateSure256(q, whole, packed)) {
            for (int g = 0; g < 4; ++g) {
                simd::V256d v[N];
                for (int t = 0; t < N; ++t) v[t] = simd::LoadDx4(padded + j + 4 * g + t);
                q[g] = KernelQuotient256<N>(v, k, sum);
            }
            Truncate256(q, whole, packed);
        }
        StoreWhole256(out + j, ring ? ring + j : nullptr, whole, packed);
    }
    return count >= 16 ? count : 0;
}

// Two output lines at once from the N + 1 rows of their windows, each row read once.
template <int N>
__attribute__((target("avx2,fma"))) int32_t
GaussAcrossPairFixed256(const double* const* rows, const double* kernel, double kernelSum,
                        uint16_t* first, uint16_t* second, int32_t count) {
    const simd::V256d sum = simd::FillDx4(kernelSum);
    simd::V256d k[N], weight[N];
    const double* r[N + 1];
    for (int t = 0; t < N; ++t) {
        k[t] = simd::FillDx4(kernel[t]);
        weight[t] = simd::FillDx4(kernel[t] / kernelSum);
    }
    for (int t = 0; t <= N; ++t) r[t] = rows[t];
    for (int32_t j = 0; j < count && count >= 16; j += 16) {
        j = std::min(j, count - 16);  // as along the line
        simd::V256d q[2][4];
        for (int g = 0; g < 4; ++g) {
            simd::V256d v[N + 1];
            for (int t = 0; t <= N; ++t) v[t] = simd::LoadDx4(r[t] + j + 4 * g);
            q[0][g] = SymmetricQuotient256<N>(v, weight);
            q[1][g] = SymmetricQuotient256<N>(v + 1, weight);
        }
        simd::V128i whole[2][4], packed[2][2];
        const bool sureFirst = TruncateSure256(q[0], whole[0], packed[0]);
        const bool sureSecond = TruncateSure256(q[1], whole[1], packed[1]);
        if (!sureFirst || !sureSecond) {
            for (int g = 0; g < 4; ++g) {
                simd::V256d v[N + 1];
                for (int t = 0; t <= N; ++t) v[t] = simd::LoadDx4(r[t] + j + 4 * g);
                q[0][g] = KernelQuotient256<N>(v, k, sum);
                q[1][g] = KernelQuotient256<N>(v + 1, k, sum);
            }
            Truncate256(q[0], whole[0], packed[0]);
            Truncate256(q[1], whole[1], packed[1]);
        }
        StoreWhole256(first + j, nullptr, whole[0], packed[0]);
        StoreWhole256(second + j, nullptr, whole[1], packed[1]);
    }
    return count >= 16 ? count : 0;
}

// As FixedPasses512, for 256-bit vectors with fused multiply-adds.
std::pair<AlongPass, AcrossPass> FixedPasses256(int32_t n, const double* kernel) {
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    if (!fma || FixedPasses512(n, kernel).first == nullptr) return {nullptr, nullptr};
    switch (n) {
    case 3: return {GaussAlongFixed256<3>, GaussAcrossPairFixed256<3>};
    case 5: return {GaussAlongFixed256<5>, GaussAcrossPairFixed256<5>};
    case 7: return {GaussAlongFixed256<7>, GaussAcrossPairFixed256<7>};
    case 9: return {GaussAlongFixed256<9>, GaussAcrossPairFixed256<9>};
    default: return {nullptr, nullptr};
    }
}

__attribute__((target("avx2"))) void ToDoubles256(const uint16_t* in, double* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = in[i];
}

#pragma GCC diagnostic pop

}  // namespace

int32_t Gauss::StripWidth(bool wide512, int32_t count) const {
    if (wide512) return kStrip;
    // With 256-bit vectors whole lines run fastest (the lines stream from memory) as long as
    // the ring stays in the second cache level; a larger ring is cut into strips of about
    // half that.
    const size_t line = size_t(size_ + 1) * sizeof(double);
    if (line * (size_t(count) + kRingPad) <= kRingBytes) return count;
    return std::max(int32_t(kRingBytes / 2 / line) / 32 * 32, 32);
}

bool Gauss::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                   int32_t destinationLayer, ImageData& temporary) {
    plat::CriticalSectionLock lock(lock_);
    LayerPass pass;
    // Both passes write the region's pixels and no others.
    if (size_ < 1 || !pass.Open(source, sourceLayer, destination, destinationLayer, 0, true))
        return false;
    const auto [src, dst, w, x0, y0, x1, y1, unused, none] = pass;
    // The first pass writes the region of the temporary image, addressed with the source's
    // width.
    uint16_t* tmp = temporary.GetWidth() == w
                            ? temporary.GetLayerBox(uint32_t(sourceLayer), uint32_t(x0),
                                                    uint32_t(y0), uint32_t(x1), uint32_t(y1))
                            : temporary.GetLayer(uint32_t(sourceLayer));
    if (!tmp) return false;
    const size_t count = size_t(x1 - x0 + 1);
    // With vectors (and, with 512-bit ones, small windows) each line of the first pass is
    // also kept as doubles, in a ring of the window's lines, rather than turned into doubles
    // once per output line. It holds a line more than the window, since two output lines
    // read their windows at once, in strips of columns; the last strip takes up to 31 more.
    const bool wide512 = HasAvx512();
    const bool ringable = wide512 ? size_ <= kRingWindow : HasAvx2();
    int32_t strip = ringable ? StripWidth(wide512, int32_t(count)) : int32_t(count);
    const size_t ringSize =
            size_t(size_ + 1) * (std::min(count, size_t(strip) + 31) + kRingPad);
    const size_t paddedSize = w + 2 * size_t(size_ / 2);
    auto prepare = [&, w = w](Lines& lines, bool ring, bool spare) {
        try {
            if (lines.sums.size() < w) lines.sums.resize(w);
            if (lines.padded.size() < paddedSize) lines.padded.resize(paddedSize);
            if (ring && lines.ring.size() < ringSize) lines.ring.resize(ringSize);
            if (spare && lines.spare.size() < w) lines.spare.resize(w);
        } catch (const std::bad_alloc&) { return false; }
        return true;
    };
    try {
        if (lines_.empty()) lines_.resize(1);
    } catch (const std::bad_alloc&) { return false; }
    if (!prepare(lines_[0], false, false)) return false;
    const bool ring = ringable && prepare(lines_[0], true, false);
    // Bands only with the ring: each band then makes the first-pass lines it reads itself.
    int32_t bands = ring ? BandCount(y1 - y0 + 1) : 1;
    if (bands > 1) {
        try {
            if (lines_.size() < size_t(bands)) lines_.resize(size_t(bands));
        } catch (const std::bad_alloc&) { bands = 1; }
        for (int32_t b = 0; b < bands; ++b)
            if (!prepare(lines_[size_t(b)], true, true)) bands = 1;
    }
    // Columns short of a vector after the whole strips go with the last of them.
    if (!ring) strip = int32_t(count);
    const int32_t whole = int32_t(count) / strip, rest = int32_t(count) % strip;
    const int32_t lastStrip = x0 + (rest >= 32 || whole == 0 ? whole : whole - 1) * strip;
    RunBands(bands, y0, y1,
             [&, src = src, dst = dst, w = w, x0 = x0, x1 = x1, y0 = y0,
              y1 = y1](int32_t band, int32_t first, int32_t last) {
                 for (int32_t sx0 = x0; sx0 <= lastStrip; sx0 += strip)
                     FilterLines(lines_[size_t(band)], src, tmp, dst, w, x0, x1, y0, y1, first,
                                 last, sx0, sx0 == lastStrip ? x1 : sx0 + strip - 1, ring);
             });
    return true;
}

void Gauss::FilterLines(Lines& lines, const uint16_t* src, uint16_t* tmp, uint16_t* dst, size_t w,
                        int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t first, int32_t last,
                        int32_t sx0, int32_t sx1, bool ring) {
    const int32_t h = size_ / 2;
    double* acc = lines.sums.data();
    // The columns written, sx0..sx1; their samples reach h beyond them, inside x0..x1.
    const int32_t count = sx1 - sx0 + 1;
    const int32_t left = std::max(x0, sx0 - h), right = std::min(x1, sx1 + h);
    const bool wide512 = HasAvx512();
    const bool wide = wide512 || HasAvx2();
    const std::pair<AlongPass, AcrossPass> fixed =
            wide512 ? FixedPasses512(size_, kernel_)
                    : (wide ? FixedPasses256(size_, kernel_) : std::pair<AlongPass, AcrossPass>{});
    // Two output lines at a time from the ring: with 512-bit vectors the fixed windows only.
    const bool pairs = ring && (!wide512 || fixed.second);
    const size_t stride = size_t(count) + kRingPad;  // of the ring's lines
    if (wide) {
        double* line = lines.padded.data();
        std::fill(line, line + (left - (sx0 - h)), 0.0);
        std::fill(line + (right - (sx0 - h)) + 1, line + 2 * h + count, 0.0);
    }
    // The first pass of line y. Each output line accumulates the shifted input lines in
    // kernel order, so every pixel sums its samples in the order of the kernel; samples
    // outside the region are left out (with a vector unit: added as 0, which leaves every
    // sum as it is). A line of another band goes to the spare line: that band writes it.
    auto along = [&](int32_t y) {
        const uint16_t* row = src + y * w;
        uint16_t* out = y >= first && y <= last ? tmp + y * w : lines.spare.data();
        double* ringLine = ring ? lines.ring.data() + size_t(y % (size_ + 1)) * stride : nullptr;
        int32_t done = 0, inRing = 0;
        if (wide) {
            double* line = lines.padded.data();
            double* samples = line + (left - (sx0 - h));
            if (wide512) {
                ToDoubles512(row + left, samples, right - left + 1);
                done = fixed.first ? fixed.first(line, kernel_, kernelSum_, out + sx0, ringLine, count)
                                   : GaussAlong512(line, kernel_, size_, kernelSum_, out + sx0,
                                                   ringLine, count);
                inRing = done;
            } else {
                ToDoubles256(row + left, samples, right - left + 1);
                if (fixed.first) {
                    done = fixed.first(line, kernel_, kernelSum_, out + sx0, ringLine, count);
                    inRing = done;
                } else {
                    done = GaussAlong256(line, kernel_, size_, kernelSum_, out + sx0, count);
                }
            }
        }
        const int32_t xs = sx0 + done;
        if (xs <= sx1) {
            std::fill(acc + xs, acc + sx1 + 1, 0.0);
            for (int32_t i = -h; i <= h; ++i) {
                const double k = kernel_[i + h];
                const int32_t from = std::max(xs, x0 - i), to = std::min(sx1, x1 - i);
                for (int32_t x = from; x <= to; ++x) acc[x] += k * row[x + i];
            }
            for (int32_t x = xs; x <= sx1; ++x) out[x] = uint16_t(acc[x] / kernelSum_);
        }
        if (ringLine) {
            if (!wide512)
                ToDoubles256(out + sx0 + inRing, ringLine + inRing, count - inRing);
            else
                for (int32_t i = inRing; i < count; ++i) ringLine[i] = out[sx0 + i];
        }
    };
    // The second pass follows the first line by line, so that the lines it reads are still
    // in the cache.
    int32_t alongDone = std::max(y0, first - h) - 1;  // the last line of the first pass
    // Of the ring: rows[i - from] is line y + i.
    auto ringRows = [&](int32_t y, int32_t from, int32_t to, const double** rows) {
        for (int32_t i = from; i <= to; ++i)
            rows[i - from] = lines.ring.data() + size_t((y + i) % (size_ + 1)) * stride;
    };
    // Columns from xs on of output line y from its ring rows: the temporary lines of another
    // band may not be written yet.
    auto acrossRest = [&](int32_t y, const double* const* rows, int32_t from, int32_t to,
                          int32_t xs) {
        uint16_t* out = dst + y * w;
        std::fill(acc + xs, acc + sx1 + 1, 0.0);
        for (int32_t i = from; i <= to; ++i) {
            const double k = kernel_[i + h];
            const double* row = rows[i - from];
            for (int32_t x = xs; x <= sx1; ++x) acc[x] += k * row[x - sx0];
        }
        for (int32_t x = xs; x <= sx1; ++x) out[x] = uint16_t(acc[x] / kernelSum_);
    };
    for (int32_t y = first; y <= last; ++y) {
        const int32_t from = std::max(-h, y0 - y), to = std::min(h, y1 - y);
        uint16_t* out = dst + y * w;
        int32_t done = 0;
        if (pairs && y < last && y - h >= y0 && y + 1 + h <= y1) {
            while (alongDone < y + 1 + h) along(++alongDone);
            const double* rows[MaxSize + 1];
            ringRows(y, -h, h + 1, rows);
            done = fixed.second ? fixed.second(rows, kernel_, kernelSum_, out + sx0,
                                               out + w + sx0, count)
                                : GaussAcrossPairRows256(rows, kernel_, size_, kernelSum_,
                                                         out + sx0, out + w + sx0, count);
            acrossRest(y, rows, -h, h, sx0 + done);
            acrossRest(y + 1, rows + 1, -h, h, sx0 + done);
            ++y;
            continue;
        }
        while (alongDone < y + to) along(++alongDone);
        if (ring) {
            const double* rows[MaxSize + 1];
            ringRows(y, from, to, rows);
            done = (wide512 ? GaussAcrossRows512 : GaussAcrossRows256)(
                    rows, kernel_ + (from + h), to - from + 1, kernelSum_, out + sx0, count);
            acrossRest(y, rows, from, to, sx0 + done);
            continue;
        }
        if (wide) {
            done = (wide512 ? GaussAcross512 : GaussAcross256)(tmp + (y + from) * w + sx0, w,
                                                               kernel_ + (from + h), to - from + 1,
                                                               kernelSum_, out + sx0, count);
            if (done == count) continue;
        }
        const int32_t xs = sx0 + done;
        std::fill(acc + xs, acc + sx1 + 1, 0.0);
        for (int32_t i = from; i <= to; ++i) {
            const double k = kernel_[i + h];
            const uint16_t* row = tmp + (y + i) * w;
            for (int32_t x = xs; x <= sx1; ++x) acc[x] += k * row[x];
        }
        for (int32_t x = xs; x <= sx1; ++x) out[x] = uint16_t(acc[x] / kernelSum_);
    }
}

// ---- Wiener2 ----

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void AddSquareColumns(uint64_t* totals, const uint16_t* in, const uint16_t* out, int32_t count) {
    if (out)
        for (int32_t i = 0; i < count; ++i)
            totals[i] += uint64_t(uint32_t(in[i]) * in[i]) - uint64_t(uint32_t(out[i]) * out[i]);
    else
        for (int32_t i = 0; i < count; ++i) totals[i] += uint64_t(uint32_t(in[i]) * in[i]);
}

void Wiener2::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, window_.size, window_.table,
                   WindowTable::LineByLine))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    const double area = count;
    auto output = [&, src = src, dst = dst](size_t i, double s, double q, double noise) {
        const double u = src[i];
        if (u == 0.0) return;
        const double m = s / area, v = (q - (s / area) * s) / area;
        if (v == 0.0 || u == m) {
            dst[i] = src[i];
            return;
        }
        dst[i] = Clamp16((v - std::min(noise, v)) / v * (u - m) + m);
    };
    const double pixels = double(x1 - x0 + 1) * double(y1 - y0 + 1);
    const int32_t n = window_.size;
    // Running totals give the window sums exactly, as the doubles of the window loop hold
    // them; both passes add the variances in the same order.
    if (n <= kMaxRunningWindow && sums_.Start(src, w, n, x0, x1, y0) &&
        squares_.Start(src, w, n, x0, x1, y0)) {
        double noise = 0.0;
        for (int32_t y = y0; y <= y1; ++y) {
            const int32_t* s = sums_.Next();
            const int64_t* q = squares_.Next();
            for (int32_t i = 0; i <= x1 - x0; ++i)
                noise += (double(q[i]) - (s[i] / area) * s[i]) / area;
        }
        noise /= pixels;
        sums_.Start(src, w, n, x0, x1, y0);
        squares_.Start(src, w, n, x0, x1, y0);
        for (int32_t y = y0; y <= y1; ++y) {
            const int32_t* s = sums_.Next();
            const int64_t* q = squares_.Next();
            for (int32_t i = 0; i <= x1 - x0; ++i)
                output(y * w + x0 + i, s[i], double(q[i]), noise);
        }
        return;
    }
    auto statistics = [offsets = off, count = count](const uint16_t* centre, double& s, double& q) {
        s = 0.0;
        q = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            const double v = centre[offsets[k]];
            s += v;
            q += v * v;
        }
    };
    double noise = 0.0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            double s, q;
            statistics(src + y * w + x, s, q);
            noise += (q - (s / area) * s) / area;
        }
    noise /= pixels;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            double s, q;
            statistics(src + y * w + x, s, q);
            output(y * w + x, s, q, noise);
        }
}

// ---- Bilateral ----

Bilateral::Bilateral(int32_t size, double sigmaRange, double sigmaSpatial, bool cross)
    : size_(OddWindowSize(size)), range_(131071), rangeRoot_(131071), sigmaRange_(sigmaRange),
      sigmaSpatial_(sigmaSpatial), cross_(cross) {
    for (int32_t d = -65535; d <= 65535; ++d) {
        double r = 1.0;
        if (d != 0) {
            const double l = std::log(std::fabs(double(d))) / sigmaRange;
            r = std::exp(-0.5 * l * l);
        }
        range_[d + 65535] = r;
        rangeRoot_[d + 65535] = std::sqrt(r);
    }
}

bool Bilateral::Prepare(uint32_t width) {
    if (!table_.Build(size_, WindowTable::LineByLine, width)) return false;
    const int32_t h = size_ / 2;
    try {
        spatial_.resize(table_.offsets.size());
    } catch (const std::bad_alloc&) { return false; }
    size_t k = 0;
    for (int32_t dy = -h; dy <= h; ++dy)
        for (int32_t dx = -h; dx <= h; ++dx) {
            const double r = std::sqrt(double(dy * dy + dx * dx)) / sigmaSpatial_;
            spatial_[k++] = std::exp(-0.5 * r * r);
        }
    return true;
}

namespace {

__attribute__((target("avx2"), always_inline)) inline simd::V128i Load4(const uint16_t* p) {
    return simd::U16ToI32x4(simd::LoadLow64(p));
}

// table[index] of four indices; the masked form gathers every lane and leaves none undefined.
__attribute__((target("avx2"), always_inline)) inline simd::V256d Gather(const double* table,
                                                                         simd::V128i index) {
    return simd::GatherDx4(simd::ZeroDx4(), table, index, simd::AsD(simd::Fill64x4(-1)));
}

// Pixels side by side in 256-bit vectors, four to a vector: the same products and sums in the
// same order per pixel as one pixel alone, the range weights gathered. Returns the first pixel
// not done.
__attribute__((target("avx2"))) int32_t BilateralLine256(const uint16_t* line, const int32_t* off,
                                                         int32_t count, const double* spatial,
                                                         const double* range, int32_t x0,
                                                         int32_t x1, uint16_t* out) {
    int32_t x = x0;
    // Two groups of four at a time: their chains of additions overlap.
    for (; x + 7 <= x1; x += 8) {
        const uint16_t* centre = line + x;
        const simd::V128i c0 = Load4(centre), c1 = Load4(centre + 4);
        simd::V256d sw0 = simd::ZeroDx4(), swv0 = simd::ZeroDx4();
        simd::V256d sw1 = simd::ZeroDx4(), swv1 = simd::ZeroDx4();
        for (int32_t k = 0; k < count; ++k) {
            const simd::V256d s = simd::FillDx4(spatial[k]);
            const simd::V128i v0 = Load4(centre + off[k]), v1 = Load4(centre + off[k] + 4);
            const simd::V256d weight0 = simd::Mul(s, Gather(range, simd::SubI32(c0, v0)));
            const simd::V256d weight1 = simd::Mul(s, Gather(range, simd::SubI32(c1, v1)));
            sw0 = simd::Add(sw0, weight0);
            sw1 = simd::Add(sw1, weight1);
            swv0 = simd::Add(swv0, simd::Mul(weight0, simd::I32ToDx4(v0)));
            swv1 = simd::Add(swv1, simd::Mul(weight1, simd::I32ToDx4(v1)));
        }
        alignas(32) double mean[8];
        simd::StoreAligned(mean, simd::Div(swv0, sw0));
        simd::StoreAligned(mean + 4, simd::Div(swv1, sw1));
        for (int32_t j = 0; j < 8; ++j) out[x + j] = Clamp16(mean[j]);
    }
    return x;
}

// out[i] = R(q[i] - q[i + offset]): the range weight of the pair of q[i] and its neighbour.
__attribute__((target("avx2"))) void PairWeights(const uint16_t* q, ptrdiff_t offset,
                                                 const double* range, int32_t count, double* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        simd::Store(out + i, Gather(range, simd::SubI32(Load4(q + i), Load4(q + i + offset))));
    for (; i < count; ++i) out[i] = range[int32_t(q[i]) - int32_t(q[i + offset])];
}

// As BilateralLine256 over `columns` pixels from `line`, with the range weight of window pixel
// k of pixel x read from rows[k][x] instead of gathered: the same products and sums.
__attribute__((target("avx2"))) void BilateralPairsLine(const uint16_t* line, const int32_t* off,
                                                        int32_t count, const double* spatial,
                                                        const double* const* rows, int32_t columns,
                                                        uint16_t* out) {
    int32_t x = 0;
    // Three groups of four at a time: their chains of additions overlap.
    for (; x + 11 < columns; x += 12) {
        const uint16_t* centre = line + x;
        simd::V256d sw0 = simd::ZeroDx4(), swv0 = sw0, sw1 = sw0, swv1 = sw0, sw2 = sw0, swv2 = sw0;
        for (int32_t k = 0; k < count; ++k) {
            const simd::V256d s = simd::FillDx4(spatial[k]);
            const uint16_t* at = centre + off[k];
            const double* r = rows[k] + x;
            const simd::V256d weight0 = simd::Mul(s, simd::LoadDx4(r));
            const simd::V256d weight1 = simd::Mul(s, simd::LoadDx4(r + 4));
            const simd::V256d weight2 = simd::Mul(s, simd::LoadDx4(r + 8));
            sw0 = simd::Add(sw0, weight0);
            sw1 = simd::Add(sw1, weight1);
            sw2 = simd::Add(sw2, weight2);
            swv0 = simd::Add(swv0, simd::Mul(weight0, simd::I32ToDx4(Load4(at))));
            swv1 = simd::Add(swv1, simd::Mul(weight1, simd::I32ToDx4(Load4(at + 4))));
            swv2 = simd::Add(swv2, simd::Mul(weight2, simd::I32ToDx4(Load4(at + 8))));
        }
        alignas(32) double mean[12];
        simd::StoreAligned(mean, simd::Div(swv0, sw0));
        simd::StoreAligned(mean + 4, simd::Div(swv1, sw1));
        simd::StoreAligned(mean + 8, simd::Div(swv2, sw2));
        for (int32_t j = 0; j < 12; ++j) out[x + j] = Clamp16(mean[j]);
    }
    for (; x < columns; ++x) {
        const uint16_t* centre = line + x;
        double sw = 0.0, swv = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t v = centre[off[k]];
            const double weight = spatial[k] * rows[k][x];
            sw += weight;
            swv += weight * v;
        }
        out[x] = Clamp16(swv / sw);
    }
}

// Output columns per strip of the paired weights.
constexpr int32_t kPairStrip = 256;

}  // namespace

bool Bilateral::PreparePairs() {
    const int32_t n = size_, h = n / 2, count = n * n, forward = (count - 1) / 2;
    const size_t line = size_t(kPairStrip + 2 * h);
    try {
        pairs_.resize(size_t(forward) * size_t(h + 1) * line + size_t(kPairStrip));
        rows_.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        pairs_.clear();
        rows_.clear();
        return false;
    }
    // The centre's own weight, R(0), is 1 for every pixel.
    std::fill_n(pairs_.end() - kPairStrip, kPairStrip, range_[65535]);
    return true;
}

// The range weight of a pixel and its neighbour is the same from either side (R depends on
// the difference's size only): it is worked out for the offsets after the window's centre,
// on every line the strip's windows reach, and read back for the mirrored offsets before it.
void Bilateral::FilterPairs(const uint16_t* src, size_t w, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1, uint16_t* dst) {
    const int32_t n = size_, h = n / 2, count = n * n, centre = count / 2;
    const int32_t* off = table_.offsets.data();
    const double* spatial = spatial_.data();
    const double* range = range_.data() + 65535;
    const int32_t line = kPairStrip + 2 * h;
    auto ring = [&](int32_t forward, int32_t y) {
        return pairs_.data() +
               (size_t(forward) * size_t(h + 1) + size_t((y - y0 + h) % (h + 1))) * size_t(line);
    };
    const double* ones = pairs_.data() + pairs_.size() - kPairStrip;
    for (int32_t xs = x0; xs <= x1; xs += kPairStrip) {
        const int32_t xe = std::min(x1, xs + kPairStrip - 1), columns = xe - xs + 1;
        for (int32_t y = y0 - h; y <= y1; ++y) {
            for (int32_t j = centre + 1; j < count; ++j) {
                const int32_t dx = j % n - h;
                // The line's own pixels and those whose pair reaches back into the strip.
                const int32_t from = std::min(xs, xs - dx), to = std::max(xe, xe - dx);
                PairWeights(src + size_t(y) * w + size_t(from), off[j], range, to - from + 1,
                            ring(j - centre - 1, y) + (from - xs + h));
            }
            if (y < y0) continue;
            for (int32_t k = 0; k < count; ++k) {
                if (k == centre) {
                    rows_[size_t(k)] = ones;
                } else if (k > centre) {
                    rows_[size_t(k)] = ring(k - centre - 1, y) + h;
                } else {
                    const int32_t j = count - 1 - k, dy = j / n - h, dx = j % n - h;
                    rows_[size_t(k)] = ring(j - centre - 1, y - dy) + (h - dx);
                }
            }
            BilateralPairsLine(src + size_t(y) * w + size_t(xs), off, count, spatial, rows_.data(),
                               columns, dst + size_t(y) * w + size_t(xs));
        }
    }
}

void Bilateral::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                       int32_t destinationLayer) {
    plat::CriticalSectionLock lock(lock_);
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, size_) ||
        !Prepare(source.GetWidth()))
        return;
    const auto [src, dst, w, x0, y0, x1, y1, unused, none] = pass;
    const int32_t* off = table_.offsets.data();
    const int32_t count = int32_t(table_.offsets.size());
    const double* spatial = spatial_.data();
    const double* range = range_.data() + 65535;
    // Four pixels side by side, each summing its window in table order as one pixel alone
    // does: their chains of additions overlap instead of waiting on each other.
    constexpr int32_t kSide = 4;
    const bool wide = HasAvx2();
    if (wide && PreparePairs()) {
        FilterPairs(src, w, x0, y0, x1, y1, dst);
        return;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t x = wide ? BilateralLine256(src + y * w, off, count, spatial, range, x0, x1,
                                            dst + y * w)
                         : x0;
        for (; x + kSide - 1 <= x1; x += kSide) {
            const uint16_t* centre = src + y * w + x;
            int32_t c[kSide];
            double sw[kSide] = {}, swv[kSide] = {};
            for (int32_t j = 0; j < kSide; ++j) c[j] = centre[j];
            for (int32_t k = 0; k < count; ++k) {
                const uint16_t* at = centre + off[k];
                for (int32_t j = 0; j < kSide; ++j) {
                    const int32_t v = at[j];
                    const double weight = spatial[k] * range[c[j] - v];
                    sw[j] += weight;
                    swv[j] += weight * v;
                }
            }
            for (int32_t j = 0; j < kSide; ++j) dst[y * w + x + j] = Clamp16(swv[j] / sw[j]);
        }
        for (; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* centre = src + i;
            const int32_t c = centre[0];
            double sw = 0.0, swv = 0.0;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t v = centre[off[k]];
                const double weight = spatial[k] * range[c - v];
                sw += weight;
                swv += weight * v;
            }
            dst[i] = Clamp16(swv / sw);
        }
    }
}

void Bilateral::FilterPair(const ImageData& source, int32_t layerA, int32_t layerB,
                           ImageData& destination, int32_t destinationA, int32_t destinationB) {
    plat::CriticalSectionLock lock(lock_);
    if (!cross_) {
        Filter(source, layerA, destination, destinationA);
        Filter(source, layerB, destination, destinationB);
        return;
    }
    const uint16_t* srcA = source.GetLayer(layerA);
    const uint16_t* srcB = source.GetLayer(layerB);
    uint16_t* dstA = destination.GetLayer(destinationA);
    uint16_t* dstB = destination.GetLayer(destinationB);
    int32_t x0, y0, x1, y1;
    if (!srcA || !srcB || !dstA || !dstB || !GetInnerRegion(source, size_, x0, y0, x1, y1)) return;
    if (!Prepare(source.GetWidth())) return;
    const int32_t* off = table_.offsets.data();
    const double* spatial = spatial_.data();
    const double* root = rangeRoot_.data() + 65535;
    const int32_t count = int32_t(table_.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* a = srcA + i;
            const uint16_t* b = srcB + i;
            const int32_t ca = a[0], cb = b[0];
            double sw = 0.0, swa = 0.0, swb = 0.0;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t va = a[off[k]], vb = b[off[k]];
                const double ra = root[ca - va], rb = root[cb - vb];
                const double weight = spatial[k] * ra * std::max(ra, rb);
                sw += weight;
                swa += weight * va;
                swb += weight * vb;
            }
            dstA[i] = Clamp16(swa / sw);
            dstB[i] = Clamp16(swb / sw);
        }
}

// ---- Diffusion ----

void Diffusion::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                       int32_t destinationLayer) {
    LayerPass pass;
    if (!pass.Open(source, sourceLayer, destination, destinationLayer, 3)) return;
    const auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;
    const double l2 = lambda_ * lambda_;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const double c = src[i];
            const double dxx = (double(src[i + 1]) - c) + (double(src[i - 1]) - c);
            const double dyy = (double(src[i + w]) - c) + (double(src[i - w]) - c);
            double out;
            if (variant_ == 0) {
                out = c + dxx / 4 + dyy / 4;
            } else if (variant_ == 1) {
                const double denominator = dyy * dyy + dxx * dxx + l2;
                // A lambda of 0 on a flat spot would be 0 / 0: the pixel keeps its value.
                const double g = denominator == 0.0 ? 0.0 : l2 / denominator * 0.25;
                out = c + g * dyy + g * dxx;
            } else {
                const double o = dxx * dxx + dyy * dyy;
                const double t = o == 0.0 ? 0.0 : std::sqrt(o);
                const double denominator = l2 + o;
                const double u = denominator == 0.0 ? 0.0 : l2 / denominator * 0.25;
                const double vx = t == 0.0 ? 0.0 : dxx / t;
                const double vy = t == 0.0 ? 0.0 : dyy / t;
                const double b = vx * vy * (u - 0.25);
                out = c + (vx * vx * u + vy * vy / 4) * dxx + b * dyy +
                      (vy * vy * u + vx * vx / 4) * dyy + b * dxx;
            }
            dst[i] = Clamp16(out);
        }
}

// ---- KernelFilter ----

void KernelFilter::SetPattern(int32_t pattern) {
    plat::CriticalSectionLock lock(window_.lock);
    if (pattern == pattern_) return;
    pattern_ = pattern;
    window_.table.Invalidate();
}

namespace {

// By value, so that the loops vectorise.
inline uint16_t Pick(uint16_t x, uint16_t y, bool maximum) {
    return maximum ? (x < y ? y : x) : (y < x ? y : x);
}

// Minimum or maximum of n pixels along the line by doubling: windows of 2, 4, ... p pixels,
// then two overlapping windows of p cover the n pixels (min and max do not mind overlap).
// `row` holds the `length` pixels that the `inner` outputs need; `a` and `b` are working
// lines of that length.
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void LineMinMax(const uint16_t* row, int32_t length, int32_t n, bool maximum, uint16_t* a,
                uint16_t* b, uint16_t* out, int32_t inner) {
    const uint16_t* cur = row;
    uint16_t* next = a;
    int32_t p = 1;
    while (p * 2 <= n) {
        const int32_t count = length - p;
        if (maximum)
            for (int32_t i = 0; i < count; ++i) next[i] = Pick(cur[i], cur[i + p], true);
        else
            for (int32_t i = 0; i < count; ++i) next[i] = Pick(cur[i], cur[i + p], false);
        cur = next;
        next = next == a ? b : a;
        p *= 2;
    }
    const int32_t shift = n - p;
    if (maximum)
        for (int32_t i = 0; i < inner; ++i) out[i] = Pick(cur[i], cur[i + shift], true);
    else
        for (int32_t i = 0; i < inner; ++i) out[i] = Pick(cur[i], cur[i + shift], false);
}

// Minimum or maximum of the n lines `stride` apart from `first`, a chunk of pixels at a time
// kept in a local line.
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void ColumnMinMax(const uint16_t* first, ptrdiff_t stride, int32_t n, bool maximum, uint16_t* out,
                  int32_t count) {
    constexpr int32_t kChunk = 256;
    for (int32_t x = 0; x < count; x += kChunk) {
        const int32_t m = std::min(kChunk, count - x);
        uint16_t acc[kChunk];
        for (int32_t j = 0; j < m; ++j) acc[j] = first[x + j];
        for (int32_t k = 1; k < n; ++k) {
            const uint16_t* row = first + k * stride + x;
            if (maximum)
                for (int32_t j = 0; j < m; ++j) acc[j] = Pick(acc[j], row[j], true);
            else
                for (int32_t j = 0; j < m; ++j) acc[j] = Pick(acc[j], row[j], false);
        }
        for (int32_t j = 0; j < m; ++j) out[x + j] = acc[j];
    }
}

}  // namespace

namespace {

TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void MeanOfTotals(const uint32_t* totals, int32_t count, int32_t n, uint16_t* out) {
    for (int32_t i = 0; i < count; ++i) out[i] = uint16_t(int32_t(double(totals[i]) / n));
}

}  // namespace

bool KernelFilter::RunningMean(const uint16_t* src, size_t w, int32_t n, bool horizontal,
                               int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint16_t* dst) {
    const int32_t h = n / 2, count = x1 - x0 + 1;
    try {
        if (totals_.size() < size_t(count)) totals_.resize(size_t(count));
    } catch (const std::bad_alloc&) { return false; }
    // The sums are exact integers, as the double sums of the n samples are.
    uint32_t* totals = totals_.data();
    if (horizontal) {
        for (int32_t y = y0; y <= y1; ++y) {
            const uint16_t* row = src + y * w;
            uint32_t total = 0;
            for (int32_t x = x0 - h; x < x0 + h; ++x) total += row[x];
            for (int32_t i = 0; i < count; ++i) {
                total += row[x0 + i + h];
                totals[i] = total;
                total -= row[x0 + i - h];
            }
            MeanOfTotals(totals, count, n, dst + y * w + x0);
        }
        return true;
    }
    std::fill_n(totals, count, 0u);
    for (int32_t y = y0 - h; y < y0 + h; ++y)
        AddValueColumns(totals, src + y * w + x0, nullptr, count);
    for (int32_t y = y0; y <= y1; ++y) {
        AddValueColumns(totals, src + (y + h) * w + x0,
                        y > y0 ? src + (y - h - 1) * w + x0 : nullptr, count);
        MeanOfTotals(totals, count, n, dst + y * w + x0);
    }
    return true;
}

void KernelFilter::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                          int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const int32_t n = window_.size;
    LayerPass pass;
    if (n < 1 || !pass.Open(source, sourceLayer, destination, destinationLayer)) return;
    auto [src, dst, w, x0, y0, x1, y1, unused, none] = pass;
    const bool horizontal = pattern_ != 0;
    const int32_t h = n / 2;
    if (horizontal) {
        x0 += h;
        x1 -= h;
    } else {
        y0 += h;
        y1 -= h;
    }
    if (x0 > x1 || y0 > y1) return;
    if (horizontal && mode_ != 2 && n > 1) {
        // Minimum or maximum along the line by doubling: windows of 2, 4, ... p pixels, then
        // two overlapping windows of p cover the n pixels (min and max do not mind overlap).
        const int32_t first = x0 - h, length = x1 + h - first + 1;
        if (lineA_.size() < size_t(length) || lineB_.size() < size_t(length)) {
            try {
                lineA_.resize(size_t(length));
                lineB_.resize(size_t(length));
            } catch (const std::bad_alloc&) { return; }
        }
        const int32_t inner = x1 - x0 + 1;
        for (int32_t y = y0; y <= y1; ++y) {
            const uint16_t* row = src + y * w + first;
            uint16_t* out = dst + y * w + x0;
            LineMinMax(row, length, n, mode_ == 1, lineA_.data(), lineB_.data(), out, inner);
        }
        return;
    }
    if (mode_ == 2 && n <= kMaxRunningLength &&
        RunningMean(src, w, n, horizontal, x0, x1, y0, y1, dst))
        return;
    const ptrdiff_t stride = horizontal ? 1 : ptrdiff_t(w);
    if (!window_.table.Build(n, horizontal ? WindowTable::AlongLine : WindowTable::AcrossLines,
                             source.GetWidth()))
        return;
    // The window's samples are first - h * stride ... + h * stride; loops run over a whole
    // line at a time so that they vectorise.
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* first = src + y * w - h * stride;
        uint16_t* out = dst + y * w;
        if (mode_ != 2) {
            ColumnMinMax(first + x0, stride, n, mode_ == 1, out + x0, x1 - x0 + 1);
        } else {
            for (int32_t x = x0; x <= x1; ++x) {
                double s = 0.0;
                for (int32_t k = 0; k < n; ++k) s += first[x + k * stride];
                out[x] = uint16_t(s / n);
            }
        }
    }
}
