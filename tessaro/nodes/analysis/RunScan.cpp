#include "tessaro/nodes/analysis/RunScan.h"

#include <immintrin.h>

#include "Base/CpuFeatures.h"

namespace runscan {
namespace {

// GCC's headers leave the unused half of a widening or extracting step undefined and then
// warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// ---- 512 bits ----

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
Find16Avx512(const uint16_t* row, int32_t x, int32_t end, bool zero) {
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

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
OtherAvx512(const int32_t* map, int32_t c, int32_t end, int32_t value) {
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

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
CarryAvx512(int32_t* cur, const int32_t* prev, int32_t* countdown, int32_t n, int32_t keep) {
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

// The scalar measure of pixels [c, n), after a vector loop or alone.
void MeasureTail(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
                 uint16_t id, int32_t c, int32_t n, RunStats& st) {
    for (; c < n; ++c) {
        const uint32_t v = row[c];
        if (!v) continue;
        ++st.count;
        st.sum += v;
        st.squares += uint64_t(v) * v;
        st.min = v < uint32_t(st.min) ? int32_t(v) : st.min;
        st.max = v > uint32_t(st.max) ? int32_t(v) : st.max;
        if (high) {
            const int32_t h = high[c];
            st.highSum += uint32_t(h);
            st.highMin = h < st.highMin ? h : st.highMin;
            st.highMax = h > st.highMax ? h : st.highMax;
        }
        if (sums) st.pores += sums[c];
        if (label) label[c] = id;
    }
}

constexpr uint16_t kNeighbourWeight[5] = {0, 12, 6, 4, 3};

// The scalar porosity steps of pixels [c, e) of a row of n, after a vector loop or alone.
void WeightsTail(const uint16_t* up, const uint16_t* row, const uint16_t* down, uint16_t* w,
                 int32_t c, int32_t e, int32_t n) {
    for (; c < e; ++c) {
        if (row[c]) continue;
        int k = 0;
        if (c > 0 && row[c - 1]) ++k;
        if (c + 1 < n && row[c + 1]) ++k;
        if (up && up[c]) ++k;
        if (down && down[c]) ++k;
        w[c] = kNeighbourWeight[k];
    }
}

void SumsTail(const uint16_t* row, const uint16_t* wUp, const uint16_t* w, const uint16_t* wDown,
              uint16_t* sums, int32_t c, int32_t e, int32_t n) {
    for (; c < e; ++c) {
        if (!row[c]) continue;
        int s = 0;
        if (c > 0) s += w[c - 1];
        if (c + 1 < n) s += w[c + 1];
        if (wUp) s += wUp[c];
        if (wDown) s += wDown[c];
        sums[c] = static_cast<uint16_t>(s);
    }
}

// Lane totals of 16-bit pixels: each 32-bit lane takes at most 2 x 65535 a step, so a run
// of a whole row stays far from its limit.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i
Widened512(__m512i v) {
    return _mm512_add_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)),
                            _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1)));
}

__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i
Squares512(__m512i v) {
    const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v));
    const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1));
    const __m512i even = _mm512_add_epi64(_mm512_mul_epu32(lo, lo), _mm512_mul_epu32(hi, hi));
    const __m512i lo2 = _mm512_srli_epi64(lo, 32), hi2 = _mm512_srli_epi64(hi, 32);
    return _mm512_add_epi64(
            even, _mm512_add_epi64(_mm512_mul_epu32(lo2, lo2), _mm512_mul_epu32(hi2, hi2)));
}

__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i
Load512(const uint16_t* p, bool whole, __mmask32 part) {
    return whole ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi16(part, p);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) uint64_t Total32Of512(__m512i t) {
    const __m512i wide = _mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(t)),
                                          _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(t, 1)));
    return uint64_t(_mm512_reduce_add_epi64(wide));
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void
MeasureAvx512(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
              uint16_t id, int32_t n, RunStats& st) {
    const __m512i zero = _mm512_setzero_si512(), ids = _mm512_set1_epi16(short(id));
    __m512i sum = zero, squares = zero, highSum = zero, pores = zero;
    __m512i mn = _mm512_set1_epi16(-1), mx = zero, hmn = mn, hmx = zero;
    uint64_t count = 0;
    for (int32_t c = 0; c < n; c += 32) {
        // Masked loads only for the last part: in full steps they cost more than the plain ones.
        const bool whole = n - c >= 32;
        const __mmask32 part = whole ? ~__mmask32(0) : (uint32_t(1) << (n - c)) - 1;
        const __m512i v = Load512(row + c, whole, part);
        const __mmask32 nz = _mm512_mask_cmpneq_epi16_mask(part, v, zero);
        count += uint32_t(__builtin_popcount(nz));
        sum = _mm512_add_epi32(sum, Widened512(v));
        squares = _mm512_add_epi64(squares, Squares512(v));
        mn = _mm512_mask_min_epu16(mn, nz, mn, v);
        mx = _mm512_max_epu16(mx, v);
        if (high) {
            const __m512i h = _mm512_maskz_mov_epi16(nz, Load512(high + c, whole, part));
            highSum = _mm512_add_epi32(highSum, Widened512(h));
            hmn = _mm512_mask_min_epu16(hmn, nz, hmn, h);
            hmx = _mm512_max_epu16(hmx, h);
        }
        if (sums)
            pores = _mm512_add_epi32(
                    pores, Widened512(_mm512_maskz_mov_epi16(nz, Load512(sums + c, whole, part))));
        if (label) _mm512_mask_storeu_epi16(label + c, nz, ids);
    }
    alignas(64) uint16_t lanes[4][32];
    _mm512_store_si512(lanes[0], mn);
    _mm512_store_si512(lanes[1], mx);
    _mm512_store_si512(lanes[2], hmn);
    _mm512_store_si512(lanes[3], hmx);
    if (!count) return;
    st.count += uint32_t(count);
    st.sum += Total32Of512(sum);
    st.squares += uint64_t(_mm512_reduce_add_epi64(squares));
    for (int i = 0; i < 32; ++i) {
        st.min = lanes[0][i] < st.min ? lanes[0][i] : st.min;
        st.max = lanes[1][i] > st.max ? lanes[1][i] : st.max;
    }
    if (high) {
        st.highSum += Total32Of512(highSum);
        for (int i = 0; i < 32; ++i) {
            st.highMin = lanes[2][i] < st.highMin ? lanes[2][i] : st.highMin;
            st.highMax = lanes[3][i] > st.highMax ? lanes[3][i] : st.highMax;
        }
    }
    if (sums) st.pores += uint32_t(_mm512_reduce_add_epi32(pores));
}

// ---- 256 bits ----

__attribute__((target("avx2,bmi"))) int32_t Find16Avx2(const uint16_t* row, int32_t x, int32_t end,
                                                       bool zero) {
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
        const uint32_t same =
                uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, p))));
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

__attribute__((target("avx2"), always_inline)) inline __m256i Widened256(__m256i v) {
    return _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Squares256(__m256i v) {
    const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(lo, lo), _mm256_mul_epu32(hi, hi));
    const __m256i lo2 = _mm256_srli_epi64(lo, 32), hi2 = _mm256_srli_epi64(hi, 32);
    return _mm256_add_epi64(
            even, _mm256_add_epi64(_mm256_mul_epu32(lo2, lo2), _mm256_mul_epu32(hi2, hi2)));
}

template <class T, int N>
__attribute__((target("avx2"))) T LanesTotal(__m256i v) {
    alignas(32) T lanes[N];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    T total = 0;
    for (int i = 0; i < N; ++i) total += lanes[i];
    return total;
}

__attribute__((target("avx2,popcnt"))) void MeasureAvx2(const uint16_t* row, const uint16_t* high,
                                                        const uint16_t* sums, uint16_t* label,
                                                        uint16_t id, int32_t n, RunStats& st) {
    const __m256i zero = _mm256_setzero_si256(), ids = _mm256_set1_epi16(short(id));
    __m256i sum = zero, squares = zero, highSum = zero, pores = zero;
    __m256i mn = _mm256_set1_epi16(-1), mx = zero, hmn = mn, hmx = zero;
    uint64_t count = 0;
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
        const __m256i z = _mm256_cmpeq_epi16(v, zero);  // all ones where the pixel is 0
        count += uint32_t(__builtin_popcount(~uint32_t(_mm256_movemask_epi8(z)))) / 2;
        sum = _mm256_add_epi32(sum, Widened256(v));
        squares = _mm256_add_epi64(squares, Squares256(v));
        mn = _mm256_min_epu16(mn, _mm256_or_si256(v, z));
        mx = _mm256_max_epu16(mx, v);
        if (high) {
            const __m256i h = _mm256_andnot_si256(
                    z, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high + c)));
            highSum = _mm256_add_epi32(highSum, Widened256(h));
            hmn = _mm256_min_epu16(hmn, _mm256_or_si256(h, z));
            hmx = _mm256_max_epu16(hmx, h);
        }
        if (sums)
            pores = _mm256_add_epi32(
                    pores,
                    Widened256(_mm256_andnot_si256(
                            z, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + c)))));
        if (label) {
            auto* at = reinterpret_cast<__m256i*>(label + c);
            _mm256_storeu_si256(at, _mm256_blendv_epi8(ids, _mm256_loadu_si256(at), z));
        }
    }
    if (count) {
        alignas(32) uint16_t lanes[4][16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), mn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), mx);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), hmn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), hmx);
        st.count += uint32_t(count);
        st.sum += LanesTotal<uint32_t, 8>(sum);
        st.squares += LanesTotal<uint64_t, 4>(squares);
        for (int i = 0; i < 16; ++i) {
            st.min = lanes[0][i] < st.min ? lanes[0][i] : st.min;
            st.max = lanes[1][i] > st.max ? lanes[1][i] : st.max;
        }
        if (high) {
            st.highSum += LanesTotal<uint32_t, 8>(highSum);
            for (int i = 0; i < 16; ++i) {
                st.highMin = lanes[2][i] < st.highMin ? lanes[2][i] : st.highMin;
                st.highMax = lanes[3][i] > st.highMax ? lanes[3][i] : st.highMax;
            }
        }
        if (sums) st.pores += LanesTotal<uint32_t, 8>(pores);
    }
    MeasureTail(row, high, sums, label, id, c, n, st);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load256(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// All ones where the pixel is not 0.
__attribute__((target("avx2"), always_inline)) inline __m256i NonZero256(const uint16_t* p) {
    return _mm256_xor_si256(_mm256_cmpeq_epi16(Load256(p), _mm256_setzero_si256()),
                            _mm256_set1_epi16(-1));
}

template <bool Count>
__attribute__((target("avx2"), always_inline)) inline __m256i Take256(const uint16_t* p) {
    return Count ? NonZero256(p) : Load256(p);
}

// The four neighbours of sixteen pixels at p, each taken as is or (Count) as one where it is
// not 0: left and right, and above and below where the lines are there. A missing line
// stands in with the row's pixels, masked off.
template <bool Count>
__attribute__((target("avx2"), always_inline)) inline __m256i
Neighbours256(const uint16_t* p, const uint16_t* up, const uint16_t* down, __m256i useUp,
              __m256i useDown) {
    __m256i t = _mm256_add_epi16(Take256<Count>(p - 1), Take256<Count>(p + 1));
    t = _mm256_add_epi16(t, _mm256_and_si256(Take256<Count>(up), useUp));
    return _mm256_add_epi16(t, _mm256_and_si256(Take256<Count>(down), useDown));
}

// Pixels [1, n - 1) sixteen at a time; the returned end is where the scalar step goes on.
// `same` is the row the left and right neighbours come from, the stand-in for a missing
// line above or below.
template <bool Weights>
__attribute__((target("avx2"))) int32_t PorosityAvx2(const uint16_t* row, const uint16_t* same,
                                                     const uint16_t* up, const uint16_t* down,
                                                     uint16_t* out, int32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i useUp = up ? _mm256_set1_epi16(-1) : zero;
    const __m256i useDown = down ? _mm256_set1_epi16(-1) : zero;
    const uint16_t* u = up ? up : same;
    const uint16_t* d = down ? down : same;
    // Byte table of the weights by count; the high byte of each count is 0 and looks up 0.
    const __m256i table = _mm256_setr_epi8(0, 12, 6, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12,
                                           6, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    int32_t c = 1;
    for (; c + 17 <= n; c += 16) {
        const __m256i background = _mm256_cmpeq_epi16(Load256(row + c), zero);
        auto* at = reinterpret_cast<__m256i*>(out + c);
        const __m256i old = _mm256_loadu_si256(at);
        const __m256i t = Neighbours256<Weights>(same + c, u + c, d + c, useUp, useDown);
        // Weights: the count of non-zero neighbours (as minus ones) looked up, at background
        // pixels. Sums: the neighbours' weights added, at object pixels.
        _mm256_storeu_si256(
                at, Weights ? _mm256_blendv_epi8(
                                      old, _mm256_shuffle_epi8(table, _mm256_sub_epi16(zero, t)),
                                      background)
                            : _mm256_blendv_epi8(t, old, background));
    }
    return c;
}

#pragma GCC diagnostic pop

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

void MeasureRun(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
                uint16_t id, int32_t n, RunStats& stats) {
    // A short run costs less one pixel at a time than the vectors' set-up and totals.
    if (n < 16)
        MeasureTail(row, high, sums, label, id, 0, n, stats);
    else if (HasAvx512())
        MeasureAvx512(row, high, sums, label, id, n, stats);
    else if (HasAvx2())
        MeasureAvx2(row, high, sums, label, id, n, stats);
    else
        MeasureTail(row, high, sums, label, id, 0, n, stats);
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

void NeighbourWeights(const uint16_t* up, const uint16_t* row, const uint16_t* down, uint16_t* w,
                      int32_t n) {
    if (n <= 0) return;
    // The first pixel and the last ones (past the vectors) take the scalar step.
    WeightsTail(up, row, down, w, 0, 1, n);
    const int32_t c = HasAvx2() ? PorosityAvx2<true>(row, row, up, down, w, n) : 1;
    WeightsTail(up, row, down, w, c, n, n);
}

void NeighbourSums(const uint16_t* row, const uint16_t* wUp, const uint16_t* w,
                   const uint16_t* wDown, uint16_t* sums, int32_t n) {
    if (n <= 0) return;
    SumsTail(row, wUp, w, wDown, sums, 0, 1, n);
    const int32_t c = HasAvx2() ? PorosityAvx2<false>(row, w, wUp, wDown, sums, n) : 1;
    SumsTail(row, wUp, w, wDown, sums, c, n, n);
}

}  // namespace runscan
