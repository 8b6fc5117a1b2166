#pragma once
// The keyboard hook of the touch levels: while installed it swallows the keys that would let
// the operator leave the program (Ctrl+Esc, Alt+Tab, Alt+Esc, Alt+F4, the left Windows key).
// It sees the keys that reach the program's own windows only; the desktop's own shortcuts
// are the window manager's.
#include "platform/ui/Types.h"

// True for a key the hook swallows, with the states of Ctrl and Alt.
bool IsTaskSwitchKey(UINT virtualKey, bool control, bool alt);
void InstallTaskSwitchHook();
void RemoveTaskSwitchHook();
bool IsTaskSwitchHookInstalled();
