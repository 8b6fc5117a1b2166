#pragma once
// Keeps the program's top-level windows on the screen. The toolkit and a window manager
// place a new window by guesses: a dialog centred over a window near the edge, or a window
// manager's frame put around a window at the screen's corner, may reach past the edge with
// the title bar by which the window is moved. Each window and dialog is placed by its outer
// corner as it is first shown (a dialog centred over its parent window, a window without one
// at its own place or centred on the screen), and once a window manager has framed it, the
// frame is moved onto the screen if it reaches past.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QEvent;
class QWidget;

namespace joskar {

// The corner that puts a window of outer size `size` at `at` within `area`; one larger than
// the area keeps its top left corner (the title bar) on it.
QPoint CornerWithin(QPoint at, QSize size, const QRect& area);

// The part of the screen at `at` that windows may take (the primary screen's when no screen
// holds the point).
QRect ScreenArea(QPoint at);

// Installed on the application for the life of the object: places every top-level window and
// dialog of the program as it is first shown.
class WindowPlacement : public QObject {
public:
    explicit WindowPlacement(QObject* parent);

protected:
    bool eventFilter(QObject* object, QEvent* e) override;
};

}  // namespace joskar
