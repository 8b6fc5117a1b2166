#pragma once
// Per-bin accumulator of value statistics: sums, sums of squares, mean, minimum, maximum and
// count per bin. Line acquisition keeps one bin per detector channel; the ROI tool tip uses
// one bin. The mean is kept current (sum / count) after every sample, because the material
// library reads it directly.
#include <cmath>
#include <cstdint>
#include <new>

template <typename T>
class Statistics {
public:
    // n bins; every bin's minimum starts at `highest` and its maximum at `lowest`. When the
    // arrays cannot be allocated the object has no bins.
    Statistics(int n, T lowest, T highest) : lowest_(lowest), highest_(highest) {
        if (n > 0) {
            sumSq_ = new (std::nothrow) double[size_t(n)];
            sum_ = new (std::nothrow) double[size_t(n)];
            mean_ = new (std::nothrow) double[size_t(n)];
            min_ = new (std::nothrow) T[size_t(n)];
            max_ = new (std::nothrow) T[size_t(n)];
            count_ = new (std::nothrow) int32_t[size_t(n)];
            if (sumSq_ && sum_ && mean_ && min_ && max_ && count_) n_ = n;
        }
        Reset();
    }
    virtual ~Statistics() {
        delete[] sumSq_;
        delete[] sum_;
        delete[] mean_;
        delete[] min_;
        delete[] max_;
        delete[] count_;
    }
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    void Reset() {
        for (int i = 0; i < n_; ++i) {
            sumSq_[i] = sum_[i] = mean_[i] = 0.0;
            count_[i] = 0;
            min_[i] = highest_;
            max_[i] = lowest_;
        }
    }

    // A bin outside 0..n-1 is ignored.
    void Add(T x, int bin) {
        if (bin < 0 || bin >= n_) return;
        const double v = double(x);
        sumSq_[bin] += v * v;
        sum_[bin] += v;
        if (x < min_[bin]) min_[bin] = x;
        if (x > max_[bin]) max_[bin] = x;
        count_[bin] += 1;
        mean_[bin] = sum_[bin] / double(count_[bin]);
    }

    // Sample standard deviation; 0 for one sample or less and for a variance below 1.49e-8.
    double StdDev(int bin) const {
        if (!Valid(bin) || count_[bin] <= 1) return 0.0;
        const double v =
                std::fabs((sumSq_[bin] - mean_[bin] * sum_[bin]) / double(count_[bin] - 1));
        return v < 1.49e-8 ? 0.0 : std::sqrt(v);
    }

    int Bins() const { return n_; }
    // Readers answer 0 (minimum: the highest value, maximum: the lowest) outside the bins.
    double Mean(int bin) const { return Valid(bin) ? mean_[bin] : 0.0; }
    double Sum(int bin) const { return Valid(bin) ? sum_[bin] : 0.0; }
    double SumOfSquares(int bin) const { return Valid(bin) ? sumSq_[bin] : 0.0; }
    int Count(int bin) const { return Valid(bin) ? count_[bin] : 0; }
    T Min(int bin) const { return Valid(bin) ? min_[bin] : highest_; }
    T Max(int bin) const { return Valid(bin) ? max_[bin] : lowest_; }

private:
    bool Valid(int bin) const { return bin >= 0 && bin < n_; }

    double* sumSq_ = nullptr;
    double* sum_ = nullptr;
    double* mean_ = nullptr;
    T* min_ = nullptr;
    T* max_ = nullptr;
    int32_t* count_ = nullptr;
    int32_t n_ = 0;
    T lowest_;
    T highest_;
};
