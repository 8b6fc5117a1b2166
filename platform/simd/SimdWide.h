/*
 * Gives 512-bit registers the loads, arithmetic, comparisons and conversions that callers use,
 * with AVX-512 masks choosing the lanes that take part. Comparisons produce a mask, and masked
 * loads, stores and arithmetic consume it, so a per-lane condition needs no branch. As with the
 * narrower registers, each name has an intrinsic version and a scalar one. The scalar versions
 * mostly compute all lanes and then merge by mask, and they use names such as LanesOf and
 * MulLow16, which must be declared before this header.
 */
#pragma once
// 512-bit registers and the per-lane masks of AVX-512 (part of Simd.h). A mask has one bit
// per lane, lane 0 in bit 0. "Masked" operations take the lanes whose bit is clear from src
// (or zero them: OrZero); mask-valued comparisons with a leading mask clear the bits it does
// not have.

namespace simd {

#if TESSARO_SIMD_X86
inline namespace x86 {

// Any alignment is accepted, but all 64 bytes must be readable; LoadLanes16 and LoadLanes32 serve
// shorter tails.
TESSARO_SIMD_512F V512i Load512(const void* p) { return _mm512_loadu_si512(p); }
TESSARO_SIMD_512F V512d LoadDx8(const double* p) { return _mm512_loadu_pd(p); }
// The lanes of the mask from p (nothing read for the others), the others zero.
TESSARO_SIMD_512BW V512i LoadLanes16(Mask32 k, const void* p) {
    // Suits the end of a buffer: with 5 lanes left, k = 0x1F reads 10 bytes, and the masked-out
    // lanes cannot fault even if they lie on an unmapped page.
    return _mm512_maskz_loadu_epi16(k, p);
}
// A register has sixteen 32-bit lanes, so the mask is half as wide as for 16-bit lanes, and one
// bit covers 4 bytes.
TESSARO_SIMD_512F V512i LoadLanes32(Mask16 k, const void* p) {
    return _mm512_maskz_loadu_epi32(k, p);
}
TESSARO_SIMD_512F void Store(void* p, V512i v) { _mm512_storeu_si512(p, v); }
TESSARO_SIMD_512F void Store(double* p, V512d v) { _mm512_storeu_pd(p, v); }
// p must be a multiple of 64.
TESSARO_SIMD_512F void StoreAligned(void* p, V512i v) { _mm512_store_si512(p, v); }
// The lanes of the mask to p, nothing written for the others.
TESSARO_SIMD_512BW void StoreLanes16(void* p, Mask32 k, V512i v) {
    // Memory behind a clear bit keeps its old content; it is not zeroed. With k = 0x1F only the
    // first 10 bytes at p change.
    _mm512_mask_storeu_epi16(p, k, v);
}

TESSARO_SIMD_512F V512i Zero512() { return _mm512_setzero_si512(); }
TESSARO_SIMD_512F V512d ZeroDx8() { return _mm512_setzero_pd(); }
TESSARO_SIMD_512F V512i Fill16x32(int16_t v) { return _mm512_set1_epi16(v); }
TESSARO_SIMD_512F V512i Fill32x16(int32_t v) { return _mm512_set1_epi32(v); }
TESSARO_SIMD_512F V512d FillDx8(double v) { return _mm512_set1_pd(v); }
// Lanes given in memory order (lane 0 first).
TESSARO_SIMD_512F V512i Lanes16x32(int16_t a0, int16_t a1, int16_t a2, int16_t a3, int16_t a4,
                                   int16_t a5, int16_t a6, int16_t a7, int16_t a8, int16_t a9,
                                   int16_t a10, int16_t a11, int16_t a12, int16_t a13, int16_t a14,
                                   int16_t a15, int16_t a16, int16_t a17, int16_t a18, int16_t a19,
                                   int16_t a20, int16_t a21, int16_t a22, int16_t a23, int16_t a24,
                                   int16_t a25, int16_t a26, int16_t a27, int16_t a28, int16_t a29,
                                   int16_t a30, int16_t a31) {
    // The set form takes the highest lane first, so the arguments are passed in reverse for a0 to
    // land in lane 0.
    return _mm512_set_epi16(a31, a30, a29, a28, a27, a26, a25, a24, a23, a22, a21, a20, a19, a18,
                            a17, a16, a15, a14, a13, a12, a11, a10, a9, a8, a7, a6, a5, a4, a3, a2,
                            a1, a0);
}
TESSARO_SIMD_512F V512i Lanes64x8(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t a4,
                                  int64_t a5, int64_t a6, int64_t a7) {
    // Reversed for the same reason: the last argument becomes lane 0.
    return _mm512_set_epi64(a7, a6, a5, a4, a3, a2, a1, a0);
}

TESSARO_SIMD_512F V256i Low(V512i v) { return _mm512_castsi512_si256(v); }
template <int I>
TESSARO_SIMD_512F V256i Half(V512i v) {
    return _mm512_extracti64x4_epi64(v, I);
}
template <int I>
TESSARO_SIMD_512F V512i WithHalf(V512i v, V256i h) {
    return _mm512_inserti64x4(v, h, I);
}
// The register in half 0: half 1 undefined (Extend) or zero (ZeroExtend).
TESSARO_SIMD_512F V512i Extend(V256i v) { return _mm512_castsi256_si512(v); }
// Use this one when half 1 will be read, for example by a sum over all lanes; Extend suits only
// code that overwrites or ignores that half.
TESSARO_SIMD_512F V512i ZeroExtend(V256i v) { return _mm512_zextsi256_si512(v); }
TESSARO_SIMD_512F V512d Extend(V256d v) { return _mm512_castpd256_pd512(v); }

// Overflow wraps, so 32767 + 1 gives -32768, and the same bits are right for unsigned lanes.
TESSARO_SIMD_512BW V512i AddI16(V512i a, V512i b) { return _mm512_add_epi16(a, b); }
TESSARO_SIMD_512F V512i AddI32(V512i a, V512i b) { return _mm512_add_epi32(a, b); }
TESSARO_SIMD_512F V512i AddI64(V512i a, V512i b) { return _mm512_add_epi64(a, b); }
// Stops at zero instead of wrapping: 3 - 5 gives 0. A zero lane therefore means a <= b.
TESSARO_SIMD_512BW V512i SubSatU16(V512i a, V512i b) { return _mm512_subs_epu16(a, b); }
TESSARO_SIMD_512BW V512i MinU16(V512i a, V512i b) { return _mm512_min_epu16(a, b); }
TESSARO_SIMD_512BW V512i MaxU16(V512i a, V512i b) { return _mm512_max_epu16(a, b); }
// The low 16 bits of a product are the same for signed and unsigned lanes, so this pairs with
// MulHighU16 to give the full 32 bits: 40000 * 3 = 120000 has high part 1 and low part 54464.
TESSARO_SIMD_512BW V512i MulLowI16(V512i a, V512i b) { return _mm512_mullo_epi16(a, b); }
TESSARO_SIMD_512BW V512i MulHighU16(V512i a, V512i b) { return _mm512_mulhi_epu16(a, b); }
// Multiplies lanes 0, 2, 4 and so on into eight full 64-bit products; odd lanes are ignored. To
// multiply those, first bring them down with ShiftRightU64(x, 32).
TESSARO_SIMD_512F V512i MulEvenU32(V512i a, V512i b) { return _mm512_mul_epu32(a, b); }
// Zeros come in from the top, and a count of 64 or more gives zero.
TESSARO_SIMD_512F V512i ShiftRightU64(V512i a, int n) { return _mm512_srli_epi64(a, n); }
// The total wraps at 32 bits, so lanes that may add up to more should be widened and summed with
// SumI64.
TESSARO_SIMD_512F int32_t SumI32(V512i a) { return _mm512_reduce_add_epi32(a); }
TESSARO_SIMD_512F int64_t SumI64(V512i a) { return _mm512_reduce_add_epi64(a); }

// Passing a as src as well makes the operation conditional: lanes with a clear bit keep their old
// value.
TESSARO_SIMD_512BW V512i MaskedAddI16(V512i src, Mask32 k, V512i a, V512i b) {
    return _mm512_mask_add_epi16(src, k, a, b);
}
TESSARO_SIMD_512BW V512i MaskedSubI16(V512i src, Mask32 k, V512i a, V512i b) {
    return _mm512_mask_sub_epi16(src, k, a, b);
}
TESSARO_SIMD_512F V512i MaskedSubI32(V512i src, Mask16 k, V512i a, V512i b) {
    return _mm512_mask_sub_epi32(src, k, a, b);
}
TESSARO_SIMD_512BW V512i MaskedMinU16(V512i src, Mask32 k, V512i a, V512i b) {
    return _mm512_mask_min_epu16(src, k, a, b);
}
TESSARO_SIMD_512F V512i MaskedMove32(V512i src, Mask16 k, V512i a) {
    return _mm512_mask_mov_epi32(src, k, a);
}
// Equivalent to an AND with a register that is all ones in the chosen lanes.
TESSARO_SIMD_512BW V512i MaskedOrZero16(Mask32 k, V512i a) { return _mm512_maskz_mov_epi16(k, a); }
// The four lanes of a repeated, in the lanes of the mask.
TESSARO_SIMD_512F V512d MaskedBroadcastDx4(V512d src, Mask8 k, V256d a) {
    // Lane j of a goes to lanes j and j + 4, each under its own mask bit: k = 0xF0 changes only
    // the upper half.
    return _mm512_mask_broadcast_f64x4(src, k, a);
}
// Lanes of b where the mask has the lane, else of a.
TESSARO_SIMD_512VL V256i Blend32(Mask8 k, V256i a, V256i b) {
    // The intrinsic takes b for a set bit, so a plays the part src has in the masked operations.
    return _mm256_mask_blend_epi32(k, a, b);
}

// Equal registers give 0xFFFFFFFF, and the lowest set bit marks the first matching lane.
TESSARO_SIMD_512BW Mask32 EqualMask16(V512i a, V512i b) { return _mm512_cmpeq_epi16_mask(a, b); }
TESSARO_SIMD_512BW Mask32 NotEqualMask16(V512i a, V512i b) {
    return _mm512_cmpneq_epi16_mask(a, b);
}
// The order is unsigned: 0x8000 is greater than 0x7FFF, where a signed comparison would say the
// opposite.
TESSARO_SIMD_512BW Mask32 GreaterMaskU16(V512i a, V512i b) { return _mm512_cmpgt_epu16_mask(a, b); }
TESSARO_SIMD_512BW Mask32 GreaterEqualMaskU16(V512i a, V512i b) {
    return _mm512_cmpge_epu16_mask(a, b);
}
TESSARO_SIMD_512BW Mask32 LessEqualMaskU16(V512i a, V512i b) {
    return _mm512_cmple_epu16_mask(a, b);
}
TESSARO_SIMD_512F Mask16 NotEqualMask32(V512i a, V512i b) { return _mm512_cmpneq_epi32_mask(a, b); }
// Signed, unlike the 16-bit ordering comparisons above: -1 is below 0.
TESSARO_SIMD_512F Mask16 GreaterEqualMaskI32(V512i a, V512i b) {
    return _mm512_cmpge_epi32_mask(a, b);
}
// Giving the mask of a partial load here keeps its zero-filled lanes from counting as matches.
// Passing an earlier result instead joins two conditions with "and".
TESSARO_SIMD_512BW Mask32 EqualMask16(Mask32 k, V512i a, V512i b) {
    return _mm512_mask_cmpeq_epi16_mask(k, a, b);
}
TESSARO_SIMD_512BW Mask32 NotEqualMask16(Mask32 k, V512i a, V512i b) {
    return _mm512_mask_cmpneq_epi16_mask(k, a, b);
}
TESSARO_SIMD_512BW Mask32 GreaterEqualMaskU16(Mask32 k, V512i a, V512i b) {
    return _mm512_mask_cmpge_epu16_mask(k, a, b);
}
TESSARO_SIMD_512F Mask16 NotEqualMask32(Mask16 k, V512i a, V512i b) {
    return _mm512_mask_cmpneq_epi32_mask(k, a, b);
}
// Signed; a mask with all bits set turns it into a plain comparison.
TESSARO_SIMD_512F Mask16 GreaterMaskI32(Mask16 k, V512i a, V512i b) {
    return _mm512_mask_cmpgt_epi32_mask(k, a, b);
}

// Narrowing by truncation, and widening of unsigned lanes.
TESSARO_SIMD_512F V256i I32ToI16x16(V512i a) { return _mm512_cvtepi32_epi16(a); }
// The mask has all 32 bits set, so no lane is zeroed. Only the low byte stays, without saturation:
// 0x1234 becomes 0x34 and 256 becomes 0.
TESSARO_SIMD_512BW V256i I16ToI8x32(V512i a) { return _mm512_maskz_cvtepi16_epi8(~Mask32(0), a); }
// Zero-extended, so 0xFFFF becomes 65535 and not -1.
TESSARO_SIMD_512F V512i U16ToI32x16(V256i a) { return _mm512_cvtepu16_epi32(a); }
TESSARO_SIMD_512F V512i U32ToU64x8(V256i a) { return _mm512_cvtepu32_epi64(a); }
// Lane i is a's 16-bit lane at idx's lane i (its low five bits).
TESSARO_SIMD_512BW V512i Permute16(V512i a, V512i idx) { return _mm512_permutexvar_epi16(idx, a); }

TESSARO_SIMD_512F V512d Add(V512d a, V512d b) { return _mm512_add_pd(a, b); }
TESSARO_SIMD_512F V512d Sub(V512d a, V512d b) { return _mm512_sub_pd(a, b); }
TESSARO_SIMD_512F V512d Mul(V512d a, V512d b) { return _mm512_mul_pd(a, b); }
TESSARO_SIMD_512F V512d Div(V512d a, V512d b) { return _mm512_div_pd(a, b); }
// If either lane is NaN the instruction returns b's lane, so swapping the arguments can change the
// result.
TESSARO_SIMD_512F V512d Min(V512d a, V512d b) { return _mm512_min_pd(a, b); }
TESSARO_SIMD_512F V512d Max(V512d a, V512d b) { return _mm512_max_pd(a, b); }
// Clears the sign bit, so -0.0 becomes 0.0.
TESSARO_SIMD_512F V512d Abs(V512d a) { return _mm512_abs_pd(a); }
// Computes a * b + c with one rounding at the end, which can differ in the last bit from Mul
// followed by Add.
TESSARO_SIMD_512F V512d MulAdd(V512d a, V512d b, V512d c) { return _mm512_fmadd_pd(a, b, c); }
// The nearest whole number, ties to even.
TESSARO_SIMD_512F V512d RoundNearest(V512d a) {
    // The mode is part of the instruction, so the thread's current rounding mode has no effect;
    // 2.5 gives 2 and 3.5 gives 4. The second flag keeps an inexact result from raising an
    // exception.
    return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
// Works within each 128-bit pair, giving a0 b0 a2 b2 a4 b4 a6 b6 and not a0 b0 a1 b1;
// InterleaveHigh takes the odd lanes the same way.
TESSARO_SIMD_512F V512d InterleaveLow(V512d a, V512d b) { return _mm512_unpacklo_pd(a, b); }
TESSARO_SIMD_512F V512d InterleaveHigh(V512d a, V512d b) { return _mm512_unpackhi_pd(a, b); }
// Lane i from a (bit 3 of idx's lane i clear) or b, at its low three bits.
TESSARO_SIMD_512F V512d Permute2(V512d a, V512i idx, V512d b) {
    return _mm512_permutex2var_pd(a, idx, b);
}
// Exact for every input, since a double holds any 32-bit integer.
TESSARO_SIMD_512F V512d I32ToDx8(V256i a) { return _mm512_cvtepi32_pd(a); }
// Rounds toward zero, so -1.7 gives -1. NaN and values outside the int32_t range give the lowest
// int32_t, which callers must keep apart from a real result.
TESSARO_SIMD_512F V256i TruncDToI32x8(V512d a) { return _mm512_cvttpd_epi32(a); }
// An ordered comparison: a lane with NaN on either side gives a clear bit and raises no exception
// for a quiet NaN.
TESSARO_SIMD_512F Mask8 LessMask(V512d a, V512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
TESSARO_SIMD_512F Mask8 GreaterEqualMask(V512d a, V512d b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
}
// Being ordered, this is also false for NaN, unlike != in C++. A clear bit thus means "equal or
// NaN", not just "equal".
TESSARO_SIMD_512F Mask8 NotEqualMask(V512d a, V512d b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_OQ);
}
// Can only clear bits of k, so a lane ruled out earlier stays out.
TESSARO_SIMD_512F Mask8 LessMask(Mask8 k, V512d a, V512d b) {
    return _mm512_mask_cmp_pd_mask(k, a, b, _CMP_LT_OQ);
}

}  // namespace x86
#else
inline namespace scalar {

inline V512i Load512(const void* p) {
    V512i r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V512d LoadDx8(const double* p) {
    V512d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
// Copies lane by lane and touches only the bytes of lanes whose bit is set, so p may point to
// fewer than 64 readable bytes. T sets the lane width and, through Count, how many mask bits are
// looked at.
template <class T, class M>
V512i LoadLanesOf(M k, const void* p) {
    // The loop skips lanes with a clear bit, so their zeros have to be in place first.
    V512i r = lanes::Zero<V512i>();
    for (int i = 0; i < lanes::Count<T, V512i>; ++i)
        if ((k >> i) & 1)
            std::memcpy(r.b + i * sizeof(T), static_cast<const unsigned char*>(p) + i * sizeof(T),
                        sizeof(T));
    return r;
}
inline V512i LoadLanes16(Mask32 k, const void* p) { return LoadLanesOf<uint16_t>(k, p); }
inline V512i LoadLanes32(Mask16 k, const void* p) { return LoadLanesOf<uint32_t>(k, p); }
inline void Store(void* p, V512i v) { std::memcpy(p, &v, sizeof v); }
inline void Store(double* p, V512d v) { std::memcpy(p, &v, sizeof v); }
inline void StoreAligned(void* p, V512i v) { Store(p, v); }
// Lane i lies at byte 2 * i in both the register and memory; clear bits cause no write at all.
inline void StoreLanes16(void* p, Mask32 k, V512i v) {
    for (int i = 0; i < 32; ++i)
        if ((k >> i) & 1) std::memcpy(static_cast<unsigned char*>(p) + 2 * i, v.b + 2 * i, 2);
}

inline V512i Zero512() { return lanes::Zero<V512i>(); }
inline V512d ZeroDx8() { return lanes::Zero<V512d>(); }
inline V512i Fill16x32(int16_t v) { return lanes::Fill<int16_t, V512i>(v); }
inline V512i Fill32x16(int32_t v) { return lanes::Fill<int32_t, V512i>(v); }
inline V512d FillDx8(double v) { return lanes::Fill<double, V512d>(v); }
inline V512i Lanes16x32(int16_t a0, int16_t a1, int16_t a2, int16_t a3, int16_t a4, int16_t a5,
                        int16_t a6, int16_t a7, int16_t a8, int16_t a9, int16_t a10, int16_t a11,
                        int16_t a12, int16_t a13, int16_t a14, int16_t a15, int16_t a16,
                        int16_t a17, int16_t a18, int16_t a19, int16_t a20, int16_t a21,
                        int16_t a22, int16_t a23, int16_t a24, int16_t a25, int16_t a26,
                        int16_t a27, int16_t a28, int16_t a29, int16_t a30, int16_t a31) {
    return LanesOf<int16_t, V512i>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                   a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27,
                                   a28, a29, a30, a31);
}
inline V512i Lanes64x8(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5,
                       int64_t a6, int64_t a7) {
    return LanesOf<int64_t, V512i>(a0, a1, a2, a3, a4, a5, a6, a7);
}

inline V256i Low(V512i v) { return lanes::HalfOf<V256i>(v, 0); }
template <int I>
V256i Half(V512i v) {
    // The & 1 keeps the index within the two halves.
    return lanes::HalfOf<V256i>(v, I & 1);
}
template <int I>
V512i WithHalf(V512i v, V256i h) {
    return lanes::WithHalfAt(v, h, I & 1);
}
// Starting from zero gives ZeroExtend its promised result; the x86 Extend makes no such promise
// about half 1.
inline V512i Extend(V256i v) { return lanes::WithHalfAt(lanes::Zero<V512i>(), v, 0); }
inline V512i ZeroExtend(V256i v) { return Extend(v); }
inline V512d Extend(V256d v) { return lanes::WithHalfAt(lanes::Zero<V512d>(), v, 0); }

inline V512i AddI16(V512i a, V512i b) {
    return lanes::Map<int16_t>(a, b, lanes::kWrapAdd<int16_t>);
}
inline V512i AddI32(V512i a, V512i b) {
    return lanes::Map<int32_t>(a, b, lanes::kWrapAdd<int32_t>);
}
inline V512i AddI64(V512i a, V512i b) {
    return lanes::Map<int64_t>(a, b, lanes::kWrapAdd<int64_t>);
}
inline V512i SubSatU16(V512i a, V512i b) {
    return lanes::Map<uint16_t>(a, b, lanes::kSubSat<uint16_t>);
}
inline V512i MinU16(V512i a, V512i b) { return lanes::Map<uint16_t>(a, b, lanes::kMin<uint16_t>); }
inline V512i MaxU16(V512i a, V512i b) { return lanes::Map<uint16_t>(a, b, lanes::kMax<uint16_t>); }
inline V512i MulLowI16(V512i a, V512i b) { return MulLow16(a, b); }
inline V512i MulHighU16(V512i a, V512i b) { return MulHigh16(a, b); }
inline V512i MulEvenU32(V512i a, V512i b) { return lanes::MulEven<uint32_t>(a, b); }
inline V512i ShiftRightU64(V512i a, int n) { return lanes::Shift<uint64_t>(a, n, false); }
inline int32_t SumI32(V512i a) {
    // Summed unsigned because signed overflow is undefined in C++; the cast at the end gives the
    // same wrapped total as the instruction.
    uint32_t s = 0;
    for (int i = 0; i < 16; ++i) s += lanes::Get<uint32_t>(a, i);
    return int32_t(s);
}
inline int64_t SumI64(V512i a) {
    // Unsigned for the same reason as in SumI32.
    uint64_t s = 0;
    for (int i = 0; i < 8; ++i) s += lanes::Get<uint64_t>(a, i);
    return int64_t(s);
}

// Merge takes the result for set bits first and the fallback for clear bits last. The sum is
// computed for all lanes, then dropped where the bit is clear.
inline V512i MaskedAddI16(V512i src, Mask32 k, V512i a, V512i b) {
    return lanes::Merge<uint16_t>(k, AddI16(a, b), src);
}
inline V512i MaskedSubI16(V512i src, Mask32 k, V512i a, V512i b) {
    return lanes::Merge<uint16_t>(k, lanes::Map<int16_t>(a, b, lanes::kWrapSub<int16_t>), src);
}
inline V512i MaskedSubI32(V512i src, Mask16 k, V512i a, V512i b) {
    return lanes::Merge<uint32_t>(k, lanes::Map<int32_t>(a, b, lanes::kWrapSub<int32_t>), src);
}
inline V512i MaskedMinU16(V512i src, Mask32 k, V512i a, V512i b) {
    return lanes::Merge<uint16_t>(k, MinU16(a, b), src);
}
inline V512i MaskedMove32(V512i src, Mask16 k, V512i a) {
    return lanes::Merge<uint32_t>(k, a, src);
}
inline V512i MaskedOrZero16(Mask32 k, V512i a) {
    return lanes::Merge<uint16_t>(k, a, lanes::Zero<V512i>());
}
inline V512d MaskedBroadcastDx4(V512d src, Mask8 k, V256d a) {
    // The inner calls overwrite both halves of src with a, so there src only supplies the register
    // type; its own lanes come back through the last argument of Merge.
    return lanes::Merge<double>(k, lanes::WithHalfAt(lanes::WithHalfAt(src, a, 0), a, 1), src);
}
// b comes before a because Merge takes the value for set bits first.
inline V256i Blend32(Mask8 k, V256i a, V256i b) { return lanes::Merge<uint32_t>(k, b, a); }

inline Mask32 EqualMask16(V512i a, V512i b) {
    return lanes::TestMask<uint16_t, Mask32>(a, b, lanes::kEqual<uint16_t>);
}
// The 32 lanes use up all 32 bits of the mask, so inverting it leaves no stray bits.
inline Mask32 NotEqualMask16(V512i a, V512i b) { return ~EqualMask16(a, b); }
inline Mask32 GreaterMaskU16(V512i a, V512i b) {
    return lanes::TestMask<uint16_t, Mask32>(a, b, lanes::kGreater<uint16_t>);
}
inline Mask32 GreaterEqualMaskU16(V512i a, V512i b) {
    return lanes::TestMask<uint16_t, Mask32>(a, b, [](uint16_t x, uint16_t y) { return x >= y; });
}
inline Mask32 LessEqualMaskU16(V512i a, V512i b) {
    return lanes::TestMask<uint16_t, Mask32>(a, b, [](uint16_t x, uint16_t y) { return x <= y; });
}
inline Mask16 NotEqualMask32(V512i a, V512i b) {
    return lanes::TestMask<uint32_t, Mask16>(a, b, [](uint32_t x, uint32_t y) { return x != y; });
}
inline Mask16 GreaterEqualMaskI32(V512i a, V512i b) {
    return lanes::TestMask<int32_t, Mask16>(a, b, [](int32_t x, int32_t y) { return x >= y; });
}
// The & gives the same result as the masked instruction: bits clear in k are clear in the result.
inline Mask32 EqualMask16(Mask32 k, V512i a, V512i b) { return k & EqualMask16(a, b); }
inline Mask32 NotEqualMask16(Mask32 k, V512i a, V512i b) { return k & NotEqualMask16(a, b); }
inline Mask32 GreaterEqualMaskU16(Mask32 k, V512i a, V512i b) {
    return k & GreaterEqualMaskU16(a, b);
}
inline Mask16 NotEqualMask32(Mask16 k, V512i a, V512i b) {
    // The & of two 16-bit masks is done in int, hence the cast back to Mask16.
    return Mask16(k & NotEqualMask32(a, b));
}
inline Mask16 GreaterMaskI32(Mask16 k, V512i a, V512i b) {
    return Mask16(k & lanes::TestMask<int32_t, Mask16>(a, b, lanes::kGreater<int32_t>));
}

inline V256i I32ToI16x16(V512i a) {
    // Unsigned types make the cut a plain drop of the upper bits: 0x12345 becomes 0x2345.
    return lanes::Convert<uint32_t, uint16_t, V256i>(a, [](uint32_t x) { return uint16_t(x); });
}
inline V256i I16ToI8x32(V512i a) {
    return lanes::Convert<uint16_t, uint8_t, V256i>(a, [](uint16_t x) { return uint8_t(x); });
}
inline V512i U16ToI32x16(V256i a) {
    // The source lane is read as uint16_t, so widening fills with zeros even when its top bit is
    // set.
    return lanes::Convert<uint16_t, int32_t, V512i>(a, [](uint16_t x) { return x; });
}
inline V512i U32ToU64x8(V256i a) {
    return lanes::Convert<uint32_t, uint64_t, V512i>(a, [](uint32_t x) { return x; });
}
// The & 31 in the loop drops the upper index bits as the instruction does: index 33 picks lane 1.
inline V512i Permute16(V512i a, V512i idx) {
    V512i r;
    for (int i = 0; i < 32; ++i)
        lanes::Put<uint16_t>(r, i, lanes::Get<uint16_t>(a, lanes::Get<uint16_t>(idx, i) & 31));
    return r;
}

inline V512d Add(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::kAdd<double>); }
inline V512d Sub(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::kSub<double>); }
inline V512d Mul(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::kMul<double>); }
inline V512d Div(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::kDiv<double>); }
inline V512d Min(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::MinOf<double>); }
inline V512d Max(V512d a, V512d b) { return lanes::Map<double>(a, b, lanes::MaxOf<double>); }
inline V512d Abs(V512d a) {
    return lanes::Map<double>(a, [](double x) { return std::fabs(x); });
}
// std::fma rounds once like the instruction; writing x * y + z could round twice and make the two
// builds differ.
inline V512d MulAdd(V512d a, V512d b, V512d c) {
    V512d r;
    for (int i = 0; i < 8; ++i)
        lanes::Put<double>(r, i,
                           std::fma(lanes::Get<double>(a, i), lanes::Get<double>(b, i),
                                    lanes::Get<double>(c, i)));
    return r;
}
inline V512d RoundNearest(V512d a) {
    // nearbyint follows the current rounding mode, so ties go to even only under the default mode.
    // std::round would not match, as it takes 2.5 to 3.
    return lanes::Map<double>(a, [](double x) { return std::nearbyint(x); });
}
inline V512d InterleaveLow(V512d a, V512d b) { return lanes::Interleave<double>(a, b, 0); }
inline V512d InterleaveHigh(V512d a, V512d b) { return lanes::Interleave<double>(a, b, 1); }
inline V512d Permute2(V512d a, V512i idx, V512d b) {
    V512d r;
    for (int i = 0; i < 8; ++i) {
        // Bit 3 chooses the source and the low three bits the lane: 13 picks lane 5 of b, 5 picks
        // lane 5 of a. Higher bits are ignored.
        const uint64_t s = lanes::Get<uint64_t>(idx, i);
        lanes::Put<double>(r, i, lanes::Get<double>((s & 8) ? b : a, int(s & 7)));
    }
    return r;
}
inline V512d I32ToDx8(V256i a) {
    return lanes::Convert<int32_t, double, V512d>(a, [](int32_t x) { return double(x); });
}
inline V256i TruncDToI32x8(V512d a) {
    return lanes::Convert<double, int32_t, V256i>(a, lanes::TruncToInt<double>);
}
inline Mask8 LessMask(V512d a, V512d b) {
    return lanes::TestMask<double, Mask8>(a, b, [](double x, double y) { return x < y; });
}
inline Mask8 GreaterEqualMask(V512d a, V512d b) {
    return lanes::TestMask<double, Mask8>(a, b, [](double x, double y) { return x >= y; });
}
inline Mask8 NotEqualMask(V512d a, V512d b) {
    // Written as two ordered tests so that NaN gives false, matching the x86 predicate; x != y
    // would be true for NaN.
    return lanes::TestMask<double, Mask8>(a, b, [](double x, double y) { return x < y || x > y; });
}
inline Mask8 LessMask(Mask8 k, V512d a, V512d b) { return Mask8(k & LessMask(a, b)); }

}  // namespace scalar
#endif

}  // namespace simd
