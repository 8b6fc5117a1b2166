#pragma once
// Bilinear resampling of a slanted view into a level one, row by row. The weights and source
// columns depend only on the output column: they are worked out once per image; a row is
// then done four output pixels (of both layers) at a time with AVX2, with the very
// operations of the plain per-pixel formula in its order, so the result is the same to the
// bit on every processor.
#include <cstddef>
#include <cstdint>
#include <vector>

class ImageData;

struct SlantColumns {
    // Per output column j: source columns x0 = floor(x), x1 = ceil(x) (both clamped to
    // the image), fx = x - floor(x) and 1 - fx, and the row of the slant's top edge.
    std::vector<int32_t> x0, x1;
    std::vector<double> fx, restX, top;
    // x1 is x0 + 1, or x0 with fx 0, and x0 + 1 still lies in the row: one 32-bit read at
    // x0 gives both values (a value with weight 0 adds exactly 0).
    std::vector<uint8_t> paired;
    // Columns j .. j + 3 are paired and read the source columns x0[j] + 0 .. 3, and the row
    // holds x0[j] + 7: one read of eight values serves the four (FindTopRange).
    std::vector<uint8_t> run4;
    // The smallest and largest top of the columns in use (FindTopRange).
    double topLow = 0, topHigh = 0;

    size_t Size() const { return x0.size(); }
    // Outside the line road (may throw std::bad_alloc).
    void Resize(size_t n);
    // Column j for the source position x; maxCol is the image's last column.
    void Set(size_t j, double x, double topRow, int64_t maxCol);
    // After the columns 0 .. n - 1 are set; maxCol as for Set.
    void FindTopRange(size_t n, int64_t maxCol);
};

// One output row: `layers` source layers of `stride` pixels per row and maxRow + 1 rows,
// the output rows (out[layer][j] is output column j), and the row's offset dy along the
// slant.
struct SlantRow {
    const uint16_t* src[2];
    uint16_t* out[2];
    uint32_t layers;
    uint32_t stride;
    int64_t maxRow;
    double dy;
};

// Output columns [from, to) of one row in every layer: out[j] = the blend of rows
// floor(y), ceil(y) (clamped to 0 .. maxRow) and columns x0[j], x1[j] of the source, with
// y = top[j] + dy, truncated.
void ResampleSlantRow(const SlantRow& row, const SlantColumns& columns, int32_t from, int32_t to);

// The raw view image's region straightened into `out` (shaped like it, cleared): both
// layers, so that the two energies of a pixel stay together; only the resampled block is
// written (and recorded as written), everything else stays 0. The slant is `tangent` lines
// per column, the higher columns earlier for a positive angle; `slant` is scratch sized for
// the widest region. Sets out's last line and, for a negative angle, its belt positions.
void StraightenSlant(const ImageData& raw, ImageData& out, double tangent, bool positive,
                     SlantColumns& slant);
