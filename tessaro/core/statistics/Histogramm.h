#pragma once
// Class counters of a value between its limits (with a margin), at most 100 classes.
#include <cstdint>

class Histogramm {
public:
    static constexpr int32_t kMaxClasses = 100;

    Histogramm() = default;
    virtual ~Histogramm();

    // Classes centred on lower bound + k x class width; `decimals` sets the resolution.
    void SetRange(double lowerLimit, double upperLimit, int32_t decimals);
    // Counters, scale maximum and total count 0.
    void Clear();
    void Add(double value);

    int32_t GetCounter(int32_t k) const { return k >= 0 && k < kMaxClasses ? counters_[k] : 0; }
    double GetUpperBound() const { return upperBound_; }
    double GetLowerBound() const { return lowerBound_; }
    int32_t GetClassCount() const { return classCount_; }
    double GetFirstClassStart() const { return firstClassStart_; }
    double GetClassWidth() const { return classWidth_; }
    double GetHalfStep() const { return halfStep_; }
    int32_t GetScaleMaximum() const { return scaleMaximum_; }
    int32_t GetTotalCount() const { return totalCount_; }

private:
    int32_t counters_[kMaxClasses] = {};
    double upperBound_ = 0.0;
    double lowerBound_ = 0.0;
    int32_t classCount_ = 0;
    double firstClassStart_ = 0.0;
    double classWidth_ = 0.0;
    double halfStep_ = 0.0;
    int32_t scaleMaximum_ = 0;
    int32_t totalCount_ = 0;
};
