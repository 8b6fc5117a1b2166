#pragma once
// A clock for the machine control whose pollers run one cycle and then wait in their first
// pause until released: the benchmarks drive the acquisition loop alone.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "IOBMachine/machine/MachineControl.h"

class ParkedClock : public ControlClock {
public:
    void Sleep(uint32_t) override {
        std::unique_lock<std::mutex> lock(m_);
        ++parked_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    // Until `threads` pollers wait (ten seconds at most).
    bool WaitParked(int threads) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return parked_ >= threads; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int parked_ = 0;
    bool released_ = false;
};
