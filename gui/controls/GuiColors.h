#pragma once
// The GUI colour set (ARGB) every control and view paints with, the GUI font's face and the
// shared colour table of the swatches, shift displays and lists.
#include <cstdint>

#include "platform/ui/Types.h"

constexpr uint32_t GuiColorLight = 0xFF6DA0EB;
constexpr uint32_t GuiColorMedium = 0xFF39629E;
constexpr uint32_t GuiColorDark = 0xFF162E52;
constexpr uint32_t GuiColorBlack = 0xFF000000;
constexpr uint32_t GuiColorWhite = 0xFFFFFFFF;
constexpr uint32_t GuiColorSilver = 0xFFC0C0C0;
constexpr uint32_t GuiColorGray = 0xFF808080;
constexpr uint32_t GuiColorAmber = 0xFFFFC600;
constexpr uint32_t GuiColorGray2 = 0xFF808080;

constexpr const wchar_t* GUI_FONT_NAME = L"Arial Unicode MS";

// The platform's 0x00BBGGRR form of an ARGB colour (alpha dropped).
constexpr COLORREF ColorRefOf(uint32_t argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}
// The opaque ARGB form of a 0x00BBGGRR colour.
constexpr uint32_t ArgbOf(COLORREF c) {
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) |
           GetBValue(c);
}

// The shared colour table: 16 colours with the colour of text drawn on each.
namespace SharedColorTable {
constexpr int kCount = 16;
// Entry i (taken modulo 16) as opaque ARGB.
uint32_t Color(int entry);
uint32_t TextColor(int entry);
}  // namespace SharedColorTable
