#pragma once
// What both simulated board generations share: the line period their load generator
// programs, the pixel values of a line, and the thread that steps lines at that period.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

// Line period in nanoseconds of the four load generator cycles (registers LDCnt, -, LPH, LPL
// at 0x10 apart from `cycles`) at LIF clock code 0-3 (2, 4, 8, 16 MHz).
double LoadGeneratorPeriodNs(const uint32_t* cycles, uint32_t clockCode);

// One pixel: its dark level (dark + a per-pixel spread + drift) with the X-rays off, plus
// its bright swing times the transmission with them on, unless the pixel is covered.
struct PixelModel {
    int dark = 1000;
    int swing = 40000;
    int coveredFirst = 0;
    int coveredLast = -1;
    int drift = 0;
    double transmission = 1.0;
    double product = 1.0;  // of a product in the beam, on top of the belt's
    uint16_t Value(size_t pixel, bool xrays) const;
};

// Steps lines on a thread of its own, at the period `period` gives (never below 50 us).
class LineClock {
public:
    ~LineClock() { Stop(); }
    void Start(std::function<double()> periodNs, std::function<void()> step);
    void Stop();

private:
    void Run();
    std::function<double()> period_;
    std::function<void()> step_;
    std::thread runner_;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace sim
