/*
 * Checks a histogram over a fixed range of integers: its statistics, smoothed curve, thresholds
 * and percentiles. Values come in singly, as a run or as ready counts, and the tests demand the
 * same state from each way. Smoothing is a separate step after the counting; thresholds read the
 * curve it leaves, and a newly accepted value makes that curve stale. Small cases are compared
 * with numbers worked out by hand, large ones with a second, plainer computation on repeatable
 * pseudo-random values.
 */
#include "util/Histogram.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

using Counts = std::vector<std::pair<int, int>>;  // value, how often

// Adds in the listed order, which matters for the mode. A failed assertion leaves only this
// helper, so the calling test still runs on with the values added so far.
void Fill(Histogram& h, const Counts& counts) {
    for (const auto& [value, n] : counts)
        for (int k = 0; k < n; ++k) ASSERT_TRUE(h.Add(value)) << value;
}

// Both ends are included, so index 0 belongs to first.
std::vector<double> Curve(const Histogram& h, int first, int last) {
    std::vector<double> curve;
    for (int v = first; v <= last; ++v) curve.push_back(h.GetSmoothed(v));
    return curve;
}

TEST(Histogram, StatisticsOfThreeValues) {
    Histogram h(1, 10, false);
    Fill(h, {{5, 1}, {7, 2}});
    EXPECT_EQ(h.GetTotal(), 3);
    EXPECT_EQ(h.GetMin(), 5);
    EXPECT_EQ(h.GetMax(), 7);
    EXPECT_EQ(h.GetMode(), 7);
    EXPECT_EQ(h.GetPeakCount(), 2u);
    EXPECT_DOUBLE_EQ(h.GetMean(), 19.0 / 3.0);
    // The divisor is the number of values less one: the squared distances from 19/3 sum to 8/3,
    // half of that is 4/3, and its root is 1.1547.
    EXPECT_NEAR(h.GetStdDev(), 1.1547, 0.00005);
    EXPECT_EQ(h.GetCount(7), 2u);
    EXPECT_EQ(h.GetCount(6), 0u);
}

TEST(Histogram, ValuesOutsideTheRangeAreRefused) {
    Histogram h(1, 10, true);
    EXPECT_FALSE(h.Add(0));
    EXPECT_FALSE(h.Add(11));
    EXPECT_FALSE(h.Add(-5));
    EXPECT_EQ(h.GetTotal(), 0);
    EXPECT_EQ(h.GetCount(0), 0u);
    EXPECT_EQ(h.GetCount(11), 0u);
    EXPECT_EQ(h.GetMin(), 0);
    EXPECT_EQ(h.GetMax(), 0);
    EXPECT_EQ(h.GetMean(), 0.0);
    EXPECT_EQ(h.GetStdDev(), 0.0);
    EXPECT_TRUE(h.Add(1));
    EXPECT_TRUE(h.Add(10));
    EXPECT_EQ(h.GetTotal(), 2);
}

TEST(Histogram, ModeIsTheValueThatReachedThePeakFirst) {
    Histogram h(1, 10, false);
    // The 8 reaches two first, and the later 3 only draws level, which does not displace it. The
    // third 3 below exceeds the peak and takes over.
    Fill(h, {{3, 1}, {8, 2}, {3, 1}});
    EXPECT_EQ(h.GetMode(), 8);
    EXPECT_EQ(h.GetPeakCount(), 2u);
    h.Add(3);
    EXPECT_EQ(h.GetMode(), 3);
    EXPECT_EQ(h.GetPeakCount(), 3u);
}

TEST(Histogram, SingleAndEqualValuesHaveNoDeviation) {
    Histogram h(1, 65535, false);
    h.Add(65521);
    EXPECT_EQ(h.GetMean(), 65521.0);
    EXPECT_EQ(h.GetStdDev(), 0.0);
    // The squares of a thousand such values sum to about 4.29e12, far beyond 32 bits, and must
    // still cancel to a deviation of exactly 0.
    for (int k = 0; k < 999; ++k) h.Add(65521);
    EXPECT_DOUBLE_EQ(h.GetMean(), 65521.0);
    EXPECT_EQ(h.GetStdDev(), 0.0);
}

TEST(Histogram, ResetEmptiesEverything) {
    Histogram h(1, 10, true);
    Fill(h, {{4, 3}, {9, 1}});
    h.Smooth(3, 1, false);
    ASSERT_TRUE(h.IsSmoothedValid());
    h.Reset();
    EXPECT_EQ(h.GetTotal(), 0);
    EXPECT_EQ(h.GetMin(), 0);
    EXPECT_EQ(h.GetMax(), 0);
    EXPECT_EQ(h.GetMode(), 0);
    EXPECT_EQ(h.GetPeakCount(), 0u);
    EXPECT_EQ(h.GetCount(4), 0u);
    EXPECT_EQ(h.GetMean(), 0.0);
    EXPECT_EQ(h.GetStdDev(), 0.0);
    EXPECT_FALSE(h.IsSmoothedValid());
    // Smallest value starts over.
    h.Add(8);
    // A smallest value kept from before the reset would give 4 here, and a kept largest value
    // would give 9 below.
    EXPECT_EQ(h.GetMin(), 8);
    EXPECT_EQ(h.GetMax(), 8);
    EXPECT_EQ(h.GetMode(), 8);
}

TEST(Histogram, ReversedRangeHasOneClassAndAcceptsNothing) {
    Histogram h(10, 5, true);
    // The single class keeps the histogram from being without storage, yet no value satisfies both
    // bounds, so even 10 is refused.
    EXPECT_EQ(h.GetClassCount(), 1);
    for (int v : {5, 7, 10}) EXPECT_FALSE(h.Add(v));
    EXPECT_EQ(h.GetPercentileFromTop(50), 10);
    EXPECT_EQ(h.GetPercentileFromBottom(50), 10);
    h.Smooth(3, 2, true);
    EXPECT_EQ(h.GetSmoothed(10), 0.0);
}

TEST(Histogram, RangeTooWideForThirtyTwoBitsHasOneClass) {
    Histogram h(INT_MIN, INT_MAX, false);
    // The range would need 2^32 classes, more than an int can count. The one class that remains
    // belongs to INT_MIN, the lower bound.
    EXPECT_EQ(h.GetClassCount(), 1);
    EXPECT_TRUE(h.Add(INT_MIN));
    EXPECT_FALSE(h.Add(0));
    EXPECT_FALSE(h.Add(INT_MAX));
    EXPECT_EQ(h.GetCount(INT_MIN), 1u);
    EXPECT_EQ(h.GetCount(0), 0u);
}

TEST(Histogram, NegativeValuesReportTheirOwnMaximum) {
    Histogram h(-10, -1, false);
    Fill(h, {{-5, 1}, {-3, 1}});
    EXPECT_EQ(h.GetMin(), -5);
    // A maximum that started from 0 would never be replaced by -5 or -3.
    EXPECT_EQ(h.GetMax(), -3);
}

// Counts at both ends show which entries the windows write: the edges stay 0.
TEST(Histogram, SmoothEvenWindowWritesBetweenTheEdges) {
    Histogram h(1, 10, true);
    Fill(h, {{1, 2}, {9, 2}, {10, 4}});
    h.Smooth(2, 2, false);
    EXPECT_TRUE(h.IsSmoothedValid());
    // The first pass leaves 1 at values 2 and 9; the second spreads the 2 over 2 and 3 and halves
    // the 9, whose next window is not computed. The four counts at 10 therefore never enter the
    // curve.
    const std::vector<double> expected{0, 0.5, 0.5, 0, 0, 0, 0, 0, 0.5, 0};
    EXPECT_EQ(Curve(h, 1, 10), expected);

    // Already current: a different request changes nothing.
    h.Smooth(3, 5, true);
    EXPECT_EQ(Curve(h, 1, 10), expected);

    // A new value makes the curve stale; normalising scales the maximum to the peak count.
    h.Add(5);
    EXPECT_FALSE(h.IsSmoothedValid());
    h.Smooth(2, 2, true);
    // Before scaling, the curve has 0.25 at 5 and 7, and 0.5 at 2, 3, 6 and 9. The peak count is
    // 4, so everything is multiplied by 4 / 0.5 = 8.
    const std::vector<double> normalised{0, 4, 4, 0, 2, 4, 2, 0, 4, 0};
    EXPECT_EQ(Curve(h, 1, 10), normalised);
}

TEST(Histogram, SmoothOddWindowComputesTheLastCentre) {
    Histogram h(1, 10, true);
    Fill(h, {{2, 3}, {8, 3}, {9, 3}, {10, 3}});
    h.Smooth(3, 1, false);
    // An odd window is centred on its value: 9 averages 8, 9 and 10, which gives (3 + 3 + 3) / 3 =
    // 3.
    const std::vector<double> expected{0, 1, 1, 0, 0, 0, 1, 2, 3, 0};
    EXPECT_EQ(Curve(h, 1, 10), expected);

    // A second pass averages the first one; the edges stay 0.
    h.Reset();
    Fill(h, {{5, 3}});
    h.Smooth(3, 2, false);
    const std::vector<double> twice{0, 0, 1.0 / 3, 2.0 / 3, 1, 2.0 / 3, 1.0 / 3, 0, 0, 0};
    const std::vector<double> curve = Curve(h, 1, 10);
    for (size_t i = 0; i < twice.size(); ++i) EXPECT_DOUBLE_EQ(curve[i], twice[i]) << i;
}

TEST(Histogram, SmoothWithoutWindowPassesOrBufferDoesNothing) {
    Histogram h(1, 10, true);
    Fill(h, {{5, 4}});
    for (auto [width, passes] : {std::pair{0, 1}, {-3, 1}, {3, 0}, {3, -1}}) {
        h.Smooth(width, passes, true);
        EXPECT_FALSE(h.IsSmoothedValid()) << width << " " << passes;
        EXPECT_EQ(h.GetSmoothed(5), 0.0);
    }

    // The constructor's last argument decides whether there is room for a curve; without it even a
    // valid request leaves nothing.
    Histogram plain(1, 10, false);
    Fill(plain, {{5, 4}});
    plain.Smooth(3, 1, false);
    EXPECT_FALSE(plain.IsSmoothedValid());
    EXPECT_EQ(plain.GetSmoothed(5), 0.0);
}

TEST(Histogram, SmoothWindowWiderThanTheRangeGivesAFlatCurve) {
    Histogram h(1, 4, true);
    Fill(h, {{2, 5}});
    // No window of 9 fits into four classes, so nothing is written, but the curve still counts as
    // current. Normalising meets a maximum of 0 here and must leave zeros.
    h.Smooth(9, 3, true);
    EXPECT_TRUE(h.IsSmoothedValid());
    EXPECT_EQ(Curve(h, 1, 4), std::vector<double>(4, 0.0));
}

struct ThresholdCase {
    const char* name;
    int first, last;
    Counts counts;
    int width;                                    // smoothing window, one pass, not normalised
    // At 0 percent the answer is one past the largest value, at 100 percent the foot of the curve,
    // and between them it is interpolated. In the first row these ends are 8 and 5, so 50 percent
    // gives 6.5, rounded to 7, and 30 percent gives 7.1, also 7.
    std::vector<std::pair<int, int>> thresholds;  // percentage, expected value
    // The foot itself, or the largest 32-bit number when there is none. Where the rows have a
    // foot, it is the first value with an empty curve past the mean, or past the mode if that is
    // higher: in the third row the mean is about 3.96, but the scan starts at 5, so the gap at 4
    // is passed over and 7 is found.
    uint32_t autoThreshold;
};

// Hand-computed; a window of 1 leaves the curve equal to the counts.
const ThresholdCase kThresholdCases[] = {
        {"foot after the mean",
         1,
         10,
         {{2, 10}, {3, 8}, {4, 3}, {7, 2}},
         1,
         {{100, 5}, {50, 7}, {30, 7}, {0, 8}},
         5},
        {"same counts, window 2",
         1,
         10,
         {{2, 10}, {3, 8}, {4, 3}, {7, 2}},
         2,
         {{100, 6}, {50, 7}, {0, 8}},
         6},
        {"mode above the mean starts the scan",
         1,
         10,
         {{1, 8}, {5, 9}, {6, 5}, {8, 1}},
         1,
         {{100, 7}, {50, 8}, {0, 9}},
         7},
        {"no deep descent below the largest",
         1,
         10,
         {{1, 10}, {2, 9}, {3, 8}},
         1,
         {{100, 4}, {0, 4}},
         4},
        {"scan bounded by the classes",
         2,
         10,
         {{2, 50}, {3, 40}, {4, 30}, {5, 20}, {6, 10}, {7, 9}, {8, 8}, {9, 7}, {10, 6}},
         1,
         {{100, 11}, {0, 11}},
         4294967295u},
        {"empty", 2, 10, {}, 1, {{50, 1}}, 4294967295u},
        {"capped at 65535", 1, 65535, {{65535, 3}}, 1, {{50, 65535}}, 4294967295u},
};

TEST(Histogram, ThresholdsFromTheSmoothedCurve) {
    for (const ThresholdCase& c : kThresholdCases) {
        SCOPED_TRACE(c.name);
        Histogram h(c.first, c.last, true);
        Fill(h, c.counts);
        h.Smooth(c.width, 1, false);
        for (const auto& [percent, expected] : c.thresholds)
            EXPECT_EQ(h.GetThreshold(percent), expected) << "a = " << percent;
        EXPECT_EQ(h.GetAutoThreshold(), c.autoThreshold);
    }
}

TEST(Histogram, ThresholdsWithoutSmoothingFindNoValley) {
    Histogram h(1, 10, false);
    Fill(h, {{2, 10}, {3, 8}, {4, 3}, {7, 2}});
    // The same counts as in the first row above, but without a curve there is no foot, and the
    // answer is one past the largest value, 7.
    EXPECT_EQ(h.GetThreshold(50), 8);
    EXPECT_EQ(h.GetAutoThreshold(), 4294967295u);
}

TEST(Histogram, Percentiles) {
    Histogram h(1, 10, false);
    Fill(h, {{2, 3}, {5, 4}, {9, 3}});
    // The percentage is the share left below: 75 leaves a quarter of the ten values for the top,
    // the three 9s cover it, and the answer is one below them, 8.
    const std::pair<double, int> fromTop[] = {{75, 8}, {50, 4}, {100, 10}, {0, 1}};
    for (const auto& [x, expected] : fromTop)
        EXPECT_EQ(h.GetPercentileFromTop(x), expected) << "top " << x;
    // Half of ten values is reached at 5 (3 + 4), and the answer is one above. Five percent is
    // only half a value, which keeps the answer at the first class; 150 percent is never reached
    // and ends one past the range.
    const std::pair<double, int> fromBottom[] = {{25, 3}, {50, 6}, {5, 1}, {100, 10}, {150, 11}};
    for (const auto& [x, expected] : fromBottom)
        EXPECT_EQ(h.GetPercentileFromBottom(x), expected) << "bottom " << x;
}

}  // namespace

namespace {

// A run of values added at once leaves exactly the state that adding them one by one does,
// sums to the last bit included while they are exact in a double, also when it goes on from
// earlier adds.
TEST(Histogram, AddingARunEqualsAddingEachValue) {
    std::vector<uint16_t> values(200000);
    // A fixed seed makes the same values in each run of the test, so a failure can be repeated.
    uint32_t state = 2463534242u;
    for (auto& v : values) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = static_cast<uint16_t>((state >> 8) % 7 == 0 ? state % 300 : 60000 + state % 5000);
    }
    const std::pair<int, int> ranges[] = {{1, 65535}, {100, 250}, {62000, 64000}, {5, 4}};
    for (const auto& range : ranges) {
        // Named copies: the lambda below captures them (clang 14 captures no structured
        // bindings).
        const int first = range.first, last = range.second;
        SCOPED_TRACE(first);
        Histogram one(first, last, true), run(first, last, true);
        size_t inside = 0;
        for (uint16_t v : values) inside += one.Add(v) ? 1 : 0;
        EXPECT_EQ(run.Add(values.data(), values.size() / 2), [&] {
            size_t n = 0;
            for (size_t i = 0; i < values.size() / 2; ++i)
                n += values[i] >= first && values[i] <= last && first <= last ? 1 : 0;
            return n;
        }());
        run.Add(values.data() + values.size() / 2, values.size() - values.size() / 2);
        EXPECT_EQ(run.GetTotal(), static_cast<int>(inside));
        EXPECT_EQ(run.GetTotal(), one.GetTotal());
        EXPECT_EQ(run.GetMin(), one.GetMin());
        EXPECT_EQ(run.GetMax(), one.GetMax());
        EXPECT_EQ(run.GetMode(), one.GetMode());
        EXPECT_EQ(run.GetPeakCount(), one.GetPeakCount());
        EXPECT_EQ(run.GetMean(), one.GetMean());
        EXPECT_EQ(run.GetStdDev(), one.GetStdDev());
        for (int v = first; v <= last && v <= 65535; ++v)
            ASSERT_EQ(run.GetCount(v), one.GetCount(v)) << v;
        run.Smooth(5, 2, true);
        EXPECT_TRUE(run.IsSmoothedValid());
        // The single value may lie outside the range; then nothing is added and the curve must
        // stay current.
        run.Add(values.data(), 1);  // a run that adds makes the curve stale
        EXPECT_EQ(run.IsSmoothedValid(), !(values[0] >= first && values[0] <= last));
    }
}

// Counts loaded at once give what adding their values gives: statistics, curve and
// threshold; the mode is the one named, or without a name the lowest class at the peak.
TEST(Histogram, LoadedCountsEqualAddedValues) {
    Histogram added(2, 1000, true), loaded(2, 1000, true);
    // One count for each class from 2 to 1000, so a value's index is the value less 2. Load gets a
    // bare pointer without a length, so the array must cover all classes.
    std::vector<uint32_t> counts(999, 0);
    uint32_t state = 88172645u;
    for (int i = 0; i < 50000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int v = int(state % 7 == 0 ? 600 + state % 300 : 100 + state % 200);
        added.Add(v);
        ++counts[size_t(v - 2)];
    }
    loaded.Add(5);  // replaced by the load
    // Counts alone cannot tell which of several equal peaks was reached first, so the mode is
    // handed over with them.
    loaded.Load(counts.data(), added.GetMode());
    EXPECT_EQ(loaded.GetTotal(), added.GetTotal());
    EXPECT_EQ(loaded.GetMin(), added.GetMin());
    EXPECT_EQ(loaded.GetMax(), added.GetMax());
    EXPECT_EQ(loaded.GetMode(), added.GetMode());
    EXPECT_EQ(loaded.GetPeakCount(), added.GetPeakCount());
    EXPECT_EQ(loaded.GetMean(), added.GetMean());
    EXPECT_EQ(loaded.GetStdDev(), added.GetStdDev());
    EXPECT_EQ(loaded.GetCount(5), 0u);
    added.Smooth(2, 2, true);
    loaded.Smooth(2, 2, true);
    for (int a : {0, 30, 100}) EXPECT_EQ(loaded.GetThreshold(a), added.GetThreshold(a)) << a;

    // Two classes at the peak: the one named, else the lower.
    std::vector<uint32_t> tie(999, 0);
    tie[40] = tie[10] = 3;
    tie[20] = 1;
    loaded.Load(tie.data(), 42);
    EXPECT_EQ(loaded.GetMode(), 42);
    loaded.Load(tie.data(), 22);  // not at the peak
    EXPECT_EQ(loaded.GetMode(), 12);
    // Nothing counted: as after a reset.
    std::fill(tie.begin(), tie.end(), 0u);
    // The named value has no count any more and must not become the mode.
    loaded.Load(tie.data(), 12);
    Histogram empty(2, 1000, true);
    EXPECT_EQ(loaded.GetTotal(), 0);
    EXPECT_EQ(loaded.GetMode(), 0);
    EXPECT_EQ(loaded.GetThreshold(50), empty.GetThreshold(50));
}

}  // namespace

namespace {

// Windows of a power-of-two width are smoothed with a running sum where that is exact; the
// curve must be, to the bit, the one that summing every window gives.
TEST(Histogram, RunningSumSmoothingGivesTheWindowSums) {
    constexpr int kClasses = 3000;
    std::vector<uint16_t> values;
    uint32_t state = 88172645u;
    for (int i = 0; i < 400000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        values.push_back(
                static_cast<uint16_t>(1 + (state % 7 == 0 ? state % kClasses : 700 + state % 90)));
    }
    // Dividing by a power of two only shifts the exponent, so sums in later passes stay exact
    // while their bits fit a double. Width 5 has no such property and covers the other case.
    for (int width : {2, 4, 8, 16, 32, 64, 5}) {
        for (int passes = 1; passes <= 4; ++passes) {
            Histogram h(1, kClasses, true);
            h.Add(values.data(), values.size());
            h.Smooth(width, passes, false);
            // Reference: each pass sums every window afresh.
            std::vector<double> curve(kClasses, 0.0), source(kClasses);
            for (int c = 0; c < kClasses; ++c) source[c] = h.GetCount(c + 1);
            // An even width leaves out the last window that would fit: widths 4 and 5 both give
            // 2996 windows. Classes near the edges that are no window's centre stay 0.
            const int windows = kClasses - width + width % 2;
            for (int p = 0; p < passes; ++p) {
                std::fill(curve.begin(), curve.end(), 0.0);
                for (int i = 0; i < windows; ++i) {
                    double sum = 0.0;
                    if (p == 0) {
                        // The first pass adds whole counts, so its reference sum is kept in
                        // integers.
                        uint64_t exact = 0;
                        for (int k = 0; k < width; ++k) exact += uint64_t(source[i + k]);
                        sum = double(exact);
                    } else {
                        for (int k = 0; k < width; ++k) sum += source[i + k];
                    }
                    curve[i + width / 2] = sum / width;
                }
                source = curve;
            }
            for (int c = 0; c < kClasses; ++c)
                ASSERT_EQ(h.GetSmoothed(c + 1), curve[c])
                        << "width " << width << " passes " << passes << " class " << c;
        }
    }
}

}  // namespace
