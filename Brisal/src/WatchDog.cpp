/*
 * Runs a pass about once a second that counts up while enabled and calls the handler once the
 * count is over the limit; the destructor sets stop_ under the mutex so the waiting thread cannot
 * miss it.
 */
#include "Brisal/src/WatchDog.h"

#include <chrono>
#include <cstdio>

WatchDog::WatchDog(int _timeoutSeconds, VoidHandler _timeoutHandler)
    : timeoutSeconds(_timeoutSeconds), timeoutHandler(_timeoutHandler) {}

WatchDog::~WatchDog() {
    Enable(false);
    std::printf("WatchDog.dtor().");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv.notify_all();
    _thread.Join();
}

void WatchDog::StartThread() { _thread.Start(_threadStartProc, this); }

void WatchDog::Enable(bool bState) {
    tick = 0;
    enabled = bState;
}

void WatchDog::ManualTrigger(bool bState) { bManualTriggerFlag = bState; }

PVOID WatchDog::_threadStartProc(PVOID self) {
    static_cast<WatchDog*>(self)->Execute();
    return nullptr;
}

void WatchDog::Execute() {
    Enable(false);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        const int t = tick;
        // The test is strict: with a time-out of 3 the handler first runs on the pass that reads
        // 4, and again on later passes until Enable resets the tick.
        if (t > timeoutSeconds) {
            std::printf("WatchDog Triggered.[Tick:%d][Timeout:%d]\n", t, timeoutSeconds);
            if (timeoutHandler) timeoutHandler();
        }
        if (bManualTriggerFlag) {
            std::printf("WatchDog Manually Triggered.");
            if (timeoutHandler) timeoutHandler();
        }
        if (enabled) {
            if (t > 0) std::printf("[WatchDog Tick:%d].\n", t);
            ++tick;
        }
        lock.lock();
        if (cv.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) break;
    }
}
