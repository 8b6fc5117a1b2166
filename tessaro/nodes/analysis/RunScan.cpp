#include "tessaro/nodes/analysis/RunScan.h"

#include <immintrin.h>

#include "Base/CpuFeatures.h"

namespace runscan {
namespace {

// ---- 512 bits ----

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t Find16Avx512(const uint16_t* row,
                                                                         int32_t x, int32_t end,
                                                                         bool zero) {
    const __m512i z = _mm512_setzero_si512();
    for (; x + 32 <= end; x += 32) {
        const __m512i v = _mm512_loadu_si512(row + x);
        uint32_t hits = zero ? _mm512_cmpeq_epi16_mask(v, z) : _mm512_cmpneq_epi16_mask(v, z);
        if (hits) return x + __builtin_ctz(hits);
    }
    if (x < end) {
        const __mmask32 part = (uint32_t(1) << (end - x)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi16(part, row + x);
        uint32_t hits = zero ? _mm512_mask_cmpeq_epi16_mask(part, v, z)
                             : _mm512_mask_cmpneq_epi16_mask(part, v, z);
        if (hits) return x + __builtin_ctz(hits);
    }
    return end;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t OtherAvx512(const int32_t* map,
                                                                        int32_t c, int32_t end,
                                                                        int32_t value) {
    const __m512i p = _mm512_set1_epi32(value);
    for (; c + 16 <= end; c += 16) {
        const uint32_t hits = _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(map + c), p);
        if (hits) return c + __builtin_ctz(hits);
    }
    if (c < end) {
        const __mmask16 part = __mmask16((1u << (end - c)) - 1);
        const uint32_t hits =
                _mm512_mask_cmpneq_epi32_mask(part, _mm512_maskz_loadu_epi32(part, map + c), p);
        if (hits) return c + __builtin_ctz(hits);
    }
    return end;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t CarryAvx512(int32_t* cur,
                                                                        const int32_t* prev,
                                                                        int32_t* countdown,
                                                                        int32_t n, int32_t keep) {
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    const __m512i k = _mm512_set1_epi32(keep);
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m512i u = _mm512_loadu_si512(cur + c);
        const __m512i p = _mm512_loadu_si512(prev + c);
        const __m512i d = _mm512_loadu_si512(countdown + c);
        const __mmask16 met = _mm512_cmpge_epi32_mask(u, zero);
        const __mmask16 carried = _mm512_mask_cmpgt_epi32_mask(
                __mmask16(~met & _mm512_cmpge_epi32_mask(p, zero)), d, zero);
        __m512i nd = _mm512_mask_sub_epi32(d, carried, d, one);
        nd = _mm512_mask_mov_epi32(nd, met, k);
        _mm512_storeu_si512(countdown + c, nd);
        _mm512_storeu_si512(cur + c, _mm512_mask_mov_epi32(u, carried, p));
    }
    return c;
}

// ---- 256 bits ----

__attribute__((target("avx2,bmi"))) int32_t Find16Avx2(const uint16_t* row, int32_t x,
                                                      int32_t end, bool zero) {
    const __m256i z = _mm256_setzero_si256();
    for (; x + 16 <= end; x += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        // Two mask bits per pixel.
        uint32_t eq = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, z)));
        const uint32_t hits = zero ? eq : ~eq;
        if (hits) return x + int32_t(__builtin_ctz(hits) / 2);
    }
    for (; x < end; ++x)
        if ((row[x] == 0) == zero) return x;
    return end;
}

__attribute__((target("avx2,bmi"))) int32_t OtherAvx2(const int32_t* map, int32_t c, int32_t end,
                                                     int32_t value) {
    const __m256i p = _mm256_set1_epi32(value);
    for (; c + 8 <= end; c += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + c));
        const uint32_t same = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, p))));
        if (same != 0xffu) return c + __builtin_ctz(~same);
    }
    for (; c < end; ++c)
        if (map[c] != value) return c;
    return end;
}

__attribute__((target("avx2"))) int32_t CarryAvx2(int32_t* cur, const int32_t* prev,
                                                 int32_t* countdown, int32_t n, int32_t keep) {
    const __m256i minus = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    const __m256i k = _mm256_set1_epi32(keep);
    int32_t c = 0;
    for (; c + 8 <= n; c += 8) {
        auto* pu = reinterpret_cast<__m256i*>(cur + c);
        auto* pd = reinterpret_cast<__m256i*>(countdown + c);
        const __m256i u = _mm256_loadu_si256(pu);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + c));
        const __m256i d = _mm256_loadu_si256(pd);
        const __m256i met = _mm256_cmpgt_epi32(u, minus);
        const __m256i carried = _mm256_andnot_si256(
                met, _mm256_and_si256(_mm256_cmpgt_epi32(p, minus), _mm256_cmpgt_epi32(d, zero)));
        // d - 1 where carried: adding the all-ones mask.
        __m256i nd = _mm256_add_epi32(d, carried);
        nd = _mm256_blendv_epi8(nd, k, met);
        _mm256_storeu_si256(pd, nd);
        _mm256_storeu_si256(pu, _mm256_blendv_epi8(u, p, carried));
    }
    return c;
}

}  // namespace

int32_t NextNonZero(const uint16_t* row, int32_t x, int32_t end) {
    if (x >= end) return end;
    if (row[x]) return x;  // the common case inside a run costs no vector set-up
    if (HasAvx512()) return Find16Avx512(row, x, end, false);
    if (HasAvx2()) return Find16Avx2(row, x, end, false);
    for (; x < end; ++x)
        if (row[x]) return x;
    return end;
}

int32_t NextZero(const uint16_t* row, int32_t x, int32_t end) {
    if (x >= end) return end;
    if (!row[x]) return x;
    if (HasAvx512()) return Find16Avx512(row, x, end, true);
    if (HasAvx2()) return Find16Avx2(row, x, end, true);
    for (; x < end; ++x)
        if (!row[x]) return x;
    return end;
}

int32_t NextOther(const int32_t* map, int32_t c, int32_t end, int32_t value) {
    if (c >= end) return end;
    if (map[c] != value) return c;
    if (HasAvx512()) return OtherAvx512(map, c, end, value);
    if (HasAvx2()) return OtherAvx2(map, c, end, value);
    for (; c < end; ++c)
        if (map[c] != value) return c;
    return end;
}

void CarryColumns(int32_t* cur, const int32_t* prev, int32_t* countdown, int32_t n, int32_t keep) {
    int32_t c = 0;
    if (HasAvx512())
        c = CarryAvx512(cur, prev, countdown, n, keep);
    else if (HasAvx2())
        c = CarryAvx2(cur, prev, countdown, n, keep);
    for (; c < n; ++c) {
        if (cur[c] >= 0) {
            countdown[c] = keep;
        } else if (prev[c] >= 0 && countdown[c] > 0) {
            --countdown[c];
            cur[c] = prev[c];
        }
    }
}

}  // namespace runscan
