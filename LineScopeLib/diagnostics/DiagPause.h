#pragma once
// The diagnostic pages' short hardware waits on the GUI thread. Tests put in their own
// pause so that the 5 s monitor start and the 1 s video pulse cost no time.
#include <cstdint>
#include <functional>

namespace diag {

void Pause(uint32_t ms);
// Null restores the real sleep.
void SetPauseHook(std::function<void(uint32_t)> hook);

}  // namespace diag
