#include "tessaro/acquisition/GlobalScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "Base/CpuFeatures.h"
#include "platform/file/File.h"

GlobalScaling::GlobalScaling(int32_t pixelCount, bool dualEnergy, const std::wstring& path)
    : dualEnergy_(dualEnergy), pixelCount_(pixelCount) {
    if (pixelCount_ > 0) {
        const size_t perEnergy = dualEnergy_ ? size_t(pixelCount_ + 1) / 2 : size_t(pixelCount_);
        low_.assign(perEnergy, 1.0);
        if (dualEnergy_) high_.assign(size_t(pixelCount_) / 2, 1.0);
    }
    LoadFactors(path);
}

GlobalScaling::~GlobalScaling() = default;

double GlobalScaling::GetFactor(int32_t tableIndex) const {
    if (tableIndex < 0 || tableIndex >= pixelCount_) return 1.0;
    if (!dualEnergy_) return low_[size_t(tableIndex)];
    return (tableIndex & 1) ? high_[size_t(tableIndex / 2)] : low_[size_t(tableIndex / 2)];
}

bool GlobalScaling::LoadFactors(const std::wstring& path) {
    FILE* f = plat::OpenFile(path, "r");
    if (!f) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        // A line longer than the buffer continues in the next read, as a line of its own.
        const long index = std::strtol(line, nullptr, 10);
        if (index == 0) continue;
        const char* sep = std::strchr(line, ';');
        if (!sep) continue;
        const double factor = std::strtod(sep + 1, nullptr);
        if (factor == 0.0) continue;
        if (index < 1 || index > pixelCount_) continue;
        // A factor that is not finite would make every pixel of its column garbage.
        const double value = std::isfinite(factor) ? factor : 1.0;
        const size_t k = size_t(index - 1);
        if (!dualEnergy_)
            low_[k] = value;
        else if (k & 1)
            high_[k / 2] = value;
        else
            low_[k / 2] = value;
    }
    std::fclose(f);
    unity_ = true;
    for (double v : low_) unity_ = unity_ && v == 1.0;
    for (double v : high_) unity_ = unity_ && v == 1.0;
    return true;
}

namespace {

// The line road's hottest loops. The AVX2 kernel gives exactly ScaleValue's results,
// four values at a time, with fewer operations: 65535 - v is taken in integers (exact, so
// the same double), and the clamp at 0 is left to the conversion, which gives a negative
// number (or the "indefinite" minimum) for every result below 0, saturated to 0 by the
// packing. FMA is kept out on purpose: it would round differently.
__attribute__((target("avx2"))) inline __m128i Scale4(__m128i d4, __m256d f) {
    const __m256d d = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(d4));
    const __m256d r = _mm256_sub_pd(_mm256_set1_pd(65535.0), _mm256_mul_pd(d, f));
    // Above 65535 only with a negative factor.
    return _mm256_cvttpd_epi32(_mm256_min_pd(r, _mm256_set1_pd(65535.0)));
}

__attribute__((target("avx2"))) size_t ScaleAvx2(const uint16_t* src, uint16_t* dst,
                                                 const double* factors, double factor, size_t n) {
    const __m256d single = _mm256_set1_pd(factor);
    const __m128i ones = _mm_set1_epi16(-1);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i d =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), ones);
        const __m128i a = Scale4(d, factors ? _mm256_loadu_pd(factors + i) : single);
        const __m128i b = Scale4(_mm_unpackhi_epi64(d, d),
                                 factors ? _mm256_loadu_pd(factors + i + 4) : single);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi32(a, b));
    }
    return i;
}

void ScaleByFactors(const uint16_t* src, uint16_t* dst, const double* factors, size_t n) {
    size_t k = 0;
    if (HasAvx2()) k = ScaleAvx2(src, dst, factors, 1.0, n);
    for (; k < n; ++k) dst[k] = GlobalScaling::ScaleValue(src[k], factors[k]);
}

void ScaleByFactor(const uint16_t* src, uint16_t* dst, size_t n, double factor) {
    size_t i = 0;
    if (HasAvx2()) i = ScaleAvx2(src, dst, nullptr, factor, n);
    for (; i < n; ++i) dst[i] = GlobalScaling::ScaleValue(src[i], factor);
}

}  // namespace

void GlobalScaling::Scale(const uint16_t* src, uint16_t* dst, size_t n, double factor) {
    ScaleByFactor(src, dst, n, factor);
}

void GlobalScaling::ScaleInto(const std::vector<double>& factors, const uint16_t* src,
                              uint16_t* dst, size_t from, size_t to) const {
    if (to <= from) return;
    const size_t known = to < factors.size() ? to : factors.size();
    size_t k = from;
    if (k < known) {
        ScaleByFactors(src + k, dst + k, factors.data() + k, known - k);
        k = known;
    }
    // Pixels beyond the table keep factor 1.
    if (k < to && dst != src) std::memcpy(dst + k, src + k, (to - k) * sizeof(uint16_t));
}

void GlobalScaling::ScaleSpan(bool high, const uint16_t* src, uint16_t* out, size_t first,
                              size_t n) const {
    if (high && !dualEnergy_) {
        if (n && out != src) std::memcpy(out, src, n * sizeof(uint16_t));
        return;
    }
    const std::vector<double>& factors = high ? high_ : low_;
    const size_t known = first < factors.size() ? std::min(n, factors.size() - first) : 0;
    if (known) ScaleByFactors(src, out, factors.data() + first, known);
    // Pixels beyond the table keep factor 1.
    if (known < n && out != src)
        std::memcpy(out + known, src + known, (n - known) * sizeof(uint16_t));
}

void GlobalScaling::ScaleLow(uint16_t* first, uint16_t* last) const {
    if (!first || last <= first || unity_) return;
    ScaleInto(low_, first, first, 0, size_t(last - first));
}

void GlobalScaling::ScaleHigh(uint16_t* first, uint16_t* last) const {
    if (!dualEnergy_ || !first || last <= first || unity_) return;
    ScaleInto(high_, first, first, 0, size_t(last - first));
}

void GlobalScaling::ScaleLowInto(const uint16_t* src, uint16_t* dst, size_t from, size_t to) const {
    ScaleInto(low_, src, dst, from, to);
}

void GlobalScaling::ScaleHighInto(const uint16_t* src, uint16_t* dst, size_t from,
                                  size_t to) const {
    if (!dualEnergy_) {
        if (dst != src && to > from) std::memcpy(dst + from, src + from, (to - from) * 2);
        return;
    }
    ScaleInto(high_, src, dst, from, to);
}
