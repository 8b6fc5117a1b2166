#include <gtest/gtest.h>

#include "XP-Driver/KXTavoDll/LoadGenerator.h"

using loadgen::Generation;

namespace {

struct Case {
    Generation generation;
    int lineTime, clock, sampling, boards;
    double micros;
    int cycle0[3], cycle1[3], cycle2[3], cycle3[3];  // counts
    bool unreachable;
};

TEST(LoadGenerator, WorkedExamplesAndLimits) {
    const Case cases[] = {
            // 8 MHz, 800 kHz, 5 boards, 1500 us: h 37, t2 = t3 = 6 (second), h 32, t2 = t3 = 176 (third).
            {Generation::Second,
             1500,
             8,
             800,
             5,
             1500,
             {4, 22, 15},
             {320, 22, 15},
             {1, 3, 3},
             {1, 3, 3},
             false},
            {Generation::Third,
             1500,
             8,
             800,
             5,
             1500,
             {4, 17, 15},
             {360, 17, 15},
             {1, 88, 88},
             {1, 88, 88},
             false},
            // Shorter than the shortest line: the minimum, cycles 2 and 3 as they started.
            {Generation::Second,
             300,
             8,
             800,
             5,
             689,
             {4, 9, 8},
             {320, 9, 8},
             {1, 8, 8},
             {1, 1, 1},
             true},
            // LPH held at 1024: the line time is the one of the counts programmed, not 10000 us.
            {Generation::Second,
             10000,
             16,
             800,
             1,
             4419.75,
             {4, 1024, 15},
             {64, 1024, 15},
             {1, 16, 16},
             {1, 16, 16},
             false},
    };
    for (const Case& c : cases) {
        loadgen::Timing t{};
        ASSERT_TRUE(loadgen::Calculate(c.generation, c.lineTime, c.clock, c.sampling, c.boards, 0,
                                       0, t));
        EXPECT_NEAR(t.seconds * 1e6, c.micros, 1e-6) << c.lineTime;
        EXPECT_EQ(t.unreachable, c.unreachable);
        const int* expected[4] = {c.cycle0, c.cycle1, c.cycle2, c.cycle3};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(t.cycles[k].ldCnt, expected[k][0]) << c.lineTime << " cycle " << k;
            EXPECT_EQ(t.cycles[k].lph, expected[k][1]) << c.lineTime << " cycle " << k;
            EXPECT_EQ(t.cycles[k].lpl, expected[k][2]) << c.lineTime << " cycle " << k;
        }
    }
    loadgen::Timing t{};
    EXPECT_FALSE(loadgen::Calculate(Generation::Third, 1500, 10, 800, 5, 0, 0, t));
    // Double pixels or dual energy double the pulses of cycle 1.
    ASSERT_TRUE(loadgen::Calculate(Generation::Third, 1500, 8, 800, 5, 0, 1, t));
    EXPECT_EQ(t.cycles[1].ldCnt, 5 * 128 + 40);
}

}  // namespace
