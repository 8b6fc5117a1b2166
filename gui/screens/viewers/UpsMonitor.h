#pragma once
// The UPS agent's web page of the machine panel, served over HTTPS by the agent on this
// computer: tessaro.ini [UPSMonitor] Address, opened by the desktop's opener, the command of
// [UPSMonitor] Command (split as every command of tessaro.ini), with the address as its last
// argument. The opener is not waited for and its outcome is not looked at.

#include <string>

inline constexpr const wchar_t* kUpsMonitorAddress = L"https://localhost:6547/";
inline constexpr const wchar_t* kUpsMonitorOpener = L"xdg-open";

std::wstring UpsMonitorAddress();
std::wstring UpsMonitorOpener();
// Starts the opener on the address; an opener that cannot be started is logged, nothing more.
bool OpenUpsMonitor();
