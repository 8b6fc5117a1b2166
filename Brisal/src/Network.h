#pragma once
// The board's network configuration: the interfaces file, the adapter's carrier and the
// board's tools. Tools run from an argument list (never through a shell) and every address
// is checked to be a dotted IPv4 address before it reaches the file that ifup reads as root.
#include <string>
#include <vector>

// Runs a board tool (looked up in the board's tools folder) and waits; its exit status, or
// -1 when it could not run.
int RunBoardTool(const std::string& tool, std::vector<std::string> args);

// Whether the firmware may change the network here (BoardPaths::MayChangeNetwork); when not,
// says so with what is left undone ("the adapter is not restarted").
bool NetworkMayChange(const char* leftUndone);

int isNetworkUp(bool bChangeState);
bool NetworkAdapterUp();
bool NetworkAdapterDown();
// True for four dot-separated decimal numbers of 0 to 255 and nothing else.
bool IsDottedIPv4(const std::string& text);
// The interfaces file's text for the address (DHCP for "0.0.0.0").
std::string InterfacesText(const std::string& ip, const std::string& subnet,
                           const std::string& gateway);
// Validates, rewrites the interfaces file (beside and renamed) and reboots; false when the
// address was refused or the file could not be written.
bool SystemChangeIPAddress(const std::string& ip, const std::string& subnet,
                           const std::string& gateway);
// Repairs a missing multicast route: adapter down, route added, adapter up.
void AddMulticastRoute();
