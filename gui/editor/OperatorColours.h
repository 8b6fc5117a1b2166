#pragma once
// The colours of a product's operators, by operator index modulo 15: the tree's operator
// pictures and the graph editor's operator frames and marks.
#include "platform/ui/Types.h"

constexpr COLORREF kOperatorColours[15] = {
        RGB(255, 0, 0),    RGB(0, 255, 0),     RGB(0, 0, 255),   RGB(166, 124, 82),
        RGB(128, 128, 255), RGB(255, 0, 255),  RGB(0, 128, 0),   RGB(0, 255, 255),
        RGB(255, 128, 0),  RGB(128, 0, 128),   RGB(164, 164, 0), RGB(51, 153, 136),
        RGB(170, 68, 34),  RGB(0, 64, 128),    RGB(255, 255, 0)};
