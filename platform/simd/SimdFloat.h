/*
 * Gives each float or double operation one name and one meaning, whether it runs as an x86
 * intrinsic or as a plain loop over lanes. TESSARO_SIMD_X86 picks one of two inline namespaces at
 * compile time, so a caller writes simd::Add either way, and a change of behavior in one branch
 * needs the same change in the other. Comparisons produce lane masks, which And, Or, AndNot and
 * Blend consume and SignBits turns into an int that ordinary code can branch on. The header
 * includes nothing, so the vector types, the macros and the lane helpers must be declared before
 * it.
 */
#pragma once
// Float and double lanes of 128- and 256-bit registers (part of Simd.h). Comparisons give all
// ones where true; the ordered ones (all but NotGreaterEqual) are false where a lane is NaN.
// Min and Max are the processor's: the second operand where either is NaN or both are zero.

namespace simd {

#if TESSARO_SIMD_X86
// These functions do not test the processor: a caller must first have made sure of the instruction
// set behind each intrinsic. That differs even within V256d, where Add needs AVX, MulAdd needs FMA
// and GatherDx4 needs AVX2.
inline namespace x86 {

TESSARO_SIMD_AVX V256d Add(V256d a, V256d b) { return _mm256_add_pd(a, b); }
TESSARO_SIMD_AVX V256d Sub(V256d a, V256d b) { return _mm256_sub_pd(a, b); }
TESSARO_SIMD_AVX V256d Mul(V256d a, V256d b) { return _mm256_mul_pd(a, b); }
TESSARO_SIMD_AVX V256d Div(V256d a, V256d b) { return _mm256_div_pd(a, b); }
// Operand order matters where NaN may occur: Min(x, limit) gives limit for a NaN in x, while
// Min(limit, x) passes the NaN on.
TESSARO_SIMD_AVX V256d Min(V256d a, V256d b) { return _mm256_min_pd(a, b); }
TESSARO_SIMD_AVX V256d Max(V256d a, V256d b) { return _mm256_max_pd(a, b); }
TESSARO_SIMD_AVX V256d Sqrt(V256d a) { return _mm256_sqrt_pd(a); }
// a * b + c, rounded once.
TESSARO_SIMD_FMA V256d MulAdd(V256d a, V256d b, V256d c) { return _mm256_fmadd_pd(a, b, c); }
// -1.5 becomes -2 with Floor and -1 with Ceil and Trunc. Results stay doubles, so values beyond
// the range of int survive.
TESSARO_SIMD_AVX V256d Floor(V256d a) { return _mm256_floor_pd(a); }
TESSARO_SIMD_AVX V256d Ceil(V256d a) { return _mm256_ceil_pd(a); }
TESSARO_SIMD_AVX V256d Trunc(V256d a) {
    // _MM_FROUND_NO_EXC keeps the rounding from raising the inexact flag.
    return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
TESSARO_SIMD_AVX V256d And(V256d a, V256d b) { return _mm256_and_pd(a, b); }
TESSARO_SIMD_AVX V256d Or(V256d a, V256d b) { return _mm256_or_pd(a, b); }
// The first operand is the inverted one: AndNot(mask, v) zeroes the lanes where mask is true, and
// with -0.0 in a it clears the sign of b, which gives |b|.
TESSARO_SIMD_AVX V256d AndNot(V256d a, V256d b) { return _mm256_andnot_pd(a, b); }
// Lanes of b where the lane of m has its sign bit set, else of a.
TESSARO_SIMD_AVX V256d Blend(V256d a, V256d b, V256d m) { return _mm256_blendv_pd(a, b, m); }
// A true lane, read as a double, is itself a NaN. Masks therefore go to the bit operations, Blend
// or SignBits; Equal(mask, mask) would be false in the very lanes that are true.
TESSARO_SIMD_AVX V256d Less(V256d a, V256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
TESSARO_SIMD_AVX V256d Greater(V256d a, V256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
TESSARO_SIMD_AVX V256d GreaterEqual(V256d a, V256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
TESSARO_SIMD_AVX V256d Equal(V256d a, V256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
TESSARO_SIMD_AVX V256d NotEqual(V256d a, V256d b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_OQ); }
// !(a >= b): also true where a lane is NaN.
TESSARO_SIMD_AVX V256d NotGreaterEqual(V256d a, V256d b) {
    // _UQ is the unordered form, true on NaN. Less(a, b) differs from it in just those lanes, so
    // the two can't be swapped.
    return _mm256_cmp_pd(a, b, _CMP_NGE_UQ);
}
// The sign bit of each lane, lane 0 in bit 0.
TESSARO_SIMD_AVX int SignBits(V256d v) { return _mm256_movemask_pd(v); }
// Pairs of lanes of a and b per half: a0 b0 a2 b2 (Low), a1 b1 a3 b3 (High).
TESSARO_SIMD_AVX V256d InterleaveLow(V256d a, V256d b) { return _mm256_unpacklo_pd(a, b); }
TESSARO_SIMD_AVX V256d InterleaveHigh(V256d a, V256d b) { return _mm256_unpackhi_pd(a, b); }
// Exact, as a double holds any 32-bit int.
TESSARO_SIMD_AVX V256d I32ToDx4(V128i a) { return _mm256_cvtepi32_pd(a); }
// Toward zero; out of range and NaN give the lowest int.
TESSARO_SIMD_AVX V128i TruncDToI32x4(V256d a) { return _mm256_cvttpd_epi32(a); }
// Rounds to nearest in the default mode: 16777217.0 becomes 16777216. The way back, FToDx4, is
// exact.
TESSARO_SIMD_AVX V128f DToFx4(V256d a) { return _mm256_cvtpd_ps(a); }
TESSARO_SIMD_AVX V256d FToDx4(V128f a) { return _mm256_cvtps_pd(a); }
// table[index] where the lane of m has its sign bit set, else the lane of src.
TESSARO_SIMD_AVX2 V256d GatherDx4(V256d src, const double* table, V128i index, V256d m) {
    // The scale of 8 is sizeof(double), so index counts elements, and it is signed. Lanes that are
    // masked off are not loaded, so their index may lie outside the table.
    return _mm256_mask_i32gather_pd(src, table, index, m, 8);
}

TESSARO_SIMD_AVX V256f Add(V256f a, V256f b) { return _mm256_add_ps(a, b); }
TESSARO_SIMD_AVX V256f Sub(V256f a, V256f b) { return _mm256_sub_ps(a, b); }
TESSARO_SIMD_AVX V256f Mul(V256f a, V256f b) { return _mm256_mul_ps(a, b); }
TESSARO_SIMD_AVX V256f Min(V256f a, V256f b) { return _mm256_min_ps(a, b); }
TESSARO_SIMD_AVX V256f Max(V256f a, V256f b) { return _mm256_max_ps(a, b); }
// Eight lanes give 0 to 255, so "true everywhere" is 255 here but 15 for V256d and V128f.
TESSARO_SIMD_AVX int SignBits(V256f v) { return _mm256_movemask_ps(v); }
// Ints beyond 2^24 in size may round, as a float has 24 significant bits.
TESSARO_SIMD_AVX V256f I32ToFx8(V256i a) { return _mm256_cvtepi32_ps(a); }
TESSARO_SIMD_AVX V256i TruncFToI32x8(V256f a) { return _mm256_cvttps_epi32(a); }

TESSARO_SIMD_BASE V128f And(V128f a, V128f b) { return _mm_and_ps(a, b); }
TESSARO_SIMD_BASE V128f Equal(V128f a, V128f b) { return _mm_cmpeq_ps(a, b); }
TESSARO_SIMD_BASE V128f GreaterEqual(V128f a, V128f b) { return _mm_cmpge_ps(a, b); }
TESSARO_SIMD_BASE V128f LessEqual(V128f a, V128f b) { return _mm_cmple_ps(a, b); }
TESSARO_SIMD_SSE41 V128f Trunc(V128f a) { return _mm_round_ps(a, _MM_FROUND_TO_ZERO); }
TESSARO_SIMD_BASE int SignBits(V128f v) { return _mm_movemask_ps(v); }

}  // namespace x86
#else
inline namespace scalar {

namespace lanes {
template <class F>
constexpr auto kAdd = [](F x, F y) { return x + y; };
template <class F>
constexpr auto kSub = [](F x, F y) { return x - y; };
template <class F>
constexpr auto kMul = [](F x, F y) { return x * y; };
template <class F>
constexpr auto kDiv = [](F x, F y) { return x / y; };
// Works on the bits as an integer of the lane's size, since C++ has no bit operators for floating
// types.
template <class F, class V>
V FloatBits(const V& a, const V& b, uint64_t (*f)(uint64_t, uint64_t)) {
    using U = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
    // f takes 64-bit values for both lane sizes. A 32-bit lane is zero-extended on the way in, and
    // U() drops the upper half of the result.
    return Map<U>(a, b, [&](U x, U y) { return U(f(x, y)); });
}
// Tests the top bit of m alone (bit 63 or 31), so -0.0 selects b just as a full mask does. Lanes
// move as integers, which keeps the bits of a NaN unchanged.
template <class F, class V>
V BlendBySign(const V& a, const V& b, const V& m) {
    using U = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
    V r;
    for (int i = 0; i < Count<U, V>; ++i)
        Put<U>(r, i, (Get<U>(m, i) >> (8 * sizeof(U) - 1)) ? Get<U>(b, i) : Get<U>(a, i));
    return r;
}
}  // namespace lanes

inline V256d Add(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::kAdd<double>); }
inline V256d Sub(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::kSub<double>); }
inline V256d Mul(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::kMul<double>); }
inline V256d Div(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::kDiv<double>); }
// a and b must keep this order, as the result for NaN and for two zeros depends on it.
inline V256d Min(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::MinOf<double>); }
inline V256d Max(V256d a, V256d b) { return lanes::Map<double>(a, b, lanes::MaxOf<double>); }
inline V256d Sqrt(V256d a) {
    return lanes::Map<double>(a, [](double x) { return std::sqrt(x); });
}
// std::fma and not x * y + z, which may round twice. With a = b = 1 + 2^-30 and c = -(1 + 2^-29)
// this gives 2^-60; Mul followed by Add loses that term and gives 0.
inline V256d MulAdd(V256d a, V256d b, V256d c) {
    V256d r;
    for (int i = 0; i < 4; ++i)
        lanes::Put<double>(r, i,
                           std::fma(lanes::Get<double>(a, i), lanes::Get<double>(b, i),
                                    lanes::Get<double>(c, i)));
    return r;
}
inline V256d Floor(V256d a) {
    return lanes::Map<double>(a, [](double x) { return std::floor(x); });
}
inline V256d Ceil(V256d a) {
    return lanes::Map<double>(a, [](double x) { return std::ceil(x); });
}
inline V256d Trunc(V256d a) {
    return lanes::Map<double>(a, [](double x) { return std::trunc(x); });
}
inline V256d And(V256d a, V256d b) {
    return lanes::FloatBits<double>(a, b, [](uint64_t x, uint64_t y) { return x & y; });
}
inline V256d Or(V256d a, V256d b) {
    return lanes::FloatBits<double>(a, b, [](uint64_t x, uint64_t y) { return x | y; });
}
inline V256d AndNot(V256d a, V256d b) {
    return lanes::FloatBits<double>(a, b, [](uint64_t x, uint64_t y) { return ~x & y; });
}
inline V256d Blend(V256d a, V256d b, V256d m) { return lanes::BlendBySign<double>(a, b, m); }
inline V256d Less(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return x < y; });
}
inline V256d Greater(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return x > y; });
}
inline V256d GreaterEqual(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return x >= y; });
}
inline V256d Equal(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return x == y; });
}
// x != y would be true for NaN; the two ordered tests make such a lane false, as _CMP_NEQ_OQ does.
inline V256d NotEqual(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return x < y || x > y; });
}
// Negating the whole test makes NaN lanes true; x < y would leave them false.
inline V256d NotGreaterEqual(V256d a, V256d b) {
    return lanes::Test<double, uint64_t>(a, b, [](double x, double y) { return !(x >= y); });
}
inline int SignBits(V256d v) { return int(lanes::SignBits<double>(v)); }
inline V256d InterleaveLow(V256d a, V256d b) { return lanes::Interleave<double>(a, b, 0); }
inline V256d InterleaveHigh(V256d a, V256d b) { return lanes::Interleave<double>(a, b, 1); }
inline V256d I32ToDx4(V128i a) {
    return lanes::Convert<int32_t, double, V256d>(a, [](int32_t x) { return double(x); });
}
// Uses TruncToInt where the neighbors use a plain cast, because C++ leaves the cast of NaN or an
// out-of-range double to int undefined.
inline V128i TruncDToI32x4(V256d a) {
    return lanes::Convert<double, int32_t, V128i>(a, lanes::TruncToInt<double>);
}
inline V128f DToFx4(V256d a) {
    return lanes::Convert<double, float, V128f>(a, [](double x) { return float(x); });
}
inline V256d FToDx4(V128f a) {
    return lanes::Convert<float, double, V256d>(a, [](float x) { return double(x); });
}
// The conditional reads table for selected lanes alone, so the index of any other lane may be out
// of bounds, as with the masked gather.
inline V256d GatherDx4(V256d src, const double* table, V128i index, V256d m) {
    V256d r;
    for (int i = 0; i < 4; ++i)
        lanes::Put<double>(r, i,
                           (lanes::Get<uint64_t>(m, i) >> 63) ? table[lanes::Get<int32_t>(index, i)]
                                                              : lanes::Get<double>(src, i));
    return r;
}

inline V256f Add(V256f a, V256f b) { return lanes::Map<float>(a, b, lanes::kAdd<float>); }
inline V256f Sub(V256f a, V256f b) { return lanes::Map<float>(a, b, lanes::kSub<float>); }
inline V256f Mul(V256f a, V256f b) { return lanes::Map<float>(a, b, lanes::kMul<float>); }
inline V256f Min(V256f a, V256f b) { return lanes::Map<float>(a, b, lanes::MinOf<float>); }
inline V256f Max(V256f a, V256f b) { return lanes::Map<float>(a, b, lanes::MaxOf<float>); }
inline int SignBits(V256f v) { return int(lanes::SignBits<float>(v)); }
inline V256f I32ToFx8(V256i a) {
    return lanes::Convert<int32_t, float, V256f>(a, [](int32_t x) { return float(x); });
}
inline V256i TruncFToI32x8(V256f a) {
    return lanes::Convert<float, int32_t, V256i>(a, lanes::TruncToInt<float>);
}

inline V128f And(V128f a, V128f b) {
    return lanes::FloatBits<float>(a, b, [](uint64_t x, uint64_t y) { return x & y; });
}
inline V128f Equal(V128f a, V128f b) {
    return lanes::Test<float, uint32_t>(a, b, [](float x, float y) { return x == y; });
}
inline V128f GreaterEqual(V128f a, V128f b) {
    return lanes::Test<float, uint32_t>(a, b, [](float x, float y) { return x >= y; });
}
// Not the inverse of a greater-than test: a NaN lane is false here too.
inline V128f LessEqual(V128f a, V128f b) {
    return lanes::Test<float, uint32_t>(a, b, [](float x, float y) { return x <= y; });
}
inline V128f Trunc(V128f a) {
    return lanes::Map<float>(a, [](float x) { return std::trunc(x); });
}
inline int SignBits(V128f v) { return int(lanes::SignBits<float>(v)); }

}  // namespace scalar
#endif

}  // namespace simd
