#pragma once
// The remote-support program of the menu panel: the command of tessaro.ini [RemoteSupport]
// Command, a program and its arguments separated by blanks (double quotes keep blanks in one
// word). It is started without a shell, in a session of its own, and not waited for; while
// the setting is empty the menu does not offer it.
#include <string>
#include <vector>

// The configured command; empty when unset.
std::wstring RemoteSupportCommand();
// The command's words: split at blanks, a double-quoted part kept whole; no other meaning
// is given to any character.
std::vector<std::string> CommandWords(const std::wstring& command);
// Starts the command; traces "Opened %s" or "ERROR opening %s (Error %u, hInst: %u)".
bool StartRemoteSupport(const std::wstring& command);
