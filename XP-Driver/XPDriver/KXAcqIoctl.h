/*
 * Numbers the driver's requests and fixes the byte layout of two records that cross between a
 * program and the driver. A caller passes a code with its buffers, and DeviceControl selects the
 * handler by that code and compares the buffer lengths with the record sizes. Codes and layouts
 * are therefore a contract with programs built earlier: changing a number, a field's order or a
 * size breaks them.
 */
#pragma once
// I/O control codes of the second-generation board driver and the records they carry.
#include <cstdint>

// The standard Windows control code layout: device type 0x8001 in the upper half, the function
// number from bit 2, and zero in the two method bits, which means buffered transfer. Function
// 0x801 gives 0x80010000 + 0x2004 = 0x80012004.
constexpr uint32_t KXAcqCode(uint32_t function) { return 0x80010000u + 4 * function; }

constexpr uint32_t IOCTL_AMCC5933_RESET_ALL = KXAcqCode(0x800);                      // 0x80012000
constexpr uint32_t IOCTL_AMCC5933_WRITE_OUTGOING_MAILBOX = KXAcqCode(0x801);         // 0x80012004
constexpr uint32_t IOCTL_AMCC5933_WAIT_INCOMING_MAILBOX = KXAcqCode(0x802);          // 0x80012008
constexpr uint32_t IOCTL_AMCC5933_READ_OPERATION_REGISTERS = KXAcqCode(0x803);       // 0x8001200c
constexpr uint32_t IOCTL_AMCC5933_WRITE_REGISTER = KXAcqCode(0x804);                 // 0x80012010
constexpr uint32_t IOCTL_AMCC5933_READ_NVRAM = KXAcqCode(0x805);                     // 0x80012014
constexpr uint32_t IOCTL_AMCC5933_WRITE_NVRAM = KXAcqCode(0x806);                    // 0x80012018
constexpr uint32_t IOCTL_AMCC5933_BOOT_FPGA = KXAcqCode(0x807);                      // 0x8001201c
constexpr uint32_t IOCTL_AMCC5933_FPGA_RESET = KXAcqCode(0x808);                     // 0x80012020
constexpr uint32_t IOCTL_AMCC5933_READ_REGISTER = KXAcqCode(0x809);                  // 0x80012024
constexpr uint32_t IOCTL_AMCC5933_READ_DEVICE_DATA = KXAcqCode(0x80A);               // 0x80012028
constexpr uint32_t IOCTL_AMCC5933_READ_DMA_BUFFER = KXAcqCode(0x80B);                // 0x8001202c
constexpr uint32_t IOCTL_AMCC5933_START_DMA = KXAcqCode(0x80C);                      // 0x80012030
constexpr uint32_t IOCTL_AMCC5933_STOP_DMA = KXAcqCode(0x80D);                       // 0x80012034
constexpr uint32_t IOCTL_AMCC5933_WRITE_FIFO_DATA = KXAcqCode(0x80E);                // 0x80012038
constexpr uint32_t IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA = KXAcqCode(0x80F);  // 0x8001203c
constexpr uint32_t IOCTL_AMCC5933_REJECT_PATTERN = KXAcqCode(0x810);                 // 0x80012040
constexpr uint32_t IOCTL_AMCC5933_REJECT_VERIFY = KXAcqCode(0x811);                  // 0x80012044
constexpr uint32_t IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE = KXAcqCode(0x812);          // 0x80012048
constexpr uint32_t IOCTL_AMCC5933_SET_INTERRUPTS_PER_SEC = KXAcqCode(0x813);         // 0x8001204c
constexpr uint32_t IOCTL_AMCC5933_GET_BEPS_PER_SEC = KXAcqCode(0x814);               // 0x80012050
constexpr uint32_t IOCTL_AMCC5933_GET_TIME_STAMP = KXAcqCode(0x815);                 // 0x80012054
constexpr uint32_t IOCTL_AMCC5933_SET_REJECT_PULSE_TYPE = KXAcqCode(0x816);          // 0x80012058

// Output of IOCTL_AMCC5933_READ_DEVICE_DATA.
struct KXAcqDeviceData {
    uint32_t rid;
    uint32_t fpgaConfigured;
    // Size of one DMA buffer, the same limit that a line format is checked against at DMA start.
    uint32_t commonBufferBytes;
    // Lines dropped because the ready ring was full; a DMA start and the full reset set it back to
    // 0.
    uint32_t lostLines;
    // This and the next two fields return what the cable compensation request stored, but with the
    // flag first, where the input record has it last.
    uint32_t cableCompensationFlag;
    uint32_t lastLifClock;
    uint32_t numLifs;
    uint32_t lostLines2;
};
static_assert(sizeof(KXAcqDeviceData) == 32);

// Input of IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA.
struct KXAcqCableCompensation {
    uint32_t lastLifClock;
    uint32_t numLifs;
    uint32_t flag;
};
// The handler refuses an input of a different length, so this size is part of the interface.
static_assert(sizeof(KXAcqCableCompensation) == 12);
