/*
 * Exercises the chart model and the numeric helpers on plain data, with no window. The chart tests
 * push values into a series and read back the series, its envelopes and the range of the axis it
 * belongs to. State carries over from step to step within a test, so a block's expected numbers
 * depend on the blocks above it. The last two tests check the statistics, bins and transform
 * against results worked out by hand, then one form of the transform against the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/Probix/render/GraphChart.h"
#include "tools/Probix/render/Statistics.h"

namespace {

TEST(ChartTest, SeriesRangesWidenTheirAxisByItsModes) {
    GraphChart chart;
    GraphValueAxis& left = chart.Left();
    EXPECT_EQ(left.name, L"Left");
    EXPECT_EQ(chart.Right().name, L"Right");
    EXPECT_EQ(left.owner, &chart);
    EXPECT_EQ(chart.title, L"New Chart");

    left.minimum = -5;
    left.minimumMode = 0;
    GraphSeries* s = left.AddSeries(GraphSeries(L"Diodes"));
    EXPECT_EQ(s->axis, &left);
    EXPECT_EQ(left.minimum, -5);  // a fresh series' 0 keeps a lower minimum

    // Invisible: values stored, ranges untouched.
    const float some[] = {3, 9};
    s->SetValues(some);
    EXPECT_EQ(s->values.size(), 2u);
    EXPECT_EQ(s->maximum, 0);
    EXPECT_EQ(left.maximum, 0);
    s->visible = true;
    s->SetValues(some);
    EXPECT_EQ(s->maximum, 9);
    EXPECT_EQ(s->minimum, 3);
    EXPECT_EQ(left.maximum, 9);
    const float negative[] = {-3, -2};
    s->SetValues(negative);
    EXPECT_EQ(s->maximum, 0);  // the maximum never falls below 0
    EXPECT_EQ(left.maximum, 9);
    EXPECT_EQ(left.minimum, -5);

    GraphValueAxis& right = chart.Right();
    // Under mode 2 the axis follows the current samples: its maximum drops from 9 to 2 after the
    // second call, where the left axis kept its 9.
    right.maximumMode = 2;
    right.minimumMode = 2;
    GraphSeries* r = right.AddSeries(GraphSeries(L"Noise"));
    r->visible = true;
    r->SetValues(some);
    const float smaller[] = {1, 2};
    r->SetValues(smaller);
    EXPECT_EQ(right.maximum, 2);  // follows
    // Empty input is legal: the series maximum returns to 0 and the axis minimum to LargestFloat,
    // the start of a search for a minimum.
    r->SetValues({});
    EXPECT_EQ(r->maximum, 0);
    EXPECT_EQ(right.minimum, LargestFloat);

    // The addresses are compared because FindSeries must return the stored series itself, not a
    // copy of it.
    EXPECT_EQ(&left.FindSeries(L"Diodes"), &left.series[0]);
    try {
        left.FindSeries(L"diodes");
        ADD_FAILURE() << "found a series in other letter case";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Couldnt find series");
    }
}

TEST(ChartTest, BandsHoldPeaksUntilReset) {
    GraphChart chart;
    GraphSeries* band = chart.Left().AddSeries(GraphSeries(L"MaxDiodes"));
    // Kind 5 keeps a running maximum and minimum per position: {5, 1, 7} followed by {2, 4, 9}
    // gives {5, 4, 9} above and {2, 1, 7} below.
    band->kind = 5;
    band->visible = true;
    const float a[] = {5, 1, 7}, b[] = {2, 4, 9};
    band->SetValues(a);
    band->SetValues(b);
    EXPECT_EQ(band->upperEnvelope, (std::vector<float>{5, 4, 9}));
    EXPECT_EQ(band->lowerEnvelope, (std::vector<float>{2, 1, 7}));
    const float shorter[] = {3, 3};
    band->SetValues(shorter);  // a new length starts the envelopes again
    EXPECT_EQ(band->upperEnvelope, (std::vector<float>{3, 3}));

    chart.Left().ResetSeries();
    EXPECT_EQ(chart.Left().maximum, 0);
    // A reset keeps the length of two and zeroes the values. The lower envelope goes to
    // LargestFloat so that the next sample is taken as the new minimum.
    EXPECT_EQ(band->values, (std::vector<float>{0, 0}));
    EXPECT_EQ(band->lowerEnvelope, (std::vector<float>{LargestFloat, LargestFloat}));
    EXPECT_EQ(band->minimum, LargestFloat);

    // Envelopes set directly widen the axis, whatever the series' visibility.
    band->visible = false;
    const float upper[] = {10, 20, 30}, lower[] = {1, 2, 3};
    chart.Left().minimumMode = 0;
    band->SetXValues(upper);
    band->SetYValues(lower);
    EXPECT_EQ(band->values.size(), 3u);
    EXPECT_EQ(chart.Left().maximum, 30);
    EXPECT_EQ(chart.Left().minimum, 0);

    // This series keeps its default kind, so both calls leave its envelopes and values empty.
    GraphSeries* trace = chart.Left().AddSeries(GraphSeries(L"Diodes"));
    trace->SetXValues(upper);
    trace->SetYValues(lower);
    EXPECT_TRUE(trace->upperEnvelope.empty() && trace->lowerEnvelope.empty() && trace->values.empty());

    chart.Left().ClearSeries();
    EXPECT_TRUE(chart.Left().series.empty());
    chart.categoryAxis.AddLayer(GraphLayer{1, L"OddModuleBackground", L"REF", 0, 24, 24});
    EXPECT_EQ(chart.categoryAxis.layers.size(), 1u);
    chart.categoryAxis.ClearLayers();
    EXPECT_TRUE(chart.categoryAxis.layers.empty());
}

TEST(ChartTest, RunningStatisticsBinsAndTransform) {
    struct Case {
        std::vector<float> samples;
        float deviation;
    };
    // The squared deviations are divided by the count less one: {1, 3} has mean 2 and squares
    // adding up to 2, so the result is the root of 2 / 1.
    for (const Case& c : {Case{{1}, 0}, Case{{1, 3}, std::sqrt(2.0f)}, Case{{1, 2, 3}, 1}, Case{{7, 7, 7, 7}, 0}}) {
        RunningStatistics s;
        float last = -1;
        for (float x : c.samples) last = s.Add(x);
        EXPECT_FLOAT_EQ(last, c.deviation);
        EXPECT_EQ(s.standardDeviation, last);
        EXPECT_EQ(s.count, c.samples.size());
    }

    DistributionBins bins;
    // The record is dirtied first, so that the zeros expected after Reset prove it cleared the old
    // contents.
    bins.sampleCount = 9;
    bins.statistics.Add(4);
    bins.Reset(0, 4096, 256);
    EXPECT_EQ(bins.binWidth, 16);
    EXPECT_EQ(bins.bins, std::vector<uint64_t>(256, 0));
    // 256 is one past the last bin, so the first filled bin is sure to be lower.
    EXPECT_EQ(bins.lowestIndex, 256u);
    EXPECT_EQ(bins.sampleCount, 0u);
    EXPECT_EQ(bins.statistics.count, 0u);

    FourierTransform flat(512);
    EXPECT_EQ(flat.bits, 9u);
    std::vector<float> input(512, 2.0f);
    flat.Transform(input.data());
    // A constant has no oscillation: its sum, 512 * 2 = 1024, lands in entry 0 and the other
    // entries cancel out.
    EXPECT_NEAR(flat.real[0], 1024.0f, 1e-2);
    for (size_t i = 1; i < 512; ++i) {
        ASSERT_NEAR(flat.real[i], 0, 1e-2) << i;
        ASSERT_NEAR(flat.imaginary[i], 0, 1e-2) << i;
    }
    // A cosine of 5 cycles: its energy in bins 5 and 507, magnitudes N/2.
    for (size_t i = 0; i < 512; ++i) input[i] = std::cos(2 * 3.14159265f * 5 * float(i) / 512);
    flat.Transform(input.data());
    EXPECT_NEAR(std::hypot(flat.real[5], flat.imaginary[5]), 256.0f, 0.5);
    EXPECT_NEAR(std::hypot(flat.real[9], flat.imaginary[9]), 0.0f, 0.5);
    // The inverse divides by N: a constant comes back as itself in the first entry.
    FourierTransform back(512, true);
    std::fill(input.begin(), input.end(), 3.0f);
    back.Transform(input.data());
    EXPECT_NEAR(back.real[0], 3.0f, 1e-4);
}

TEST(Statistics, FourierTransformOnWideVectorsIsTheBaselineBitForBit) {
    // The fixed seed repeats the same inputs on every run. It must not be zero, since shifts and
    // exclusive ors would then yield nothing but zeros.
    uint32_t state = 2463534242u;
    for (const bool inverse : {false, true})
        for (uint64_t n = 1; n <= 1024; n *= 2) {
            std::vector<float> input(n);
            for (float& x : input) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // The values run from -10000 / 7 to 9999 / 7. Most sevenths have no exact float,
                // so rounding takes part in the comparison.
                x = float(int32_t(state % 20000) - 10000) / 7.0f;
            }
            FourierTransform wide(n, inverse), baseline(n, inverse);
            baseline.wide = false;
            wide.Transform(input.data());
            baseline.Transform(input.data());
            // Comparing bytes is stricter than comparing floats: 0 and -0 differ here. Both forms
            // must therefore round the same operations alike; a fused multiply-add in just one of
            // them could break this.
            EXPECT_EQ(std::memcmp(wide.real.data(), baseline.real.data(), n * sizeof(float)), 0)
                    << n;
            EXPECT_EQ(std::memcmp(wide.imaginary.data(), baseline.imaginary.data(),
                                  n * sizeof(float)),
                      0)
                    << n;
        }
}

}  // namespace
