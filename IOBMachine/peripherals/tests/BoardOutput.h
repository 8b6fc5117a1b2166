#pragma once
// A recording stand-in for the I/O board's built-in generator, shared by the generator tests.
#include <mutex>
#include <vector>

#include "IOBMachine/peripherals/Generator.h"

namespace testsupport {

// The I/O board's built-in generator as the device class sees it: the enable output's
// edges, a result to give for switching on, and the watchdog calls.
class BoardOutput : public Generator {
public:
    int IsXRayOn(bool& on) override {
        on = Output();
        return 0;
    }
    int GetLastXRayState() override { return Output() ? 1 : 0; }
    int SetXRays(bool on) override {
        std::lock_guard<std::mutex> g(m_);
        if (on && refuseOn_ != 0) return refuseOn_;
        if (!on && refuseOff_ != 0) return refuseOff_;
        edges_.push_back(on);
        output_ = on;
        return 0;
    }
    void SetKVMA(double, double) override {}
    bool CheckKVMA() override { return true; }
    int TriggerWatchdog() override { return 0; }
    void ReportStatus() override {}

    bool Output() {
        std::lock_guard<std::mutex> g(m_);
        return output_;
    }
    std::vector<bool> Edges() {
        std::lock_guard<std::mutex> g(m_);
        return edges_;
    }
    void RefuseOn(int error) { refuseOn_ = error; }
    void RefuseOff(int error) { refuseOff_ = error; }

private:
    std::mutex m_;
    std::vector<bool> edges_;
    bool output_ = false;
    int refuseOn_ = 0;
    int refuseOff_ = 0;
};

}  // namespace testsupport
