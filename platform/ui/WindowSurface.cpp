/*
 * Keeps a picture that a widget shows instead of painting itself. Attach puts an event filter on
 * the widget; BeginDraw opens a context on a black picture of the widget's present size, and
 * EndDraw closes it and asks for a repaint, at which the filter draws the picture and swallows the
 * paint event. Detach undoes this, and both Attach and the destructor go through it.
 */
#include "platform/ui/WindowSurface.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Wnd.h"

namespace ui {

// Paints the picture in place of the window's own painting.
struct WindowSurface::Impl : QObject {
    QPointer<QWidget> widget;
    QImage picture;
    std::unique_ptr<CDC> dc;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget && event->type() == QEvent::Paint && !picture.isNull()) {
            QPainter p(widget);
            p.drawImage(0, 0, picture);
            return true;
        }
        return false;
    }
};

WindowSurface::WindowSurface() : impl_(std::make_unique<Impl>()) {}

WindowSurface::~WindowSurface() { Detach(); }

bool WindowSurface::Attach(HWND window) {
    Detach();
    CWnd* wnd = CWnd::FromHandle(window);
    QWidget* widget = wnd ? WidgetOf(wnd) : nullptr;
    if (!widget) return false;
    impl_->widget = widget;
    widget->installEventFilter(impl_.get());
    return true;
}

void WindowSurface::Detach() {
    // The context draws into the picture, so it is closed before the picture is dropped.
    impl_->dc.reset();
    if (impl_->widget) {
        impl_->widget->removeEventFilter(impl_.get());
        impl_->widget->update();
    }
    impl_->widget = nullptr;
    impl_->picture = QImage();
}

bool WindowSurface::Attached() const { return impl_->widget != nullptr; }

CDC* WindowSurface::BeginDraw(RECT* client) {
    if (!impl_->widget) return nullptr;
    const QSize size = impl_->widget->size();
    if (client) *client = RECT{0, 0, size.width(), size.height()};
    // The picture is replaced only when the widget's size has changed, for instance 640 x 480 to
    // 800 x 600; otherwise its memory is used again.
    if (impl_->picture.size() != size) impl_->picture = QImage(size, QImage::Format_RGB32);
    impl_->picture.fill(Qt::black);
    impl_->dc = std::make_unique<CDC>();
    AttachImage(*impl_->dc, &impl_->picture);
    return impl_->dc.get();
}

void WindowSurface::EndDraw() {
    impl_->dc.reset();
    if (impl_->widget) impl_->widget->update();
}

}  // namespace ui
