#include "platform/sync/Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// States of a thread's wake word. A waiter sets Waiting, registers its blocks and sleeps; a
// signal claims it (Claimed) under the object's lock, lets go of the object, then publishes
// Done + index and wakes it. A waiter that times out takes TimedOut itself.
constexpr uint32_t kWaiting = 0;
constexpr uint32_t kClaimed = 1;
constexpr uint32_t kTimedOut = 2;
constexpr uint32_t kDone = 3;

// One per thread, reused by later threads and never freed: a signaller may still wake it
// after the wait it was meant for has returned (the sleeper then looks again).
struct Waker {
    std::atomic<uint32_t> state{kWaiting};
    std::atomic<uint64_t> wakeUps{0};
    Waker* nextFree = nullptr;
};

struct WakerPool {
    std::mutex mutex;
    Waker* free = nullptr;
};

WakerPool& Pool() {
    static WakerPool* pool = new WakerPool;
    return *pool;
}

struct WakerHolder {
    Waker* waker = nullptr;
    ~WakerHolder() {
        if (!waker) return;
        WakerPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        waker->nextFree = pool.free;
        pool.free = waker;
        waker = nullptr;
    }
};

thread_local WakerHolder t_waker;

Waker& CurrentWaker() {
    if (!t_waker.waker) {
        WakerPool& pool = Pool();
        Waker* w;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            w = pool.free;
            if (w) pool.free = w->nextFree;
        }
        if (!w) w = new Waker;
        w->wakeUps.store(0, std::memory_order_relaxed);
        t_waker.waker = w;
    }
    return *t_waker.waker;
}

// False when the deadline passed.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word),
                           FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                           FUTEX_BITSET_MATCH_ANY);
    return !(r == -1 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1,
            nullptr, nullptr, 0);
}

// Holds back timer expiries while a WaitLock is held.
std::mutex& TimerHold() {
    static std::mutex* hold = new std::mutex;
    return *hold;
}

std::atomic<uint32_t> g_nextThreadId{1};

// Name and priority of one thread; shared by the thread itself and its Thread object.
struct ThreadInfo {
    std::mutex mutex;
    std::string name;
    int priority = THREAD_PRIORITY_NORMAL;
};

thread_local std::shared_ptr<ThreadInfo> t_info;

ThreadInfo& CurrentInfo() {
    if (!t_info) t_info = std::make_shared<ThreadInfo>();
    return *t_info;
}

}  // namespace

// One waiter's registration with one object; lives in the waiter's frame.
namespace detail {
struct WaitBlock {
    Waker* waker = nullptr;
    uint32_t index = 0;
    bool linked = false;  // guarded by the object's lock
    WaitBlock* prev = nullptr;
    WaitBlock* next = nullptr;
    WaitBlock* nextWoken = nullptr;  // the signaller's list of claimed waiters
};
}  // namespace detail

using detail::WaitBlock;

// --- waits --------------------------------------------------------------------------

WaitLock::WaitLock() { TimerHold().lock(); }
WaitLock::~WaitLock() { TimerHold().unlock(); }

Waitable::~Waitable() = default;

size_t Waitable::WaiterCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (WaitBlock* b = first_; b; b = b->next) ++n;
    return n;
}

Waitable::StateChange::StateChange(Waitable& object) : object_(object) { object_.mutex_.lock(); }

Waitable::StateChange::~StateChange() {
    Waitable& o = object_;
    WaitBlock* woken = nullptr;
    WaitBlock** tail = &woken;
    for (WaitBlock* b = o.first_; b && o.TrySignalled(false);) {
        WaitBlock* next = b->next;
        uint32_t expected = kWaiting;
        // A waiter already claimed by another of its objects, or timing out, is skipped.
        if (b->waker->state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed)) {
            o.TrySignalled(true);
            (b->prev ? b->prev->next : o.first_) = b->next;
            (b->next ? b->next->prev : o.last_) = b->prev;
            b->linked = false;
            b->nextWoken = nullptr;
            *tail = b;
            tail = &b->nextWoken;
        }
        b = next;
    }
    o.mutex_.unlock();
    // From here on only the claimed waiters' own data: the object may be gone. A block
    // lives until its waiter sees Done, so everything is read from it before that.
    while (woken) {
        WaitBlock* b = woken;
        woken = b->nextWoken;
        Waker* w = b->waker;
        const uint32_t index = b->index;
        w->wakeUps.fetch_add(1, std::memory_order_relaxed);
        w->state.store(kDone + index, std::memory_order_release);
        FutexWake(w->state);
    }
}

uint32_t WaitForMultiple(Waitable* const* objects, size_t count, uint32_t timeoutMs) {
    if (!objects || count == 0 || count > 0xFFFF) return WAIT_FAILED_RESULT;
    for (size_t i = 0; i < count; ++i)
        if (!objects[i]) return WAIT_FAILED_RESULT;

    for (size_t i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(objects[i]->mutex_);
        if (objects[i]->TrySignalled(true)) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
    }
    if (timeoutMs == 0) return WAIT_TIMEOUT_RESULT;

    timespec deadline{};
    const timespec* until = nullptr;
    if (timeoutMs != INFINITE_WAIT) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        until = &deadline;
    }

    WaitBlock inlineBlocks[4];
    std::unique_ptr<WaitBlock[]> heapBlocks;
    WaitBlock* blocks = inlineBlocks;
    if (count > 4) {
        heapBlocks.reset(new WaitBlock[count]);
        blocks = heapBlocks.get();
    }

    Waker& w = CurrentWaker();
    w.state.store(kWaiting, std::memory_order_relaxed);
    size_t registered = 0;
    for (; registered < count; ++registered) {
        Waitable& o = *objects[registered];
        std::lock_guard<std::mutex> lock(o.mutex_);
        if (o.TrySignalled(false)) {
            // Signalled since the first look: take it, unless a signal has claimed us already.
            uint32_t expected = kWaiting;
            if (w.state.compare_exchange_strong(expected, kDone + static_cast<uint32_t>(registered),
                                                std::memory_order_acq_rel))
                o.TrySignalled(true);
            break;
        }
        WaitBlock& b = blocks[registered];
        b.waker = &w;
        b.index = static_cast<uint32_t>(registered);
        b.linked = true;
        b.next = nullptr;
        b.prev = o.last_;
        (o.last_ ? o.last_->next : o.first_) = &b;
        o.last_ = &b;
    }

    uint32_t state;
    for (;;) {
        state = w.state.load(std::memory_order_acquire);
        if (state >= kDone) break;
        if (state == kClaimed) {
            FutexWait(w.state, kClaimed, nullptr);  // the signaller is about to publish
        } else if (!FutexWait(w.state, kWaiting, until)) {
            uint32_t expected = kWaiting;
            if (w.state.compare_exchange_strong(expected, kTimedOut, std::memory_order_acq_rel)) {
                state = kTimedOut;
                break;
            }
        }
    }

    // The block of the object that signalled us was taken off by its signaller; that object
    // is not touched again here.
    for (size_t i = 0; i < registered; ++i) {
        if (state >= kDone && i == state - kDone) continue;
        Waitable& o = *objects[i];
        std::lock_guard<std::mutex> lock(o.mutex_);
        WaitBlock& b = blocks[i];
        if (!b.linked) continue;
        (b.prev ? b.prev->next : o.first_) = b.next;
        (b.next ? b.next->prev : o.last_) = b.prev;
        b.linked = false;
    }
    return state == kTimedOut ? WAIT_TIMEOUT_RESULT : WAIT_OBJECT_0 + (state - kDone);
}

uint32_t WaitForOne(Waitable& object, uint32_t timeoutMs) {
    Waitable* one = &object;
    return WaitForMultiple(&one, 1, timeoutMs);
}

uint64_t CurrentThreadWakeUps() { return CurrentWaker().wakeUps.load(std::memory_order_relaxed); }

// --- events and semaphores ----------------------------------------------------------

EventObject::EventObject(bool manualReset, bool initialState)
    : manual_(manualReset), state_(initialState) {}

void EventObject::Set() {
    StateChange change(*this);
    state_ = true;
}

void EventObject::Reset() {
    auto lock = Lock();
    state_ = false;
}

bool EventObject::IsSet() {
    auto lock = Lock();
    return state_;
}

bool EventObject::TrySignalled(bool consume) {
    if (!state_) return false;
    if (consume && !manual_) state_ = false;
    return true;
}

SemaphoreObject::SemaphoreObject(long initial, long maximum) : count_(initial), max_(maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum)
        throw std::invalid_argument("semaphore count out of range");
}

bool SemaphoreObject::Release(long count, long* previous) {
    StateChange change(*this);
    if (count <= 0 || count > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += count;
    return true;
}

bool SemaphoreObject::TrySignalled(bool consume) {
    if (count_ <= 0) return false;
    if (consume) --count_;
    return true;
}

// --- timers -------------------------------------------------------------------------

namespace {

// One start of a timer. The timer thread owns a reference, so a run outlives a Timer
// that is stopped or destroyed from inside its own callback.
struct TimerRun {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool finished = false;
    uint32_t periodMs = 0;
    Clock::time_point next;
    std::function<void()> callback;
};

void TimerLoop(const std::shared_ptr<TimerRun>& run) {
    std::unique_lock<std::mutex> lock(run->mutex);
    for (;;) {
        if (run->cv.wait_until(lock, run->next, [&] { return run->stop; })) break;
        lock.unlock();
        run->callback();
        lock.lock();
        if (run->stop || run->periodMs == 0) break;
        run->next += std::chrono::milliseconds(run->periodMs);
        // A callback slower than the period does not pile up missed calls.
        const auto now = Clock::now();
        if (run->next < now) run->next = now;
    }
    run->finished = true;
    lock.unlock();
    run->cv.notify_all();  // a Stop from another thread may wait for this run's last call
}

}  // namespace

struct Timer::Impl {
    mutable std::mutex mutex;  // guards run, thread and stopped, never held while joining
    std::shared_ptr<TimerRun> run;
    std::thread thread;
    // A run stopped from its own callback: that call may still be under way, and a Stop from
    // another thread (the owner's destructor) waits for it.
    std::shared_ptr<TimerRun> stopped;
    std::thread::id stoppedBy;
};

// True when the run was stopped from its own callback (its thread detached, still running).
static bool EndRun(const std::shared_ptr<TimerRun>& run, std::thread thread) {
    if (!run) return false;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->stop = true;
    }
    run->cv.notify_all();
    if (!thread.joinable()) return false;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopped from its own callback: the loop ends when it returns
        return true;
    }
    thread.join();
    return false;
}


Timer::Timer() : impl_(std::make_unique<Impl>()) {}

Timer::~Timer() { Stop(); }

void Timer::Start(uint32_t dueMs, uint32_t periodMs, std::function<void()> callback) {
    auto run = std::make_shared<TimerRun>();
    run->periodMs = periodMs;
    run->next = Clock::now() + std::chrono::milliseconds(dueMs);
    run->callback = std::move(callback);

    std::shared_ptr<TimerRun> oldRun;
    std::thread oldThread;
    {
        // The new run is published before its thread can call back: a callback that restarts
        // the timer must find its own run here, not the one this call replaces.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        std::thread thread([run] { TimerLoop(run); });
        oldRun = std::move(impl_->run);
        oldThread = std::move(impl_->thread);
        impl_->run = std::move(run);
        impl_->thread = std::move(thread);
        // Restarted from its own callback: that call is still under way; kept in the same
        // step, so a Stop from elsewhere sees the new run and this one together.
        if (oldRun && oldThread.joinable() && oldThread.get_id() == std::this_thread::get_id()) {
            impl_->stopped = oldRun;
            impl_->stoppedBy = std::this_thread::get_id();
        }
    }
    EndRun(oldRun, std::move(oldThread));
}

void Timer::Stop() {
    std::shared_ptr<TimerRun> run, stopped;
    std::thread thread;
    std::thread::id stoppedBy;
    const std::thread::id me = std::this_thread::get_id();
    bool self = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        run = std::move(impl_->run);
        thread = std::move(impl_->thread);
        self = run && thread.joinable() && thread.get_id() == me;
        if (self) {  // stopped from its own callback, which goes on after this
            impl_->stopped = run;
            impl_->stoppedBy = me;
        } else {
            stopped = std::move(impl_->stopped);
            stoppedBy = impl_->stoppedBy;
        }
    }
    EndRun(run, std::move(thread));
    // The callback that stopped or restarted its own run may still be running: the owner's
    // destructor must not free what it uses.
    if (!self && stopped && stoppedBy != me) {
        std::unique_lock<std::mutex> lock(stopped->mutex);
        stopped->cv.wait(lock, [&] { return stopped->finished; });
    }
}

bool Timer::IsRunning() const {
    std::shared_ptr<TimerRun> run;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        run = impl_->run;
    }
    if (!run) return false;
    std::lock_guard<std::mutex> lock(run->mutex);
    return !run->stop && !run->finished;
}

struct CallbackTimers::Impl {
    std::function<void(int)> callback;
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<std::chrono::steady_clock::time_point, int> due;
    int nextId = 1;
    bool stop = false;
    std::thread thread;

    void Loop() {
        std::unique_lock<std::mutex> guard(mutex);
        while (!stop) {
            if (due.empty()) {
                wake.wait(guard);
                continue;
            }
            const auto next = due.begin()->first;
            if (std::chrono::steady_clock::now() < next) {
                wake.wait_until(guard, next);
                continue;
            }
            const int id = due.begin()->second;
            due.erase(due.begin());
            guard.unlock();
            callback(id);  // never with the mutex held: the callback may set or kill timers
            guard.lock();
        }
    }
};

CallbackTimers::CallbackTimers(std::function<void(int id)> callback)
    : impl_(std::make_unique<Impl>()) {
    impl_->callback = std::move(callback);
}

CallbackTimers::~CallbackTimers() {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int CallbackTimers::Set(uint32_t delayMs) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (!impl_->thread.joinable()) {
        try {
            impl_->thread = std::thread(&Impl::Loop, impl_.get());
        } catch (const std::system_error&) { return 0; }
    }
    const int id = impl_->nextId;
    impl_->nextId = impl_->nextId == INT32_MAX ? 1 : impl_->nextId + 1;
    impl_->due.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), id);
    impl_->wake.notify_all();
    return id;
}

void CallbackTimers::Kill(int id) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    for (auto it = impl_->due.begin(); it != impl_->due.end(); ++it) {
        if (it->second == id) {
            impl_->due.erase(it);
            return;
        }
    }
}

WaitableTimer::WaitableTimer() = default;

WaitableTimer::~WaitableTimer() { timer_.Stop(); }

void WaitableTimer::Start(uint32_t dueMs, uint32_t periodMs) {
    // The old run ends first: a call of it still under way would signal the new start early.
    timer_.Stop();
    {
        auto lock = Lock();
        state_ = false;
    }
    timer_.Start(dueMs, periodMs, [this] {
        WaitLock hold;
        StateChange change(*this);
        state_ = true;
    });
}

void WaitableTimer::Cancel() { timer_.Stop(); }

void WaitableTimer::Reset() {
    auto lock = Lock();
    state_ = false;
}

bool WaitableTimer::TrySignalled(bool) { return state_; }

// --- threads ------------------------------------------------------------------------

namespace detail {
thread_local uint32_t t_threadId = 0;

uint32_t AssignThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}
}  // namespace detail

void CriticalSection::EnterContended() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
        FutexWait(state_, kContended, nullptr);
}

// After the release only the word's address goes to the kernel: the section may be gone.
void CriticalSection::WakeOne() { FutexWake(state_); }

void Sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    if (ms == INFINITE_WAIT) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetCurrentThreadName(const std::string& name) {
    ThreadInfo& info = CurrentInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    info.name = name;
}

std::string GetCurrentThreadName() {
    ThreadInfo& info = CurrentInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    return info.name;
}

void SetCurrentThreadPriority(int priority) {
    ThreadInfo& info = CurrentInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    info.priority = priority;
    // Below normal and lowest lower the thread's nice value (a background export yields to
    // the rest); raising one needs privileges a service program does not have, so higher
    // levels stay recorded only.
    if (priority == THREAD_PRIORITY_BELOW_NORMAL || priority == THREAD_PRIORITY_LOWEST) {
        const int nice = priority == THREAD_PRIORITY_LOWEST ? 10 : 5;
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, tid);
        if (errno == 0 && now < nice) setpriority(PRIO_PROCESS, tid, nice);
    }
}

int GetCurrentThreadPriority() {
    ThreadInfo& info = CurrentInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    return info.priority;
}

struct Thread::Impl {
    mutable std::mutex mutex;
    std::condition_variable resumed;
    bool created = false;
    bool suspended = false;
    bool cancelled = false;  // abandoned while suspended: the body never runs
    bool ended = false;
    uint32_t id = 0;
    uint32_t exitCode = STILL_ACTIVE_CODE;
    std::thread thread;
    std::function<uint32_t()> body;
    std::shared_ptr<ThreadInfo> info = std::make_shared<ThreadInfo>();
    EventObject endedEvent{true, false};

    static void Entry(std::shared_ptr<Impl> self) {
        detail::t_threadId = self->id;
        t_info = self->info;
        bool run;
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->resumed.wait(lock, [&] { return !self->suspended || self->cancelled; });
            run = !self->cancelled;
        }
        uint32_t code = 1;
        if (run) code = self->body();
        self->body = nullptr;  // let go of what the body holds before the thread is seen as ended
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->exitCode = code;
            self->ended = true;
        }
        self->endedEvent.Set();
    }

    // Ends a thread that never left its suspension; leaves a running one alone.
    void CancelIfSuspended() {
        std::lock_guard<std::mutex> lock(mutex);
        if (suspended) {
            cancelled = true;
            resumed.notify_all();
        }
    }
};

Thread::Thread() : impl_(std::make_shared<Impl>()) {}

Thread::~Thread() {
    Impl& p = *impl_;
    if (!p.thread.joinable()) return;
    p.CancelIfSuspended();
    bool ended;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        ended = p.ended || p.cancelled;
    }
    if (ended && p.thread.get_id() != std::this_thread::get_id())
        p.thread.join();
    else
        p.thread.detach();
}

bool Thread::Create(std::function<uint32_t()> body, bool suspended) {
    Impl& p = *impl_;
    if (!body) return false;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.created) return false;  // one thread per object
        p.created = true;
        p.suspended = suspended;
        p.id = g_nextThreadId.fetch_add(1);
        p.body = std::move(body);
    }
    try {
        std::thread t(&Impl::Entry, impl_);
        std::lock_guard<std::mutex> lock(p.mutex);
        p.thread = std::move(t);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.created = false;
        p.id = 0;
        p.body = nullptr;
        return false;
    }
    return true;
}

void Thread::Resume() {
    Impl& p = *impl_;
    std::lock_guard<std::mutex> lock(p.mutex);
    p.suspended = false;
    p.resumed.notify_all();
}

uint32_t Thread::Join(uint32_t timeoutMs) {
    Impl& p = *impl_;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.created || p.id == GetCurrentThreadId()) return WAIT_FAILED_RESULT;
    }
    const uint32_t r = p.endedEvent.Wait(timeoutMs);
    if (r != WAIT_OBJECT_0) return r;
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.thread.joinable()) p.thread.join();  // only the return from Entry is left
    return WAIT_OBJECT_0;
}

void Thread::Abandon() {
    Impl& p = *impl_;
    p.CancelIfSuspended();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.thread.joinable()) p.thread.detach();
}

uint32_t Thread::Id() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->id;
}

bool Thread::Running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->created && !impl_->ended;
}

uint32_t Thread::ExitCode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->exitCode;
}

void Thread::SetPriority(int priority) {
    std::lock_guard<std::mutex> lock(impl_->info->mutex);
    impl_->info->priority = priority;
}

int Thread::Priority() const {
    std::lock_guard<std::mutex> lock(impl_->info->mutex);
    return impl_->info->priority;
}

void Thread::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->info->mutex);
    impl_->info->name = name;
}

std::string Thread::Name() const {
    std::lock_guard<std::mutex> lock(impl_->info->mutex);
    return impl_->info->name;
}

Waitable& Thread::EndedEvent() { return impl_->endedEvent; }

}  // namespace plat
