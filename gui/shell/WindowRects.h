#pragma once
// Placing a window by rectangle and reading a child's place in its parent.
#include "platform/ui/Types.h"

class CWnd;

// Moves and sizes the window to the rectangle, at the top of the Z order.
void SetWindowRect(CWnd* window, const RECT& rect);
// The window's screen rectangle in the parent's client coordinates.
CRect GetChildRect(CWnd* window, CWnd* parent);
