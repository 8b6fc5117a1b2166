/*
 * Drives the board by sending control codes over one driver handle. The bit setters change only
 * the write_ shadow, and a word reaches the board when WriteTavoReg or a group write sends it;
 * replies land in read_ and device_, from which the getters answer. InitializeHardware ties this
 * together: with the driver open it boots the FPGA if needed, programs the DMA addresses, runs or
 * skips the cable compensation and then writes timing, port and command registers. Methods that
 * return a status use 0 for success, and later steps build on the shadows that earlier ones left.
 */
#include "XP-Driver/KXTavoDll/KXTavoAcq.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/GainProtection.h"
#include "XP-Driver/KXTavoDll/LibraryCallbacks.h"
#include "XP-Driver/KXTavoDll/LoadGenerator.h"
#include "XP-Driver/KXTavoDll/RejectRequests.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"
#include "XP-Driver/XPDriver/KXAcqRegisters.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "platform/wdm/Client.h"

namespace reg = kxacqreg;

namespace {

constexpr uint32_t kNoMemory = 0xFFFFFFFD;
constexpr uint32_t kRefused = 87;  // ERROR_INVALID_PARAMETER: offset outside the shadows
// Offsets count bytes while the shadows count 32-bit words, so 0x2E4 is word 185 of write_ and the
// 0x0C0 below is word 48 of read_.
constexpr uint32_t kLastWriteOffset = 0x2E4;
constexpr uint32_t kLastReadOffset = 0x0C0;
constexpr uint32_t kMaxImageBytes = 0x7FFFF;
// One more than kMaxImageBytes, which is 524287. The read loop in ConfigureFPGA can thus take one
// byte too many, and the size check after it tells an oversized file from one that just fits.
constexpr size_t kMaxImagePairs = 524288;
constexpr int64_t kThrottleNs = 100000;            // 100 us between register writes
constexpr uint32_t kTestPortEnables = 0x0FFF0000;  // command enables of LIF ports 0-11

// Shared by every board object of the process.
std::atomic<int64_t> g_lastWrite{0};

int64_t Now() {
    int64_t t = 0;
    plat::QueryPerformanceCounter(t);
    return t;
}

// Reads the next character as a text-mode read does: CR LF arrives as LF.
int NextTextChar(FILE* f) {
    int c = std::fgetc(f);
    if (c != '\r') return c;
    // A CR without LF is returned as it is, and the character after it goes back to the stream for
    // the next call. At the end of the file there is nothing to push back.
    const int next = std::fgetc(f);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f);
    return c;
}

}  // namespace

// Both shadows start at zero, so a register sent before anything has set it goes out as 0. The
// tick rate is a whole number: a 10 MHz counter gives 10 ticks per microsecond.
KXTavoAcq::KXTavoAcq() {
    std::memset(write_, 0, sizeof write_);
    std::memset(read_, 0, sizeof read_);
    int64_t frequency = 0;
    if (plat::QueryPerformanceFrequency(frequency) && frequency > 0) {
        frequency_ = frequency;
        ticksPerMicrosecond_ = frequency / 1000000;
    }
    // A counter below 2 MHz divides down to 0 or 1. With 0, Wait would end after a single tick;
    // with 2 it lasts at least as long as asked.
    if (ticksPerMicrosecond_ <= 1) ticksPerMicrosecond_ = 2;
}

KXTavoAcq::~KXTavoAcq() = default;

// --- driver access ---------------------------------------------------------------------

uint32_t KXTavoAcq::OpenDriverHandle() {
    if (handle_) return 0;
    wdm::HANDLE h = wdm::CreateFileA("\\\\.\\KXAcq0", wdm::GENERIC_READ | wdm::GENERIC_WRITE,
                                     wdm::FILE_SHARE_READ | wdm::FILE_SHARE_WRITE, nullptr,
                                     wdm::OPEN_EXISTING, 0, nullptr);
    if (h == wdm::INVALID_HANDLE_VALUE) return wdm::GetLastError();
    handle_ = h;
    return 0;
}

void KXTavoAcq::CloseDriverHandle() {
    if (handle_) wdm::CloseHandle(handle_);
    // Clearing the handle makes a second close do nothing and lets OpenDriverHandle open the
    // driver again.
    handle_ = nullptr;
}

// Common path of the control codes: 0 on success, otherwise the system error. With checkHandle
// true, a closed driver is answered with kNoDevice before any request; with false that test is
// skipped and the caller gets whatever DeviceIoControl reports. The number of bytes returned is
// not passed on, so callers go by the status alone.
uint32_t KXTavoAcq::Control(uint32_t code, const void* in, uint32_t inLength, void* out,
                            uint32_t outLength, bool checkHandle) {
    if (checkHandle && !handle_) return kNoDevice;
    uint32_t returned = 0;
    if (wdm::DeviceIoControl(handle_, code, in, inLength, out, outLength, &returned, nullptr))
        return 0;
    const uint32_t error = wdm::GetLastError();
    return error ? error : kNoDevice;  // never a failure reported as success
}

// Spins on the counter and keeps the processor, because the gaps wanted here are a few to a few
// hundred microseconds, shorter than a sleep can be relied on to keep. At 10 ticks per
// microsecond, Wait(250) ends once more than 2500 ticks have passed.
void KXTavoAcq::Wait(uint64_t microseconds) {
    const int64_t start = Now();
    const int64_t ticks = static_cast<int64_t>(microseconds) * ticksPerMicrosecond_;
    while (Now() - start <= ticks) {}
}

void KXTavoAcq::SleepMilliseconds(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Asks for mailbox 1 and hands back the first of the two reply words. value is zeroed at the
// start, so it reads 0 after a failure.
uint32_t KXTavoAcq::WaitForPIIncomingMailbox(uint32_t& value) {
    value = 0;
    const uint32_t mailbox = 1;
    uint32_t out[2] = {};
    const uint32_t status =
            Control(IOCTL_AMCC5933_WAIT_INCOMING_MAILBOX, &mailbox, 4, out, sizeof out, false);
    if (status == 0) value = out[0];
    return status;
}

// Sends the shadow word of one register, so callers change write_ first and then call this. The
// offset must be a multiple of 4 and at most 0x2E4; others return kRefused before write_ is
// indexed or the driver is asked.
uint32_t KXTavoAcq::WriteTavoReg(uint32_t offset) {
    if (offset > kLastWriteOffset || offset % 4) return kRefused;
    // The board takes at most one register write per 100 us.
    for (;;) {
        const int64_t now = Now();
        if (now - g_lastWrite.load() >= kThrottleNs) {
            g_lastWrite.store(now);
            break;
        }
        std::this_thread::yield();
    }
    const uint32_t in[2] = {offset, write_[offset / 4]};
    return Control(IOCTL_AMCC5933_WRITE_REGISTER, in, sizeof in, nullptr, 0);
}

// Writes 0 to the board but leaves write_ alone, so a later WriteTavoReg still has the intended
// value to send. TavoRegisterWriteLifClkRegisters depends on that.
uint32_t KXTavoAcq::ClearTavoReg(uint32_t offset) {
    if (offset > kLastWriteOffset || offset % 4) return kRefused;
    const uint32_t in[2] = {offset, 0};
    return Control(IOCTL_AMCC5933_WRITE_REGISTER, in, sizeof in, nullptr, 0);
}

// The request is a pair of offset and value, and the reply carries the value in its second word.
// read_ changes only on success, so after a failure it still holds the last value that was read.
uint32_t KXTavoAcq::ReadTavoReg(uint32_t offset) {
    if (offset > kLastReadOffset || offset % 4) return kRefused;
    const uint32_t in[2] = {offset, 0};
    uint32_t out[2] = {};
    const uint32_t status = Control(IOCTL_AMCC5933_READ_REGISTER, in, sizeof in, out, sizeof out);
    if (status == 0) read_[offset / 4] = out[1];
    return status;
}

// Refreshes all eight device_ words at once or, on failure, none. The DeviceDriver getters answer
// from this copy, so they are as old as the last successful call.
uint32_t KXTavoAcq::ReadDeviceData() {
    uint32_t out[8] = {};
    const uint32_t status = Control(IOCTL_AMCC5933_READ_DEVICE_DATA, nullptr, 0, out, sizeof out);
    if (status == 0)
        for (size_t i = 0; i < 8; ++i) device_[i] = out[i];
    return status;
}

// The 16 buffer addresses go into the write shadow, not read_, because WriteDMABuffer sends them
// on to the board from there and GetDMABufferAdr looks them up there.
uint32_t KXTavoAcq::ReadDMABuffer() {
    uint32_t out[16] = {};
    const uint32_t status = Control(IOCTL_AMCC5933_READ_DMA_BUFFER, nullptr, 0, out, sizeof out);
    if (status == 0) std::memcpy(&write_[reg::kDmaBufferAddress / 4], out, sizeof out);
    return status;
}

// Writes the registers from first to last, with a pause of 250 us after each, and stops at the
// first failure. The end test is for equality, so last must lie a whole number of steps from
// first. step may be negative: unsigned addition wraps, so adding -4 to 0x0FC gives 0x0F8.
uint32_t KXTavoAcq::GroupWrite(uint32_t first, uint32_t last, int step) {
    for (uint32_t offset = first;; offset += step) {
        if (uint32_t status = WriteTavoReg(offset); status != 0) return status;
        Wait(250);
        if (offset == last) return 0;
    }
}

uint32_t KXTavoAcq::WriteDMABuffer() { return GroupWrite(0x040, 0x07C, 4); }

uint32_t KXTavoAcq::ResetFPGA() {
    return Control(IOCTL_AMCC5933_FPGA_RESET, nullptr, 0, nullptr, 0, false);
}

// Each port has a window of 0x40000 bytes, and index counts 32-bit words: port 2 with index 3
// gives 0x40000 + 12 = 0x4000C. Ports count from 1; a 0 would wrap the unsigned address.
uint32_t KXTavoAcq::TavoWriteFifoData(int port, int index, uint32_t value) {
    const uint32_t address =
            (static_cast<uint32_t>(port) - 1u) * (1u << 18) + 4u * static_cast<uint32_t>(index);
    const uint32_t in[2] = {address, value};
    return Control(IOCTL_AMCC5933_WRITE_FIFO_DATA, in, sizeof in, nullptr, 0);
}

// The request has its own order, clock, ports and flag, which differs from the order of the
// parameters.
uint32_t KXTavoAcq::WriteCableCompensatonData(uint32_t flag, uint32_t lifClockMHz, uint32_t ports) {
    const uint32_t in[3] = {lifClockMHz, ports, flag};
    return Control(IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA, in, sizeof in, nullptr, 0);
}

// Tells only whether the read worked, not how many bytes arrived; ReadBlockDMA is the one that
// reports the count.
uint32_t KXTavoAcq::ReadDMA(uint16_t* buffer, uint64_t bytes) {
    uint32_t read = 0;
    if (!wdm::ReadFile(handle_, buffer, static_cast<uint32_t>(bytes), &read, nullptr)) {
        const uint32_t error = wdm::GetLastError();
        return error ? error : kNoDevice;
    }
    return 0;
}

// bytes is the wanted length on the way in and the length read on the way out, or 0 after a
// failure.
uint32_t KXTavoAcq::ReadBlockDMA(uint16_t* buffer, uint64_t& bytes) {
    uint32_t read = 0;
    if (!wdm::ReadFile(handle_, buffer, static_cast<uint32_t>(bytes), &read, nullptr)) {
        bytes = 0;
        const uint32_t error = wdm::GetLastError();
        return error ? error : kNoDevice;
    }
    bytes = read;
    return 0;
}

// --- registers -------------------------------------------------------------------------

uint32_t KXTavoAcq::WriteOutput(uint32_t offset, uint32_t value) {
    // The shadow changes before the write, so it keeps the new value even when the driver call
    // fails.
    write_[offset / 4] = value;
    return WriteTavoReg(offset);
}

// The six registers lie in consecutive words from kIobA. The read calls further down use the same
// offsets but fill read_, so reading never disturbs the value last written in write_.
uint32_t KXTavoAcq::WriteIobA(uint32_t v) { return WriteOutput(reg::kIobA, v); }
uint32_t KXTavoAcq::WriteIobB(uint32_t v) { return WriteOutput(reg::kIobA + 0x4, v); }
uint32_t KXTavoAcq::WriteErb1(uint32_t v) { return WriteOutput(reg::kIobA + 0x8, v); }
uint32_t KXTavoAcq::WriteErb2(uint32_t v) { return WriteOutput(reg::kIobA + 0xC, v); }
uint32_t KXTavoAcq::WriteZjwA(uint32_t v) { return WriteOutput(reg::kIobA + 0x10, v); }
uint32_t KXTavoAcq::WriteZjwB(uint32_t v) { return WriteOutput(reg::kIobA + 0x14, v); }
uint32_t KXTavoAcq::WriteGeneralRegister(uint32_t v) { return WriteOutput(reg::kGeneral, v); }

// After a failure value stays as the caller had it, so the status has to be checked before value
// is used.
uint32_t KXTavoAcq::ReadInput(uint32_t offset, uint32_t& value) {
    const uint32_t status = ReadTavoReg(offset);
    if (status == 0) value = read_[offset / 4];
    return status;
}

uint32_t KXTavoAcq::ReadIobA(uint32_t& value) { return ReadInput(reg::kIobA, value); }
uint32_t KXTavoAcq::ReadIobB(uint32_t& value) { return ReadInput(reg::kIobA + 0x4, value); }
uint32_t KXTavoAcq::ReadErb1(uint32_t& value) { return ReadInput(reg::kIobA + 0x8, value); }
uint32_t KXTavoAcq::ReadErb2(uint32_t& value) { return ReadInput(reg::kIobA + 0xC, value); }
uint32_t KXTavoAcq::ReadZjwA(uint32_t& value) { return ReadInput(reg::kIobA + 0x10, value); }
uint32_t KXTavoAcq::ReadZjwB(uint32_t& value) { return ReadInput(reg::kIobA + 0x14, value); }

// index counts words, not bytes: index 2 is the register at offset 0x008. Only the shadow changes.
// An index out of range is dropped here, and the two getters below answer 0 for it.
void KXTavoAcq::SetTavoReg(int index, uint32_t value) {
    if (index >= 0 && index < kWriteRegisters) write_[index] = value;
}

uint32_t KXTavoAcq::GetTavoWrReg(int index) const {
    return index >= 0 && index < kWriteRegisters ? write_[index] : 0;
}

uint32_t KXTavoAcq::GetTavoRdReg(int index) const {
    return index >= 0 && index < kReadRegisters ? read_[index] : 0;
}

// Replaces one field of a shadow register and keeps its other bits. value is cut to the mask, so
// it cannot spill into a neighbouring field: mask 0xF, shift 16 and value 11 set bits 16 to 19 to
// 1011. The board sees nothing until the offset is written with WriteTavoReg.
void KXTavoAcq::SetBits(uint32_t offset, uint32_t mask, int shift, uint32_t value) {
    uint32_t& r = write_[offset / 4];
    r = (r & ~(mask << shift)) | ((value & mask) << shift);
}

uint32_t KXTavoAcq::Bits(uint32_t offset, uint32_t mask, int shift) const {
    return (write_[offset / 4] >> shift) & mask;
}

// Covers eight registers of 32 bits each and ignores an index outside them. Only the lowest bit of
// value counts, so 2 clears the bit. The parameter reg does not hide the alias in reg::, because a
// name before :: is looked up only among namespaces, types and templates.
void KXTavoAcq::SetPIEnRegBit(int reg, int bit, int value) {
    if (reg < 0 || reg > 7 || bit < 0 || bit > 31) return;
    SetBits(reg::kPiEnable + 4 * reg, 1, bit, static_cast<uint32_t>(value));
}

int KXTavoAcq::GetPIEnRegBit(int reg, int bit) const {
    if (reg < 0 || reg > 7 || bit < 0 || bit > 31) return 0;
    return static_cast<int>(Bits(reg::kPiEnable + 4 * reg, 1, bit));
}

void KXTavoAcq::ErrorEnableRegisterSetBit(int bit, int value) {
    if (bit >= 0 && bit <= 7) SetBits(reg::kErrorEnable, 1, bit, static_cast<uint32_t>(value));
}

int KXTavoAcq::ErrorEnableRegisterGetBit(int bit) const {
    return bit >= 0 && bit <= 7 ? static_cast<int>(Bits(reg::kErrorEnable, 1, bit)) : 0;
}

// The general register packs its fields without gaps: transfer count in bits 0 to 15, port number
// in 16 to 19, single bits at 20 to 23, lines per buffer in 24 and 25, I/O rate in 26 to 31. Since
// the setters touch only the shadow, several of them can share one write to the board.
void KXTavoAcq::GeneralRegSetDMATransferCount(uint32_t w) { SetBits(reg::kGeneral, 0xFFFF, 0, w); }
uint32_t KXTavoAcq::GeneralRegGetDMATransferCount() const { return Bits(reg::kGeneral, 0xFFFF, 0); }
// Ports 1 to 16 are stored as 0 to 15 to fit four bits, so 12 ports are written as 11 and the
// getter adds the 1 back.
void KXTavoAcq::GeneralRegSetLIFPortNumber(int ports) {
    SetBits(reg::kGeneral, 0xF, 16, static_cast<uint32_t>(ports - 1));
}
int KXTavoAcq::GeneralRegGetLIFPortNumber() const {
    return static_cast<int>(Bits(reg::kGeneral, 0xF, 16)) + 1;
}
void KXTavoAcq::GeneralRegSetClockPhaseCalibration(int v) {
    SetBits(reg::kGeneral, 1, 20, static_cast<uint32_t>(v));
}
int KXTavoAcq::GeneralRegGetClockPhaseCalibration() const {
    return static_cast<int>(Bits(reg::kGeneral, 1, 20));
}
void KXTavoAcq::GeneralRegSetDataPhaseCalibration(int v) {
    SetBits(reg::kGeneral, 1, 21, static_cast<uint32_t>(v));
}
int KXTavoAcq::GeneralRegGetDataPhaseCalibration() const {
    return static_cast<int>(Bits(reg::kGeneral, 1, 21));
}
void KXTavoAcq::GeneralRegSetDMAEnable(int v) {
    SetBits(reg::kGeneral, 1, 22, static_cast<uint32_t>(v));
}
int KXTavoAcq::GeneralRegGetDMAEnable() const {
    return static_cast<int>(Bits(reg::kGeneral, 1, 22));
}
void KXTavoAcq::GeneralRegSetLSyncEnable(int v) {
    SetBits(reg::kGeneral, 1, 23, static_cast<uint32_t>(v));
}
int KXTavoAcq::GeneralRegGetLSyncEnable() const {
    return static_cast<int>(Bits(reg::kGeneral, 1, 23));
}
// Takes the two-bit code, not a number of lines; InitializeHardware derives one from the other.
void KXTavoAcq::GeneralRegSetLinesPerBuf(uint32_t code) { SetBits(reg::kGeneral, 3, 24, code); }
uint32_t KXTavoAcq::GeneralRegGetLinesPerBuf() const { return Bits(reg::kGeneral, 3, 24); }
void KXTavoAcq::GeneralRegSetIORate(uint32_t rate) { SetBits(reg::kGeneral, 0x3F, 26, rate); }
uint32_t KXTavoAcq::GeneralRegGetIORate() const { return Bits(reg::kGeneral, 0x3F, 26); }

// The three version getters answer from read_, so ReadTavoReg(reg::kVersion) must have succeeded
// first; until then they give 0.
uint32_t KXTavoAcq::VersionRegGetVersion() const { return read_[reg::kVersion / 4] & 0xFF; }
uint32_t KXTavoAcq::VersionRegGetRevision() const { return (read_[reg::kVersion / 4] >> 8) & 0xFF; }
uint32_t KXTavoAcq::VersionRegGetZBTMode() const { return (read_[reg::kVersion / 4] >> 16) & 1; }

// One byte per FIFO, numbered from 1, so FIFO 3 is bits 16 to 23. Other numbers give 0, which
// cannot be told from a byte that is 0. The value is as old as the last read of this register.
uint32_t KXTavoAcq::GetFifoFreeValue(int fifo) const {
    if (fifo < 1 || fifo > 4) return 0;
    return (read_[reg::kFifoFree / 4] >> (8 * (fifo - 1))) & 0xFF;
}

uint32_t KXTavoAcq::DeviceDriverGetRID() const { return device_[0]; }
uint32_t KXTavoAcq::DeviceDriverGetFPGAConfigured() const { return device_[1] ? 1 : 0; }
uint32_t KXTavoAcq::DeviceDriverGetCommonBufferBytes() const { return device_[2]; }
uint32_t KXTavoAcq::DeviceDriverGetCableCompensationFlag() const { return device_[4]; }
uint32_t KXTavoAcq::DeviceDriverGetLastLIFClk() const { return device_[5]; }
uint32_t KXTavoAcq::DeviceDriverGetLastNumLIFs() const { return device_[6]; }
// Answers from the last ReadDeviceData, unlike GetLostDMACycles, which asks the driver on each
// call.
int KXTavoAcq::DeviceDriverGetLostIRQs() { return static_cast<int>(device_[7]); }

// The register holds the command in bits 0 to 3 and the port enables from bit 16 up, so port 11 is
// bit 27. Ports outside 0 to 15 are ignored; AdjustPirelle4Detectors uses this when it switches
// off port k - 1 for k = 0.
void KXTavoAcq::LIFCommandRegSetCommandEnable(int port, int value) {
    if (port >= 0 && port <= 15)
        SetBits(reg::kLifCommand, 1, 16 + port, static_cast<uint32_t>(value));
}
int KXTavoAcq::LIFCommandRegGetCommandEnable(int port) const {
    return port >= 0 && port <= 15 ? static_cast<int>(Bits(reg::kLifCommand, 1, 16 + port)) : 0;
}
uint32_t KXTavoAcq::LIFCommandRegGetLIFCommand() const { return Bits(reg::kLifCommand, 0xF, 0); }

// Lays out a square wave over 16 shadow words: word i is 1 when i + 1 has the bit 16 / f set. At
// 16 MHz that bit is 1 and the words alternate 1, 0, 1, 0; at 4 MHz it is 4 and words 3 to 6 and
// 11 to 14 are 1. A frequency other than 4, 8 or 16 is treated as 2.
void KXTavoAcq::LifClkRegisterSet(int lifClockMHz) {
    const int f = lifClockMHz == 4 || lifClockMHz == 8 || lifClockMHz == 16 ? lifClockMHz : 2;
    for (int i = 0; i < 16; ++i) write_[reg::kLifClock / 4 + i] = ((i + 1) & (16 / f)) ? 1 : 0;
}

void KXTavoAcq::LoadgenClearAll() { std::fill_n(&write_[reg::kLoadGenerator / 4], 64, 0u); }

namespace {
// A generator takes 0x40 bytes and a cycle 0x10, so generator 0, cycle 1, field 0xC lies 0x1C from
// the start. Four generators of four cycles with four words each make the 64 words that
// LoadgenClearAll zeroes. Field 0x4 has no setter of its own.
constexpr uint32_t LoadgenOffset(int generator, int cycle, uint32_t field) {
    return reg::kLoadGenerator + uint32_t(generator) * 0x40 + uint32_t(cycle) * 0x10 + field;
}
constexpr bool LoadgenIndex(int generator, int cycle) {
    return generator >= 0 && generator < 4 && cycle >= 0 && cycle < 4;
}
}  // namespace

// LDCnt keeps 12 bits, so 4095 is its largest value; LPH and LPL keep 10. Higher bits are cut off,
// and a generator or cycle outside 0 to 3 is ignored.
void KXTavoAcq::LoadgenLDCntSet(int g, int c, uint32_t v) {
    if (LoadgenIndex(g, c)) write_[LoadgenOffset(g, c, 0x0) / 4] = v & 0xFFF;
}
void KXTavoAcq::LoadgenLPHSet(int g, int c, uint32_t v) {
    if (LoadgenIndex(g, c)) write_[LoadgenOffset(g, c, 0x8) / 4] = v & 0x3FF;
}
void KXTavoAcq::LoadgenLPLSet(int g, int c, uint32_t v) {
    if (LoadgenIndex(g, c)) write_[LoadgenOffset(g, c, 0xC) / 4] = v & 0x3FF;
}
uint32_t KXTavoAcq::LoadgenLDCntGet(int g, int c) const {
    return LoadgenIndex(g, c) ? write_[LoadgenOffset(g, c, 0x0) / 4] & 0xFFF : 0;
}
uint32_t KXTavoAcq::LoadgenLPHGet(int g, int c) const {
    return LoadgenIndex(g, c) ? write_[LoadgenOffset(g, c, 0x8) / 4] & 0x3FF : 0;
}
uint32_t KXTavoAcq::LoadgenLPLGet(int g, int c) const {
    return LoadgenIndex(g, c) ? write_[LoadgenOffset(g, c, 0xC) / 4] & 0x3FF : 0;
}

// Word i gets bit number mode of i, placed at the port's position. Over the 16 words mode 0 gives
// the port 0, 1, 0, 1 and so on, mode 1 gives 0, 0, 1, 1, and a mode outside 0 to 3 gives only
// zeros. The bits of other ports are kept, so ports can be set one after another.
void KXTavoAcq::LoadSelectRegistersSetLIFPort(int port, int mode) {
    if (port < 0 || port > 15) return;
    for (int i = 0; i < 16; ++i) {
        const uint32_t bit = mode >= 0 && mode <= 3 ? (uint32_t(i) >> mode) & 1 : 0;
        SetBits(reg::kLoadSelect + 4 * uint32_t(i), 1, port, bit);
    }
}

// Each port has its own register, with the pairs in bits 1 to 11 and the two select bits at 14 and
// 15. A value of 127 therefore shows as 0xFE when the other bits are 0.
void KXTavoAcq::LIFChannelNumRegSetChannelPairs(int port, uint32_t pairs) {
    if (port >= 0 && port <= 15) SetBits(reg::kLifChannels + 4 * uint32_t(port), 0x7FF, 1, pairs);
}
void KXTavoAcq::LIFChannelNumRegSetSelDownBit(int port, int v) {
    if (port >= 0 && port <= 15)
        SetBits(reg::kLifChannels + 4 * uint32_t(port), 1, 14, static_cast<uint32_t>(v));
}
void KXTavoAcq::LIFChannelNumRegSetSelWordBit(int port, int v) {
    if (port >= 0 && port <= 15)
        SetBits(reg::kLifChannels + 4 * uint32_t(port), 1, 15, static_cast<uint32_t>(v));
}
uint32_t KXTavoAcq::LIFChannelNumRegGetChannelPairs(int port) const {
    return port >= 0 && port <= 15 ? Bits(reg::kLifChannels + 4 * uint32_t(port), 0x7FF, 1) : 0;
}
int KXTavoAcq::LIFChannelNumRegGetSelDownBit(int port) const {
    return port >= 0 && port <= 15
                   ? static_cast<int>(Bits(reg::kLifChannels + 4 * uint32_t(port), 1, 14))
                   : 0;
}
int KXTavoAcq::LIFChannelNumRegGetSelWordBit(int port) const {
    return port >= 0 && port <= 15
                   ? static_cast<int>(Bits(reg::kLifChannels + 4 * uint32_t(port), 1, 15))
                   : 0;
}

// Makes three passes over the 16 clock words: the odd ones are zeroed on the board only, the even
// ones are written, then the odd ones come back from the shadow, which ClearTavoReg left intact.
// The stride of 8 bytes makes 0x3C the last odd offset and 0x38 the last even one.
uint32_t KXTavoAcq::TavoRegisterWriteLifClkRegisters() {
    // The odd registers go to 0 first, so no half-changed pattern runs meanwhile.
    for (uint32_t offset = reg::kLifClock + 4; offset <= reg::kLifClock + 0x3C; offset += 8) {
        if (uint32_t status = ClearTavoReg(offset); status != 0) return status;
        Wait(250);
    }
    if (uint32_t status = GroupWrite(reg::kLifClock, reg::kLifClock + 0x38, 8); status != 0)
        return status;
    return GroupWrite(reg::kLifClock + 4, reg::kLifClock + 0x3C, 8);
}

// Runs from the highest offset down, so the first word of generator 0 is written last; the select
// and channel registers below go in the same direction. The pauses for 64 words alone add up to
// about 16 ms.
uint32_t KXTavoAcq::TavoRegisterWriteLoadgenRegisters() {
    return GroupWrite(reg::kLoadGenerator + 0xFC, reg::kLoadGenerator, -4);
}

uint32_t KXTavoAcq::TavoRegisterWriteLoadSelectRegisters() {
    return GroupWrite(reg::kLoadSelect + 0x3C, reg::kLoadSelect, -4);
}

uint32_t KXTavoAcq::TavoRegisterWriteLIFChannelNumRegisters() {
    return GroupWrite(reg::kLifChannels + 0x3C, reg::kLifChannels, -4);
}

// --- operations ------------------------------------------------------------------------

void KXTavoAcq::GetFirmwareVersion(wchar_t* text, int size) {
    if (ReadDeviceData() != 0 || ReadTavoReg(reg::kVersion) != 0) return;
    if (!text || size <= 0) return;
    plat::Format(text, static_cast<size_t>(size), L"%d.%d", static_cast<int>(DeviceDriverGetRID()),
                 static_cast<int>(VersionRegGetRevision()));
}

uint32_t KXTavoAcq::GetDMABufferAdr(int index) {
    return index >= 0 && index < 16 ? write_[reg::kDmaBufferAddress / 4 + index] : 0;
}

// Changes only the low four bits, so the port enables already in the shadow go out in the same
// write. They have to be set before the command is sent.
uint32_t KXTavoAcq::SetLIFCommand(int command) {
    SetBits(reg::kLifCommand, 0xF, 0, static_cast<uint32_t>(command));
    return WriteTavoReg(reg::kLifCommand);
}

uint32_t KXTavoAcq::SendCommand(uint8_t command) { return SetLIFCommand(command); }

int KXTavoAcq::GetLostDMACycles() {
    // A failed driver call gives -1, which keeps it apart from a count of 0.
    return ReadDeviceData() == 0 ? static_cast<int>(device_[3]) : -1;
}

// Takes board and shadows back to zero. Clearing write_ also wipes the buffer addresses, so they
// are fetched again after the driver's reset. The write ranges leave out 0x040 to 0x07C, which
// WriteDMABuffer sends at the end. Timing, port and command settings are gone afterwards and must
// be programmed again.
uint32_t KXTavoAcq::ResetAll() {
    std::memset(write_, 0, sizeof write_);
    std::memset(read_, 0, sizeof read_);
    if (uint32_t status = Control(IOCTL_AMCC5933_RESET_ALL, nullptr, 0, nullptr, 0, false);
        status != 0)
        return status;
    if (uint32_t status = ReadDMABuffer(); status != 0) return status;
    for (uint32_t offset = 0x000; offset <= 0x024; offset += 4)
        if (uint32_t status = WriteTavoReg(offset); status != 0) return status;
    for (uint32_t offset = 0x080; offset <= 0x280; offset += 4)
        if (uint32_t status = WriteTavoReg(offset); status != 0) return status;
    for (uint32_t offset = 0x2C0; offset <= 0x2E0; offset += 4)
        if (uint32_t status = WriteTavoReg(offset); status != 0) return status;
    // The reset word is raised to 15, held for at least 1 ms and lowered again; the DMA addresses
    // are written only after this pulse.
    write_[reg::kReset / 4] = 15;
    if (uint32_t status = WriteTavoReg(reg::kReset); status != 0) return status;
    SleepMilliseconds(1);
    write_[reg::kReset / 4] = 0;
    if (uint32_t status = WriteTavoReg(reg::kReset); status != 0) return status;
    return WriteDMABuffer();
}

// Sends the whole general register with the start request, so the transfer count and the other
// fields must already be in the shadow. The enable bit stays set there, so a later write of this
// register does not switch DMA off.
uint32_t KXTavoAcq::StartDMA() {
    GeneralRegSetDMAEnable(1);
    const uint32_t in[2] = {reg::kGeneral, write_[reg::kGeneral / 4]};
    return Control(IOCTL_AMCC5933_START_DMA, in, sizeof in, nullptr, 0, false);
}

// Clears the enable bit in the shadow first, so later writes of the general register go out with
// DMA off. The 50 ms pause follows only a stop that the driver accepted.
uint32_t KXTavoAcq::StopDMA() {
    GeneralRegSetDMAEnable(0);
    const uint32_t in[2] = {reg::kGeneral, write_[reg::kGeneral / 4]};
    const uint32_t status = Control(IOCTL_AMCC5933_STOP_DMA, in, sizeof in, nullptr, 0, false);
    if (status == 0) SleepMilliseconds(50);
    return status;
}

// Serves the three pattern calls. The driver replies with two words that replace start and stop;
// after a failure the caller's values stay. Clearing the table has no reply, so the null pointers
// from ResetRejectArray are never written through.
uint32_t KXTavoAcq::RejectPattern(uint8_t kind, int* start, int* stop, uint32_t rejecterMask,
                                  uint32_t erb1, uint32_t erb2, uint32_t boxMask) {
    const RejectPatternRecord record =
            rejectrequest::Pattern(kind, start, stop, rejecterMask, erb1, erb2, boxMask);
    uint32_t reply[2] = {};
    const uint32_t outLength = kind == kClearRejectTable ? 0 : sizeof reply;
    const uint32_t status = Control(IOCTL_AMCC5933_REJECT_PATTERN, &record, sizeof record,
                                    outLength ? reply : nullptr, outLength);
    if (status == 0 && outLength) {
        *start = static_cast<int>(reply[0]);
        *stop = static_cast<int>(reply[1]);
    }
    return status;
}

uint32_t KXTavoAcq::SetRejecterPattern(int& start, int& stop, uint32_t rejecterMask,
                                       uint32_t erb1Word, uint32_t erb2Word) {
    return RejectPattern(kRejecterPattern, &start, &stop, rejecterMask, erb1Word, erb2Word, 0);
}

uint32_t KXTavoAcq::SetBoxDetectPattern(int& start, int& stop, uint32_t mask) {
    return RejectPattern(kBoxDetectPattern, &start, &stop, 0, 0, 0, mask);
}

uint32_t KXTavoAcq::ResetRejectArray() {
    return RejectPattern(kClearRejectTable, nullptr, nullptr, 0, 0, 0, 0);
}

// Operation 0 sets up the check with its interval, 1 disables it and 2 clears its error. The last
// two have no use for an interval and send 0.
uint32_t KXTavoAcq::RejectVerify(uint8_t operation, int rejecter, uint32_t interval) {
    const RejectVerifyRecord record = rejectrequest::Verify(operation, rejecter, interval);
    return Control(IOCTL_AMCC5933_REJECT_VERIFY, &record, sizeof record, nullptr, 0);
}

uint32_t KXTavoAcq::InitRejVerifyIntervall(int rejecter, unsigned interval) {
    return RejectVerify(0, rejecter, interval);
}
uint32_t KXTavoAcq::DisableRejVerify(int rejecter) { return RejectVerify(1, rejecter, 0); }
uint32_t KXTavoAcq::ClearRejectVerifyError(int rejecter) { return RejectVerify(2, rejecter, 0); }

uint32_t KXTavoAcq::SetTimeStampSource(int source) {
    const uint32_t v = static_cast<uint32_t>(source);
    return Control(IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE, &v, 4, nullptr, 0);
}

uint32_t KXTavoAcq::SetRejectPulseType(int rejecter, int type) {
    const int32_t in[2] = {rejecter, type};
    return Control(IOCTL_AMCC5933_SET_REJECT_PULSE_TYPE, in, sizeof in, nullptr, 0);
}

uint32_t KXTavoAcq::SetInterruptsPerSec(uint32_t count) {
    return Control(IOCTL_AMCC5933_SET_INTERRUPTS_PER_SEC, &count, 4, nullptr, 0);
}

// Both encoder calls take any value and report success without a request to the driver.
uint32_t KXTavoAcq::SetEncoderMode(uint32_t) { return 0; }
uint32_t KXTavoAcq::SetEncoderDirection(uint32_t) { return 0; }

uint32_t KXTavoAcq::GetBEPsPerSec(uint32_t& pulses) {
    // Read into a local first, so pulses changes only when the call succeeded.
    uint32_t v = 0;
    const uint32_t status = Control(IOCTL_AMCC5933_GET_BEPS_PER_SEC, nullptr, 0, &v, 4);
    if (status == 0) pulses = v;
    return status;
}

uint32_t KXTavoAcq::GetTimeStamp(uint32_t& stamp) {
    return Control(IOCTL_AMCC5933_GET_TIME_STAMP, nullptr, 0, &stamp, 4);
}

double KXTavoAcq::GetCalculatedLineTimeInMicroSec() const { return lineTimeUs_; }

// --- FPGA ------------------------------------------------------------------------------

int KXTavoAcq::CheckFPGAConfigured() {
    if (ReadDeviceData() != 0) {
        TraceText("Checking FPGA Configured State failed !");
        return 3;
    }
    if (DeviceDriverGetFPGAConfigured()) {
        TraceText("FPGA already configured !");
        return 0;
    }
    TraceText("FPGA not configured !");
    return 1;
}

// The Tessaro4 environment variable names the base folder: with C:\Data the file is
// C:\Data\Bin\tavo.hex.v02. If it is missing, empty or longer than 260 characters, the boot ends
// with an event before any file is opened.
int KXTavoAcq::BootFPGA() {
    const char* folder = std::getenv("Tessaro4");
    if (!folder || !*folder || std::strlen(folder) > 260) {
        TraceText("ERROR: Missing System variable \"Tessaro4 C:\\Dorvik.....\"");
        LibraryEvent(EVENT_MISSING_TESSARO4_VARIABLE, 6);
        return static_cast<int>(kNoDevice);
    }
    std::string path = folder;
    path += "\\Bin";
    path += "\\tavo.hex.v02";
    if (ConfigureFPGA(path.data()) == 0) return 0;
    TraceText("ERROR: FPGA Boot error!");
    LibraryEvent(EVENT_ACQUISITION_HARDWARE_INIT_FAILED, 2);
    return static_cast<int>(kNoDevice);
}

// Boots only when the board answered that it is not configured. Whatever failed, the result is 2,
// so callers can only tell success from failure.
int KXTavoAcq::FPGAInit() {
    int r = CheckFPGAConfigured();
    if (r == 1) r = BootFPGA();
    if (r == 0) return 0;
    TraceText("ERROR: FPGA boot error!");
    LibraryEvent(EVENT_ACQUISITION_HARDWARE_INIT_FAILED, 2);
    return 2;
}

// Turns a text file of hex digit pairs into bytes and sends them in one boot request. The file is
// read and its size checked before ResetFPGA, so a missing or oversized file leaves the running
// configuration in place. Returns 0 or kLibraryFailure; the details are in the trace.
int KXTavoAcq::ConfigureFPGA(char* path) {
    const char* name = path ? path : "";
    TraceFormat("booting FPGA with bootfile %s.", name);
    // Count, image and three reserved bytes, as the boot request carries them.
    std::unique_ptr<uint8_t[]> request(new (std::nothrow) uint8_t[kMaxImagePairs + 7]);
    if (!request) {
        TraceText("**Error: Out of memory !");
        return static_cast<int>(kLibraryFailure);
    }
    FILE* f = plat::OpenFile(plat::Utf8ToWide(name), "rb");
    if (!f) {
        TraceFormat("cant open %s", name);
        return static_cast<int>(kLibraryFailure);
    }
    uint8_t* image = request.get() + 4;
    size_t count = 0;
    while (count < kMaxImagePairs) {
        char pair[3] = {};
        int got = 0;
        for (; got < 2; ++got) {
            const int c = NextTextChar(f);
            if (c == EOF) break;
            pair[got] = static_cast<char>(c);
        }
        // A pair cut short by the end of the file is dropped, so a single last digit adds no byte.
        if (got < 2) break;
        // The third element of pair is still 0 and ends the string for strtol, so the characters
        // 3F become 63.
        image[count++] = static_cast<uint8_t>(std::strtol(pair, nullptr, 16) & 0xFF);
    }
    if (count > kMaxImageBytes) {
        std::fclose(f);
        TraceText("error reading bootfile, to much data!");
        return static_cast<int>(kLibraryFailure);
    }
    TraceFormat("bootfile contains %d Bytes, pls wait ....", static_cast<int>(count));
    std::fclose(f);
    if (uint32_t status = ResetFPGA(); status != 0) {
        TraceFormat("**Error: IOCTL_AMCC5933_FPGA_RESET failed, (%d)", static_cast<int>(status));
        return static_cast<int>(kLibraryFailure);
    }
    SleepMilliseconds(2000);
    const auto n = static_cast<uint32_t>(count);
    std::memcpy(request.get(), &n, 4);
    // The buffer was allocated without initial values, so the three bytes behind the image are
    // zeroed here. With the 4-byte count in front, an image of 100 bytes makes a request of 107.
    std::memset(image + count, 0, 3);
    if (uint32_t status = Control(IOCTL_AMCC5933_BOOT_FPGA, request.get(), n + 7, nullptr, 0);
        status != 0) {
        TraceFormat("**Error: IOCTL_AMCC5933_BOOT_FPGA failed, (%d)\\n", static_cast<int>(status));
        return static_cast<int>(kLibraryFailure);
    }
    TraceText("booting FPGA successful!");
    SleepMilliseconds(1000);
    return 0;
}

// --- line timing, LIF commands and gains -------------------------------------------------

uint32_t KXTavoAcq::CalcLoadGeneratorSettings(int lineTime, int lifClockMHz, int samplingFrequency,
                                              int maxBoardsOnLIF, int doublePixelsPerBoard,
                                              int dualEnergy, double& seconds) {
    TraceText("CalcLoadGeneratorSettings entered:");
    loadgen::Timing timing{};
    if (!loadgen::Calculate(loadgen::Generation::Second, lineTime, lifClockMHz, samplingFrequency,
                            maxBoardsOnLIF, doublePixelsPerBoard, dualEnergy, timing)) {
        TraceText("Wrong LIFClockFrequency parameter !");
        return kLibraryFailure;
    }
    if (timing.unreachable) {
        TraceText("Line Time cannot be reached because of already reached A/D conversion time or "
                  "LIFClockFrequency !");
    }
    seconds = timing.seconds;
    TraceFormat("Calculated parameters lead to a line time of %6.2lf micro seconds.",
                timing.seconds * 1000000);
    TraceText("Calculated Parameters: ");
    for (int c = 0; c < 4; ++c) {
        TraceFormat("Cycle%d: LDCnt = %4d, LPH = %4d, LPL = %4d ", c, timing.cycles[c].ldCnt,
                    timing.cycles[c].lph, timing.cycles[c].lpl);
    }
    LoadgenClearAll();
    for (int c = 0; c < 4; ++c) {
        // The registers hold each count less one, so a count of 16 is stored as 15. Generators 1
        // to 3 keep the zeros from LoadgenClearAll.
        LoadgenLDCntSet(0, c, static_cast<uint32_t>(timing.cycles[c].ldCnt - 1));
        LoadgenLPHSet(0, c, static_cast<uint32_t>(timing.cycles[c].lph - 1));
        LoadgenLPLSet(0, c, static_cast<uint32_t>(timing.cycles[c].lpl - 1));
    }
    return 0;
}

// Sends a fixed run of commands, with 1 ms after those that PauseAfter picks, and gives up at the
// first failure because the order is part of the protocol. The commands carry the port enables
// found in the shadow, so these decide which ports take part.
uint32_t KXTavoAcq::GainSequence(const uint8_t* commands,
                                 plat::CheckedFormat<char, uint32_t> failed,
                                 const char* succeeded) {
    for (int i = 0; i < gainprotection::kLength; ++i) {
        if (uint32_t status = SendCommand(commands[i]); status != 0) {
            TraceFormat(failed, status);
            return status;
        }
        if (gainprotection::PauseAfter(i)) SleepMilliseconds(1);
    }
    TraceText(succeeded);
    return 0;
}

uint32_t KXTavoAcq::UnlockGainProtection() {
    return GainSequence(gainprotection::kUnlock,
                        "Unlock Gain Protection() failed with status = %x!",
                        "Unlock Gain Protection() succeeded !");
}

uint32_t KXTavoAcq::LockGainProtection() {
    return GainSequence(gainprotection::kLock, "Lock Gain Protection() failed with status = %x!",
                        "Lock Gain Protection() succeeded !");
}

// Shifts gain values into the detectors port by port. gains holds the slices of all ports one
// after another, with Pirelle4PortGains giving each length, and boardsPerPort and readoutInverse
// need an entry for each port. Clock and load timing are replaced for the transfer and restored
// after it, so the normal timing must already be in the shadow. More than 16 ports are cut to 16.
uint32_t KXTavoAcq::AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                            int lifClockMHz, int doublePixelsPerBoard,
                                            int dualEnergy, int* gains, int filterMode) {
    ports = std::clamp(ports, 0, 16);
    size_t counts[16] = {};
    size_t total = 0;
    for (int k = 0; k < ports; ++k) {
        counts[k] = Pirelle4PortGains(boardsPerPort[k], doublePixelsPerBoard, dualEnergy);
        total += counts[k];
    }
    // The passes below count the values down, so they work on a copy and leave gains unchanged.
    std::unique_ptr<int[]> work(new (std::nothrow) int[total ? total : 1]);
    if (!work) return kNoMemory;
    // Each port's slice in shift order.
    size_t s = 0;
    for (int k = 0; k < ports; ++k) {
        const size_t n = counts[k];
        // With readoutInverse set, a slice is reversed within its own bounds: for 128 values,
        // work[s] takes gains[s + 127].
        for (size_t i = 0; i < n; ++i)
            work[s + i] = readoutInverse[k] ? gains[s + n - 1 - i] : gains[s + i];
        s += n;
    }
    // The transfer overwrites the timing and command shadows, so they are kept here. Generator 0
    // is enough, being the one that CalcLoadGeneratorSettings fills.
    uint32_t saved[4][3];
    for (int c = 0; c < 4; ++c) {
        saved[c][0] = LoadgenLDCntGet(0, c);
        saved[c][1] = LoadgenLPHGet(0, c);
        saved[c][2] = LoadgenLPLGet(0, c);
    }
    const uint32_t savedCommand = write_[reg::kLifCommand / 4];

    uint32_t status = 0;
    auto run = [&]() -> uint32_t {
        // The unlock goes out before the command register is cleared, so it carries the enables
        // the caller had set. After the clear, the loop below can enable one port at a time.
        if ((status = UnlockGainProtection()) != 0) return status;
        write_[reg::kLifCommand / 4] = 0;
        if ((status = WriteTavoReg(reg::kLifCommand)) != 0) return status;
        LifClkRegisterSet(16);
        if ((status = TavoRegisterWriteLifClkRegisters()) != 0) return status;
        LoadgenClearAll();
        for (int c = 0; c < 2; ++c) {
            LoadgenLDCntSet(0, c, 4095);
            LoadgenLPHSet(0, c, 1);
            LoadgenLPLSet(0, c, 1);
        }
        if ((status = TavoRegisterWriteLoadgenRegisters()) != 0) return status;
        SleepMilliseconds(120);
        auto send = [&](uint8_t command) {
            status = SendCommand(command);
            Wait(2);
            return status == 0;
        };
        size_t first = 0;
        for (int k = 0; k < ports; ++k) {
            // Port k comes on and the one before it goes off. Both changes wait in the shadow
            // until the first send below writes the whole register.
            LIFCommandRegSetCommandEnable(k, 1);
            LIFCommandRegSetCommandEnable(k - 1, 0);
            // The sixth command is the one that depends on filterMode: 15 when it is set, 4 when
            // it is 0.
            for (uint8_t c : {uint8_t(0), uint8_t(4), uint8_t(14), uint8_t(15), uint8_t(6),
                              uint8_t(filterMode ? 15 : 4), uint8_t(13), uint8_t(15)}) {
                if (!send(c)) return status;
            }
            SleepMilliseconds(10);
            // A gain travels as a run of ones over eight passes, each covering all values of the
            // port. In a pass a value above 0 sends 5 and drops by one; otherwise 4 is sent. A
            // gain of 3 gives 5 three times and then 4 five times; 8 or more gives 5 in every
            // pass, 0 or less in none.
            for (int pass = 0; pass < 8; ++pass) {
                for (size_t i = 0; i < counts[k]; ++i) {
                    int& v = work[first + i];
                    const bool one = v > 0;
                    if (one) --v;
                    if (!send(one ? 5 : 4) || !send(15)) return status;
                }
                if (!send(12) || !send(15)) return status;
            }
            first += counts[k];
        }
        // Only the last port is enabled after the loop, so all used ports are switched on again
        // for command 4 and the lock sequence.
        for (int k = 0; k < ports; ++k) LIFCommandRegSetCommandEnable(k, 1);
        if ((status = SendCommand(4)) != 0) return status;
        SleepMilliseconds(10);
        LifClkRegisterSet(lifClockMHz);
        if ((status = TavoRegisterWriteLifClkRegisters()) != 0) return status;
        LoadgenClearAll();
        for (int c = 0; c < 4; ++c) {
            // The saved values are register contents, already one less than the counts, so they go
            // back without another subtraction.
            LoadgenLDCntSet(0, c, saved[c][0]);
            LoadgenLPHSet(0, c, saved[c][1]);
            LoadgenLPLSet(0, c, saved[c][2]);
        }
        if ((status = TavoRegisterWriteLoadgenRegisters()) != 0) return status;
        SleepMilliseconds(10);
        if ((status = LockGainProtection()) != 0) return status;
        // Restored last, because the lock sequence changes the low four bits of this same shadow.
        write_[reg::kLifCommand / 4] = savedCommand;
        return status = WriteTavoReg(reg::kLifCommand);
    };
    if (run() != 0) {
        TraceFormat("AdjustPirelle4Detectors() failed with status = %x!", status);
        return status;
    }
    TraceText("AdjustPirelle4Detectors() succeeded !");
    return 0;
}

// Calibrates clock and data phase, then captures a short test read into buffer, which must hold at
// least 1024 bytes. The unnamed port argument is not used: the test runs on 12 ports. It
// overwrites the general, clock, load, channel and command registers, so InitializeHardware does
// its own programming afterwards.
uint32_t KXTavoAcq::CableCompensationAndLIFTest(int lifClockMHz, int, unsigned short lifCommand,
                                                unsigned short* buffer) {
    TraceText("CableCompensationAndLifTest entered.");
    TraceFormat("LIF Clk Frequency = %dMhz", lifClockMHz);
    uint32_t status = 0;
    // write and command store the driver's status and return true on success, so whenever a step
    // below stops on false, status already holds the reason.
    auto write = [&](uint32_t offset) { return (status = WriteTavoReg(offset)) == 0; };
    auto command = [&](uint32_t value) {
        write_[reg::kLifCommand / 4] = value;
        return write(reg::kLifCommand);
    };
    auto run = [&]() -> uint32_t {
        if (!buffer) return status = kLibraryFailure;
        LifClkRegisterSet(lifClockMHz);
        if ((status = TavoRegisterWriteLifClkRegisters()) != 0) return status;
        if ((status = WriteGeneralRegister(0)) != 0) return status;
        GeneralRegSetLIFPortNumber(12);
        if (!write(reg::kGeneral)) return status;
        LoadgenClearAll();
        // These are register contents, written without the subtraction that
        // CalcLoadGeneratorSettings does: 15 stands for a count of 16.
        const uint32_t timing[4][3] = {{15, 39, 3}, {2559, 39, 3}, {0, 3, 3}, {0, 3, 3}};
        for (int c = 0; c < 4; ++c) {
            LoadgenLDCntSet(0, c, timing[c][0]);
            LoadgenLPHSet(0, c, timing[c][1]);
            LoadgenLPLSet(0, c, timing[c][2]);
        }
        if ((status = TavoRegisterWriteLoadgenRegisters()) != 0) return status;
        SleepMilliseconds(120);
        for (int p = 0; p < 12; ++p) LoadSelectRegistersSetLIFPort(p, 0);
        if ((status = TavoRegisterWriteLoadSelectRegisters()) != 0) return status;
        SleepMilliseconds(120);
        // Sends command 0 and then 4 sixteen times, with the enables of ports 0 to 11 set in each
        // write.
        for (int i = 0; i < 16; ++i) {
            if (!command(kTestPortEnables) || !command(kTestPortEnables | 4)) return status;
        }
        SleepMilliseconds(500);
        // The clock phase is calibrated before the data phase. Each bit is held for 500 ms and
        // cleared by its own register write before the other is set.
        GeneralRegSetClockPhaseCalibration(1);
        if (!write(reg::kGeneral)) return status;
        SleepMilliseconds(500);
        GeneralRegSetClockPhaseCalibration(0);
        if (!write(reg::kGeneral)) return status;
        SleepMilliseconds(120);
        GeneralRegSetDataPhaseCalibration(1);
        if (!write(reg::kGeneral)) return status;
        SleepMilliseconds(500);
        GeneralRegSetDataPhaseCalibration(0);
        if (!write(reg::kGeneral)) return status;
        TraceText("Cable length compensation performed!");
        SleepMilliseconds(120);
        // lifCommand has 16 bits and the enables start at bit 16, so the sum keeps the two apart
        // just as an OR would.
        write_[reg::kLifCommand / 4] = kTestPortEnables + lifCommand;
        TraceFormat("LifCommand = 0x%x", static_cast<unsigned>(lifCommand));
        if (!write(reg::kLifCommand)) return status;
        SleepMilliseconds(120);
        // The count is in pairs of words. Channel registers set to 7 mean 8 pairs, or 16 words,
        // for a port; 12 ports give 192 words, which is 96 pairs. Changing the port count or the 7
        // below means changing this number too.
        GeneralRegSetDMATransferCount(96);
        if (!write(reg::kGeneral)) return status;
        for (int p = 0; p < 12; ++p) LIFChannelNumRegSetChannelPairs(p, 7);
        if ((status = TavoRegisterWriteLIFChannelNumRegisters()) != 0) return status;
        SleepMilliseconds(120);
        // Gives the buffer a known content, so a word that the DMA read did not reach holds 0x7A7A
        // and not chance data.
        std::memset(buffer, 0x7A, 1024);
        if ((status = StartDMA()) != 0) return status;
        if ((status = ReadDMA(buffer, 388)) != 0) return status;
        if ((status = StopDMA()) != 0) return status;
        if (!command(kTestPortEnables)) return status;
        SleepMilliseconds(120);
        if (!command(0)) return status;
        return 0;
    };
    if (run() != 0) {
        TraceFormat("CableCompensationAndLIFTest(): Error %d occured!", static_cast<int>(status));
        return status;
    }
    TraceText("LIF Test succeeded, look into LIFTest.log.");
    return 0;
}

// --- start-up --------------------------------------------------------------------------

int KXTavoAcq::InitializeHardware(_HardwareConfig* config) {
    auto fail = [](const char* message, int event) {
        TraceText(message);
        LibraryEvent(event, 2);
        return static_cast<int>(kNoDevice);
    };
    if (FPGAInit() != 0) return static_cast<int>(kNoDevice);
    // A word has two bytes, so 4 lines of 2048 words need 16384 bytes. The product is formed in 64
    // bits because large settings could overflow an int. The driver's size comes from the query
    // made inside FPGAInit.
    if (int64_t(DeviceDriverGetCommonBufferBytes()) <
        int64_t(config->LinesPerBuf) * config->WordsPerLine * 2)
        return fail("ERROR: DMA Buffer length not sufficient in driver!",
                    EVENT_DMA_BUFFER_TOO_SMALL);
    if (ReadDMABuffer() != 0)
        return fail("ERROR: Reading DMA buffer failed!", EVENT_DMA_READ_ERROR);
    if (WriteDMABuffer() != 0)
        return fail("ERROR: Programming DMA buffer failed!", EVENT_DMA_PROGRAMMING_ERROR);
    StopDMA();

    // Limits the port loops below to 16, the number of enable bits and channel registers.
    const int ports = std::clamp(config->NumLIFPorts, 0, 16);
    // The compensation belongs to one clock and one port count, so it is skipped only when the
    // driver reports it as done with both unchanged.
    if (DeviceDriverGetCableCompensationFlag() &&
        DeviceDriverGetLastLIFClk() == uint32_t(config->LIFClockFrequency) &&
        DeviceDriverGetLastNumLIFs() == uint32_t(config->NumLIFPorts)) {
        TraceText("Cable Compensation skipped since already performed with unchanged settings! ");
    } else {
        unsigned short test[512];
        const uint32_t result = CableCompensationAndLIFTest(config->LIFClockFrequency,
                                                            config->NumLIFPorts, 4, test);
        WriteLIFTestLogFile(test, config->ConfigFolder, config->LIFClockFrequency);
        // Without VerifyCableCompensation the result is not judged and nothing is stored with the
        // driver. With it, the flag is stored only after the check has passed, so a failed
        // compensation is not recorded as done.
        if (config->VerifyCableCompensation) {
            if (result != 0 || !CheckCableCompensation(test, config->NumLIFPorts)) {
                TraceText("ERROR: Cable compensation failed!");
                return fail("Reboot machine!", EVENT_DMA_CABLE_COMPENSATION_FAILED);
            }
            WriteCableCompensatonData(1, uint32_t(config->LIFClockFrequency),
                                      uint32_t(config->NumLIFPorts));
        }
    }

    const char* general = "ERROR: Programming TAVOII General Register failed!";
    // Starting from 0 removes what the compensation test left in the register, such as its
    // transfer count of 96.
    if (WriteGeneralRegister(0) != 0)
        return fail(general, EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED);
    GeneralRegSetDMATransferCount(static_cast<uint32_t>(config->WordsPerLine / 2));
    GeneralRegSetLIFPortNumber(config->NumLIFPorts);
    // The code is half the number of lines, capped at 3 to fit two bits: 2 lines give 1, 4 give 2,
    // and 6 or more give 3.
    GeneralRegSetLinesPerBuf(static_cast<uint32_t>(std::min(config->LinesPerBuf / 2, 3)));
    GeneralRegSetIORate(static_cast<uint32_t>(config->IORate));
    if (WriteTavoReg(reg::kGeneral) != 0)
        return fail(general, EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED);

    double seconds = 0;
    if (CalcLoadGeneratorSettings(config->LineTime, config->LIFClockFrequency,
                                  config->LIFSamplingFrequency, config->MaxBoardsOnLIF,
                                  config->DoublePixelsPerBoard, config->DualEnergy, seconds) != 0)
        return fail("ERROR: Calculating LoadGen generators failed!",
                    EVENT_ACQUISITION_TIMING_PROGRAMMING_FAILED);
    // Callers get the time the generators can produce, in microseconds, which may differ from the
    // LineTime they asked for.
    config->CalculatedLineTime = seconds * 1000000;
    lineTimeUs_ = config->CalculatedLineTime;
    // One interrupt per line, with the fraction cut off: a line time of 0.004 s gives 250. The
    // status is not checked, so a refusal here does not end the start-up.
    SetInterruptsPerSec(static_cast<uint32_t>(1 / seconds));
    if (TavoRegisterWriteLoadgenRegisters() != 0)
        return fail("ERROR: Programming TAVOII LoadGen generators failed!",
                    EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED);

    for (int p = 0; p < ports; ++p) LoadSelectRegistersSetLIFPort(p, 0);
    if (TavoRegisterWriteLoadSelectRegisters() != 0)
        return fail("ERROR: Programming TAVOII LoadSelect registers failed!",
                    EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED);

    for (int p = 0; p < ports; ++p) {
        // A board delivers 64 values, doubled for double pixels and doubled again for dual energy.
        // Two boards with double pixels and single energy make 256 values or 128 pairs, and the
        // register takes one less, 127.
        const int values = 64 * config->NumBoardsOnLIF[p] * (config->DoublePixelsPerBoard + 1) *
                           (config->DualEnergy + 1);
        const int inverse = config->ReadoutInverse[p] != 0 ? 1 : 0;
        LIFChannelNumRegSetChannelPairs(p, static_cast<uint32_t>(values / 2 - 1));
        LIFChannelNumRegSetSelDownBit(p, inverse);
        LIFChannelNumRegSetSelWordBit(p, inverse);
    }
    bool channels = TavoRegisterWriteLIFChannelNumRegisters() == 0;
    if (channels) {
        // Command 11 goes out while no port is enabled. The second write then adds the enables,
        // with 11 still in the low bits.
        write_[reg::kLifCommand / 4] = 0;
        channels = SetLIFCommand(11) == 0;
    }
    if (channels) {
        for (int p = 0; p < 16; ++p) LIFCommandRegSetCommandEnable(p, p < ports ? 1 : 0);
        channels = WriteTavoReg(reg::kLifCommand) == 0;
    }
    if (!channels)
        return fail("ERROR: Programming TAVOII LifChannelNumRegisters failed!",
                    EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED);

    // Clears the enable words, so bits set earlier with SetPIEnRegBit or ErrorEnableRegisterSetBit
    // are lost and must be set after this call. kGeneral is left out because zeroing it would undo
    // the settings made above.
    for (uint32_t offset = reg::kPiEnable; offset <= reg::kErrorEnable; offset += 4) {
        if (offset == reg::kGeneral) continue;
        write_[offset / 4] = 0;
        WriteTavoReg(offset);
    }
    return 0;
}
