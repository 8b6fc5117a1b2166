#include "Base/ThreadPool.h"

#include <algorithm>
#include <mutex>

#include "Base/Trace.h"
#include "platform/sync/Sync.h"
#include "Base/Event.h"

namespace {

// Every queued request and every stop token holds one semaphore unit. The queue is bounded by
// the not-full event, so the count only needs room for it and the tokens; a refused release
// would lose a request or a worker's wake-up.
constexpr long kStopTokenRoom = 1L << 20;

long SemaphoreMaximum(int32_t maxQueued) {
    if (maxQueued < 1) return maxQueued;  // refused by Semaphore, as the system refuses it
    return std::max<long>(maxQueued, static_cast<long>(ThreadPool::QUEUE_LIMIT)) + kStopTokenRoom;
}

}  // namespace

// First in, first out, in room for the most requests that can wait: once the pool is built,
// queuing and taking requests never touches the heap (a deque would, every few dozen).
class RequestRing {
public:
    RequestRing() : slots_(ThreadPool::QUEUE_LIMIT, nullptr) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void push_back(ThreadRequest* request) {
        slots_[(head_ + count_) % slots_.size()] = request;
        ++count_;
    }
    void pop_back() { --count_; }
    ThreadRequest* front() const { return slots_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }

private:
    std::vector<ThreadRequest*> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct ThreadPool::State {
    explicit State(long semaphoreMaximum) : semaphore(0, semaphoreMaximum) {
        notFull.Set();
        idle.Set();
    }
    plat::CriticalSection queueLock;  // queue and the not-full event
    RequestRing queue;
    Semaphore semaphore;
    ManualEvent notFull;
    plat::CriticalSection countLock;  // outstanding count and the idle event
    int32_t outstanding = 0;
    ManualEvent idle;
};

// Per worker: whether Stop has given it up. Once given up, a worker that comes back touches
// neither the pool object nor the queue.
struct ThreadPool::Slot {
    std::mutex lock;
    bool abandoned = false;
};

struct ThreadPool::Worker {
    std::shared_ptr<Slot> slot;
    plat::Thread thread;
};

ThreadPool::ThreadPool(int32_t threadCount, int32_t maxQueued)
    : state_(std::make_shared<State>(SemaphoreMaximum(maxQueued))), threadCount_(threadCount) {
    workers_.reserve(threadCount > 0 ? static_cast<size_t>(threadCount) : 0);
}

ThreadPool::~ThreadPool() {
    // The owner should have stopped the pool; make sure leftover workers never call back.
    for (auto& w : workers_) {
        std::lock_guard<std::mutex> lock(w->slot->lock);
        w->slot->abandoned = true;
    }
}

void ThreadPool::OnThreadStart(uint32_t) {}
void ThreadPool::OnThreadExit(uint32_t) {}

int ThreadPool::Start() {
    if (!started_) {
        for (int32_t i = 0; i < threadCount_; ++i) {
            try {
                auto worker = std::make_unique<Worker>();
                worker->slot = std::make_shared<Slot>();
                std::shared_ptr<State> state = state_;
                std::shared_ptr<Slot> slot = worker->slot;
                if (!worker->thread.Create(
                            [this, state, slot] { return WorkerEntry(this, state, slot); }, true))
                    continue;
                workers_.push_back(std::move(worker));  // room reserved: cannot throw
            } catch (...) { TraceText("ERROR: ThreadPool: Thread creation exception!"); }
        }
        for (auto& w : workers_) w->thread.Resume();
        started_ = true;
    }
    return static_cast<int>(workers_.size());
}

int ThreadPool::Submit(ThreadRequest* request) {
    if (!started_) throw ThreadPoolShutdownException();
    State& st = *state_;
    if (request) {
        plat::CriticalSectionLock lock(st.countLock);
        ++st.outstanding;
        st.idle.Reset();
    }
    try {
        for (;;) {
            // A stop token adds nothing to the queue, so it never waits for room.
            if (request) st.notFull.Wait();
            plat::CriticalSectionLock lock(st.queueLock);
            if (request) {
                // Another submitter may have filled the queue since the event was seen.
                if (st.queue.size() >= QUEUE_LIMIT) continue;
                st.queue.push_back(request);
                if (st.queue.size() >= QUEUE_LIMIT) st.notFull.Reset();
            }
            if (!st.semaphore.Release(1) && request) {
                st.queue.pop_back();
                if (st.queue.size() < QUEUE_LIMIT) st.notFull.Set();
                throw SemaphoreException();
            }
            break;
        }
    } catch (...) {
        if (request) {
            plat::CriticalSectionLock lock(st.countLock);
            if (--st.outstanding == 0) st.idle.Set();
        }
        throw;
    }
    return 0;
}

void ThreadPool::WaitUntilIdle() { state_->idle.Wait(); }

void ThreadPool::Stop() {
    for (size_t i = 0; i < workers_.size() && started_; ++i) Submit(nullptr);
    started_ = false;
    for (auto& w : workers_) {
        if (w->thread.Join(STOP_TIMEOUT_MS) == plat::WAIT_OBJECT_0) continue;
        TraceText("WARNING: forcing thread to terminate!");
        {
            std::lock_guard<std::mutex> lock(w->slot->lock);
            w->slot->abandoned = true;
        }
        w->thread.Abandon();
    }
    workers_.clear();
}

uint32_t ThreadPool::WorkerEntry(ThreadPool* pool, const std::shared_ptr<State>& state,
                                 const std::shared_ptr<Slot>& slot) {
    try {
        WorkerLoop(pool, *state, *slot);
    } catch (...) { TraceText("ERROR: ThreadPool: internalThreadProc exception!"); }
    return 0;
}

void ThreadPool::WorkerLoop(ThreadPool* pool, State& st, Slot& slot) {
    const uint32_t id = plat::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(slot.lock);
        if (slot.abandoned) return;
        pool->OnThreadStart(id);
    }
    for (;;) {
        st.semaphore.Wait();
        {
            std::lock_guard<std::mutex> lock(slot.lock);
            if (slot.abandoned) {
                st.semaphore.Release(1);  // the unit belongs to a worker still in the pool
                return;
            }
        }
        ThreadRequest* request = nullptr;
        bool stopToken = false;
        try {
            plat::CriticalSectionLock lock(st.queueLock);
            if (st.queue.empty()) {
                stopToken = true;
            } else {
                request = st.queue.front();
                st.queue.pop_front();
                st.notFull.Set();
            }
        } catch (...) {
            TraceText("ERROR: ThreadPool: acceptHandler exception!");
            continue;
        }
        if (stopToken) {
            std::lock_guard<std::mutex> lock(slot.lock);
            if (!slot.abandoned) pool->OnThreadExit(id);
            return;
        }
        try {
            request->Run(id);
        } catch (...) { TraceText("ERROR: ThreadPool: thread exception!"); }
        // Deleted before it counts as finished, so WaitUntilIdle also covers its destructor.
        delete request;
        {
            plat::CriticalSectionLock lock(st.countLock);
            if (--st.outstanding == 0) st.idle.Set();
        }
        std::lock_guard<std::mutex> lock(slot.lock);
        if (slot.abandoned) return;
    }
}
