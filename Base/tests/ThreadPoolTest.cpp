/*
 * Drives a thread pool through its life with real threads: start, submit, wait for idle, stop and
 * start again. Requests wrap lambdas, and atomic counters in the test body record their runs and
 * destructions. A gate request parks workers on an event, so that a test can pile up work behind
 * them, look at the blocked state and then let everything go. The lambdas refer to locals of the
 * test, so the pool has to be drained or stopped before those locals go away. The fixture empties
 * the recorded trace first, as some tests assert on what the pool logs.
 */
#include "Base/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "Base/Event.h"

namespace {

using namespace std::chrono_literals;

// Runs a function; counts its own destruction.
class FnRequest : public ThreadRequest {
public:
    // The counter may be null; otherwise it must outlive the request, because the destructor
    // writes to it.
    explicit FnRequest(std::function<void()> fn, std::atomic<int>* destroyed = nullptr)
        : fn_(std::move(fn)), destroyed_(destroyed) {}
    ~FnRequest() override {
        if (destroyed_) ++*destroyed_;
    }
    void Run(uint32_t) override { fn_(); }

private:
    std::function<void()> fn_;
    std::atomic<int>* destroyed_;
};

// Holds workers until the gate opens; counts the workers that are held.
struct Gate {
    ManualEvent open;
    std::atomic<int> held{0};
    // The request keeps a pointer to this gate, so the gate must outlive its run. One Set frees
    // all requests waiting here, which the tests with two of them rely on.
    ThreadRequest* Request() {
        return new FnRequest([this] {
            // Rises before the wait and never falls, so it counts arrivals, not workers still
            // waiting.
            ++held;
            open.Wait();
        });
    }
    // Until the workers have taken their gate requests, these still fill places in the queue;
    // tests that count queued requests call this first.
    void WaitHeld(int n) {
        EXPECT_TRUE(testsupport::Eventually([&] { return held.load() >= n; },
                                            std::to_string(n) + " workers held by the gate"));
    }
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
};

TEST_F(ThreadPoolTest, SubmitOnlyWhileStarted) {
    EXPECT_THROW(ThreadPool(2, 0), SemaphoreException);

    ThreadPool pool(2, 1000);
    std::atomic<int> destroyed{0};
    auto* request = new FnRequest([] {}, &destroyed);
    EXPECT_THROW(pool.Submit(request), ThreadPoolShutdownException);
    EXPECT_EQ(destroyed, 0);  // the caller keeps it
    pool.WaitUntilIdle();     // a fresh pool is idle

    EXPECT_EQ(pool.Start(), 2);
    EXPECT_EQ(pool.Start(), 2);
    EXPECT_EQ(pool.Submit(request), 0);
    pool.WaitUntilIdle();
    EXPECT_EQ(destroyed, 1);
    pool.Stop();
    EXPECT_FALSE(pool.IsStarted());
    // Refused like the first one, but never submitted again, so the test itself must delete it.
    auto* late = new FnRequest([] {});
    EXPECT_THROW(pool.Submit(late), ThreadPoolShutdownException);
    delete late;

    // A stopped pool starts again with a new set of workers.
    EXPECT_EQ(pool.Start(), 2);
    std::atomic<int> ran{0};
    pool.Submit(new FnRequest([&] { ++ran; }));
    pool.WaitUntilIdle();
    EXPECT_EQ(ran, 1);
    pool.Stop();
}

TEST_F(ThreadPoolTest, WaitUntilIdleWaitsForTheLastRequest) {
    ThreadPool pool(3, 1000);
    pool.Start();
    Gate gate;
    std::atomic<int> destroyed{0};
    pool.Submit(gate.Request());
    for (int i = 0; i < 10; ++i) pool.Submit(new FnRequest([] {}, &destroyed));
    // Waits on another thread so that this one can see it has not returned: two workers may finish
    // the ten short requests, but the gated one still runs.
    auto idle = std::async(std::launch::async, [&] { pool.WaitUntilIdle(); });
    EXPECT_EQ(idle.wait_for(50ms), std::future_status::timeout);
    gate.open.Set();
    idle.get();
    // Destructors have run by the time the pool is idle.
    EXPECT_EQ(destroyed, 10);
    pool.WaitUntilIdle();  // drained: returns at once
    pool.Stop();
}

TEST_F(ThreadPoolTest, OneWorkerRunsRequestsInSubmissionOrder) {
    ThreadPool pool(1, 1000);
    pool.Start();
    Gate gate;
    pool.Submit(gate.Request());
    // Needs no lock: the single worker does all the appending, and the test reads only after the
    // pool is idle.
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<int> maxConcurrent{0};
    for (int i = 0; i < 200; ++i) {
        pool.Submit(new FnRequest([&, i] {
            // A request running alone sees 1; one that overlapped another would see 2 and raise
            // the maximum.
            int now = ++concurrent;
            if (now > maxConcurrent) maxConcurrent = now;
            order.push_back(i);
            --concurrent;
        }));
    }
    gate.open.Set();
    pool.WaitUntilIdle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent, 1);
    pool.Stop();
}

TEST_F(ThreadPoolTest, StopRunsEveryQueuedRequest) {
    struct CountingPool : ThreadPool {
        using ThreadPool::ThreadPool;
        std::atomic<int> starts{0}, exits{0};
        void OnThreadStart(uint32_t) override { ++starts; }
        void OnThreadExit(uint32_t) override { ++exits; }
    };
    CountingPool pool(2, 1000);
    ASSERT_EQ(pool.Start(), 2);
    Gate gate;
    pool.Submit(gate.Request());
    pool.Submit(gate.Request());
    gate.WaitHeld(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) pool.Submit(new FnRequest([&] { ++ran; }));
    // Stop cannot finish while both workers are held, so it runs on its own thread and leaves this
    // one free to open the gate.
    auto stop = std::async(std::launch::async, [&] { pool.Stop(); });
    std::this_thread::sleep_for(30ms);  // the stop tokens are queued behind the requests
    gate.open.Set();
    stop.get();
    EXPECT_EQ(ran, 5);
    EXPECT_EQ(pool.starts, 2);
    EXPECT_EQ(pool.exits, 2);
    EXPECT_FALSE(testsupport::HasTraceContaining("WARNING"));
}

TEST_F(ThreadPoolTest, SubmitterBlocksWhileThousandRequestsWait) {
    ThreadPool pool(2, 1000);
    pool.Start();
    Gate gate;
    pool.Submit(gate.Request());
    pool.Submit(gate.Request());
    gate.WaitHeld(2);
    std::atomic<int> ran{0};
    // Both workers are parked, so these requests stay queued and fill it to the limit; the next
    // Submit has to wait for a place. 1000 queued and 1 blocked make the 1001 runs expected below.
    for (size_t i = 0; i < ThreadPool::QUEUE_LIMIT; ++i) pool.Submit(new FnRequest([&] { ++ran; }));
    auto blocked =
            std::async(std::launch::async, [&] { pool.Submit(new FnRequest([&] { ++ran; })); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    gate.open.Set();
    // The blocked Submit must get through before the idle wait, or the pool could be idle after
    // 1000 runs and the count be read too early.
    EXPECT_EQ(blocked.wait_for(testsupport::kWaitLimit), std::future_status::ready);
    pool.WaitUntilIdle();
    EXPECT_EQ(ran, 1001);
    pool.Stop();
}

TEST_F(ThreadPoolTest, ThrowingRequestIsLoggedAndCountedFinished) {
    ThreadPool pool(1, 1000);
    pool.Start();
    std::atomic<int> destroyed{0};
    // One exception derives from std::exception and one is a plain int. Either would end the
    // process if it left the worker's thread uncaught.
    pool.Submit(new FnRequest([] { throw std::runtime_error("x"); }, &destroyed));
    pool.Submit(new FnRequest([] { throw 42; }, &destroyed));
    std::atomic<int> ran{0};
    pool.Submit(new FnRequest([&] { ++ran; }, &destroyed));
    pool.WaitUntilIdle();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(ran, 1);  // the worker lives on
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: ThreadPool: thread exception!"), 2u);
    pool.Stop();
}

TEST_F(ThreadPoolTest, ManySubmittersStress) {
    ThreadPool pool(4, 1000);
    pool.Start();
    std::atomic<long> sum{0};
    std::atomic<long> expected{0};
    // Bounds the run on slow builds, so the expected sum is gathered along the way instead of
    // computed. Without the cut it is 3000 * (1+2+3+4+5+6) = 63000.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::vector<std::thread> submitters;
    for (int t = 0; t < 6; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
                pool.Submit(new FnRequest([&sum, t] { sum += t + 1; }));
                expected += t + 1;
            }
        });
    }
    // Idle is final only once nobody submits any more, so the join comes first.
    for (auto& s : submitters) s.join();
    pool.WaitUntilIdle();
    EXPECT_EQ(sum, expected);
    EXPECT_GT(expected, 0);
    pool.Stop();
    EXPECT_FALSE(testsupport::HasTraceContaining("ThreadPool"));
}

// Takes 10 s: a worker that does not end is given up, and coming back later is harmless.
TEST_F(ThreadPoolTest, StopGivesUpAWorkerAfterTenSeconds) {
    // Shared, because the worker outlives the pool and uses both through its request after the
    // block has ended.
    auto gate = std::make_shared<ManualEvent>();
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    {
        ThreadPool pool(1, 1000);
        pool.Start();
        struct Endless : ThreadRequest {
            std::shared_ptr<ManualEvent> gate;
            std::shared_ptr<std::atomic<int>> destroyed;
            ~Endless() override { ++*destroyed; }
            void Run(uint32_t) override { gate->Wait(); }
        };
        auto* r = new Endless;
        r->gate = gate;
        r->destroyed = destroyed;
        pool.Submit(r);
        auto t0 = std::chrono::steady_clock::now();
        pool.Stop();
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 9900ms);
        EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: forcing thread to terminate!"));
    }
    gate->Set();  // the pool is gone; the worker finishes its request and ends quietly
    testsupport::WaitUntil([&] { return *destroyed != 0; }, 2000ms, 1ms);
    // Exactly 1: 0 would mean the worker never finished its request, 2 that it was deleted twice.
    EXPECT_EQ(*destroyed, 1);
}

}  // namespace
