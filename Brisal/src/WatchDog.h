#pragma once
// Calls its handler when the command channel has been quiet for longer than the time-out:
// the command server enables it and resets the tick at every command.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Brisal/src/Thread.h"

class WatchDog {
public:
    WatchDog(int _timeoutSeconds, VoidHandler _timeoutHandler);
    ~WatchDog();
    void StartThread();
    void Enable(bool bState);
    void ManualTrigger(bool bState);

private:
    static PVOID _threadStartProc(PVOID self);
    void Execute();

    Thread _thread;
    std::mutex mutex_;
    std::condition_variable cv;
    bool stop_ = false;
    std::atomic<bool> enabled{false};
    std::atomic<int> tick{0};
    int timeoutSeconds;
    VoidHandler timeoutHandler;
    std::atomic<bool> bManualTriggerFlag{false};
};
