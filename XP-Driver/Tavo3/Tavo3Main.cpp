// The Tavo3 driver process. Its start is the device's start on the board it is given, its
// exit (SIGTERM, SIGINT) the device's removal, and the loss of the board a surprise removal
// after which it exits. Usage: Tavo3 --board <board library> [--board-args <text>]
#include "XP-Driver/Tavo3/Tavo3Driver.h"
#include "platform/wdm/DriverProcess.h"

int main(int argc, char** argv) {
    return wdm::RunDriverProcess("Tavo3", "Tavo3", tavo3::DriverEntry, argc, argv);
}
