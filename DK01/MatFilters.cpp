/*
 * Provides two independent filters for 16-bit images. SmoothMasked7x7 replaces pixels selected by
 * a mask with a weighted mean of their surroundings; CleanMatImage replaces codes above 1000 with
 * values estimated from neighbours, in two passes joined by the work image. Both read neighbours
 * after having written earlier pixels, so source and target of a pass must be separate buffers.
 * Strides count pixels, not bytes.
 */
#include "DK01/MatFilters.h"

#include <algorithm>
#include <cstddef>

#include "DK01/Library.h"
#include "DK01/MatTables.h"

namespace dk01 {
namespace {

// Kernel weights by row distance (0 to 3) and column distance (0 to 3); the kernel is
// symmetric in both directions and its weights sum to 1526.
constexpr uint32_t kWeight[4][4] = {
        {202, 101, 47, 20},
        {101, 54, 27, 15},
        {47, 27, 12, 6},
        {20, 15, 6, 1},
};
// Even 49 pixels of 65535 sum to 65535 * 1526 = 100006410, which fits 32 bits. Dividing by the
// weight sum leaves an even area unchanged.
constexpr uint32_t kWeightSum = 1526;
constexpr int kChunk = 512;  // output columns per pass over the row buffers

}  // namespace

void SmoothMasked7x7(const uint16_t* mask, const uint16_t* src, uint16_t* out, uint32_t pitch,
                     int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The corners x1 and y1 belong to the region, and a rim of three pixels is read but not
    // written. A region from 0 to 6 therefore yields one output column, column 3; a smaller one
    // yields nothing.
    const int64_t columns = int64_t(x1) - x0 - 5;
    const int64_t rows = int64_t(y1) - y0 - 5;
    if (columns <= 0 || rows <= 0 || !mask || !src || !out) return;
    const ptrdiff_t p = ptrdiff_t(pitch);

    // Per source column of one output row: the column's weighted vertical sums for each
    // horizontal distance, and its smallest value (a zero anywhere in the window keeps the
    // centre pixel). Integer sums are exact, so their order does not matter.
    uint32_t col[4][kChunk + 6];
    uint16_t low[kChunk + 6];

    for (int64_t y = y0 + 3; y <= int64_t(y1) - 3; ++y) {
        const uint16_t* r[7];
        for (int d = -3; d <= 3; ++d) r[d + 3] = src + (y + d) * p;
        const uint16_t* m = mask + y * p;
        uint16_t* o = out + y * p;
        for (int64_t cx = x0 + 3; cx <= int64_t(x1) - 3; cx += kChunk) {
            // The last pass takes what is left: output columns 3 to 1026 make two passes of 512.
            const int n = int(std::min<int64_t>(kChunk, int64_t(x1) - 3 - cx + 1));
            const ptrdiff_t first = cx - 3;
            // Three extra columns on each side feed the windows of the outermost pixels, so output
            // column i sits at buffer index i + 3.
            for (int j = 0; j < n + 6; ++j) {
                const ptrdiff_t x = first + j;
                const uint32_t v0 = r[3][x];
                const uint32_t v1 = uint32_t(r[2][x]) + r[4][x];
                const uint32_t v2 = uint32_t(r[1][x]) + r[5][x];
                const uint32_t v3 = uint32_t(r[0][x]) + r[6][x];
                for (int d = 0; d < 4; ++d)
                    col[d][j] = kWeight[0][d] * v0 + kWeight[1][d] * v1 + kWeight[2][d] * v2 +
                                kWeight[3][d] * v3;
                uint16_t lo = std::min(std::min(r[0][x], r[1][x]), std::min(r[2][x], r[3][x]));
                lo = std::min(lo, std::min(std::min(r[4][x], r[5][x]), r[6][x]));
                low[j] = lo;
            }
            for (int i = 0; i < n; ++i) {
                const int j = i + 3;
                const ptrdiff_t x = cx + i;
                // Columns equally far left and right share a weight, so four prepared sums per
                // column replace 49 multiplications per pixel.
                const uint32_t sum = col[0][j] + col[1][j - 1] + col[1][j + 1] + col[2][j - 2] +
                                     col[2][j + 2] + col[3][j - 3] + col[3][j + 3];
                uint16_t lo =
                        std::min(std::min(low[j - 3], low[j - 2]), std::min(low[j - 1], low[j]));
                lo = std::min(lo, std::min(std::min(low[j + 1], low[j + 2]), low[j + 3]));
                const uint16_t smooth = uint16_t(sum / kWeightSum);
                // The order matters: a zero mask wins, then a zero in the window keeps the source
                // pixel, and otherwise the truncated mean is used.
                o[x] = m[x] == 0 ? 0 : lo == 0 ? r[3][x] : smooth;
            }
        }
    }
}

void CleanMatImage(const uint16_t* codes, uint16_t* work, uint16_t* out, uint16_t* classes,
                   uint32_t rows, uint32_t columns, uint32_t skip, int32_t pitch, bool statistics) {
    if (!codes || !work || !out || rows == 0 || columns == 0) return;
    const ptrdiff_t step = ptrdiff_t(columns) + skip;
    // Rows are addressed by step but neighbours by pitch, so pitch must equal columns + skip for
    // them to lie in the adjacent rows.
    const ptrdiff_t p = pitch;
    const ptrdiff_t around[9] = {-p - 1, -p, -p + 1, -1, 0, 1, p - 1, p, p + 1};
    int counts[8] = {};  // by code - 65000

    for (uint32_t r = 0; r < rows; ++r) {
        const uint16_t* c = codes + ptrdiff_t(r) * step;
        uint16_t* w = work + ptrdiff_t(r) * step;
        uint16_t* k = classes ? classes + ptrdiff_t(r) * step : nullptr;
        const bool edgeRow = r == 0 || r == rows - 1;
        for (uint32_t x = 0; x < columns; ++x) {
            const uint16_t v = c[x];
            // Ordinary values pass unchanged. Their entry in classes is not written, so it keeps
            // what the caller put there.
            if (v <= 1000) {
                w[x] = v;
                continue;
            }
            const bool known = v >= kCodeAboveFe && v <= kCodeLowTooLow;
            if (statistics && known) ++counts[v - 65000];
            if (k) k[x] = known ? uint16_t(v - 65000) : 0;
            // Held back for the second pass, which can then also draw on the values estimated
            // here.
            if (v == kCodeAboveFe) {
                w[x] = v;
            } else if (!edgeRow && x != 0 && x != columns - 1) {
                uint32_t sum = 0, n = 0;
                // The pixel itself is in the list but is above 1000, so it never counts towards
                // its own mean.
                for (ptrdiff_t o : around) {
                    const uint16_t u = c[x + o];
                    if (u >= 1 && u <= 1000) sum += u, ++n;
                }
                // At least five of the eight neighbours must hold values from 1 to 1000; otherwise
                // the code decides the substitute.
                if (n > 4)
                    w[x] = uint16_t(sum / n);
                else if (v == kCodeLowZero || v == kCodeHighZero)
                    w[x] = 0;
                else if (v == kCodeLowTooLow)
                    w[x] = 1000;
                else
                    w[x] = known ? 1 : 0;
            } else {
                // Edge pixels lack a full neighbourhood and become 0 whatever their code, apart
                // from the one kept above.
                w[x] = 0;
            }
        }
    }

    // Only 65001 is left; its neighbours are taken inside the region alone.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint16_t* w = work + ptrdiff_t(r) * step;
        uint16_t* o = out + ptrdiff_t(r) * step;
        for (uint32_t x = 0; x < columns; ++x) {
            if (w[x] <= 1000) {
                o[x] = w[x];
                continue;
            }
            uint32_t sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                if ((dy < 0 && r == 0) || (dy > 0 && r == rows - 1)) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx < 0 && x == 0) || (dx > 0 && x == columns - 1)) continue;
                    const uint16_t u = w[dy * p + x + dx];
                    if (u >= 1 && u <= 1000) sum += u, ++n;
                }
            }
            // Three neighbours are enough here: 400, 500 and 600 give 500. With fewer the pixel
            // takes the top of the ordinary range.
            o[x] = n > 2 ? uint16_t(sum / n) : 1000;
        }
    }

    if (statistics)
        LogFormat("YQV-statistics:\nH = 0: %d\nL = 0: %d\nH < L: %d\nL too high: %d\nL too low: "
                  "%d\nH < AC: %d\nH > FE: %d",
                  counts[4], counts[5], counts[3], counts[6], counts[7], counts[2], counts[1]);
}

}  // namespace dk01
