#pragma once
// Pictures on the clipboard as packed device-independent bitmaps (header, colours, rows).
#include <cstdint>
#include <vector>

namespace kqfv {

// A packed 24-bit bottom-up bitmap of w x h colours 0xRRGGBB, first row first.
std::vector<uint8_t> PackRgb(const std::vector<uint32_t>& rgb, int w, int h);

// Layer values from a packed bitmap (1, 4, 8, 24 or 32 bits, uncompressed, either row order):
// each pixel (x + xOffset, y + yOffset) of the picture gives (255 - (R + G + B) / 3) * 256,
// a pixel outside the picture 0. False for a malformed or truncated record (out untouched).
bool LayerFromPacked(const std::vector<uint8_t>& packed, int xOffset, int yOffset, int w, int h,
                     uint16_t* out);

}  // namespace kqfv
