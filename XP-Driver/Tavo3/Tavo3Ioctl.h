#pragma once
// I/O control codes of the third-generation board driver and the driver's own statuses.
#include <cstdint>

#include "platform/wdm/Wdm.h"

constexpr uint32_t Tavo3Code(uint32_t function) { return 0x80000000u + 4 * function; }

constexpr uint32_t IOCTL_TAVO3_READ_REGISTER = Tavo3Code(0x800);           // 0x80002000
constexpr uint32_t IOCTL_TAVO3_WRITE_REGISTER = Tavo3Code(0x801);          // 0x80002004
constexpr uint32_t IOCTL_TAVO3_GET_FIRMWARE_VERSION = Tavo3Code(0x802);    // 0x80002008
constexpr uint32_t IOCTL_TAVO3_WRITE_NET_LINE_SIZE = Tavo3Code(0x804);     // 0x80002010
constexpr uint32_t IOCTL_TAVO3_START_DMA = Tavo3Code(0x805);               // 0x80002014
constexpr uint32_t IOCTL_TAVO3_STOP_DMA = Tavo3Code(0x806);                // 0x80002018
constexpr uint32_t IOCTL_TAVO3_SET_INTERRUPTS_PER_SEC = Tavo3Code(0x807);  // 0x8000201c
constexpr uint32_t IOCTL_TAVO3_SET_REJECT_PULSE_TYPE = Tavo3Code(0x808);   // 0x80002020
constexpr uint32_t IOCTL_TAVO3_REJECT_VERIFY = Tavo3Code(0x809);           // 0x80002024
constexpr uint32_t IOCTL_TAVO3_REJECT_PATTERN = Tavo3Code(0x80A);          // 0x80002028
constexpr uint32_t IOCTL_TAVO3_SET_TIME_STAMP_SOURCE = Tavo3Code(0x80B);   // 0x8000202c
constexpr uint32_t IOCTL_TAVO3_GET_TIME_STAMP = Tavo3Code(0x80C);          // 0x80002030
constexpr uint32_t IOCTL_TAVO3_GET_BEPS_PER_SEC = Tavo3Code(0x80D);        // 0x80002034
constexpr uint32_t IOCTL_TAVO3_GET_LOST_DMA_CYCLES = Tavo3Code(0x80E);     // 0x80002038
constexpr uint32_t IOCTL_TAVO3_GET_LOST_IRQS = Tavo3Code(0x80F);           // 0x8000203c
constexpr uint32_t IOCTL_TAVO3_CABLE_COMP_DATA = Tavo3Code(0x811);         // 0x80002044
constexpr uint32_t IOCTL_TAVO3_SET_ENCODER_MODE = Tavo3Code(0x812);        // 0x80002048
constexpr uint32_t IOCTL_TAVO3_SET_ENCODER_DIRECTION = Tavo3Code(0x813);   // 0x8000204c
constexpr uint32_t IOCTL_TAVO3_READ_BUFFER_WINDOW = Tavo3Code(0x864);      // 0x80002190
constexpr uint32_t IOCTL_TAVO3_WRITE_BUFFER_WINDOW = Tavo3Code(0x865);     // 0x80002194

// Refusals of registers the driver does not read back or owns itself.
constexpr uint32_t STATUS_TAVO3_REGISTER_NOT_READABLE = 0xE004029A;
constexpr uint32_t STATUS_TAVO3_REGISTER_NOT_WRITABLE = 0xE004029B;

// Largest net line size: a DMA buffer of 0x8000 bytes less its 0x40-byte header.
constexpr uint32_t kTavo3MaxNetLineSize = 0x8000 - 0x40;

// Cable compensation record kept by the driver while its device exists.
struct Tavo3CableCompData {
    uint32_t ports;
    uint32_t lifClockMHz;
    uint32_t maxBoardsOnPort;
};
static_assert(sizeof(Tavo3CableCompData) == 12);

// The device interface the board library looks the device up by.
inline constexpr wdm::GUID GUID_TAVO3_INTERFACE = {
        0x4D36E971, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x19}};
