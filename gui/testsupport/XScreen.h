#pragma once
// GUI tests on a real X server, as a person sees the screen: the program runs under the
// harness's Xvfb (`run-under-xvfb`, registered with `tessaro_x_test`), grabs the screen with
// ImageMagick's `import` and clicks and types with `xdotool`. Every wait is on a condition with
// a generous time-out, so a loaded machine only makes the tests slower.
#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

namespace xscreen {

constexpr int kTimeoutMs = 30000;

// True under the harness's X server; the X tests skip otherwise.
bool Available();
// Serves the GUI until the condition holds; false after the time-out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs);
// Waits until the window is mapped and exposed on the screen and the screen shows `check`
// (for instance a pixel of its background); the last picture in `shot`.
bool WaitShown(CWnd* wnd, const std::function<bool(const QImage&)>& check, QImage* shot = nullptr,
               int timeoutMs = kTimeoutMs);
// The whole screen as the X server shows it; a null picture when the grab failed.
QImage Grab();
// Grabs until the check passes; the last picture in `shot`.
bool WaitForScreen(const std::function<bool(const QImage&)>& check, QImage* shot = nullptr,
                   int timeoutMs = kTimeoutMs);
// Input through xdotool, in screen coordinates; false when the tool failed.
bool Click(POINT screen, int button = 1);  // 1 left, 3 right
// `count` left clicks at one spot, `delayMs` apart (a finger tapping one key quickly).
bool Taps(POINT screen, int count, int delayMs);
// A drag: the left button pressed at `from`, moved through the points, released at the last.
bool Drag(POINT from, const std::vector<POINT>& through);
// A press at one spot, moved to the other and released there (a drag with the finger).
bool Drag(POINT from, POINT to);
// Types after a person's pause: no key taken within the keyboard interval before it, so a list
// searches for this word alone.
bool Type(const std::string& text);
bool Key(const std::string& keys);  // xdotool key names: "Tab", "shift+Tab"
// Gives the X keyboard focus to the top-level window of `wnd`.
bool FocusWindow(CWnd* wnd);
// A client point of the window on the screen.
CPoint ScreenOf(CWnd* wnd, POINT client);

}  // namespace xscreen
