#pragma once
// What every touch control shares: the per-user-level access rights (`CAccessItem`), the shared
// show handler, the navigation notice to the parent dialog, and the hooks through which the
// controls reach the user level and the on-screen keyboard, which live in higher layers and are
// filled at start.
#include <functional>

#include "platform/ui/Wnd.h"

// Posted to the parent: wParam 0 = the control was touched, else a key it hands on; lParam the
// control.
constexpr UINT WM_TOUCH_NAVIGATE = WM_USER + 12;  // 1036
// A list entry was chosen: wParam the list's id, lParam the list.
constexpr UINT WM_LIST_CHOSEN = 40008;

// Rights per user level: 0 normal, 1 disabled, 2 hidden, 3 left to the control's panel.
class CAccessItem {
public:
    CAccessItem() = default;
    CAccessItem(const CAccessItem&) = default;
    CAccessItem& operator=(const CAccessItem&) = default;
    // Tells the access registry that the control is gone.
    ~CAccessItem();

    int m_rights[4] = {0, 0, 0, 0};
    CWnd* m_control = nullptr;
    int m_showState = 0;
    int m_helpTextId = 0;
    CWnd* m_keyboardFollowUp = nullptr;

    // The right of the current user level.
    int CurrentRight() const;
};

namespace touch {

// The current GUI user level (0 to 3); 0 until the program gives its source.
void SetUserLevelSource(std::function<int()> source);
int UserLevel();

// The on-screen keyboard of the operator shell: layout 0 full keyboard, 1 numeric pad, 2 small
// pad beside the control.
struct KeyboardHooks {
    std::function<void(int layout, CWnd* target, CWnd* followUp)> show;
    std::function<void()> hide;
    std::function<CWnd*()> window;  // the keyboard's window, null until its first use
};
void SetKeyboardHooks(KeyboardHooks hooks);
void ShowKeyboard(int layout, CWnd* target, CWnd* followUp);
void HideKeyboard();
// Whether the window is the on-screen keyboard (focus moving there keeps it open).
bool IsKeyboard(const CWnd* wnd);

// Called with every control that goes, so the access registry never keeps a gone one.
void SetAccessItemGoneHook(std::function<void(CAccessItem*)> hook);

// Posts WM_TOUCH_NAVIGATE to the control's parent.
void PostNavigate(CWnd* control, WPARAM key);
// The shared show handler's rule: a control whose right is 1 disables itself when shown.
void ApplyShowRule(CWnd* control, const CAccessItem& item);

}  // namespace touch

// Shows the control with the command, or hides it when its right for the current level is 2;
// the platform's result. A window that is no touch control is shown as asked.
BOOL ShowWindowByAccess(CWnd* control, int showCommand);
// Enables the control as asked, or disables it when its right for the current level is 1.
BOOL EnableWindowByAccess(CWnd* control, BOOL enable);
