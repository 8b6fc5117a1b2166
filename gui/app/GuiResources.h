#pragma once
// The GUI resources every dialog and view shares: the colour set, the GUI font's face, the
// shared colour table with its swatches, and the desktop's background texture.
#include <cstdint>
#include <string>

#include "gui/controls/GuiColors.h"
#include "platform/ui/Types.h"

class CBitmap;
namespace Gdiplus {
class Brush;
}


// Entry i (0 to 15) of the shared colour table as a GDI colour value.
COLORREF SharedTableColor(int entry);

// Made at start-up, released at exit.
void CreateGuiResources();
void ReleaseGuiResources();
// Swatches of colour index i modulo 15 (table entry i + 1), 16 x 16; null before creation.
CBitmap* GetColorSwatch(int index);
CBitmap* GetMarkedColorSwatch(int index);
// The tiled background texture (picture 3221); null before creation.
Gdiplus::Brush* GetBackgroundTexture();
