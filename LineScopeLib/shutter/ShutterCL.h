#pragma once
// The evaluations of the shutter detection's step images: per-diode CL and energy means of
// each step, the 30/60/90 CL shutter's per-diode second-degree CL compensation and its
// average CL, and the gold calibration shutter's CL per step. The files go into the output
// folder; the average CL into CLSettings.ini.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LineScopeLib/shutter/ShutterProfile.h"

struct CLRequest;

namespace shutter {

constexpr int kDiodes = 704;
constexpr int kLevels = 65;  // low-energy values 1000 to 65000
constexpr int kCLShutters = 3;

// The mean over the lines of every column of three row-major layers of width x lines (CL per
// pixel, low and high energy), line by line through memory.
void ColumnMeans(const double* cl, const uint16_t* low, const uint16_t* high, int width,
                 int lines, double* clMean, double* lowMean, double* highMean);

struct StepAverages {
    std::vector<double> cl, lo, hi;  // per diode
    double stepCL = 0, stepLo = 0, stepHi = 0;
};

struct CLEvaluationSetup {
    std::string folder;      // the step images and results, with a trailing separator
    std::wstring clSettings;  // CLSettings.ini
    double goldOffset = 0, goldSlope = 1;
    int totalPixels = 2 * kDiodes;  // both channels
    int leading = 0, trailing = 0;  // exclusion counts per channel
};

class CLEvaluation {
public:
    using InfoFn = std::function<void(const std::wstring& title, const std::wstring& text)>;
    // The process's CL per pixel (false: none for this machine).
    using PerPixelFn = std::function<bool(CLRequest* request, double* map)>;

    CLEvaluation(CLEvaluationSetup setup, LogFn pageLog, InfoFn info,
                 PerPixelFn perPixel = nullptr);

    bool GetDiodeAvgCL(const std::string& imagePath, StepAverages& out);
    // c: 30, 60 or 90.
    void EvaluateCLShutter(int c);
    void EvaluateGoldCalibShutter();

    const std::vector<StepAverages>& Steps() const { return steps_; }
    // [level][diode][shutter]
    double Compensation(int level, int diode, int shutter) const {
        return table_[(size_t(level) * kDiodes + size_t(diode)) * kCLShutters + size_t(shutter)];
    }

private:
    bool EvaluateSteps(const char* pattern, int c);
    void LoadTable();

    CLEvaluationSetup setup_;
    LogFn log_;
    InfoFn info_;
    PerPixelFn perPixel_;
    std::vector<StepAverages> steps_;
    std::vector<double> table_;
    bool tableLoaded_ = false;
    bool tableUnread_ = false;  // an array file was there but not read whole: it is kept
};

}  // namespace shutter
