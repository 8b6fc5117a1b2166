// Step detector and running statistic: plateaus of a pixel's values while a wedge passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tessaro/system/StepDetector.h"

namespace {

struct Detected {
    std::vector<int> edges;  // 1-based sample numbers
    // Sample count and mean of each step, in the detector's own order.
    std::vector<std::pair<uint32_t, double>> steps;
};

// Sample numbers start at 1 with each call, but the steps read back are all those the detector
// holds, so edges and steps match only if it comes in fresh.
Detected Feed(const std::vector<std::pair<int, uint16_t>>& plateaus, StepDetector& d) {
    Detected run;
    int n = 0;
    for (auto [count, value] : plateaus)
        for (int i = 0; i < count; ++i)
            if (d.AddSample(value))
                run.edges.push_back(++n);
            else
                ++n;
    // The last plateau has no edge behind it to close it, so the steps are read after Finish.
    d.Finish();
    for (const RunningStatistic& s : d.GetSteps()) run.steps.emplace_back(s.Count(), s.Mean());
    return run;
}

}  // namespace

// The expected counts are the samples that raised no edge, less six per step. For 20 + 20 samples
// with edges at 22 and 23, samples 1 to 21 give 21 - 6 = 15 and 24 to 40 give 17 - 6 = 11. In the
// last case the short run 24 to 29 joins 32 to 48 and the six come off once: 6 + 17 - 6 = 17.
TEST(StepDetector, PlateausBecomeTrimmedSteps) {
    struct Case {
        std::vector<std::pair<int, uint16_t>> plateaus;
        std::vector<int> edges;
        std::vector<std::pair<uint32_t, double>> steps;
    } cases[] = {
            {{{10, 4000}}, {}, {{4, 4000.0}}},
            {{{40, 5000}}, {}, {{34, 5000.0}}},
            {{{20, 1000}, {20, 7000}}, {22, 23}, {{15, 1000.0}, {11, 7000.0}}},
            // a jump of exactly 5000 is no edge: one plateau of both values
            {{{20, 1000}, {20, 6000}}, {}, {{34, (19 * 1000.0 + 15 * 6000.0) / 34}}},
            // a plateau of fewer than 10 samples at an edge joins the next one
            {{{20, 1000}, {8, 8000}, {20, 1000}},
             {22, 23, 30, 31},
             {{15, 1000.0}, {17, (3 * 8000.0 + 14 * 1000.0) / 17}}},
    };
    for (const Case& c : cases) {
        StepDetector d;
        const Detected run = Feed(c.plateaus, d);
        EXPECT_EQ(run.edges, c.edges) << c.plateaus.size();
        // Fatal, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(run.steps.size(), c.steps.size()) << c.plateaus.size();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(run.steps[i].first, c.steps[i].first) << i;
            EXPECT_DOUBLE_EQ(run.steps[i].second, c.steps[i].second) << i;
        }
    }
}

// An object that never leaves the beam ends no pass: its plateaus once grew a pixel's steps
// without end. Past 64 (more than any wedge has) none are kept, by either line loop.
TEST(StepDetector, StepsOfAPassStopAtTheirBound) {
    for (const int plateaus : {0, 1, 63, 64, 65, 1000}) {
        SCOPED_TRACE(plateaus);
        std::vector<std::pair<int, uint16_t>> run;
        // Neighbouring plateaus differ by 7000, above the 5000 an edge must exceed, so each
        // becomes a step of its own.
        for (int i = 0; i < plateaus; ++i) run.push_back({20, uint16_t(i % 2 ? 8000 : 1000)});
        StepDetector fed, appended;
        const Detected detected = Feed(run, fed);
        // Step i has mean i, so the last mean shows which steps were kept: with 65 or 1000
        // appended it is 63, meaning later steps are dropped and do not replace earlier ones.
        for (int i = 0; i < plateaus; ++i) appended.AppendStep(RunningStatistic::FromSums(i, 0, 1));
        const size_t kept = std::min<size_t>(size_t(plateaus), StepDetector::kMaxSteps);
        EXPECT_EQ(detected.steps.size(), kept);
        EXPECT_EQ(appended.GetSteps().size(), kept);
        // Full is already true at exactly 64, before any step has been lost.
        EXPECT_EQ(fed.Full(), plateaus >= 64);
        if (kept > 0) {
            EXPECT_DOUBLE_EQ(appended.GetSteps().back().Mean(), double(kept - 1));
        }
    }
}

TEST(StepDetector, FollowerCutsWhereItsLeaderDoes) {
    StepDetector low, high;
    for (int i = 0; i < 40; ++i) {
        const bool edge = low.AddSample(i < 20 ? 1000 : 7000);
        // The follower's own jump is just 1700, too small for an edge, so its cut comes from the
        // flag. The leader must take the same sample first to supply it.
        high.AddSampleFollowing(i < 20 ? 300 : 2000, edge);
    }
    EXPECT_TRUE(low.Finish());
    EXPECT_TRUE(high.Finish());
    ASSERT_EQ(high.GetSteps().size(), 2u);
    EXPECT_EQ(high.GetSteps()[0].Count(), 15u);
    EXPECT_DOUBLE_EQ(high.GetSteps()[0].Mean(), 300.0);
    EXPECT_EQ(high.GetSteps()[1].Count(), 11u);
    EXPECT_DOUBLE_EQ(high.GetSteps()[1].Mean(), 2000.0);
    StepDetector empty;
    EXPECT_FALSE(empty.Finish());
}

TEST(StepDetector, MergeAddsPassesInOrderOrReversed) {
    StepDetector pass;
    Feed({{20, 1000}, {20, 9000}, {20, 17000}}, pass);
    ASSERT_EQ(pass.GetSteps().size(), 3u);
    StepDetector reversed;
    Feed({{20, 17000}, {20, 9000}, {20, 1000}}, reversed);

    StepDetector acc;
    acc.Merge(reversed, true);  // into an empty detector: copied in reverse
    ASSERT_EQ(acc.GetSteps().size(), 3u);
    EXPECT_DOUBLE_EQ(acc.GetSteps()[0].Mean(), 1000.0);
    EXPECT_DOUBLE_EQ(acc.GetSteps()[2].Mean(), 17000.0);
    // Steps are paired by index, so a pass in the opposite direction needs the reversed flag to
    // add 1000 to 1000 and not to 17000.
    acc.Merge(pass, false);
    acc.Merge(reversed, true);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(acc.GetSteps()[i].Mean(), pass.GetSteps()[i].Mean()) << i;
        // The reversed pass was merged twice. For i = 0 that is 15 + 2 * 11 = 37 samples.
        EXPECT_EQ(acc.GetSteps()[i].Count(),
                  pass.GetSteps()[i].Count() + 2 * reversed.GetSteps()[2 - i].Count());
    }
    acc.EraseStep(1);
    // An index past the end leaves the steps unchanged.
    acc.EraseStep(7);
    ASSERT_EQ(acc.GetSteps().size(), 2u);
    EXPECT_DOUBLE_EQ(acc.GetSteps()[1].Mean(), 17000.0);
}

TEST(RunningStatistic, MomentsTrimsAndMerges) {
    RunningStatistic s;
    EXPECT_EQ(s.Mean(), 0.0);
    EXPECT_EQ(s.StdDev(), 0.0);
    s.Add(7);
    EXPECT_EQ(s.StdDev(), 0.0);  // one sample
    for (uint16_t v : {1, 2, 3, 4, 5, 6, 9, 8}) s.Add(v);
    // Trimming follows arrival order, not size. What stays is 2 to 6: mean 4, and a deviation of
    // sqrt(10 / 4), which divides by the count less one.
    s.RemoveFront(2);  // 7, 1
    s.RemoveBack(2);   // 9, 8
    EXPECT_EQ(s.Count(), 5u);
    EXPECT_DOUBLE_EQ(s.Mean(), 4.0);
    EXPECT_NEAR(s.StdDev(), 1.5811388300841898, 1e-12);
    RunningStatistic t;
    for (uint16_t v : {10, 10}) t.Add(v);
    t.Merge(s);
    EXPECT_EQ(t.Count(), 7u);
    // Merging weights by sample: (2 * 10 + 5 * 4) / 7.
    EXPECT_DOUBLE_EQ(t.Mean(), 40.0 / 7);
    t.Reset();
    EXPECT_EQ(t.Count(), 0u);
}
