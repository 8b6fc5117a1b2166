#include "Base/testsupport/WaitUntil.h"
#include "platform/sync/Sync.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace plat;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::WaitUntil;
}  // namespace

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection cs;
    cs.Enter();
    {
        CriticalSectionLock again(cs);  // same thread enters twice
        std::thread other([&] { EXPECT_FALSE(cs.TryEnter()); });
        other.join();
    }
    cs.Leave();
    std::thread other([&] {
        ASSERT_TRUE(cs.TryEnter());
        cs.Leave();
    });
    other.join();
}

// Many threads taking the section, nested, for a plain counter: no increment is lost and
// sleepers are woken when it is left.
TEST(CriticalSection, ContendedThreadsLoseNoUpdate) {
    constexpr int kThreads = 8, kRounds = 20000;
    CriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CriticalSectionLock outer(cs);
                CriticalSectionLock inner(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

TEST(Event, ManualStaysSetAutoIsConsumedByOneWait) {
    EventObject manual(true, false);
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT_RESULT);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT_RESULT);

    EventObject autoReset(false, true);
    EXPECT_EQ(autoReset.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoReset.Wait(0), WAIT_TIMEOUT_RESULT);
    EXPECT_FALSE(autoReset.IsSet());
}

TEST(Event, WaitTimesOutAfterItsTimeAndWakesOnSet) {
    EventObject ev(false, false);
    const auto t0 = Clock::now();
    EXPECT_EQ(ev.Wait(50), WAIT_TIMEOUT_RESULT);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ev.Set();
    });
    EXPECT_EQ(ev.Wait(INFINITE_WAIT), WAIT_OBJECT_0);
    setter.join();
}

TEST(WaitForMultiple, FirstSignalledInArgumentOrderWinsAndOnlyItIsConsumed) {
    struct Case {
        bool manual0, manual1;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        EventObject e0(c.manual0, true), e1(c.manual1, true);
        Waitable* objs[] = {&e0, &e1};
        EXPECT_EQ(WaitForMultiple(objs, 2, 0), WAIT_OBJECT_0);
        EXPECT_EQ(e0.IsSet(), c.manual0);  // an auto-reset winner is consumed
        EXPECT_TRUE(e1.IsSet());           // the loser is left as it was
    }

    // Semaphores follow the same rule.
    SemaphoreObject s0(1, 5), s1(2, 5);
    Waitable* objs[] = {&s1, &s0};
    EXPECT_EQ(WaitForMultiple(objs, 2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultiple(objs, 2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultiple(objs, 2, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultiple(objs, 2, 20), WAIT_TIMEOUT_RESULT);

    EXPECT_EQ(WaitForMultiple(nullptr, 0, 0), WAIT_FAILED_RESULT);
}

TEST(WaitForMultiple, WakesForALaterSignalOfAnyObject) {
    EventObject e0(false, false), e1(false, false);
    Waitable* objs[] = {&e0, &e1};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e1.Set();
    });
    EXPECT_EQ(WaitForMultiple(objs, 2, 5000), WAIT_OBJECT_0 + 1);
    setter.join();
    EXPECT_FALSE(e1.IsSet());
}

TEST(Semaphore, CountsAndRefusesReleasePastMaximum) {
    SemaphoreObject sem(0, 3);
    EXPECT_EQ(sem.Wait(0), WAIT_TIMEOUT_RESULT);
    long previous = -1;
    EXPECT_TRUE(sem.Release(2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(sem.Release(2, &previous));  // 4 > 3: refused, count unchanged
    EXPECT_FALSE(sem.Release(0));
    EXPECT_TRUE(sem.Release(1, &previous));
    EXPECT_EQ(previous, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sem.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(sem.Wait(0), WAIT_TIMEOUT_RESULT);

    EXPECT_THROW(SemaphoreObject(4, 3), std::invalid_argument);
    EXPECT_THROW(SemaphoreObject(0, 0), std::invalid_argument);
}

TEST(Timer, PeriodicFiresSeveralTimesAndStops) {
    std::atomic<int> calls{0};
    Timer timer;
    timer.Start(0, 5, [&] { ++calls; });
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(WaitUntil([&] { return calls >= 4; }));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, after);
}

TEST(Timer, OneShotFiresOnceAndStopFromItsCallbackIsSafe) {
    std::atomic<int> calls{0};
    Timer once;
    once.Start(5, 0, [&] { ++calls; });
    EXPECT_TRUE(WaitUntil([&] { return calls == 1 && !once.IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);

    std::atomic<int> selfCalls{0};
    Timer self;
    self.Start(0, 1, [&] {
        if (++selfCalls == 3) self.Stop();
    });
    EXPECT_TRUE(WaitUntil([&] { return !self.IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(selfCalls, 3);

    // A one-shot timer restarted from its own callback keeps going.
    std::atomic<int> restarts{0};
    Timer chain;
    std::function<void()> again = [&] {
        if (++restarts < 3) chain.Start(1, 0, again);
    };
    chain.Start(1, 0, again);
    EXPECT_TRUE(WaitUntil([&] { return restarts == 3 && !chain.IsRunning(); }));
}

// A callback that stops its own run and then goes on (a reject bin's lock that settles before
// its last check) must be waited for by a Stop from elsewhere: the owner's destructor follows
// that Stop and would free what the callback still uses.
TEST(Timer, StopFromElsewhereWaitsForACallbackThatStoppedItself) {
    std::atomic<bool> stopped{false}, done{false};
    Timer timer;
    timer.Start(0, 0, [&] {
        timer.Stop();  // from its own callback: does not wait
        stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
    timer.Stop();
    EXPECT_TRUE(done);
}

// A callback that restarts its timer at once races the start that created it: the restart
// must replace the run it was called from, never be lost to that start.
TEST(Timer, ImmediateRestartFromItsCallbackIsNeverLost) {
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> restarts{0};
        Timer chain;
        std::function<void()> again = [&] {
            if (++restarts < 4) chain.Start(0, 0, again);
        };
        chain.Start(0, 0, again);
        ASSERT_TRUE(WaitUntil([&] { return restarts == 4 && !chain.IsRunning(); }))
                << "round " << round << ", restarts " << restarts;
    }
}

TEST(WaitableTimer, SignalsWhenDueUntilReset) {
    WaitableTimer timer;
    // Not yet due: judged only when this thread was not held up past the due time itself
    // (a loaded machine took 10 ms between the two calls).
    const auto started = std::chrono::steady_clock::now();
    timer.Start(200);
    const auto early = timer.Wait(0);
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(200)) {
        EXPECT_EQ(early, WAIT_TIMEOUT_RESULT);
    }
    EXPECT_EQ(timer.Wait(5000), WAIT_OBJECT_0);
    EXPECT_EQ(timer.Wait(0), WAIT_OBJECT_0);  // manual reset
    timer.Reset();
    EXPECT_EQ(timer.Wait(0), WAIT_TIMEOUT_RESULT);
    timer.Start(10000);
    timer.Cancel();
    EXPECT_EQ(timer.Wait(20), WAIT_TIMEOUT_RESULT);
}

// A restart while the old run's call is under way: the new start stays unsignalled until
// its own due time. The shared wait lock, held here, keeps the old call waiting until the
// restart has begun.
TEST(WaitableTimer, RestartIsNotSignalledByTheOldRun) {
    WaitableTimer timer;
    timer.Start(50);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        WaitLock lock;
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the old call comes at 50
    });
    while (!held) std::this_thread::yield();
    timer.Start(100000);
    holder.join();
    EXPECT_EQ(timer.Wait(0), WAIT_TIMEOUT_RESULT);
}

TEST(Thread, SuspendedDoesNotRunUntilResume) {
    std::atomic<bool> ran{false};
    uint32_t seenId = 0;
    Thread t;
    ASSERT_TRUE(t.Create(
            [&] {
                ran = true;
                seenId = GetCurrentThreadId();
                return 7u;
            },
            true));
    EXPECT_FALSE(t.Create([] { return 0u; }));  // one thread per object
    EXPECT_EQ(t.Join(30), WAIT_TIMEOUT_RESULT);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t.Running());
    EXPECT_EQ(t.ExitCode(), STILL_ACTIVE_CODE);
    t.Resume();
    EXPECT_EQ(t.Join(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.ExitCode(), 7u);
    EXPECT_EQ(seenId, t.Id());
    EXPECT_NE(t.Id(), GetCurrentThreadId());
    EXPECT_EQ(t.EndedEvent().Wait(0), WAIT_OBJECT_0);
}

TEST(Thread, JoinTimesOutThenSucceeds) {
    EventObject go(true, false);
    Thread t;
    ASSERT_TRUE(t.Create([&] { return go.Wait() == WAIT_OBJECT_0 ? 0u : 1u; }));
    EXPECT_EQ(t.Join(20), WAIT_TIMEOUT_RESULT);
    go.Set();
    EXPECT_EQ(t.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(t.ExitCode(), 0u);

    Thread never;
    EXPECT_EQ(never.Join(0), WAIT_FAILED_RESULT);
}

TEST(Thread, AbandonedSuspendedThreadNeverRunsItsBody) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        Thread t;
        ASSERT_TRUE(t.Create(
                [ran] {
                    *ran = true;
                    return 0u;
                },
                true));
        t.Abandon();
        EXPECT_EQ(t.Join(5000), WAIT_OBJECT_0);
    }
    {
        Thread dropped;  // destroyed while suspended: ends without running
        ASSERT_TRUE(dropped.Create(
                [ran] {
                    *ran = true;
                    return 0u;
                },
                true));
    }
    EXPECT_FALSE(*ran);
}

TEST(Thread, IdsAreUniqueAndNamePriorityAreRecordedPerThread) {
    std::vector<std::unique_ptr<Thread>> threads;
    std::vector<uint32_t> ids(8);
    for (int i = 0; i < 8; ++i) {
        threads.push_back(std::make_unique<Thread>());
        ASSERT_TRUE(threads.back()->Create([&ids, i] {
            ids[i] = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), ids[i]);  // stable
            SetCurrentThreadName("worker");
            SetCurrentThreadPriority(THREAD_PRIORITY_HIGHEST);
            return 0u;
        }));
    }
    for (auto& t : threads) EXPECT_EQ(t->Join(5000), WAIT_OBJECT_0);
    std::set<uint32_t> unique(ids.begin(), ids.end());
    unique.insert(GetCurrentThreadId());
    EXPECT_EQ(unique.size(), 9u);
    EXPECT_EQ(unique.count(0), 0u);
    EXPECT_EQ(threads[0]->Name(), "worker");
    EXPECT_EQ(threads[0]->Priority(), THREAD_PRIORITY_HIGHEST);

    SetCurrentThreadName("main");
    EXPECT_EQ(GetCurrentThreadName(), "main");

    // Below normal and lowest lower the calling thread's nice value, and only its own; higher
    // levels are only recorded.
    const int ownNice = getpriority(PRIO_PROCESS, 0);
    const std::pair<int, int> levels[] = {{THREAD_PRIORITY_BELOW_NORMAL, 5},
                                          {THREAD_PRIORITY_LOWEST, 10},
                                          {THREAD_PRIORITY_TIME_CRITICAL, ownNice}};
    for (const auto& [level, nice] : levels) {
        int seen = -100, recorded = 0;
        std::thread lowered([&, level = level] {
            SetCurrentThreadPriority(level);
            recorded = GetCurrentThreadPriority();
            seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        });
        lowered.join();
        EXPECT_EQ(recorded, level);
        EXPECT_EQ(seen, std::max(nice, ownNice)) << level;
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), ownNice);

    Thread t;
    t.SetName("named");
    t.SetPriority(THREAD_PRIORITY_LOWEST);
    std::string seenName;
    int seenPriority = 0;
    ASSERT_TRUE(t.Create([&] {
        seenName = GetCurrentThreadName();
        seenPriority = GetCurrentThreadPriority();
        return 0u;
    }));
    EXPECT_EQ(t.Join(5000), WAIT_OBJECT_0);
    EXPECT_EQ(seenName, "named");
    EXPECT_EQ(seenPriority, THREAD_PRIORITY_LOWEST);
}

// Producers and consumers on a semaphore, a stop event and auto-reset ping-pong events
// for about a second: every unit released is taken exactly once, nothing hangs.
TEST(SyncStress, ProducersConsumersAndPingPong) {
    constexpr int kProducers = 4, kConsumers = 4;
    SemaphoreObject items(0, 1000);
    EventObject stop(true, false);
    std::atomic<long> produced{0}, consumed{0};
    std::atomic<bool> producing{true};

    std::vector<std::thread> threads;
    for (int i = 0; i < kProducers; ++i)
        threads.emplace_back([&] {
            while (producing) {
                if (items.Release(1))
                    ++produced;
                else
                    std::this_thread::yield();
            }
        });
    for (int i = 0; i < kConsumers; ++i)
        threads.emplace_back([&] {
            Waitable* objs[] = {&stop, &items};
            for (;;) {
                const uint32_t r = WaitForMultiple(objs, 2, 1000);
                if (r == WAIT_OBJECT_0 + 1)
                    ++consumed;
                else if (r == WAIT_OBJECT_0)
                    break;
            }
        });

    EventObject ping(false, false), pong(false, false);
    std::atomic<long> rounds{0};
    std::thread ponger([&] {
        Waitable* objs[] = {&stop, &ping};
        while (WaitForMultiple(objs, 2, INFINITE_WAIT) == WAIT_OBJECT_0 + 1) pong.Set();
    });
    // A second, and on until both sides have had their turns (a loaded machine is slow).
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    const auto limit = Clock::now() + testsupport::kWaitLimit;
    while (Clock::now() < end || ((rounds <= 10 || produced == 0) && Clock::now() < limit)) {
        ping.Set();
        ASSERT_EQ(pong.Wait(uint32_t(testsupport::kWaitLimit.count())), WAIT_OBJECT_0) << "the pong";
        ++rounds;
    }

    producing = false;
    for (int i = 0; i < kProducers; ++i) threads[i].join();
    // Let the consumers drain, then stop them (stop comes first in their wait).
    ASSERT_TRUE(WaitUntil([&] { return consumed == produced; }))
            << "timed out waiting for the consumers to take every item (" << consumed.load()
            << " of " << produced.load() << ")";
    stop.Set();
    for (size_t i = kProducers; i < threads.size(); ++i) threads[i].join();
    ponger.join();
    EXPECT_EQ(consumed.load(), produced.load());
    EXPECT_EQ(items.Wait(0), WAIT_TIMEOUT_RESULT);
    EXPECT_GT(produced.load(), 0) << "timed out waiting for a produced item";
    EXPECT_GT(rounds.load(), 10) << "timed out waiting for eleven ping-pong rounds";
}

// Runs a signal on whatever object is handed to it, on its own thread.
class Signaller {
public:
    explicit Signaller(std::function<void(Waitable&)> signal)
        : signal_(std::move(signal)), thread_([this] { Run(); }) {}
    ~Signaller() {
        done_ = true;
        thread_.join();
    }
    void Hand(Waitable& w) { slot_ = &w; }

private:
    void Run() {
        for (;;) {
            if (Waitable* w = slot_.exchange(nullptr))
                signal_(*w);
            else if (done_)
                return;
            else
                std::this_thread::yield();
        }
    }
    std::function<void(Waitable&)> signal_;
    std::atomic<Waitable*> slot_{nullptr};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A waiter may destroy the object it waited on the moment its wait returns, while the
// signalling thread is still inside its call. Objects live on the heap so that the address
// sanitizer sees any touch after the free.
TEST(SyncLifetime, WaiterDestroysTheObjectAsSoonAsItsWaitReturns) {
    constexpr int kRounds = 10000;
    const auto setEvent = [](Waitable& w) { static_cast<EventObject&>(w).Set(); };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Waitable>()> make;
        std::function<void(Waitable&)> signal;
    };
    const Case cases[] = {
            {"auto-reset event", [] { return std::make_unique<EventObject>(false, false); },
             setEvent},
            {"manual-reset event", [] { return std::make_unique<EventObject>(true, false); },
             setEvent},
            {"semaphore", [] { return std::make_unique<SemaphoreObject>(0, 1); },
             [](Waitable& w) { static_cast<SemaphoreObject&>(w).Release(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signaller signaller(c.signal);
        for (int i = 0; i < kRounds; ++i) {
            std::unique_ptr<Waitable> w = c.make();
            signaller.Hand(*w);
            ASSERT_EQ(w->Wait(10000), WAIT_OBJECT_0);
        }
    }

    // A waitable timer signals from its own thread; destroying it ends that thread. Each
    // round starts a thread, so the rounds are shared by a few waiters.
    constexpr int kTimerWaiters = 4;
    std::vector<std::thread> timerWaiters;
    std::atomic<int> timerRounds{0};
    for (int t = 0; t < kTimerWaiters; ++t)
        timerWaiters.emplace_back([&] {
            for (int i = 0; i < kRounds / kTimerWaiters; ++i) {
                auto timer = std::make_unique<WaitableTimer>();
                timer->Start(0);
                if (timer->Wait(10000) != WAIT_OBJECT_0) return;
                ++timerRounds;
            }
        });
    for (auto& t : timerWaiters) t.join();
    EXPECT_EQ(timerRounds.load(), kRounds);

    // A wait on several objects, all destroyed at once when it returns.
    Signaller signaller(setEvent);
    for (int i = 0; i < kRounds; ++i) {
        auto e0 = std::make_unique<EventObject>(false, false);
        auto e1 = std::make_unique<EventObject>(false, false);
        Waitable* objs[] = {e0.get(), e1.get()};
        signaller.Hand(*objs[i % 2]);
        ASSERT_EQ(WaitForMultiple(objs, 2, 10000), WAIT_OBJECT_0 + static_cast<uint32_t>(i % 2));
    }
}

// A signal wakes only the threads waiting on its object: 64 threads each wait on their own
// event while one of them is signalled 1,000 times.
TEST(WaitLists, ASignalWakesOnlyTheWaitersOfItsObject) {
    constexpr int kThreads = 64, kSignals = 1000;
    std::vector<std::unique_ptr<EventObject>> events;
    for (int i = 0; i < kThreads; ++i)
        events.push_back(std::make_unique<EventObject>(false, false));
    std::vector<uint64_t> wakeUps(kThreads, 0);
    EventObject ack(false, false);
    std::atomic<int> asleep{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const int rounds = i == 0 ? kSignals : 1;
            for (int r = 0; r < rounds; ++r) {
                if (r == 0) ++asleep;
                ASSERT_EQ(events[i]->Wait(20000), WAIT_OBJECT_0);
                if (i == 0) ack.Set();
            }
            wakeUps[i] = CurrentThreadWakeUps();
        });
    ASSERT_TRUE(WaitUntil([&] {
        if (asleep < kThreads) return false;
        for (auto& e : events)
            if (e->WaiterCount() != 1) return false;
        return true;
    }));
    for (int s = 0; s < kSignals; ++s) {
        events[0]->Set();
        ASSERT_EQ(ack.Wait(20000), WAIT_OBJECT_0);
    }
    for (int i = 1; i < kThreads; ++i) events[i]->Set();
    for (auto& t : threads) t.join();
    EXPECT_LE(wakeUps[0], static_cast<uint64_t>(kSignals));
    EXPECT_GE(wakeUps[0], 1u);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(wakeUps[i], 1u) << "thread " << i;
}

// Whatever set of objects is signalled when a wait on three looks, the first in argument
// order is taken and the rest stay as they are; a sleeping waiter takes the first signal.
TEST(WaitLists, WaitOnThreeAnswersTheFirstSignalledInArgumentOrder) {
    for (int mask = 1; mask < 8; ++mask) {
        EventObject e[3] = {{false, false}, {false, false}, {false, false}};
        for (int i = 0; i < 3; ++i)
            if (mask & (1 << i)) e[i].Set();
        Waitable* objs[] = {&e[0], &e[1], &e[2]};
        const int first = mask & 1 ? 0 : mask & 2 ? 1 : 2;
        EXPECT_EQ(WaitForMultiple(objs, 3, 1000), WAIT_OBJECT_0 + static_cast<uint32_t>(first));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(e[i].IsSet(), i != first && (mask & (1 << i)) != 0) << mask << " " << i;
    }

    EventObject e0(false, false), e1(false, false), e2(false, false);
    Waitable* objs[] = {&e0, &e1, &e2};
    std::thread setter([&] {
        ASSERT_TRUE(WaitUntil([&] { return e2.WaiterCount() == 1; }));
        e2.Set();
        e0.Set();  // comes after the wait was answered
    });
    EXPECT_EQ(WaitForMultiple(objs, 3, 20000), WAIT_OBJECT_0 + 2);
    setter.join();
    EXPECT_FALSE(e2.IsSet());
    EXPECT_TRUE(e0.IsSet());
    for (Waitable* o : objs) EXPECT_EQ(o->WaiterCount(), 0u);
}

// Each set of an auto-reset event releases exactly one of its waiters; a semaphore releases
// as many as it counts.
TEST(WaitLists, AutoResetEventReleasesOneWaiterPerSetAndSemaphoresCount) {
    constexpr int kWaiters = 8;
    EventObject ev(false, false);
    SemaphoreObject sem(0, kWaiters);
    for (Waitable* w : {static_cast<Waitable*>(&ev), static_cast<Waitable*>(&sem)}) {
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&] {
                ASSERT_EQ(w->Wait(20000), WAIT_OBJECT_0);
                ++released;
            });
        ASSERT_TRUE(WaitUntil([&] { return w->WaiterCount() == kWaiters; }));
        if (w == &ev) {
            for (int i = 1; i <= kWaiters; ++i) {
                ev.Set();
                ASSERT_TRUE(WaitUntil([&] { return released == i; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(released.load(), i);
                EXPECT_FALSE(ev.IsSet());  // the set went to a waiter
            }
        } else {
            ASSERT_TRUE(sem.Release(3));
            ASSERT_TRUE(WaitUntil([&] { return released == 3; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(released.load(), 3);
            ASSERT_TRUE(sem.Release(kWaiters - 3));
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_EQ(w->Wait(0), WAIT_TIMEOUT_RESULT);
    }
}

// Time-outs racing with signals, on waits of one and of several objects: every unit of a
// semaphore is taken exactly once and no wait leaves a block on any object.
TEST(WaitLists, TimedOutWaitsLeaveNoBlockBehind) {
    constexpr int kThreads = 8, kWaitsEach = 1250;  // 10,000 timed waits
    EventObject ev(false, false), manual(true, false);
    SemaphoreObject sem(0, 1000000);
    std::atomic<bool> stop{false};
    std::atomic<long> released{0}, taken{0};
    std::thread signaller([&] {
        for (int i = 0; !stop; ++i) {
            if (sem.Release(1)) ++released;
            if (i % 3 == 0) ev.Set();
            if (i % 7 == 0) manual.Set();
            if (i % 7 == 3) manual.Reset();
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Waitable* objs[] = {&ev, &sem};
            for (int i = 0; i < kWaitsEach; ++i) {
                const uint32_t r = t % 2 ? sem.Wait(1) : WaitForMultiple(objs, 2, 1);
                if ((t % 2 && r == WAIT_OBJECT_0) || (t % 2 == 0 && r == WAIT_OBJECT_0 + 1))
                    ++taken;
                if (t == 0 && i % 10 == 0) manual.Wait(1);
            }
        });
    for (auto& t : threads) t.join();
    stop = true;
    signaller.join();
    while (sem.Wait(0) == WAIT_OBJECT_0) ++taken;
    EXPECT_EQ(taken.load(), released.load());
    for (Waitable* o : {static_cast<Waitable*>(&ev), static_cast<Waitable*>(&manual),
                        static_cast<Waitable*>(&sem)})
        EXPECT_EQ(o->WaiterCount(), 0u);
}

// Due timers are called in order of their due time; a killed one is never called, and
// killing never waits for a call under way (the call here waits for the killer).
TEST(CallbackTimers, CallInOrderAndKillWithoutWaiting) {
    std::mutex seenMutex;
    std::vector<int> seen;
    plat::EventObject inCall(true, false), release(true, false);
    plat::CallbackTimers timers([&](int id) {
        {
            std::lock_guard<std::mutex> guard(seenMutex);
            seen.push_back(id);
        }
        inCall.Set();
        release.Wait();
    });
    const int late = timers.Set(60);
    const int early = timers.Set(0);
    const int killed = timers.Set(30);
    ASSERT_TRUE(late && early && killed);
    EXPECT_EQ(inCall.Wait(5000), plat::WAIT_OBJECT_0);
    timers.Kill(killed);  // returns while the call of `early` still waits
    release.Set();
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(seenMutex);
        return seen.size() >= 2;
    })) << "timed out waiting for the second call";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and the killed one never
    std::lock_guard<std::mutex> guard(seenMutex);
    EXPECT_EQ(seen, (std::vector<int>{early, late}));
}
