#pragma once
// The fixed pixel tables that the main program's material nodes and the image viewer share.
#include <cstddef>
#include <cstdint>

// The contrast-optimised absorbance curve: 65536 entries indexed by the raw pixel value,
// never decreasing and never above the index; 0 for 0 to 4, 65535 for 65535.
const uint16_t* AbsorbanceTable();
constexpr int32_t kAbsorbanceTableSize = 65536;

// The ratio curve T over attenuation ratios 0 .. 10000: a straight line up to 5999, then
// 16383.75 log10(i + 1). The value 10 occurs only at index 0.
const uint16_t* RatioTable();
constexpr int32_t kRatioTableSize = 10001;

// A fixed point of a curve; between two the curve runs straight, rounded down, so that a
// curve through rising points rises and stays below a line its points stay below.
struct CurvePoint {
    int32_t index;
    int32_t value;
};
// Fills table[points[0].index .. points[n - 1].index] through the points (rising indexes).
void FillCurveThrough(const CurvePoint* points, size_t count, uint16_t* table);
