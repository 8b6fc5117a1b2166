/*
 * Exercises the running statistics of detector lines at three levels: one channel's ring of
 * samples, the per-diode and per-module channels fed line by line, and the per-second records with
 * their line dump. The batch routines are checked against a plain model that adds one sample at a
 * time, and floating results are mostly compared bit by bit, so a batch path may not even round
 * differently. Detectors come from a fake interface and carry their LineStatistics with them. The
 * per-second statistics run without their thread, and the tests pass the time in as a number.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/file/File.h"
#include "tools/Probix/testsupport/FakeInterface.h"

namespace {

// Count and the sums follow the window of 1000 samples, while the extremes outlive it: after 1000
// times 100 and 1000 times 200 the sum is 200 * 1000 = 200000, yet the minimum is still 100.
TEST(ChannelTrendTest, RunningWindowOfTheLastThousandSamples) {
    ChannelTrend c;
    for (int i = 0; i < 1000; ++i) c.AddSample(100, true);
    EXPECT_EQ(c.StandardDeviation, 0.0f);
    for (int i = 0; i < 1000; ++i) c.AddSample(200, true);
    EXPECT_EQ(c.StandardDeviation, 0.0f);  // the window holds only the 200s now
    EXPECT_EQ(c.Minimum, 100);
    EXPECT_EQ(c.Maximum, 200);
    EXPECT_EQ(c.Count, 1000);
    EXPECT_EQ(c.Sum, 200000.0);

    ChannelTrend small;
    EXPECT_FALSE(small.HasData);
    small.AddSample(7, false);  // extremes only
    EXPECT_TRUE(small.HasData);
    EXPECT_EQ(small.Count, 0);
    // Mean 40 / 8 = 5 and squared distances 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 = 32, divided by n - 1
    // = 7. The 7 added above without being stored must not count as a ninth sample.
    for (uint16_t v : {2, 4, 4, 4, 5, 5, 7, 9}) small.AddSample(v, true);
    EXPECT_NEAR(small.StandardDeviation, std::sqrt(32.0 / 7.0), 1e-5);
    EXPECT_EQ(small.Minimum, 2);
    EXPECT_EQ(small.Maximum, 9);
}

TEST(ChannelTrendTest, DeviationsOfManyChannelsAreEachChannelsOwnInBothForms) {
    // Channels of every kind side by side: none, one and two samples, short and wrapped
    // windows, flat ones (v <= 0), and runs of equal counts broken by one different lane.
    std::vector<ChannelTrend> channels(61);
    std::mt19937 random(2463534242u);
    auto next = [&] { return static_cast<uint32_t>(random()); };
    for (size_t i = 0; i < channels.size(); ++i) {
        // Channel 9 gets 5 samples, 14 gets 1500, 10 gets 1000, and 11 gets 1001, so that its
        // first sample has just been replaced.
        const size_t samples = i < 3 ? i : i % 9 == 0 ? 5 : i % 7 == 0 ? 1500 : 1000 + i % 2;
        const bool flat = i % 5 == 0;
        for (size_t k = 0; k < samples; ++k)
            channels[i].AddSample(uint16_t(flat ? 4000 : 12000 + next() % 4000), true);
    }
    for (const bool narrow : {false, true}) {
        std::vector<ChannelTrend> together = channels;
        // No deviation is negative, so a channel that UpdateDeviations passes over keeps the -1
        // and fails the comparison.
        for (ChannelTrend& c : together) c.StandardDeviation = -1.0f;
        UpdateDeviations(together.data(), together.size(), narrow);
        for (size_t i = 0; i < channels.size(); ++i) {
            ChannelTrend alone = channels[i];
            alone.UpdateDeviation();
            EXPECT_EQ(std::bit_cast<uint32_t>(together[i].StandardDeviation),
                      std::bit_cast<uint32_t>(alone.StandardDeviation))
                    << i << (narrow ? " narrow" : " wide");
        }
    }
}

// A run of stored samples into one channel as if each were stored in turn, in both forms:
// short and long runs, runs across the end of the ring and longer than it (their later
// samples replace the run's own), a ring shorter than its vector, and
// channels whose sums would not stay exact in another order (a sample not a whole number of
// 16 bits, sums beyond 2^52 or with a fraction), which must take the one-by-one way.
TEST(ChannelTrendTest, RunsOfStoredSamplesAreEachSampleStoredInTurnInBothForms) {
    // The start gets its first samples one by one, then spoil, when not null, plants values that
    // no 16-bit samples could have left there, and only then is the run stored.
    struct Case {
        const char* what;
        size_t before, run;
        unsigned capacity;
        void (*spoil)(ChannelTrend&);
    };
    // Across the end, 990 + 62 = 1052: 10 samples fill the ring's tail and 52 start again at slot
    // 0. The short ring takes 4 + 45 = 49 samples in 10 slots, so only the run's last 10 survive.
    const Case cases[] = {
            {"empty run", 5, 0, 1000, nullptr},
            {"one", 0, 1, 1000, nullptr},
            {"short", 3, 7, 1000, nullptr},
            {"eight and more", 10, 9, 1000, nullptr},
            {"a module's run", 400, 62, 1000, nullptr},
            {"across the end", 990, 62, 1000, nullptr},
            {"longer than the ring", 17, 2500, 1000, nullptr},
            {"short ring", 4, 45, 10, nullptr},
            {"the whole short ring", 4, 10, 10, nullptr},
            {"fractions beside large sums", 20, 30, 1000,
             [](ChannelTrend& c) {
                 // Doubles just above 2^51 stand 0.5 apart, so adding or taking away a tenth
                 // rounds, and the result depends on the order of the steps. The changed slots
                 // begin at Position, where the run writes next.
                 c.Sum = 0x1p51 + 1;
                 c.SumOfSquares = 0x1p51 + 3;
                 for (unsigned i = 0; i < 30; i += 3)
                     c.Samples[c.Position + i] = 0.1f * float(i + 1);
             }},
            {"sample far above 16 bits", 20, 30, 1000,
             [](ChannelTrend& c) { c.Samples[c.Position + 3] = 3e9f; }},
            {"not a number", 20, 30, 1000,
             [](ChannelTrend& c) { c.Samples[c.Position + 2] = std::nanf(""); }},
            {"huge squares", 20, 30, 1000, [](ChannelTrend& c) { c.SumOfSquares = 0x1p53 - 2; }},
            {"fraction in the sum", 20, 30, 1000, [](ChannelTrend& c) { c.Sum = 0x1p52 - 0.5; }},
    };
    std::mt19937 random(12345);
    for (const Case& k : cases) {
        ChannelTrend start;
        start.Capacity = k.capacity;
        for (size_t i = 0; i < k.before; ++i) start.AddSample(uint16_t(random()), true);
        if (k.spoil) k.spoil(start);
        std::vector<uint16_t> values(k.run);
        // Both ends of the 16-bit range come up regularly: 65535 at 0, 11 and 22, and 0 at 13 and
        // 26. The square 65535 * 65535 = 4294836225 still fits 32 unsigned bits, but the sum of
        // two such squares does not.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i % 11 == 0 ? 65535 : i % 13 == 0 ? 0 : uint16_t(random());
        ChannelTrend expected = start;
        for (uint16_t v : values) expected.AddStored(v);
        for (const bool narrow : {false, true}) {
            ChannelTrend c = start;
            c.AddStoredRun(values.data(), values.size(), narrow);
            const std::string what = std::string(k.what) + (narrow ? " narrow" : " wide");
            EXPECT_EQ(c.HasData, expected.HasData) << what;
            EXPECT_EQ(c.Minimum, expected.Minimum) << what;
            EXPECT_EQ(c.Maximum, expected.Maximum) << what;
            EXPECT_EQ(c.Position, expected.Position) << what;
            EXPECT_EQ(c.Count, expected.Count) << what;
            // A NaN is not equal to itself, so a plain comparison would reject two matching
            // results once one gets into the sums.
            EXPECT_EQ(std::bit_cast<uint64_t>(c.Sum), std::bit_cast<uint64_t>(expected.Sum))
                    << what;
            EXPECT_EQ(std::bit_cast<uint64_t>(c.SumOfSquares),
                      std::bit_cast<uint64_t>(expected.SumOfSquares))
                    << what;
            // Walks the whole vector and not just Capacity slots, so with the ring of 10 a write
            // beyond the ring shows as well.
            for (size_t i = 0; i < c.Samples.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(c.Samples[i]),
                          std::bit_cast<uint32_t>(expected.Samples[i]))
                        << what << " sample " << i;
        }
    }
}

// The diodes count includes the reference diodes: {2, 6, 2} means 12 words a line, 4 of them
// reference words, and 4 active ones for each module.
struct Geometry {
    unsigned modules, diodes, refs;
};

class StatisticsFixture : public ::testing::Test {
protected:
    CVNQ::Detector* Make(Geometry g) {
        CVNQ::Detector* d = interface.Add();
        d->Info.NumberOfModules = g.modules;
        d->Info.DiodesPerModule = g.diodes;
        d->Info.RefDiodesPerModule = g.refs;
        d->Info.TotalDiodes = g.modules * g.diodes;
        return d;
    }
    // Declared before the interface, which takes its address: members are destroyed in reverse
    // order, so the sink outlives the interface.
    probixtest::RecordingSink sink;
    probixtest::FakeInterface interface { &sink };
};

TEST_F(StatisticsFixture, ModuleChannelsLeaveOutTheFirstAndLastActiveDiode) {
    // two modules of six diodes, two of them reference diodes: R = 4, A = 4
    CVNQ::Detector* d = Make({2, 6, 2});
    // The reference words of both modules come first, 11 to 14, then 20 to 23 for the first module
    // and 30 to 33 for the second. Word 0 has two extra bits at the top, and 0xC00B & 0x3FFF = 11
    // is what must be counted.
    const std::vector<uint16_t> line{0xC000 | 11, 12, 13, 14, 20, 21, 22, 23, 30, 31, 32, 33};
    d->LineStatistics.AddLine(line, true);
    const LineStatistics& s = d->LineStatistics;
    ASSERT_EQ(s.DiodeChannels.size(), 12u);
    ASSERT_EQ(s.ModuleChannels.size(), 3u);
    EXPECT_EQ(s.ModuleChannels[0].Sum, 11 + 12 + 13 + 14);  // the reference channel, pack bits off
    EXPECT_EQ(s.ModuleChannels[1].Sum, 21 + 22);
    EXPECT_EQ(s.ModuleChannels[2].Sum, 31 + 32);
    EXPECT_EQ(s.DiodeChannels[0].Maximum, 11);
    EXPECT_EQ(s.DiodeChannels[7].Maximum, 23);
    double squares = 11.0 * 11;
    // Word 0 and the active words are squared: 121 + 1854 + 3974 = 5949, and 5949 / 12 = 495.75
    // gives about 22.27. The reference words 1 to 3 add no squares, while the divisor is the whole
    // line.
    for (size_t i = 4; i < line.size(); ++i) squares += double(line[i]) * line[i];
    EXPECT_NEAR(s.Rms, std::sqrt(squares / 12), 1e-3);
    // without stored samples the channels keep the same extremes
    CVNQ::Detector* quick = Make({2, 6, 2});
    quick->LineStatistics.AddLine(line, false);
    for (size_t m = 0; m < 3; ++m) {
        EXPECT_EQ(quick->LineStatistics.ModuleChannels[m].Minimum, s.ModuleChannels[m].Minimum)
                << m;
        EXPECT_EQ(quick->LineStatistics.ModuleChannels[m].Maximum, s.ModuleChannels[m].Maximum)
                << m;
        EXPECT_EQ(quick->LineStatistics.ModuleChannels[m].Count, 0);
    }
    EXPECT_EQ(s.ModuleChannels[1].Minimum, 21);
    EXPECT_EQ(s.ModuleChannels[1].Maximum, 22);
    EXPECT_EQ(quick->LineStatistics.Rms, s.Rms);

    // without reference diodes word 0 belongs to module channel 0
    CVNQ::Detector* plain = Make({2, 4, 0});
    plain->LineStatistics.AddLine(std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}, true);
    EXPECT_EQ(plain->LineStatistics.ModuleChannels.size(), 2u);
    EXPECT_EQ(plain->LineStatistics.ModuleChannels[0].Sum, 1 + 2 + 3);
    EXPECT_EQ(plain->LineStatistics.ModuleChannels[1].Sum, 6 + 7);
    EXPECT_EQ(plain->LineStatistics.LineCount, 1u);

    // short lines and an empty geometry stay inside the vectors
    d->LineStatistics.AddLine(std::vector<uint16_t>{5, 6}, true);
    d->LineStatistics.AddLine(std::vector<uint16_t>(40, 9), true);
    CVNQ::Detector* none = Make({0, 64, 0});
    none->LineStatistics.AddLine(std::vector<uint16_t>{1, 2, 3}, true);
    EXPECT_EQ(none->LineStatistics.LineCount, 1u);
    EXPECT_EQ(d->LineStatistics.LineCount, 3u);
}

// Every channel after many lines as if each word had been added on its own, in line order.
TEST_F(StatisticsFixture, ChannelsAsIfEveryWordWereAddedOnItsOwn) {
    for (const Geometry g : {Geometry{4, 16, 0}, Geometry{3, 20, 2}, Geometry{2, 3, 0}}) {
        CVNQ::Detector* d = Make(g);
        const size_t total = g.modules * g.diodes, refs = g.modules * g.refs;
        const int active = int(g.diodes) - int(g.refs);
        std::vector<ChannelTrend> diodes(total), modules(g.modules + (refs ? 1 : 0));
        // The generator shifts and xors its own state, so the seed must not be 0, which would
        // yield zeros for ever.
        uint32_t state = 88172645u;
        for (int n = 0; n < 1100; ++n) {
            std::vector<uint16_t> line(total);
            for (uint16_t& w : line) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                w = uint16_t(state % 16384);
            }
            // One line in ten is not collected, which leaves 990 samples for each diode channel,
            // just short of its ring. Module channel 1 of the first shape takes 14 words a line,
            // 13860 in all, and goes round many times.
            const bool collect = n % 10 != 3;
            d->LineStatistics.AddLine(line, collect);
            const uint16_t first = line[0] & 0x3FFF;
            diodes[0].AddSample(first, collect);
            modules[0].AddSample(first, collect);
            size_t index = 1, module = 0;
            // This is the place among a module's active diodes. Word 0 has already been added
            // above, so without reference diodes the walk goes on at place 1 of module 0.
            int position = 1;
            if (refs) {
                for (; index < refs; ++index) {
                    modules[0].AddSample(line[index], collect);
                    diodes[index].AddSample(line[index], collect);
                }
                module = 1;
                position = 0;
            }
            for (; index < total; ++index) {
                if (position != 0 && position != active - 1)
                    modules[module].AddSample(line[index], collect);
                diodes[index].AddSample(line[index], collect);
                if (++position >= active) {
                    position = 0;
                    ++module;
                }
            }
        }
        // The deviations are compared too, so AddLine must leave them as up to date as AddSample
        // does.
        auto same = [&](const ChannelTrend& a, const ChannelTrend& b, const std::string& what) {
            EXPECT_EQ(a.Minimum, b.Minimum) << what;
            EXPECT_EQ(a.Maximum, b.Maximum) << what;
            EXPECT_EQ(a.Position, b.Position) << what;
            EXPECT_EQ(a.Count, b.Count) << what;
            EXPECT_EQ(std::bit_cast<uint64_t>(a.Sum), std::bit_cast<uint64_t>(b.Sum)) << what;
            EXPECT_EQ(std::bit_cast<uint64_t>(a.SumOfSquares),
                      std::bit_cast<uint64_t>(b.SumOfSquares))
                    << what;
            EXPECT_EQ(std::bit_cast<uint32_t>(a.StandardDeviation),
                      std::bit_cast<uint32_t>(b.StandardDeviation))
                    << what;
            EXPECT_EQ(a.Samples, b.Samples) << what;
        };
        const std::string shape = std::to_string(g.modules) + "x" + std::to_string(g.diodes);
        for (size_t i = 0; i < total; ++i)
            same(d->LineStatistics.DiodeChannels[i], diodes[i],
                 shape + " diode " + std::to_string(i));
        for (size_t m = 0; m < modules.size(); ++m)
            same(d->LineStatistics.ModuleChannels[m], modules[m],
                 shape + " module " + std::to_string(m));
    }
}

TEST_F(StatisticsFixture, ResetClearsTheRingsButKeepsTheExtremes) {
    CVNQ::Detector* d = Make({1, 4, 0});
    d->LineStatistics.AddLine(std::vector<uint16_t>{1, 2, 3, 4}, true);
    d->LineStatistics.Reset();
    EXPECT_EQ(d->LineStatistics.LineCount, 0u);
    EXPECT_EQ(d->LineStatistics.Rms, 0.0f);
    EXPECT_EQ(d->LineStatistics.DiodeChannels[3].Samples[0], 0.0f);
    EXPECT_EQ(d->LineStatistics.DiodeChannels[3].Maximum, 4);
    // The ring is not rewound: after the reset the next sample goes to slot 1.
    EXPECT_EQ(d->LineStatistics.DiodeChannels[3].Position, 1u);
}

TEST_F(StatisticsFixture, OneRecordPerSecondNewestFirst) {
    CVNQ::Detector* d = Make({1, 6, 2});  // R = 2
    d->DetectorTemperature = 31.5f;
    DiodeStatistics stats(d);  // without its thread: the passes are driven here
    // Three of the four slots get filled, by the passes at 5000, 6001 and 7002, and records[3] is
    // the one still unused.
    stats.Resize(4);
    stats.Pass(5000);  // the first pass closes a record at once
    // The two 900s are reference words: were they counted, the maximum below would be 900 instead
    // of 300.
    stats.AddLine(std::vector<uint16_t>{900, 900, 50, 100, 150, 100});   // mean 100
    stats.AddLine(std::vector<uint16_t>{900, 900, 300, 300, 300, 300});  // mean 300
    stats.Pass(5500);  // within the second: nothing
    stats.Pass(6001);
    stats.Pass(7002);  // a second without lines
    const auto records = stats.CopyResults();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Minimum, 0xFFFF);  // empty, newest
    EXPECT_EQ(records[0].Lines, 0u);
    EXPECT_EQ(records[1].Mean, 200);
    EXPECT_EQ(records[1].Lines, 2u);
    EXPECT_EQ(records[1].Minimum, 50);
    EXPECT_EQ(records[1].Maximum, 300);
    EXPECT_EQ(records[1].Range, 250);
    // The second line's own value. Taken over both lines together it would be sqrt((11250 + 90000)
    // / 2) = 225.
    EXPECT_FLOAT_EQ(records[1].Rms, 300.0f);
    EXPECT_FLOAT_EQ(records[1].DetectorTemperature, 31.5f);
    EXPECT_EQ(records[2].Lines, 0u);
    EXPECT_EQ(records[3].Lines, 0u);

    stats.AddLine(std::vector<uint16_t>{1, 1, 1, 1});
    // Drops both the pending line and the old records, and the next pass needs no full second:
    // 7003 comes 1 ms after the last closing.
    stats.Clear();
    stats.Pass(7003);  // a cleared statistic closes at once, and the second is empty
    for (const DiodeSecond& r : stats.CopyResults()) EXPECT_EQ(r.Minimum, 0xFFFF);
}

TEST_F(StatisticsFixture, DumpWritesTheArmedNumberOfLines) {
    testsupport::ScratchFolder scratch("probix-dump");
    CVNQ::Detector* d = Make({1, 4, 0});
    DiodeStatistics stats(d);
    stats.Resize(2);
    // The statistics take over the open file and close it themselves once the second line is
    // written.
    stats.StartDump(plat::OpenFile(scratch.SystemPath() + L"\\lines.txt", "wb"), 2);
    stats.AddLine(std::vector<uint16_t>{1, 2, 65535});
    stats.AddLine(std::vector<uint16_t>{4});
    stats.AddLine(std::vector<uint16_t>{5});  // the file is closed by now
    std::stringstream text;
    text << std::ifstream(scratch / "lines.txt").rdbuf();
    EXPECT_EQ(text.str(), "1,2,65535,\r\n4,\r\n");
}

}  // namespace
