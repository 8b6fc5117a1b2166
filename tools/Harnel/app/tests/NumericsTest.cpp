// The spectrum transform and the least-squares solver on small exact cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/Harnel/app/Numerics.h"

using namespace harnel;

// The static transform is used twice, so the second Transform must leave nothing of the constant
// in its bins.
TEST(Spectrum, ConstantIsEmptyAndCosineLandsInItsBin) {
    static SpectrumTransform t;
    double input[1024];
    for (double& v : input) v = 7.0;
    t.Transform(input);
    EXPECT_NEAR(t.re[0], 1024 * 7.0, 1e-9);
    // A constant puts everything in bin 0, 1024 * 7 = 7168, yet maxMagnitude must be 0: the
    // maximum leaves bin 0 out.
    t.PowerSpectrum();
    for (int k = 1; k <= 512; ++k) ASSERT_NEAR(t.magnitude[k], 0.0, 1e-9) << k;
    EXPECT_NEAR(t.maxMagnitude, 0.0, 1e-9);

    for (int i = 0; i < 1024; ++i) input[i] = std::cos(2 * std::numbers::pi * 32 * i / 1024);
    t.Transform(input);
    t.PowerSpectrum();
    // Exactly 32 periods fit in 1024 samples, so nothing leaks into neighbouring bins. The sum
    // over the line, unscaled as re[0] showed, is 512 here; the 16 therefore also pins
    // PowerSpectrum's scaling.
    EXPECT_NEAR(t.magnitude[32], 16.0, 1e-6);
    EXPECT_NEAR(t.maxMagnitude, 16.0, 1e-6);
    for (int k = 1; k <= 512; ++k)
        if (k != 32) {
            ASSERT_NEAR(t.magnitude[k], 0.0, 1e-6) << k;
        }
}

TEST(PolyFitSolver, LineThroughTwoPointsAndTheFullOrder) {
    PolyFit fit;
    fit.Add(0, 1, 1);
    fit.Add(1, 3, 1);
    EXPECT_EQ(fit.powerSums[0], 2);
    EXPECT_EQ(fit.powerSums[1], 1);
    EXPECT_EQ(fit.powerSums[2], 1);
    EXPECT_EQ(fit.rhs[0], 4);
    EXPECT_EQ(fit.rhs[1], 3);
    // The sums stand for 2a + b = 4 and a + b = 3, which gives a = 1 and b = 2, the line y = 1 +
    // 2x.
    fit.BuildNormalMatrix(1);
    ASSERT_TRUE(fit.Solve(1));
    EXPECT_NEAR(fit.coefficients[0], 1, 1e-12);
    EXPECT_NEAR(fit.coefficients[1], 2, 1e-12);

    PolyFit big;
    // Order 24 needs powers of x up to 2 * 24 = 48. With x = 2 each is a power of two, which a
    // double holds exactly, so equality can be tested. The right-hand side sits in the column
    // after the last power, 25.
    big.Add(2, 1, 24);
    EXPECT_EQ(big.powerSums[48], std::ldexp(1.0, 48));
    big.BuildNormalMatrix(24);
    EXPECT_EQ(big.matrix[24][24], big.powerSums[48]);
    EXPECT_EQ(big.matrix[24][25], big.rhs[24]);
}
