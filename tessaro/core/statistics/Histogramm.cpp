/*
 * Spreads a value's limits over evenly spaced classes and counts values into them. SetRange has to
 * run before Add, which finds the class from the start and width computed there; until then only
 * the total count moves.
 */
#include "tessaro/core/statistics/Histogramm.h"

#include <cfloat>
#include <cmath>

Histogramm::~Histogramm() = default;

void Histogramm::Clear() {
    for (int32_t& c : counters_) c = 0;
    scaleMaximum_ = 0;
    totalCount_ = 0;
}

void Histogramm::SetRange(double a, double b, int32_t decimals) {
    Clear();
    classCount_ = 0;
    const double scale = std::pow(10.0, decimals);
    const double d = (b - a) / 5.0;
    // A fifth of the span, rounded up to the resolution; equal limits get two steps instead, 0.2
    // with one decimal.
    const double margin = d <= 0.0 ? 2.0 / scale : std::ceil(d * scale) / scale;

    upperBound_ = b + margin;
    if (upperBound_ > DBL_MAX) upperBound_ = DBL_MAX;
    lowerBound_ = a - margin;
    if (lowerBound_ < 0.0) lowerBound_ = 0.0;
    if (lowerBound_ > upperBound_) lowerBound_ = upperBound_;

    const double g = upperBound_ - lowerBound_;
    const double steps = g * scale + 1.0;
    double n = steps > DBL_MAX ? g : std::floor(steps);
    halfStep_ = g / (n - 1.0) / 2.0;
    while (n > kMaxClasses) n /= 2.0;
    // Limits 100 and 200 without decimals widen to 80 and 220; 141 steps are halved to 70.5,
    // giving 70 classes.
    classCount_ = std::isfinite(n) ? static_cast<int32_t>(n) : 0;  // limits that are not numbers
    classWidth_ = g / (classCount_ - 1);
    firstClassStart_ = lowerBound_ - classWidth_ / 2.0;
}

void Histogramm::Add(double value) {
    ++totalCount_;
    const double k = (value - firstClassStart_) / classWidth_;
    // Truncation toward zero; not-a-number and far values (degenerate ranges) count nowhere.
    if (!(k > -1.0 && k < classCount_)) return;
    int32_t& counter = counters_[static_cast<int32_t>(k)];
    ++counter;
    if (counter >= scaleMaximum_) {
        int32_t next = static_cast<int32_t>(counter * 1.1);
        if (next == counter) ++next;
        scaleMaximum_ = next;
    }
}
