/*
 * Routes a wait to the function set last, loaded once so that test and call see the same pointer,
 * or to the platform's sleep.
 */
#include "IOBMachine/machine/shared/DetectorPause.h"

#include <atomic>

#include "platform/sync/Sync.h"

namespace detector_pause {

namespace {
std::atomic<SleepFn> g_sleep{nullptr};
}  // namespace

void SetSleepFunction(SleepFn fn) { g_sleep = fn; }

void Pause(uint32_t ms) {
    if (const SleepFn fn = g_sleep.load())
        fn(ms);
    else
        plat::Sleep(ms);
}

}  // namespace detector_pause
