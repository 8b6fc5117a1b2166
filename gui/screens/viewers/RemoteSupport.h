#pragma once
// The remote-support program of the menu panel: the command of tessaro.ini [RemoteSupport]
// Command, a program and its arguments separated by blanks (double quotes keep blanks in one
// word). It is started without a shell, in a session of its own, and not waited for; while
// the setting is empty the menu does not offer it.
#include <string>

#include "gui/screens/viewers/ShellCommand.h"

// The configured command; empty when unset.
std::wstring RemoteSupportCommand();
// Starts the command; traces "Opened %s" or "ERROR opening %s (Error %u, hInst: %u)". Then
// the program's window is brought to the front: at once when it cannot be started (one that
// runs already), else once it has come up, on a thread of its own.
bool StartRemoteSupport(const std::wstring& command);

inline constexpr const wchar_t* kRemoteSupportTitle = L"Norvo Remote Support";
// How long a started program is given to show its window.
inline constexpr int kRemoteSupportReadyMs = 10000;
// Brings the top-level window titled kRemoteSupportTitle to the front and activates it,
// looking for it up to `waitMs`; false when there is none (or no display).
bool RaiseRemoteSupportWindow(int waitMs);
