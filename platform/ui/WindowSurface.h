#pragma once
// A picture drawn over a window's client area from outside its painting, as drawing on a
// window's device context does: a program draws into it through a device context whenever
// it likes, and the window shows the last picture until the surface is detached.
#include <memory>

#include "platform/ui/Dc.h"
#include "platform/ui/Types.h"

namespace ui {

class WindowSurface {
public:
    WindowSurface();
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    // False for a window that does not exist.
    bool Attach(HWND window);
    void Detach();
    bool Attached() const;
    // A context on a picture of the client area's size now (cleared to black); null when
    // not attached. Valid until EndDraw, which shows the picture.
    CDC* BeginDraw(RECT* client);
    void EndDraw();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
