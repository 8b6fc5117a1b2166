#pragma once
// The scans of the labelling's row pass: where the pixels of a row start and stop being
// zero, how far a column map keeps one value, and the carrying of open columns from one
// row to the next. Each takes 512- or 256-bit vectors where the processor has them and
// VectorBitsLimit() allows; the portable loops give the same answers.
#include <cstdint>

namespace runscan {

// The first x in [x, end) with row[x] != 0; end when there is none.
int32_t NextNonZero(const uint16_t* row, int32_t x, int32_t end);
// The first x in [x, end) with row[x] == 0; end when there is none.
int32_t NextZero(const uint16_t* row, int32_t x, int32_t end);
// The first c in [c, end) with map[c] != value; end when there is none.
int32_t NextOther(const int32_t* map, int32_t c, int32_t end, int32_t value);

// The integer measures of a run's non-zero pixels. min, max, highMin and highMax come in
// as the values so far; the counts and sums start at 0.
struct RunStats {
    uint32_t count = 0;
    uint64_t sum = 0, squares = 0, highSum = 0;
    uint32_t pores = 0;  // wraps as a 32-bit count does
    int32_t min = 65535, max = 0, highMin = 65535, highMax = 0;
};
// Measures the non-zero pixels of row[0, n) (with the same pixels of high and sums, each
// may be null) and writes id to label (or null) at each of them.
void MeasureRun(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
                uint16_t id, int32_t n, RunStats& stats);

// One row's carry of open columns: a column met in this row (cur >= 0) gets `keep` more
// rows; one not met takes the previous row's value while its count lasts, counting down.
void CarryColumns(int32_t* cur, const int32_t* prev, int32_t* countdown, int32_t n, int32_t keep);

// Porosity, one row of n pixels. Each zero pixel gets in w the weight of its number of
// non-zero neighbours in the row and in up and down (null at the region's first and last
// line); the other pixels of w are left. Then each non-zero pixel gets in sums the total of
// its neighbours' weights, from w and wUp and wDown (each may be null likewise); the zero
// pixels of sums are left.
void NeighbourWeights(const uint16_t* up, const uint16_t* row, const uint16_t* down, uint16_t* w,
                      int32_t n);
void NeighbourSums(const uint16_t* row, const uint16_t* wUp, const uint16_t* w,
                   const uint16_t* wDown, uint16_t* sums, int32_t n);

}  // namespace runscan
