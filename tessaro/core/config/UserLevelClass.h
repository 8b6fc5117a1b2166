#pragma once
// The process-wide user-level class that the pipes store when the GUI changes the user level:
// 1 at user level 2, 2 (service mode) at user level 3, 0 otherwise.
#include <cstdint>

void SetUserLevelClass(int32_t levelClass);
int32_t GetUserLevelClass();
inline bool IsServiceMode() { return GetUserLevelClass() == 2; }
