/*
 * Switches the X-rays through the output bits of the board's registers and reads them back from
 * the input shadow. Writes run under the inherited board lock; switch times and the remaining
 * warm-up are kept in the base class, whose Instance builds this class.
 */
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"

#include <ctime>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"

namespace {
int32_t NowSeconds() { return static_cast<int32_t>(std::time(nullptr)); }
}  // namespace

IOBTavo& IOBTavo::Instance() {
    static IOBTavo* instance = new IOBTavoWithGeneratorIfc();
    return *instance;
}

IOBTavoWithGeneratorIfc::~IOBTavoWithGeneratorIfc() = default;

int IOBTavoWithGeneratorIfc::IsXRayOn(bool& on) {
    bool state = false;
    if (GetConfig()) {
        state = ((GetInputs() >> 20) & 1u) != 0;
        // The off time moves forward on each call that finds the feedback low, so it ends up as
        // the last moment the X-rays were seen off.
        if (!state) SetLastXRayOffTime(NowSeconds());
    }
    lastXRayState_ = state ? 1 : 0;
    on = state;
    return 0;
}

int IOBTavoWithGeneratorIfc::SetXRays(bool on) {
    TraceFormat("SetXRays(%d)", on ? 1 : 0);
    if (!HasBoard()) return kNoDevice;
    plat::CriticalSectionLock guard(Lock());
    const bool wasOn = IsXRayOutputOn();
    if (wasOn && !on) {
        TraceText("<= X-ray off");
        SetRemainingWarmupTimeSetting(GetRemainingWarmupTime());
        // The remaining warm-up is taken before this, while the previous switch times still stand.
        SetLastXRayOffTime(NowSeconds());
    } else if (!wasOn && on) {
        TraceText("=> X-ray on");
        SetRemainingWarmupTimeSetting(GetRemainingWarmupTime());
        SetLastXRayOnTime(NowSeconds());
    }
    MarkXRayOutputA(on);
    MarkXRayOutputB(on);
    const int result = RewriteIobA();
    if (result != 0) return result;
    BusyWaitMilliseconds(10.0);
    return 0;
}

int IOBTavoWithGeneratorIfc::TriggerWatchdog() {
    if (!HasBoard()) return kNoDevice;
    plat::CriticalSectionLock guard(Lock());
    const int result = PulseWatchdogBit();
    if (result != 0) return result;
    BusyWaitMilliseconds(1.0);
    return 0;
}
