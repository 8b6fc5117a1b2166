#pragma once
// The shell's colours (ARGB) and the face of every touch control's font.
#include <cstdint>

#include "platform/ui/Types.h"

constexpr uint32_t COLOR_BG_LIGHT = 0xFF6DA0EB;
constexpr uint32_t COLOR_BG_MEDIUM = 0xFF39629E;
constexpr uint32_t COLOR_BG_DARK = 0xFF162E52;
constexpr uint32_t COLOR_FOCUS = 0xFFFFC600;
constexpr uint32_t COLOR_FRAME_GREY = 0xFF808080;
constexpr const wchar_t* GUI_FONT_FACE = L"Arial Unicode MS";

// GDI drawing takes the colours without their alpha byte.
constexpr COLORREF ArgbToColorRef(uint32_t argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}
