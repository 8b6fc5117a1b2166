#pragma once
// The program's compiled resource script (Tessaro.rc): the touch controls' pictures, drawn by our
// own code while the program is built, by number: the LCD digit strips, the product list's
// badges and the default product photo.
#include "platform/ui/Resources.h"

namespace artwork {
constexpr UINT IDB_LCD_DIGITS = 3027;             // 363 x 49: 0-9 and %, black on light grey
constexpr UINT IDB_LCD_SMALL_DIGITS = 3126;       // 130 x 21: 0-9, white on black
constexpr UINT IDB_BADGE_SINGLE = 3459;           // 13 x 13: white S on green
constexpr UINT IDB_BADGE_MULTI = 3465;            // 13 x 13: white D on red
constexpr UINT IDB_DEFAULT_PRODUCT_PHOTO = 3220;  // 160 x 120: a package outline

// Adds the pictures of the program's compiled resources to the module; false only when the
// build made a damaged file.
bool AddControlArtwork(ui::ResourceModule& module);
}  // namespace artwork
