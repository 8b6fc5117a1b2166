#include "util/Histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Integer part of a double, kept within 64 bits (NaN counts as 0).
int64_t TruncToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.0e18) return INT64_C(9000000000000000000);
    if (d <= -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(d);
}

template <typename T>
T* AllocateZeroed(int64_t count) {
    // calloc: large arrays come as untouched zero pages.
    return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

}  // namespace

Histogram::Histogram(int first, int last, bool smoothing) : first_(first), smoothing_(smoothing) {
    // The class count wraps like 32-bit arithmetic; a reversed or too wide range has one class.
    const int64_t width = static_cast<int64_t>(last) - first + 1;
    classes_ = static_cast<int32_t>(static_cast<uint32_t>(width));
    if (classes_ < 1) classes_ = 1;
    // Only values that own a class are accepted; a reversed range accepts none.
    last_ = static_cast<int>(std::min<int64_t>(last, static_cast<int64_t>(first) + classes_ - 1));

    counts_ = AllocateZeroed<uint32_t>(classes_);
    if (counts_ == nullptr) throw "Out of memory";
    if (smoothing_) {
        work_ = AllocateZeroed<double>(classes_);
        smoothed_ = AllocateZeroed<double>(classes_);
        if (work_ == nullptr || smoothed_ == nullptr) {
            std::free(counts_);
            std::free(work_);
            std::free(smoothed_);
            throw "Out of memory";
        }
    }
}

Histogram::~Histogram() {
    std::free(counts_);
    std::free(work_);
    std::free(smoothed_);
}

size_t Histogram::Add(const uint16_t* values, size_t count) {
    size_t added = 0;
    // Integer sums are exact for 2^32 values of up to 16 bits; longer runs go in parts.
    constexpr size_t kPart = size_t{1} << 31;
    for (size_t done = 0; done < count; done += kPart)
        added += AddPart(values + done, std::min(kPart, count - done));
    return added;
}

size_t Histogram::AddPart(const uint16_t* values, size_t count) {
    uint32_t* const counts = counts_;
    const int first = first_, last = last_;
    uint64_t sum = 0, sumSquares = 0;
    int total = total_, smallest = smallest_, largest = largest_, mode = mode_;
    uint32_t peak = peakCount_;
    size_t added = 0;
    for (size_t i = 0; i < count; ++i) {
        const int value = values[i];
        if (value < first || value > last) continue;
        sum += static_cast<uint64_t>(value);
        sumSquares += static_cast<uint64_t>(value) * static_cast<uint64_t>(value);
        const uint32_t c = ++counts[static_cast<uint32_t>(value) - static_cast<uint32_t>(first)];
        if (total == 0 || value > largest) largest = value;
        if (value < smallest) smallest = value;
        ++total;
        if (c > peak) {
            peak = c;
            mode = value;
        }
        ++added;
    }
    if (added == 0) return 0;
    // One rounding per run: the same sums as single adds while those stay exact (below
    // 2^53), closer to the true sums after that.
    sum_ += static_cast<double>(sum);
    sumSquares_ += static_cast<double>(sumSquares);
    total_ = total;
    smallest_ = smallest;
    largest_ = largest;
    mode_ = mode;
    peakCount_ = peak;
    statisticsDirty_ = true;
    smoothedValid_ = false;
    return added;
}

void Histogram::Load(const uint32_t* counts, int mode) {
    Reset();
    int64_t sum = 0, total = 0;
    uint64_t squares = 0;
    uint32_t peak = 0;
    int lowestPeak = 0;
    for (int i = 0; i < classes_; ++i) {
        const uint32_t c = counts[i];
        counts_[i] = c;
        if (c == 0) continue;
        const int value = first_ + i;
        sum += int64_t(value) * c;
        squares += uint64_t(int64_t(value) * value) * c;
        total += c;
        if (value < smallest_) smallest_ = value;
        largest_ = value;
        if (c > peak) peak = c, lowestPeak = value;
    }
    if (total == 0) return;
    total_ = static_cast<int>(total);
    sum_ = static_cast<double>(sum);
    sumSquares_ = static_cast<double>(squares);
    peakCount_ = peak;
    const bool named = mode >= first_ && mode <= last_ && counts[mode - first_] == peak;
    mode_ = named ? mode : lowestPeak;
    statisticsDirty_ = true;
}

uint32_t Histogram::GetCount(int value) const {
    if (value < first_ || value > last_) return 0;
    return counts_[static_cast<int64_t>(value) - first_];
}

double Histogram::GetSmoothed(int value) const {
    if (!smoothing_ || value < first_ || value > last_) return 0.0;
    return smoothed_[static_cast<int64_t>(value) - first_];
}

double Histogram::GetStdDev() {
    if (statisticsDirty_) ComputeStatistics();
    return stdDev_;
}

double Histogram::GetMean() {
    if (statisticsDirty_) ComputeStatistics();
    return mean_;
}

int Histogram::GetTotal() const { return total_; }

int Histogram::GetMax() const { return largest_; }

int Histogram::GetMin() const { return total_ == 0 ? 0 : smallest_; }

uint32_t Histogram::GetPeakCount() const { return peakCount_; }

void Histogram::Reset() {
    std::memset(counts_, 0, static_cast<size_t>(classes_) * sizeof(uint32_t));
    total_ = 0;
    sum_ = 0.0;
    sumSquares_ = 0.0;
    mean_ = 0.0;
    stdDev_ = 0.0;
    largest_ = 0;
    peakCount_ = 0;
    mode_ = 0;
    smallest_ = 2147483647;
    statisticsDirty_ = false;
    smoothedValid_ = false;
}

int Histogram::GetMode() const { return mode_; }

void Histogram::ComputeStatistics() {
    if (total_ == 1) {
        mean_ = sum_;
        stdDev_ = 0.0;
    } else if (total_ > 1) {
        const double n = total_;
        mean_ = sum_ / n;
        // Rounding can leave a tiny negative variance when all values are equal.
        const double variance = (sumSquares_ - sum_ * sum_ / n) / (n - 1.0);
        stdDev_ = variance > 0.0 ? std::sqrt(variance) : 0.0;
    } else {
        mean_ = 0.0;
        stdDev_ = 0.0;
    }
    statisticsDirty_ = false;
}

// Window means are written at window start + width / 2. The window that ends on the last
// class is computed only for an odd width: there its centre is the one entry that the zeroed
// edges leave uncovered; for an even width it would land in the zeroed edge.
void Histogram::SmoothFirstPass(int width, double& largestMean) {
    const int64_t windows = static_cast<int64_t>(classes_) - width + (width % 2);
    if (windows <= 0) return;
    const int half = width / 2;
    uint64_t sum = 0;  // exact, so the result does not depend on the summation order
    for (int k = 0; k < width - 1; ++k) sum += counts_[k];
    for (int64_t i = 0; i < windows; ++i) {
        sum += counts_[i + width - 1];
        const double mean = static_cast<double>(sum) / width;
        smoothed_[i + half] = mean;
        largestMean = std::max(largestMean, mean);
        sum -= counts_[i];
    }
}

void Histogram::SmoothPass(const double* source, int width, int pass, double& largestMean) {
    const int64_t windows = static_cast<int64_t>(classes_) - width + (width % 2);
    const int half = width / 2;
    // A window width of 2^b makes every entry of pass p a multiple of 2^-(p*b) below
    // 2^32 * width: while that fits the 53 bits of a double, every sum is exact, and a
    // running sum gives the very values that summing each window does.
    const int b = std::countr_zero(static_cast<unsigned>(width));
    if ((width & (width - 1)) == 0 && 32 + b + (pass + 1) * b <= 53) {
        if (windows <= 0) return;
        double sum = 0.0;
        for (int k = 0; k < width - 1; ++k) sum += source[k];
        for (int64_t i = 0; i < windows; ++i) {
            sum += source[i + width - 1];
            const double mean = sum / width;
            smoothed_[i + half] = mean;
            largestMean = std::max(largestMean, mean);
            sum -= source[i];
        }
        return;
    }
    // Otherwise summed window by window: a running double sum would leave rounding residue
    // in the empty stretches, and the threshold scan compares entries for exact order.
    for (int64_t i = 0; i < windows; ++i) {
        double sum = 0.0;
        for (int k = 0; k < width; ++k) sum += source[i + k];
        const double mean = sum / width;
        smoothed_[i + half] = mean;
        largestMean = std::max(largestMean, mean);
    }
}

void Histogram::Smooth(int width, int passes, bool normalise) {
    // Without a window or a pass there is nothing to average; the curve stays as it was.
    if (passes <= 0 || width <= 0 || !smoothing_ || smoothedValid_) return;

    const int64_t half = std::min<int64_t>(width / 2, classes_);
    std::fill(smoothed_, smoothed_ + half, 0.0);
    std::fill(smoothed_ + (classes_ - half), smoothed_ + classes_, 0.0);

    double largestMean = 0.0;
    SmoothFirstPass(width, largestMean);
    for (int pass = 1; pass < passes; ++pass) {
        std::memcpy(work_, smoothed_, static_cast<size_t>(classes_) * sizeof(double));
        largestMean = 0.0;
        SmoothPass(work_, width, pass, largestMean);
    }

    if (normalise && largestMean != 0.0) {
        const double scale = static_cast<double>(peakCount_) / largestMean;
        for (int i = 0; i < classes_; ++i) smoothed_[i] *= scale;
    }
    smoothedValid_ = true;
}

int64_t Histogram::FindFoot(int64_t start, int64_t bound) const {
    if (!smoothing_) return -1;  // no curve to scan
    start = std::max<int64_t>(start, 0);
    bound = std::min<int64_t>(bound, classes_);
    const double peak = peakCount_;
    const double deepLevel = peak / 10.0;
    double runningMin = peak;
    int64_t foot = -1;
    bool deep = false;
    for (int64_t i = start; i < bound; ++i) {
        const double entry = smoothed_[i];
        if (entry < runningMin) {
            runningMin = entry;
            foot = i;
            if (entry < deepLevel) deep = true;
        } else if (deep) {
            break;
        }
    }
    return deep ? foot : -1;
}

int Histogram::GetThreshold(int percent) {
    const double mean = GetMean();
    const int from = mode_ > mean ? mode_ : static_cast<int>(mean);
    const int64_t start = static_cast<int64_t>(from) - first_ + 1;
    // The largest value bounds the scan as an index; the class count keeps it inside.
    const int64_t foot = FindFoot(start, largest_);
    if (foot < 0)
        return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(largest_) + 1, 65535));

    const double footValue = static_cast<double>(first_ + foot);
    const double span = static_cast<double>(largest_) - footValue + 1.0;
    return static_cast<int>(span / 100.0 * (100 - percent) + footValue + 0.5);
}

uint32_t Histogram::GetAutoThreshold() {
    const int64_t foot = FindFoot(static_cast<int64_t>(mode_) - first_ + 1, classes_);
    if (foot < 0) return 4294967295u;
    return static_cast<uint32_t>(first_ + foot);
}

int Histogram::GetPercentileFromTop(double percent) const {
    int64_t n = TruncToInt64((1.0 - percent / 100.0) * total_);
    int64_t i = classes_ - 1;
    while (n > 0 && i > 0) {
        n -= counts_[i];
        --i;
    }
    return static_cast<int>(first_ + i);
}

int Histogram::GetPercentileFromBottom(double percent) const {
    int64_t n = TruncToInt64(total_ * (percent / 100.0));
    int64_t i = 0;
    if (n >= 1) {
        while (i < classes_) {
            n -= counts_[i];
            ++i;
            if (n <= 0) break;
        }
    }
    return static_cast<int>(first_ + i);
}
