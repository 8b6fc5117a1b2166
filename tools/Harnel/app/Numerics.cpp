/*
 * Provides the numeric kernels: a radix-2 Fourier transform with a magnitude spectrum, and
 * least-squares polynomial fitting. Transform must run before PowerSpectrum; for a fit, Add
 * collects the sums, BuildNormalMatrix arranges them and Solve reduces them to coefficients.
 */
#include "tools/Harnel/app/Numerics.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace harnel {

void SpectrumTransform::Transform(const double* input) {
    const uint32_t n = size;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        // Reverses the index bits, as the in-place passes need: with 3 bits, 6 (110) goes to 3
        // (011). size must be 2 to the power of bits.
        for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        re[r] = input[i];
        im[r] = 0;
    }
    for (uint32_t len = 2; len <= n; len *= 2) {
        const double theta = (inverse ? -2.0 : 2.0) * std::numbers::pi / len;
        const double half = std::sin(theta / 2);
        const double alpha = 2 * half * half, beta = std::sin(theta);
        for (uint32_t s = 0; s < n; s += len) {
            double wr = 1, wi = 0;
            for (uint32_t j = 0; j < len / 2; ++j) {
                const uint32_t a = s + j, b = s + j + len / 2;
                const double tr = wr * re[b] - wi * im[b], ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
                // Rotates the twiddle factor by theta without calling sin and cos each time. For
                // len 4, (1, 0) becomes (0, 1). nr is held back because wi still needs the old wr.
                const double nr = wr - (alpha * wr + beta * wi);
                wi = wi - (alpha * wi - beta * wr);
                wr = nr;
            }
        }
    }
    if (inverse)
        for (uint32_t i = 0; i < n; ++i) re[i] /= n, im[i] /= n;
}

void SpectrumTransform::PowerSpectrum() {
    maxMagnitude = 0;
    if (size < 2) return;
    // Starts at 1, so the constant part does not dominate maxMagnitude.
    for (uint32_t k = 1; k <= size / 2; ++k) {
        magnitude[k] = std::sqrt((re[k] * re[k] + im[k] * im[k]) / size);
        if (magnitude[k] > maxMagnitude) maxMagnitude = magnitude[k];
    }
}

void PolyFit::Add(double x, double y, int order) {
    double power = 1;
    // The normal matrix needs powers up to twice the degree: x = 2, y = 3 at order 1 adds 1, 2, 4
    // and 3, 6.
    for (int k = 0; k <= 2 * order; ++k) {
        powerSums[k] += power;
        if (k <= order) rhs[k] += y * power;
        power *= x;
    }
}

void PolyFit::BuildNormalMatrix(int d) {
    for (int i = 0; i <= d; ++i) {
        for (int j = 0; j <= d; ++j) matrix[i][j] = powerSums[i + j];
        matrix[i][d + 1] = rhs[i];
    }
}

// Suits only a matrix that Solve has not reduced yet, since Solve overwrites it.
void PolyFit::SetRightHandSide(int d) {
    for (int i = 0; i <= d; ++i) matrix[i][d + 1] = rhs[i];
}

bool PolyFit::Solve(int d) {
    for (int k = 0; k <= d; ++k) {
        int pivot = k;
        // Taking the largest pivot limits rounding errors. A singular matrix still returns true
        // and shows up as non-finite coefficients, which the caller has to check.
        for (int p = k + 1; p <= d; ++p)
            if (std::fabs(matrix[p][k]) > std::fabs(matrix[pivot][k])) pivot = p;
        if (pivot != k)
            for (int j = k; j <= d + 1; ++j) std::swap(matrix[pivot][j], matrix[k][j]);
        for (int i = k + 1; i <= d; ++i) {
            const double f = matrix[i][k] / matrix[k][k];
            matrix[i][k] = 0;
            for (int j = k + 1; j <= d + 1; ++j) matrix[i][j] -= f * matrix[k][j];
        }
    }
    for (int i = d; i >= 0; --i) {
        double sum = matrix[i][d + 1];
        for (int j = i + 1; j <= d; ++j) sum -= matrix[i][j] * coefficients[j];
        coefficients[i] = sum / matrix[i][i];
    }
    return true;
}

}  // namespace harnel
