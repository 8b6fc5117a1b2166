// The reject statistic: zones by setup page, running figures, timeline, histogram and the
// reject report.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "Base/TimeFunctions.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/statistics/Statistic.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/config/testsupport/GraphFakes.h"

using cfgtest::SharedIni;

namespace {

// Converts through the 64-bit count of 100 ns units, so minutes, hours and days carry over
// correctly.
SYSTEMTIME Later(const SYSTEMTIME& t, int64_t seconds) {
    SYSTEMTIME out{};
    UInt64ToSystemTime(SystemTimeToUInt64(t) + static_cast<uint64_t>(seconds) * 10000000u, out);
    return out;
}

SYSTEMTIME Now() {
    SYSTEMTIME t;
    plat::GetLocalTime(t);
    return t;
}

// Builds statistics from a node file in the fixture's folder. The file stays there after FromNode
// returns, which lets a test open it again and change a limit.
class StatisticTest : public cfgtest::ConfigFolderTest {
protected:
    // A statistic set up from a value section [V] with the given keys and a weight's
    // condition sections.
    std::unique_ptr<Statistic> FromNode(const std::string& section) {
        // The section text goes directly behind the keys of [V], so its keys belong to [V] until
        // it opens a section of its own. The condition sections always follow and give the limits
        // 480 and 520 for weights and 3 and 7 for counts.
        Write("Node.ini",
              "[V]\nName=Weight\nUnit=g\nUniqueID=0\n" + section +
                      "[SetCondition]\nSetCondition1=SetCondition\n[SetCondition1]\n"
                      "MinAllObjectsSumWeight=480\nMaxAllObjectsSumWeight=520\nMinAllObjectsCount="
                      "3\n"
                      "MaxAllObjectsCount=7\n[ObjectCondition]\nObjectCondition1=ObjectCondition\n"
                      "[ObjectCondition1]\nMinWeight=480\nMaxWeight=520\n");
        SharedIni node(File("Node.ini"));
        // The description and the ini handle end with this function; the returned statistic has to
        // work with what Update took over from them.
        PhysicalValueDescription d(node.get(), L"V", &processor_);
        auto statistic = std::make_unique<Statistic>();
        statistic->Update(&d);
        return statistic;
    }
    cfgtest::FakeProcessor processor_;
};

TEST_F(StatisticTest, ValuesFallIntoTheZonesOfTheirSetupPage) {
    const std::string eu = "Type=0\nSetupPage=0\n[EUWeight]\nNominalWeight=500\nTargetWeight=510\n"
                           "HighRejectWeight=520\nTU1RejectWeight=490\nTU2RejectWeight=480\n";
    // One call of ZoneOf, with v as the value and w as the second value, and the zone expected
    // from it.
    struct Case {
        std::string section;
        double v, w;
        bool rejected;
        int zone;
    };
    // On page 0 the values lie between the thresholds 480, 490, 500, 510 and 520 and climb from
    // zone 6 to zone 2; 530 reaches zone 1 only with RejectHighWeights, which is appended behind
    // [EUWeight] and so belongs to that section. On page 1 a value of 600 stays in zone 3 although
    // it exceeds 520, while page 2 puts it in zone 1. On page 4, 8 exceeds the count limit of 7, 5
    // stays in zone 3 even when rejected, and 0 falls into zone 6 only when rejected.
    const Case cases[] = {
            {eu, 530, 0, false, 2},
            {eu + "RejectHighWeights=1\n", 530, 0, false, 1},
            {eu, 515, 0, false, 2},
            {eu, 505, 0, false, 3},
            {eu, 495, 0, false, 4},
            {eu, 485, 0, false, 5},
            {eu, 470, 0, true, 6},
            {"Type=3\nSetupPage=3\nNominalWeight=500\nUpperAcceptWeight=510\nLowerAcceptWeight="
             "490\n",
             530, 0, false, 1},
            {"Type=3\nSetupPage=1\nNominalWeight=500\n", 600, 0, false, 3},
            {"Type=3\nSetupPage=1\nNominalWeight=500\n", 490, 0, false, 4},
            {"Type=0\nSetupPage=1\nNominalWeight=500\n", 470, 0, false, 6},
            {"Type=3\nSetupPage=2\nNominalWeight=500\n", 600, 0, false, 1},
            {"Type=6\nSetupPage=4\n", 0, 0, false, 3},
            {"Type=6\nSetupPage=4\n", 0, 0, true, 6},
            {"Type=6\nSetupPage=4\n", 8, 0, false, 1},
            {"Type=6\nSetupPage=4\n", 5, 0, true, 3},
    };
    for (const Case& c : cases) {
        // All rows run through one assertion, so the trace is what names the failing row.
        SCOPED_TRACE(c.section + std::to_string(c.v));
        EXPECT_EQ(FromNode(c.section)->ZoneOf(c.v, c.w, c.rejected), c.zone);
    }

    // Moving average: around the running average w when there is one, else around nominal.
    auto average = FromNode(
            "Type=3\nSetupPage=10\n[MovingAvgWeight]\nNominalWeight=500\nUpperAverageOffset=5\n"
            "LowerAverageOffset=-5\n");
    // Around an average of 500 the offsets put the inner limits at 505 and 495, so 506 is in zone
    // 2 and 490 in zone 5. With a second value of 0 there are no inner limits: 506 moves to zone 3
    // and 490 to zone 4. The outer limits 520 and 480 hold in both cases, for 530 and 470.
    const double values[] = {530, 506, 502, 496, 490, 470};
    const int withAverage[] = {1, 2, 3, 4, 5, 6};
    const int withoutAverage[] = {1, 3, 3, 4, 4, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(average->ZoneOf(values[i], 500, false), withAverage[i]) << values[i];
        EXPECT_EQ(average->ZoneOf(values[i], 0, false), withoutAverage[i]) << values[i];
    }
    Statistic reject;
    reject.Update(nullptr);
    EXPECT_EQ(reject.ZoneOf(1e9, 0, true), 0);
    EXPECT_STREQ(reject.GetInfo().name, L"Reject-Statistic");
    EXPECT_EQ(reject.GetInfo().setupPage, 9);
}

// Three accepted and two rejected products with hand-computed results. The second value is the
// weight of a product in the weighted mean, and index 0 of a zone's arrays holds accepted
// products, index 1 rejected ones.
TEST_F(StatisticTest, AddValueKeepsTheRunningFigures) {
    auto s = FromNode("Type=0\nSetupPage=0\n[EUWeight]\nNominalWeight=500\nTargetWeight="
                      "510\nHighRejectWeight=520\n"
                      "TU1RejectWeight=490\nTU2RejectWeight=480\n");
    const SYSTEMTIME t = Now();
    s->AddValue(505, 2, false, -1, t, nullptr);
    s->AddValue(505, 2, false, -1, t, nullptr);
    EXPECT_EQ(s->GetInfo().stdDevAccepted, 0.0);  // a quotient of 0 is below the threshold
    s->AddValue(495, 1, false, -1, t, nullptr);
    s->AddValue(530, 1, true, 5, t, nullptr);  // bank 5: counted, but on no bank
    s->AddValue(470, 1, true, 1, t, nullptr);

    const StatisticInfo& i = s->GetInfo();
    EXPECT_EQ(i.countAll, 5);
    EXPECT_EQ(i.countAccepted, 3);
    EXPECT_EQ(i.countRejected, 2);
    EXPECT_EQ(i.countRejectedAboveNominal, 1);
    EXPECT_EQ(i.countRejectedAtOrBelowNominal, 1);
    // The accepted values 505, 505 and 495 add up to 1505, and 1505 / 3 = 505 - 10 / 3.
    EXPECT_DOUBLE_EQ(i.meanAccepted, 505.0 - 10.0 / 3.0);
    // The squared deviations add up to 200 / 3 and are divided by n - 1 = 2, which gives 100 / 3
    // under the root.
    EXPECT_NEAR(i.stdDevAccepted, std::sqrt(100.0 / 3.0), 1e-9);
    EXPECT_DOUBLE_EQ(i.weightedMeanAccepted, (505.0 * 4 + 495.0) / 5.0);
    // Giveaway is the accepted sum less three times the nominal 500; the percentage relates it to
    // the accepted sum, not to the nominal one.
    EXPECT_DOUBLE_EQ(i.giveaway, 1505.0 - 1500.0);
    EXPECT_DOUBLE_EQ(i.giveawayPercent, 5.0 / 1505.0 * 100.0);
    EXPECT_EQ(i.maxAll, 530.0);
    EXPECT_EQ(i.minRejected, 470.0);
    EXPECT_EQ(i.zone3.count[0], 2);
    EXPECT_EQ(i.zone4.count[0], 1);
    EXPECT_EQ(i.zone2.count[1], 1);  // 530 above the limit, high weights not rejected
    EXPECT_EQ(i.zone6.count[1], 1);
    EXPECT_EQ(i.zone6.sum[1], 470.0);
    EXPECT_EQ(i.lastBelowLowerLimit, 470.0);
    // The 530 was filed in zone 2, so it does not count as a value above the upper limit.
    EXPECT_EQ(i.lastAboveUpperLimit, 0.0);
    EXPECT_EQ(s->GetTimeline().GetMaxReasonCount(1, 0), 1);
    // The histogram takes rejected products as well as accepted ones.
    EXPECT_EQ(s->GetHistogramm().GetTotalCount(), 5);

    Statistic copy(*s);  // the GUI copies whole statistics
    EXPECT_EQ(copy.GetInfo().countAll, 5);
    s->Reset();
    EXPECT_EQ(s->GetInfo().countAll, 0);
    // The maximum restarts at the lowest double, so that the first value after a reset replaces
    // it, even a negative one.
    EXPECT_EQ(s->GetInfo().maxAll, -DBL_MAX);
    // 505 + 505 + 495 + 530 + 470 = 2505: resetting the original must not reach into the copy.
    EXPECT_EQ(copy.GetInfo().sumAll, 2505.0);
}

TEST(Timeline, SlotsFollowTheTimeOfTheValues) {
    Timeline timeline;
    // The slot time set by the constructor serves as the start, so the first two values have no
    // elapsed time and share slot 0 in every range.
    const SYSTEMTIME start = timeline.GetEntry(0);
    timeline.Add(start, 4, 1, true, 2, true);
    timeline.Add(start, 8, 3, false, -1, true);
    EXPECT_EQ(timeline.GetSlot(0, 0).count, 2);
    EXPECT_EQ(timeline.GetSlot(0, 0).mean, 6.0);
    EXPECT_EQ(timeline.GetSlot(0, 0).secondMean, 2.0);
    EXPECT_EQ(timeline.GetMaxReasonCount(2, 0), 1);
    EXPECT_EQ(timeline.GetMaxReasonCount(0, 0), 1);  // at least 1
    EXPECT_EQ(timeline.GetMaxReasonCount(4, 0), 0);

    // 660 s later: more than two turns of the 5-minute range clear it and open slot 30.
    timeline.Add(Later(start, 660), 10, 0, true, 3, true);
    EXPECT_EQ(timeline.GetPosition(0), 30.0);
    EXPECT_EQ(timeline.GetSlot(0, 0).count, 0);
    EXPECT_EQ(timeline.GetSlot(0, 30).count, 1);
    EXPECT_EQ(timeline.GetSlot(0, 30).reasons[3], 1);
    // A slot of this range lasts 6 s, and 660 / 6 = 110.
    EXPECT_EQ(timeline.GetPosition(1), 110.0);   // 15-minute range: no full turn
    EXPECT_EQ(timeline.GetSlot(1, 0).count, 2);  // the old slot stays
    EXPECT_EQ(timeline.GetSlot(1, 110).count, 1);

    const SYSTEMTIME entry = timeline.GetEntry(0);
    // The difference is the second time minus the first, in units of 100 ns.
    EXPECT_EQ(SystemTimeDifference(timeline.GetEntryTime(0), entry), 300LL * 10000000);
    EXPECT_EQ(Timeline::GetRangeSeconds(6), 86400);
    EXPECT_EQ(Timeline::GetRangeSeconds(7), 0);

    // Without averaging a slot keeps its first value.
    timeline.Add(Later(start, 660), 99, 0, false, -1, false);
    // The value 99 has the same time as the one that opened slot 30, so it raises the count there
    // but leaves the mean alone.
    EXPECT_EQ(timeline.GetSlot(0, 30).mean, 10.0);
    EXPECT_EQ(timeline.GetSlot(0, 30).count, 2);
}

TEST(Histogramm, RangeAndClasses) {
    Histogramm h;
    // The margin on either side is a fifth of the spread: 20 for 100 to 200. The 70 classes have
    // 69 intervals between them, so the first and last class are centred on the bounds 80 and 220.
    h.SetRange(100, 200, 0);
    EXPECT_EQ(h.GetLowerBound(), 80.0);
    EXPECT_EQ(h.GetUpperBound(), 220.0);
    EXPECT_EQ(h.GetClassCount(), 70);
    EXPECT_DOUBLE_EQ(h.GetClassWidth(), 140.0 / 69.0);
    EXPECT_DOUBLE_EQ(h.GetHalfStep(), 0.5);
    h.Add(80);
    h.Add(220);
    h.Add(1000);  // counted in the total only
    h.Add(std::nan(""));
    EXPECT_EQ(h.GetCounter(0), 1);
    EXPECT_EQ(h.GetCounter(69), 1);
    EXPECT_EQ(h.GetTotalCount(), 4);
    EXPECT_EQ(h.GetScaleMaximum(), 2);

    h.SetRange(-10, -5, 0);  // limits below zero leave an empty range: nothing is counted
    h.Add(-7);
    // A total of 1 instead of 5 shows that SetRange starts the count anew, and that a value
    // without a class still enters the total.
    EXPECT_EQ(h.GetTotalCount(), 1);
    h.SetRange(5, 5, 1);  // no spread: a margin of two steps
    // The third argument 1 stands for one decimal, a step of 0.1, so two steps below 5 give 4.8.
    EXPECT_DOUBLE_EQ(h.GetLowerBound(), 4.8);
    EXPECT_DOUBLE_EQ(h.GetUpperBound(), 5.2);
}

TEST(RejectReport, KeepsTheLastTwentyRejectsAndMergesReasons) {
    Statistic s;
    s.Update(nullptr);
    const SYSTEMTIME t = Now();
    Statistic::Reasons first = {{1, 0, 2}};
    s.AddValue(0, 0, true, 0, t, &first);
    EXPECT_EQ(s.GetRejectReport().GetPosition(), 1);
    EXPECT_EQ(s.GetRejectReport().GetEntry(1).serial, 1);
    // With the reject above this makes 21, one more than the report holds, so the last one
    // overwrites entry 1. It has i = 20 and therefore bank 0.
    for (int i = 1; i < 21; ++i) s.AddValue(0, 0, true, i % 4, t, nullptr);
    // A reference, not a copy: the checks further down see the rejects added after this line.
    const RejectReport& r = s.GetRejectReport();
    EXPECT_EQ(r.GetEntriesInUse(), 20);
    EXPECT_EQ(r.GetPosition(), 1);
    EXPECT_EQ(r.GetEntry(1).serial, 21);
    EXPECT_EQ(r.GetEntry(1).bank, 0);
    // The bank counters run on when entries are overwritten, hence 21 and not 20.
    EXPECT_EQ(r.GetBankCount(0) + r.GetBankCount(1) + r.GetBankCount(2) + r.GetBankCount(3), 21);

    s.AddValue(0, 0, false, -1, t, nullptr);  // an accepted product leaves the report alone
    EXPECT_EQ(r.GetEntriesInUse(), 20);
    Statistic::Reasons second = {{1, 1, 3}, {2, 0, 1}};
    s.AddValue(0, 0, true, 9, t, &second);
    ASSERT_EQ(r.GetReasons().size(), 2u);
    // Reasons with the same first number are added up field by field: 0 + 1 missing objects and 2
    // + 3 objects. The reason numbered 2 is new and gets its own record.
    EXPECT_EQ(r.GetReasons().at(1).missingObjects, 1);
    EXPECT_EQ(r.GetReasons().at(1).objectCount, 5);
    EXPECT_EQ(r.GetReasons().at(2).objectCount, 1);
    // Bank 9 has no counter, so the sum stays at 21 although the reasons of that reject were
    // merged.
    EXPECT_EQ(r.GetBankCount(0) + r.GetBankCount(1) + r.GetBankCount(2) + r.GetBankCount(3), 21);
}

TEST_F(StatisticTest, UpdateSetsTheHistogramRangeOnlyWhenTheLimitsChange) {
    auto s = FromNode("Type=3\nSetupPage=2\nNominalWeight=500\n");
    // The limits 480 and 520 are 40 apart, and a fifth of that is the margin of 8.
    EXPECT_EQ(s->GetHistogramm().GetLowerBound(), 472.0);  // 480 - 8
    s->AddValue(500, 0, false, -1, Now(), nullptr);
    SharedIni node(File("Node.ini"));
    PhysicalValueDescription d(node.get(), L"V", &processor_);
    s->Update(&d);
    // Unchanged limits must keep the histogram, otherwise each re-read of the settings would lose
    // its counts.
    EXPECT_EQ(s->GetHistogramm().GetTotalCount(), 1);
    node->WriteString(L"ObjectCondition1", L"MaxWeight", L"600", true);
    // The same description object brings the new limit, so the limits are read from the ini file
    // during Update and not when the description is built.
    s->Update(&d);
    EXPECT_EQ(s->GetHistogramm().GetTotalCount(), 0);
    EXPECT_EQ(s->GetInfo().countAll, 1);  // accumulators stay
    EXPECT_EQ(s->GetInfo().upperLimit, 600.0);
}

}  // namespace
