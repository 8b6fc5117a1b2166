#pragma once
// Material image filters: masked 7 x 7 smoothing and cleaning of material error codes.
#include <cstdint>

namespace dk01 {

void SmoothMasked7x7(const uint16_t* mask, const uint16_t* src, uint16_t* out, uint32_t pitch,
                     int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void CleanMatImage(const uint16_t* codes, uint16_t* work, uint16_t* out, uint16_t* classes,
                   uint32_t rows, uint32_t columns, uint32_t skip, int32_t pitch, bool statistics);

}  // namespace dk01
