#pragma once
// "Tessaro --set-password LEVEL": the installation sets a user level's password in gui.ini
// without the operator interface (a level without one cannot be entered).
#include <cstdio>
#include <string>

class CGuiConfig;

// The level of a number 0 to 3 or a level key ("UL_QS"); -1 for anything else.
int ParseUserLevel(const CGuiConfig& config, const std::string& text);

// Reads the password from `in` (asked twice, unechoed, when it is a terminal), stores it and
// saves gui.ini; the outcome goes to `out`. Returns the program's exit code.
int SetPasswordCommand(CGuiConfig& config, const std::string& level, FILE* in, FILE* out);
