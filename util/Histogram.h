#pragma once
// Counts integer values (usually 16-bit pixel values) in one class per value over a fixed
// range, with running statistics, a smoothed curve and thresholds derived from it.
// No lock: the owner uses it from one thread at a time.
#include <cstddef>
#include <cstdint>

class Histogram {
public:
    // Throws the narrow text "Out of memory" when an array cannot be allocated.
    // A range given in the wrong order (or too wide for 32 bits) has exactly one class.
    Histogram(int first, int last, bool smoothing);
    virtual ~Histogram();

    Histogram(const Histogram&) = delete;
    Histogram& operator=(const Histogram&) = delete;

    // Called once per pixel: constant work, no allocation.
    virtual bool Add(int value) {
        if (value < first_ || value > last_) return false;
        const uint32_t index = static_cast<uint32_t>(value) - static_cast<uint32_t>(first_);
        const double v = value;
        sum_ += v;
        sumSquares_ += v * v;
        const uint32_t count = ++counts_[index];
        if (total_ == 0 || value > largest_) largest_ = value;
        if (value < smallest_) smallest_ = value;
        ++total_;
        if (count > peakCount_) {
            peakCount_ = count;
            mode_ = value;
        }
        statisticsDirty_ = true;
        smoothedValid_ = false;
        return true;
    }

    // The same as Add for each value in turn, with the running totals kept in locals for
    // the whole run (a class count written per value could otherwise be any of them) and
    // the sums in integers, rounded once per run. Returns how many values were in range.
    size_t Add(const uint16_t* values, size_t count);

    // Replaces the counts by counts[0 .. classes) (entry i: value first + i) with the running
    // statistics as though their values had been added one at a time (exact while the sums
    // stay below 2^53). Which class reached the peak count first depends on the order the
    // values came in: `mode` names it; a value without the peak count gives the lowest class
    // that has it.
    void Load(const uint32_t* counts, int mode);

    virtual uint32_t GetCount(int value) const;
    virtual double GetSmoothed(int value) const;
    virtual double GetStdDev();
    virtual double GetMean();
    virtual int GetTotal() const;
    virtual int GetMax() const;
    virtual int GetMin() const;
    virtual uint32_t GetPeakCount() const;
    virtual void Reset();
    virtual int GetMode() const;
    // Repeated moving averages of `width` classes, `passes` times; with `normalise` the
    // curve's maximum is scaled to the peak count. No effect while the curve is current.
    virtual void Smooth(int width, int passes, bool normalise);
    virtual int GetThreshold(int percent);
    // 4294967295 when the main peak has no valley on its right.
    virtual uint32_t GetAutoThreshold();
    virtual int GetPercentileFromTop(double percent) const;
    virtual int GetPercentileFromBottom(double percent) const;
    virtual void ComputeStatistics();

    // For drawing: the smoothed curve belongs to the current counts.
    bool IsSmoothedValid() const { return smoothedValid_; }
    int GetClassCount() const { return classes_; }

private:
    // Index of the foot that ends the descent from the peak in [start, bound); -1 when the
    // curve never falls below a tenth of the peak count there.
    int64_t FindFoot(int64_t start, int64_t bound) const;
    void SmoothPass(const double* source, int width, int pass, double& largestMean);
    size_t AddPart(const uint16_t* values, size_t count);
    void SmoothFirstPass(int width, double& largestMean);

    int first_;
    int last_;  // last value that has a class
    int classes_;
    uint32_t* counts_ = nullptr;
    bool smoothing_;
    double* work_ = nullptr;
    double* smoothed_ = nullptr;
    bool smoothedValid_ = false;
    bool statisticsDirty_ = false;
    int total_ = 0;
    int smallest_ = 2147483647;
    int largest_ = 0;
    uint32_t peakCount_ = 0;
    int mode_ = 0;
    double sum_ = 0.0;
    double sumSquares_ = 0.0;
    double mean_ = 0.0;
    double stdDev_ = 0.0;
};
