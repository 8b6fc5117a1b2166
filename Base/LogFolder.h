#pragma once
// The folder of the program's log files (the daily log, the generator's temperature log),
// set by the GUI configuration at start; empty until then, and in programs without one.
#include <string>

void SetLogFolder(const std::wstring& folder);
std::wstring LogFolder();
