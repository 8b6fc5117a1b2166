// The helpers' bands on a real pool: every line done once whatever the workers do, the
// caller alone when no worker comes, and nothing left running after a run returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Base/ThreadPool.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/PoolBands.h"

namespace {

// Holds a worker until released.
class Blocker : public ThreadRequest {
public:
    Blocker(std::mutex& lock, std::condition_variable& changed, bool& release,
            std::atomic<int>& started)
        : lock_(lock), changed_(changed), release_(release), started_(started) {}
    void Run(uint32_t) override {
        ++started_;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return release_; });
    }

private:
    std::mutex& lock_;
    std::condition_variable& changed_;
    bool& release_;
    std::atomic<int>& started_;
};

// Each band marks its lines; every line of first..last must be marked once, by its band.
void ExpectEveryLineOnce(PoolBands& bands, int32_t count, int32_t first, int32_t last) {
    std::vector<std::atomic<int32_t>> marks(size_t(last) + 1);
    std::atomic<int32_t> bandsRun{0};
    bands.Run(count, first, last, [&](int32_t band, int32_t from, int32_t to) {
        ++bandsRun;
        EXPECT_GE(band, 0);
        EXPECT_LT(band, count);
        for (int32_t y = from; y <= to; ++y) marks[size_t(y)] += 1;
    });
    EXPECT_EQ(bandsRun.load(), count);
    for (int32_t y = 0; y <= last; ++y) ASSERT_EQ(marks[size_t(y)].load(), y >= first ? 1 : 0) << y;
}

TEST(PoolBands, EveryLineOnceOverManyRuns) {
    ThreadPool pool(4, 1000);
    pool.Start();
    PoolBands bands;
    bands.Attach(&pool, true, LineBands::MaxBands);
    EXPECT_EQ(bands.Count(4000), LineBands::MaxBands);
    EXPECT_EQ(bands.Count(100), 2);
    EXPECT_EQ(bands.Count(10), 1);
    std::mt19937 random(7);
    for (int run = 0; run < 300; ++run) {
        const int32_t first = int32_t(random() % 50), lines = 1 + int32_t(random() % 400);
        const int32_t count =
                std::min<int32_t>(1 + int32_t(random() % LineBands::MaxBands), lines);
        ExpectEveryLineOnce(bands, count, first, first + lines - 1);
    }
    // Limited to the processors there are, or not split at all.
    bands.Attach(&pool, true, 2);
    EXPECT_EQ(bands.Count(4000), 2);
    bands.Attach(&pool, false, LineBands::MaxBands);
    EXPECT_EQ(bands.Count(4000), 1);
    pool.Stop();
}

TEST(PoolBands, CallerDoesAllWhenNoWorkerComesAndNestedRunsStayInline) {
    ThreadPool pool(2, 1000);
    pool.Start();
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i) pool.Submit(new Blocker(lock, changed, release, started));
    while (started.load() < 2) std::this_thread::yield();
    PoolBands bands;
    bands.Attach(&pool, true, LineBands::MaxBands);
    // Both workers busy: the run must not wait for them.
    const std::thread::id caller = std::this_thread::get_id();
    bool allHere = true;
    bands.Run(LineBands::MaxBands, 0, 399, [&](int32_t, int32_t, int32_t) {
        allHere &= std::this_thread::get_id() == caller;
        // A band that asks for bands again does its lines itself.
        EXPECT_EQ(bands.Count(4000), 1);
        int32_t inner = 0;
        bands.Run(3, 0, 9, [&](int32_t band, int32_t from, int32_t to) {
            EXPECT_EQ(band, 0);
            inner += to - from + 1;
        });
        EXPECT_EQ(inner, 10);
    });
    EXPECT_TRUE(allHere);
    // The requests queued behind the blockers serve a later run, or none: every line once.
    for (int run = 0; run < 20; ++run) ExpectEveryLineOnce(bands, LineBands::MaxBands, 0, 999);
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    changed.notify_all();
    for (int run = 0; run < 20; ++run) ExpectEveryLineOnce(bands, LineBands::MaxBands, 0, 999);
    pool.WaitUntilIdle();
    pool.Stop();
}

TEST(PoolBands, AFailingBandIsRethrownAfterEveryBandEnded) {
    ThreadPool pool(3, 1000);
    pool.Start();
    PoolBands bands;
    bands.Attach(&pool, true, LineBands::MaxBands);
    std::atomic<int32_t> ended{0};
    EXPECT_THROW(bands.Run(LineBands::MaxBands, 0, 399,
                           [&](int32_t band, int32_t, int32_t) {
                               if (band == 1) throw std::runtime_error("band");
                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                               ++ended;
                           }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), LineBands::MaxBands - 1);
    ExpectEveryLineOnce(bands, LineBands::MaxBands, 0, 99);
    // A stopped pool: the caller does every band.
    pool.Stop();
    ExpectEveryLineOnce(bands, LineBands::MaxBands, 0, 99);
}

}  // namespace
