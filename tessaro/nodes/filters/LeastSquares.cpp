#include "tessaro/nodes/filters/LeastSquares.h"

#include <cmath>

int32_t SolveLeastSquares(int32_t m, int32_t n, double** rows, double* solution) {
    if (n <= 0) return 0;
    for (int32_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int32_t i = k; i < m; ++i) s += rows[i][k] * rows[i][k];
        const double d = k < m ? rows[k][k] : 0.0;
        const double alpha = d < 0.0 ? std::sqrt(s) : -std::sqrt(s);
        if (std::fabs(alpha) < 1e-10) return -1;
        rows[k][k] = d - alpha;
        for (int32_t j = k + 1; j <= n; ++j) {
            double t = 0.0;
            for (int32_t i = k; i < m; ++i) t += rows[i][k] * rows[i][j];
            t = t / (alpha - d) / alpha;
            for (int32_t i = k; i < m; ++i) rows[i][j] -= t * rows[i][k];
        }
        rows[k][k] = alpha;
        for (int32_t i = k + 1; i < m; ++i) rows[i][k] = 0.0;
    }
    for (int32_t k = n - 1; k >= 0; --k) {
        double* row = rows[k];
        const double diagonal = row[k];
        for (int32_t j = k + 1; j <= n; ++j) row[j] /= diagonal;
        row[k] = 1.0;
        for (int32_t g = k - 1; g >= 0; --g) {
            double* upper = rows[g];
            const double factor = upper[k];
            for (int32_t j = k; j <= n; ++j) upper[j] -= row[j] * factor;
        }
    }
    for (int32_t i = 0; i < n; ++i) solution[i] = rows[i][n];
    return 0;
}
