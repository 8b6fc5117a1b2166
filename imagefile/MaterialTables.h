#pragma once
// The fixed pixel tables that the main program's material nodes and the image viewer share.
#include <cstdint>

// The contrast-optimised absorbance curve: 65536 entries indexed by the raw pixel value,
// never decreasing and never above the index; 0 for 0 to 4, 65535 for 65535.
const uint16_t* AbsorbanceTable();
constexpr int32_t kAbsorbanceTableSize = 65536;

// The ratio curve T over attenuation ratios 0 .. 10000: a straight line up to 5999, then
// 16383.75 log10(i + 1). The value 10 occurs only at index 0.
const uint16_t* RatioTable();
constexpr int32_t kRatioTableSize = 10001;
