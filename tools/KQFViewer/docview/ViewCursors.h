#pragma once
// The image view's pointers, drawn here: moving the picture, the zoom drag, the armed region
// tool, and the view's own cross otherwise.
#include "platform/ui/Resources.h"

namespace kqfv {

constexpr UINT IDC_VIEW_MOVE = 136, IDC_VIEW_ZOOM = 139, IDC_VIEW_CROSS = 140,
               IDC_VIEW_REGION = 141;

// Registers the four pictures once; later calls do nothing.
void AddViewCursors();
// The picture of a cursor: 32 x 32, its hot spot.
ui::IconPicture ViewCursorPicture(UINT id, POINT& hotSpot);
// The pointer of a mode; the region tracker's handles are chosen by the view before this.
UINT ViewCursorFor(bool moveMode, bool zoomDrag, int regionState);

}  // namespace kqfv
