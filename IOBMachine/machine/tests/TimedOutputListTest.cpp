/*
 * Checks that TimedOutputList calls its callback for inserted switches at their due time and in
 * order, and that cleared ones are never called. Each test hands the list the free function
 * Record, which reaches the fixture's Recorder through g_recorder. The list is a local of the test
 * body, so it is destroyed before TearDown resets that pointer. The recorder's mutex guards the
 * data between callbacks and the checking test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/TimedOutputList.h"

namespace {

// Switches recorded with their time, and reference-counted outputs as the board keeps them.
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<int, bool>> switches;
    int counts[5] = {};
    bool level[5] = {};
    std::vector<std::pair<int, bool>> levelChanges;
};
Recorder* g_recorder = nullptr;

void Record(int output, bool on) {
    std::lock_guard<std::mutex> guard(g_recorder->lock);
    g_recorder->switches.emplace_back(output, on);
    g_recorder->counts[output] += on ? 1 : -1;
    // Counts nest: two ons and one off leave 1, so the level stays on and no level change is
    // recorded.
    const bool level = g_recorder->counts[output] != 0;
    if (level != g_recorder->level[output]) {
        g_recorder->level[output] = level;
        g_recorder->levelChanges.emplace_back(output, level);
    }
}

class TimedOutputListTest : public ::testing::Test {
protected:
    void SetUp() override { g_recorder = &recorder_; }
    void TearDown() override { g_recorder = nullptr; }

    // Times are in units of 10000 per millisecond, so 150 ms adds 1500000. The list's lock spans
    // both inserts and ArmNext, so the pair goes in as one step.
    void Pulse(TimedOutputList& list, int output, int delayMs, int durationMs) {
        const uint64_t on = TimedOutputList::Now() + static_cast<uint64_t>(delayMs) * 10000u;
        plat::CriticalSectionLock guard(list.Lock());
        list.Insert(on, output, true);
        list.Insert(on + static_cast<uint64_t>(durationMs) * 10000u, output, false);
        list.ArmNext();
    }
    bool WaitForSwitches(size_t n) {
        return testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(recorder_.lock);
            return recorder_.switches.size() >= n;
        });
    }

    Recorder recorder_;
};

TEST_F(TimedOutputListTest, PulseSwitchesOnAtOnceAndOffWhenDue) {
    TimedOutputList list(&Record);
    const auto start = std::chrono::steady_clock::now();
    Pulse(list, 2, 0, 150);
    {
        // The block ends before WaitForSwitches, which locks the same non-recursive mutex; holding
        // it on would deadlock.
        std::lock_guard<std::mutex> guard(recorder_.lock);
        ASSERT_EQ(recorder_.switches.size(), 1u);  // switched inside the call
        EXPECT_EQ(recorder_.switches[0], std::make_pair(2, true));
    }
    EXPECT_EQ(list.Size(), 1u);
    ASSERT_TRUE(WaitForSwitches(2));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Leaves 10 ms of slack below the 150 ms pulse for the difference between the two clocks.
    EXPECT_GE(elapsed, std::chrono::milliseconds(140));
    EXPECT_EQ(recorder_.switches[1], std::make_pair(2, false));
    EXPECT_EQ(list.Size(), 0u);
}

TEST_F(TimedOutputListTest, OverlappingPulsesKeepTheOutputOnUntilTheLastEnds) {
    TimedOutputList list(&Record);
    Pulse(list, 3, 0, 200);
    Pulse(list, 3, 50, 250);  // on at 50, off at 300
    Pulse(list, 1, 100, 0);   // on and off due together: stay in insertion order
    ASSERT_TRUE(WaitForSwitches(6));
    const std::vector<std::pair<int, bool>> expected = {{3, true},  {3, true},  {1, true},
                                                        {1, false}, {3, false}, {3, false}};
    EXPECT_EQ(recorder_.switches, expected);
    // Output 3 went on once and off once: the first pulse's end did not switch it off.
    const std::vector<std::pair<int, bool>> levels = {{3, true}, {1, true}, {1, false}, {3, false}};
    EXPECT_EQ(recorder_.levelChanges, levels);
}

TEST_F(TimedOutputListTest, ClearDropsPendingSwitches) {
    TimedOutputList list(&Record);
    Pulse(list, 4, 30, 30);
    EXPECT_EQ(list.Size(), 2u);
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    // Both switches would have been due by 60 ms, so 120 ms is enough to expose one that survived
    // Clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    std::lock_guard<std::mutex> guard(recorder_.lock);
    EXPECT_TRUE(recorder_.switches.empty());
}

}  // namespace
