#pragma once
// The automatic intensity range of a 16-bit layer: the smallest non-zero and the largest value
// (Normal), or a narrowed percentile band of a sorted, for large regions subsampled, copy of
// the values (Range Stretch).
#include <cstddef>
#include <cstdint>

namespace kqfv {

constexpr int AUTO_RANGE_NORMAL = 1, AUTO_RANGE_STRETCH = 2;

struct AutoRange {
    double low = 0, high = 0;
    int step = 1;            // sampling step of Range Stretch
    size_t bufferBytes = 0;  // its sample buffer, 0 without one
    size_t sorted = 0;       // values that entered the percentiles
};

// Columns x0..x1 and rows y0..y1 (both included, either order) of a layer `width` values
// wide.
AutoRange ComputeAutoRange(const uint16_t* layer, int width, int x0, int y0, int x1, int y1,
                           int type);

}  // namespace kqfv
