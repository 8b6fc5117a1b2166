#pragma once
// Waits for a state another thread or process brings about. The deadline only guards
// against a hang: a peer on a busy machine may be late, so it is generous, and the wait
// ends as soon as the state is there (polling every few milliseconds). Includes only the
// standard library, so that the tests and benchmarks of every layer may use it.
#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// True as soon as done() is; false when it is not by the deadline (asked once more there).
template <class F>
bool WaitUntil(F&& done, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return static_cast<bool>(done());
}

// The same with the deadline in milliseconds.
template <class F>
bool WaitUntil(F&& done, int limitMs) {
    return WaitUntil(done, std::chrono::milliseconds(limitMs));
}

}  // namespace testsupport
