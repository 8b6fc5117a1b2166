#include "tessaro/nodes/filters/PoolBands.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "Base/ThreadPool.h"

namespace {
constexpr auto kNoWork = [](int32_t, int32_t, int32_t) {};
}  // namespace

// One run's bands are handed out through a ticket: the run's number, its band count and the
// next band to take. A worker takes bands of whichever run is on when it comes (a request
// queued behind other work serves a later run, or none), so the state outlives every run and
// is made once, and a run asks for no more workers than are already on their way.
struct PoolBands::Team {
    static constexpr uint64_t Ticket(uint32_t run, int32_t count, int32_t next) {
        return uint64_t(run) << 32 | uint64_t(uint16_t(count)) << 16 | uint16_t(next);
    }

    // Runs bands of the current run until none is left to take.
    void TakeAll() {
        uint64_t ticket = next.load(std::memory_order_acquire);
        for (;;) {
            const int32_t band = int32_t(ticket & 0xFFFF), count = int32_t(ticket >> 16 & 0xFFFF);
            if (band >= count) return;
            if (!next.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
                continue;
            try {
                work(band, Start(band, count), Start(band + 1, count) - 1);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
            }
            if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_all();
            ticket = next.load(std::memory_order_acquire);
        }
    }
    int32_t Start(int32_t band, int32_t count) const {
        return first + int32_t(lines * band / count);
    }

    // The run's work; written only between runs, read by those that took a band of it.
    BandWork work{kNoWork};
    int32_t first = 0;
    int64_t lines = 0;
    uint32_t run = 0;  // the caller's count of runs
    std::atomic<uint64_t> next{0};
    std::atomic<int32_t> left{0};     // bands not finished
    std::atomic<int32_t> waiting{0};  // workers asked for that have not come yet
    std::mutex failureLock;
    std::exception_ptr failure;
};

namespace {

// The requests' memory: blocks of a helper's size, kept for the next run once used.
struct FreeBlocks {
    // Made ahead: room for several nodes' runs of a parallel graph at once.
    static constexpr int32_t kAhead = 8 * LineBands::MaxBands;
    std::mutex lock;
    void* head = nullptr;
    int32_t made = 0;
};

FreeBlocks& Blocks() {
    static FreeBlocks* blocks = new FreeBlocks;  // outlives the pools' last requests
    return *blocks;
}

// A worker's share of the run that is on when it comes.
class Helper final : public ThreadRequest {
public:
    static Helper* Make(std::shared_ptr<PoolBands::Team> team) {
        void* block = nullptr;
        {
            FreeBlocks& blocks = Blocks();
            std::lock_guard<std::mutex> hold(blocks.lock);
            if (blocks.head) {
                block = blocks.head;
                blocks.head = *static_cast<void**>(block);
            }
        }
        if (!block) block = New();
        if (!block) return nullptr;
        return ::new (block) Helper(std::move(team));
    }
    // The pool deletes a request after its run: its block goes back to the list.
    static void operator delete(void* block) { Keep(block); }
    static void* New() {
        void* block = ::operator new(sizeof(Helper), std::nothrow);
        if (block) {
            FreeBlocks& blocks = Blocks();
            std::lock_guard<std::mutex> hold(blocks.lock);
            ++blocks.made;
        }
        return block;
    }
    // Makes blocks until the list has made kAhead in all.
    static void MakeAhead() {
        FreeBlocks& blocks = Blocks();
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(blocks.lock);
                if (blocks.made >= FreeBlocks::kAhead) return;
            }
            void* block = New();
            if (!block) return;
            Keep(block);
        }
    }
    static void Keep(void* block) {
        static_assert(sizeof(Helper) >= sizeof(void*));
        FreeBlocks& blocks = Blocks();
        std::lock_guard<std::mutex> hold(blocks.lock);
        *static_cast<void**>(block) = blocks.head;
        blocks.head = block;
    }
    void Run(uint32_t) override {
        team_->waiting.fetch_sub(1, std::memory_order_relaxed);
        team_->TakeAll();
    }

private:
    explicit Helper(std::shared_ptr<PoolBands::Team> team) : team_(std::move(team)) {}
    std::shared_ptr<PoolBands::Team> team_;
};

}  // namespace

PoolBands::PoolBands() : team_(std::make_shared<Team>()) {
    // Blocks for the requests on their way and those ending, so that runs find them.
    Helper::MakeAhead();
}

PoolBands::~PoolBands() = default;

int32_t PoolBands::Count(int32_t lines) {
    if (!pool_ || !split_ || running_) return 1;
    return std::clamp(lines / kMinLines, 1, most_);
}

void PoolBands::Run(int32_t count, int32_t first, int32_t last, BandWork work) {
    count = std::min(count, most_);
    if (count <= 1 || !pool_ || running_) {
        work(0, first, last);
        return;
    }
    Team& team = *team_;
    const uint32_t run = ++team.run;
    team.work = work;
    team.first = first;
    team.lines = int64_t(last) - first + 1;
    team.failure = nullptr;
    team.left.store(count, std::memory_order_relaxed);
    team.next.store(Team::Ticket(run, count, 0), std::memory_order_release);
    for (int32_t coming = team.waiting.load(std::memory_order_relaxed); coming < count - 1;
         ++coming) {
        Helper* request = Helper::Make(team_);
        if (!request) break;
        team.waiting.fetch_add(1, std::memory_order_relaxed);
        try {
            pool_->Submit(request);
        } catch (...) {
            team.waiting.fetch_sub(1, std::memory_order_relaxed);
            delete request;  // the pool is stopped
            break;
        }
    }
    running_ = true;
    team.TakeAll();
    running_ = false;
    for (int32_t left; (left = team.left.load(std::memory_order_acquire)) != 0;)
        team.left.wait(left, std::memory_order_acquire);
    if (team.failure) std::rethrow_exception(std::exchange(team.failure, nullptr));
}
