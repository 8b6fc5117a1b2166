#include "XP-Driver/KXTavoDll/KXTavo3Acq.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/GainProtection.h"
#include "XP-Driver/KXTavoDll/LibraryCallbacks.h"
#include "XP-Driver/KXTavoDll/LoadGenerator.h"
#include "XP-Driver/KXTavoDll/RejectRequests.h"
#include "XP-Driver/Tavo3/Tavo3Ioctl.h"
#include "XP-Driver/Tavo3/Tavo3Registers.h"
#include "platform/wdm/Client.h"

using namespace tavo3reg;

namespace {

// clang 14 misses the uses of this constant and would call it unused.
[[maybe_unused]] constexpr uint32_t kNoDevice = 1167;
constexpr uint32_t kFailure = 0xFFFFFFFF;
constexpr uint32_t kShadowSize = 0x1C00;
constexpr uint32_t kLoadModeB = 0x1204;
constexpr int kTestPorts = 12;
constexpr uint32_t kTestPortMask = 0xFFF;  // ports 0 to 11

// Register values of the LIF test's load generator: cycle 0..3, LDCnt, LPH, LPL.
constexpr int kTestTiming[4][3] = {{15, 39, 3}, {2559, 39, 3}, {0, 3, 3}, {0, 3, 3}};

int ClockCode(int lifClockMHz) {
    switch (lifClockMHz) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    default: return -1;
    }
}

}  // namespace

KXTavo3Acq::KXTavo3Acq() { std::memset(shadow_, 0xFF, sizeof shadow_); }

KXTavo3Acq::~KXTavo3Acq() = default;

void KXTavo3Acq::WaitMilliseconds(double milliseconds) { BusyWaitMilliseconds(milliseconds); }

void KXTavo3Acq::WaitMicroseconds(uint64_t microseconds) { BusyWaitMicroseconds(microseconds); }

uint32_t KXTavo3Acq::OpenDriverHandle() {
    const wdm::GUID guid = GUID_TAVO3_INTERFACE;
    wdm::HDEVINFO set = wdm::SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                  wdm::DIGCF_PRESENT | wdm::DIGCF_DEVICEINTERFACE);
    if (set == wdm::INVALID_HANDLE_VALUE) return kInvalidHandle;
    uint32_t result = kInvalidHandle;
    wdm::SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
    uint32_t required = 0;
    if (wdm::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data)) {
        wdm::SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        std::vector<char> storage(required ? required : 1);
        auto* detail = reinterpret_cast<wdm::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        if (required >= sizeof(wdm::SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            detail->cbSize = sizeof(wdm::SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (wdm::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr,
                                                      nullptr)) {
                wdm::HANDLE h =
                        wdm::CreateFileA(detail->DevicePath, wdm::GENERIC_READ | wdm::GENERIC_WRITE,
                                         wdm::FILE_SHARE_READ | wdm::FILE_SHARE_WRITE, nullptr,
                                         wdm::OPEN_EXISTING, 0, nullptr);
                if (h != wdm::INVALID_HANDLE_VALUE) {
                    handle_ = h;
                    result = 0;
                }
            }
        }
    }
    wdm::SetupDiDestroyDeviceInfoList(set);
    return result;
}

void KXTavo3Acq::CloseDriverHandle() {
    if (handle_) wdm::CloseHandle(handle_);
    handle_ = nullptr;
}

uint32_t KXTavo3Acq::Control(uint32_t code, const void* in, uint32_t inLength, void* out,
                             uint32_t outLength, uint32_t* returned) {
    if (!handle_) return kNoDevice;
    uint32_t r = 0;
    const bool ok = wdm::DeviceIoControl(handle_, code, in, inLength, out, outLength, &r, nullptr);
    if (returned) *returned = r;
    return ok ? 0 : wdm::GetLastError();
}

uint32_t KXTavo3Acq::ReadRegister(unsigned long offset, unsigned long* value) {
    uint32_t in = static_cast<uint32_t>(offset), out = 0, returned = 0;
    if (!handle_) return kNoDevice;
    const bool ok = wdm::DeviceIoControl(handle_, IOCTL_TAVO3_READ_REGISTER, &in, 4, &out, 4,
                                         &returned, nullptr);
    if (ok) {
        if (returned != 4) return kNoDevice;
        *value = out;
        return 0;
    }
    if (wdm::GetLastError() == STATUS_TAVO3_REGISTER_NOT_READABLE && offset + 4 <= kShadowSize) {
        // Registers the driver does not read back hold what was last written to them.
        std::memcpy(&out, shadow_ + offset, 4);
        *value = out;
        return 0;
    }
    return kNoDevice;
}

uint32_t KXTavo3Acq::WriteRegister(unsigned long offset, unsigned long value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (offset + 4 <= kShadowSize) std::memcpy(shadow_ + offset, &v, 4);
    const uint32_t in[2] = {static_cast<uint32_t>(offset), v};
    return Control(IOCTL_TAVO3_WRITE_REGISTER, in, 8, nullptr, 0) == 0 ? 0 : kNoDevice;
}

uint32_t KXTavo3Acq::WriteIobA(uint32_t v) { return WriteRegister(kOutputIobA, v); }
uint32_t KXTavo3Acq::WriteIobB(uint32_t v) { return WriteRegister(kOutputIobA + 0x4, v); }
uint32_t KXTavo3Acq::WriteErb1(uint32_t v) { return WriteRegister(kOutputIobA + 0x8, v); }
uint32_t KXTavo3Acq::WriteErb2(uint32_t v) { return WriteRegister(kOutputIobA + 0xC, v); }
uint32_t KXTavo3Acq::WriteZjwA(uint32_t v) { return WriteRegister(kOutputIobA + 0x10, v); }
uint32_t KXTavo3Acq::WriteZjwB(uint32_t v) { return WriteRegister(kOutputIobA + 0x14, v); }

uint32_t KXTavo3Acq::ReadInput(uint32_t offset, uint32_t& value) {
    unsigned long v = 0;
    const uint32_t status = ReadRegister(offset, &v);
    if (status == 0) value = static_cast<uint32_t>(v);
    return status;
}

uint32_t KXTavo3Acq::ReadIobA(uint32_t& value) { return ReadInput(kInputIobA, value); }
uint32_t KXTavo3Acq::ReadIobB(uint32_t& value) { return ReadInput(kInputIobA + 0x4, value); }
uint32_t KXTavo3Acq::ReadErb1(uint32_t& value) { return ReadInput(kInputIobA + 0x8, value); }
uint32_t KXTavo3Acq::ReadErb2(uint32_t& value) { return ReadInput(kInputIobA + 0xC, value); }
uint32_t KXTavo3Acq::ReadZjwA(uint32_t& value) { return ReadInput(kInputIobA + 0x10, value); }
uint32_t KXTavo3Acq::ReadZjwB(uint32_t& value) { return ReadInput(kInputIobA + 0x14, value); }

uint32_t KXTavo3Acq::WriteGeneralRegister(uint32_t value) { return WriteRegister(kGeneral, value); }

void KXTavo3Acq::GetFirmwareVersion(wchar_t* text, int size) {
    char version[65] = {};
    if (Control(IOCTL_TAVO3_GET_FIRMWARE_VERSION, nullptr, 0, version, sizeof version) != 0) {
        TraceText("GetFirmwareVersion failed");
        return;
    }
    if (!text || size <= 0) return;
    const size_t length = strnlen(version, 64);
    size_t i = 0;
    for (; i < length && i + 1 < static_cast<size_t>(size); ++i) {
        const char c = version[i] == '\r' || version[i] == '\n' ? ' ' : version[i];
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    text[i] = L'\0';
}

uint32_t KXTavo3Acq::GetDMABufferAdr(int) { return 0xFFFFFFFF; }

uint32_t KXTavo3Acq::SetLIFCommand(int command) {
    lifCommand_ = (lifCommand_ & ~0xFu) | (static_cast<uint32_t>(command) & 0xF);
    return WriteRegister(kLifCommand, lifCommand_);
}

uint32_t KXTavo3Acq::SendCommand(uint8_t command) { return SetLIFCommand(command); }

void KXTavo3Acq::SetLifCommandEnable(int ports) {
    const uint32_t mask = ports >= 16 ? 0xFFFF : (ports <= 0 ? 0 : (1u << ports) - 1);
    lifCommand_ = (lifCommand_ & 0xFFFF) | (mask << 16);
}

int KXTavo3Acq::GetLostDMACycles() {
    uint32_t v = 0;
    return Control(IOCTL_TAVO3_GET_LOST_DMA_CYCLES, nullptr, 0, &v, 4) == 0 ? static_cast<int>(v)
                                                                            : -1;
}

int KXTavo3Acq::DeviceDriverGetLostIRQs() {
    uint32_t v = 0;
    return Control(IOCTL_TAVO3_GET_LOST_IRQS, nullptr, 0, &v, 4) == 0 ? static_cast<int>(v) : -1;
}

uint32_t KXTavo3Acq::ResetAll() { return 0; }

uint32_t KXTavo3Acq::StartDMA() {
    uint32_t returned = 0;
    // Made even without a handle: the failure is logged.
    if (!wdm::DeviceIoControl(handle_, IOCTL_TAVO3_START_DMA, nullptr, 0, nullptr, 0, &returned,
                              nullptr)) {
        TraceText("Start-DMA failed");
        return kFailure;
    }
    return 0;
}

uint32_t KXTavo3Acq::StopDMA() {
    uint32_t returned = 0;
    if (!wdm::DeviceIoControl(handle_, IOCTL_TAVO3_STOP_DMA, nullptr, 0, nullptr, 0, &returned,
                              nullptr)) {
        TraceText("Stop-DMA failed");
        return kFailure;
    }
    return 0;
}

uint32_t KXTavo3Acq::ReadBlockDMA(uint16_t* buffer, uint64_t& bytes) {
    uint32_t read = 0;
    if (!wdm::ReadFile(handle_, buffer, static_cast<uint32_t>(bytes), &read, nullptr)) {
        TraceFormat("ERROR: KXTavo3Acq::ReadFile failed (%u)", wdm::GetLastError());
        read = 0;
    }
    bytes = read;
    return 0;
}

uint32_t KXTavo3Acq::ReadDMA(unsigned char* buffer, int bytes, unsigned long& bytesRead) {
    uint32_t read = 0;
    if (!wdm::ReadFile(handle_, buffer, static_cast<uint32_t>(bytes), &read, nullptr)) {
        TraceFormat("ReadFile failed (%u)", wdm::GetLastError());
        read = 0;
    }
    bytesRead = read;
    return 0;
}

uint32_t KXTavo3Acq::WriteNetLineSize(long bytes) {
    const uint32_t size = static_cast<uint32_t>(bytes);
    if (Control(IOCTL_TAVO3_WRITE_NET_LINE_SIZE, &size, 4, nullptr, 0) != 0) {
        TraceText("WriteNetLineSize failed");
        return kFailure;
    }
    return 0;
}

uint32_t KXTavo3Acq::RejectPattern(uint8_t kind, int* start, int* stop, uint32_t rejecterMask,
                                   uint32_t erb1, uint32_t erb2, uint32_t boxMask) {
    RejectPatternRecord record =
            rejectrequest::Pattern(kind, start, stop, rejecterMask, erb1, erb2, boxMask);
    uint32_t reply[2] = {};
    uint8_t buffer[sizeof record];
    std::memcpy(buffer, &record, sizeof record);
    const uint32_t outLength = kind == kClearRejectTable ? 0 : 8;
    const uint32_t status =
            Control(IOCTL_TAVO3_REJECT_PATTERN, buffer, sizeof buffer, buffer, outLength);
    if (status == 0 && outLength) {
        std::memcpy(reply, buffer, 8);
        *start = static_cast<int>(reply[0]);
        *stop = static_cast<int>(reply[1]);
    }
    return status;
}

uint32_t KXTavo3Acq::SetRejecterPattern(int& start, int& stop, uint32_t rejecterMask,
                                        uint32_t erb1Word, uint32_t erb2Word) {
    return RejectPattern(kRejecterPattern, &start, &stop, rejecterMask, erb1Word, erb2Word, 0);
}

uint32_t KXTavo3Acq::SetBoxDetectPattern(int& start, int& stop, uint32_t mask) {
    return RejectPattern(kBoxDetectPattern, &start, &stop, 0, 0, 0, mask);
}

uint32_t KXTavo3Acq::ResetRejectArray() {
    return RejectPattern(kClearRejectTable, nullptr, nullptr, 0, 0, 0, 0);
}

uint32_t KXTavo3Acq::RejectVerify(uint8_t operation, int rejecter, uint32_t interval) {
    const RejectVerifyRecord record = rejectrequest::Verify(operation, rejecter, interval);
    return Control(IOCTL_TAVO3_REJECT_VERIFY, &record, sizeof record, nullptr, 0);
}

uint32_t KXTavo3Acq::InitRejVerifyIntervall(int rejecter, unsigned interval) {
    return RejectVerify(0, rejecter, interval);
}
uint32_t KXTavo3Acq::DisableRejVerify(int rejecter) { return RejectVerify(1, rejecter, 0); }
uint32_t KXTavo3Acq::ClearRejectVerifyError(int rejecter) { return RejectVerify(2, rejecter, 0); }

uint32_t KXTavo3Acq::SetTimeStampSource(int source) {
    const uint32_t v = static_cast<uint32_t>(source);
    return Control(IOCTL_TAVO3_SET_TIME_STAMP_SOURCE, &v, 4, nullptr, 0);
}

uint32_t KXTavo3Acq::SetRejectPulseType(int rejecter, int type) {
    const int32_t in[2] = {rejecter, type};
    return Control(IOCTL_TAVO3_SET_REJECT_PULSE_TYPE, in, 8, nullptr, 0);
}

uint32_t KXTavo3Acq::SetInterruptsPerSec(uint32_t count) {
    return Control(IOCTL_TAVO3_SET_INTERRUPTS_PER_SEC, &count, 4, nullptr, 0);
}

uint32_t KXTavo3Acq::SetEncoderMode(uint32_t mode) {
    return Control(IOCTL_TAVO3_SET_ENCODER_MODE, &mode, 4, nullptr, 0);
}

uint32_t KXTavo3Acq::SetEncoderDirection(uint32_t direction) {
    return Control(IOCTL_TAVO3_SET_ENCODER_DIRECTION, &direction, 4, nullptr, 0);
}

uint32_t KXTavo3Acq::GetBEPsPerSec(uint32_t& pulses) {
    uint32_t v = 0;
    const uint32_t status = Control(IOCTL_TAVO3_GET_BEPS_PER_SEC, nullptr, 0, &v, 4);
    if (status == 0) pulses = v;
    return status;
}

uint32_t KXTavo3Acq::GetTimeStamp(uint32_t& stamp) {
    return Control(IOCTL_TAVO3_GET_TIME_STAMP, nullptr, 0, &stamp, 4);
}

int KXTavo3Acq::CheckFPGAConfigured() { return 0; }
int KXTavo3Acq::ConfigureFPGA(char*) { return 0; }
double KXTavo3Acq::GetCalculatedLineTimeInMicroSec() const { return lineTimeUs_; }

uint32_t KXTavo3Acq::SetCableCompData(_TAVO3_CABLECOMPDATA& data) {
    return Control(IOCTL_TAVO3_CABLE_COMP_DATA, &data, sizeof data, nullptr, 0);
}

uint32_t KXTavo3Acq::GetCableCompData(_TAVO3_CABLECOMPDATA& data) {
    return Control(IOCTL_TAVO3_CABLE_COMP_DATA, nullptr, 0, &data, sizeof data);
}

uint32_t KXTavo3Acq::UnlockGainProtection(int) {
    for (int i = 0; i < gainprotection::kLength; ++i) {
        SendCommand(gainprotection::kUnlock[i]);
        if (gainprotection::PauseAfter(i)) WaitMilliseconds(1);
    }
    return 0;
}

uint32_t KXTavo3Acq::LockGainProtection(int) {
    for (int i = 0; i < gainprotection::kLength; ++i) {
        SendCommand(gainprotection::kLock[i]);
        if (gainprotection::PauseAfter(i)) WaitMilliseconds(1);
    }
    return 0;
}

void KXTavo3Acq::LoadgenClearAll() {
    for (uint32_t offset = kLoadGenerator; offset <= kLoadGenerator + 0xFC; offset += 4) {
        if ((offset & 0xF) != 0x4) WriteRegister(offset, 0);
    }
}

bool KXTavo3Acq::SetLoadModeRegister(unsigned long* value, int port, int mode) {
    if (mode < 0 || mode > 3 || port < 0 || port > 15) return false;
    *value |= static_cast<unsigned long>(mode) << (2 * port);
    return true;
}

bool KXTavo3Acq::SetLifChannel(int port, unsigned long wordBit, unsigned long downBit,
                               unsigned long count) {
    WriteRegister(kLifChannels + 4 * port,
                  ((wordBit & 1) << 15) | ((downBit & 1) << 14) | (count & 0xFFF));
    return true;
}

uint32_t KXTavo3Acq::SetLifClock(int lifClockMHz, bool logInvalid,
                                 plat::CheckedFormat<char, int> invalidFormat) {
    const int code = ClockCode(lifClockMHz);
    if (code < 0) {
        // No code follows from another frequency: the register is left as it is.
        if (logInvalid) TraceFormat(invalidFormat, lifClockMHz);
        return 0;
    }
    return WriteRegister(kLifClock, static_cast<uint32_t>(code));
}

uint32_t KXTavo3Acq::CalcLoadGeneratorSettings(int lineTime, int lifClockMHz, int samplingFrequency,
                                               int maxBoardsOnLIF, int doublePixelsPerBoard,
                                               int dualEnergy, double& seconds) {
    loadgen::Timing timing{};
    if (!loadgen::Calculate(loadgen::Generation::Third, lineTime, lifClockMHz, samplingFrequency,
                            maxBoardsOnLIF, doublePixelsPerBoard, dualEnergy, timing)) {
        TraceText("Wrong LIFClockFrequency parameter !");
        return kFailure;
    }
    if (timing.unreachable) {
        TraceText("Line Time cannot be reached because of already reached A/D conversion time or "
                  "LIFClockFrequency !");
    }
    seconds = timing.seconds;
    TraceFormat("Calculated parameters lead to a line time of %6.2lf microsec.",
                timing.seconds * 1000000);
    TraceText("Calculated Parameters: ");
    for (int c = 0; c < 4; ++c) {
        TraceFormat("Cycle%d: LDCnt = %4d, LPH = %4d, LPL = %4d ", c, timing.cycles[c].ldCnt,
                    timing.cycles[c].lph, timing.cycles[c].lpl);
    }
    LoadgenClearAll();
    for (int c = 0; c < 4; ++c) {
        WriteRegister(loadgen::Register(kLoadGenerator, c, 0),
                      static_cast<uint32_t>(timing.cycles[c].ldCnt - 1));
        WriteRegister(loadgen::Register(kLoadGenerator, c, 2),
                      static_cast<uint32_t>(timing.cycles[c].lph - 1));
        WriteRegister(loadgen::Register(kLoadGenerator, c, 3),
                      static_cast<uint32_t>(timing.cycles[c].lpl - 1));
    }
    return 0;
}

uint32_t KXTavo3Acq::AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                             int lifClockMHz, int doublePixelsPerBoard,
                                             int dualEnergy, int* gains, int filterMode) {
    ports = std::clamp(ports, 0, 16);
    size_t counts[16] = {};
    size_t total = 0;
    for (int k = 0; k < ports; ++k) {
        counts[k] = Pirelle4PortGains(boardsPerPort[k], doublePixelsPerBoard, dualEnergy);
        total += counts[k];
    }
    int* work = new (std::nothrow) int[total ? total : 1];
    if (!work) {
        TraceFormat("AdjustPirelle4Detectors() failed with status = %x!", kFailure);
        return kFailure;
    }
    // The work array holds each port's gains in shift order.
    size_t s = 0;
    for (int k = 0; k < ports; ++k) {
        const size_t n = counts[k];
        for (size_t i = 0; i < n; ++i)
            work[s + i] = readoutInverse[k] ? gains[s + n - 1 - i] : gains[s + i];
        s += n;
    }
    unsigned long saved[48];
    int savedCount = 0;
    for (uint32_t offset = kLoadGenerator; offset <= kLoadGenerator + 0xFC; offset += 4) {
        if ((offset & 0xF) == 0x4) continue;
        unsigned long v = 0;
        ReadRegister(offset, &v);
        saved[savedCount++] = v;
    }
    const uint32_t savedCommand = lifCommand_;

    UnlockGainProtection(0);
    lifCommand_ = 0;
    WriteRegister(kLifCommand, 0);
    WriteRegister(kLifClock, 3);
    LoadgenClearAll();
    for (int c = 0; c < 2; ++c) {
        WriteRegister(loadgen::Register(kLoadGenerator, c, 0), 4095);
        WriteRegister(loadgen::Register(kLoadGenerator, c, 2), 1);
        WriteRegister(loadgen::Register(kLoadGenerator, c, 3), 1);
    }
    for (int c = 2; c < 4; ++c) {
        for (int f : {0, 2, 3}) WriteRegister(loadgen::Register(kLoadGenerator, c, f), 0);
    }
    WaitMilliseconds(120);

    auto send = [&](uint8_t command) {
        SendCommand(command);
        WaitMicroseconds(2);
    };
    s = 0;
    for (int k = 0; k < ports; ++k) {
        lifCommand_ = 1u << (16 + k);
        for (uint8_t c : {uint8_t(0), uint8_t(4), uint8_t(14), uint8_t(15), uint8_t(6),
                          uint8_t(filterMode ? 15 : 4), uint8_t(13), uint8_t(15)}) {
            send(c);
        }
        WaitMilliseconds(10);
        const size_t n = counts[k];
        for (int pass = 0; pass < 8; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                int& v = work[s + i];
                if (v > 0) {
                    send(5);
                    --v;
                } else {
                    send(4);
                }
                send(15);
            }
            send(12);
            send(15);
        }
        s += n;
    }
    SetLifCommandEnable(ports);
    SendCommand(4);
    WaitMilliseconds(10);
    SetLifClock(lifClockMHz, true, "Invalid LIF Clock Frequency: %d");
    savedCount = 0;
    for (uint32_t offset = kLoadGenerator; offset <= kLoadGenerator + 0xFC; offset += 4) {
        if ((offset & 0xF) != 0x4) WriteRegister(offset, saved[savedCount++]);
    }
    WaitMilliseconds(10);
    LockGainProtection(0);
    lifCommand_ = savedCommand;
    WriteRegister(kLifCommand, savedCommand);
    delete[] work;
    return 0;
}

uint32_t KXTavo3Acq::CableCompensationAndLIFTest(int lifClockMHz, int, unsigned short lifCommand,
                                                 unsigned short* buffer) {
    auto fail = [](uint32_t status) {
        TraceFormat("CableCompensationAndLIFTest(): Error %d occured!", static_cast<int>(status));
        return status;
    };
    TraceFormat("CableCompensationAndLifTest entered, LIF Clk Frequency = %dMhz", lifClockMHz);
    if (!buffer) return fail(kFailure);
    auto write = [&](uint32_t offset, uint32_t value) { return WriteRegister(offset, value) == 0; };
    auto command = [&](uint8_t c) { return SendCommand(c) == 0; };
    if (SetLifClock(lifClockMHz, true, "\nInvalid LIF Clock Frequency: %d") != 0)
        return fail(kFailure);
    if (!write(kGeneral, 0)) return fail(kFailure);
    WaitMilliseconds(50);
    if (!write(kGeneral, 0xB0000)) return fail(kFailure);
    WaitMilliseconds(50);
    LoadgenClearAll();
    for (int c = 0; c < 4; ++c) {
        const int fields[3] = {0, 2, 3};
        for (int f = 0; f < 3; ++f) {
            if (!write(loadgen::Register(kLoadGenerator, c, fields[f]),
                       static_cast<uint32_t>(kTestTiming[c][f]))) {
                return fail(kFailure);
            }
            WaitMilliseconds(c == 3 && f == 2 ? 120 : 25);
        }
    }
    if (!write(kLoadMode, 0)) return fail(kFailure);
    WaitMilliseconds(120);
    lifCommand_ = (lifCommand_ & 0xF) | (kTestPortMask << 16);
    for (int i = 0; i < 16; ++i) {
        if (!command(0) || !command(4)) return fail(kFailure);
    }
    WaitMilliseconds(500);
    if (!write(kGeneral, 0x1B0000)) return fail(kFailure);
    WaitMilliseconds(500);
    if (!write(kGeneral, 0xB0000)) return fail(kFailure);
    WaitMilliseconds(120);
    if (!write(kGeneral, 0x2B0000)) return fail(kFailure);
    WaitMilliseconds(500);
    if (!write(kGeneral, 0xB0000)) return fail(kFailure);
    TraceText("Cable length compensation performed!");
    WaitMilliseconds(120);
    TraceFormat("LifCommand = 0x%x", static_cast<unsigned>(lifCommand));
    lifCommand_ = (lifCommand_ & 0xF) | (kTestPortMask << 16);
    if (!command(static_cast<uint8_t>(lifCommand))) return fail(kFailure);
    WaitMilliseconds(120);
    if (WriteNetLineSize(384) != 0) return fail(kFailure);
    for (int p = 0; p < kTestPorts; ++p) SetLifChannel(p, 0, 0, 14);
    WaitMilliseconds(120);
    std::memset(buffer, 0x7A, 1024);
    if (uint32_t status = StartDMA(); status != 0) return fail(status);
    bool delivered = false;
    for (int attempt = 0; attempt < 500 && !delivered; ++attempt) {
        unsigned long read = 0;
        ReadDMA(reinterpret_cast<unsigned char*>(buffer), 388, read);
        delivered = read > 0;
        if (!delivered) WaitMilliseconds(10);
    }
    if (!delivered) return fail(1460);
    if (uint32_t status = StopDMA(); status != 0) return fail(status);
    lifCommand_ = (lifCommand_ & 0xF) | (kTestPortMask << 16);
    command(0);
    WaitMilliseconds(120);
    lifCommand_ = 0;
    command(0);
    TraceText("LIF Test succeeded");
    return 0;
}

int KXTavo3Acq::InitializeHardware(_HardwareConfig* config) {
    lifPorts_ = config->NumLIFPorts;
    unsigned long uwad = 0xFFFFFFFF, bufad = 0xFFFFFFFF;
    ReadRegister(kDmaUWAd, &uwad);
    ReadRegister(kDmaBufAd, &bufad);
    TraceFormat("DMAUWAD = 0x%08X, DMABUFAD = 0x%08X", static_cast<unsigned>(uwad),
                static_cast<unsigned>(bufad));

    unsigned short test[512];
    std::memset(test, 0, sizeof test);
    _TAVO3_CABLECOMPDATA stored{};
    const bool same = GetCableCompData(stored) == 0 &&
                      stored.NumLIFPorts == uint32_t(config->NumLIFPorts) &&
                      stored.LIFClockFrequency == uint32_t(config->LIFClockFrequency) &&
                      stored.MaxBoardsOnLIF == uint32_t(config->MaxBoardsOnLIF);
    if (!same) {
        const uint32_t result = CableCompensationAndLIFTest(config->LIFClockFrequency,
                                                            config->NumLIFPorts, 4, test);
        WriteLIFTestLogFile(test, config->ConfigFolder, config->LIFClockFrequency);
        if (config->VerifyCableCompensation) {
            if (result != 0 || !CheckCableCompensation(test, config->NumLIFPorts)) {
                TraceText("ERROR: Cable compensation failed!");
                TraceText("Reboot machine!");
                LibraryEvent(EVENT_DMA_CABLE_COMPENSATION_FAILED, 2);
                return static_cast<int>(kNoDevice);
            }
            _TAVO3_CABLECOMPDATA passed{uint32_t(config->NumLIFPorts),
                                        uint32_t(config->LIFClockFrequency),
                                        uint32_t(config->MaxBoardsOnLIF)};
            SetCableCompData(passed);
        }
    }
    // Bits 16-19 take the port count itself here, not the count - 1 of the second generation.
    const uint32_t general =
            ((uint32_t(config->IORate) << 10) | (uint32_t(config->NumLIFPorts) & 0xF)) << 16;
    if (WriteGeneralRegister(general) != 0) TraceText("Writing GeneralRegister failed!");
    WriteNetLineSize(config->WordsPerLine * 2);
    double seconds = 0;
    if (CalcLoadGeneratorSettings(config->LineTime, config->LIFClockFrequency,
                                  config->LIFSamplingFrequency, config->MaxBoardsOnLIF,
                                  config->DoublePixelsPerBoard, config->DualEnergy, seconds) != 0) {
        TraceText("CalcLoadGeneratorSettings failed!!!");
    } else {
        config->CalculatedLineTime = seconds * 1000000;
        lineTimeUs_ = config->CalculatedLineTime;
        SetInterruptsPerSec(static_cast<uint32_t>(1 / seconds));
    }
    WriteRegister(kLoadMode, 0);
    WriteRegister(kLoadModeB, 0);
    for (int p = 0; p < 16; ++p) SetLifChannel(p, 0, 0, 0);
    for (int p = 0; p < config->NumLIFPorts && p < 16; ++p) {
        const int values = 64 * config->NumBoardsOnLIF[p] * (config->DoublePixelsPerBoard + 1) *
                           (config->DualEnergy + 1);
        SetLifChannel(p, config->ReadoutInverse[p], config->ReadoutInverse[p],
                      static_cast<unsigned long>(values - 2));
    }
    SetLifCommandEnable(config->NumLIFPorts);
    SetLIFCommand(11);
    for (uint32_t offset = 0x1000; offset <= 0x101C; offset += 4) WriteRegister(offset, 0);
    return 0;
}
