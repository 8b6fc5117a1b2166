#pragma once
// Lanes moved within and between 128- and 256-bit registers (part of Simd.h). An immediate
// selector S picks two bits per lane, lane 0 in the lowest bits, as the instructions do.

namespace simd {

// The selector that puts lanes d, c, b, a of the source in lanes 3, 2, 1, 0.
constexpr int Order(int d, int c, int b, int a) { return (d << 6) | (c << 4) | (b << 2) | a; }

#if TESSARO_SIMD_X86
inline namespace x86 {

// 32-bit lanes by S, per half.
template <int S>
TESSARO_SIMD_BASE V128i Shuffle32(V128i a) {
    return _mm_shuffle_epi32(a, S);
}
template <int S>
TESSARO_SIMD_AVX2 V256i Shuffle32(V256i a) {
    return _mm256_shuffle_epi32(a, S);
}
// The low (high) four 16-bit lanes by S, the other four kept.
template <int S>
TESSARO_SIMD_BASE V128i ShuffleLow16(V128i a) {
    return _mm_shufflelo_epi16(a, S);
}
template <int S>
TESSARO_SIMD_BASE V128i ShuffleHigh16(V128i a) {
    return _mm_shufflehi_epi16(a, S);
}
// Byte i is a's byte at the low four bits of idx's byte i, or 0 where its top bit is set
// (per half).
TESSARO_SIMD_SSSE3 V128i ShuffleBytes(V128i a, V128i idx) { return _mm_shuffle_epi8(a, idx); }
TESSARO_SIMD_AVX2 V256i ShuffleBytes(V256i a, V256i idx) { return _mm256_shuffle_epi8(a, idx); }
// 64-bit lanes of the whole register by S.
template <int S>
TESSARO_SIMD_AVX2 V256i Permute64(V256i a) {
    return _mm256_permute4x64_epi64(a, S);
}
// Each half from a's or b's halves: four bits per half (0, 1: a's; 2, 3: b's; 8: zero).
template <int S>
TESSARO_SIMD_AVX2 V256i PermuteHalves(V256i a, V256i b) {
    return _mm256_permute2x128_si256(a, b, S);
}
// Lane i is a's 32-bit lane at idx's lane i (its low three bits).
TESSARO_SIMD_AVX2 V256i Permute32(V256i a, V256i idx) {
    return _mm256_permutevar8x32_epi32(a, idx);
}
// Lanes of a and b alternating, from the low (high) part of each half.
TESSARO_SIMD_BASE V128i InterleaveLow16(V128i a, V128i b) { return _mm_unpacklo_epi16(a, b); }
TESSARO_SIMD_BASE V128i InterleaveHigh16(V128i a, V128i b) { return _mm_unpackhi_epi16(a, b); }
TESSARO_SIMD_BASE V128i InterleaveHigh64(V128i a, V128i b) { return _mm_unpackhi_epi64(a, b); }
TESSARO_SIMD_AVX2 V256i InterleaveLow16(V256i a, V256i b) { return _mm256_unpacklo_epi16(a, b); }
TESSARO_SIMD_AVX2 V256i InterleaveHigh16(V256i a, V256i b) { return _mm256_unpackhi_epi16(a, b); }
// The bytes moved by N places toward the low (Right) or high (Left) end, zeros shifted in,
// per half.
template <int N>
TESSARO_SIMD_BASE V128i ShiftBytesRight(V128i a) {
    return _mm_srli_si128(a, N);
}
template <int N>
TESSARO_SIMD_AVX2 V256i ShiftBytesLeft(V256i a) {
    return _mm256_slli_si256(a, N);
}

}  // namespace x86
#else
inline namespace scalar {

namespace lanes {
template <class T, int S, class V>
V ShuffleBy(const V& a, int first, int count) {
    V r = a;
    for (int h = 0; h < int(sizeof(V)) / 16; ++h) {
        const int base = h * 16 / int(sizeof(T)) + first;
        for (int i = 0; i < count; ++i) Put<T>(r, base + i, Get<T>(a, base + ((S >> (2 * i)) & 3)));
    }
    return r;
}
template <class V>
V ShuffleBytesOf(const V& a, const V& idx) {
    V r;
    for (int i = 0; i < int(sizeof(V)); ++i) {
        const int h = i / 16 * 16;
        r.b[i] = (idx.b[i] & 0x80) ? 0 : a.b[h + (idx.b[i] & 15)];
    }
    return r;
}
template <class V>
V MoveBytes(const V& a, int n, bool left) {
    V r = Zero<V>();
    for (int h = 0; h < int(sizeof(V)); h += 16)
        for (int i = 0; i < 16; ++i) {
            const int from = left ? i - n : i + n;
            if (from >= 0 && from < 16) r.b[h + i] = a.b[h + from];
        }
    return r;
}
}  // namespace lanes

template <int S>
V128i Shuffle32(V128i a) {
    return lanes::ShuffleBy<uint32_t, S>(a, 0, 4);
}
template <int S>
V256i Shuffle32(V256i a) {
    return lanes::ShuffleBy<uint32_t, S>(a, 0, 4);
}
template <int S>
V128i ShuffleLow16(V128i a) {
    return lanes::ShuffleBy<uint16_t, S>(a, 0, 4);
}
template <int S>
V128i ShuffleHigh16(V128i a) {
    V128i r = a;
    for (int i = 0; i < 4; ++i)
        lanes::Put<uint16_t>(r, 4 + i, lanes::Get<uint16_t>(a, 4 + ((S >> (2 * i)) & 3)));
    return r;
}
inline V128i ShuffleBytes(V128i a, V128i idx) { return lanes::ShuffleBytesOf(a, idx); }
inline V256i ShuffleBytes(V256i a, V256i idx) { return lanes::ShuffleBytesOf(a, idx); }
template <int S>
V256i Permute64(V256i a) {
    V256i r;
    for (int i = 0; i < 4; ++i)
        lanes::Put<uint64_t>(r, i, lanes::Get<uint64_t>(a, (S >> (2 * i)) & 3));
    return r;
}
template <int S>
V256i PermuteHalves(V256i a, V256i b) {
    V256i r = lanes::Zero<V256i>();
    for (int h = 0; h < 2; ++h) {
        const int sel = (S >> (4 * h)) & 0xF;
        const V128i part =
                (sel & 8) ? lanes::Zero<V128i>() : lanes::HalfOf<V128i>((sel & 2) ? b : a, sel & 1);
        r = lanes::WithHalfAt(r, part, h);
    }
    return r;
}
inline V256i Permute32(V256i a, V256i idx) {
    V256i r;
    for (int i = 0; i < 8; ++i)
        lanes::Put<uint32_t>(r, i, lanes::Get<uint32_t>(a, lanes::Get<uint32_t>(idx, i) & 7));
    return r;
}
inline V128i InterleaveLow16(V128i a, V128i b) { return lanes::Interleave<uint16_t>(a, b, 0); }
inline V128i InterleaveHigh16(V128i a, V128i b) { return lanes::Interleave<uint16_t>(a, b, 1); }
inline V128i InterleaveHigh64(V128i a, V128i b) { return lanes::Interleave<uint64_t>(a, b, 1); }
inline V256i InterleaveLow16(V256i a, V256i b) { return lanes::Interleave<uint16_t>(a, b, 0); }
inline V256i InterleaveHigh16(V256i a, V256i b) { return lanes::Interleave<uint16_t>(a, b, 1); }
template <int N>
V128i ShiftBytesRight(V128i a) {
    return lanes::MoveBytes(a, N, false);
}
template <int N>
V256i ShiftBytesLeft(V256i a) {
    return lanes::MoveBytes(a, N, true);
}

}  // namespace scalar
#endif

}  // namespace simd
