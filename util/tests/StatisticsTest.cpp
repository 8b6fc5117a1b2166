/*
 * Checks running statistics kept separately for several bins, with integer and floating-point
 * samples. Each sample is added to one bin, and the mean and deviation are then derived from that
 * bin's count, sum and sum of squares. The extremes start from the bounds given at construction,
 * and a reset returns them there.
 */
#include "util/Statistics.h"

#include <gtest/gtest.h>

namespace {

TEST(Statistics, PerBinSumsMeanExtremesAndSampleDeviation) {
    Statistics<unsigned short> s(3, 0, 65535);
    EXPECT_EQ(s.Bins(), 3);
    EXPECT_EQ(s.Min(0), 65535);  // starts at the highest value
    EXPECT_EQ(s.Max(0), 0);
    for (unsigned short v : {2, 4, 4, 4, 5, 5, 7, 9}) s.Add(v, 1);
    s.Add(65535, 2);
    EXPECT_EQ(s.Count(1), 8);
    EXPECT_DOUBLE_EQ(s.Mean(1), 5.0);
    EXPECT_DOUBLE_EQ(s.Sum(1), 40.0);
    EXPECT_DOUBLE_EQ(s.SumOfSquares(1), 232.0);
    EXPECT_EQ(s.Min(1), 2);
    EXPECT_EQ(s.Max(1), 9);
    // The squares' sum 232 less 40 * 40 / 8 leaves 32, divided by one less than the eight samples.
    EXPECT_DOUBLE_EQ(s.StdDev(1), std::sqrt(32.0 / 7.0));
    EXPECT_DOUBLE_EQ(s.SumOfSquares(2), 65535.0 * 65535.0);  // no 16-bit overflow
    EXPECT_EQ(s.StdDev(2), 0.0);                             // one sample
    EXPECT_EQ(s.Count(0), 0);

    s.Add(1, 3);  // outside the bins: ignored
    s.Add(1, -1);
    EXPECT_EQ(s.Count(3), 0);
    EXPECT_EQ(s.Mean(-1), 0.0);

    s.Reset();
    EXPECT_EQ(s.Count(1), 0);
    EXPECT_EQ(s.Mean(1), 0.0);
    EXPECT_EQ(s.Min(1), 65535);
    EXPECT_EQ(s.Max(1), 0);
}

TEST(Statistics, DoubleSamplesAndTheBoundsTheExtremesStartFrom) {
    Statistics<double> s(1, 2.2250738585072014e-308, 1.7976931348623157e308);
    for (double v : {1.0, 2.0, 3.0}) s.Add(v, 0);
    EXPECT_EQ(s.Sum(0), 6.0);
    EXPECT_EQ(s.SumOfSquares(0), 14.0);
    EXPECT_EQ(s.Mean(0), 2.0);
    EXPECT_EQ(s.StdDev(0), 1.0);
    // Only negative samples never reach a positive lower bound; the lowest double does.
    Statistics<double> positive(1, 2.2250738585072014e-308, 1e308), lowest(1, -1e308, 1e308);
    for (double v : {-3.0, -1.0}) positive.Add(v, 0), lowest.Add(v, 0);
    EXPECT_EQ(positive.Max(0), 2.2250738585072014e-308);
    EXPECT_EQ(lowest.Max(0), -1.0);
    Statistics<double> ten(1, 0, 100);
    for (int k = 0; k < 10; ++k) ten.Add(5.0, 0);
    EXPECT_EQ(ten.StdDev(0), 0.0);
}

TEST(Statistics, ConstantSamplesHaveNoDeviation) {
    Statistics<double> s(1, 0, 100);
    // 0.1 has no exact binary form, so both sums collect rounding errors; their difference may
    // come out slightly off zero, even negative, where a root would not be a number.
    for (int k = 0; k < 1000; ++k) s.Add(0.1, 0);
    EXPECT_EQ(s.StdDev(0), 0.0);  // rounding noise below the floor
}

}  // namespace
