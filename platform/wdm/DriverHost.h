#pragma once
// Runs one board driver in this process: calls its entry, adds its device on the board's
// physical device object, starts it with the board's resources and serves its sockets.
// Process start is the device's start, Stop() (process exit) its query-remove and removal,
// and a board that reports itself lost is surprise-removed and removed.
#include <memory>
#include <string>

#include "platform/wdm/BoardHardware.h"
#include "platform/wdm/Wdm.h"

namespace wdm {

class DriverHost {
public:
    using DriverEntryFn = NTSTATUS (*)(DRIVER_OBJECT* driver, const char* registryPath);

    // One host per process at a time; the board outlives the host.
    DriverHost(std::string driverName, BoardHardware& board);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Driver entry, AddDevice, IRP_MN_START_DEVICE. The first failing status is returned
    // and nothing is served.
    NTSTATUS Start(DriverEntryFn entry);
    // Query-remove and removal, then every connection is closed. Safe to call twice.
    void Stop();
    // Sends one PnP minor function down the device stack (stop, cancel, ...).
    NTSTATUS SendPnp(uint8_t minor);
    // Waits until the board was lost and removed, or `timeoutMs` passed (-1: forever).
    bool WaitForBoardLoss(int timeoutMs);
    // Blocks SIGTERM and SIGINT in the calling thread and the threads it starts later; call
    // first in main so RunUntilSignal receives them.
    static void BlockStopSignals();
    // Waits for SIGTERM, SIGINT or the loss of the board; then Stop(). Returns 0 after a
    // signal, 1 after the board was lost.
    int RunUntilSignal();

    DEVICE_OBJECT* FunctionDevice() const;

    struct Impl;

private:
    friend NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT*, const GUID*, std::string*);
    friend NTSTATUS IoSetDeviceInterfaceState(const std::string&, bool);
    friend NTSTATUS IoCreateUnprotectedSymbolicLink(const char*, const char*);
    friend NTSTATUS IoDeleteSymbolicLink(const char*);
    std::unique_ptr<Impl> impl_;
};

}  // namespace wdm
