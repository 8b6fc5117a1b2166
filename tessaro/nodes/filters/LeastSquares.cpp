#include "tessaro/nodes/filters/LeastSquares.h"

#include <cmath>

namespace {

// Up to this many later columns the reflection's sums are formed in one pass over the rows
// and applied in a second: each row is an array of its own, and walking them one column at
// a time strides through every row twice per column. Every sum still adds its terms in row
// order, so the results are those of the column-at-a-time form, which wider systems keep.
constexpr int32_t kFusedColumns = 64;

// Sum of the squares of column k over the rows k ... m-1, in row order.
double ColumnSquares(int32_t m, int32_t k, double** rows) {
    double s = 0.0;
    for (int32_t i = k; i < m; ++i) s += rows[i][k] * rows[i][k];
    return s;
}

}  // namespace

int32_t SolveLeastSquares(int32_t m, int32_t n, double** rows, double* solution) {
    if (n <= 0) return 0;
    double sums[kFusedColumns];
    bool squaresKnown = false;  // s of column k came with the last column's reflection
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        if (!squaresKnown) s = ColumnSquares(m, k, rows);
        squaresKnown = false;
        const double d = k < m ? rows[k][k] : 0.0;
        const double alpha = d < 0.0 ? std::sqrt(s) : -std::sqrt(s);
        if (std::fabs(alpha) < 1e-10) return -1;
        rows[k][k] = d - alpha;
        const int32_t later = n - k;  // columns k+1 ... n, the right-hand side included
        if (later <= kFusedColumns) {
            for (int32_t c = 0; c < later; ++c) sums[c] = 0.0;
            for (int32_t i = k; i < m; ++i) {
                const double* row = rows[i];
                const double v = row[k];
                for (int32_t c = 0; c < later; ++c) sums[c] += v * row[k + 1 + c];
            }
            for (int32_t c = 0; c < later; ++c) sums[c] = sums[c] / (alpha - d) / alpha;
            // The next column's squares are summed as its rows are reflected.
            double next = 0.0;
            for (int32_t i = k; i < m; ++i) {
                double* row = rows[i];
                const double v = row[k];
                for (int32_t c = 0; c < later; ++c) row[k + 1 + c] -= sums[c] * v;
                if (i > k) {
                    next += row[k + 1] * row[k + 1];
                    row[k] = 0.0;
                }
            }
            s = next;
            squaresKnown = k + 1 < n;
        } else {
            for (int32_t j = k + 1; j <= n; ++j) {
                double t = 0.0;
                for (int32_t i = k; i < m; ++i) t += rows[i][k] * rows[i][j];
                t = t / (alpha - d) / alpha;
                for (int32_t i = k; i < m; ++i) rows[i][j] -= t * rows[i][k];
            }
            for (int32_t i = k + 1; i < m; ++i) rows[i][k] = 0.0;
        }
        rows[k][k] = alpha;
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
