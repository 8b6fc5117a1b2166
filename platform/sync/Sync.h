#pragma once
// Locks, events, semaphores, timers and threads in the shapes the system's code uses.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT_RESULT = 258;
constexpr uint32_t WAIT_FAILED_RESULT = 0xFFFFFFFFu;

namespace detail {
extern thread_local uint32_t t_threadId;
uint32_t AssignThreadId();
}  // namespace detail

// Small unique number of the calling thread, stable for its life (never 0).
inline uint32_t GetCurrentThreadId() {
    const uint32_t id = detail::t_threadId;
    return id ? id : detail::AssignThreadId();
}

// Recursive critical section. Taking a free one is one compare-and-swap in the caller;
// threads that find it held sleep on its word.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() {
        const uint32_t me = GetCurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        uint32_t free = kFree;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            EnterContended();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    void Leave() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended) WakeOne();
    }
    bool TryEnter() {
        const uint32_t me = GetCurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        uint32_t free = kFree;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // BasicLockable, for std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2;
    void EnterContended();
    void WakeOne();

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uint32_t> owner_{0};  // thread id of the holder, 0 when free
    uint32_t depth_ = 0;              // only the holder touches it
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionLock() { cs_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& cs_;
};

class Waitable;

// Held, it holds back every waitable timer's expiry (a test lines a restart up with a due
// call through it). Waits and other signals do not take it.
class WaitLock {
public:
    WaitLock();
    ~WaitLock();
    WaitLock(const WaitLock&) = delete;
    WaitLock& operator=(const WaitLock&) = delete;
};

// Waits until one of the objects is signalled; the first signalled in argument order wins.
// Returns WAIT_OBJECT_0 + index, or WAIT_TIMEOUT_RESULT (WAIT_FAILED_RESULT for no
// objects or a null one). An auto-reset event or a
// semaphore that wins is consumed; the others are left as they are.
uint32_t WaitForMultiple(Waitable* const* objects, size_t count, uint32_t timeoutMs);
uint32_t WaitForOne(Waitable& object, uint32_t timeoutMs);

// How many times another thread's signal has woken the calling thread from a wait.
uint64_t CurrentThreadWakeUps();

namespace detail {
struct WaitBlock;
}

// Base of everything that can be waited on. Objects must outlive every wait on them; a
// waiter may destroy one as soon as its wait on it has returned.
//
// Each object keeps its own lock and list of waiting threads: a signal wakes only the
// threads waiting on that object, and hands the signal over before it lets go of the object.
class Waitable {
public:
    virtual ~Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    uint32_t Wait(uint32_t timeoutMs = INFINITE_WAIT) { return WaitForOne(*this, timeoutMs); }
    // Threads registered as waiting on this object right now.
    size_t WaiterCount();

protected:
    Waitable() = default;
    // Called with the object's lock held: true when signalled; consume it if it is taken.
    virtual bool TrySignalled(bool consume) = 0;

    // Locks the object for a change of its state. On leaving, while the object is
    // signalled, the signal goes to its waiters in the order they came; they are woken after
    // the object is unlocked, through their own data only.
    class StateChange {
    public:
        explicit StateChange(Waitable& object);
        ~StateChange();
        StateChange(const StateChange&) = delete;
        StateChange& operator=(const StateChange&) = delete;

    private:
        Waitable& object_;
    };
    // Locks the object for a look or a change that signals nothing.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

private:
    friend uint32_t WaitForMultiple(Waitable* const*, size_t, uint32_t);
    std::mutex mutex_;
    detail::WaitBlock* first_ = nullptr;
    detail::WaitBlock* last_ = nullptr;
};

class EventObject : public Waitable {
public:
    EventObject(bool manualReset, bool initialState);
    void Set();
    void Reset();
    bool IsSet();

protected:
    bool TrySignalled(bool consume) override;

private:
    bool manual_;
    bool state_;
};

class SemaphoreObject : public Waitable {
public:
    // Throws std::invalid_argument unless 0 <= initial <= maximum and maximum > 0.
    SemaphoreObject(long initial, long maximum);
    // False (count unchanged) when the release would pass the maximum.
    bool Release(long count = 1, long* previous = nullptr);

protected:
    bool TrySignalled(bool consume) override;

private:
    long count_;
    long max_;
};

// One-shot or periodic timer; calls back on its own thread.
class Timer {
public:
    Timer();
    ~Timer();
    // dueMs: first call after that delay; periodMs 0 = once. Restarts a running timer.
    // Throws std::system_error when its thread cannot be created.
    void Start(uint32_t dueMs, uint32_t periodMs, std::function<void()> callback);
    // Waits for a running callback unless called from it, also for a callback that stopped its
    // own run before.
    void Stop();
    bool IsRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-shot callback timers, as a window's SetTimer/KillTimer with a timer procedure: all
// share one thread of this object, which calls each due timer with its id. Killing a timer
// never waits for a call under way (that call may be waiting for the killer's lock); the
// callback must then find nothing to do for its id. The destructor ends the thread.
class CallbackTimers {
public:
    explicit CallbackTimers(std::function<void(int id)> callback);
    ~CallbackTimers();
    CallbackTimers(const CallbackTimers&) = delete;
    CallbackTimers& operator=(const CallbackTimers&) = delete;

    // Id (never 0) of a timer due after delayMs; 0 when the thread cannot be created.
    int Set(uint32_t delayMs);
    void Kill(int id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Waitable timer: signalled when due (manual reset until Reset/next Start).
class WaitableTimer : public Waitable {
public:
    WaitableTimer();
    ~WaitableTimer() override;
    void Start(uint32_t dueMs, uint32_t periodMs = 0);
    void Cancel();
    void Reset();

protected:
    bool TrySignalled(bool consume) override;

private:
    Timer timer_;
    bool state_ = false;
};

// Thread priorities are recorded; below normal and lowest also lower the calling thread's
// nice value (SetCurrentThreadPriority), higher ones are not enforced.
enum ThreadPriority {
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15
};

// Exit code of a thread that has not ended yet.
constexpr uint32_t STILL_ACTIVE_CODE = 259;

void Sleep(uint32_t ms);

// A thread that can start suspended and be joined with a time-out.
class Thread {
public:
    Thread();
    ~Thread();  // joins a finished thread; detaches one that still runs (see Abandon)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // False when the thread could not be created.
    bool Create(std::function<uint32_t()> body, bool suspended = false);
    void Resume();
    // WAIT_OBJECT_0 when the thread has ended, WAIT_TIMEOUT_RESULT otherwise;
    // WAIT_FAILED_RESULT with no thread or when called from the thread itself.
    uint32_t Join(uint32_t timeoutMs = INFINITE_WAIT);
    // A thread cannot be killed safely here: this detaches it and lets it run out.
    // A thread still suspended ends without running its body.
    void Abandon();
    uint32_t Id() const;
    bool Running() const;
    uint32_t ExitCode() const;  // STILL_ACTIVE_CODE until the body has returned
    void SetPriority(int priority);
    int Priority() const;
    void SetName(const std::string& name);
    std::string Name() const;
    Waitable& EndedEvent();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Recorded per calling thread.
void SetCurrentThreadName(const std::string& name);
std::string GetCurrentThreadName();
void SetCurrentThreadPriority(int priority);
int GetCurrentThreadPriority();

}  // namespace plat
