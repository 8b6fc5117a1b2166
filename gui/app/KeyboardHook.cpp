#include "gui/app/KeyboardHook.h"

#include "platform/ui/App.h"

namespace {

constexpr UINT VK_F4 = VK_F1 + 3;
bool g_installed = false;
bool g_control = false;  // key states as the hook saw them
bool g_alt = false;

bool Filter(MSG& msg) {
    const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    const bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
    if (!down && !up) return false;
    const UINT vk = UINT(msg.wParam);
    if (vk == VK_CONTROL) g_control = down;
    if (vk == VK_MENU) g_alt = down;
    // Alt held is also what the platform marks in the key message's context bit.
    const bool alt = g_alt || (msg.lParam & (LPARAM(1) << 29)) != 0;
    return IsTaskSwitchKey(vk, g_control, alt);
}

}  // namespace

bool IsTaskSwitchKey(UINT vk, bool control, bool alt) {
    return (vk == VK_ESCAPE && control) || (vk == VK_TAB && alt) || (vk == VK_ESCAPE && alt) ||
           vk == VK_LWIN || (vk == VK_F4 && alt);
}

void InstallTaskSwitchHook() {
    g_installed = true;
    g_control = g_alt = false;
    ui::SetInputFilter(Filter);
}

void RemoveTaskSwitchHook() {
    g_installed = false;
    ui::SetInputFilter(nullptr);
}

bool IsTaskSwitchHookInstalled() { return g_installed; }
