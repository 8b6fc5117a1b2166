#pragma once
// How handlers that run on any thread reach the GUI thread: the GUI installs a function that
// posts a window message (the system's numbers) once the receiving window exists.
#include <cstdint>
#include <functional>

using PostMessageFn = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

constexpr uint32_t GUI_WM_USER = 0x0400;
