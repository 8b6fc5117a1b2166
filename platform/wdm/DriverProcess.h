#pragma once
// The main of a driver process: loads the board plug-in its command line names
// (--board <library> [--board-args <text>]), starts the driver on that board and serves it
// until SIGTERM, SIGINT or the loss of the board. Returns the process's exit code.
#include "platform/wdm/DriverHost.h"

namespace wdm {

// `name` names the driver in its messages; `banner` opens its "device started" line.
int RunDriverProcess(const char* name, const char* banner, DriverHost::DriverEntryFn entry,
                     int argc, char** argv);

}  // namespace wdm
