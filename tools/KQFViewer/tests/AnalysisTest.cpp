// The histogram of a region and the spectrum of a row.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/KQFViewer/analysis/Analysis.h"
#include "tools/KQFViewer/analysis/AutoRange.h"
#include "util/Histogram.h"

TEST(Spectrum, LengthsAndAxis) {
    const struct {
        int count, n;
    } lengths[] = {{1000, 1024}, {1024, 1024}, {1025, 2048}, {5, 8}, {1, 1}};
    for (const auto& c : lengths) EXPECT_EQ(kqfv::TransformLength(c.count), c.n) << c.count;
    const kqfv::SpectrumAxis axis = kqfv::AxisOfSpectrum(1024);
    EXPECT_EQ(axis.end, 512);
    EXPECT_EQ(axis.step, 51);
    // A cursor above the image takes row 0, below it the last row.
    EXPECT_EQ(kqfv::ClampLine(-7, 0, 50), 0);
    EXPECT_EQ(kqfv::ClampLine(3, 10, 50), 0);
    EXPECT_EQ(kqfv::ClampLine(99, 10, 50), 49);
    EXPECT_EQ(kqfv::ClampLine(30, 10, 50), 20);
}

TEST(Spectrum, AmplitudesAndPeak) {
    kqfv::Spectrum1D s;
    const std::vector<double> flat(8, 100.0);
    s.Transform(flat.data(), 8, 8);
    ASSERT_EQ(s.GetAmplitudes().size(), 4u);
    EXPECT_NEAR(s.GetAmplitudes()[0], 100.0, 1e-9);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(s.GetAmplitudes()[size_t(k)], 0.0, 1e-9);
    EXPECT_EQ(s.GetPeakIndex(), 0);
    EXPECT_NEAR(s.GetPeakAmplitude(), 100.0, 1e-9);
    // Five values padded to eight: divided by the length 8.
    const std::vector<double> five(5, 8.0);
    s.Transform(five.data(), 5, 8);
    EXPECT_NEAR(s.GetAmplitudes()[0], 5.0, 1e-9);
    // A sine of period 16 over 64 samples peaks at k = 4 with half its amplitude.
    std::vector<double> wave(64);
    for (int i = 0; i < 64; ++i) wave[size_t(i)] = 6.0 * std::sin(2 * 3.14159265358979 * i / 16);
    s.Transform(wave.data(), 64, 64);
    EXPECT_EQ(s.GetPeakIndex(), 4);
    EXPECT_NEAR(s.GetPeakAmplitude(), 3.0, 1e-9);
    // Alternating 0 and 2: only the constant part lies in the first half.
    const std::vector<double> alt = {0, 2, 0, 2, 0, 2, 0, 2};
    s.Transform(alt.data(), 8, 8);
    EXPECT_EQ(s.GetPeakIndex(), 0);
    EXPECT_NEAR(s.GetPeakAmplitude(), 1.0, 1e-9);
    // One sample: no amplitude, no peak to read.
    const double one = 42;
    s.Transform(&one, 1, 1);
    EXPECT_FALSE(s.HasPeak());
    EXPECT_TRUE(s.GetAmplitudes().empty());
}

TEST(RegionHistogram, CountsTheRegionWithoutZeroAndOne) {
    // 4 x 3 layer; the region is its right 3 x 2 lower part.
    const uint16_t layer[12] = {9, 9, 9, 9, 9, 0, 1, 2, 9, 5, 5, 65535};
    Histogram h(2, 65535, true);
    kqfv::FillHistogram(h, layer, 4, 1, 1, 3, 2);
    EXPECT_EQ(h.GetTotal(), 4);  // 0 and 1 are below the first class
    EXPECT_EQ(h.GetCount(5), 2u);
    EXPECT_EQ(h.GetCount(65535), 1u);
    EXPECT_EQ(h.GetMin(), 2);
    EXPECT_EQ(h.GetMax(), 65535);
    kqfv::FillHistogram(h, layer, 4, 0, 0, 1, 1);  // counted afresh
    EXPECT_EQ(h.GetTotal(), 1);
}

TEST(AutoRange, NormalAndRangeStretch) {
    using kqfv::AUTO_RANGE_NORMAL;
    using kqfv::AUTO_RANGE_STRETCH;
    // Zeros: the minimum search starts at 65535 and finds nothing.
    std::vector<uint16_t> zeros(50, 0);
    kqfv::AutoRange a = kqfv::ComputeAutoRange(zeros.data(), 10, 0, 0, 9, 4, AUTO_RANGE_NORMAL);
    EXPECT_EQ(a.low, 65535);
    EXPECT_EQ(a.high, 0);
    // First pixel 0: the smallest non-zero value; corners in the wrong order are swapped.
    std::vector<uint16_t> some = {0, 700, 300, 900, 0, 50};
    a = kqfv::ComputeAutoRange(some.data(), 3, 2, 1, 0, 0, AUTO_RANGE_NORMAL);
    EXPECT_EQ(a.low, 50);
    EXPECT_EQ(a.high, 900);

    // 100 x 100 values 1 .. 10000: all sorted; band from rank 0 and rank 9500, a tenth off.
    std::vector<uint16_t> ramp(10000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i + 1);
    a = kqfv::ComputeAutoRange(ramp.data(), 100, 0, 0, 99, 99, AUTO_RANGE_STRETCH);
    EXPECT_EQ(a.sorted, 10000u);
    EXPECT_EQ(a.step, 1);
    EXPECT_NEAR(a.low, 1 + 950.0, 1e-3);
    EXPECT_NEAR(a.high, 9501 - 950.0, 1e-3);

    // 1000 x 1000: step 8 and a 31752-byte buffer, of which only filled places count.
    std::vector<uint16_t> big(1000 * 1000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint16_t(1000 + i % 1000);
    a = kqfv::ComputeAutoRange(big.data(), 1000, 0, 0, 999, 999, AUTO_RANGE_STRETCH);
    EXPECT_EQ(a.step, 8);
    EXPECT_EQ(a.bufferBytes, 31752u);
    EXPECT_EQ(a.sorted, 124u * 125u);  // rows 8, 16 .. 992; columns 4, 12 .. 996
    EXPECT_GT(a.low, 1000);            // the unfilled places (0) did not enter

    // Equal values: low = high; mostly zeros: the low index stays inside the samples.
    std::vector<uint16_t> flat(400, 4321);
    a = kqfv::ComputeAutoRange(flat.data(), 20, 0, 0, 19, 19, AUTO_RANGE_STRETCH);
    EXPECT_EQ(a.low, 4321);
    EXPECT_EQ(a.high, 4321);
    std::vector<uint16_t> sparse(400, 0);
    sparse[399] = 9000;
    a = kqfv::ComputeAutoRange(sparse.data(), 20, 0, 0, 19, 19, AUTO_RANGE_STRETCH);
    EXPECT_EQ(a.sorted, 400u);
    EXPECT_LE(a.low, 65535);
    EXPECT_GE(a.high, 0);
}
