// The KXAcqWdm driver process (file version 3.2.13). Its start is the device's start on the
// board it is given, its exit (SIGTERM, SIGINT) the device's removal, and the loss of the
// board a surprise removal after which it exits.
// Usage: KXAcqWdm --board <board library> [--board-args <text>]
#include "XP-Driver/XPDriver/KXAcqDriver.h"
#include "platform/wdm/DriverProcess.h"

int main(int argc, char** argv) {
    return wdm::RunDriverProcess("KXAcqWdm", "KXAcqWdm 3.2.13", kxacq::DriverEntry, argc, argv);
}
