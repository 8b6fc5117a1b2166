#pragma once
// What the processor offers to the hand-written vector loops, asked once.

// 512-bit vectors with byte, word and 128/256-bit forms (AVX-512 F, BW and VL).
inline bool HasAvx512() {
    static const bool yes = [] {
        __builtin_cpu_init();  // the first call may come during static initialisation
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return yes;
}
