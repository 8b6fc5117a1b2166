#pragma once
// The child window of a histogram or graph view: a frame of the main frame's client with
// its one view. The programs' frames differ in what they hand the view; making the window
// is this one sequence.
#include <memory>
#include <string>

#include "platform/ui/DocView.h"

// Makes `frame` a visible child of `main`'s client titled `title`, `size` large, with `view`
// (which the frame keeps) as its active view, and gives the view its initial update. The
// frame must delete itself in PostNcDestroy: from the moment its window exists it belongs to
// the window, also when the view cannot be made. False when no window could be made; the
// frame is then gone.
bool OpenViewFrame(std::unique_ptr<CMDIChildWnd> frame, CMDIFrameWnd* main,
                   const std::wstring& title, CSize size, CView& view, bool systemMenu);

// The same for a frame whose public `m_creation` points, during the view's initial update
// only, at what the creator hands the view. The frame, or null when none could be made.
template <class Frame, class Creation>
Frame* OpenViewFrame(std::unique_ptr<Frame> frame, const Creation& creation, CMDIFrameWnd* main,
                     const std::wstring& title, CSize size, CView& view,
                     bool systemMenu = true) {
    Frame* made = frame.get();
    made->m_creation = &creation;
    if (!OpenViewFrame(std::unique_ptr<CMDIChildWnd>(frame.release()), main, title, size, view,
                       systemMenu))
        return nullptr;
    made->m_creation = nullptr;
    return made;
}
