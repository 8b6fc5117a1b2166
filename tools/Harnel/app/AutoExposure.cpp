#include "tools/Harnel/app/AutoExposure.h"

#include <chrono>
#include <cstdio>

#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

int RunAutoExposure(const AutoExposureRun& run, int rate, const std::string& logPath) {
    // The run goes on without its log when the file cannot be made.
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    const auto started = std::chrono::steady_clock::now();
    auto ms = [&] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count());
    };
    const int max = DetectorSlot::ExposureForRate(rate);
    int exposure = max;
    if (log) std::fprintf(log, "0: Line rate=%dHz -> EXP=%dus\n", rate, exposure);
    run.start(rate);
    run.setExposure(exposure);
    int result = -1, steps = 0;
    for (; steps < run.maxSteps; ++steps) {
        const int reading = run.waitLines(10, true);
        if (reading < 0) {
            if (log) std::fprintf(log, "%d: No lines, stopped at EXP=%dus\n", ms(), exposure);
            steps = -1;
            break;
        }
        if (log) std::fprintf(log, "%d: Max diode reading=%d\n", ms(), reading);
        if (reading > 15000 && exposure > 1) {
            exposure /= 2;
            if (log) std::fprintf(log, "%d: Reducing EXP to=%dus\n", ms(), exposure);
            run.setExposure(exposure);
        } else if (reading < 14000 && exposure < max) {
            exposure = std::min(exposure + 100, max);
            run.setExposure(exposure);
            if (log) std::fprintf(log, "%d: Increasing EXP to=%dus\n", ms(), exposure);
        } else {
            result = exposure;
            break;
        }
        if (run.waitLines(20, false) < 0) {
            if (log) std::fprintf(log, "%d: No lines, stopped at EXP=%dus\n", ms(), exposure);
            steps = -1;
            break;
        }
    }
    if (log) {
        if (result >= 0) std::fprintf(log, "%d: Final EXP =%dus\n", ms(), result);
        else if (steps == run.maxSteps) std::fprintf(log, "%d: Gave up after %d steps at EXP=%dus\n", ms(), steps, exposure);
        std::fclose(log);
    }
    return result;
}

}  // namespace harnel
