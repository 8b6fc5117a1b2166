// The tests' wait helper: it ends as soon as the state is there, gives up at its deadline, and
// its test framework form says what it waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/WaitUntil.h"

using namespace std::chrono_literals;

TEST(WaitUntil, SeesAStateAnotherThreadBringsAbout) {
    std::atomic<bool> done{false};
    std::thread other([&] { done = true; });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
    other.join();
    int asked = 0;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ++asked == 3; }, 60000));
    EXPECT_EQ(asked, 3);  // no further question once it was true
}

TEST(WaitUntil, GivesUpAtTheDeadlineAndAsksOnceMoreThere) {
    int asked = 0;
    EXPECT_FALSE(testsupport::WaitUntil([&] { return ++asked < 0; }, 20ms));
    EXPECT_GE(asked, 2);
    // A state that comes just as the time is up still counts.
    const auto end = std::chrono::steady_clock::now() + 20ms;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return std::chrono::steady_clock::now() >= end; },
                                       20ms, 50ms));
}

TEST(Eventually, NamesWhatItWaitedForWhenItTimesOut) {
    EXPECT_TRUE(testsupport::Eventually([] { return true; }, "nothing"));
    const ::testing::AssertionResult late =
            testsupport::Eventually([] { return false; }, "the lamp to light", 10ms);
    EXPECT_FALSE(late);
    EXPECT_EQ(std::string(late.message()), "timed out after 10 ms waiting for the lamp to light");
    // A wait whose every question costs the peer something asks once a step, no more.
    int asked = 0;
    EXPECT_FALSE(testsupport::Eventually([&] { return ++asked < 0; }, "a session", 60ms, 25ms));
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, 4);  // at 0, 25 and 50 ms, and once more at the deadline
}
