/*
 * Collects the lanes' results under a lock, returns them by copy and judges from offsets and
 * slopes whether a new calibration is due.
 */
#include "tessaro/core/config/CLValidationResultSet.h"

#include <cmath>

void CLValidationResultSet::Add(const CLValidationResult& result) {
    plat::CriticalSectionLock guard(lock_);
    results_.push_back(result);
}

int CLValidationResultSet::GetCount() const {
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(results_.size());
}

CLValidationResult CLValidationResultSet::GetResult(int index) const {
    plat::CriticalSectionLock guard(lock_);
    // The copy is made while the lock is held, so an Add that reallocates the vector cannot
    // invalidate it.
    if (index >= 0 && static_cast<size_t>(index) < results_.size()) return results_[index];
    CLValidationResult none;
    double* values[] = {&none.lowTarget,        &none.lowAverage,  &none.lowUnused,
                        &none.highTarget,       &none.highAverage, &none.highUnused,
                        &none.correctionOffset, &none.offsetInUse};
    for (double* v : values) *v = -1.0;
    none.slope = 1.0;
    none.slopeInUse = 1.0;
    return none;
}

bool IsCalibrationRecommended(double offset, double offsetInUse, double slope, double slopeInUse,
                              double lowTarget, double highTarget) {
    // With both slopes 1.0 the new offset alone decides, and exactly 1.0 already counts.
    if (slope == 1.0 && slopeInUse == 1.0) return offset <= -1.0 || offset >= 1.0;
    // Both slopes are divisors below, so zero must be caught here.
    if (slope == -1.0 || slope == 0.0 || slopeInUse == 0.0) return true;
    // Target 100 with offsets 0, slope 1.25 and slope in use 1.0 gives 80 - 100 = -20, so
    // calibration is recommended.
    const double low = (lowTarget - offset) / slope - (lowTarget - offsetInUse) / slopeInUse;
    const double high = (highTarget - offset) / slope - (highTarget - offsetInUse) / slopeInUse;
    return std::fabs(low) > 1.0 || std::fabs(high) > 1.0;
}

const wchar_t* GetGVQualityLogPath() { return L"log\\GV_Quality_Log.csv"; }
