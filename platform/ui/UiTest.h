#pragma once
// Hooks for GUI tests: a manual clock, pumping, pictures of windows and answers to modal boxes.
#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

class CMenu;

namespace ui::test {

// Makes the application with a 1024 x 768 screen at 96 dpi and the manual clock at 0.
void Start();
// Moves the manual clock forward in steps, serving messages and timers after each step.
void AdvanceClock(uint64_t ms, uint64_t stepMs = 10);
// Called inside every modal loop once it runs (with the loop's window); the test ends it.
void SetModalHandler(std::function<void(CWnd*)> handler);
// The window as it paints now.
QImage Render(CWnd* wnd);
// A menu as it would open.
QImage RenderMenu(const CMenu& menu);
// The window's top-level is shown and exposed on the screen (a real display maps it later).
bool IsExposed(CWnd* wnd);
// The window's own pointer over it is the hand (chosen through WM_SETCURSOR).
bool HasHandCursor(CWnd* wnd);
// The picture of the window's own pointer when it is a drawn one (a cursor resource); null
// for none or a standard shape.
QImage CursorPicture(CWnd* wnd);
// The toolkit's shape number of the window's own pointer (Qt::CursorShape); -1 for none.
int CursorShape(CWnd* wnd);
// The display's id of the window's top-level window (an X window), 0 when there is none.
unsigned long NativeWindowId(CWnd* wnd);
// The texts of the window's controls that their boxes cut at their fonts (labels, buttons,
// radio and check boxes, group titles, list items, list columns), each as
// "kind 'text': needs W x H, has W x H"; empty when every text shows whole.
std::vector<std::string> ClippedTexts(CWnd* wnd);
// Saves a picture into the build folder's gallery; returns the path.
std::string SaveGallery(const QImage& image, const std::string& name);

// A memory context on a fresh bitmap filled with one colour.
struct Canvas {
    CBitmap bmp;
    CDC dc;
    Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) {
        Start();
        bmp.CreateBitmap(w, h);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, w, h, fill);
    }
    // Pixels of a colour inside the rectangle.
    int Count(COLORREF c, const CRect& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += dc.GetPixel(x, y) == c;
        return n;
    }
};

}  // namespace ui::test
