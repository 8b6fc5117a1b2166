/*
 * Computes the amplitude spectrum of a line of samples and fills a histogram from a layer region.
 * Transform zero-pads the samples, reorders them, runs the FFT in place and then derives
 * amplitudes and their peak, so the getters describe the last call. TransformLength gives a length
 * Transform accepts.
 */
#include "tools/KQFViewer/analysis/Analysis.h"

#include <cmath>
#include <utility>

#include "util/Histogram.h"

namespace kqfv {

// Doubles from 1 until count fits: 1000 gives 1024, and 1024 stays 1024.
int TransformLength(int count) {
    int n = 1;
    while (n < count) n *= 2;
    return n;
}

void Spectrum1D::Transform(const double* values, int count, int n, int direction) {
    length_ = n;
    samples_.assign(size_t(2) * size_t(n), 0.0);
    // Real parts take the even places and imaginary parts stay 0. Samples beyond n are dropped.
    for (int i = 0; i < n && i < count; ++i) samples_[size_t(2 * i)] = values[i];
    double* d = samples_.data();
    // Bit-reversal permutation.
    for (int i = 0, j = 0; i < n; ++i) {
        // Each pair is swapped only once; without the test a second swap would undo the first.
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
        // Adds one to j from the top bit downwards: for n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7.
        int bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    // Butterflies, the twiddle factor advanced by recurrence.
    const double pi = 4.0 * std::atan(1.0);
    for (int m = 2; m <= n; m *= 2) {
        const double theta = direction * 2.0 * pi / m;
        const double s = std::sin(theta / 2);
        // wpr equals cos(theta) - 1, written with the half angle to avoid cancellation at small
        // angles.
        const double wpr = -2.0 * s * s, wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int k = 0; k < m / 2; ++k) {
            for (int i = k; i < n; i += m) {
                const int j = i + m / 2;
                const double tr = wr * d[2 * j] - wi * d[2 * j + 1];
                const double ti = wr * d[2 * j + 1] + wi * d[2 * j];
                d[2 * j] = d[2 * i] - tr;
                d[2 * j + 1] = d[2 * i + 1] - ti;
                d[2 * i] += tr;
                d[2 * i + 1] += ti;
            }
            // The update of wi needs the old wr.
            const double t = wr;
            wr += t * wpr - wi * wpi;
            wi += wi * wpr + t * wpi;
        }
    }
    amplitudes_.assign(size_t(n / 2), 0.0);
    for (int k = 0; k < n / 2; ++k)
        amplitudes_[size_t(k)] = std::sqrt((d[2 * k] / n) * (d[2 * k] / n) +
                                           (d[2 * k + 1] / n) * (d[2 * k + 1] / n));
    peakIndex_ = 0;
    peakAmplitude_ = amplitudes_.empty() ? 0.0 : amplitudes_[0];
    // The strict comparison keeps the lowest index among equal peaks; index 0, the constant part,
    // takes part too.
    for (int k = 1; k < n / 2; ++k)
        if (amplitudes_[size_t(peakIndex_)] < amplitudes_[size_t(k)]) {
            peakIndex_ = k;
            peakAmplitude_ = amplitudes_[size_t(k)];
        }
}

void FillHistogram(Histogram& h, const uint16_t* layer, int lineLength, int left, int top,
                   int width, int height) {
    // Clears first, so a null layer or empty width leaves an empty histogram.
    h.Reset();
    if (!layer || width <= 0) return;
    for (int y = top; y < top + height; ++y)
        h.Add(layer + size_t(y) * size_t(lineLength) + size_t(left), size_t(width));
}

}  // namespace kqfv
