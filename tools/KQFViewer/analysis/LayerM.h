#pragma once
// Pixel transforms of the image documents: layer M of a dual-energy view, the absorbance
// filter and histogram equalization. Plain buffers, row by row, value (x, y) at x + y * width.
#include <cstdint>

namespace kqfv {

// Adaptive 3 x 3 noise filter of the second energy layer into out (width * height values, which
// the caller zeroes); border pixels and pixels of value 0 stay 0.
void SmoothLayer2(const uint16_t* layer2, uint16_t* out, int width, int height);
// Attenuation ratio 0 .. 10000 of layer 1 against the smoothed layer 2, where that is not 0.
void ComputeAttenuationRatio(const uint16_t* layer1, const uint16_t* smoothed, uint16_t* ratio,
                             int width, int height);
// Each ratio through the logarithmic ratio table: 0 for ratio 0, else 65535 - T(ratio).
void MapRatioToLayerM(const uint16_t* ratio, uint16_t* layerM, int width, int height);
// The three steps above into layerM (zeroed here).
void ComputeLayerM(const uint16_t* layer1, const uint16_t* layer2, uint16_t* layerM, int width,
                   int height);

// Every pixel through the absorbance table, in place.
void ApplyAbsorbanceFilter(uint16_t* pixels, int width, int height);
// Histogram equalization of width * height contiguous pixels; source and destination may be
// the same. Zero pixels take no part and stay 0.
void EqualizeHistogram(const uint16_t* source, uint16_t* destination, int width, int height);

}  // namespace kqfv
