#include "IOBMachine/peripherals/NVGen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/NVGenConversions.h"

namespace {

constexpr int kTimeoutMs = 100;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kDeviceMissing = 55;

// The echo test's values go on from call to call, starting at 10.
uint8_t g_echoCounter = 10;

}  // namespace

NVGen::~NVGen() { Close(); }

bool NVGen::Open(const std::string& path) {
    plat::CriticalSectionLock guard(ioLock_);
    return device_.Open(path);
}

void NVGen::Close() {
    plat::CriticalSectionLock guard(ioLock_);
    device_.Close();
}

int NVGen::ReadWriteToDevice(uint8_t* send, uint8_t* receive) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    if (device_.Write(send, plat::hid::kReportSize, kTimeoutMs) !=
        static_cast<int>(plat::hid::kReportSize)) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ReadWriteToDevice: Timeout (%d ms) for WriteFile",
                        kTimeoutMs);
        return kWriteFault;
    }
    receive[0] = 0;
    if (device_.Read(receive, plat::hid::kReportSize, kTimeoutMs) <= 0) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ReadWriteToDevice: Timeout (%d ms) for ReadFile",
                        kTimeoutMs);
        return kReadFault;
    }
    return 0;
}

int NVGen::Command(uint8_t code, uint8_t param, const char* name, bool checkParam,
                   const uint8_t* data, size_t dataSize) {
    plat::CriticalSectionLock guard(ioLock_);
    wrongEcho_ = false;
    if (!device_.IsOpen()) return kDeviceMissing;
    std::memset(send_, 0xFF, sizeof send_);
    send_[0] = 0;
    send_[1] = code;
    send_[2] = param;
    if (data) std::memcpy(send_ + 3, data, std::min(dataSize, sizeof send_ - 3));
    const int result = ReadWriteToDevice(send_, receive_);
    if (result != 0) return result;
    if (receive_[1] != code) {
        wrongEcho_ = true;
        if (verbose_)
            TraceFormat("ERROR: NVGen::%s returned wrong cmd code (exp: %d / recv: %d)", name,
                        static_cast<int>(code), static_cast<int>(receive_[1]));
        return kReadFault;
    }
    if (checkParam && receive_[2] != param) {
        wrongEcho_ = true;
        if (verbose_)
            TraceFormat("ERROR: NVGen::%s returned wrong cmd param (exp: %d / recv: %d)", name,
                        static_cast<int>(param), static_cast<int>(receive_[2]));
        return kReadFault;
    }
    return 0;
}

int NVGen::WritePotiDemand(int poti, uint8_t value) {
    return Command(1, static_cast<uint8_t>(poti), "WritePotiDemand", true, &value, 1);
}

int NVGen::ReadADValueRaw(int channel, int* raw) {
    plat::CriticalSectionLock guard(ioLock_);
    const uint8_t sent = static_cast<uint8_t>(channel == 11 ? 8 : channel == 12 ? 9 : channel);
    const int result = Command(2, sent, "ReadADValue", true);
    if (result == kDeviceMissing) return result;
    *raw = result == 0 ? (receive_[3] | (receive_[4] << 8)) : 0;
    return result;
}

int NVGen::ReadVersion() {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(3, 0xFF, "ReadVersion", false);
    if (result == 0) {
        std::memcpy(version_, receive_ + 2, 3);
        version_[3] = 0;
    }
    return result;
}

int NVGen::EchoBack(uint8_t* sent, uint8_t* received) {
    plat::CriticalSectionLock guard(ioLock_);
    uint8_t values[63];
    for (uint8_t& v : values) v = g_echoCounter++;
    // The parameter byte is the first of the 63 values.
    const int result = Command(4, values[0], "EchoBack", false, values + 1, 62);
    if (result == 0) {
        if (sent) std::memcpy(sent, send_, sizeof send_);
        if (received) std::memcpy(received, receive_, sizeof receive_);
    }
    return result;
}

int NVGen::ReadGeneratorStatus(uint8_t* status) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(5, 0xFF, "ReadGeneratorStatus", false);
    if (result == 0) generatorStatus_ = receive_[2];
    if (status) *status = generatorStatus_;
    return result;
}

int NVGen::ReadGeneralStatus(uint8_t* status) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(6, 0xFF, "ReadGeneralStatus", false);
    if (result == 0) generalStatus_ = receive_[2];
    if (status) *status = generalStatus_;
    return result;
}

int NVGen::WriteXraysOn(bool on, bool* reported) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    // Only an identified board of a known type may switch on.
    if (on && (!IsIdentified() || GeneratorType() == 0 || GeneratorType() > 11))
        return kDeviceMissing;
    const int result = Command(9, on ? 1 : 0, "WriteXraysOn", false);
    if (result == 0 && reported) *reported = receive_[2] != 0;
    return result;
}

int NVGen::WriteEEPROM(uint8_t start, int count, const uint8_t* bytes) {
    plat::CriticalSectionLock guard(ioLock_);
    int firstError = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t address = static_cast<uint8_t>(start + i);
        const int result = Command(11, address, "WriteEEPROM", true, &bytes[i], 1);
        if (result == kDeviceMissing) return result;
        if (wrongEcho_) return result;
        if (result != 0 && firstError == 0) firstError = result;
    }
    return firstError;
}

int NVGen::ReadEEPROM() {
    plat::CriticalSectionLock guard(ioLock_);
    int firstError = 0;
    for (int address = 0; address < 256; ++address) {
        const int result = Command(12, static_cast<uint8_t>(address), "ReadEEPROM", true);
        if (result == kDeviceMissing) return result;
        if (result == 0) {
            eeprom_[address] = receive_[3];
            continue;
        }
        // A byte that could not be read keeps its image and is reported; a wrong echo means
        // the replies are out of step, so the rest would be wrong too.
        if (wrongEcho_) return result;
        if (firstError == 0) firstError = result;
    }
    return firstError;
}

int NVGen::TriggerWatchdog(uint8_t value, uint8_t* counter) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(0xA0, value, "TriggerWatchdog", true);
    if (result == 0) {
        if (counter) *counter = receive_[3];
        if (receive_[3] < 2)
            TraceFormat("WARNING: NVGen watchdog counter = %u", static_cast<unsigned>(receive_[3]));
    }
    return result;
}

int NVGen::ReadADValue(int channel, double* value) {
    plat::CriticalSectionLock guard(ioLock_);
    int raw = 0;
    const int result = ReadADValueRaw(channel, &raw);
    if (result == kDeviceMissing) return result;
    state_.type = GeneratorType();
    state_.status = generalStatus_;
    state_.newFirmware = version_[0] == 0 || std::atoi(version_) >= 2;
    *value = nvgen::ConvertADValue(state_, channel, raw);
    return result;
}

int NVGen::ReadGeneratorSerialInfo(uint8_t* flags, uint8_t* value) {
    plat::CriticalSectionLock guard(ioLock_);
    if (GeneratorType() == 2 || GeneratorType() == 3) return 50;
    const int result = Command(14, 0xFF, "ReadGeneratorSerialInfo", false);
    if (result != 0) return result;
    *flags = receive_[2];
    *value = receive_[3];
    return (*flags & 0x04) ? nvgen::kErrorInvalidData : 0;
}

int NVGen::WriteXRCAP2(bool on) { return Command(8, on ? 1 : 0, "WriteXRCAP2", true); }

int NVGen::MicroprocessorToUpdateEEPROM() {
    return Command(16, 0xFF, "MicroprocessorToUpdateEEPROM", false);
}

int NVGen::ReadEntireEEPROM() {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = ReadEEPROM();
    if (result != 0) {
        for (auto& sensor : state_.sensor) sensor.lowSlope = sensor.highSlope = 0;
        return result;
    }
    auto word = [this](int at) { return eeprom_[at] | (eeprom_[at + 1] << 8); };
    state_.sensor[0].Compute(word(226), word(230), word(234));
    state_.sensor[1].Compute(word(228), word(232), word(236));
    return 0;
}

int NVGen::GetLimits(bool kV, double* min, double* max) {
    plat::CriticalSectionLock guard(ioLock_);
    if ((kV ? state_.kVLimit : state_.mALimit) == 0) {
        double limit = 0;
        int result = ReadGeneralStatus();
        if (result == 0) result = ReadADValue(kV ? 6 : 7, &limit);
        if (result != 0) return result;
    }
    state_.type = GeneratorType();
    state_.status = generalStatus_;
    if (kV)
        nvgen::VoltageRange(state_, min, max);
    else
        nvgen::CurrentRange(state_, min, max);
    return 0;
}

int NVGen::WriteDemand(nvgen::Demand demand, double value) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    double min = 0, max = 0;
    if (demand == nvgen::Demand::KV) GetVoltageLimits(&min, &max);
    if (demand == nvgen::Demand::MA) GetCurrentLimits(&min, &max);
    uint8_t out = 0;
    const int check = nvgen::DemandValue(GeneratorType(), demand, value, min, max, &out);
    if (check != 0) return check;
    demands_[static_cast<int>(demand)] = value;
    return WritePotiDemand(static_cast<int>(demand), out);
}
