#pragma once
// The list of balloon messages (event code, priority, message) written as a TeX table or as
// semicolon-separated text, for the service documentation.
#include <string>

class EventTable;

// Writes "Tessaro<version>_BalloonMessages.tex" (tex) or "..._BalloonMessages.csv" in the
// folder: one row per code of `codes` (in table order = priority, 1 first), in ascending
// code order. False when the file cannot be written.
bool DumpBalloonList(bool tex, const std::wstring& folder, const std::wstring& version,
                     const EventTable& table, const int* codes, size_t count);
