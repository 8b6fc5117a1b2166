#include "tools/Joskar/Placement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace joskar {

namespace {

constexpr const char* kPlaced = "joskarPlaced";

// What the window manager's frame adds around the window, none before it is framed.
QMargins FrameMargins(const QWidget* w) {
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QPoint Centred(const QRect& over, QSize size) {
    return over.topLeft() + QPoint((over.width() - size.width()) / 2,
                                   (over.height() - size.height()) / 2);
}

// Places one window as it is first shown, and again when it changes its size before it is
// framed (a message box fits itself to its text as it is shown). Its frame is known only once
// a window manager has framed the mapped window, and the window is told of it by no event of
// its own: it is looked at until then, and the frame moved onto the screen if it reaches past.
class Placer : public QObject {
public:
    explicit Placer(QWidget* window) : QObject(window), window_(window) {
        own_ = window->testAttribute(Qt::WA_Moved);
        QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        if (parent && parent->isVisible()) parent_ = parent;
        window->installEventFilter(this);
        connect(&look_, &QTimer::timeout, this, [this] {
            if (++looks_ > kLooks) {
                Done();
            } else {
                Framed();
            }
        });
        look_.start(kLookMs);
        Place();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (t == QEvent::Move || t == QEvent::Paint || t == QEvent::Show) {
            Framed();
        } else if (t == QEvent::Resize && !Framed()) {
            Place();
        }
        return false;
    }

private:
    static constexpr int kLookMs = 20, kLooks = 500;  // ten seconds: a bare X server frames none

    // The outer corner (the frame's, which a top-level window's position is) on the screen.
    void Place() {
        QWidget* w = window_;
        // Unframed yet, a dialog will most likely get the frame its parent has.
        QMargins frame = FrameMargins(w);
        if (frame.isNull() && parent_) frame = FrameMargins(parent_);
        const QSize outer = w->size().grownBy(frame);
        QPoint at;
        QRect area;
        if (own_) {
            at = w->pos();
            area = ScreenArea(at);
        } else if (parent_) {
            at = Centred(parent_->frameGeometry(), outer);
            area = ScreenArea(parent_->frameGeometry().center());
        } else {
            area = ScreenArea(QPoint());
            at = Centred(area, outer);
        }
        if (area.isEmpty()) return;
        const QPoint corner = CornerWithin(at, outer, area);
        if (corner == w->pos() && own_) return;
        // Unframed, the window is placed by its client area: the toolkit would take a corner
        // given now for the client's, and the frame would stand above and left of it.
        w->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), w->size()));
    }

    // Whether the window is framed; then its frame is kept on the screen and the looking ends.
    bool Framed() {
        QWidget* w = window_;
        if (!w->isVisible() || w->isMaximized() || w->isFullScreen()) return false;
        const QRect outer = w->frameGeometry();
        if (outer == w->geometry()) return false;
        const QPoint kept = CornerWithin(outer.topLeft(), outer.size(), ScreenArea(outer.center()));
        Done();
        if (kept != outer.topLeft()) w->move(kept);
        return true;
    }

    void Done() {
        look_.stop();
        window_->removeEventFilter(this);
        deleteLater();
    }

    QWidget* window_;
    QPointer<QWidget> parent_;
    bool own_ = false;
    QTimer look_;
    int looks_ = 0;
};

}  // namespace

QPoint CornerWithin(QPoint at, QSize size, const QRect& area) {
    const auto keep = [](int at, int size, int low, int high) {
        return std::max(low, std::min(at, high - size));
    };
    return {keep(at.x(), size.width(), area.left(), area.left() + area.width()),
            keep(at.y(), size.height(), area.top(), area.top() + area.height())};
}

QRect ScreenArea(QPoint at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

WindowPlacement::WindowPlacement(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool WindowPlacement::eventFilter(QObject* object, QEvent* e) {
    // The show event comes before the window is mapped: a move then is where it appears.
    if (e->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(object);
    const Qt::WindowType type = w->windowType();
    if (!w->isWindow() || (type != Qt::Window && type != Qt::Dialog) ||
        w->property(kPlaced).isValid() || w->isMaximized() || w->isFullScreen())
        return false;
    w->setProperty(kPlaced, true);
    new Placer(w);
    return false;
}

}  // namespace joskar
