#pragma once
// The record every threaded object keeps about its one thread. Owners join it in their
// destructors, so an object is never freed while its thread still runs.
#include <atomic>
#include <mutex>
#include <thread>

typedef void* PVOID;
typedef PVOID (*THREADPROC)(PVOID);
typedef void (*VoidHandler)();

struct Thread {
    std::atomic<bool> CloseRequested{false};
    std::thread _threadID;

    // Starts `proc` on `object` unless a thread exists already.
    // The record is written by the starting thread and read by whichever thread ends it (a
    // quit can come from any thread), so both hold the lock.
    void Start(THREADPROC proc, PVOID object) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (_threadID.joinable()) return;
        CloseRequested = false;
        _threadID = std::thread([proc, object] { proc(object); });
    }
    bool Exists() {
        std::lock_guard<std::mutex> lock(mutex_);
        return _threadID.joinable();
    }
    void Join() {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseRequested = true;
        if (_threadID.joinable() && _threadID.get_id() != std::this_thread::get_id())
            _threadID.join();
        else if (_threadID.joinable())
            _threadID.detach();
    }

private:
    std::mutex mutex_;
};
