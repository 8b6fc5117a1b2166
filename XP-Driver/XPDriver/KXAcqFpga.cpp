// The FPGA's boot through the bridge, its reset, and the bridge's serial nvRAM.
#include <chrono>
#include <cstring>

#include "XP-Driver/XPDriver/KXAcqInternal.h"

using namespace wdm;
using namespace kxacqreg;

namespace kxacq {

namespace {

// The configuration word and its send path belong to the driver, not to a device.
uint32_t g_configWord = kConfigResetBits;
uint32_t g_sendPath = 0;

void Pause(int64_t absolute) { KeDelayExecutionThread(absolute); }

void SendConfig(DeviceExtension* x, uint32_t bits, bool set, bool send) {
    g_configWord = set ? g_configWord | bits : g_configWord & ~bits;
    if (send) {
        if (g_sendPath == 0) {
            WritePort(x, kOutgoingMailbox1, g_configWord);
            g_sendPath = 1;
            Pause(1);
            WritePort(x, kFifo, g_configWord);
        } else {
            WritePort(x, kOutgoingMailbox1 + 4, g_configWord);
            g_sendPath = 0;
            Pause(1);
            WritePort(x, kMcsr, 0x06000000);
        }
    }
    Pause(1);
}

// The boot logic's handshake: it answers through incoming mailbox 4 while the request bit
// is set, and lets go once the bit is cleared.
bool Probe(DeviceExtension* x) {
    SendConfig(x, kConfigHandshake, true, true);
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i)
        answered = (ReadPort(x, kMbef) & kHandshakeAnswer) != 0;
    ReadPort(x, kIncomingMailbox4);
    SendConfig(x, kConfigHandshake, false, true);
    bool released = false;
    if (answered) {
        for (int i = 0; i < 10 && !released; ++i)
            released = (ReadPort(x, kMbef) & kHandshakeAnswer) == 0;
    }
    ReadPort(x, kIncomingMailbox4);
    WritePort(x, kIntcsr, 0x00021F00);
    return answered && released;
}

// Polls port 0x3E until the bridge is no longer busy; a bridge that stays busy gives up
// after 100 ms.
NTSTATUS NvramIdle(DeviceExtension* x, uint16_t* value) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        *value = READ_PORT_USHORT(x->ports + kNvram);
        if (!(*value & kNvBusy)) return STATUS_SUCCESS;
        if (std::chrono::steady_clock::now() > limit) return STATUS_IO_TIMEOUT;
    }
}

NTSTATUS NvramAddress(DeviceExtension* x, uint32_t address) {
    WRITE_PORT_USHORT(x->ports + kNvram, static_cast<uint16_t>((address & 0xFF) | kNvLoadLow));
    WRITE_PORT_USHORT(x->ports + kNvram,
                      static_cast<uint16_t>(((address >> 8) & 0xFF) | kNvLoadHigh));
    uint16_t value;
    return NvramIdle(x, &value);
}

}  // namespace

NTSTATUS ResetFpga(DeviceExtension* x) {
    WritePort(x, kIntcsr, 0);
    SendConfig(x, kConfigResetBits, true, true);
    SendConfig(x, kConfigResetBits, true, true);
    WritePort(x, kMcsr, 0x0F000100);
    Pause(10000);
    ReadPort(x, kIncomingMailbox4);
    WritePort(x, kMcsr, 0x0E000100);
    Pause(1000000);
    x->fpgaConfigured = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BootFpga(DeviceExtension* x, const uint8_t* image, uint32_t n) {
    const uint32_t saved = ReadPort(x, kIntcsr);
    WritePort(x, kIntcsr, 0x1F00);
    if (!Probe(x)) return STATUS_DEVICE_NOT_READY;
    SendConfig(x, kConfigClock, true, false);
    Pause(1);
    SendConfig(x, kConfigData, false, true);
    uint32_t s = 0;
    for (; s < 100 && s + sizeof kStreamStart <= n; ++s) {
        if (std::memcmp(image + s, kStreamStart, sizeof kStreamStart) == 0) break;
    }
    if (s >= 100 || s + sizeof kStreamStart > n) {
        WritePort(x, kIntcsr, saved);
        return STATUS_FILE_INVALID;
    }
    // Data is presented with the clock low and taken on the rising clock.
    for (uint32_t i = s; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((image[i] >> bit) & 1) {
                SendConfig(x, kConfigData, true, false);
                SendConfig(x, kConfigClock, false, true);
            } else {
                SendConfig(x, kConfigClock | kConfigData, false, true);
            }
            SendConfig(x, kConfigClock, true, true);
        }
    }
    // A configured FPGA no longer answers the boot handshake.
    Probe(x);
    const bool stillBooting = Probe(x);
    WritePort(x, kIntcsr, saved);
    if (stillBooting) return STATUS_DEVICE_NOT_READY;
    WritePort(x, kMcsr, 0x08000100);
    x->fpgaConfigured = 1;
    return STATUS_SUCCESS;
}

NTSTATUS ReadNvram(DeviceExtension* x, uint32_t address, uint8_t* byte) {
    NTSTATUS status = NvramAddress(x, address);
    if (!NT_SUCCESS(status)) return status;
    WRITE_PORT_USHORT(x->ports + kNvram, kNvRead);
    uint16_t value;
    status = NvramIdle(x, &value);
    if (NT_SUCCESS(status)) *byte = static_cast<uint8_t>(value);
    return status;
}

NTSTATUS WriteNvram(DeviceExtension* x, uint32_t address, uint8_t byte) {
    NTSTATUS status = NvramAddress(x, address);
    if (!NT_SUCCESS(status)) return status;
    WRITE_PORT_USHORT(x->ports + kNvram, static_cast<uint16_t>(byte | kNvWrite));
    uint16_t value;
    status = NvramIdle(x, &value);
    KeDelayExecutionThread(-200000);  // the nvRAM's own write time
    return status;
}

}  // namespace kxacq
