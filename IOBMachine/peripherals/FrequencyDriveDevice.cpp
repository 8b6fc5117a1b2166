#include "IOBMachine/peripherals/FrequencyDriveDevice.h"

#include <cmath>
#include <iterator>

namespace {

constexpr uint16_t kStatusRegister = 3;
constexpr uint16_t kFaultCodeRegister = 18;
constexpr uint16_t kRunCoil = 1;
constexpr uint16_t kRotationCoil = 2;
constexpr uint16_t kResetCoil = 4;
constexpr uint16_t kStoreBusyCoil = 26;
constexpr uint32_t kStoreBusyPollMs = 500;

int32_t Scaled(double value, double scale) {
    return static_cast<int32_t>(std::lround(value * scale));
}

double Wide(const uint16_t* w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w[0]) << 16 | w[1]);
}

// Fault codes of the DF51 and their events; the WJ200 keeps the same codes on events that
// nothing reads.
constexpr int kFaultCodes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15, 21, 22, 30, 35, 60};
constexpr uint32_t kDF51Events[] = {212, 203, 204, 205, 206, 207, 208, 209, 210, 211,
                                    213, 214, 215, 216, 217, 218, 219, 220, 221};

}  // namespace

// --- common operations ------------------------------------------------------------------

bool FrequencyDriveDevice::Connect(uint16_t* status) {
    plat::CriticalSectionLock lock(deviceLock_);
    // A port that does not open leaves the status 0: the owner reports the port settings.
    uint16_t s = MODBUS_OK;
    bool ok = OpenPort(port_, baudRate_, parity_);
    if (ok) s = LoopbackTest(slave_);
    int value = 0;
    if (ok && s == MODBUS_OK) s = ReadStatus(&value);
    if (status) *status = s;
    if (ok && s == MODBUS_OK) return true;
    ClosePort();
    return false;
}

void FrequencyDriveDevice::Configure(uint8_t port, uint8_t slave, uint32_t baudRate, uint8_t parity,
                                     uint8_t stopBits) {
    plat::CriticalSectionLock lock(deviceLock_);
    SetPort(port);
    slave_ = slave;
    SetBaudRate(baudRate);
    SetParity(parity);
    SetStopBits(stopBits);
}

bool FrequencyDriveDevice::Disconnect() {
    plat::CriticalSectionLock lock(deviceLock_);
    return ClosePort();
}

uint16_t FrequencyDriveDevice::ReadRegister(uint16_t reg, int* value) {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w = 0;
    const uint16_t s = ReadHoldingRegisters(slave_, reg, 1, &w);
    if (s == MODBUS_OK) *value = w;
    return s;
}

uint16_t FrequencyDriveDevice::ReadStatus(int* status) {
    return ReadRegister(kStatusRegister, status);
}

uint16_t FrequencyDriveDevice::ReadValue(uint16_t reg, bool wide, double scale, double* value) {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w[2] = {};
    const uint16_t s = ReadHoldingRegisters(slave_, reg, wide ? 2 : 1, w);
    if (s == MODBUS_OK) *value = (wide ? Wide(w) : w[0]) / scale;
    return s;
}

uint16_t FrequencyDriveDevice::WriteWide(uint16_t reg, double value, double scale) {
    plat::CriticalSectionLock lock(deviceLock_);
    const uint32_t v = static_cast<uint32_t>(Scaled(value, scale));
    const uint16_t w[2] = {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
    return PresetMultipleRegisters(slave_, reg, 2, w);
}

uint16_t FrequencyDriveDevice::CheckMinimumOperatingFrequency(bool* ok, double* hz) {
    plat::CriticalSectionLock lock(deviceLock_);
    *ok = false;
    *hz = 0;
    const uint16_t s = ReadMinimumOperatingFrequency(hz);
    *ok = s == MODBUS_OK && *hz >= 10.0;
    return s;
}

uint16_t FrequencyDriveDevice::ReadMinimumOperatingFrequency(double* hz) {
    return ReadValue(Map().minimumFrequency, Map().wide, Map().scale, hz);
}

uint16_t FrequencyDriveDevice::ReadMaximumOperatingFrequency(double* hz) {
    return ReadValue(Map().maximumOperatingFrequency, Map().wide, Map().scale, hz);
}

uint16_t FrequencyDriveDevice::ReadRotation(int* value) {
    plat::CriticalSectionLock lock(deviceLock_);
    uint8_t bit = 0;
    const uint16_t s = ReadCoilStatus(slave_, kRotationCoil, 1, &bit);
    if (s == MODBUS_OK) *value = bit;
    return s;
}

uint16_t FrequencyDriveDevice::SetRotationForward() {
    plat::CriticalSectionLock lock(deviceLock_);
    return ForceSingleCoil(slave_, kRotationCoil, 1);
}

uint16_t FrequencyDriveDevice::SetRotationReverse() {
    plat::CriticalSectionLock lock(deviceLock_);
    return ForceSingleCoil(slave_, kRotationCoil, 0);
}

uint16_t FrequencyDriveDevice::ReadRampTimes() {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w[4] = {};
    const uint16_t s = ReadHoldingRegisters(slave_, Map().rampTimes, 4, w);
    if (s != MODBUS_OK) return s;
    accelerationTime_ = Wide(w) / 100.0;
    decelerationTime_ = Wide(w + 2) / 100.0;
    return s;
}

uint16_t FrequencyDriveDevice::WriteAccelerationTime(double s) {
    return WriteWide(Map().rampTimes, s, 100.0);
}

uint16_t FrequencyDriveDevice::WriteDecelerationTime(double s) {
    return WriteWide(static_cast<uint16_t>(Map().rampTimes + 2), s, 100.0);
}

uint16_t FrequencyDriveDevice::ReadFrequencySource(int* source) {
    return ReadRegister(Map().frequencySource, source);
}

uint16_t FrequencyDriveDevice::WriteFrequencySource(int source) {
    if (source < 0 || source > 3) return MODBUS_BAD_PARAMETER;
    plat::CriticalSectionLock lock(deviceLock_);
    return PresetSingleRegister(slave_, Map().frequencySource, static_cast<uint16_t>(source));
}

uint16_t FrequencyDriveDevice::Run() {
    plat::CriticalSectionLock lock(deviceLock_);
    return ForceSingleCoil(slave_, kRunCoil, 1);
}

uint16_t FrequencyDriveDevice::Stop() {
    plat::CriticalSectionLock lock(deviceLock_);
    return ForceSingleCoil(slave_, kRunCoil, 0);
}

uint16_t FrequencyDriveDevice::ReadLastFaultCode(int* code) {
    return ReadRegister(kFaultCodeRegister, code);
}

uint16_t FrequencyDriveDevice::ResetFault() {
    plat::CriticalSectionLock lock(deviceLock_);
    ForceSingleCoilOnce(slave_, kResetCoil, 1);
    return MODBUS_OK;
}

void FrequencyDriveDevice::BuildFaultEventMap() {
    faultMap_.clear();
    for (size_t i = 0; i < std::size(kFaultCodes); ++i) faultMap_[kFaultCodes[i]] = kDF51Events[i];
}

// The drive sets the coil while it stores a parameter. It clears it within moments; a
// drive that keeps it for 10 s is taken as not answering.
uint16_t FrequencyDriveDevice::WaitForStoreCoil() {
    for (int waits = 0;; ++waits) {
        uint8_t busy = 0;
        const uint16_t s = ReadCoilStatus(slave_, kStoreBusyCoil, 1, &busy);
        if (s != MODBUS_OK) return s;
        if (!busy) return MODBUS_OK;
        if (waits >= coilWaitLimit_) return MODBUS_TIMEOUT;
        plat::Sleep(kStoreBusyPollMs);
    }
}

// --- Hitachi WJ200 ----------------------------------------------------------------------

const FrequencyDriveDevice::RegisterMap& HitachiWJ200::Map() const {
    static constexpr RegisterMap kMap{4689, 4687, 4355, 4609, 100.0, true};
    return kMap;
}

uint16_t HitachiWJ200::WriteFrequencyReference(double hz) {
    if (!(hz >= 0 && hz <= 400)) return MODBUS_BAD_PARAMETER;
    return WriteWide(1, hz, 100.0);
}

uint16_t HitachiWJ200::ReadFrequencyReference(double* hz) { return ReadValue(1, true, 100.0, hz); }

uint16_t HitachiWJ200::WriteMinimum(uint16_t high, uint16_t low) {
    plat::CriticalSectionLock lock(deviceLock_);
    const uint16_t w[2] = {high, low};
    uint16_t s = PresetMultipleRegisters(slave_, 4689, 2, w);
    if (s == MODBUS_OK) s = PresetSingleRegister(slave_, 2304, high);
    if (s == MODBUS_OK) s = PresetSingleRegister(slave_, 2304, low);
    if (s == MODBUS_OK) s = WaitForStoreCoil();
    return s;
}

uint16_t HitachiWJ200::WriteMinimumOperatingFrequency(double hz) {
    const uint32_t v = static_cast<uint32_t>(std::lround(hz * 100.0));
    return WriteMinimum(static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF));
}

uint16_t HitachiWJ200::WriteDefaultMinimumOperatingFrequency() { return WriteMinimum(0, 1000); }

uint16_t HitachiWJ200::ReadMonitor() {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w[4] = {};
    const uint16_t s = ReadHoldingRegisters(slave_, 4097, 4, w);
    if (s != MODBUS_OK) return s;
    outputFrequency_ = Wide(w);
    outputCurrent_ = w[2];
    direction_ = w[3];
    return s;
}

uint16_t HitachiWJ200::ReadMaximumFrequency(uint16_t* hz) {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w = 0;
    const uint16_t s = ReadHoldingRegisters(slave_, 4612, 1, &w);
    if (s == MODBUS_OK) *hz = static_cast<uint16_t>(w / 10);
    return s;
}

void HitachiWJ200::BuildFaultEventMap() {
    faultMap_.clear();
    for (size_t i = 0; i < std::size(kFaultCodes); ++i)
        faultMap_[kFaultCodes[i]] = static_cast<uint32_t>(235 + i);
}

// --- Moeller DF51 -----------------------------------------------------------------------

const FrequencyDriveDevice::RegisterMap& MoellerDF51::Map() const {
    static constexpr RegisterMap kMap{4187, 4186, 4116, 4121, 10.0, false};
    return kMap;
}

uint16_t MoellerDF51::WriteFrequencyReference(double hz) {
    if (!(hz >= 0 && hz <= 400)) return MODBUS_BAD_PARAMETER;
    plat::CriticalSectionLock lock(deviceLock_);
    return PresetSingleRegister(slave_, 2, static_cast<uint16_t>(Scaled(hz, 10.0)));
}

uint16_t MoellerDF51::ReadFrequencyReference(double* hz) { return ReadValue(2, false, 10.0, hz); }

uint16_t MoellerDF51::WriteMinimum(uint16_t value) {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t s = PresetSingleRegister(slave_, 4187, value);
    if (s == MODBUS_OK) s = PresetSingleRegister(slave_, 2305, value);
    if (s == MODBUS_OK) s = WaitForStoreCoil();
    return s;
}

uint16_t MoellerDF51::WriteMinimumOperatingFrequency(double hz) {
    return WriteMinimum(static_cast<uint16_t>(Scaled(hz, 10.0)));
}

uint16_t MoellerDF51::WriteDefaultMinimumOperatingFrequency() { return WriteMinimum(100); }

uint16_t MoellerDF51::ReadMonitor() {
    plat::CriticalSectionLock lock(deviceLock_);
    uint16_t w[3] = {};
    const uint16_t s = ReadHoldingRegisters(slave_, 4098, 3, w);
    if (s != MODBUS_OK) return s;
    outputFrequency_ = w[0];
    outputCurrent_ = w[1];
    direction_ = w[2];
    return s;
}

uint16_t MoellerDF51::ReadMaximumFrequency(uint16_t* hz) {
    plat::CriticalSectionLock lock(deviceLock_);
    return ReadHoldingRegisters(slave_, 4124, 1, hz);
}

uint32_t MoellerDF51::FaultCodeToEvent(int code) {
    if (code == 60) return 0;
    if (code == 10 || (code >= 16 && code <= 20) || (code >= 23 && code <= 29) ||
        (code >= 31 && code <= 34) || (code >= 36))
        return 212;
    const auto it = faultMap_.find(code);
    return it == faultMap_.end() ? 0 : it->second;
}

void MoellerDF51::BuildFaultEventMap() { FrequencyDriveDevice::BuildFaultEventMap(); }
