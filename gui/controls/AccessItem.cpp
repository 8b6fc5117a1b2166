/*
 * Applies the current user level's right to controls and forwards keyboard and navigation
 * requests. The application installs a level source and hooks, kept in function-local statics so
 * they exist on first use; without them the level is 0 and the hook calls do nothing. Right 1
 * disables a control, right 2 hides it.
 */
#include "gui/controls/AccessItem.h"

#include <utility>

namespace {
std::function<int()>& LevelSource() {
    static std::function<int()> source;
    return source;
}
touch::KeyboardHooks& Keyboard() {
    static touch::KeyboardHooks hooks;
    return hooks;
}
std::function<void(CAccessItem*)>& GoneHook() {
    static std::function<void(CAccessItem*)> hook;
    return hook;
}
// Gives null for a control that does not derive from CAccessItem, which then follows requests
// unchanged.
const CAccessItem* AccessOf(CWnd* control) { return dynamic_cast<const CAccessItem*>(control); }
}  // namespace

CAccessItem::~CAccessItem() {
    if (GoneHook()) GoneHook()(this);
}

int CAccessItem::CurrentRight() const {
    const int level = touch::UserLevel();
    // A level outside 0 to 3 yields right 0, which restricts nothing here.
    return level >= 0 && level < 4 ? m_rights[level] : 0;
}

namespace touch {

void SetUserLevelSource(std::function<int()> source) { LevelSource() = std::move(source); }
int UserLevel() { return LevelSource() ? LevelSource()() : 0; }

void SetKeyboardHooks(KeyboardHooks hooks) { Keyboard() = std::move(hooks); }
void ShowKeyboard(int layout, CWnd* target, CWnd* followUp) {
    if (Keyboard().show && target) Keyboard().show(layout, target, followUp);
}
void HideKeyboard() {
    if (Keyboard().hide) Keyboard().hide();
}
bool IsKeyboard(const CWnd* wnd) { return wnd && Keyboard().window && Keyboard().window() == wnd; }

void SetAccessItemGoneHook(std::function<void(CAccessItem*)> hook) { GoneHook() = std::move(hook); }

void PostNavigate(CWnd* control, WPARAM key) {
    // Posted, so the parent handles it later, after this call has returned.
    if (CWnd* parent = control ? control->GetParent() : nullptr)
        parent->PostMessage(WM_TOUCH_NAVIGATE, key, reinterpret_cast<LPARAM>(control));
}

void ApplyShowRule(CWnd* control, const CAccessItem& item) {
    // Only ever disables; hiding is left to ShowWindowByAccess.
    if (item.CurrentRight() == 1) control->EnableWindow(0);
}

}  // namespace touch

BOOL ShowWindowByAccess(CWnd* control, int showCommand) {
    if (!control) return 0;
    const CAccessItem* item = AccessOf(control);
    return control->ShowWindow(item && item->CurrentRight() == 2 ? SW_HIDE : showCommand);
}

BOOL EnableWindowByAccess(CWnd* control, BOOL enable) {
    if (!control) return 0;
    const CAccessItem* item = AccessOf(control);
    // Right 1 overrides a request to enable.
    return control->EnableWindow(item && item->CurrentRight() == 1 ? 0 : enable);
}
