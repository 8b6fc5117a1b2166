#pragma once
// Which operating-system version the machine runs, read from the "OS Version" line of the
// report of the `systeminfo` program that lies in the program folder.
#include <cstdint>
#include <string>

constexpr uint32_t OSVERSION_NO_OUTPUT = 30;
constexpr uint32_t OSVERSION_NO_VERSION_LINE = 11;

// 0 on success; 30 when the program wrote nothing; 11 when the version line is missing or
// holds fewer than three numbers; otherwise the system error of the failed pipe or start.
// The outputs are written only on success. The program is started by its full path and
// reaped before the call returns.
uint32_t QueryOSVersion(int32_t& major, int32_t& minor, int32_t& build);

// The folder the program is started from; by default the folder of the running program.
void SetSystemInfoFolder(const std::string& folder);
std::string GetSystemInfoFolder();

// The version numbers of one report (at most its first 1024 bytes count); the codes as above.
uint32_t ParseOSVersionReport(const char* text, int32_t& major, int32_t& minor, int32_t& build);
