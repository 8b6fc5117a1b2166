#pragma once
// The second-generation board as its driver, library and simulation see it: the AMCC S5933
// bridge's operation registers (I/O ports), the FPGA's window-1 registers and the boot
// configuration word.
#include <cstdint>

namespace kxacqreg {

// Bridge operation registers, byte offsets from the port base.
constexpr uint32_t kOutgoingMailbox1 = 0x00;  // 1-4 at 0x00-0x0C
constexpr uint32_t kIncomingMailbox1 = 0x10;  // 1-4 at 0x10-0x1C
constexpr uint32_t kIncomingMailbox4 = 0x1C;
constexpr uint32_t kFifo = 0x20;
constexpr uint32_t kMbef = 0x34;
constexpr uint32_t kIntcsr = 0x38;
constexpr uint32_t kMcsr = 0x3C;
constexpr uint32_t kNvram = 0x3E;  // upper half of MCSR, 16 bits
constexpr uint32_t kBridgeLength = 0x40;

// INTCSR: pending sources (write 1 to clear) and enables.
constexpr uint32_t kPendingMask = 0x003F0000;
constexpr uint32_t kOutgoingPending = 1u << 16;
constexpr uint32_t kIncomingPending = 1u << 17;
constexpr uint32_t kOutgoingEnable = 1u << 4;
constexpr uint32_t kIncomingEnable = 1u << 12;
// MCSR control bits.
constexpr uint32_t kAddOnReset = 1u << 24;
constexpr uint32_t kMailboxFlagReset = 1u << 27;
// MBEF bit 31: incoming mailbox 4, byte 3 full (the boot logic's handshake answer).
constexpr uint32_t kHandshakeAnswer = 1u << 31;

// nvRAM commands on port 0x3E (bits 13-15), bit 15 busy on reads.
constexpr uint16_t kNvLoadLow = 0x8000;
constexpr uint16_t kNvLoadHigh = 0xA000;
constexpr uint16_t kNvWrite = 0xC000;
constexpr uint16_t kNvRead = 0xE000;
constexpr uint16_t kNvBusy = 0x8000;

// Configuration word bits (sent through the outgoing mailboxes).
constexpr uint32_t kConfigClock = 0x800;
constexpr uint32_t kConfigData = 0x1000;
constexpr uint32_t kConfigHandshake = 0x8000;
constexpr uint32_t kConfigResetBits = 0x00FF0000;
// The start of the configuration stream in an FPGA image.
constexpr uint8_t kStreamStart[5] = {0xFF, 0xAA, 0x99, 0x55, 0x66};

// Window-1 registers (byte offsets).
constexpr uint32_t kPiEnable = 0x000;
constexpr uint32_t kGeneral = 0x020;
constexpr uint32_t kErrorEnable = 0x024;
constexpr uint32_t kDmaBufferAddress = 0x040;  // 16 registers; read side of 0x040: version
constexpr uint32_t kVersion = 0x040;
constexpr uint32_t kIobA = 0x080;
constexpr uint32_t kRejectWord = 0x084;  // IOB B
constexpr uint32_t kErb1 = 0x088;
constexpr uint32_t kErb2 = 0x08C;
constexpr uint32_t kZjwA = 0x090;
constexpr uint32_t kPositionWord = 0x094;  // ZJW B: the shutter controller's position word
constexpr uint32_t kFifoFree = 0x0A0;
constexpr uint32_t kLifClock = 0x0C0;
constexpr uint32_t kLoadGenerator = 0x100;
constexpr uint32_t kLoadSelect = 0x200;
constexpr uint32_t kLifChannels = 0x240;
constexpr uint32_t kLifCommand = 0x280;
constexpr uint32_t kReset = 0x2E4;
constexpr uint32_t kWindow1Length = 0x400;
// Window 2: the line-interface FIFOs, 2^18 bytes per LIF port.
constexpr uint32_t kWindow2Length = 16u << 18;

// General register fields.
constexpr uint32_t kDmaEnable = 1u << 22;
constexpr uint32_t WordsPerLine(uint32_t general) { return general & 0xFFFF; }
constexpr uint32_t LinesPerBuffer(uint32_t general) { return 1u << ((general >> 24) & 3); }

constexpr int kDmaBuffers = 16;
constexpr uint32_t kDmaBufferSize = 0x8000;

}  // namespace kxacqreg
