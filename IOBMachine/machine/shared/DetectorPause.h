#pragma once
// The waits of the USB detector interface library (start-up, settling, connecting), taken by
// the USB box detectors and by the configuration's detector enquiry alike; tests shorten them.
#include <cstdint>

namespace detector_pause {

using SleepFn = void (*)(uint32_t ms);
// Null: the platform's sleep.
void SetSleepFunction(SleepFn fn);
void Pause(uint32_t ms);

}  // namespace detector_pause
