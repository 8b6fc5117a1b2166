#pragma once
// Fixed set of worker threads that run ThreadRequests first in, first out, from a bounded queue.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "Base/Semaphore.h"

// A unit of work. ThreadPool::Submit takes it over; the worker deletes it after Run.
class ThreadRequest {
public:
    virtual ~ThreadRequest() = default;
    virtual void Run(uint32_t threadId) = 0;
};

class ThreadPoolShutdownException : public std::exception {};

class ThreadPool {
public:
    // Submitters block while this many requests wait, whatever the constructor's maximum.
    static constexpr size_t QUEUE_LIMIT = 1000;
    // How long Stop waits for each worker before it gives the worker up.
    static constexpr uint32_t STOP_TIMEOUT_MS = 10000;

    // Creates no thread. Throws SemaphoreException when maxQueued is below 1.
    ThreadPool(int32_t threadCount, int32_t maxQueued);
    // Does not stop workers and does not delete queued requests: call Stop first.
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Creates and resumes the workers unless started; returns the number of workers.
    int Start();
    // Queues a request (null: a stop token that wakes one worker). Throws
    // ThreadPoolShutdownException when not started; the caller then keeps the request.
    // Blocks while the queue is full. Returns 0.
    int Submit(ThreadRequest* request);
    // Blocks until every accepted request has finished.
    void WaitUntilIdle();
    // Runs what is queued, ends the workers (a worker still busy after 10 s is logged and
    // given up: a thread cannot be killed safely here) and stops accepting requests.
    // Called by the owner from one thread, like Start.
    void Stop();
    bool IsStarted() const { return started_.load(); }

protected:
    // Called by each worker before its first request, and by a worker that ends.
    virtual void OnThreadStart(uint32_t threadId);
    virtual void OnThreadExit(uint32_t threadId);

private:
    struct State;
    struct Slot;
    struct Worker;
    static uint32_t WorkerEntry(ThreadPool* pool, const std::shared_ptr<State>& state,
                                const std::shared_ptr<Slot>& slot);
    static void WorkerLoop(ThreadPool* pool, State& state, Slot& slot);

    // Shared with the workers so that a worker given up at Stop never touches freed memory.
    std::shared_ptr<State> state_;
    std::vector<std::unique_ptr<Worker>> workers_;
    int32_t threadCount_;
    std::atomic<bool> started_{false};
};
