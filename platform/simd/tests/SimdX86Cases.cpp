// The cases in the layer's x86 form.
#define SIMD_CASES_NS simdx86
#define SIMD_CASES_NARROW __attribute__((target("avx2,fma,popcnt,bmi,bmi2")))
#define SIMD_CASES_WIDE                                                                            \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,popcnt,bmi,bmi2")))
#include "platform/simd/tests/SimdCases.inc"
