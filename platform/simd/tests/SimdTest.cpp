/*
 * Runs the same cases through the x86 and the plain form and compares the results by name and by
 * bytes. Each test asks the processor for its features first, since an instruction it lacks would
 * end the whole program.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/simd/Simd.h"
#include "platform/simd/tests/SimdResults.h"

namespace {

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        // Two digits for each byte: 0x0a gives 0a, so the text keeps its byte boundaries.
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Every operation gives the same bytes in both forms, case by case.
void ExpectSame(const Results& x86, const Results& plain) {
    // Unequal sizes end the comparison here, as the loop indexes plain by the length of x86.
    ASSERT_EQ(x86.size(), plain.size());
    for (size_t i = 0; i < x86.size(); ++i) {
        ASSERT_EQ(x86[i].name, plain[i].name);
        EXPECT_EQ(Hex(x86[i].bytes), Hex(plain[i].bytes)) << x86[i].name;
    }
}

TEST(SimdForms, The128And256BitOperationsGiveThePlainFormsBytes) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt")) {
        GTEST_SKIP() << "this processor has no AVX2, FMA, BMI2 or POPCNT";
    }
    Results x86, plain;
    simdx86::Narrow(x86);
    simdscalar::Narrow(plain);
    // Two empty lists would compare equal, so the count needs a floor.
    EXPECT_GT(x86.size(), 500u);
    ExpectSame(x86, plain);
}

TEST(SimdForms, The512BitOperationsGiveThePlainFormsBytes) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl")) {
        GTEST_SKIP() << "this processor has no AVX-512 (F, BW, VL)";
    }
    Results x86, plain;
    simdx86::Wide(x86);
    simdscalar::Wide(plain);
    ExpectSame(x86, plain);
}

}  // namespace
