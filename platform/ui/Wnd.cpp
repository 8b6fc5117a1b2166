/*
 * Carries the platform's window model on Qt widgets. Qt events reach a window as messages: input
 * first serves posted messages and goes through RouteMessage, while painting, sizing and focus are
 * dispatched straight to it. WindowProc searches the window's message map from the newest entry
 * back and falls to DefWindowProc, which calls the virtual handlers. An application-wide event
 * filter gives Qt's own controls the same route for keys and clicks. Handlers may destroy windows
 * at many points, so the code keeps a handle across such calls and looks the window up again.
 * Focus, capture and key states are shared by the whole process.
 */
#include "platform/ui/Wnd.h"

#include <algorithm>

#include <QApplication>
#include <QBitmap>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>

#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

// One line of a window's message map. The kind says which function is filled: Message and Notify
// use message, Range uses range, Command uses command and Update uses update. first and last are
// both inclusive and equal for a single number; code has a meaning only for Notify, where it is
// the notification code to match.
struct CWnd::MapEntry {
    enum Kind { Message, Range, Command, Notify, Update } kind;
    UINT first;
    UINT last;
    UINT code;
    MessageHandler message;
    RangeHandler range;
    CommandHandler command;
    UpdateHandler update;
};

namespace ui {

namespace {
// One window at a time holds the mouse, for the whole process; SetCapture and ReleaseCapture are
// the places that change this pointer.
CWnd* g_capture = nullptr;

// Packs the held buttons and the Shift and Control keys into the flag word that mouse messages
// carry. The buttons are those down after the event, so releasing the left button alone gives a
// word without MK_LBUTTON.
WPARAM KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    WPARAM f = 0;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
    if (mods & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

void SendInput(CWnd* wnd, UINT message, WPARAM w, LPARAM l) {
    const HWND h = wnd->GetSafeHwnd();
    // Posted messages run before the input does, and one of them may destroy the window. The
    // handle was taken beforehand, so the lookup after it finds either the living window or
    // nothing, and input for a vanished window is dropped.
    ServePostedBeforeInput();
    if (!(wnd = CWnd::FromHandle(h))) return;
    MSG msg{wnd->GetSafeHwnd(), message, w, l, DWORD(Now()), {}};
    RouteMessage(msg);
}

// The toolkit pairs two quick presses at one spot of the top-level window into a double
// click, and then delivers the second one only as that, even to a window that has just
// appeared under the finger. A double click counts only on the window that took the first
// press; elsewhere it is a press, so a quick second tap on a new panel is not lost.
HWND g_lastPress = nullptr;  // handles are never reused

int ButtonKind(HWND target, int kind) {  // kind 0 down, 1 up, 2 double
    // A release leaves the remembered press alone, so press, release, double on one window still
    // pair up. With a press on A and then a toolkit double on B, B gets kind 0 and becomes the
    // remembered window; a double on B after that counts as one.
    if (kind == 1) return kind;
    const bool paired = kind == 2 && target == g_lastPress;
    g_lastPress = target;
    return kind == 2 && !paired ? 0 : kind;
}

// Relies on the down, up and double messages of a button being numbered in a row: WM_LBUTTONDOWN +
// 2 is WM_LBUTTONDBLCLK. Every button other than left, right and middle is reported as an X
// button.
UINT ButtonMessage(Qt::MouseButton b, int kind) {  // kind 0 down, 1 up, 2 double
    switch (b) {
    case Qt::LeftButton: return WM_LBUTTONDOWN + kind;
    case Qt::RightButton: return WM_RBUTTONDOWN + kind;
    case Qt::MiddleButton: return WM_MBUTTONDOWN + kind;
    default: return WM_XBUTTONDOWN + kind;
    }
}
void SendButton(CWnd* wnd, QMouseEvent* e, int kind) {
    if (!wnd) return;
    kind = ButtonKind(wnd->GetSafeHwnd(), kind);
    const QPoint p = e->position().toPoint();
    SendInput(wnd, ButtonMessage(e->button(), kind), KeyFlags(e->buttons(), e->modifiers()),
              MAKELPARAM(p.x(), p.y()));
}

// The corner that keeps `size` on the screen; one larger than the screen keeps its top left
// corner (the title bar) on it.
QPoint CornerOnScreen(QPoint at, QSize size) {
    // On a screen 1024 wide, a window 300 wide asked for at 900 lands at min(900, 724) = 724. One
    // 1200 wide gives min(900, -176), which the outer max lifts to 0.
    const auto keep = [](int at, int size, int screen) {
        return std::max(0, std::min(at, screen - size));
    };
    return {keep(at.x(), size.width(), GetSystemMetrics(SM_CXSCREEN)),
            keep(at.y(), size.height(), GetSystemMetrics(SM_CYSCREEN))};
}

// The frame a window manager puts around a top-level window is known only once the window is
// mapped: until then the window is watched, and moved in if the frame reaches past the edge.
class FrameOnScreen : public QObject {
public:
    // The window is the parent, so the watcher goes with it if it is never mapped. The property
    // marks the window as watched, which keeps PlaceOnScreen from adding a second watcher.
    explicit FrameOnScreen(QWidget* window) : QObject(window) {
        window->setProperty(kWatched, true);
        window->installEventFilter(this);
    }
    static constexpr const char* kWatched = "tessaroFrameWatched";

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (t != QEvent::Move && t != QEvent::Resize && t != QEvent::Show) return false;
        auto* w = static_cast<QWidget*>(object);
        // A maximised or full-screen window is placed by the window manager, so it is left alone
        // and the watch goes on until the window is back to a normal state with a frame.
        if (!w->isVisible() || w->isMaximized() || w->isFullScreen()) return false;
        const QRect outer = w->frameGeometry();
        if (outer == w->geometry()) return false;  // not framed (yet)
        const QPoint kept = CornerOnScreen(outer.topLeft(), outer.size());
        if (kept != outer.topLeft()) w->move(kept);
        // One look at the framed window is enough: the watch ends here, whether or not the window
        // had to move. The object is inside its own event handler, so it is deleted later and not
        // at once.
        w->removeEventFilter(this);
        w->setProperty(kWatched, QVariant());
        deleteLater();
        return false;
    }
};

}  // namespace

// Here x and y are the outer corner, as QWidget::move takes them for a top-level window. Before
// mapping, the frame rectangle equals the inner one, so the size used for the first placing lacks
// the frame; the watcher corrects that once the frame is known. With keep false the corner is used
// as given, though an unframed window is still watched.
void PlaceOnScreen(QWidget* window, int x, int y, bool keep) {
    const QRect outer = window->frameGeometry();
    const bool framed = outer != window->geometry();
    window->move(keep ? CornerOnScreen({x, y}, outer.size()) : QPoint(x, y));
    if (!framed && !window->property(FrameOnScreen::kWatched).isValid()) new FrameOnScreen(window);
}

Widget::Widget(CWnd* w, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), wnd(w) {
    // Without tracking, Qt reports moves only while a button is held, and the window could not
    // choose the pointer's shape as the mouse passes over it.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

bool Widget::event(QEvent* e) {
    // Qt can move the focus by itself, for instance on a click. MoveFocus turns that into
    // WM_KILLFOCUS and WM_SETFOCUS, and does nothing when SetFocus has already announced the
    // change.
    if (e->type() == QEvent::FocusIn && wnd) MoveFocus(wnd);
    if (e->type() == QEvent::StatusTip) {
        // A control's prompt climbs to the first frame that shows it in its status bar.
        const std::wstring tip = static_cast<QStatusTipEvent*>(e)->tip().toStdWString();
        if (wnd && wnd->SendMessage(WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(tip.c_str())))
            return true;
        e->ignore();
        return false;
    }
    if (e->type() == QEvent::KeyPress && wnd) {
        // Tab moves the focus unless the window asks for it (WM_GETDLGCODE).
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            const LRESULT code = wnd->SendMessage(WM_GETDLGCODE, VK_TAB, 0);
            if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) {
                // QWidget::event would use Tab to move the focus before the key handler saw it, so
                // the handler is called directly. Returning true marks the key as dealt with.
                keyPressEvent(k);
                return true;
            }
        }
    }
    return QWidget::event(e);
}

void Widget::paintEvent(QPaintEvent*) {
    if (!wnd) return;
    {
        // The inner block ends the background's context before WM_PAINT is dispatched, so the
        // erasing and the handler's own paint context are not on the widget at the same time.
        CDC dc;
        ui::AttachPaintDevice(dc, this);
        wnd->Dispatch(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    }
    wnd->Dispatch(WM_PAINT, 0, 0);
}

void Widget::mousePressEvent(QMouseEvent* e) { SendButton(wnd, e, 0); }
void Widget::mouseReleaseEvent(QMouseEvent* e) { SendButton(wnd, e, 1); }
void Widget::mouseDoubleClickEvent(QMouseEvent* e) { SendButton(wnd, e, 2); }
void Widget::mouseMoveEvent(QMouseEvent* e) {
    if (!wnd) return;
    // The window may choose the pointer's shape (answering true); otherwise the arrow.
    const HWND self = wnd->GetSafeHwnd();
    // CursorWidget() names this widget just while WM_SETCURSOR is being answered and is cleared
    // straight after.
    CursorWidget() = this;
    const LRESULT chosen = wnd->SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(self),
                                            MAKELPARAM(1 /*HTCLIENT*/, WM_MOUSEMOVE));
    CursorWidget() = nullptr;
    if (!chosen) unsetCursor();
    // The WM_SETCURSOR handler may have destroyed the window; then there is no one to tell about
    // the move.
    if (!CWnd::FromHandle(self)) return;
    QPoint p = e->position().toPoint();
    QPoint global = e->globalPosition().toPoint();
    if (ClampToCursorClip(global)) {  // the pointer goes back inside the clip
        QCursor::setPos(global);
        // The position is worked out again from the clipped point, so the message agrees with
        // where the pointer now stands.
        p = mapFromGlobal(global);
    }
    SendInput(wnd, WM_MOUSEMOVE, KeyFlags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
}
void Widget::wheelEvent(QWheelEvent* e) {
    if (!wnd) return;
    const QPoint p = e->position().toPoint();
    // The wheel's turn is a signed 16-bit number in the high word: one notch back, -120, becomes
    // 0xFF88 there. Going through int16_t and uint16_t keeps the sign from spilling over the flags
    // in the low word.
    const WPARAM w = (WPARAM(uint16_t(int16_t(e->angleDelta().y()))) << 16) |
                     KeyFlags(e->buttons(), e->modifiers());
    SendInput(wnd, WM_MOUSEWHEEL, w, MAKELPARAM(p.x(), p.y()));
}
void Widget::keyPressEvent(QKeyEvent* e) {
    if (!wnd) return;
    const UINT vk = VirtualKeyOf(e->key());
    // The state is noted before the message goes out, so a handler that asks GetKeyState during
    // WM_KEYDOWN finds this key held. Bit 30 in the lParam of a repeated key says that it was
    // already down.
    NoteKey(vk, true, e->isAutoRepeat());
    if (vk) SendInput(wnd, WM_KEYDOWN, vk, e->isAutoRepeat() ? 0x40000001 : 1);
    const QString text = e->text();
    // The WM_KEYDOWN handler may have destroyed the window, which clears wnd, hence the second
    // test. Control characters below 0x20 are left out, so Enter or Escape in one of our own
    // windows gives WM_KEYDOWN without a WM_CHAR.
    if (wnd && !text.isEmpty() && text[0].unicode() >= 0x20)
        SendInput(wnd, WM_CHAR, text[0].unicode(), 1);
}
void Widget::keyReleaseEvent(QKeyEvent* e) {
    if (!wnd) return;
    NoteKey(VirtualKeyOf(e->key()), false, e->isAutoRepeat());
    // Bits 30 and 31 mark a key that was down and is now going up. A key with no code changes no
    // state and sends nothing.
    if (const UINT vk = VirtualKeyOf(e->key())) SendInput(wnd, WM_KEYUP, vk, LPARAM(0xC0000001));
}
void Widget::resizeEvent(QResizeEvent*) {
    if (!wnd) return;
    // The bars are laid out first because GetClientRect takes off their thickness; WM_SIZE then
    // carries the area really left for the contents.
    wnd->LayoutScrollBarsNow();
    CRect client;
    wnd->GetClientRect(&client);
    wnd->Dispatch(WM_SIZE, 0, MAKELPARAM(client.Width(), client.Height()));
}
void Widget::closeEvent(QCloseEvent* e) {
    // Refusing the event keeps Qt from hiding the window on its own. WM_CLOSE is posted, not sent,
    // so the window is not destroyed inside this event; by default it ends in DestroyWindow.
    e->ignore();  // the window decides through WM_CLOSE
    if (wnd) wnd->PostMessage(WM_CLOSE);
}

// The way back from VirtualKeyOf, but not an exact one. Where several toolkit keys share a code,
// the one in the list is returned: VK_RETURN gives Key_Return and not Key_Enter. The numeric pad's
// digits become plain digits, so 0x65 gives Key_5, which VirtualKeyOf turns into '5'. A code
// without a counterpart gives 0.
int QtKeyOf(UINT vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return int(vk);
    if (vk >= VK_F1 && vk < VK_F1 + 24) return Qt::Key_F1 + int(vk - VK_F1);
    if (vk >= 0x60 && vk <= 0x69) return Qt::Key_0 + int(vk - 0x60);
    for (int key : {Qt::Key_Backspace, Qt::Key_Tab,          Qt::Key_Return,    Qt::Key_Shift,
                    Qt::Key_Control,   Qt::Key_Alt,          Qt::Key_Escape,    Qt::Key_Space,
                    Qt::Key_PageUp,    Qt::Key_PageDown,     Qt::Key_End,       Qt::Key_Home,
                    Qt::Key_Left,      Qt::Key_Up,           Qt::Key_Right,     Qt::Key_Down,
                    Qt::Key_Delete,    Qt::Key_Meta,         Qt::Key_Period,    Qt::Key_Comma,
                    Qt::Key_Minus,     Qt::Key_Plus,         Qt::Key_CapsLock,  Qt::Key_Slash,
                    Qt::Key_Insert,    Qt::Key_Semicolon,    Qt::Key_QuoteLeft, Qt::Key_BracketLeft,
                    Qt::Key_Backslash, Qt::Key_BracketRight, Qt::Key_Apostrophe})
        if (VirtualKeyOf(key) == vk) return key;
    return 0;
}

// Key states of the GUI thread (only it touches them).
uint8_t g_keyStates[256] = {};

// Bit 7 tells whether the key is held and bit 0 flips at each fresh press. From 0, a press gives
// 0x81, the release 0x01, the next press 0x80 and its release 0. Auto-repeat must not flip bit 0,
// or a held key would toggle many times. Code 0 stands for an unknown key and is ignored.
void NoteKey(UINT vk, bool down, bool repeat) {
    if (vk == 0 || vk >= 256) return;
    uint8_t& state = g_keyStates[vk];
    if (down && !repeat) state ^= 1;
    state = down ? (state | 0x80) : (state & 0x7F);
}

// Sets both bits outright instead of flipping, for a caller that knows the real state; what
// NoteKey had gathered for the key is overwritten.
void SetModifierState(UINT vk, bool down, bool toggled) {
    if (vk == 0 || vk >= 256) return;
    g_keyStates[vk] = uint8_t((down ? 0x80 : 0) | (toggled ? 1 : 0));
}

// Letters and digits have the same numbers in both sets, and the F keys run in a row in both, so
// those are computed. Keys told apart by Shift share a code: Backtab gives VK_TAB as Tab does, and
// a handler must look at VK_SHIFT to see the difference. 0 means that there is no code, and
// callers then send no key message.
UINT VirtualKeyOf(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + UINT(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Period: return 0xBE;
    case Qt::Key_Comma: return 0xBC;
    case Qt::Key_Minus: return 0xBD;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Semicolon: return VK_OEM_1;
    case Qt::Key_QuoteLeft: return VK_OEM_3;
    case Qt::Key_BracketLeft: return VK_OEM_4;
    case Qt::Key_Backslash: return VK_OEM_5;
    case Qt::Key_BracketRight: return VK_OEM_6;
    case Qt::Key_Apostrophe: return VK_OEM_7;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    default: return 0;
    }
}

// Null for a null window and for one not yet created or already destroyed. The methods below use
// this as their test of whether there is still something to act on.
QWidget* WidgetOf(const CWnd* wnd) { return wnd && wnd->Impl() ? wnd->Impl()->widget : nullptr; }

namespace {
// Tells whether a handler asked for the default processing. It is cleared just before a dispatch,
// raised by NoteNativeDefault and read right after; being a single flag for all windows, it must
// be read before something else is dispatched.
bool g_nativeDefault = false;

// The character a key press types, as the platform's key translation gives it; 0 for none.
UINT CharOf(const QKeyEvent* k, UINT vk) {
    // These four give their character by key, whatever text the event carries; other keys go by
    // their text, where control characters and 0x7F count as none.
    switch (vk) {
    case VK_TAB: return 9;
    case VK_BACK: return 8;
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    default: break;
    }
    const QString text = k->text();
    if (text.isEmpty() || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F) return 0;
    return text[0].unicode();
}

// Dispatches a native control's input to its message map; true when every message asked for
// the default processing, that is the toolkit's handling of the event.
bool DispatchFirst(CWnd* wnd, const MSG& msg, UINT ch) {
    const HWND h = wnd->GetSafeHwnd();
    g_nativeDefault = false;
    wnd->Dispatch(msg.message, msg.wParam, msg.lParam);
    bool pass = g_nativeDefault;
    // The character follows even when the key message was handled, but the control must still
    // exist after the first handler.
    if (ch && (wnd = CWnd::FromHandle(h))) {
        g_nativeDefault = false;
        wnd->Dispatch(WM_CHAR, ch, 1);
        pass = pass && g_nativeDefault;
    }
    // A control destroyed by its handler gives false, so the caller stops the event and Qt does
    // not go on to deliver it there.
    return pass && CWnd::FromHandle(h);
}
}  // namespace

void NoteNativeDefault() { g_nativeDefault = true; }

// True for the native controls whose message map is asked before Qt acts: the five classes below,
// compared without regard to case. Reports and windows drawn on our own Widget are left out. For
// other native controls, such as buttons, keys and clicks pass the filters only.
bool TakesMessagesFirst(const CWnd* wnd) {
    const auto* c = dynamic_cast<const CControl*>(wnd);
    if (!c || ReportOf(wnd) || dynamic_cast<Widget*>(WidgetOf(wnd))) return false;
    std::wstring cls = c->ClassName();
    for (auto& ch : cls) ch = towupper(ch);
    return cls == L"EDIT" || cls == L"COMBOBOX" || cls == L"MSCTLS_TRACKBAR32" ||
           cls == L"SYSDATETIMEPICK32" || cls == L"SYSMONTHCAL32";
}

// The question is put once, when CreateEx has finished creating the window, and the answer is kept
// as the widget's focus policy. A window that answers MA_NOACTIVATE then takes clicks without
// taking the focus. Native controls keep their own policy.
void ApplyMouseActivatePolicy(CWnd* wnd) {
    auto* w = dynamic_cast<Widget*>(WidgetOf(wnd));
    if (!w) return;
    const LRESULT a = wnd->Dispatch(WM_MOUSEACTIVATE, 0, MAKELPARAM(1, WM_LBUTTONDOWN));
    if (a == MA_NOACTIVATE || a == MA_NOACTIVATEANDEAT) w->setFocusPolicy(Qt::NoFocus);
}

// Keys and clicks that reach the toolkit's own controls take the same way through the
// application filter and the windows' filters as those of our widgets; eaten ones stop here.
class NativeInput : public QObject {
public:
    // It sees every object of the process, also those of toolkit parts built without type
    // information (the browser engine's), which the sanitizer's type check cannot tell.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject* o, QEvent* e) override {
        // Every event is counted, also those passed over below, since the test for a key
        // travelling to its parent depends on the two sightings being neighbours.
        ++seen_;
        const QEvent::Type t = e->type();
        if (t == QEvent::Paint) {
            const QVariant v = o->property("tessaroWnd");
            if (v.isValid()) {
                auto* wnd = static_cast<CWnd*>(v.value<void*>());
                // The message goes out with a null context because Qt paints the control itself;
                // OnEraseBkgnd answers 0 to that and draws nothing.
                if (wnd->GetSafeHwnd() && TakesMessagesFirst(wnd))
                    wnd->Dispatch(WM_ERASEBKGND, 0, 0);
            }
            AskColours(o);
            return false;
        }
        if (t == QEvent::FocusIn) {
            const QVariant v = o->property("tessaroWnd");
            if (v.isValid()) MoveFocus(static_cast<CWnd*>(v.value<void*>()));
            return false;
        }
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::MouseButtonPress &&
            t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
            return false;
        auto* w = qobject_cast<QWidget*>(o);
        // Qt hands input to its window object before the widget; only the widget's turn counts,
        // otherwise one key press would be routed twice.
        if (!w || !w->isWidgetType()) return false;
        if (dynamic_cast<Widget*>(w)) {
            // A key a native control did not take travels on to its parents, which must not
            // route it a second time; anything else for our widgets routes itself.
            // (It comes as the very next event the filter sees, so a later event that happens
            // to reuse the address is not mistaken for it.)
            const bool again = e == routed_ && seen_ == routedAt_ + 1;
            routed_ = nullptr;
            return again;
        }
        CWnd* wnd = nullptr;
        // Native controls are often built from several widgets, such as the line edit inside a
        // combo box. The climb stops at the nearest widget that belongs to a window, and that
        // window gets the message.
        for (QWidget* p = w; p && !wnd; p = p->parentWidget()) {
            if (auto* uw = dynamic_cast<Widget*>(p))
                wnd = uw->wnd;
            else if (QVariant v = p->property("tessaroWnd"); v.isValid())
                wnd = static_cast<CWnd*>(v.value<void*>());
        }
        if (!wnd || !wnd->GetSafeHwnd()) return false;
        const HWND handle = wnd->GetSafeHwnd();
        ServePostedBeforeInput();
        // The posted messages destroyed the control: the event is swallowed, for there is nothing
        // left to receive it.
        if (!(wnd = CWnd::FromHandle(handle))) return true;
        MSG msg{wnd->GetSafeHwnd(), 0, 0, 0, DWORD(Now()), {}};
        const bool first = TakesMessagesFirst(wnd);
        UINT ch = 0;
        if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            msg.wParam = VirtualKeyOf(k->key());
            if (!msg.wParam) {
                // A character without a key code (":", "*" and the like) still passes the
                // control's character filter.
                const UINT c = first && t == QEvent::KeyPress ? CharOf(k, 0) : 0;
                if (!c) return false;
                g_nativeDefault = false;
                wnd->Dispatch(WM_CHAR, c, 1);
                // Qt types the character only if the handler asked for the default and the control
                // has survived; otherwise the event stops here.
                return !(g_nativeDefault && CWnd::FromHandle(handle));
            }
            msg.message = t == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
            msg.lParam = t == QEvent::KeyPress ? 1 : LPARAM(0xC0000001);
            // Every native control's keys count for the key state (Ctrl held while a button
            // has the focus makes Ctrl+C an accelerator); they reach no widget of ours.
            NoteKey(UINT(msg.wParam), t == QEvent::KeyPress, k->isAutoRepeat());
            if (first && t == QEvent::KeyPress) ch = CharOf(k, UINT(msg.wParam));
        } else {
            auto* m = static_cast<QMouseEvent*>(e);
            const int kind = t == QEvent::MouseButtonPress     ? 0
                             : t == QEvent::MouseButtonRelease ? 1
                                                               : 2;
            // The same memory of the last press serves our own widgets, so a quick press on one of
            // them and a second on a native control are not joined into a double click.
            msg.message = ButtonMessage(m->button(), ButtonKind(handle, kind));
            msg.wParam = KeyFlags(m->buttons(), m->modifiers());
            // The click may have landed on an inner part of the control, so the point is carried
            // over to the control's own widget, the coordinates its handlers expect.
            const QPoint p = w->mapTo(WidgetOf(wnd) ? WidgetOf(wnd) : w, m->position().toPoint());
            msg.lParam = MAKELPARAM(p.x(), p.y());
        }
        // Filters only: the control's own handling stays the toolkit's. A key the control
        // does not take travels on to its parents; they must not route it a second time.
        routed_ = e;
        routedAt_ = seen_;
        // False from RouteMessage means that a filter ate the input, so Qt must not see it.
        // Otherwise a control that takes messages first decides through DispatchFirst, and the
        // rest are left to Qt.
        if (!RouteMessage(msg, /*filtersOnly=*/true)) return true;
        return first && !DispatchFirst(wnd, msg, ch);
    }

private:
    // Before a native control paints, its parent is asked for its colours, as the platform's
    // controls do; a brush and a text colour become the control's palette.
    static void AskColours(QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || dynamic_cast<Widget*>(w)) return;
        const QVariant v = w->property("tessaroWnd");
        if (!v.isValid()) return;
        auto* control = dynamic_cast<CControl*>(static_cast<CWnd*>(v.value<void*>()));
        // A native control without a CControl behind it, without a handle or without a parent has
        // no one to ask and keeps its colours.
        if (!control || !control->GetSafeHwnd() || !control->GetParent()) return;
        // Line edits, multi-line edits and combo boxes ask as edit fields and push buttons as
        // buttons; whatever remains asks as a static text.
        UINT message = WM_CTLCOLORSTATIC;
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QComboBox*>(w))
            message = WM_CTLCOLOREDIT;
        else if (qobject_cast<QPushButton*>(w))
            message = WM_CTLCOLORBTN;
        CDC dc;
        // A mark that RGB cannot produce, as its top byte is set. If the parent chooses black,
        // which is 0, that still differs from the mark and counts as a choice.
        const COLORREF unset = 0xFF000000;
        dc.SetTextColor(unset);
        const auto* brush = reinterpret_cast<CBrush*>(control->GetParent()->SendMessage(
                message, reinterpret_cast<WPARAM>(&dc),
                reinterpret_cast<LPARAM>(control->GetSafeHwnd())));
        QPalette pal = w->palette();
        // Three answers are told apart: a real brush fills the background, the null brush takes
        // the fill away, and a null pointer leaves the fill as it is.
        if (!IsNullBrush(brush)) {
            const QColor c = BrushColour(*brush);
            for (auto role : {QPalette::Base, QPalette::Window, QPalette::Button})
                pal.setColor(role, c);
            w->setAutoFillBackground(true);
        } else if (brush && w->autoFillBackground()) {
            w->setAutoFillBackground(false);  // the null brush: the parent shows through
        }
        if (dc.GetTextColor() != unset) {
            const COLORREF t = dc.GetTextColor();
            for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                pal.setColor(role, QColor(GetRValue(t), GetGValue(t), GetBValue(t)));
        }
        if (pal != w->palette()) w->setPalette(pal);  // unchanged colours cause no new paint
    }
    // Kept only to compare addresses. The event may be long gone, so it must not be followed.
    const QEvent* routed_ = nullptr;
    uint64_t seen_ = 0, routedAt_ = 0;
};

// There is one filter, made at the first call and kept for the life of the process. Qt holds a
// filter installed twice only once, so a repeated call does not route input twice.
void InstallNativeInputFilter() {
    static NativeInput* filter = new NativeInput;
    qApp->installEventFilter(filter);
}

}  // namespace ui

// --- CWnd -------------------------------------------------------------------------------------

namespace {

// A child's OnDestroy may destroy or delete a sibling: each child is looked up again by its
// handle (never reused) before it goes, and one already gone is passed over.
void DestroyChildrenOf(const CWnd& parent) {
    std::vector<HWND> handles;
    for (CWnd* child : parent.GetChildren()) handles.push_back(child->GetSafeHwnd());
    for (HWND h : handles)
        if (CWnd* child = CWnd::FromHandle(h)) child->DestroyWindow();
}

}  // namespace

CWnd::CWnd() = default;

// For a window deleted without DestroyWindow: no WM_DESTROY goes to it, but its children are
// destroyed in the normal way. The widget's pointer back is cleared before the widget is deleted,
// so events during the deletion find no window. A widget the window does not own is left alone.
CWnd::~CWnd() {
    if (m_hWnd) {
        // Too late for virtual handlers; take the window down quietly.
        DestroyChildrenOf(*this);
        ui::UnregisterWindow(m_hWnd);
        m_hWnd = nullptr;
        if (auto* w = dynamic_cast<ui::Widget*>(ui::WidgetOf(this))) w->wnd = nullptr;
        if (impl_ && impl_->ownsWidget) delete impl_->widget;
    }
}

// A window becomes a Qt child only with WS_CHILD and a parent that has a widget. Otherwise it gets
// a window of its own with no Qt parent, even when m_parent is set, so Qt will not delete it with
// its owner; GetChildren adds such owned windows for that reason.
void CWnd::CreateImpl(CWnd* parent) {
    Qt::WindowFlags flags;
    QWidget* parentWidget = ui::WidgetOf(parent);
    const bool child = (m_style & WS_CHILD) && parentWidget;
    if (!child) {
        flags = (m_exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
        if (!(m_style & WS_CAPTION)) flags |= Qt::FramelessWindowHint;
        if (m_exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
        if (m_exStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
    }
    auto* w = new ui::Widget(this, child ? parentWidget : nullptr, flags);
    if (m_exStyle & WS_EX_NOACTIVATE) w->setAttribute(Qt::WA_ShowWithoutActivating);
    impl_->widget = w;
}

// Creates the window in a fixed order: handle, widget, place, scroll bars, creation handlers,
// focus policy, showing. The scroll bars come before the handlers so that those already see the
// final client area. A second call on a living window fails and changes nothing. A rectangle with
// right less than left gives size 0.
BOOL CWnd::CreateEx(DWORD exStyle, const std::wstring& title, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id) {
    ui::EnsureApplication();
    if (m_hWnd) return 0;
    m_style = style, m_exStyle = exStyle, m_id = id, m_parent = parent;
    impl_ = std::make_unique<ui::WindowImpl>();
    m_hWnd = ui::RegisterWindow(this);  // before the widget: its connections capture the handle
    CreateImpl(parent);
    QWidget* w = impl_->widget;
    w->setWindowTitle(QString::fromStdWString(title));
    // A new window with a title bar is placed by its outer corner, so that a window manager
    // puts its frame there and not the client area (the title bar above the screen), and on
    // the screen. Windows without one (the operator screen's panels) stand where they are put.
    if (w->isWindow() && (style & WS_CAPTION)) {
        w->resize(std::max(0, rect.right - rect.left), std::max(0, rect.bottom - rect.top));
        ui::PlaceOnScreen(w, rect.left, rect.top);
    } else {
        w->setGeometry(rect.left, rect.top, std::max(0, rect.right - rect.left),
                       std::max(0, rect.bottom - rect.top));
    }
    if (style & WS_DISABLED) w->setEnabled(false);
    if (style & WS_VSCROLL) ShowScrollBar(SB_VERT, 1);
    if (style & WS_HSCROLL) ShowScrollBar(SB_HORZ, 1);
    // Two ways to refuse: OnCreate returning false, in which case WM_CREATE is not sent, or a
    // WM_CREATE handler returning -1. Either way the half-made window is taken down again.
    if (!OnCreate() || Dispatch(WM_CREATE, 0, 0) == -1) {
        DestroyWindow();
        return 0;
    }
    // A handler may have destroyed the window without refusing it, so the handle is tested before
    // each further step and decides the result.
    if (m_hWnd) ui::ApplyMouseActivatePolicy(this);
    if (m_hWnd && (style & WS_VISIBLE)) w->show();
    return m_hWnd != nullptr;
}

// The order matters. WM_DESTROY and OnDestroy run while the window, its widget and its children
// still exist. Then the children go, a modal loop ends with IDCANCEL, the handle is withdrawn and
// the widget is let go. PostNcDestroy comes last, since an override may delete the object; nothing
// after it touches a member. A window without a handle returns 0.
BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return 0;
    HWND h = m_hWnd;
    Dispatch(WM_DESTROY, 0, 0);
    OnDestroy();
    DestroyChildrenOf(*this);
    if (IsInModalLoop()) EndModalLoop(IDCANCEL);
    ui::UnregisterWindow(h);
    m_hWnd = nullptr;
    if (impl_) {
        QWidget* w = impl_->widget;
        // The widget lives on until Qt deletes it later; without a pointer back, its remaining
        // events do nothing.
        if (auto* uw = dynamic_cast<ui::Widget*>(w)) uw->wnd = nullptr;
        if (w && impl_->ownsWidget) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();  // it may be inside one of its own events
        }
        if (impl_->onDestroy) impl_->onDestroy();
        impl_.reset();
    }
    // Losing the main window ends the application's message loop.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    PostNcDestroy();
    return 1;
}

// Looks at direct children and owned top-level windows, not deeper. When several share an id, the
// first in GetChildren's order is returned.
CWnd* CWnd::GetDlgItem(UINT id) const {
    for (CWnd* c : GetChildren())
        if (c->m_id == id) return c;
    return nullptr;
}

// Climbs only while the window has WS_CHILD, so an owned popup is its own top level and does not
// lead on to its owner.
CWnd* CWnd::GetTopLevelParent() const {
    const CWnd* w = this;
    while (w->m_parent && (w->m_style & WS_CHILD)) w = w->m_parent;
    return const_cast<CWnd*>(w);
}

// Returns a snapshot of plain pointers: child widgets first, then owned top-level windows. A
// handler called while walking over it may destroy some of them, so callers that run handlers keep
// handles instead.
std::vector<CWnd*> CWnd::GetChildren() const {
    std::vector<CWnd*> out;
    if (!m_hWnd || !impl_ || !impl_->widget) return out;
    for (QObject* o : impl_->widget->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) continue;
        QVariant v = w->property("tessaroWnd");
        CWnd* c = nullptr;
        if (auto* uw = dynamic_cast<ui::Widget*>(w))
            c = uw->wnd;
        else if (v.isValid())
            c = static_cast<CWnd*>(v.value<void*>());
        // Skips widgets that belong to a window but are not its direct children, and windows whose
        // handle is already gone.
        if (c && c->m_parent == this && c->m_hWnd) out.push_back(c);
    }
    // Top-level windows owned by this one are not widget children.
    for (CWnd* t : ui::TopLevelWindows())
        if (t->m_parent == this && !(t->m_style & WS_CHILD)) out.push_back(t);
    return out;
}

// A bit named in both arguments ends up set, since removing comes first. Only WS_DISABLED and
// WS_CAPTION change the widget here; other bits are just stored. Returns whether the style
// changed.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    const DWORD old = m_style;
    m_style = (m_style & ~remove) | add;
    if (QWidget* w = ui::WidgetOf(this); w && ((old ^ m_style) & WS_DISABLED))
        w->setEnabled(!(m_style & WS_DISABLED));
    // A top-level window's caption comes and goes with the style (full-screen layouts).
    if (QWidget* w = ui::WidgetOf(this); w && w->isWindow() && ((old ^ m_style) & WS_CAPTION)) {
        // Qt hides a window when its window flags change, so one that was visible has to be shown
        // again. ModifyStyleEx does the same for WS_EX_TOPMOST.
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::FramelessWindowHint, !(m_style & WS_CAPTION));
        if (visible) w->show();
    }
    return old != m_style;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add) {
    const DWORD old = m_exStyle;
    m_exStyle = (m_exStyle & ~remove) | add;
    if (QWidget* w = ui::WidgetOf(this);
        w && w->isWindow() && ((old ^ m_exStyle) & WS_EX_TOPMOST)) {
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, (m_exStyle & WS_EX_TOPMOST) != 0);
        if (visible) w->show();
    }
    return old != m_exStyle;
}

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW is
// sent only when the visibility really changes, so maximising a visible window sends none.
BOOL CWnd::ShowWindow(int cmd) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return 0;
    const BOOL was = w->isVisible();
    // The window hears of a change first (a handler may, for instance, disable itself).
    if (bool(was) != (cmd != SW_HIDE)) {
        Dispatch(WM_SHOWWINDOW, cmd != SW_HIDE, 0);
        // The WM_SHOWWINDOW handler may have destroyed the window, so the widget is fetched again
        // before it is used.
        if (!(w = ui::WidgetOf(this))) return was;
    }
    if (cmd == SW_HIDE) {
        w->hide();
        m_style &= ~WS_VISIBLE;
    } else {
        if (cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWNA)
            w->setAttribute(Qt::WA_ShowWithoutActivating);
        if (cmd == SW_SHOWMAXIMIZED)
            w->showMaximized();
        else if (cmd == SW_SHOWMINIMIZED)
            w->showMinimized();
        else if (cmd == SW_RESTORE)
            w->showNormal();  // out of minimised or maximised
        else
            w->show();
        m_style |= WS_VISIBLE;
    }
    return was;
}

BOOL CWnd::IsZoomed() const {
    const QWidget* w = ui::WidgetOf(this);
    return w && w->isWindow() && w->isMaximized();
}

CRect CWnd::GetNormalWindowRect() const {
    CRect r;
    GetWindowRect(&r);
    const QWidget* w = ui::WidgetOf(this);
    if (!w || !w->isWindow() || !w->isMaximized() || !w->normalGeometry().isValid()) return r;
    // The normal geometry is the inside: the frame around it is as wide as it is now.
    const QRect n = w->normalGeometry(), inside = w->geometry(), outer = w->frameGeometry();
    // Example: an inside of 400 x 300 at (100, 100) and a frame 4 wide at the sides and bottom and
    // 30 at the top give left 96, top 70, right 504 and bottom 404.
    return CRect(n.left() - (inside.left() - outer.left()), n.top() - (inside.top() - outer.top()),
                 n.left() + n.width() + (outer.right() - inside.right()),
                 n.top() + n.height() + (outer.bottom() - inside.bottom()));
}

// Qt counts a widget as visible only if its parents are shown too, so this may be false for a
// window that has WS_VISIBLE.
BOOL CWnd::IsWindowVisible() const {
    QWidget* w = ui::WidgetOf(this);
    return w && w->isVisible();
}
// Returns whether the window was disabled before the call, as the platform does. Widget and style
// bit are changed together.
BOOL CWnd::EnableWindow(BOOL enable) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return 0;
    const BOOL wasDisabled = !w->isEnabled();
    w->setEnabled(enable != 0);
    m_style = enable ? (m_style & ~WS_DISABLED) : (m_style | WS_DISABLED);
    return wasDisabled;
}
// A window inside a disabled parent counts as disabled in Qt, even when its own WS_DISABLED bit is
// clear.
BOOL CWnd::IsWindowEnabled() const {
    QWidget* w = ui::WidgetOf(this);
    return w && w->isEnabled();
}

void CWnd::MoveWindow(const RECT& r, BOOL repaint) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return;
    WINDOWPOS pos{m_hWnd, r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top), 0};
    // The window may change the planned place and size or drop either one by setting SWP_NOMOVE or
    // SWP_NOSIZE. Only the values it leaves are used, and a negative size becomes 0.
    OnWindowPosChanging(&pos);
    const bool move = !(pos.flags & SWP_NOMOVE), size = !(pos.flags & SWP_NOSIZE);
    if (move)
        w->setGeometry(pos.x, pos.y, size ? std::max(0, pos.cx) : w->width(), size ? std::max(0, pos.cy) : w->height());
    else if (size)
        w->resize(std::max(0, pos.cx), std::max(0, pos.cy));
    if (repaint) w->update();
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return 0;
    // OnWindowPosChanging is asked only if the call would move or size the window. The flags are
    // read back as well, so the window can refuse a move by adding SWP_NOMOVE.
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
        WINDOWPOS pos{m_hWnd, x, y, cx, cy, flags};
        OnWindowPosChanging(&pos);
        x = pos.x, y = pos.y, cx = pos.cx, cy = pos.cy;
        flags = pos.flags;
    }
    if (!(flags & SWP_NOMOVE)) w->move(x, y);
    if (!(flags & SWP_NOSIZE)) w->resize(std::max(0, cx), std::max(0, cy));
    if (!(flags & SWP_NOZORDER) && insertAfter == nullptr) w->raise();
    if (flags & SWP_SHOWWINDOW) {
        if (flags & SWP_NOACTIVATE) w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->show();
        m_style |= WS_VISIBLE;
    }
    if (flags & SWP_HIDEWINDOW) {
        w->hide();
        m_style &= ~WS_VISIBLE;
    }
    return 1;
}

void CWnd::BringWindowToTop() {
    if (QWidget* w = ui::WidgetOf(this)) w->raise();
}

// Five flashes of 500 ms make one alert of 2500 ms on the top-level window. Nothing happens for a
// count of 0 or less.
BOOL CWnd::FlashCaption(int count, int intervalMs) {
    QWidget* w = ui::WidgetOf(this);
    if (!w || count <= 0) return 0;
    // The toolkit stops asking once the time has passed; at least a millisecond, since 0 asks
    // until the window is activated.
    QApplication::alert(w->window(), std::max(1, count * std::max(0, intervalMs)));
    return 1;
}

// Centres over the given window, else over the parent, else on the screen. All the sums are in
// screen coordinates, and the two directions are settled separately.
void CWnd::CenterWindow(CWnd* alternate) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return;
    CWnd* over = alternate ? alternate : m_parent;
    CRect area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (over && ui::WidgetOf(over)) over->GetWindowRect(&area);
    CRect mine;
    GetWindowRect(&mine);
    POINT at{area.left + (area.Width() - mine.Width()) / 2,
             area.top + (area.Height() - mine.Height()) / 2};
    // Centred over a window near or past the screen's edge, a window would reach past it (its
    // buttons out of a touch user's reach): one that fits on the screen is kept on it. One
    // larger than the screen (a dialog the main frame's size) is kept within the screen and
    // the window it is centred over, and one larger than both is centred on them.
    const auto keep = [](int at, int size, int screen, int low, int high) {
        // On a screen 1024 wide, a window 300 wide centred over one from 900 to 1100 would start
        // at 850; it is moved back to 724.
        if (size <= screen) return std::clamp(at, 0, screen - size);
        // With the same screen and an owner from -50 to 1100, the room is 1150 wide. A window of
        // 1100 centred at -25 fits and stays there; one of 1300 starts at -50 + (1150 - 1300) / 2
        // = -125.
        low = std::min(0, low), high = std::max(screen, high);
        return size > high - low ? low + (high - low - size) / 2
                                 : std::clamp(at, low, high - size);
    };
    at.x = keep(int(at.x), mine.Width(), GetSystemMetrics(SM_CXSCREEN), int(area.left),
                int(area.right));
    at.y = keep(int(at.y), mine.Height(), GetSystemMetrics(SM_CYSCREEN), int(area.top),
                int(area.bottom));
    if (w->isWindow()) {
        // The corner is already chosen, and keep would pull one larger than the screen back to 0,
        // so it is passed as false.
        ui::PlaceOnScreen(w, at.x, at.y, false);
        return;
    }
    // A child is placed relative to its parent, so the screen point is converted first.
    if (m_parent && (m_style & WS_CHILD)) m_parent->ScreenToClient(&at);
    w->move(at.x, at.y);
}

int CWnd::MessageBox(const std::wstring& text, const std::wstring& caption, UINT type) {
    return ::MessageBox(this, text, caption, type);
}

// Gives the rectangle in screen coordinates, with right and bottom just past the last pixel. They
// are built from the width and height because QRect's own right() is one less. Without a widget
// the caller's rectangle is left as it was.
void CWnd::GetWindowRect(RECT* r) const {
    QWidget* w = ui::WidgetOf(this);
    if (!w || !r) return;
    if (w->isWindow()) {  // with the frame, as the platform counts a window's rectangle
        const QRect f = w->frameGeometry();
        *r = CRect(f.left(), f.top(), f.left() + f.width(), f.top() + f.height());
        return;
    }
    const QPoint p = w->mapToGlobal(QPoint(0, 0));
    *r = CRect(p.x(), p.y(), p.x() + w->width(), p.y() + w->height());
}
namespace {
// Finds only the bars that ShowScrollBar made, by their mark, so a scroll bar placed in the window
// as a control is not taken for the window's own. Native controls have none here.
QScrollBar* BarOf(const CWnd* wnd, int bar) {
    QWidget* w = ui::WidgetOf(wnd);
    if (!w || !dynamic_cast<ui::Widget*>(w)) return nullptr;
    for (QObject* o : w->children())
        if (auto* b = qobject_cast<QScrollBar*>(o);
            b && b->orientation() == (bar == SB_VERT ? Qt::Vertical : Qt::Horizontal) &&
            b->property("tessaroBar").isValid())
            return b;
    return nullptr;
}
int BarThickness(const CWnd* wnd, int bar) {
    QScrollBar* b = BarOf(wnd, bar);
    // Asks isHidden and not isVisible: a bar in a window that has not been shown yet is not
    // visible, but it already takes its room.
    return b && !b->isHidden() ? (bar == SB_VERT ? b->sizeHint().width() : b->sizeHint().height())
                               : 0;
}
}  // namespace

// The scroll bars are not part of the client area: a window 300 x 200 with a vertical bar 16 wide
// has a client area of 284 x 200. Without a widget the rectangle is empty.
void CWnd::GetClientRect(RECT* r) const {
    QWidget* w = ui::WidgetOf(this);
    if (!r) return;
    *r = w ? CRect(0, 0, w->width() - BarThickness(this, SB_VERT),
                   w->height() - BarThickness(this, SB_HORZ))
           : CRect();
}

// A bar is made when it is first shown and afterwards only hidden or shown again. Each call lays
// the bars out anew, since one bar's presence shortens the other.
void CWnd::ShowScrollBar(int bar, BOOL show) {
    QWidget* w = ui::WidgetOf(this);
    if (!w || !dynamic_cast<ui::Widget*>(w) || (bar != SB_HORZ && bar != SB_VERT)) return;
    QScrollBar* b = BarOf(this, bar);
    if (!b && show) {
        b = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, w);
        b->setProperty("tessaroBar", true);
        // The connection captures the handle and not the window, so an action that comes after the
        // window is gone finds nothing and ends.
        const HWND h = m_hWnd;
        const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
        QObject::connect(b, &QScrollBar::actionTriggered, [h, message, b](int action) {
            CWnd* self = CWnd::FromHandle(h);
            if (!self) return;
            UINT code = SB_ENDSCROLL;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
            case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
            default: return;
            }
            // The bar does not move itself: the window answers with SetScrollPos, as on the platform.
            const int pos = b->sliderPosition();
            // Qt has moved the slider by now but not yet the value. The position is kept for the
            // message and the slider set back to the value with signals off, so the bar stays put
            // unless the window calls SetScrollPos.
            QSignalBlocker block(b);
            b->setSliderPosition(b->value());
            self->SendMessage(message, (WPARAM(uint16_t(pos)) << 16) | code, 0);
        });
    }
    if (b) b->setVisible(show != 0);
    LayoutScrollBars();
}

void CWnd::LayoutScrollBars() {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return;
    // With both bars 16 thick in a window 300 x 200, the vertical one covers x 284 to 300 and y 0
    // to 184 and the horizontal one x 0 to 284 and y 184 to 200; the corner stays free. A hidden
    // bar counts as 0.
    const int v = BarThickness(this, SB_VERT), h = BarThickness(this, SB_HORZ);
    if (QScrollBar* b = BarOf(this, SB_VERT)) b->setGeometry(w->width() - v, 0, v, w->height() - h);
    if (QScrollBar* b = BarOf(this, SB_HORZ)) b->setGeometry(0, w->height() - h, w->width() - v, h);
}

// Only the fields named in fMask are taken over; the others keep their earlier values. The numbers
// are kept in scroll_ and work without a bar on the screen. A maximum below the minimum is raised
// to it.
BOOL CWnd::SetScrollInfo(int bar, const SCROLLINFO* info, BOOL) {
    if (!info || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    SCROLLINFO& s = scroll_[bar];
    if (info->fMask & SIF_RANGE) s.nMin = info->nMin, s.nMax = std::max(info->nMin, info->nMax);
    if (info->fMask & SIF_PAGE) s.nPage = info->nPage;
    if (info->fMask & SIF_POS) s.nPos = info->nPos;
    // The position stays within the range less the page, as the platform keeps it.
    const int top = s.nPage ? std::max(s.nMin, s.nMax - int(s.nPage) + 1) : s.nMax;
    // Example: range 0 to 99 and page 10 give a highest position of 90, so 95 becomes 90. A page
    // larger than the range leaves only the minimum. A changed range or page can thus move the
    // position even when none was given.
    s.nPos = std::clamp(s.nPos, s.nMin, top);
    if (QScrollBar* b = BarOf(this, bar)) {
        QSignalBlocker block(b);
        b->setRange(s.nMin, top);
        b->setPageStep(std::max(1, int(s.nPage)));
        b->setValue(s.nPos);
    }
    return 1;
}

// The mask argument chooses what is filled in, not the structure's own fMask. The tracking
// position is the slider's where there is a bar, else the stored position.
BOOL CWnd::GetScrollInfo(int bar, SCROLLINFO* info, UINT mask) const {
    if (!info || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    const SCROLLINFO& s = scroll_[bar];
    if (mask & SIF_RANGE) info->nMin = s.nMin, info->nMax = s.nMax;
    if (mask & SIF_PAGE) info->nPage = s.nPage;
    if (mask & SIF_POS) info->nPos = s.nPos;
    if (mask & SIF_TRACKPOS) {
        QScrollBar* b = BarOf(this, bar);
        info->nTrackPos = b ? b->sliderPosition() : s.nPos;
    }
    return 1;
}

// Returns the position before the change. The new one is subject to SetScrollInfo's limits, so
// GetScrollPos may afterwards give less than was asked for.
int CWnd::SetScrollPos(int bar, int pos, BOOL redraw) {
    const int old = GetScrollPos(bar);
    SCROLLINFO si;
    si.fMask = SIF_POS, si.nPos = pos;
    SetScrollInfo(bar, &si, redraw);
    return old;
}
int CWnd::GetScrollPos(int bar) const {
    return bar == SB_HORZ || bar == SB_VERT ? scroll_[bar].nPos : 0;
}
// Only the range is passed on; page and position stay, but a position outside the new range is
// pulled in: 90 becomes 50 for a range of 0 to 50 without a page.
void CWnd::SetScrollRange(int bar, int minimum, int maximum, BOOL redraw) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE, si.nMin = minimum, si.nMax = maximum;
    SetScrollInfo(bar, &si, redraw);
}
void CWnd::GetScrollRange(int bar, int* minimum, int* maximum) const {
    if (bar != SB_HORZ && bar != SB_VERT) return;
    if (minimum) *minimum = scroll_[bar].nMin;
    if (maximum) *maximum = scroll_[bar].nMax;
}
// Without a widget the point stays unchanged, here and in the other conversions.
void CWnd::ClientToScreen(POINT* p) const {
    if (QWidget* w = ui::WidgetOf(this)) {
        const QPoint q = w->mapToGlobal(QPoint(p->x, p->y));
        p->x = q.x(), p->y = q.y();
    }
}
void CWnd::ScreenToClient(POINT* p) const {
    if (QWidget* w = ui::WidgetOf(this)) {
        const QPoint q = w->mapFromGlobal(QPoint(p->x, p->y));
        p->x = q.x(), p->y = q.y();
    }
}
void CWnd::ClientToScreen(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ClientToScreen(&a), ClientToScreen(&b);
    *r = CRect(a.x, a.y, b.x, b.y);
}
void CWnd::ScreenToClient(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ScreenToClient(&a), ScreenToClient(&b);
    *r = CRect(a.x, a.y, b.x, b.y);
}

void CWnd::SetWindowText(const std::wstring& text) {
    if (QWidget* w = ui::WidgetOf(this)) {
        // The title is set before WM_SETTEXT goes out. The message carries a pointer to the
        // caller's text, good only while it is being handled.
        w->setWindowTitle(QString::fromStdWString(text));
        Dispatch(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}
std::wstring CWnd::GetWindowText() const {
    QWidget* w = ui::WidgetOf(this);
    // A control may supply its own text reader, which then takes precedence over the widget's
    // title.
    if (w && impl_->text) return impl_->text().toStdWString();
    return w ? w->windowTitle().toStdWString() : std::wstring();
}

int CWnd::SetWindowRgn(CRgn* rgn, BOOL redraw) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return 0;
    // A null region gives the window its full rectangle back.
    if (rgn)
        w->setMask(ui::RegionOf(*rgn));
    else
        w->clearMask();
    if (redraw) w->update();
    return 1;
}

void CWnd::SetIcon(const ui::IconPicture& icon, BOOL bigIcon) {
    // The picture is stored even without a widget and even when empty, so GetIcon returns what was
    // last set; the widget's icon changes only for a picture with contents.
    icons_[bigIcon ? 1 : 0] = std::make_shared<const ui::IconPicture>(icon);
    QWidget* w = ui::WidgetOf(this);
    if (!w || icon.Empty()) return;
    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) image.setPixel(x, y, icon.argb[size_t(y * icon.width + x)]);
    // The new size is added to the icon already there, so that setting the small picture does not
    // throw away the big one.
    QIcon both = w->windowIcon();
    both.addPixmap(QPixmap::fromImage(image));
    w->setWindowIcon(both);
}

// Points into the window's own store: the result is good until the icon of that size is set again
// or the window object goes. Null if none was set.
const ui::IconPicture* CWnd::GetIcon(BOOL bigIcon) const { return icons_[bigIcon ? 1 : 0].get(); }

// Only a window with WS_EX_LAYERED takes this, and a request with a colour key is refused as a
// whole, also when it asks for alpha. Alpha 255 is opaque; 128 gives an opacity of about 0.5.
BOOL CWnd::SetLayeredWindowAttributes(COLORREF, BYTE alpha, DWORD flags) {
    QWidget* w = ui::WidgetOf(this);
    if (!w || !(m_exStyle & WS_EX_LAYERED) || (flags & LWA_COLORKEY)) return 0;
    if (flags & LWA_ALPHA) w->setWindowOpacity(alpha / 255.0);
    return 1;
}

void CWnd::SetToolTipText(const std::wstring& text) {
    if (QWidget* w = ui::WidgetOf(this)) w->setToolTip(QString::fromStdWString(text));
}

std::wstring CWnd::GetToolTipText() const {
    QWidget* w = ui::WidgetOf(this);
    return w ? w->toolTip().toStdWString() : std::wstring();
}

// A null font brings back Qt's default. WM_SETFONT goes out after the widget has the font, so a
// handler that measures text there measures with the new one.
void CWnd::SetFont(CFont* font, BOOL redraw) {
    font_ = font;
    if (QWidget* w = ui::WidgetOf(this)) {
        w->setFont(font ? ui::FontOf(*font) : QFont());
        if (redraw) w->update();
    }
    Dispatch(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

void CWnd::Invalidate(BOOL) {
    if (QWidget* w = ui::WidgetOf(this)) w->update();
}
// Only marks the area; Qt paints later and may join several requests into one. A null rectangle
// means the whole window.
void CWnd::InvalidateRect(const RECT* r, BOOL) {
    QWidget* w = ui::WidgetOf(this);
    if (!w) return;
    if (r)
        w->update(r->left, r->top, r->right - r->left, r->bottom - r->top);
    else
        w->update();
}
void CWnd::UpdateWindow() {
    QPointer<QWidget> w = ui::WidgetOf(this);
    if (!w) return;
    // A window just shown reaches the screen only once the display server has exposed it;
    // while start-up holds the GUI thread nothing else serves that, and the window stays
    // black. So wait here (bounded) for the exposure, then paint. The events served meanwhile
    // may destroy the widget or replace its native window, so both are looked up afresh.
    if (w->isVisible()) {
        QDeadlineTimer deadline(2000);
        while (w && !deadline.hasExpired()) {
            QWindow* top = w->window()->windowHandle();
            if (!top || top->isExposed()) break;
            // User input stays in the queue meanwhile, so no click or key is handled in the middle
            // of the caller's work.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::yieldCurrentThread();
        }
    }
    // repaint draws at once, unlike update, so the picture is there when the call returns.
    if (w) w->repaint();
}
void CWnd::SetRedraw(BOOL redraw) {
    if (QWidget* w = ui::WidgetOf(this)) w->setUpdatesEnabled(redraw != 0);
}

CWnd* CWnd::SetFocus() {
    CWnd* old = GetFocus();
    if (QWidget* w = ui::WidgetOf(this)) {
        // The messages go out before Qt moves its focus. The FocusIn event that follows finds the
        // focus already recorded and announces nothing a second time.
        ui::MoveFocus(this);
        w->setFocus(Qt::OtherFocusReason);
    }
    return old;
}

// Returns the window that held the mouse before. The pointer is set even when this window has no
// widget to grab with.
CWnd* CWnd::SetCapture() {
    CWnd* old = ui::g_capture;
    ui::g_capture = this;
    if (QWidget* w = ui::WidgetOf(this)) w->grabMouse();
    return old;
}
void CWnd::ReleaseCapture() {
    // Releases whichever window holds the capture, whoever calls; without a holder this does
    // nothing.
    if (QWidget* w = ui::WidgetOf(ui::g_capture)) w->releaseMouse();
    ui::g_capture = nullptr;
}
CWnd* CWnd::GetCapture() { return ui::g_capture; }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendDlgItemMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* item = GetDlgItem(id);
    return item ? item->SendMessage(message, wParam, lParam) : 0;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return 0; }

// Searches this window's map from the newest entry back and then, if asked, the parents' maps. The
// first match wins, so an entry added later, as by a derived class, hides an earlier one. The
// search ends right after the handler, which may have destroyed the window.
BOOL CWnd::UpdateCommandUI(CCmdUI* cmdUI, bool withParents) {
    for (CWnd* w = this; w; w = withParents ? w->m_parent : nullptr)
        for (auto it = w->map_.rbegin(); it != w->map_.rend(); ++it)
            if (it->kind == MapEntry::Update && cmdUI->m_nID >= it->first &&
                cmdUI->m_nID <= it->last) {
                it->update(cmdUI);
                return 1;
            }
    return 0;
}

// An update handler counts as well as a command handler, as both show that the window knows the
// command.
BOOL CWnd::HasCommandHandler(UINT id, bool withParents) const {
    for (const CWnd* w = this; w; w = withParents ? w->m_parent : nullptr)
        for (const MapEntry& e : w->map_)
            if ((e.kind == MapEntry::Command || e.kind == MapEntry::Update) && id >= e.first &&
                id <= e.last)
                return 1;
    return 0;
}

// Runs one update pass over this window's controls, with target and, if asked, its parents as the
// windows that know the commands. A control with an update handler is left to that handler. With
// disableIfNoHandler, a control that has neither an update nor a command handler is disabled; one
// with only a command handler stays as it is.
void CWnd::UpdateDialogControls(CWnd* target, BOOL disableIfNoHandler, bool withParents) {
    if (!target || !m_hWnd) return;
    if (!disableIfNoHandler) {
        // Nothing on the route could change a control: no walk over them (the pass runs often).
        bool any = false;
        for (CWnd* w = target; w && !any; w = withParents ? w->m_parent : nullptr)
            for (const MapEntry& e : w->map_)
                if (e.kind == MapEntry::Update) any = true;
        if (!any) return;
    }
    const HWND self = m_hWnd;
    for (CWnd* child : GetChildren()) {
        const UINT id = child->GetDlgCtrlID();
        if (id == 0 || id >= 0xFFFF) continue;  // static texts carry no command
        const HWND h = child->GetSafeHwnd();
        CCmdUI ui;
        ui.m_nID = id;
        ui.m_pOther = child;
        if (target->UpdateCommandUI(&ui, withParents)) {
            // A handler may have destroyed the window or its controls.
            if (!CWnd::FromHandle(self)) return;
            continue;
        }
        if (!disableIfNoHandler || !CWnd::FromHandle(h)) continue;
        bool handled = false;
        for (CWnd* w = target; w && !handled; w = withParents ? w->m_parent : nullptr)
            for (const MapEntry& e : w->map_)
                if ((e.kind == MapEntry::Command || e.kind == MapEntry::Update) && id >= e.first &&
                    id <= e.last)
                    handled = true;
        if (!handled) ui.Enable(0);
    }
}

// Acts only when the control's state differs from the wanted one, as update passes run often. If
// the control being disabled has the focus, the focus is passed on, so that the keyboard does not
// stay with a control that cannot answer.
void CCmdUI::Enable(BOOL on) {
    m_enabled = on != 0, m_handled = true;
    if (!m_pOther || bool(m_pOther->IsWindowEnabled()) == m_enabled) return;
    // Read before the control is disabled, since Qt may take the focus away at that moment.
    const bool hadFocus = !m_enabled && CWnd::GetFocus() == m_pOther;
    m_pOther->EnableWindow(on);
    if (!hadFocus) return;
    CWnd* parent = m_pOther->GetParent();
    if (!parent) return;
    const std::vector<CWnd*> siblings = parent->GetChildren();
    const auto at = std::find(siblings.begin(), siblings.end(), m_pOther);
    const size_t n = siblings.size(), start = size_t(at - siblings.begin());
    // Goes round the siblings from the next one on: with four of them and the third disabled, it
    // tries the fourth, the first and the second. If none is visible and enabled, the parent takes
    // the focus.
    for (size_t k = 1; k < n; ++k) {
        CWnd* next = siblings[(start + k) % n];
        if (next->IsWindowVisible() && next->IsWindowEnabled()) {
            next->SetFocus();
            return;
        }
    }
    parent->SetFocus();
}

void CCmdUI::SetCheck(int check) {
    m_check = check, m_handled = true;
    // The control is asked first, so an unchanged check mark costs no repaint in a pass that runs
    // often. SetText compares for the same reason.
    if (m_pOther && m_pOther->SendMessage(BM_GETCHECK) != LRESULT(check)) {
        m_pOther->SendMessage(BM_SETCHECK, WPARAM(check));
        m_pOther->Invalidate(0);
    }
}

void CCmdUI::SetText(const std::wstring& text) {
    m_handled = true;
    if (m_pOther && m_pOther->GetWindowText() != text) m_pOther->SetWindowText(text);
}

LRESULT CWnd::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

// Entries for the message itself come first, the newest ahead of older ones, and they end the
// search: a mapped WM_COMMAND or WM_NOTIFY handler keeps the entries by id from being looked at.
// What no entry takes goes to DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    for (auto it = map_.rbegin(); it != map_.rend(); ++it) {
        const MapEntry& e = *it;
        if (e.kind == MapEntry::Message && e.first == message) return e.message(wParam, lParam);
        if (e.kind == MapEntry::Range && message >= e.first && message <= e.last)
            return e.range(message, wParam, lParam);
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        for (auto it = map_.rbegin(); it != map_.rend(); ++it) {
            const MapEntry& e = *it;
            if (e.kind == MapEntry::Notify && e.first == id && e.code == code) {
                e.message(wParam, lParam);
                return 0;
            }
            // Command entries match only code 0, which menu choices and button clicks carry. A
            // control's other notifications reach only a Notify entry with the same id and code,
            // and failing that OnCommand.
            if (e.kind == MapEntry::Command && code == 0 && id >= e.first && id <= e.last) {
                e.command(id);
                return 0;
            }
        }
        return OnCommand(wParam, lParam) ? 0 : DefWindowProc(message, wParam, lParam);
    }
    if (message == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Matches on the sender's id and code from the header; a null header skips the search and
        // falls to the default.
        for (auto it = map_.rbegin(); hdr && it != map_.rend(); ++it)
            if (it->kind == MapEntry::Notify && it->first == hdr->idFrom && it->code == hdr->code)
                return it->message(wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
    // A window that wants to stay open has to handle WM_CLOSE itself; left alone, the message
    // destroys it.
    case WM_CLOSE: DestroyWindow(); return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // The seven colour messages are numbered in a row, so the difference gives the control
        // kind: 0 for a message box up to 6 for a static text.
        return reinterpret_cast<LRESULT>(OnCtlColor(
                reinterpret_cast<CDC*>(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)),
                message - WM_CTLCOLORMSGBOX));
    case WM_SIZE:
        OnSize(UINT(wParam), LOWORD(uintptr_t(lParam)), HIWORD(uintptr_t(lParam)));
        return 0;
    case WM_RBUTTONUP: {
        // Releasing the right button asks for the context menu at that screen point.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(&p);
        // The point is cut to 16 bits for each coordinate; a negative one, as on a screen to the
        // left, keeps its sign when read back as a signed word.
        SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd),
                    MAKELPARAM(WORD(p.x), WORD(p.y)));
        return 0;
    }
    case WM_CONTEXTMENU:
        // The request climbs from parent to parent until one handles it, and wParam still names
        // the window that was clicked.
        if (CWnd* parent = GetParent()) return parent->SendMessage(WM_CONTEXTMENU, wParam, lParam);
        return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDBLCLK:
        // A window that does not take double clicks gets the second quick press as a press,
        // so a tap that follows a tap is never lost (native controls handle theirs).
        if (ui::TakesMessagesFirst(this)) return 0;
        // The difference is 2, so WM_LBUTTONDBLCLK becomes WM_LBUTTONDOWN, and likewise for the
        // other buttons. Going through WindowProc again lets the window's own press handlers run.
        return WindowProc(message - (WM_LBUTTONDBLCLK - WM_LBUTTONDOWN), wParam, lParam);
    default: return 0;
    }
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return 0; }
void CWnd::OnPaint() { CPaintDC dc(this); }
// Lets a control choose its colours when its parent does not. The test against this stops a
// control that is asked about itself from answering as its own parent. Null means no choice.
CBrush* CWnd::OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) {
    auto* control = dynamic_cast<CControl*>(child);
    return control && child != this ? control->CtlColor(dc, ctlColor) : nullptr;
}

BOOL CWnd::OnEraseBkgnd(CDC* dc) {
    // Native controls send this message without a context; 0 says that nothing was erased.
    if (!dc) return 0;
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, ui::WindowBackground(this));
    return 1;
}

// The Map functions only append. As lookups for handling run backwards, registering the same
// message or id again replaces the earlier handler in effect, without removing it.
void CWnd::MapMessage(UINT message, MessageHandler h) {
    map_.push_back({MapEntry::Message, message, message, 0, std::move(h), {}, {}, {}});
}
void CWnd::MapMessageRange(UINT first, UINT last, RangeHandler h) {
    map_.push_back({MapEntry::Range, first, last, 0, {}, std::move(h), {}, {}});
}
void CWnd::MapCommand(UINT id, CommandHandler h) {
    map_.push_back({MapEntry::Command, id, id, 0, {}, {}, std::move(h), {}});
}
void CWnd::MapCommandRange(UINT first, UINT last, CommandHandler h) {
    map_.push_back({MapEntry::Command, first, last, 0, {}, {}, std::move(h), {}});
}
void CWnd::MapNotify(UINT id, UINT code, MessageHandler h) {
    map_.push_back({MapEntry::Notify, id, id, code, std::move(h), {}, {}, {}});
}
void CWnd::MapUpdateCommandUI(UINT first, UINT last, UpdateHandler h) {
    map_.push_back({MapEntry::Update, first, last, 0, {}, {}, {}, std::move(h)});
}

namespace ui::test {
bool HasHandCursor(CWnd* wnd) {
    // Qt hands a parent's pointer down to its children; the attribute tells whether this widget
    // has set one of its own.
    QWidget* w = ui::WidgetOf(wnd);
    return w && w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

QImage CursorPicture(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    if (!w || !w->testAttribute(Qt::WA_SetCursor) || w->cursor().shape() != Qt::BitmapCursor)
        return QImage();
    return w->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

int CursorShape(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    return w && w->testAttribute(Qt::WA_SetCursor) ? int(w->cursor().shape()) : -1;
}

bool IsExposed(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    if (!w || !w->isVisible()) return false;
    QWindow* handle = w->window()->windowHandle();
    return handle && handle->isExposed();
}

unsigned long NativeWindowId(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    // winId makes the native window if there is none yet, so asking can itself create it.
    return w ? static_cast<unsigned long>(w->window()->winId()) : 0;
}

QImage Render(CWnd* wnd) {
    QWidget* w = ui::WidgetOf(wnd);
    if (!w) return {};
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    // Drawing runs the normal paint events, so the window's WM_ERASEBKGND and WM_PAINT handlers
    // are at work here. Qt's own window background is left out; what nobody paints stays white.
    w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    return img;
}
}  // namespace ui::test

namespace ui {
namespace {
// Held as a handle, so a destroyed window is simply not found instead of leaving a dangling
// pointer.
HWND g_focus = nullptr;
}
// Records the focus without telling either window; MoveFocus is the one that sends the messages.
void SetFocusWindow(CWnd* wnd) { g_focus = wnd ? wnd->GetSafeHwnd() : nullptr; }

void MoveFocus(CWnd* to) {
    if (!to || to->GetSafeHwnd() == g_focus) return;
    const HWND before = g_focus;
    // Recorded before the messages go out, so GetFocus already names the new window inside the
    // WM_KILLFOCUS handler.
    g_focus = to->GetSafeHwnd();
    // The window losing the focus learns who gets it, and the other way round.
    if (CWnd* old = CWnd::FromHandle(before))
        old->Dispatch(WM_KILLFOCUS, reinterpret_cast<WPARAM>(g_focus), 0);
    // The WM_KILLFOCUS handler may have moved the focus on or destroyed the new window. Then the
    // lookup gives another window or none, and WM_SETFOCUS is not sent; the pointer is used only
    // after it has been confirmed.
    if (CWnd* now = CWnd::FromHandle(g_focus); now == to)
        to->Dispatch(WM_SETFOCUS, reinterpret_cast<WPARAM>(before), 0);
}
COLORREF WindowBackground(const CWnd* wnd) {
    // Dialogs and their bars have the button face; other windows are white.
    return wnd && (wnd->GetStyle() & WS_CHILD) == 0 ? RGB(240, 240, 240) : RGB(255, 255, 255);
}
}  // namespace ui

CWnd* CWnd::GetFocus() {
    // The recorded focus comes first. Without a living window there, Qt's focus widget is taken
    // and its parents searched for the nearest window of ours.
    if (CWnd* w = FromHandle(ui::g_focus)) return w;
    QWidget* f = QApplication::focusWidget();
    for (; f; f = f->parentWidget())
        if (auto* uw = dynamic_cast<ui::Widget*>(f); uw && uw->wnd) return uw->wnd;
    return nullptr;
}

short GetKeyState(int virtualKey) {
    if (virtualKey <= 0 || virtualKey >= 256) return 0;
    const uint8_t state = ui::g_keyStates[virtualKey];
    // A held key sets the top bit, which makes the result negative, and bit 0 carries the toggle:
    // a stored 0x81 gives 0x8001. A code outside 1 to 255 gives 0.
    return static_cast<short>(((state & 0x80) ? 0x8000 : 0) | (state & 1));
}
