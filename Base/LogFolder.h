#pragma once
// The folder of the program's log files (the daily log, the generator's temperature log),
// set by the GUI configuration at start; empty until then, and in programs without one.
#include <string>

void SetLogFolder(const std::wstring& folder);
std::wstring LogFolder();

// The program's working folder, as the GUI configuration captures it at start (the current
// folder then); the current folder at the first call when nobody set it.
void SetWorkingFolder(const std::wstring& folder);
std::wstring WorkingFolder();
