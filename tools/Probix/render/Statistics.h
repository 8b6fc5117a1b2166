#pragma once
// The numeric helpers of the graph panels: a running standard deviation, the histogram record
// of the distribution panel and the radix-2 transform behind the spectrum panel.
#include <cstdint>
#include <vector>

struct RunningStatistics {
    // Adds one sample; the sample standard deviation so far (0 below two samples).
    float Add(float x);

    float standardDeviation = 0;
    uint64_t count = 0;
    double sumOfSquares = 0;
    double sum = 0;
};

struct DistributionBins {
    void Reset(double lower, double upper, uint64_t n);

    double lowerBound = 0, upperBound = 0, binWidth = 0;
    std::vector<uint64_t> bins;
    RunningStatistics statistics;
    float standardDeviation = 0, relativeDeviation = 0;
    uint64_t sampleCount = 0;
    double indexSum = 0;
    uint64_t peakCount = 0, peakIndex = 0, leastCount = 0, leastIndex = 0;
    uint64_t highestIndex = 0, lowestIndex = 0;
    uint64_t medianIndex = 0, meanIndex = 0;
    uint64_t span = 0;
};

// In place on preallocated arrays: no allocation per transform.
struct FourierTransform {
    // size must be a power of two.
    explicit FourierTransform(uint64_t size, bool inverse = false);
    // Exactly `size` samples; the result is left in real and imaginary.
    void Transform(const float* input);

    uint64_t size;
    bool inverse;
    uint64_t bits;
    std::vector<float> real, imaginary;
    // 256-bit vectors where the processor has them; the tests compare both forms.
    bool wide = true;

private:
    std::vector<uint32_t> reversed_;  // where each input sample goes
    // The twiddles of every span, span after span (1 of span 2, 2 of span 4, ...), made once
    // by each span's recurrence.
    std::vector<float> cos_, sin_;
};
