#pragma once
// Hooks for GUI tests: a manual clock, pumping, pictures of windows and answers to modal boxes.
#include <QImage>
#include <functional>

#include "platform/ui/App.h"
#include "platform/ui/Wnd.h"

namespace ui::test {

// Makes the application with a 1024 x 768 screen at 96 dpi and the manual clock at 0.
void Start();
// Moves the manual clock forward in steps, serving messages and timers after each step.
void AdvanceClock(uint64_t ms, uint64_t stepMs = 10);
// Called inside every modal loop once it runs (with the loop's window); the test ends it.
void SetModalHandler(std::function<void(CWnd*)> handler);
// The window as it paints now.
QImage Render(CWnd* wnd);
// Saves a picture into the build folder's gallery; returns the path.
std::string SaveGallery(const QImage& image, const std::string& name);

}  // namespace ui::test
