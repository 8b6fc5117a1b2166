/*
 * Puts integer lane operations under one set of names, backed by x86 intrinsics or by plain loops
 * that must produce the same bits. V128i and V256i do not record a lane type: the width and sign
 * in a function's name decide how the bits are read, so mixing widths compiles without complaint.
 * Two flows run through the functions: narrow lanes are widened, computed on and packed again with
 * saturation, or a comparison yields a mask that the bit logic combines, BlendBytes applies, and
 * SignBits8 or NoCommonBits reduces to an int for branching.
 */
#pragma once
// Integer lanes of 128- and 256-bit registers (part of Simd.h): arithmetic, saturation,
// minimum and maximum, comparisons (all ones where true), bit logic, shifts, widening and
// packing with saturation.

namespace simd {

#if TESSARO_SIMD_X86
inline namespace x86 {

// Wrapping sums and differences.
TESSARO_SIMD_BASE V128i AddI8(V128i a, V128i b) { return _mm_add_epi8(a, b); }
TESSARO_SIMD_BASE V128i AddI32(V128i a, V128i b) { return _mm_add_epi32(a, b); }
TESSARO_SIMD_BASE V128i SubI32(V128i a, V128i b) { return _mm_sub_epi32(a, b); }
// Wrapping gives the same bits for signed and unsigned lanes, so these serve both: 200 + 100 in 8
// bits is 44, and 127 + 1 is 128 or, read as signed, -128.
TESSARO_SIMD_AVX2 V256i AddI8(V256i a, V256i b) { return _mm256_add_epi8(a, b); }
TESSARO_SIMD_AVX2 V256i AddI16(V256i a, V256i b) { return _mm256_add_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i AddI32(V256i a, V256i b) { return _mm256_add_epi32(a, b); }
TESSARO_SIMD_AVX2 V256i AddI64(V256i a, V256i b) { return _mm256_add_epi64(a, b); }
TESSARO_SIMD_AVX2 V256i SubI8(V256i a, V256i b) { return _mm256_sub_epi8(a, b); }
TESSARO_SIMD_AVX2 V256i SubI16(V256i a, V256i b) { return _mm256_sub_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i SubI32(V256i a, V256i b) { return _mm256_sub_epi32(a, b); }
// a - b, or 0 where b is larger.
TESSARO_SIMD_BASE V128i SubSatU8(V128i a, V128i b) { return _mm_subs_epu8(a, b); }
// Also serves as an unsigned comparison, for which there is no Greater here: the lane is nonzero
// exactly where a > b. Or of SubSatU16(a, b) and SubSatU16(b, a) is |a - b|.
TESSARO_SIMD_BASE V128i SubSatU16(V128i a, V128i b) { return _mm_subs_epu16(a, b); }
TESSARO_SIMD_AVX2 V256i SubSatU16(V256i a, V256i b) { return _mm256_subs_epu16(a, b); }
// Products: the low 16 or 32 bits, the high 16 bits of unsigned 16-bit lanes, and the 64-bit
// products of the even unsigned 32-bit lanes.
TESSARO_SIMD_BASE V128i MulLowI16(V128i a, V128i b) { return _mm_mullo_epi16(a, b); }
TESSARO_SIMD_SSE41 V128i MulLowI32(V128i a, V128i b) { return _mm_mullo_epi32(a, b); }
TESSARO_SIMD_BASE V128i MulHighU16(V128i a, V128i b) { return _mm_mulhi_epu16(a, b); }
// The low half doesn't depend on the sign: -2 * 3 is 65534 * 3 = 196602, whose low 16 bits are
// 65530, or -6.
TESSARO_SIMD_AVX2 V256i MulLowI16(V256i a, V256i b) { return _mm256_mullo_epi16(a, b); }
// The high half does depend on the sign, so this one is for unsigned lanes. 40000 * 3 = 120000
// gives 1 here and 54464 from MulLowI16.
TESSARO_SIMD_AVX2 V256i MulHighU16(V256i a, V256i b) { return _mm256_mulhi_epu16(a, b); }
// Lanes 1, 3, 5 and 7 are ignored. To multiply those, first bring them down with ShiftRightU64(v,
// 32) on both operands.
TESSARO_SIMD_AVX2 V256i MulEvenU32(V256i a, V256i b) { return _mm256_mul_epu32(a, b); }
// |a|; the lowest value stays itself.
TESSARO_SIMD_SSSE3 V128i AbsI32(V128i a) { return _mm_abs_epi32(a); }
// Read as unsigned, the result is right even for the lowest value: -2147483648 keeps its bits,
// which are 2147483648.
TESSARO_SIMD_AVX2 V256i AbsI32(V256i a) { return _mm256_abs_epi32(a); }

TESSARO_SIMD_SSE41 V128i MinU16(V128i a, V128i b) { return _mm_min_epu16(a, b); }
TESSARO_SIMD_SSE41 V128i MaxU16(V128i a, V128i b) { return _mm_max_epu16(a, b); }
TESSARO_SIMD_SSE41 V128i MinI32(V128i a, V128i b) { return _mm_min_epi32(a, b); }
TESSARO_SIMD_AVX2 V256i MinU16(V256i a, V256i b) { return _mm256_min_epu16(a, b); }
// Equal16(MaxU16(a, b), a) is true where a >= b as unsigned, an order that GreaterI16 can't test
// since it reads 40000 as -25536.
TESSARO_SIMD_AVX2 V256i MaxU16(V256i a, V256i b) { return _mm256_max_epu16(a, b); }
TESSARO_SIMD_AVX2 V256i MinU32(V256i a, V256i b) { return _mm256_min_epu32(a, b); }
TESSARO_SIMD_AVX2 V256i MaxU32(V256i a, V256i b) { return _mm256_max_epu32(a, b); }

TESSARO_SIMD_BASE V128i Equal16(V128i a, V128i b) { return _mm_cmpeq_epi16(a, b); }
TESSARO_SIMD_BASE V128i Equal32(V128i a, V128i b) { return _mm_cmpeq_epi32(a, b); }
// Signed: a byte of 200 counts as -56 and is less than 0.
TESSARO_SIMD_BASE V128i GreaterI8(V128i a, V128i b) { return _mm_cmpgt_epi8(a, b); }
TESSARO_SIMD_BASE V128i GreaterI32(V128i a, V128i b) { return _mm_cmpgt_epi32(a, b); }
// A true lane reads as -1, so SubI16(count, Equal16(a, b)) adds 1 to the counters whose lanes
// match.
TESSARO_SIMD_AVX2 V256i Equal16(V256i a, V256i b) { return _mm256_cmpeq_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i Equal32(V256i a, V256i b) { return _mm256_cmpeq_epi32(a, b); }
TESSARO_SIMD_AVX2 V256i GreaterI16(V256i a, V256i b) { return _mm256_cmpgt_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i GreaterI32(V256i a, V256i b) { return _mm256_cmpgt_epi32(a, b); }

// Bit logic; AndNot(a, b) is ~a & b.
TESSARO_SIMD_BASE V128i And(V128i a, V128i b) { return _mm_and_si128(a, b); }
TESSARO_SIMD_BASE V128i Or(V128i a, V128i b) { return _mm_or_si128(a, b); }
TESSARO_SIMD_BASE V128i Xor(V128i a, V128i b) { return _mm_xor_si128(a, b); }
TESSARO_SIMD_BASE V128i AndNot(V128i a, V128i b) { return _mm_andnot_si128(a, b); }
TESSARO_SIMD_AVX2 V256i And(V256i a, V256i b) { return _mm256_and_si256(a, b); }
TESSARO_SIMD_AVX2 V256i Or(V256i a, V256i b) { return _mm256_or_si256(a, b); }
TESSARO_SIMD_AVX2 V256i Xor(V256i a, V256i b) { return _mm256_xor_si256(a, b); }
TESSARO_SIMD_AVX2 V256i AndNot(V256i a, V256i b) { return _mm256_andnot_si256(a, b); }
// 1 where a & b has no bit set, else 0.
TESSARO_SIMD_SSE41 int NoCommonBits(V128i a, V128i b) { return _mm_testz_si128(a, b); }
// NoCommonBits(v, v) is 1 exactly when v is zero throughout, which makes it a test for an empty
// mask.
TESSARO_SIMD_AVX int NoCommonBits(V256i a, V256i b) { return _mm256_testz_si256(a, b); }
// Bytes of b where the byte of m has its top bit set, else of a.
TESSARO_SIMD_SSE41 V128i BlendBytes(V128i a, V128i b, V128i m) { return _mm_blendv_epi8(a, b, m); }
TESSARO_SIMD_AVX2 V256i BlendBytes(V256i a, V256i b, V256i m) {
    // The choice is made per byte, so for wider lanes m should be a full comparison mask. A 16-bit
    // lane of 0x8000 would take its upper byte from b and its lower byte from a.
    return _mm256_blendv_epi8(a, b, m);
}
// The top bit of each byte, byte 0 in bit 0.
TESSARO_SIMD_BASE int SignBits8(V128i v) { return _mm_movemask_epi8(v); }
// Uses all 32 bits: a mask that is true everywhere gives -1, and any result with byte 31 set is
// negative. Convert it to unsigned before shifting it right or comparing it by size. A true 16-bit
// lane sets two bits and a 32-bit lane four.
TESSARO_SIMD_AVX2 int SignBits8(V256i v) { return _mm256_movemask_epi8(v); }

// Shifts of each lane by n bits (n past the lane's width gives 0).
TESSARO_SIMD_BASE V128i ShiftLeft16(V128i a, int n) { return _mm_slli_epi16(a, n); }
// Right shifts fill with zeros, so a negative lane doesn't stay negative: -2 shifted by 1 is
// 32767.
TESSARO_SIMD_BASE V128i ShiftRightU16(V128i a, int n) { return _mm_srli_epi16(a, n); }
TESSARO_SIMD_BASE V128i ShiftRightU32(V128i a, int n) { return _mm_srli_epi32(a, n); }
TESSARO_SIMD_AVX2 V256i ShiftLeft16(V256i a, int n) { return _mm256_slli_epi16(a, n); }
TESSARO_SIMD_AVX2 V256i ShiftLeft32(V256i a, int n) { return _mm256_slli_epi32(a, n); }
TESSARO_SIMD_AVX2 V256i ShiftRightU32(V256i a, int n) { return _mm256_srli_epi32(a, n); }
TESSARO_SIMD_AVX2 V256i ShiftRightU64(V256i a, int n) { return _mm256_srli_epi64(a, n); }

// Widening of the low lanes, zero- (U) or sign-extended (I).
TESSARO_SIMD_SSE41 V128i U16ToI32x4(V128i a) { return _mm_cvtepu16_epi32(a); }
// The source type decides the value: 0xFFFF becomes 65535 here and -1 in I16ToI32x8.
TESSARO_SIMD_AVX2 V256i U16ToI32x8(V128i a) { return _mm256_cvtepu16_epi32(a); }
TESSARO_SIMD_AVX2 V256i I16ToI32x8(V128i a) { return _mm256_cvtepi16_epi32(a); }
// Reads the low four of the eight 16-bit lanes; the upper four are ignored.
TESSARO_SIMD_AVX2 V256i I16ToI64x4(V128i a) { return _mm256_cvtepi16_epi64(a); }
TESSARO_SIMD_AVX2 V256i I32ToI64x4(V128i a) { return _mm256_cvtepi32_epi64(a); }
TESSARO_SIMD_AVX2 V256i I8ToI16x16(V128i a) { return _mm256_cvtepi8_epi16(a); }
// Lanes narrowed to half their width with saturation, a's lanes then b's (per half).
TESSARO_SIMD_BASE V128i PackSatU8(V128i a, V128i b) { return _mm_packus_epi16(a, b); }
TESSARO_SIMD_BASE V128i PackSatI16(V128i a, V128i b) { return _mm_packs_epi32(a, b); }
// Input lanes count as signed in each of the packs, even where the output is unsigned: 70000
// becomes 65535, but -1, or 0xFFFFFFFF meant as a large unsigned number, becomes 0.
TESSARO_SIMD_SSE41 V128i PackSatU16(V128i a, V128i b) { return _mm_packus_epi32(a, b); }
// The 256-bit packs work in each 128-bit half on its own: the bytes come out as a0-a7, b0-b7,
// a8-a15, b8-b15. Code that needs a's lanes followed by b's must reorder the 64-bit quarters
// afterwards.
TESSARO_SIMD_AVX2 V256i PackSatI8(V256i a, V256i b) { return _mm256_packs_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i PackSatU8(V256i a, V256i b) { return _mm256_packus_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i PackSatI16(V256i a, V256i b) { return _mm256_packs_epi32(a, b); }
TESSARO_SIMD_AVX2 V256i PackSatU16(V256i a, V256i b) { return _mm256_packus_epi32(a, b); }

// The smallest unsigned 16-bit lane in lane 0, its first index in lane 1, the rest zero.
TESSARO_SIMD_SSE41 V128i MinPosU16(V128i a) { return _mm_minpos_epu16(a); }

}  // namespace x86
#else
inline namespace scalar {

namespace lanes {
// Adds as unsigned because signed overflow is undefined in C++; the cast to T brings the wrapped
// bits back, so 127 + 1 gives -128 for int8_t.
template <class T>
constexpr auto kWrapAdd =
        [](T x, T y) { return T(std::make_unsigned_t<T>(x) + std::make_unsigned_t<T>(y)); };
template <class T>
constexpr auto kWrapSub =
        [](T x, T y) { return T(std::make_unsigned_t<T>(x) - std::make_unsigned_t<T>(y)); };
// For unsigned T. The comparison comes before the subtraction, since small types are subtracted as
// int and 5 - 9 would otherwise be cast from -4 to 252 instead of giving 0.
template <class T>
constexpr auto kSubSat = [](T x, T y) { return T(x > y ? x - y : 0); };
// The lambda returns by value, so the reference that std::min gives to one of its parameters
// doesn't outlive the call. Integers have no NaN, so the order of operands doesn't matter as it
// does for floating lanes.
template <class T>
constexpr auto kMin = [](T x, T y) { return std::min(x, y); };
template <class T>
constexpr auto kMax = [](T x, T y) { return std::max(x, y); };
// Negates as unsigned, since -x overflows for the lowest value: 0u - 0x80000000 is 0x80000000
// again, which casts back to the same negative number.
template <class T>
constexpr auto kAbs = [](T x) { return T(x < 0 ? T(0u - std::make_unsigned_t<T>(x)) : x); };
template <class T>
constexpr auto kEqual = [](T x, T y) { return x == y; };
template <class T>
constexpr auto kGreater = [](T x, T y) { return x > y; };
// U must be unsigned: it makes the right shift fill with zeros.
template <class U, class V>
V Shift(const V& a, int n, bool left) {
    return Map<U>(a, [&](U x) {
        // C++ leaves a shift by a negative count or by the operand's width or more undefined. The
        // shift instructions clear the lane for a count past its width, so the same is done here:
        // 16 on 16-bit lanes gives 0.
        if (n < 0 || n >= int(8 * sizeof(U))) return U(0);
        // 16-bit lanes are shifted as int, so the cast is needed to drop what moves past the top:
        // 0x8001 << 1 is 0x10002 and leaves 0x0002.
        return U(left ? U(x << n) : U(x >> n));
    });
}
template <class V>
V Blend(const V& a, const V& b, const V& m) {
    V r;
    for (int i = 0; i < int(sizeof(V)); ++i) r.b[i] = (m.b[i] & 0x80) ? b.b[i] : a.b[i];
    return r;
}
// Stops at the first byte with a common bit; if either operand is zero throughout, the result is
// 1.
template <class V>
int NoBits(const V& a, const V& b) {
    for (int i = 0; i < int(sizeof(V)); ++i)
        if (a.b[i] & b.b[i]) return 0;
    return 1;
}
// Result lane i is the product of 32-bit lanes 2i of both operands. Widening one factor before the
// multiplication keeps the upper half: 65536 * 65536 would otherwise wrap to 0.
template <class T, class V>
V MulEven(const V& a, const V& b) {
    V r;
    for (int i = 0; i < Count<uint64_t, V>; ++i)
        Put<uint64_t>(r, i, uint64_t(Get<uint32_t>(a, 2 * i)) * Get<uint32_t>(b, 2 * i));
    return r;
}
}  // namespace lanes

inline V128i AddI8(V128i a, V128i b) { return lanes::Map<int8_t>(a, b, lanes::kWrapAdd<int8_t>); }
inline V128i AddI32(V128i a, V128i b) {
    return lanes::Map<int32_t>(a, b, lanes::kWrapAdd<int32_t>);
}
inline V128i SubI32(V128i a, V128i b) {
    return lanes::Map<int32_t>(a, b, lanes::kWrapSub<int32_t>);
}
inline V256i AddI8(V256i a, V256i b) { return lanes::Map<int8_t>(a, b, lanes::kWrapAdd<int8_t>); }
inline V256i AddI16(V256i a, V256i b) {
    return lanes::Map<int16_t>(a, b, lanes::kWrapAdd<int16_t>);
}
inline V256i AddI32(V256i a, V256i b) {
    return lanes::Map<int32_t>(a, b, lanes::kWrapAdd<int32_t>);
}
inline V256i AddI64(V256i a, V256i b) {
    return lanes::Map<int64_t>(a, b, lanes::kWrapAdd<int64_t>);
}
inline V256i SubI8(V256i a, V256i b) { return lanes::Map<int8_t>(a, b, lanes::kWrapSub<int8_t>); }
inline V256i SubI16(V256i a, V256i b) {
    return lanes::Map<int16_t>(a, b, lanes::kWrapSub<int16_t>);
}
inline V256i SubI32(V256i a, V256i b) {
    return lanes::Map<int32_t>(a, b, lanes::kWrapSub<int32_t>);
}
inline V128i SubSatU8(V128i a, V128i b) {
    return lanes::Map<uint8_t>(a, b, lanes::kSubSat<uint8_t>);
}
inline V128i SubSatU16(V128i a, V128i b) {
    return lanes::Map<uint16_t>(a, b, lanes::kSubSat<uint16_t>);
}
inline V256i SubSatU16(V256i a, V256i b) {
    return lanes::Map<uint16_t>(a, b, lanes::kSubSat<uint16_t>);
}

// The cast to uint32_t matters: two uint16_t values are otherwise multiplied as signed int, and
// 65535 * 65535 overflows it. This helper and MulHigh16 exist in the scalar branch alone, so
// portable callers use the named V128i and V256i functions.
template <class V>
V MulLow16(V a, V b) {
    return lanes::Map<uint16_t>(a, b,
                                [](uint16_t x, uint16_t y) { return uint16_t(uint32_t(x) * y); });
}
// Keeps bits 16 to 31 of the full product: 65535 * 65535 is 0xFFFE0001 and gives 0xFFFE.
template <class V>
V MulHigh16(V a, V b) {
    return lanes::Map<uint16_t>(
            a, b, [](uint16_t x, uint16_t y) { return uint16_t((uint32_t(x) * y) >> 16); });
}
inline V128i MulLowI16(V128i a, V128i b) { return MulLow16(a, b); }
inline V128i MulLowI32(V128i a, V128i b) {
    return lanes::Map<uint32_t>(a, b,
                                [](uint32_t x, uint32_t y) { return uint32_t(uint64_t(x) * y); });
}
inline V128i MulHighU16(V128i a, V128i b) { return MulHigh16(a, b); }
inline V256i MulLowI16(V256i a, V256i b) { return MulLow16(a, b); }
inline V256i MulHighU16(V256i a, V256i b) { return MulHigh16(a, b); }
inline V256i MulEvenU32(V256i a, V256i b) { return lanes::MulEven<uint32_t>(a, b); }
inline V128i AbsI32(V128i a) { return lanes::Map<int32_t>(a, lanes::kAbs<int32_t>); }
inline V256i AbsI32(V256i a) { return lanes::Map<int32_t>(a, lanes::kAbs<int32_t>); }

inline V128i MinU16(V128i a, V128i b) { return lanes::Map<uint16_t>(a, b, lanes::kMin<uint16_t>); }
inline V128i MaxU16(V128i a, V128i b) { return lanes::Map<uint16_t>(a, b, lanes::kMax<uint16_t>); }
inline V128i MinI32(V128i a, V128i b) { return lanes::Map<int32_t>(a, b, lanes::kMin<int32_t>); }
inline V256i MinU16(V256i a, V256i b) { return lanes::Map<uint16_t>(a, b, lanes::kMin<uint16_t>); }
inline V256i MaxU16(V256i a, V256i b) { return lanes::Map<uint16_t>(a, b, lanes::kMax<uint16_t>); }
inline V256i MinU32(V256i a, V256i b) { return lanes::Map<uint32_t>(a, b, lanes::kMin<uint32_t>); }
inline V256i MaxU32(V256i a, V256i b) { return lanes::Map<uint32_t>(a, b, lanes::kMax<uint32_t>); }

// The second type argument is the lane type of the mask, as wide as the lanes compared, so that
// the result fits BlendBytes and the bit logic.
inline V128i Equal16(V128i a, V128i b) {
    return lanes::Test<int16_t, int16_t>(a, b, lanes::kEqual<int16_t>);
}
inline V128i Equal32(V128i a, V128i b) {
    return lanes::Test<int32_t, int32_t>(a, b, lanes::kEqual<int32_t>);
}
inline V128i GreaterI8(V128i a, V128i b) {
    return lanes::Test<int8_t, int8_t>(a, b, lanes::kGreater<int8_t>);
}
inline V128i GreaterI32(V128i a, V128i b) {
    return lanes::Test<int32_t, int32_t>(a, b, lanes::kGreater<int32_t>);
}
inline V256i Equal16(V256i a, V256i b) {
    return lanes::Test<int16_t, int16_t>(a, b, lanes::kEqual<int16_t>);
}
inline V256i Equal32(V256i a, V256i b) {
    return lanes::Test<int32_t, int32_t>(a, b, lanes::kEqual<int32_t>);
}
inline V256i GreaterI16(V256i a, V256i b) {
    return lanes::Test<int16_t, int16_t>(a, b, lanes::kGreater<int16_t>);
}
inline V256i GreaterI32(V256i a, V256i b) {
    return lanes::Test<int32_t, int32_t>(a, b, lanes::kGreater<int32_t>);
}

inline V128i And(V128i a, V128i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x & y; });
}
inline V128i Or(V128i a, V128i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x | y; });
}
inline V128i Xor(V128i a, V128i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x ^ y; });
}
// ~x is computed as int and has its upper bits set; & y brings it back to the range of a byte.
// With x = 0x0F and y = 0xFF the result is 0xF0.
inline V128i AndNot(V128i a, V128i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return ~x & y; });
}
inline V256i And(V256i a, V256i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x & y; });
}
inline V256i Or(V256i a, V256i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x | y; });
}
inline V256i Xor(V256i a, V256i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x ^ y; });
}
inline V256i AndNot(V256i a, V256i b) {
    return lanes::Map<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return ~x & y; });
}
inline int NoCommonBits(V128i a, V128i b) { return lanes::NoBits(a, b); }
inline int NoCommonBits(V256i a, V256i b) { return lanes::NoBits(a, b); }
inline V128i BlendBytes(V128i a, V128i b, V128i m) { return lanes::Blend(a, b, m); }
inline V256i BlendBytes(V256i a, V256i b, V256i m) { return lanes::Blend(a, b, m); }
inline int SignBits8(V128i v) { return int(lanes::SignBits<uint8_t>(v)); }
inline int SignBits8(V256i v) { return int(lanes::SignBits<uint8_t>(v)); }

// The unsigned lane type sets the width at which bits fall off, and the last argument is true for
// a left shift.
inline V128i ShiftLeft16(V128i a, int n) { return lanes::Shift<uint16_t>(a, n, true); }
inline V128i ShiftRightU16(V128i a, int n) { return lanes::Shift<uint16_t>(a, n, false); }
inline V128i ShiftRightU32(V128i a, int n) { return lanes::Shift<uint32_t>(a, n, false); }
inline V256i ShiftLeft16(V256i a, int n) { return lanes::Shift<uint16_t>(a, n, true); }
inline V256i ShiftLeft32(V256i a, int n) { return lanes::Shift<uint32_t>(a, n, true); }
inline V256i ShiftRightU32(V256i a, int n) { return lanes::Shift<uint32_t>(a, n, false); }
inline V256i ShiftRightU64(V256i a, int n) { return lanes::Shift<uint64_t>(a, n, false); }

// The lambdas return x unchanged: its declared type settles zero or sign extension, so uint16_t
// here and int16_t in I16ToI32x8 must not be exchanged.
inline V128i U16ToI32x4(V128i a) {
    return lanes::Convert<uint16_t, int32_t, V128i>(a, [](uint16_t x) { return x; });
}
inline V256i U16ToI32x8(V128i a) {
    return lanes::Convert<uint16_t, int32_t, V256i>(a, [](uint16_t x) { return x; });
}
inline V256i I16ToI32x8(V128i a) {
    return lanes::Convert<int16_t, int32_t, V256i>(a, [](int16_t x) { return x; });
}
inline V256i I16ToI64x4(V128i a) {
    return lanes::Convert<int16_t, int64_t, V256i>(a, [](int16_t x) { return x; });
}
inline V256i I32ToI64x4(V128i a) {
    return lanes::Convert<int32_t, int64_t, V256i>(a, [](int32_t x) { return x; });
}
inline V256i I8ToI16x16(V128i a) {
    return lanes::Convert<int8_t, int16_t, V256i>(a, [](int8_t x) { return x; });
}
// The source type is signed in each of these calls, to match the instructions: for PackSatU8, 300
// becomes 255 and -5 becomes 0.
inline V128i PackSatU8(V128i a, V128i b) { return lanes::Pack<int16_t, uint8_t>(a, b); }
inline V128i PackSatI16(V128i a, V128i b) { return lanes::Pack<int32_t, int16_t>(a, b); }
inline V128i PackSatU16(V128i a, V128i b) { return lanes::Pack<int32_t, uint16_t>(a, b); }
// Signed targets clamp at both ends: 200 becomes 127 and -200 becomes -128.
inline V256i PackSatI8(V256i a, V256i b) { return lanes::Pack<int16_t, int8_t>(a, b); }
inline V256i PackSatU8(V256i a, V256i b) { return lanes::Pack<int16_t, uint8_t>(a, b); }
inline V256i PackSatI16(V256i a, V256i b) { return lanes::Pack<int32_t, int16_t>(a, b); }
inline V256i PackSatU16(V256i a, V256i b) { return lanes::Pack<int32_t, uint16_t>(a, b); }

// To find the largest lane instead, invert the input with Xor against all ones and invert lane 0
// of the result; the index in lane 1 stays valid.
inline V128i MinPosU16(V128i a) {
    int at = 0;
    // The strict < keeps the first of equal lanes: 7 3 9 3 8 8 8 8 gives the minimum 3 at index 1,
    // not 3.
    for (int i = 1; i < 8; ++i)
        if (lanes::Get<uint16_t>(a, i) < lanes::Get<uint16_t>(a, at)) at = i;
    // Starts from zero because just lanes 0 and 1 are written below, and the instruction clears
    // the other six.
    V128i r = lanes::Zero<V128i>();
    lanes::Put<uint16_t>(r, 0, lanes::Get<uint16_t>(a, at));
    lanes::Put<uint16_t>(r, 1, uint16_t(at));
    return r;
}

}  // namespace scalar
#endif

}  // namespace simd
