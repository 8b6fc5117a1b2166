// The cases in the layer's plain form, as a build without x86 vectors compiles it.
#define TESSARO_SIMD_SCALAR 1
#define SIMD_CASES_NS simdscalar
#define SIMD_CASES_NARROW
#define SIMD_CASES_WIDE
#include "platform/simd/tests/SimdCases.inc"
