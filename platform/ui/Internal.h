#pragma once
// Toolkit side of the framework; included by its own sources only.
#include <QWidget>
#include <functional>

#include "platform/ui/App.h"
#include "platform/ui/Wnd.h"

class CControl;

namespace ui {

// The widget behind a window: turns toolkit events into the window's messages.
class Widget : public QWidget {
public:
    Widget(CWnd* wnd, QWidget* parent, Qt::WindowFlags flags);
    CWnd* wnd;
    bool erasing = false;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};

struct WindowImpl {
    QWidget* widget = nullptr;  // Widget for plain windows, a toolkit control for controls
    bool ownsWidget = true;
    std::function<QString()> text;  // the control's text where it is not the window title
    std::function<void()> onDestroy;
};

// Delivers an input or posted message through the filters to its window; false when eaten.
// filtersOnly: the application's and the windows' filters run, the window gets nothing.
bool RouteMessage(MSG& msg, bool filtersOnly = false);
bool IsButtonDown(UINT message);
// Serves the posted messages before an input event of the toolkit is delivered: the platform's
// queue hands out posted messages ahead of input, so a notice a control posts at a button-down
// reaches its parent before the button-up's click.
void ServePostedBeforeInput();
// A window that answers WM_MOUSEACTIVATE with a no-activate code never takes the focus from a
// click: its widget is made to refuse focus by click.
void ApplyMouseActivatePolicy(CWnd* wnd);
// Native controls whose keys, characters and clicks reach their message map first; the
// toolkit's own handling is their default processing (CControl::DefWindowProc notes it).
bool TakesMessagesFirst(const CWnd* wnd);
void NoteNativeDefault();
void InstallNativeInputFilter();
int QtKeyOf(UINT virtualKey);
// Handle bookkeeping.
HWND RegisterWindow(CWnd* wnd);
void UnregisterWindow(HWND hwnd);
// The handle now leads to another object (a subclass took the control over).
void RebindWindow(HWND hwnd, CWnd* wnd);
// Tree, date/time and tab controls by class name (upper case); null for other classes.
QWidget* MakeCommonControl(const std::wstring& cls, QWidget* parent, HWND self);
std::vector<CWnd*> TopLevelWindows();
// Puts a top-level window's outer corner (its frame's, as GetWindowRect counts it) at x, y,
// with `keep` kept so that the whole window lies on the screen (one larger than the screen
// with its corner on it); once a window manager has framed it, the frame is kept on the
// screen.
void PlaceOnScreen(QWidget* window, int x, int y, bool keep = true);
void DropTimersOf(HWND hwnd);
// The report list's own widget and its messages (paint, mouse, wheel, keys); handled false for
// messages it leaves to the default.
class ReportWidget;
ReportWidget* ReportOf(const CWnd* wnd);
QWidget* MakeReportWidget(CControl* control, QWidget* parent);
LRESULT ReportMessage(CControl* control, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
// Lists scrolled by rows: the new top row for a scroll-bar action, and the bar kept in step.
int ScrolledTop(UINT code, int trackPos, int top, int count, int visibleRows);
void SyncRowScrollBar(CWnd* wnd, int top, int count, int visibleRows);
// Keys: toolkit key to virtual key.
UINT VirtualKeyOf(int qtKey);
// Records a key that reached the program's windows, for GetKeyState.
void NoteKey(UINT virtualKey, bool down, bool repeat);
// Sets a key's state outright (injected modifiers and Caps Lock).
void SetModifierState(UINT virtualKey, bool down, bool toggled);
// The widget whose window answers WM_SETCURSOR now; SetCursorShape shapes its pointer.
QWidget*& CursorWidget();
// Puts a pointer position beyond the cursor clip back on its edge; true when it moved.
bool ClampToCursorClip(QPoint& global);
QWidget* WidgetOf(const CWnd* wnd);
// Backs the process-wide clipboard with the desktop's.
void InstallDesktopClipboard();

}  // namespace ui
