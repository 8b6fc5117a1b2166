#pragma once
// What the processor offers to the hand-written vector loops, asked once.
//
// ThreadSanitizer builds run the portable loops only: the sanitizer's runtime starts after
// the resolvers of function clones would run (they crash there), and the portable loops,
// which a processor with wide vectors never takes, get their test run in that build. Clang
// defines no __SANITIZE_THREAD__; it names the sanitizer through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define TESSARO_PORTABLE_LOOPS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARO_PORTABLE_LOOPS 1
#endif
#endif
#ifndef TESSARO_PORTABLE_LOOPS
#define TESSARO_PORTABLE_LOOPS 0
#endif

#include <atomic>

// Clang (14) cannot clone function templates, so its builds compile one form of the
// compiler-vectorized loops; the hand-written wide loops below are chosen at run time as
// with GCC.
#if TESSARO_PORTABLE_LOOPS || defined(__clang__)
#define TESSARO_TARGET_CLONES(...)
#else
#define TESSARO_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

// The widest vectors the hand-written loops may take: 512, 256 or 0 bits. Tests lower it to
// run the narrower forms on a processor that has the wider ones; the program leaves it.
inline std::atomic<int>& VectorBitsLimit() {
    static std::atomic<int> bits{512};
    return bits;
}

// 512-bit vectors with byte, word and 128/256-bit forms (AVX-512 F, BW and VL).
inline bool HasAvx512() {
    if constexpr (TESSARO_PORTABLE_LOOPS) return false;
    static const bool yes = [] {
        __builtin_cpu_init();  // the first call may come during static initialisation
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return yes && VectorBitsLimit().load(std::memory_order_relaxed) >= 512;
}

// 256-bit integer vectors.
inline bool HasAvx2() {
    if constexpr (TESSARO_PORTABLE_LOOPS) return false;
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes && VectorBitsLimit().load(std::memory_order_relaxed) >= 256;
}
