#include "platform/ui/NotifyIcon.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <utility>

#include "platform/ui/App.h"
#include "platform/ui/Wnd.h"

namespace {

struct Icon {
    NOTIFYICONDATA data;
    std::unique_ptr<QSystemTrayIcon> tray;  // none when a test stands in for the desktop
};

bool gTestArea = false;

// Never destroyed: an icon a program left behind must not outlive the toolkit at exit.
std::map<std::pair<HWND, UINT>, Icon>& Icons() {
    static auto* icons = new std::map<std::pair<HWND, UINT>, Icon>;
    return *icons;
}

QIcon ToQt(const ui::IconPicture& p) {
    if (p.Empty() || p.width <= 0 || p.height <= 0 || p.argb.size() < size_t(p.width) * size_t(p.height)) return {};
    const QImage image(reinterpret_cast<const uchar*>(p.argb.data()), p.width, p.height, p.width * 4, QImage::Format_ARGB32);
    return QIcon(QPixmap::fromImage(image.copy()));
}

void Post(const NOTIFYICONDATA& d, UINT event, int x, int y) {
    if (d.uCallbackMessage && CWnd::FromHandle(d.hWnd))
        PostMessage(d.hWnd, d.uCallbackMessage, WPARAM(MAKELPARAM(x, y)), MAKELPARAM(int(event), int(d.uID)));
}

void Apply(Icon& icon, const NOTIFYICONDATA& in) {
    NOTIFYICONDATA& d = icon.data;
    if (in.uFlags & NIF_MESSAGE) d.uCallbackMessage = in.uCallbackMessage;
    if (in.uFlags & NIF_ICON) d.icon = in.icon;
    if (in.uFlags & NIF_TIP) d.szTip = in.szTip.substr(0, 127);
    if (in.uFlags & NIF_INFO) {
        d.szInfo = in.szInfo.substr(0, 255);
        d.szInfoTitle = in.szInfoTitle.substr(0, 63);
        d.dwInfoFlags = in.dwInfoFlags;
    }
    d.uFlags |= in.uFlags;
    QSystemTrayIcon* tray = icon.tray.get();
    if (!tray) return;
    if (in.uFlags & NIF_ICON) tray->setIcon(ToQt(d.icon));
    if (in.uFlags & NIF_TIP) tray->setToolTip(QString::fromStdWString(d.szTip));
    if ((in.uFlags & NIF_INFO) && !d.szInfo.empty()) {
        const QSystemTrayIcon::MessageIcon kind = d.dwInfoFlags == NIIF_WARNING ? QSystemTrayIcon::Warning
                                                  : d.dwInfoFlags == NIIF_ERROR ? QSystemTrayIcon::Critical
                                                  : d.dwInfoFlags == NIIF_INFO  ? QSystemTrayIcon::Information
                                                                                : QSystemTrayIcon::NoIcon;
        tray->showMessage(QString::fromStdWString(d.szInfoTitle), QString::fromStdWString(d.szInfo), kind);
    }
}

}  // namespace

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* in) {
    if (!in) return 0;
    ui::EnsureApplication();
    auto& icons = Icons();
    const auto key = std::make_pair(in->hWnd, in->uID);
    const auto it = icons.find(key);
    switch (message) {
    case NIM_ADD: {
        if (it != icons.end() || !CWnd::FromHandle(in->hWnd)) return 0;
        const bool area = !gTestArea && QSystemTrayIcon::isSystemTrayAvailable();
        if (!area && !gTestArea) return 0;
        Icon& icon = icons[key];
        icon.data.hWnd = in->hWnd;
        icon.data.uID = in->uID;
        if (area) {
            icon.tray = std::make_unique<QSystemTrayIcon>();
            const HWND wnd = in->hWnd;
            const UINT id = in->uID;
            QObject::connect(icon.tray.get(), &QSystemTrayIcon::activated, [wnd, id](QSystemTrayIcon::ActivationReason why) {
                const auto found = Icons().find({wnd, id});
                if (found == Icons().end()) return;
                const QPoint at = QCursor::pos();
                if (why == QSystemTrayIcon::DoubleClick) Post(found->second.data, WM_LBUTTONDBLCLK, at.x(), at.y());
                if (why == QSystemTrayIcon::Context) Post(found->second.data, WM_RBUTTONUP, at.x(), at.y());
            });
            QObject::connect(icon.tray.get(), &QSystemTrayIcon::messageClicked, [wnd, id] {
                const auto found = Icons().find({wnd, id});
                if (found != Icons().end()) Post(found->second.data, NIN_BALLOONUSERCLICK, 0, 0);
            });
        }
        Apply(icon, *in);
        if (icon.tray) icon.tray->show();
        return 1;
    }
    case NIM_MODIFY:
        if (it == icons.end()) return 0;
        Apply(it->second, *in);
        return 1;
    case NIM_SETVERSION:
        if (it == icons.end()) return 0;
        it->second.data.uVersion = in->uVersion;
        return 1;
    case NIM_DELETE:
        if (it == icons.end()) return 0;
        icons.erase(it);
        return 1;
    default: return 0;
    }
}

namespace ui::test {

void SetNotifyAreaPresent(bool present) { gTestArea = present; }

bool FindNotifyIcon(HWND wnd, UINT id, NOTIFYICONDATA& out) {
    const auto it = Icons().find({wnd, id});
    if (it == Icons().end()) return false;
    out = it->second.data;
    return true;
}

bool ClickNotifyIcon(HWND wnd, UINT id, UINT event, int x, int y) {
    const auto it = Icons().find({wnd, id});
    if (it == Icons().end()) return false;
    Post(it->second.data, event, x, y);
    return true;
}

}  // namespace ui::test
