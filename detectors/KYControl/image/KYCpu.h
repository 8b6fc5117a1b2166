#pragma once
// Which vector units the processor has, for the library's per-pixel loops that carry a
// second, wider build of themselves. Not under ThreadSanitizer, whose runtime the processor
// query would run before.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KY_X86_DISPATCH 1
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#undef KY_X86_DISPATCH
#endif
#endif
#endif

#include <atomic>

// The widest vectors the wider builds may take: 512, 256 or 0 bits. Tests lower it to run the
// narrower forms on a processor that has the wider ones; the program leaves it.
inline std::atomic<int>& KYVectorBitsLimit() {
    static std::atomic<int> bits{512};
    return bits;
}

#ifdef KY_X86_DISPATCH
inline bool KYHaveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes && KYVectorBitsLimit().load(std::memory_order_relaxed) >= 256;
}

inline bool KYHaveAvx512() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return yes && KYVectorBitsLimit().load(std::memory_order_relaxed) >= 512;
}
#endif
