#include "gui/controls/GuiColors.h"

namespace {
// Blue, green, red, as the table is stored.
constexpr uint8_t kTable[16][3] = {{255, 128, 255}, {0, 0, 255},     {0, 255, 0},   {255, 0, 0},
                                   {82, 124, 166},  {255, 128, 128}, {255, 0, 255}, {0, 128, 0},
                                   {255, 255, 0},   {0, 128, 255},   {128, 0, 128}, {0, 164, 164},
                                   {136, 153, 51},  {34, 68, 170},   {128, 64, 0},  {0, 255, 255}};
// Black text on the light entries (green, cyan, olive, yellow), white on the others.
constexpr bool kBlackText[16] = {false, false, true,  false, false, false, false, false,
                                 true,  false, false, true,  false, false, false, true};
}  // namespace

uint32_t SharedColorTable::Color(int entry) {
    const uint8_t* b = kTable[entry & 15];
    return 0xFF000000u | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

uint32_t SharedColorTable::TextColor(int entry) {
    return kBlackText[entry & 15] ? GuiColorBlack : GuiColorWhite;
}
