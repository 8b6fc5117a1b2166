#include "IOBMachine/peripherals/DemoCalibShutter.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/sync/Sync.h"

namespace {

// One shutter per machine: every instance shares this state.
struct Shared {
    plat::CriticalSection lock;
    int position = CalibShutter::Blocked;
    int target = 0;
    int state = CalibShutter::Ready;
    double counter = 250.0;
    int direction = 1;
    bool manual = false;
    bool running = false;  // the timer moves the counter
    double step = 1.0;
    double limit = 1875.0;
    std::unique_ptr<plat::Timer> timer;
};

Shared& S() {
    static Shared shared;
    return shared;
}

// Under the lock.
void StartTimer(Shared& s) {
    s.running = true;
    if (s.manual) return;
    if (!s.timer) s.timer = std::make_unique<plat::Timer>();
    // A running timer is not restarted: its tick may be waiting for this lock.
    if (!s.timer->IsRunning()) s.timer->Start(10, 10, [] { DemoCalibShutter::Tick(); });
}

// Under the lock; never waits for the timer's thread (its callback takes the lock).
void StopTimer(Shared& s) { s.running = false; }

}  // namespace

const char* CalibShutter::GetStateName(int code) {
    static const char* const kNames[] = {"Disabled",     "Ready",    "Fault",
                                         "Homing",       "Indexing", "Jogging",
                                         "Decelerating", "Unknown",  "ModbusError"};
    if (code >= 0 && code <= 8) return kNames[code];
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Unknown(%d)", code);
    return buffer;
}

const char* CalibShutter::GetPositionName(int code) {
    static const char* const kNames[] = {"Blocked",    "Open",       "Alu",         "AcrylRamp",
                                         "FerrumRamp", "PhantomLow", "PhantomHigh", "CalibBlocked",
                                         "CalibOpen",  "CalibStep1", "CalibStep2",  "CalibStep3",
                                         "CalibStep4", "CalibStep5", "Moving",      "Undefined"};
    if (code >= 0 && code <= 15) return kNames[code];
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Unknown(%d)", code);
    return buffer;
}

DemoCalibShutter::~DemoCalibShutter() {
    Shared& s = S();
    std::unique_ptr<plat::Timer> timer;
    {
        plat::CriticalSectionLock guard(s.lock);
        StopTimer(s);
        timer = std::move(s.timer);
    }
    if (timer) timer->Stop();  // outside the lock: a running tick takes it
}

void DemoCalibShutter::Tick() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (!s.running) return;
    if (s.state == Indexing || s.state == Homing) {
        const double goal = s.state == Indexing ? (s.target + 1) * 250.0 : 0.0;
        if (s.counter != goal) s.counter += std::clamp(goal - s.counter, -s.step, s.step);
        if (s.counter != goal) {
            if (s.counter > s.limit) {
                s.state = Fault;
                s.position = Undefined;
            }
            return;
        }
        StopTimer(s);
        if (s.timer) s.timer->Stop();  // from its own callback: does not wait
        s.position = s.state == Indexing ? s.target : Undefined;
        s.state = Ready;
    } else if (s.state == Jogging) {
        if (s.counter > s.limit || s.counter < 0) {
            s.state = Fault;
            s.position = Undefined;
            return;
        }
        s.counter += s.direction * s.step;
    }
}

void DemoCalibShutter::UseManualTicks(bool manual) {
    Shared& s = S();
    std::unique_ptr<plat::Timer> timer;
    {
        plat::CriticalSectionLock guard(s.lock);
        s.manual = manual;
        if (manual) timer = std::move(s.timer);
    }
    if (timer) timer->Stop();
}

void DemoCalibShutter::ResetShared() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    StopTimer(s);
    s.position = Blocked;
    s.target = 0;
    s.state = Ready;
    s.counter = 250.0;
    s.direction = 1;
    s.step = 1.0;
    s.limit = 1875.0;
}

void DemoCalibShutter::SetTravel(double stepsPerTick, double travel) {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    s.step = stepsPerTick > 0 ? stepsPerTick : 1.0;
    s.limit = travel > 0 ? travel : 1875.0;
}

int DemoCalibShutter::GetPosition() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    return s.position;
}

double DemoCalibShutter::GetActualPosition() {
    plat::Sleep(10);
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    return s.counter;
}

int DemoCalibShutter::GetState() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    return s.state;
}

bool DemoCalibShutter::GotoPosition(int position) {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (position == s.position) return true;
    if (s.position == Moving) StopTimer(s);
    s.position = Moving;
    s.state = Indexing;
    s.target = ((position % 7) + 7) % 7;
    StartTimer(s);
    return true;
}

void DemoCalibShutter::ClearFault() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (s.state == Fault) s.state = Ready;
}

void DemoCalibShutter::Home() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (s.position == Moving) StopTimer(s);
    s.position = Moving;
    s.target = Undefined;
    s.state = Homing;
    s.direction = 1;
    StartTimer(s);
}

void DemoCalibShutter::JogPlus() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (s.position == Moving) StopTimer(s);
    s.position = Moving;
    s.target = Undefined;
    s.state = Jogging;
    s.direction = 1;
    StartTimer(s);
}

void DemoCalibShutter::JogMinus() {
    Shared& s = S();
    plat::CriticalSectionLock guard(s.lock);
    if (s.position == Moving) StopTimer(s);
    s.position = Moving;
    s.target = Undefined;
    s.state = Jogging;
    s.direction = -1;
    StartTimer(s);
}

bool DemoCalibShutter::IsMoving() {
    const int state = GetState();
    return state == Homing || state == Indexing || state == Jogging || state == Decelerating;
}
