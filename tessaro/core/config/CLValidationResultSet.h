#pragma once
// The results of one chemical-lean calibration or validation run: every lane's
// chemical-lean node adds one record when it has measured the run's test bodies; the core's
// request checks them, writes them to the quality log and sends them to the trace feed.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"

// One lane's result of a run; a plain record, copied by value.
struct CLValidationResult {
    double lowTarget = 0.0;
    double lowAverage = 0.0;
    double lowUnused = 0.0;
    double highTarget = 0.0;
    double highAverage = 0.0;
    double highUnused = 0.0;
    double correctionOffset = 0.0;  // computed by this run
    double offsetInUse = 0.0;
    double slope = 0.0;  // computed by this run
    double slopeInUse = 0.0;
    char16_t laneName[256] = {};
};
static_assert(sizeof(CLValidationResult) == 592);

class CLValidationResultSet {
public:
    // States of a run as the core's requests and the GUI use them.
    enum : int32_t {
        ValidationStarting = 0,
        ValidationRunning = 1,
        ValidationEnded = 2,
        Failed = 3,
        CalibrationRunning = 4,
        CalibrationEnded = 5,
    };
    enum : int32_t { KindValidation = 0, KindCalibration = 1 };

    CLValidationResultSet() = default;
    CLValidationResultSet(int32_t kind, int32_t state) : state(state), kind(kind) {}
    CLValidationResultSet(const CLValidationResultSet&) = delete;
    CLValidationResultSet& operator=(const CLValidationResultSet&) = delete;

    void Add(const CLValidationResult& result);
    int GetCount() const;
    // A copy; out of range: offsets -1.0 and slopes 1.0, which always recommends calibration.
    CLValidationResult GetResult(int index) const;
    // Appends one line per result to the quality log and sends each to the trace feed. Called
    // when no node adds results any more. Defined with the core, which owns log and feed.
    void WriteQualityLog() const;
    // The same with the given local time on every line.
    void WriteQualityLogAt(const SYSTEMTIME& now) const;

    std::atomic<int32_t> state{0};  // polled by the GUI while the run's request sets it
    int32_t kind = KindValidation;

private:
    std::vector<CLValidationResult> results_;
    mutable plat::CriticalSection lock_;
};

// Whether a validation's result asks for a new calibration.
bool IsCalibrationRecommended(double offset, double offsetInUse, double slope, double slopeInUse,
                              double lowTarget, double highTarget);
// The quality log, relative to the configuration folder.
const wchar_t* GetGVQualityLogPath();
