#pragma once
// The vector operations of the hand-written loops, named by what they do. Each has its x86
// form (SSE2 to AVX-512, compiled for the instruction set it needs, so that it inlines into
// the loops compiled for that set and chosen at run time) and, beside it, a form of plain
// lanes. A build without x86 vectors takes the plain form; so does a file that defines
// TESSARO_SIMD_SCALAR before it includes this (the layer's tests compare the two).
//
// The types are whole registers: V128i, V256i, V512i (integer lanes of any width), V128f,
// V256f (float), V128d, V256d, V512d (double); Mask8/16/32 hold one bit per lane. Lane names
// say how a lane is read: I16 signed, U16 unsigned, 16 either. Operations on 256-bit
// registers that work "per half" act on each 128-bit half alone, as the instructions do.
// Loads and stores take plain pointers and need no alignment unless named Aligned.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && !defined(TESSARO_SIMD_SCALAR)
#define TESSARO_SIMD_X86 1
#else
#define TESSARO_SIMD_X86 0
#endif

#if TESSARO_SIMD_X86
#include <immintrin.h>
#else
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#endif

#if TESSARO_SIMD_X86
// An operation compiled for the instructions it needs (one of the sets below, or "" for the
// base set every x86-64 has); it inlines into any caller compiled for that set or more.
#define TESSARO_SIMD_OP(isa) __attribute__((target(isa), always_inline)) inline
#define TESSARO_SIMD_BASE __attribute__((always_inline)) inline
#else
#define TESSARO_SIMD_OP(isa) inline
#define TESSARO_SIMD_BASE inline
#endif
#define TESSARO_SIMD_SSSE3 TESSARO_SIMD_OP("ssse3")
#define TESSARO_SIMD_SSE41 TESSARO_SIMD_OP("sse4.1")
#define TESSARO_SIMD_AVX TESSARO_SIMD_OP("avx")
#define TESSARO_SIMD_AVX2 TESSARO_SIMD_OP("avx2")
#define TESSARO_SIMD_FMA TESSARO_SIMD_OP("avx2,fma")
#define TESSARO_SIMD_512F TESSARO_SIMD_OP("avx512f")
#define TESSARO_SIMD_512BW TESSARO_SIMD_OP("avx512f,avx512bw")
#define TESSARO_SIMD_512VL TESSARO_SIMD_OP("avx512f,avx512vl")
#define TESSARO_SIMD_POPCNT TESSARO_SIMD_OP("popcnt")
#define TESSARO_SIMD_BMI TESSARO_SIMD_OP("bmi")
#define TESSARO_SIMD_BMI2 TESSARO_SIMD_OP("bmi2")

namespace simd {

using Mask8 = uint8_t;
using Mask16 = uint16_t;
using Mask32 = uint32_t;

#if TESSARO_SIMD_X86
inline namespace x86 {

using V128i = __m128i;
using V256i = __m256i;
using V512i = __m512i;
using V128f = __m128;
using V256f = __m256;
using V128d = __m128d;
using V256d = __m256d;
using V512d = __m512d;

}  // namespace x86
#else
inline namespace scalar {

// A register as its bytes; the tag keeps integer, float and double registers apart.
template <size_t N, class Tag>
struct alignas(N) Reg {
    unsigned char b[N];
};
using V128i = Reg<16, int>;
using V256i = Reg<32, int>;
using V512i = Reg<64, int>;
using V128f = Reg<16, float>;
using V256f = Reg<32, float>;
using V128d = Reg<16, double>;
using V256d = Reg<32, double>;
using V512d = Reg<64, double>;

namespace lanes {

template <class T, class V>
constexpr int Count = int(sizeof(V) / sizeof(T));

template <class T, class V>
T Get(const V& v, int i) {
    T t;
    std::memcpy(&t, v.b + size_t(i) * sizeof(T), sizeof(T));
    return t;
}
template <class T, class V>
void Put(V& v, int i, T t) {
    std::memcpy(v.b + size_t(i) * sizeof(T), &t, sizeof(T));
}
template <class T, class V, class F>
V Map(const V& a, F f) {
    V r;
    for (int i = 0; i < Count<T, V>; ++i) Put<T>(r, i, T(f(Get<T>(a, i))));
    return r;
}
template <class T, class V, class F>
V Map(const V& a, const V& b, F f) {
    V r;
    for (int i = 0; i < Count<T, V>; ++i) Put<T>(r, i, T(f(Get<T>(a, i), Get<T>(b, i))));
    return r;
}
// Lanes of type T compared as C, all ones where true; R is the lane's bit pattern.
template <class T, class R, class V, class F>
V Test(const V& a, const V& b, F f) {
    V r;
    for (int i = 0; i < Count<T, V>; ++i)
        Put<R>(r, i, f(Get<T>(a, i), Get<T>(b, i)) ? R(~R(0)) : R(0));
    return r;
}
template <class T, class M, class V, class F>
M TestMask(const V& a, const V& b, F f) {
    M m = 0;
    for (int i = 0; i < Count<T, V>; ++i)
        if (f(Get<T>(a, i), Get<T>(b, i))) m = M(m | (M(1) << i));
    return m;
}
// Lanes where the mask bit is set from `on`, the others from `off`.
template <class T, class V, class M>
V Merge(M k, const V& on, const V& off) {
    V r;
    for (int i = 0; i < Count<T, V>; ++i)
        Put<T>(r, i, ((k >> i) & 1) ? Get<T>(on, i) : Get<T>(off, i));
    return r;
}
template <class To, class V>
To Bits(const V& v) {
    To t;
    static_assert(sizeof(To) == sizeof(V));
    std::memcpy(&t, &v, sizeof(t));
    return t;
}
template <class V>
V Zero() {
    V r;
    std::memset(&r, 0, sizeof(r));
    return r;
}
template <class T, class V>
V Fill(T t) {
    V r;
    for (int i = 0; i < Count<T, V>; ++i) Put<T>(r, i, t);
    return r;
}
template <class Half, class V>
Half HalfOf(const V& v, int i) {
    Half h;
    std::memcpy(&h, v.b + size_t(i) * sizeof(Half), sizeof(Half));
    return h;
}
template <class Half, class V>
V WithHalfAt(V v, const Half& h, int i) {
    std::memcpy(v.b + size_t(i) * sizeof(Half), &h, sizeof(Half));
    return v;
}
// From lanes of type From in `a` to lanes of type To, the first Count<To, R> of them.
template <class From, class To, class R, class V, class F>
R Convert(const V& a, F f) {
    R r;
    for (int i = 0; i < Count<To, R>; ++i) Put<To>(r, i, To(f(Get<From>(a, i))));
    return r;
}
template <class T>
T Saturate(int64_t v) {
    return T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
// The processor's truncation: out of range (and NaN) gives the lowest int.
template <class F>
int32_t TruncToInt(F x) {
    if (!(x > F(-2147483649.0) && x < F(2147483648.0))) return INT32_MIN;
    return int32_t(x);
}
template <>
inline int32_t TruncToInt<float>(float x) {
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return int32_t(x);
}
// The processor's minimum and maximum: the second operand when either is NaN or both zero.
template <class F>
F MinOf(F a, F b) {
    return a < b ? a : b;
}
template <class F>
F MaxOf(F a, F b) {
    return a > b ? a : b;
}
// Lanes of From packed with saturation into To, per 128-bit half: a's then b's.
template <class From, class To, class V>
V Pack(const V& a, const V& b) {
    V r;
    constexpr int in = 16 / int(sizeof(From));
    for (int h = 0; h < int(sizeof(V)) / 16; ++h)
        for (int i = 0; i < in; ++i) {
            Put<To>(r, h * 2 * in + i, Saturate<To>(Get<From>(a, h * in + i)));
            Put<To>(r, h * 2 * in + in + i, Saturate<To>(Get<From>(b, h * in + i)));
        }
    return r;
}
// Lanes of T interleaved per 128-bit half, from the low (high = 0) or high part of each.
template <class T, class V>
V Interleave(const V& a, const V& b, int high) {
    V r;
    constexpr int in = 16 / int(sizeof(T));
    for (int h = 0; h < int(sizeof(V)) / 16; ++h)
        for (int i = 0; i < in / 2; ++i) {
            Put<T>(r, h * in + 2 * i, Get<T>(a, h * in + high * in / 2 + i));
            Put<T>(r, h * in + 2 * i + 1, Get<T>(b, h * in + high * in / 2 + i));
        }
    return r;
}
template <class T, class V>
uint32_t SignBits(const V& v) {
    uint32_t m = 0;
    using U = std::conditional_t<sizeof(T) == 8, uint64_t,
                                 std::conditional_t<sizeof(T) == 4, uint32_t, uint8_t>>;
    for (int i = 0; i < Count<U, V>; ++i) m |= uint32_t(Get<U>(v, i) >> (8 * sizeof(U) - 1)) << i;
    return m;
}

}  // namespace lanes
}  // namespace scalar
#endif

}  // namespace simd

#include "platform/simd/SimdMemory.h"
#include "platform/simd/SimdInteger.h"
#include "platform/simd/SimdFloat.h"
#include "platform/simd/SimdShuffle.h"
#include "platform/simd/SimdWide.h"
