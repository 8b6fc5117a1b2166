#pragma once
// The record every threaded object keeps about its one thread. Owners join it in their
// destructors, so an object is never freed while its thread still runs.
#include <atomic>
#include <thread>

typedef void* PVOID;
typedef PVOID (*THREADPROC)(PVOID);
typedef void (*VoidHandler)();

struct Thread {
    std::atomic<bool> CloseRequested{false};
    std::thread _threadID;

    bool Exists() const { return _threadID.joinable(); }
    // Starts `proc` on `object` unless a thread exists already.
    void Start(THREADPROC proc, PVOID object) {
        if (_threadID.joinable()) return;
        CloseRequested = false;
        _threadID = std::thread([proc, object] { proc(object); });
    }
    void Join() {
        CloseRequested = true;
        if (_threadID.joinable() && _threadID.get_id() != std::this_thread::get_id())
            _threadID.join();
        else if (_threadID.joinable())
            _threadID.detach();
    }
};
