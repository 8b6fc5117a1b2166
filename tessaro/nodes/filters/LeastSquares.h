#pragma once
// The one least-squares solver of the program: Householder QR in place on the caller's
// augmented rows (n coefficients, then the right-hand side), then back substitution.
#include <cstdint>

// 0 with solution[0..n-1] written; -1 when a column's remaining norm is below 1e-10
// (dependent columns, or fewer rows than unknowns), the solution then untouched. The rows
// are working storage. Allocates, logs and throws nothing.
int32_t SolveLeastSquares(int32_t rowCount, int32_t unknownCount, double** rows, double* solution);
