#pragma once
// Top-level windows of any program on the display (the X server's), found by their title:
// what a program needs to bring another program's window to the front. Without a display
// nothing is found.
#include <cstdint>
#include <string>

namespace ui {

// The first top-level window, bottom of the stack first, whose title is exactly `title`
// (_NET_WM_NAME, else WM_NAME); a window manager's frame is looked through. 0 when there is
// none or no display.
uint32_t FindDesktopWindow(const std::wstring& title);
// Raises the window to the top, asks the window manager to activate it and gives it the
// keyboard focus when it is shown. False without a display or when the server refused.
bool ActivateDesktopWindow(uint32_t window);

}  // namespace ui
