#pragma once
// Waits for a condition with a deadline, checking every 2 ms.
#include <chrono>
#include <thread>

namespace harnel::testing {

template <class F>
bool WaitUntil(F condition, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace harnel::testing
