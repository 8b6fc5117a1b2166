#pragma once
// The desktop's dialogs for the replay of recorded line files.
#include "tools/Probix/data/CSVInterface.h"

namespace CSV {

// The platform's open dialog "Open CSV Data Log" and its message boxes, over `owner` (a CWnd,
// or null).
Prompts DesktopPrompts(void* owner = nullptr);

}  // namespace CSV
