/*
 * Converts a rectangle's edges into position and size, and a screen rectangle into client
 * coordinates.
 */
#include "gui/shell/WindowRects.h"

#include "platform/ui/Wnd.h"

void SetWindowRect(CWnd* window, const RECT& rect) {
    if (!window) return;
    // Edges 10 and 110 give a width of 100.
    window->SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, 0);
    window->BringWindowToTop();
}

CRect GetChildRect(CWnd* window, CWnd* parent) {
    CRect r;
    if (!window) return r;
    window->GetWindowRect(&r);
    if (parent) parent->ScreenToClient(&r);
    return r;
}
