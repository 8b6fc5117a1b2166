#pragma once
// The status readout of one pixel: position, both layers and their transmission ratio.
#include <string>

namespace kqfv {

struct PixelTexts {
    std::wstring position, layer1, layer2, ratio;
};

// Value texts of a pixel; without layer 2 the layer-2 and ratio texts stay empty, and so does
// the ratio without the transmission flag. The ratio is taken from the untruncated values.
PixelTexts FormatPixel(double layer1, double layer2, bool hasLayer2, bool transmission, bool hex);
std::wstring FormatPosition(int x, int y);

}  // namespace kqfv
