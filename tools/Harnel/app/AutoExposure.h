#pragma once
// Auto-exposure: finds the exposure at a line rate for which the highest diode reading of the
// incoming lines lies between 14000 and 15000, halving above and climbing by 100 µs below, and
// logs its steps to "autoexposure.txt" in the data folder.
#include <functional>
#include <string>

namespace harnel {

struct AutoExposureRun {
    // Starts acquisition at the rate (with the hub's line rate set).
    std::function<void(int rate)> start;
    // Sets the exposure in µs; its result is not looked at (a detector may ignore it).
    std::function<void(int us)> setExposure;
    // Lets `lines` lines pass (dispatching window messages meanwhile); when measuring, returns
    // their highest reading. -1: no lines came in time.
    std::function<int(int lines, bool measure)> waitLines;
    // Steps before the run gives up (a reading that jumps across the window keeps it going).
    int maxSteps = 200;
};

// Returns the final exposure, or -1 when the lines stopped (the log says so).
int RunAutoExposure(const AutoExposureRun& run, int rate, const std::string& logPath);

}  // namespace harnel
