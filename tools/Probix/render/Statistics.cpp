#include "tools/Probix/render/Statistics.h"

#include <cmath>
#include <numbers>

float RunningStatistics::Add(float x) {
    count += 1;
    sum += x;
    sumOfSquares += double(x) * double(x);
    double result = 0;
    if (count >= 2) {
        const double n = double(count);
        const double variance = sumOfSquares / n - (sum * sum) / (n * n);
        if (variance > 0) result = std::sqrt(n / (n - 1.0) * variance);
    }
    standardDeviation = float(result);
    return standardDeviation;
}

void DistributionBins::Reset(double lower, double upper, uint64_t n) {
    lowerBound = lower;
    upperBound = upper;
    bins.assign(n, 0);
    binWidth = n ? (upper - lower) / double(n) : 0;
    sampleCount = 0;
    indexSum = 0;
    peakCount = leastCount = highestIndex = medianIndex = meanIndex = span = 0;
    standardDeviation = relativeDeviation = 0;
    statistics = RunningStatistics{};
    lowestIndex = n;
}

FourierTransform::FourierTransform(uint64_t n, bool inv)
    : size(n), inverse(inv), bits(0), real(n), imaginary(n), reversed_(n) {
    while ((uint64_t(1) << bits) < n) ++bits;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t r = 0;
        for (uint64_t b = 0, v = i; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
        reversed_[i] = uint32_t(r);
    }
    const float angle = inverse ? -2.0f * std::numbers::pi_v<float> : 2.0f * std::numbers::pi_v<float>;
    cos_.reserve(n);
    sin_.reserve(n);
    for (uint64_t g = 2; g <= n; g <<= 1) {
        // The rotation by theta with cos theta taken as 1 - u: two sines per span.
        const float theta = angle / float(g);
        const float t = std::sin(theta / 2);
        const float u = 2 * t * t;
        const float v = std::sin(theta);
        float c = 1, s = 0;
        for (uint64_t j = 0; j < g / 2; ++j) {
            cos_.push_back(c);
            sin_.push_back(s);
            const float c2 = c - (s * v + c * u);
            s = s - (s * u - c * v);
            c = c2;
        }
    }
}

namespace {

// The butterflies of every span, kept plain so that the compiler turns the inner loop into
// vector code: once for the baseline processor and once with 256-bit vectors (no fused
// multiply-add in either, so both round as the plain loop does).
// One span of h butterflies per group of 2h, the twiddles of the span in cs and sn.
template <uint64_t H>
__attribute__((always_inline)) inline void Span(float* __restrict re, float* __restrict im,
                                                const float* cs, const float* sn, uint64_t n,
                                                uint64_t h) {
    if constexpr (H != 0) h = H;
    for (uint64_t k = 0; k < n; k += 2 * h) {
        float* rq = re + k;
        float* iq = im + k;
        float* rp = rq + h;
        float* ip = iq + h;
        for (uint64_t j = 0; j < h; ++j) {
            const float c = cs[j], s = sn[j];
            const float tr = c * rp[j] - s * ip[j];
            const float ti = c * ip[j] + s * rp[j];
            rp[j] = rq[j] - tr;
            ip[j] = iq[j] - ti;
            rq[j] += tr;
            iq[j] += ti;
        }
    }
}

// The butterflies of every span, kept plain so that the compiler turns the loops into vector
// code: once for the baseline processor and once with 256-bit vectors (no fused
// multiply-add in either, so both round as the plain loop does). The two shortest spans have
// their length fixed, which lets their groups go through the vectors side by side.
__attribute__((always_inline)) inline void Butterflies(float* __restrict re, float* __restrict im,
                                                       const float* cs, const float* sn,
                                                       uint64_t n) {
    for (uint64_t g = 2; g <= n; g <<= 1) {
        const uint64_t h = g / 2;
        if (h == 1)
            Span<1>(re, im, cs, sn, n, h);
        else if (h == 2)
            Span<2>(re, im, cs, sn, n, h);
        else
            Span<0>(re, im, cs, sn, n, h);
        cs += h;
        sn += h;
    }
}

void ButterfliesBaseline(float* re, float* im, const float* cs, const float* sn, uint64_t n) {
    Butterflies(re, im, cs, sn, n);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void ButterfliesWide(float* re, float* im, const float* cs,
                                                     const float* sn, uint64_t n) {
    Butterflies(re, im, cs, sn, n);
}

// Asked at the first transform, not through function clones: their resolvers run before the
// thread sanitizer's runtime is up.
bool HasWideVectors() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}
#endif

}  // namespace

void FourierTransform::Transform(const float* input) {
    const uint64_t n = size;
    float* re = real.data();
    float* im = imaginary.data();
    for (uint64_t i = 0; i < n; ++i) {
        re[reversed_[i]] = input[i];
        im[reversed_[i]] = 0;
    }
#if defined(__x86_64__)
    if (wide && HasWideVectors())
        ButterfliesWide(re, im, cos_.data(), sin_.data(), n);
    else
#endif
        ButterfliesBaseline(re, im, cos_.data(), sin_.data(), n);
    if (inverse)
        for (uint64_t i = 0; i < n; ++i) {
            re[i] /= float(n);
            im[i] /= float(n);
        }
}
