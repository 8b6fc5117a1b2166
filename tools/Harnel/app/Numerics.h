#pragma once
// The spectrum view's transform (radix-2 FFT of one diode over 1024 lines) and the
// least-squares solver of the polynomial calibration. Fixed arrays, nothing allocated.
#include <cstdint>

namespace harnel {

struct SpectrumTransform {
    static constexpr int kRoom = 2048;
    uint32_t size = 1024;
    bool inverse = false;
    uint32_t bits = 10;
    double spectrumSamples[kRoom] = {};
    int sampleCount = 0;
    double re[kRoom] = {}, im[kRoom] = {};
    double magnitude[kRoom] = {};
    double maxMagnitude = 0;

    // input: `size` doubles.
    void Transform(const double* input);
    // magnitude[1 .. size / 2] and maxMagnitude from the last transform.
    void PowerSpectrum();
};

struct PolyFit {
    static constexpr int kMaxOrder = 24;
    double powerSums[50] = {};
    double rhs[25] = {};
    double matrix[25][26] = {};
    double coefficients[25] = {};

    // Adds one pair to the sums of a fit of order `order`.
    void Add(double x, double y, int order);
    void BuildNormalMatrix(int d);
    void SetRightHandSide(int d);
    // Gaussian elimination with partial pivoting; a zero pivot gives infinities or NaN.
    bool Solve(int d);
};

}  // namespace harnel
