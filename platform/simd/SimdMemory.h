/*
 * Moves data between memory and 128- or 256-bit registers, fills registers from values, and
 * reinterprets, splits and joins them, with a few 64-bit bit operations beside. Every operation
 * exists twice under one name: as a thin wrapper over an intrinsic when TESSARO_SIMD_X86 is set,
 * else as plain C++ built on byte copies and the lanes helpers. Both sets sit in inline
 * namespaces, so callers write the same simd:: name in either build. The scalar set is the more
 * lenient one: it accepts unaligned pointers where the instructions do not, and zeroes a half that
 * they leave undefined. Callers have to meet the stricter x86 rules, since a scalar run does not
 * reveal a breach.
 */
#pragma once
// Loads, stores, filled registers, whole-register casts and halves (part of Simd.h).

namespace simd {

#if TESSARO_SIMD_X86
inline namespace x86 {

// Any alignment will do, but all 16 bytes at p must be readable, even if the caller needs fewer.
TESSARO_SIMD_BASE V128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TESSARO_SIMD_AVX V256i Load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
// The low 8 bytes, the rest zero.
TESSARO_SIMD_BASE V128i LoadLow64(const void* p) {
    // Reads exactly 8 bytes, so it can be used on the last 8 bytes of a buffer, where Load128
    // would run past the end.
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
TESSARO_SIMD_BASE V128f LoadFx4(const float* p) { return _mm_loadu_ps(p); }
TESSARO_SIMD_AVX V256f LoadFx8(const float* p) { return _mm256_loadu_ps(p); }
TESSARO_SIMD_AVX V256d LoadDx4(const double* p) { return _mm256_loadu_pd(p); }
// p must be a multiple of 16; the aligned load may fault on any other address.
TESSARO_SIMD_BASE V128d LoadAlignedDx2(const double* p) { return _mm_load_pd(p); }
// Here p must be a multiple of 32, not just of the 8 bytes a double needs.
TESSARO_SIMD_AVX V256d LoadAlignedDx4(const double* p) { return _mm256_load_pd(p); }

// The register's type picks the overload and with it the number of bytes written: 16 for V128i, 32
// for V256i.
TESSARO_SIMD_BASE void Store(void* p, V128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
TESSARO_SIMD_AVX void Store(void* p, V256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
TESSARO_SIMD_AVX void Store(double* p, V256d v) { _mm256_storeu_pd(p, v); }
// Writes 8 bytes and drops the upper half, so memory from p + 8 on is left alone.
TESSARO_SIMD_BASE void StoreLow64(void* p, V128i v) {
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}
TESSARO_SIMD_BASE void StoreAligned(void* p, V128i v) {
    _mm_store_si128(static_cast<__m128i*>(p), v);
}
// The required alignment grows with the register: 32 bytes here, 16 for the V128i overload.
TESSARO_SIMD_AVX void StoreAligned(void* p, V256i v) {
    _mm256_store_si256(static_cast<__m256i*>(p), v);
}
TESSARO_SIMD_BASE void StoreAligned(float* p, V128f v) { _mm_store_ps(p, v); }
TESSARO_SIMD_AVX void StoreAligned(double* p, V256d v) { _mm256_store_pd(p, v); }
// Aligned stores past the caches; FenceStores() orders them before what follows.
TESSARO_SIMD_BASE void StorePastCaches(void* p, V128i v) {
    // Streaming stores are weakly ordered: without a fence, another thread could see a later
    // "ready" flag before it sees this data. The address must be a multiple of 16.
    _mm_stream_si128(static_cast<__m128i*>(p), v);
}
TESSARO_SIMD_AVX void StorePastCaches(void* p, V256i v) {
    _mm256_stream_si256(static_cast<__m256i*>(p), v);
}
// Orders stores against later stores only. One call after a whole run of streaming stores is
// enough; it is not needed after each.
TESSARO_SIMD_BASE void FenceStores() { _mm_sfence(); }
// The hint of a spinning wait.
TESSARO_SIMD_BASE void SpinPause() { _mm_pause(); }

TESSARO_SIMD_BASE V128i Zero128() { return _mm_setzero_si128(); }
TESSARO_SIMD_AVX V256i Zero256() { return _mm256_setzero_si256(); }
TESSARO_SIMD_BASE V128f ZeroFx4() { return _mm_setzero_ps(); }
TESSARO_SIMD_AVX V256f ZeroFx8() { return _mm256_setzero_ps(); }
TESSARO_SIMD_AVX V256d ZeroDx4() { return _mm256_setzero_pd(); }

// In these names the lane width comes first and the lane count second: Fill16x8 makes eight 16-bit
// lanes, Fill8x16 sixteen bytes.
TESSARO_SIMD_BASE V128i Fill8x16(int8_t v) { return _mm_set1_epi8(v); }
TESSARO_SIMD_BASE V128i Fill16x8(int16_t v) { return _mm_set1_epi16(v); }
TESSARO_SIMD_BASE V128i Fill32x4(int32_t v) { return _mm_set1_epi32(v); }
TESSARO_SIMD_AVX V256i Fill8x32(int8_t v) { return _mm256_set1_epi8(v); }
TESSARO_SIMD_AVX V256i Fill16x16(int16_t v) { return _mm256_set1_epi16(v); }
TESSARO_SIMD_AVX V256i Fill32x8(int32_t v) { return _mm256_set1_epi32(v); }
TESSARO_SIMD_AVX V256i Fill64x4(int64_t v) { return _mm256_set1_epi64x(v); }
TESSARO_SIMD_BASE V128f FillFx4(float v) { return _mm_set1_ps(v); }
TESSARO_SIMD_AVX V256f FillFx8(float v) { return _mm256_set1_ps(v); }
TESSARO_SIMD_AVX V256d FillDx4(double v) { return _mm256_set1_pd(v); }

// Lanes given in memory order (lane 0 first).
TESSARO_SIMD_BASE V128i Lanes8x16(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5,
                                  int8_t a6, int8_t a7, int8_t a8, int8_t a9, int8_t a10,
                                  int8_t a11, int8_t a12, int8_t a13, int8_t a14, int8_t a15) {
    // The setr form takes lane 0 first. The plain set form takes the highest lane first and would
    // reverse the register.
    return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}
TESSARO_SIMD_BASE V128i Lanes32x4(int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    return _mm_setr_epi32(a0, a1, a2, a3);
}
TESSARO_SIMD_AVX V256i Lanes8x32(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5,
                                 int8_t a6, int8_t a7, int8_t a8, int8_t a9, int8_t a10, int8_t a11,
                                 int8_t a12, int8_t a13, int8_t a14, int8_t a15, int8_t a16,
                                 int8_t a17, int8_t a18, int8_t a19, int8_t a20, int8_t a21,
                                 int8_t a22, int8_t a23, int8_t a24, int8_t a25, int8_t a26,
                                 int8_t a27, int8_t a28, int8_t a29, int8_t a30, int8_t a31) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                            a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29,
                            a30, a31);
}
TESSARO_SIMD_AVX V256i Lanes32x8(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                 int32_t a5, int32_t a6, int32_t a7) {
    return _mm256_setr_epi32(a0, a1, a2, a3, a4, a5, a6, a7);
}
TESSARO_SIMD_AVX V256d LanesDx4(double a0, double a1, double a2, double a3) {
    return _mm256_setr_pd(a0, a1, a2, a3);
}
// Lane 0 given, the others zero.
TESSARO_SIMD_BASE V128i FirstOnly32(int32_t v) { return _mm_cvtsi32_si128(v); }
TESSARO_SIMD_BASE V128f FirstOnlyF(float v) { return _mm_set_ss(v); }
// Reads lane 0 back, so First32(FirstOnly32(v)) is v; the upper three lanes are ignored.
TESSARO_SIMD_BASE int32_t First32(V128i v) { return _mm_cvtsi128_si32(v); }
template <int I>
TESSARO_SIMD_BASE int Lane16(V128i v) {
    // The lane is zero-extended: one holding 0xFFFF comes back as 65535, not -1. Callers that want
    // a signed value must cast to int16_t.
    return _mm_extract_epi16(v, I);
}

// The same bits seen as another kind of lane.
TESSARO_SIMD_AVX V256d AsD(V256i v) { return _mm256_castsi256_pd(v); }
// No number is converted: the double 1.0 becomes the 64-bit integer 0x3FF0000000000000.
TESSARO_SIMD_AVX V256i AsI(V256d v) { return _mm256_castpd_si256(v); }
TESSARO_SIMD_AVX V256f AsF(V256i v) { return _mm256_castsi256_ps(v); }
TESSARO_SIMD_BASE V128f AsF(V128i v) { return _mm_castsi128_ps(v); }

// Halves: Low is half 0; Join puts lo in half 0 and hi in half 1.
TESSARO_SIMD_AVX V128i Low(V256i v) { return _mm256_castsi256_si128(v); }
template <int I>
TESSARO_SIMD_AVX2 V128i Half(V256i v) {
    return _mm256_extracti128_si256(v, I);
}
// The intrinsic takes the high half first, hence the swapped arguments.
TESSARO_SIMD_AVX V256i Join(V128i lo, V128i hi) { return _mm256_set_m128i(hi, lo); }
// The register in half 0, half 1 undefined.
TESSARO_SIMD_AVX V256d Extend(V128d v) { return _mm256_castpd128_pd256(v); }
template <int I>
TESSARO_SIMD_AVX V256d WithHalf(V256d v, V128d h) {
    return _mm256_insertf128_pd(v, h, I);
}

TESSARO_SIMD_POPCNT int64_t PopCount64(uint64_t v) { return int64_t(_mm_popcnt_u64(v)); }
// Zero has no set bit and gives 64, so a caller using the result as an index or shift count must
// rule zero out first.
TESSARO_SIMD_BMI uint64_t TrailingZeros64(uint64_t v) { return _tzcnt_u64(v); }
// The low bits of v put at the places of the mask's set bits, lowest first.
TESSARO_SIMD_BMI2 uint64_t DepositBits64(uint64_t v, uint64_t mask) { return _pdep_u64(v, mask); }

}  // namespace x86
#else
inline namespace scalar {

inline V128i Load128(const void* p) {
    V128i r;
    // A byte copy works for any alignment and any type of object behind p, where reading through a
    // cast pointer would not.
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V256i Load256(const void* p) {
    V256i r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V128i LoadLow64(const void* p) {
    // The copy below fills only 8 of the 16 bytes, so the rest must be zero beforehand.
    V128i r = lanes::Zero<V128i>();
    std::memcpy(&r, p, 8);
    return r;
}
inline V128f LoadFx4(const float* p) {
    V128f r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V256f LoadFx8(const float* p) {
    V256f r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V256d LoadDx4(const double* p) {
    V256d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
// Takes any address, unlike its x86 twin; the same holds for the other aligned loads and stores of
// this branch.
inline V128d LoadAlignedDx2(const double* p) {
    V128d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline V256d LoadAlignedDx4(const double* p) { return LoadDx4(p); }

inline void Store(void* p, V128i v) { std::memcpy(p, &v, sizeof v); }
inline void Store(void* p, V256i v) { std::memcpy(p, &v, sizeof v); }
inline void Store(double* p, V256d v) { std::memcpy(p, &v, sizeof v); }
inline void StoreLow64(void* p, V128i v) { std::memcpy(p, &v, 8); }
inline void StoreAligned(void* p, V128i v) { Store(p, v); }
inline void StoreAligned(void* p, V256i v) { Store(p, v); }
inline void StoreAligned(float* p, V128f v) { std::memcpy(p, &v, sizeof v); }
inline void StoreAligned(double* p, V256d v) { Store(p, v); }
// An ordinary copy: no alignment is needed and the caches are not bypassed.
inline void StorePastCaches(void* p, V128i v) { Store(p, v); }
inline void StorePastCaches(void* p, V256i v) { Store(p, v); }
inline void FenceStores() {}
inline void SpinPause() {}

inline V128i Zero128() { return lanes::Zero<V128i>(); }
inline V256i Zero256() { return lanes::Zero<V256i>(); }
inline V128f ZeroFx4() { return lanes::Zero<V128f>(); }
inline V256f ZeroFx8() { return lanes::Zero<V256f>(); }
inline V256d ZeroDx4() { return lanes::Zero<V256d>(); }

inline V128i Fill8x16(int8_t v) { return lanes::Fill<int8_t, V128i>(v); }
inline V128i Fill16x8(int16_t v) { return lanes::Fill<int16_t, V128i>(v); }
inline V128i Fill32x4(int32_t v) { return lanes::Fill<int32_t, V128i>(v); }
inline V256i Fill8x32(int8_t v) { return lanes::Fill<int8_t, V256i>(v); }
inline V256i Fill16x16(int16_t v) { return lanes::Fill<int16_t, V256i>(v); }
inline V256i Fill32x8(int32_t v) { return lanes::Fill<int32_t, V256i>(v); }
inline V256i Fill64x4(int64_t v) { return lanes::Fill<int64_t, V256i>(v); }
inline V128f FillFx4(float v) { return lanes::Fill<float, V128f>(v); }
inline V256f FillFx8(float v) { return lanes::Fill<float, V256f>(v); }
inline V256d FillDx4(double v) { return lanes::Fill<double, V256d>(v); }

// Builds a register by laying the arguments out as an array in memory order and copying its bytes.
// T and V are named by the caller; A is deduced.
template <class T, class V, class... A>
V LanesOf(A... a) {
    // The explicit T(a) allows arguments of another type, such as the int zeros FirstOnlyF passes
    // for float lanes, which braces alone could refuse as narrowing.
    const T values[] = {T(a)...};
    // Catches a wrong number of arguments at compile time: four int32_t make 16 bytes and fit
    // V128i, three would not compile.
    static_assert(sizeof(values) == sizeof(V));
    V r;
    std::memcpy(&r, values, sizeof r);
    return r;
}
inline V128i Lanes8x16(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5, int8_t a6,
                       int8_t a7, int8_t a8, int8_t a9, int8_t a10, int8_t a11, int8_t a12,
                       int8_t a13, int8_t a14, int8_t a15) {
    return LanesOf<int8_t, V128i>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                  a15);
}
inline V128i Lanes32x4(int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    return LanesOf<int32_t, V128i>(a0, a1, a2, a3);
}
inline V256i Lanes8x32(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5, int8_t a6,
                       int8_t a7, int8_t a8, int8_t a9, int8_t a10, int8_t a11, int8_t a12,
                       int8_t a13, int8_t a14, int8_t a15, int8_t a16, int8_t a17, int8_t a18,
                       int8_t a19, int8_t a20, int8_t a21, int8_t a22, int8_t a23, int8_t a24,
                       int8_t a25, int8_t a26, int8_t a27, int8_t a28, int8_t a29, int8_t a30,
                       int8_t a31) {
    return LanesOf<int8_t, V256i>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                  a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27,
                                  a28, a29, a30, a31);
}
inline V256i Lanes32x8(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                       int32_t a6, int32_t a7) {
    return LanesOf<int32_t, V256i>(a0, a1, a2, a3, a4, a5, a6, a7);
}
inline V256d LanesDx4(double a0, double a1, double a2, double a3) {
    return LanesOf<double, V256d>(a0, a1, a2, a3);
}
inline V128i FirstOnly32(int32_t v) { return LanesOf<int32_t, V128i>(v, 0, 0, 0); }
inline V128f FirstOnlyF(float v) { return LanesOf<float, V128f>(v, 0, 0, 0); }
inline int32_t First32(V128i v) { return lanes::Get<int32_t>(v, 0); }
template <int I>
int Lane16(V128i v) {
    // Reading as uint16_t gives the same zero extension as the x86 version, and the & 7 keeps the
    // index within the eight lanes.
    return lanes::Get<uint16_t>(v, I & 7);
}

inline V256d AsD(V256i v) { return lanes::Bits<V256d>(v); }
inline V256i AsI(V256d v) { return lanes::Bits<V256i>(v); }
inline V256f AsF(V256i v) { return lanes::Bits<V256f>(v); }
inline V128f AsF(V128i v) { return lanes::Bits<V128f>(v); }

inline V128i Low(V256i v) { return lanes::HalfOf<V128i>(v, 0); }
template <int I>
V128i Half(V256i v) {
    return lanes::HalfOf<V128i>(v, I & 1);
}
inline V256i Join(V128i lo, V128i hi) {
    // WithHalfAt returns the changed register, so the inner call places lo and the outer one adds
    // hi.
    return lanes::WithHalfAt(lanes::WithHalfAt(lanes::Zero<V256i>(), lo, 0), hi, 1);
}
// Half 1 is zero here but undefined on x86, so no caller may depend on it.
inline V256d Extend(V128d v) { return lanes::WithHalfAt(lanes::Zero<V256d>(), v, 0); }
template <int I>
V256d WithHalf(V256d v, V128d h) {
    return lanes::WithHalfAt(v, h, I & 1);
}

inline int64_t PopCount64(uint64_t v) { return std::popcount(v); }
// countr_zero is defined for zero and gives 64, the same as the x86 version.
inline uint64_t TrailingZeros64(uint64_t v) { return uint64_t(std::countr_zero(v)); }
// With v = 0b101 and mask = 0b11010, bit 0 of v goes to place 1, bit 1 (clear) to place 3 and bit
// 2 to place 4, giving 0b10010. Bits of v beyond the number of set mask bits are ignored, and an
// empty mask gives 0.
inline uint64_t DepositBits64(uint64_t v, uint64_t mask) {
    uint64_t r = 0;
    // Each pass uses up the lowest set bit of mask: mask & (~mask + 1) isolates it, mask & (mask -
    // 1) removes it, while bit moves one place up in v.
    for (uint64_t bit = 1; mask != 0; bit <<= 1, mask &= mask - 1)
        if (v & bit) r |= mask & (~mask + 1);
    return r;
}

}  // namespace scalar
#endif

}  // namespace simd
