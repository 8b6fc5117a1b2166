#pragma once
// Elapsed time of a step, for the "(%fs)" log lines and the step completions.
#include <chrono>
#include <cstdint>

namespace joskar {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    void Restart() { start_ = std::chrono::steady_clock::now(); }
    int64_t Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }
    double Seconds() const { return static_cast<double>(Ms()) / 1000.0; }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace joskar
