/*
 * Hands items over first in, first out, with one mutex guarding the deque and no bound on its
 * length.
 */
#pragma once
// The plain baseline for hand-offs and queues: a mutex, a deque and a condition variable.
#include <condition_variable>
#include <deque>
#include <mutex>

template <class T>
class PeerQueue {
public:
    void Push(T v) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(v);
        }
        // Notifies after unlocking, so the woken thread need not wait for the mutex.
        ready_.notify_one();
    }
    T Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups and items pushed before the wait.
        ready_.wait(lock, [&] { return !items_.empty(); });
        T v = items_.front();
        items_.pop_front();
        return v;
    }
    // Never waits for an item; when empty, v stays unchanged.
    bool TryPop(T& v) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        v = items_.front();
        items_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};
