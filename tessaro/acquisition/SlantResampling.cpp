#include "tessaro/acquisition/SlantResampling.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "Base/CpuFeatures.h"

namespace {

// std::floor and std::ceil of a coordinate, exactly, without a library call per pixel.
inline double FloorOf(double y) {
    const double t = double(int64_t(y));
    return t > y ? t - 1 : t;
}
inline double CeilOf(double y) {
    const double t = double(int64_t(y));
    return t < y ? t + 1 : t;
}

inline void ResampleScalar(const uint16_t* src, uint32_t stride, int64_t maxRow,
                           const SlantColumns& c, int32_t j, double dy, uint16_t* out) {
    const double y = c.top[size_t(j)] + dy;
    const double fy0 = FloorOf(y);
    const int64_t y0 = std::clamp<int64_t>(int64_t(fy0), 0, maxRow);
    const int64_t y1 = std::clamp<int64_t>(int64_t(CeilOf(y)), 0, maxRow);
    const double fy = y - fy0;
    const uint16_t* r0 = src + size_t(y0) * stride;
    const uint16_t* r1 = src + size_t(y1) * stride;
    const double fx = c.fx[size_t(j)], restX = c.restX[size_t(j)];
    const int32_t x0 = c.x0[size_t(j)], x1 = c.x1[size_t(j)];
    const double v = (r0[x0] * restX + r0[x1] * fx) * (1 - fy) + (r1[x0] * restX + r1[x1] * fx) * fy;
    out[j] = uint16_t(v);
}

inline bool FourPaired(const uint8_t* paired) {
    uint32_t four;
    std::memcpy(&four, paired, sizeof four);
    return four == 0x01010101u;
}

// Four output pixels: the same products and sums, in the same order, as the scalar
// formula (no FMA: it would round differently). Both values of a source row come from one
// 32-bit read at x0.
__attribute__((target("avx2"), always_inline)) inline void Resample4(
        const uint16_t* src, __m128i stride, __m256d maxRow, const SlantColumns& c, int32_t j,
        __m256d dy, uint16_t* out) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d y = _mm256_add_pd(_mm256_loadu_pd(c.top.data() + j), dy);
    const __m256d fy0 = _mm256_floor_pd(y);
    const __m256d fy1 = _mm256_ceil_pd(y);
    const __m256d fy = _mm256_sub_pd(y, fy0);
    const __m128i y0 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fy0, zero), maxRow));
    const __m128i y1 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fy1, zero), maxRow));
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.x0.data() + j));
    alignas(16) int32_t at[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(_mm_mullo_epi32(y0, stride), x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 4),
                    _mm_add_epi32(_mm_mullo_epi32(y1, stride), x0));
    const auto pair = [src](int32_t k) {
        uint32_t v;
        std::memcpy(&v, src + k, sizeof v);
        return int32_t(v);
    };
    const __m128i g0 = _mm_setr_epi32(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]));
    const __m128i g1 = _mm_setr_epi32(pair(at[4]), pair(at[5]), pair(at[6]), pair(at[7]));
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m256d fx = _mm256_loadu_pd(c.fx.data() + j);
    const __m256d restX = _mm256_loadu_pd(c.restX.data() + j);
    const __m256d a0 = _mm256_cvtepi32_pd(_mm_and_si128(g0, low16));
    const __m256d a1 = _mm256_cvtepi32_pd(_mm_srli_epi32(g0, 16));
    const __m256d b0 = _mm256_cvtepi32_pd(_mm_and_si128(g1, low16));
    const __m256d b1 = _mm256_cvtepi32_pd(_mm_srli_epi32(g1, 16));
    const __m256d p = _mm256_add_pd(_mm256_mul_pd(a0, restX), _mm256_mul_pd(a1, fx));
    const __m256d q = _mm256_add_pd(_mm256_mul_pd(b0, restX), _mm256_mul_pd(b1, fx));
    const __m256d v =
            _mm256_add_pd(_mm256_mul_pd(p, _mm256_sub_pd(one, fy)), _mm256_mul_pd(q, fy));
    // 0 .. 65535 (a blend of 16-bit values): the saturating pack keeps them.
    const __m128i vi = _mm256_cvttpd_epi32(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi32(vi, vi));
}

__attribute__((target("avx2"))) int32_t ResampleAvx2(const uint16_t* src, uint32_t stride,
                                                      int64_t maxRow, const SlantColumns& c,
                                                      int32_t from, int32_t to, double dy,
                                                      uint16_t* out) {
    const __m128i strideV = _mm_set1_epi32(int32_t(stride));
    const __m256d maxRowV = _mm256_set1_pd(double(maxRow));
    const __m256d dyV = _mm256_set1_pd(dy);
    const uint8_t* paired = c.paired.data();
    int32_t j = from;
    while (j + 4 <= to) {
        if (j + 8 <= to && FourPaired(paired + j) && FourPaired(paired + j + 4)) {
            Resample4(src, strideV, maxRowV, c, j, dyV, out);
            Resample4(src, strideV, maxRowV, c, j + 4, dyV, out);
            j += 8;
        } else if (FourPaired(paired + j)) {
            Resample4(src, strideV, maxRowV, c, j, dyV, out);
            j += 4;
        } else {
            for (const int32_t end = j + 4; j < end; ++j)
                ResampleScalar(src, stride, maxRow, c, j, dy, out);
        }
    }
    return j;
}

}  // namespace

void SlantColumns::Resize(size_t n) {
    x0.assign(n, 0);
    x1.assign(n, 0);
    fx.assign(n, 0.0);
    restX.assign(n, 1.0);
    top.assign(n, 0.0);
    paired.assign(n, 0);
}

void SlantColumns::Set(size_t j, double x, double topRow, int64_t maxCol) {
    const double floorX = FloorOf(x);
    x0[j] = int32_t(std::clamp<int64_t>(int64_t(floorX), 0, maxCol));
    x1[j] = int32_t(std::clamp<int64_t>(int64_t(CeilOf(x)), 0, maxCol));
    fx[j] = x - floorX;
    restX[j] = 1 - fx[j];
    top[j] = topRow;
    paired[j] = x0[j] < maxCol && (x1[j] == x0[j] + 1 || (x1[j] == x0[j] && fx[j] == 0.0));
}

void ResampleSlantRow(const uint16_t* src, uint32_t stride, int64_t maxRow,
                      const SlantColumns& columns, int32_t from, int32_t to, double dy,
                      uint16_t* out) {
    int32_t j = from;
    // The vector reads index the layer with 32-bit offsets.
    if (HasAvx2() && (maxRow + 1) * int64_t(stride) < (int64_t(1) << 31))
        j = ResampleAvx2(src, stride, maxRow, columns, from, to, dy, out);
    for (; j < to; ++j) ResampleScalar(src, stride, maxRow, columns, j, dy, out);
}
