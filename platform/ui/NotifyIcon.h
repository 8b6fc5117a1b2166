#pragma once
// The notification-area icon of a window: added, changed (tip, picture, balloon) and removed
// by number; the icon's clicks and a clicked balloon come to the window as its callback
// message (event in the low word of lParam, the pointer's screen position in wParam). A
// desktop without a notification area (a bare X server, offscreen) refuses the icon.
#include <string>

#include "platform/ui/Resources.h"
#include "platform/ui/Types.h"

constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2, NIM_SETVERSION = 4;
constexpr UINT NIF_MESSAGE = 0x01, NIF_ICON = 0x02, NIF_TIP = 0x04, NIF_INFO = 0x10;
constexpr DWORD NIIF_NONE = 0, NIIF_INFO = 1, NIIF_WARNING = 2, NIIF_ERROR = 3;
constexpr UINT NOTIFYICON_VERSION_4 = 4;
// A clicked balloon.
constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

struct NOTIFYICONDATA {
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    ui::IconPicture icon;   // NIF_ICON
    std::wstring szTip;     // NIF_TIP, at most 127 characters shown
    std::wstring szInfo;    // NIF_INFO: the balloon's text (255) and title (63)
    std::wstring szInfoTitle;
    DWORD dwInfoFlags = NIIF_NONE;
    UINT uVersion = 0;      // NIM_SETVERSION
};

// False when the desktop has no notification area, for an unknown icon (modify, delete,
// version) or a second add of the same window and number.
BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data);

namespace ui::test {
// Lets icons be added without a notification area, so tests can look at them and click them.
void SetNotifyAreaPresent(bool present);
// The icon as it stands now; false when the window has no icon of that number.
bool FindNotifyIcon(HWND wnd, UINT id, NOTIFYICONDATA& out);
// A click on the icon (WM_LBUTTONDBLCLK, WM_RBUTTONUP, NIN_BALLOONUSERCLICK) at a screen point.
bool ClickNotifyIcon(HWND wnd, UINT id, UINT event, int x, int y);
}  // namespace ui::test
