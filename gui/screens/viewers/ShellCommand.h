#pragma once
// The programs outside the system that the operator panels start from a command of tessaro.ini:
// a program and its arguments separated by blanks (double quotes keep blanks in one word),
// started without a shell, in a session of its own, and not waited for.
#include <string>
#include <vector>

// tessaro.ini [section] key of the configuration folder; `fallback` when unset or empty.
std::wstring TessaroSetting(const wchar_t* section, const wchar_t* key, const wchar_t* fallback);
// The command's words: split at blanks, a double-quoted part kept whole; no other meaning
// is given to any character.
std::vector<std::string> CommandWords(const std::wstring& command);
// Starts the words (the program looked up in PATH unless it names a path) through the spawn
// helper, not waited for. 0 or the error number (ENOENT for no words).
int StartCommand(std::vector<std::string> words);
