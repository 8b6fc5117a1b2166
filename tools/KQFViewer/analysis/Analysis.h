#pragma once
// The analysis data of a child frame: the value histogram of a region and the amplitude
// spectrum of one row or column.
#include <cstdint>
#include <vector>

class Histogram;

namespace kqfv {

// The smallest power of two not below count (1 for count 1 or less).
int TransformLength(int count);
// A line index of the cursor clamped into the image: above it row 0, below it the last.
inline int ClampLine(int cursor, int imageStart, int extent) {
    const int v = cursor - imageStart;
    return v < 0 ? 0 : v >= extent ? extent - 1 : v;
}

// The x axis of a spectrum of length n: 0 .. n / 2 in major steps of (n / 2) / 10.
struct SpectrumAxis {
    int end, step;
};
inline SpectrumAxis AxisOfSpectrum(int n) { return {n / 2, (n / 2) / 10}; }

// Zero-padded radix-2 FFT of real samples and the normalised amplitude spectrum.
class Spectrum1D {
public:
    // values: count samples; n a power of two (at least 1); direction +1 or -1.
    void Transform(const double* values, int count, int n, int direction = 1);
    int GetLength() const { return length_; }
    // Amplitudes of k = 0 .. n / 2 - 1, divided by n.
    const std::vector<double>& GetAmplitudes() const { return amplitudes_; }
    // A transform of one sample has no amplitude, so no peak.
    bool HasPeak() const { return !amplitudes_.empty(); }
    int GetPeakIndex() const { return peakIndex_; }
    double GetPeakAmplitude() const { return peakAmplitude_; }

private:
    int length_ = 0;
    std::vector<double> samples_;  // re, im of each point
    std::vector<double> amplitudes_;
    int peakIndex_ = 0;
    double peakAmplitude_ = 0;
};

// Counts the region's pixels (left, top, width, height of a layer of lineLength values per row)
// into the histogram after clearing it.
void FillHistogram(Histogram& h, const uint16_t* layer, int lineLength, int left, int top,
                   int width, int height);

}  // namespace kqfv
