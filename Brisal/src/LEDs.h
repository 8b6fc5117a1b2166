#pragma once
// The green and red status LEDs and the fan: a thread blinks the LEDs by the activity that
// other threads flag and switches the fan by the CPU temperature.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Brisal/src/GPIO.h"
#include "Brisal/src/Thread.h"

class LEDs {
public:
    LEDs();
    ~LEDs();
    void StartThread();
    // One 200 ms tick of the LED thread (public so the pattern can be stepped).
    void Tick();

    GPIO green, red, fan;
    std::atomic<float> fCpuTemp{0.0f};
    std::atomic<bool> bFlagTwoTicks{false};   // a command was processed
    std::atomic<bool> bFlagFourTicks{false};  // a line record was sent
    std::atomic<bool> bFlagTick{false};       // the discovery responder's tick
    std::atomic<bool> bFlagTickFull{false};   // a discovery request for us was answered

private:
    static PVOID _threadStartProc(PVOID self);
    void Execute();

    int fdCpuTemp = -1;
    char bufferCpuTemp[10] = {};
    int p = 0;
    bool sampledTwo = false, sampledFour = false, sampledTick = false, sampledFull = false;
    Thread _thread;
    std::mutex mutex_;
    std::condition_variable cv;
    bool _isRunning = false;
};
