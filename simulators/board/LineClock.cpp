/*
 * Computes the line period and the pixel values, and runs a thread that asks for the period before
 * each line, waits and then steps. Start and Stop hand over through running_, so repeating either
 * call does nothing.
 */
#include "simulators/board/LineClock.h"

#include <algorithm>
#include <chrono>

namespace sim {

double LoadGeneratorPeriodNs(const uint32_t* cycles, uint32_t clockCode) {
    static constexpr double kClockNs[4] = {500, 250, 125, 62.5};
    uint64_t clocks = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t* r = cycles + c * 4;
        // The fields hold counts less one: all-zero registers give 2 clocks a cycle, 8 in total,
        // 4000 ns at code 0.
        clocks += uint64_t((r[0] & 0xFFF) + 1) * (((r[2] & 0x3FF) + 1) + ((r[3] & 0x3FF) + 1));
    }
    return static_cast<double>(clocks) * kClockNs[clockCode & 3];
}

uint16_t PixelModel::Value(size_t pixel, bool xrays) const {
    const int index = static_cast<int>(pixel);
    double v = dark + static_cast<int>((pixel * 37) % 200) + drift;
    const bool covered = index >= coveredFirst && index <= coveredLast;
    // With the default model pixel 10 reads 1170 dark and 41700 lit.
    if (xrays && !covered) v += (swing + static_cast<int>((pixel * 53) % 4000)) * transmission * product;
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

void LineClock::Start(std::function<double()> periodNs, std::function<void()> step) {
    if (running_.exchange(true)) return;
    period_ = std::move(periodNs);
    step_ = std::move(step);
    runner_ = std::thread([this] { Run(); });
}

void LineClock::Stop() {
    if (!running_.exchange(false)) return;
    {
        // Taking the lock keeps the wake-up from falling between Run's check of running_ and its
        // sleep.
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }
    runner_.join();
}

void LineClock::Run() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (running_) {
        // Never faster than 50 us a line, whatever the load generator says.
        const double period = std::max(period_(), 50000.0);
        // Adding to the previous due time, not to now, lets the next lines make up a short delay.
        next += std::chrono::nanoseconds(static_cast<int64_t>(period));
        const auto now = clock::now();
        if (next < now - std::chrono::milliseconds(100)) next = now;  // fell far behind: resync
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (changed_.wait_until(guard, next, [this] { return !running_; })) break;
        }
        step_();
    }
}

}  // namespace sim
