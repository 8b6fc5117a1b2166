/*
 * Keeps plateau statistics as plain sums, which can be trimmed at the ends, merged across passes
 * and turned into mean and deviation without the samples. StepDetector closes a plateau into a
 * trimmed step, and Merge adds the steps of one pass to those gathered before.
 */
#include "tessaro/system/StepDetector.h"

#include <algorithm>
#include <cmath>


double RunningStatistic::StdDev() const {
    if (count_ < 2) return 0.0;
    // Rounding can push a near-zero variance slightly below zero; fabs keeps the root defined.
    return std::sqrt(std::fabs((squares_ - sum_ * sum_ / count_) / (count_ - 1)));
}

void RunningStatistic::RemoveFront(uint32_t n) {
    n = std::min({n, uint32_t(frontKept_), count_});
    for (uint32_t i = kEdge - frontKept_; n > 0; ++i, --n, --frontKept_) Remove(front_[i]);
}

void RunningStatistic::RemoveBack(uint32_t n) {
    n = std::min({n, uint32_t(backKept_), count_});
    // The newest sample sits just before backAt_ in the ring.
    for (; n > 0; --n, --backKept_) {
        // With backAt_ 1 and three kept, 1 + 3 - 1 = 3 wraps to 0, the slot written last.
        uint32_t at = backAt_ + backKept_ - 1u;
        if (at >= kEdge) at -= kEdge;
        Remove(back_[at]);
    }
}

void RunningStatistic::Merge(const RunningStatistic& other) {
    sum_ += other.sum_;
    squares_ += other.squares_;
    count_ += other.count_;
    frontKept_ = 0;
    backKept_ = 0;
}

void StepDetector::Reset() {
    std::fill(std::begin(window_), std::end(window_), uint16_t(0));
    position_ = 0;
    current_.Reset();
    steps_.clear();
}


void StepDetector::CloseStep() {
    current_.RemoveFront(kTrim);
    current_.RemoveBack(kTrim);
    // AddSample and Finish close plateaus of ten samples or more, so at least four remain after
    // trimming.
    if (!Full()) steps_.push_back(current_);
    current_.Reset();
}


bool StepDetector::Finish() {
    if (current_.Count() < kMinStep) return false;
    CloseStep();
    return true;
}

void StepDetector::EraseStep(size_t i) {
    if (i < steps_.size()) steps_.erase(steps_.begin() + std::ptrdiff_t(i));
}

void StepDetector::Merge(const StepDetector& pass, bool reverse) {
    const std::vector<RunningStatistic>& other = pass.steps_;
    if (steps_.empty()) {
        steps_.assign(other.begin(), other.end());
        if (reverse) std::reverse(steps_.begin(), steps_.end());
        return;
    }
    // Steps are paired by position; surplus ones of the longer side are left as they are.
    const size_t n = std::min(steps_.size(), other.size());
    for (size_t i = 0; i < n; ++i)
        steps_[i].Merge(reverse ? other[other.size() - 1 - i] : other[i]);
}
