// A round trip between two threads (set, wait, set back, wait) through auto-reset events,
// while idle threads wait on events of their own, against the same round trip through two
// mutex+deque+condition-variable queues in the same run. Counters: "us_per_trip" (events),
// "queue_us_per_trip" (queues), "vs_queue" = events / queues.
#include "bench/support/PeerQueue.h"
#include "bench/support/SideBySide.h"
#include "platform/sync/Sync.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kTripsPerBatch = 200;

// Threads that wait, each on its own event, until the end of the benchmark.
class IdleWaiters {
public:
    explicit IdleWaiters(int n) {
        for (int i = 0; i < n; ++i) {
            events_.push_back(std::make_unique<plat::EventObject>(true, false));
            plat::EventObject* e = events_.back().get();
            threads_.emplace_back([e] { e->Wait(); });
        }
        for (auto& e : events_)
            while (e->WaiterCount() == 0) std::this_thread::yield();
    }
    ~IdleWaiters() {
        for (auto& e : events_) e->Set();
        for (auto& t : threads_) t.join();
    }

private:
    std::vector<std::unique_ptr<plat::EventObject>> events_;
    std::vector<std::thread> threads_;
};

void BM_HandOff(benchmark::State& state) {
    IdleWaiters idle(static_cast<int>(state.range(0)));

    plat::EventObject ping(false, false), pong(false, false), stop(true, false);
    std::thread partner([&] {
        plat::Waitable* objs[] = {&stop, &ping};
        while (plat::WaitForMultiple(objs, 2, plat::INFINITE_WAIT) == plat::WAIT_OBJECT_0 + 1)
            pong.Set();
    });
    PeerQueue<int> qping, qpong;
    std::thread peerPartner([&] {
        for (int v; (v = qping.Pop()) >= 0;) qpong.Push(v);
    });
    auto ours = [&] {
        for (int i = 0; i < kTripsPerBatch; ++i) {
            ping.Set();
            pong.Wait();
        }
    };
    auto peer = [&] {
        for (int i = 0; i < kTripsPerBatch; ++i) {
            qping.Push(i);
            benchmark::DoNotOptimize(qpong.Pop());
        }
    };
    ours();  // warm-up: both threads have their wake data
    peer();

    SideBySide run;
    run.Run(state, ours, peer);
    stop.Set();
    qping.Push(-1);
    partner.join();
    peerPartner.join();

    const double trips = static_cast<double>(state.iterations()) * kTripsPerBatch;
    state.counters["us_per_trip"] = run.oursSeconds / trips * 1e6;
    state.counters["queue_us_per_trip"] = run.peerSeconds / trips * 1e6;
    run.Report(state, "queue", true);
}
BENCHMARK(BM_HandOff)
        ->ArgName("idle")
        ->Arg(0)
        ->Arg(8)
        ->Arg(32)
        ->UseManualTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMicrosecond);

}  // namespace
