#include "Brisal/src/LEDs.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Brisal/src/BoardPaths.h"

LEDs::LEDs() {
    green.Init(2, 75, true);
    red.Init(2, 74, true);
    fan.Init(2, 65, true);
    green.Set(false);
    red.Set(false);
    fan.Set(false);
    fdCpuTemp = open((boardPaths().thermalRoot + "/thermal_zone0/temp").c_str(), O_RDONLY);
}

LEDs::~LEDs() {
    std::printf("LEDs.dtor().");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        _isRunning = false;
    }
    cv.notify_all();
    _thread.Join();
    fan.Set(false);
    red.Set(false);
    green.Set(true);
    if (fdCpuTemp >= 0) close(fdCpuTemp);
}

void LEDs::StartThread() {
    if (_thread.Exists()) return;
    _isRunning = true;  // set before the thread runs, so an early destructor is seen
    _thread.Start(_threadStartProc, this);
}

PVOID LEDs::_threadStartProc(PVOID self) {
    static_cast<LEDs*>(self)->Execute();
    return nullptr;
}

void LEDs::Execute() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (_isRunning) {
        if (cv.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::no_timeout)
            continue;  // a notification: the loop tests _isRunning, no tick
        lock.unlock();
        Tick();
        lock.lock();
    }
}

void LEDs::Tick() {
    if (p == 0) {
        sampledTwo = bFlagTwoTicks.exchange(false);
        sampledFour = bFlagFourTicks.exchange(false);
        sampledTick = bFlagTick.exchange(false);
        sampledFull = bFlagTickFull.exchange(false);
        if (fdCpuTemp >= 0) {
            const ssize_t n = read(fdCpuTemp, bufferCpuTemp, sizeof bufferCpuTemp - 1);
            lseek(fdCpuTemp, 0, SEEK_SET);
            if (n > 0) {  // an unreadable file leaves the last value
                bufferCpuTemp[n] = 0;
                fCpuTemp = static_cast<float>(std::atof(bufferCpuTemp) / 1000.0);
            }
        }
        if (fCpuTemp > 60.0f)
            fan.Set(true);
        else if (fCpuTemp < 55.0f)
            fan.Set(false);
    }
    green.Set(p != 0);
    p = (p + 1) % 16;
    if (sampledFull)
        red.Set(true);
    else if (p % 2 == 0)
        red.Set(false);
    else
        red.Set((p == 1 && sampledTick) || ((p == 3 || p == 5) && sampledTwo) ||
                ((p == 7 || p == 9 || p == 11 || p == 13) && sampledFour));
}
