#pragma once
// The steps of one detector pixel while a step wedge passes the beam: the pixel's values over
// successive lines are cut into plateaus, each kept as a running statistic.
#include <cstddef>
#include <cstdint>
#include <vector>

// Sum, sum of squares and count of samples. Only the first and the last kEdge samples are
// kept, for trimming a plateau's ends once: a completed step or a dark level of a whole
// calibration keeps its sums and its count, never its samples, so memory stays flat however
// long the wedge or the empty belt runs.
class RunningStatistic {
public:
    static constexpr uint32_t kEdge = 3;

    void Add(uint16_t value) {
        if (added_ < kEdge) front_[added_++] = value;
        back_[backAt_] = value;
        backAt_ = uint8_t(backAt_ + 1 == kEdge ? 0 : backAt_ + 1);
        ++count_;
        sum_ += value;
        squares_ += double(value) * value;
    }
    double Mean() const { return count_ ? sum_ / count_ : 0.0; }
    // 0 for fewer than two samples.
    double StdDev() const;
    uint32_t Count() const { return count_; }
    // Remove up to n of the kept samples at that end (none after a Merge or a removal there).
    void RemoveFront(uint32_t n);
    void RemoveBack(uint32_t n);
    // Adds the other's sums and count; the kept samples are no longer those at the ends.
    void Merge(const RunningStatistic& other);
    void Reset() { *this = RunningStatistic(); }
    // A statistic kept elsewhere as plain sums (the calibration's line loop keeps its running
    // statistics field by field); no samples are kept to trim.
    static RunningStatistic FromSums(double sum, double squares, uint32_t count) {
        RunningStatistic s;
        s.sum_ = sum;
        s.squares_ = squares;
        s.count_ = count;
        s.frontKept_ = 0;
        s.backKept_ = 0;
        return s;
    }

private:
    void Remove(uint16_t value) {
        --count_;
        sum_ -= value;
        squares_ -= double(value) * value;
    }

    // Small fields: a detector per pixel and energy is walked on every line, so its size
    // decides how much of the line's time goes to the cache.
    double sum_ = 0.0;
    double squares_ = 0.0;
    uint32_t count_ = 0;
    uint8_t added_ = 0;          // samples given since the reset, up to kEdge
    uint8_t backAt_ = 0;         // where the next sample goes in back_
    uint8_t frontKept_ = kEdge;  // kept samples still counted, at either end
    uint8_t backKept_ = kEdge;
    uint16_t front_[kEdge] = {};
    uint16_t back_[kEdge] = {};  // ring of the last samples
};

class StepDetector {
public:
    StepDetector() { steps_.reserve(16); }
    virtual ~StepDetector() = default;
    StepDetector(const StepDetector&) = default;
    StepDetector& operator=(const StepDetector&) = default;

    void Reset();
    // True when the sample shows an edge.
    bool AddSample(uint16_t value);
    // Follows the edges another detector found (the high energy follows the low one).
    void AddSampleFollowing(uint16_t value, bool edge);
    // Closes the current plateau at the end of a pass; true when it became a step.
    bool Finish();
    const std::vector<RunningStatistic>& GetSteps() const { return steps_; }
    void EraseStep(size_t i);
    // A step closed by a line loop that runs the detectors' window and plateau outside.
    void AppendStep(const RunningStatistic& step) {
        if (!Full()) steps_.push_back(step);
    }
    // A pass of more steps than any wedge has is no wedge: the lines of an object that never
    // leaves the beam keep no more than this many steps a pixel.
    static constexpr size_t kMaxSteps = 64;
    bool Full() const { return steps_.size() >= kMaxSteps; }
    // Adds a pass detector's steps to this accumulating one, pass order reversed on request.
    void Merge(const StepDetector& pass, bool reverse);

private:
    static constexpr uint32_t kMinStep = 10;
    static constexpr uint32_t kTrim = 3;
    static constexpr int32_t kEdgeHeight = 5000;

    void CloseStep();

    // Ring positions p - 4, p - 3, p - 2 and p - 1 of the five-sample window, for each p.
    static constexpr uint8_t kBack[5][4] = {
            {1, 2, 3, 4}, {2, 3, 4, 0}, {3, 4, 0, 1}, {4, 0, 1, 2}, {0, 1, 2, 3}};

    uint16_t window_[5] = {};
    uint8_t position_ = 0;
    RunningStatistic current_;
    std::vector<RunningStatistic> steps_;
};

// Per line and pixel: kept in the header so the calibration's line loop inlines them.
inline bool StepDetector::AddSample(uint16_t value) {
    const int p = position_;
    window_[p] = value;
    const uint8_t* back = kBack[p];
    const uint16_t centre = window_[back[2]];
    // Means of two samples each, compared as sums: no rounding.
    const int32_t before = int32_t(window_[back[0]]) + window_[back[1]];
    const int32_t after = int32_t(window_[back[3]]) + value;
    const int32_t jump = before > after ? before - after : after - before;
    const bool edge = jump > 2 * kEdgeHeight;
    if (!edge)
        current_.Add(centre);
    else if (current_.Count() >= kMinStep)
        CloseStep();
    position_ = uint8_t(p == 4 ? 0 : p + 1);
    return edge;
}

inline void StepDetector::AddSampleFollowing(uint16_t value, bool edge) {
    const int p = position_;
    window_[p] = value;
    const uint16_t centre = window_[kBack[p][2]];
    if (!edge)
        current_.Add(centre);
    else if (current_.Count() >= kMinStep)
        CloseStep();
    position_ = uint8_t(p == 4 ? 0 : p + 1);
}
