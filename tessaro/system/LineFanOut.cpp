#include "tessaro/system/LineFanOut.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/simd/Simd.h"
#include "tessaro/system/Lane.h"

namespace {

// A spinning thread's pause between two looks at the finished lanes.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    simd::SpinPause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

LineFanOut::~LineFanOut() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

size_t LineFanOut::GetWorkerCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_.size();
}

void LineFanOut::Deliver(Lane* lane, const Block& b) {
    lane->OnLineData(b.low, b.high, b.count, b.positions, b.blockStatus, b.flags, b.sourceName,
                     b.barcode);
}

void LineFanOut::TakeLanes(uint32_t generation, const std::vector<Lane*>& lanes,
                           const Block& block) {
    uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (;;) {
        const size_t lane = size_t(ticket & 0xFFFF), count = size_t(ticket >> 16 & 0xFFFF);
        if (uint32_t(ticket >> 32) != generation || lane >= count) return;
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            continue;
        // The lane is this thread's: the hand-out cannot end before it is done.
        std::exception_ptr failure;
        try {
            Deliver(lanes[lane], block);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::lock_guard<std::mutex> guard(lock_);
            if (!failure_) failure_ = failure;
        }
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> guard(lock_);
            done_.notify_one();
            return;
        }
        ticket = ticket_.load(std::memory_order_acquire);
    }
}

void LineFanOut::Loop(uint32_t seen) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        const Block block = block_;
        const std::vector<Lane*>* lanes = lanes_;
        guard.unlock();
        TakeLanes(seen, *lanes, block);
        guard.lock();
    }
}

void LineFanOut::HandOut(const std::vector<Lane*>& lanes, const Block& block) {
    if (lanes.empty()) return;
    const size_t count = std::min(lanes.size(), kMostLanes);
    uint32_t generation = 0;
    bool workers = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // One worker per lane beyond the first, made on the first block that needs it.
        while (workers_.size() + 1 < count) {
            try {
                workers_.emplace_back([this, seen = generation_] { Loop(seen); });
            } catch (const std::system_error&) {
                break;  // this thread reads the lanes no worker takes
            }
        }
        block_ = block;
        lanes_ = &lanes;
        failure_ = nullptr;
        finished_.store(0, std::memory_order_relaxed);
        generation = ++generation_;
        ticket_.store(uint64_t(generation) << 32 | uint64_t(count) << 16,
                      std::memory_order_release);
        workers = !workers_.empty();
    }
    if (workers) work_.notify_all();
    TakeLanes(generation, lanes, block);
    // The lanes still being read were taken about when this thread took its own: wait for
    // them briefly before sleeping (a sleep and a wake cost more than they need, mostly).
    for (int spin = 0; spin < kSpins && finished_.load(std::memory_order_acquire) < count; ++spin)
        Relax();
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [&] { return finished_.load(std::memory_order_acquire) >= count; });
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}
