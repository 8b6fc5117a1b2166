#include "IOBMachine/peripherals/EmersonEI.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double kI32Min = -2147483648.0;
constexpr double kI32Max = 2147483647.0;

constexpr const char* kFunctionNames[] = {"TravelLimitPlus",
                                          "TravelLimitMinus",
                                          "Stop",
                                          "HomeInitiate",
                                          "HomeSensor",
                                          "TorqueLimitEnable",
                                          "DefineHome",
                                          "BrakeRelease",
                                          "BrakeControl",
                                          "Reset",
                                          "JogPlus",
                                          "JogMinus",
                                          "JogFast",
                                          "IndexInitiate",
                                          "IndexSelect0",
                                          "IndexSelect1",
                                          "IndexSelect2",
                                          "IndexSelect3",
                                          "RegistrationSensor1",
                                          "RegistrationSensor2",
                                          "RunNextIndex"};
constexpr int kFunctionCount = 21;

constexpr const char* kModeNames[] = {"DISABLED", "READY",   "FAULT",       "HOMING",
                                      "INDEXING", "JOGGING", "DECELERATING"};

// 10^d for the drive's decimal points 1 to 4; any other value leaves numbers unscaled.
double Power(uint8_t decimals) {
    switch (decimals) {
    case 1: return 10.0;
    case 2: return 100.0;
    case 3: return 1000.0;
    case 4: return 10000.0;
    default: return 1.0;
    }
}

}  // namespace

EmersonEI::EmersonEI(uint8_t slaveAddress)
    : words_(new uint16_t[kBufferSize / 2]()), slave_(slaveAddress) {}

EmersonEI::~EmersonEI() { delete[] words_; }

const char* EmersonEI::InputFunctionName(int function) {
    return function >= 0 && function < kFunctionCount ? kFunctionNames[function] : nullptr;
}

EmersonEI::LogCallback EmersonEI::SetLogCallback(LogCallback callback) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LogCallback previous = log_;
    log_ = callback;
    return previous;
}

void EmersonEI::Line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A longer line is cut to the buffer.
    std::vsnprintf(line_, sizeof line_, format, args);
    va_end(args);
    if (log_) log_(line_);
}

void EmersonEI::Success(const char* format, ...) {
    if (verbose_ != 3) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line_, sizeof line_, format, args);
    va_end(args);
    if (log_) log_(line_);
}

uint16_t EmersonEI::Fail(const char* name, uint16_t status) {
    if (verbose_ != 0) Line("EmersonEI, %s: %s", name, GetErrorText(status));
    return status;
}

uint16_t EmersonEI::Refuse(const char* name) { return Fail(name, MODBUS_BAD_PARAMETER); }

uint16_t EmersonEI::Read(const char* name, Table table, uint16_t reg, uint16_t count) {
    uint16_t st = 0;
    switch (table) {
    case Table::Coil: st = ReadCoilStatus(slave_, reg, count, bits_); break;
    case Table::Input: st = ReadInputStatus(slave_, reg, count, bits_); break;
    case Table::Holding: st = ReadHoldingRegisters(slave_, reg, count, words_); break;
    case Table::InputRegister: st = ReadInputRegisters(slave_, reg, count, words_); break;
    }
    return st ? Fail(name, st) : 0;
}

uint16_t EmersonEI::WriteWords(const char* name, uint16_t reg, uint16_t count) {
    const uint16_t st = count == 1 ? PresetSingleRegister(slave_, reg, words_[0])
                                   : PresetMultipleRegisters(slave_, reg, count, words_);
    return st ? Fail(name, st) : 0;
}

uint16_t EmersonEI::WriteCoil(const char* name, uint16_t reg, uint8_t value) {
    const uint16_t st = ForceSingleCoil(slave_, reg, value == 1 ? 1 : 0);
    return st ? Fail(name, st) : 0;
}

uint16_t EmersonEI::ReadScaled32(const char* name, Table table, uint16_t reg, uint8_t decimals,
                                 bool isSigned, double* value) {
    if (uint16_t st = Read(name, table, reg, 2)) return st;
    const uint32_t raw = (static_cast<uint32_t>(words_[0]) << 16) | words_[1];
    const double number =
            isSigned ? static_cast<double>(static_cast<int32_t>(raw)) : static_cast<double>(raw);
    *value = number / Power(decimals);
    return 0;
}

uint16_t EmersonEI::WriteScaled32(const char* name, uint16_t reg, uint8_t decimals, double value,
                                  double low, double high) {
    const double scaled = value * Power(decimals);
    if (!(scaled >= low && scaled <= high)) return Refuse(name);
    const auto raw = static_cast<uint32_t>(static_cast<int64_t>(scaled));  // toward zero
    words_[0] = static_cast<uint16_t>(raw >> 16);
    words_[1] = static_cast<uint16_t>(raw & 0xFFFF);
    return WriteWords(name, reg, 2);
}

uint16_t EmersonEI::Write_OperatingMode(int mode) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = static_cast<uint16_t>(mode);
    if (uint16_t st = WriteWords("Write_OperatingMode", 1, 1)) return st;
    Success("EmersonEI, Write_OperatingMode: %d", mode);
    return 0;
}

uint16_t EmersonEI::Read_ActualOperatingMode(int* mode) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_ActualOperatingMode", Table::InputRegister, 1, 1)) return st;
    *mode = words_[0] & 0xFF;
    Success("EmersonEI, Read_ActualOperatingMode: %s",
            *mode <= DECELERATING ? kModeNames[*mode] : "UNKNOWN");
    return 0;
}

uint16_t EmersonEI::Read_DriveEnableInputLineStatus(uint8_t* on) {
    return ReadBit("Read_DriveEnableInputLineStatus", Table::Input, 1, on);
}

uint16_t EmersonEI::Read_AxisName(char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_AxisName", Table::Holding, 5, 12)) return st;
    RegistersToString(words_, name, 24);
    Success("EmersonEI, Read_AxisName: %s", name);
    return 0;
}

uint16_t EmersonEI::Write_AxisName(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The register field holds 24 characters, without an end mark when all are used.
    char text[24] = {};
    std::memcpy(text, name, std::min(std::strlen(name), sizeof text));
    StringToRegisters(text, 24, words_);
    if (uint16_t st = WriteWords("Write_AxisName", 5, 12)) return st;
    Success("EmersonEI, Write_AxisName: %.24s", text);
    return 0;
}

uint16_t EmersonEI::Write_ClearFault(uint8_t value) {
    return WriteCoilLogged("Write_ClearFault", 1007, value);
}

uint16_t EmersonEI::ReadDecimalPoint(const char* name, uint16_t reg, std::atomic<uint8_t>* cache,
                                     uint8_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, Table::Holding, reg, 1)) return st;
    *value = static_cast<uint8_t>(words_[0] & 0xFF);
    *cache = *value;
    Success("EmersonEI, %s: %d", name, *value);
    return 0;
}

uint16_t EmersonEI::WriteDecimalPoint(const char* name, uint16_t reg, std::atomic<uint8_t>* cache,
                                      uint8_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (value > 4) return Refuse(name);
    *cache = value;  // kept even when the drive does not take it
    words_[0] = value;
    if (uint16_t st = WriteWords(name, reg, 1)) return st;
    Success("EmersonEI, %s: %d", name, value);
    return 0;
}

uint16_t EmersonEI::Read_UserUnitDecimalPoint(uint8_t* value) {
    return ReadDecimalPoint("Read_UserUnitDecimalPoint", 1022, &unitDp_, value);
}
uint16_t EmersonEI::Write_UserUnitDecimalPoint(uint8_t value) {
    return WriteDecimalPoint("Write_UserUnitDecimalPoint", 1022, &unitDp_, value);
}
uint16_t EmersonEI::Read_UserVelocityDecimalPoint(uint8_t* value) {
    return ReadDecimalPoint("Read_UserVelocityDecimalPoint", 1023, &velocityDp_, value);
}
uint16_t EmersonEI::Write_UserVelocityDecimalPoint(uint8_t value) {
    return WriteDecimalPoint("Write_UserVelocityDecimalPoint", 1023, &velocityDp_, value);
}
uint16_t EmersonEI::Read_UserAccelDecimalPoint(uint8_t* value) {
    return ReadDecimalPoint("Read_UserAccelDecimalPoint", 1024, &accelDp_, value);
}
uint16_t EmersonEI::Write_UserAccelDecimalPoint(uint8_t value) {
    return WriteDecimalPoint("Write_UserAccelDecimalPoint", 1024, &accelDp_, value);
}

uint16_t EmersonEI::Read_HomeAcceleration(double* value) {
    return Read32("Read_HomeAcceleration", Table::Holding, 1104, accelDp_, true, value);
}

uint16_t EmersonEI::Write_HomeAcceleration(double value) {
    return Write32("Write_HomeAcceleration", 1104, accelDp_, value, 0, kI32Max);
}

uint16_t EmersonEI::Read_HomeOffset(double* value) {
    return Read32("Read_HomeOffset", Table::Holding, 1110, unitDp_, true, value);
}

uint16_t EmersonEI::Write_HomeOffset(double value) {
    return Write32("Write_HomeOffset", 1110, unitDp_, value, kI32Min, kI32Max);
}

uint16_t EmersonEI::Read_JogAcceleration(double* value) {
    return Read32("Read_JogAcceleration", Table::Holding, 1155, accelDp_, false, value);
}

uint16_t EmersonEI::Write_JogAcceleration(double value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The drive's transport failures carry this name.
    const double scaled = value * Power(accelDp_);
    if (!(scaled >= 0 && scaled <= kI32Max)) return Refuse("Write_JogAcceleration");
    if (uint16_t st = WriteScaled32("Write_JogAcceleraton", 1155, accelDp_, value, 0, kI32Max))
        return st;
    Success("EmersonEI, Write_JogAcceleration: %.4lf", value);
    return 0;
}

uint16_t EmersonEI::Read_PositionFeedback(double* value) {
    return Read32("Read_PositionFeedback", Table::InputRegister, 2026, unitDp_, true, value);
}

uint16_t EmersonEI::Read_IndexPosition(double* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    std::snprintf(name, sizeof name, "Read_Index%dPosition", index);
    if (index < 0 || index > 15) return Refuse(name);
    if (uint16_t st = ReadScaled32(name, Table::Holding, static_cast<uint16_t>(3002 + 25 * index),
                                   unitDp_, true, value))
        return st;
    Success("EmersonEI, Read_Index%dPosition: %.4lf", index, *value);
    return 0;
}

uint16_t EmersonEI::Write_IndexPosition(double value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    std::snprintf(name, sizeof name, "Write_Index%dPosition", index);
    if (index < 0 || index > 15) return Refuse(name);
    if (uint16_t st = WriteScaled32(name, static_cast<uint16_t>(3002 + 25 * index), unitDp_, value,
                                    kI32Min, kI32Max))
        return st;
    Success("EmersonEI, Write_Index%dPosition: %.4lf", index, value);
    return 0;
}

uint16_t EmersonEI::Read_IndexVelocity(double* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    std::snprintf(name, sizeof name, "Read_Index%dVelocity", index);
    if (index < 0 || index > 15) return Refuse(name);
    if (uint16_t st = ReadScaled32(name, Table::Holding, static_cast<uint16_t>(3004 + 25 * index),
                                   velocityDp_, false, value))
        return st;
    Success("EmersonEI, Read_Index%dVelocity: %.4lf", index, *value);
    return 0;
}

uint16_t EmersonEI::Write_IndexVelocity(double value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    std::snprintf(name, sizeof name, "Write_Index%dVelocity", index);
    if (index < 0 || index > 15) return Refuse(name);
    if (uint16_t st = WriteScaled32(name, static_cast<uint16_t>(3004 + 25 * index), velocityDp_,
                                    value, 0, kI32Max))
        return st;
    Success("EmersonEI, Write_Index%dVelocity: %.4lf", index, value);
    return 0;
}

uint16_t EmersonEI::Read_InputFunctionStatusBitmap(uint32_t* bits) {
    return ReadBitmap("Read_InputFunctionStatusBitmap", Table::InputRegister, 105, bits);
}

uint16_t EmersonEI::Read_InputFunctionStatusArray(int function, uint8_t* active) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Only the named functions exist on the drive.
    if (function < 0 || function >= kFunctionCount) return Refuse("Read_InputFunctionStatusArray");
    if (uint16_t st = Read("Read_InputFunctionStatusArray", Table::Input,
                           static_cast<uint16_t>(65 + function), 1))
        return st;
    *active = bits_[0];
    Success("EmersonEI, Read_InputFunctionStatusArray for %s: %d",
            function == 3 ? "HomeInitate" : kFunctionNames[function], *active);
    return 0;
}

uint16_t EmersonEI::Read_InitiateMotionCommand(int number, uint8_t* on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (number < 0 || number > 7) return Refuse("Read_InitiateMotionCommand");
    if (uint16_t st = Read("Read_InitiateMotionCommand", Table::Coil,
                           static_cast<uint16_t>(1101 + number), 1))
        return st;
    *on = bits_[0];
    Success("EmersonEI, Read_InitiateMotionCommand for Number %d ,value %d", number, *on);
    return 0;
}

uint16_t EmersonEI::Write_InitiateMotionCommand(int number, uint8_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (number < 0 || number > 7) return Refuse("Write_InitiateMotionCommand");
    if (uint16_t st = WriteCoil("Write_InitiateMotionCommand", static_cast<uint16_t>(1101 + number),
                                value))
        return st;
    Success("EmersonEI, Write_InitiateMotionCommand for Number %d with value %d", number, value);
    return 0;
}

namespace {
void CommandText(int type, int parameter, char* text, size_t size) {
    static constexpr const char* kPlain[] = {"NoCommand", "HomeInitiate", nullptr, "Stop",
                                             nullptr,     "StopJogging",  "Jog+",  "Jog-",
                                             "Jog+Fast",  "Jog-Fast"};
    static constexpr const char* kJog[] = {"StartJogging with Jog+", "StartJogging with Jog+Fast",
                                           "StartJogging with Jog-", "StartJogging with Jog-Fast"};
    if (type == 2)
        std::snprintf(text, size, "IndexInitiate for Index %d", parameter);
    else if (type == 4)
        std::snprintf(text, size, "%s", parameter >= 0 && parameter <= 3 ? kJog[parameter] : "");
    else
        std::snprintf(text, size, "%s", type >= 0 && type <= 9 ? kPlain[type] : "");
}
}  // namespace

uint16_t EmersonEI::Read_MotionCommand(int number, int* type, int* parameter) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (number < 0 || number > 7) return Refuse("Read_MotionCommand");
    if (uint16_t st = Read("Read_MotionCommand", Table::Holding,
                           static_cast<uint16_t>(1306 + 5 * number), 2))
        return st;
    *type = words_[0];
    *parameter = words_[1] & 0xFF;
    char text[40];
    CommandText(*type, *parameter, text, sizeof text);
    Success("EmersonEI, Read_MotionCommand for Number %d: %s", number, text);
    return 0;
}

uint16_t EmersonEI::Write_MotionCommand(int number, int type, int parameter) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (number < 0 || number > 7 || (type == IndexInitiate && (parameter < 0 || parameter > 15)) ||
        (type == StartJogging && (parameter < 0 || parameter > 3)))
        return Refuse("Write_MotionCommand");
    words_[0] = static_cast<uint16_t>(type);
    words_[1] = static_cast<uint16_t>(parameter & 0xFF);
    if (uint16_t st =
                WriteWords("Write_MotionCommand", static_cast<uint16_t>(1306 + 5 * number), 2))
        return st;
    char text[40];
    CommandText(type, parameter, text, sizeof text);
    Success("EmersonEI, Write_MotionCommand for Number %d: %s", number, text);
    return 0;
}

uint16_t EmersonEI::Read_UserDefinedRegister1(uint16_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_UserDefinedRegister1", Table::Holding, 9403, 1)) return st;
    const uint16_t v = *value = words_[0];
    Success("EmersonEI, Read_UserDefinedRegister1: SWRevision = %d", v & 0xF);
    Success("EmersonEI, Read_UserDefinedRegister1: HWCustomMotorProgrammed = %d", (v >> 4) & 1);
    Success("EmersonEI, Read_UserDefinedRegister1: HWOperationParameterProgrammed = %d",
            (v >> 5) & 1);
    Success("EmersonEI, Read_UserDefinedRegister1: HWHomePerformed = %d", (v >> 6) & 1);
    Success("EmersonEI, Read_UserDefinedRegister1: Reserved1 = %d", v >> 7);
    return 0;
}

uint16_t EmersonEI::Write_UserDefinedRegister1(uint16_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = value;
    if (uint16_t st = WriteWords("Write_UserDefinedRegister1", 9403, 1)) return st;
    Success("EmersonEI, Write_UserDefinedRegister1: SWRevision = %d", value & 0xF);
    Success("EmersonEI, Write_UserDefinedRegister1: HWCustomMotorProgrammed = %d",
            (value >> 4) & 1);
    Success("EmersonEI, Write_UserDefinedRegister1: HWOperationParametersProgrammed= %d",
            (value >> 5) & 1);
    Success("EmersonEI, Write_UserDefinedRegister1: HWHomePerformed = %d", (value >> 6) & 1);
    return 0;
}

// --- the remaining parameters, mostly reached by the diagnostics page ---------------------

namespace {

constexpr const char* kReferenceNames[] = {"SENSOR", "MARKER", "SENSOR+MARKER"};
constexpr const char* kIndexTypeNames[] = {"INCREMENTAL", "ABSOLUTE", "REGISTRATION", "ROTARY_PLUS",
                                           "ROTARY_MINUS"};
constexpr const char* kControlNames[] = {
        "Sensor1",         "Sensor2",   "TorqueLevel1",        "TorqueLevel2",
        "InfiniteIndex",   "ChainStop", "ChainStartNextIndex", "ChainWaitForRunNextIndexInput",
        "CalculatedOffset"};

uint16_t IndexRegister(int base, int index) { return static_cast<uint16_t>(base + 25 * index); }

}  // namespace

uint16_t EmersonEI::ReadBit(const char* name, Table table, uint16_t reg, uint8_t* on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, table, reg, 1)) return st;
    *on = table == Table::Holding ? (words_[0] & 0xFF) != 0 : bits_[0] & 1;
    Success("EmersonEI, %s: %d", name, *on);
    return 0;
}

uint16_t EmersonEI::WriteRegisterFlag(const char* name, uint16_t reg, uint8_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = value;
    if (uint16_t st = WriteWords(name, reg, 1)) return st;
    Success("EmersonEI, %s: %d", name, value);
    return 0;
}

uint16_t EmersonEI::WriteCoilLogged(const char* name, uint16_t reg, uint8_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = WriteCoil(name, reg, value)) return st;
    Success("EmersonEI, %s: %d", name, value);
    return 0;
}

uint16_t EmersonEI::ReadWord(const char* name, Table table, uint16_t reg, uint16_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, table, reg, 1)) return st;
    *value = words_[0];
    Success("EmersonEI, %s: %d", name, *value);
    return 0;
}

// max < 0: every value goes to the drive.
uint16_t EmersonEI::WriteWord(const char* name, uint16_t reg, uint16_t value, int max) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (max >= 0 && value > max) return Refuse(name);
    words_[0] = value;
    if (uint16_t st = WriteWords(name, reg, 1)) return st;
    Success("EmersonEI, %s: %d", name, value);
    return 0;
}

uint16_t EmersonEI::ReadFixed(const char* name, Table table, uint16_t reg, bool isSigned, double k,
                              int precision, double* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, table, reg, 1)) return st;
    const double raw = isSigned ? static_cast<double>(static_cast<int16_t>(words_[0]))
                                : static_cast<double>(words_[0]);
    *value = raw * k;
    Success("EmersonEI, %s: %.*lf", name, precision, *value);
    return 0;
}

uint16_t EmersonEI::WriteFixed(const char* name, uint16_t reg, double k, double value, double low,
                               double high, int precision) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!(value >= low && value <= high)) return Refuse(name);
    // Times the factor's whole reciprocal (10, 100, 100000) as the decimal points scale:
    // divided by the inexact 0.1, 2.3 would go out as 22.
    words_[0] = static_cast<uint16_t>(static_cast<int32_t>(value * std::round(1.0 / k)));
    if (uint16_t st = WriteWords(name, reg, 1)) return st;
    Success("EmersonEI, %s: %.*lf", name, precision, value);
    return 0;
}

uint16_t EmersonEI::Read32(const char* name, Table table, uint16_t reg, uint8_t decimals,
                           bool isSigned, double* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = ReadScaled32(name, table, reg, decimals, isSigned, value)) return st;
    Success("EmersonEI, %s: %.4lf", name, *value);
    return 0;
}

uint16_t EmersonEI::Write32(const char* name, uint16_t reg, uint8_t decimals, double value,
                            double low, double high) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = WriteScaled32(name, reg, decimals, value, low, high)) return st;
    Success("EmersonEI, %s: %.4lf", name, value);
    return 0;
}

uint16_t EmersonEI::ReadDirection(const char* name, uint16_t reg, uint8_t* clockwise) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, Table::Holding, reg, 1)) return st;
    *clockwise = static_cast<uint8_t>(words_[0] & 0xFF);
    Success("EmersonEI, %s: %s", name, *clockwise ? "CW" : "CCW");
    return 0;
}

uint16_t EmersonEI::WriteDirection(const char* name, uint16_t reg, uint8_t clockwise) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = clockwise;
    if (uint16_t st = WriteWords(name, reg, 1)) return st;
    Success("EmersonEI, %s: %s", name, clockwise ? "CW" : "CCW");
    return 0;
}

uint16_t EmersonEI::ReadText(const char* name, uint16_t reg, int count, char* text, bool always) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, Table::Holding, reg, static_cast<uint16_t>(count / 2))) return st;
    RegistersToString(words_, text, count);
    text[count] = '\0';
    if (always && verbose_ != 0)
        Line("EmersonEI, %s: %s", name, text);
    else
        Success("EmersonEI, %s: %s", name, text);
    return 0;
}

uint16_t EmersonEI::WriteText(const char* name, uint16_t reg, int count, const char* text) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char field[24] = {};  // the longest text field; unused characters go as NUL
    std::memcpy(field, text, std::min(std::strlen(text), static_cast<size_t>(count)));
    StringToRegisters(field, count, words_);
    if (uint16_t st = WriteWords(name, reg, static_cast<uint16_t>(count / 2))) return st;
    Success("EmersonEI, %s: %.*s", name, count, field);
    return 0;
}

void EmersonEI::BitmapLine(const char* name, uint32_t bits) {
    if (verbose_ != 3) return;
    std::string text = std::string("EmersonEI, ") + name + ": ";
    for (int b = 0; b < kFunctionCount; ++b)
        if (bits & (1u << b)) {
            text += kFunctionNames[b];
            if (b < 8) text += ",";
        }
    Line("%s", text.c_str());
}

uint16_t EmersonEI::ReadBitmap(const char* name, Table table, uint16_t reg, uint32_t* bits) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, table, reg, 2)) return st;
    *bits = words_[0] | (static_cast<uint32_t>(words_[1]) << 16);  // low word first
    BitmapLine(name, *bits);
    return 0;
}

uint16_t EmersonEI::WriteBitmap(const char* name, uint16_t reg, uint32_t bits) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = static_cast<uint16_t>(bits & 0xFFFF);
    words_[1] = static_cast<uint16_t>(bits >> 16);
    if (uint16_t st = WriteWords(name, reg, 2)) return st;
    BitmapLine(name, bits);
    return 0;
}

// Names the index operation ("Read_Index3Dwell"); 14 when the index is not one of 0..15.
uint16_t EmersonEI::IndexOp(const char* kind, bool read, int index, char* name, size_t size) {
    std::snprintf(name, size, "%s_Index%d%s", read ? "Read" : "Write", index, kind);
    return index < 0 || index > 15 ? Refuse(name) : 0;
}

uint16_t EmersonEI::Read_WarmstartExecute(uint8_t* on) {
    return ReadBit("Read_WarmstartExecute", Table::Coil, 1001, on);
}
uint16_t EmersonEI::Write_WarmstartExecute(uint8_t value) {
    return WriteCoilLogged("Write_WarmstartExecute", 1001, value);
}
uint16_t EmersonEI::Read_WriteRAMtoNVM(uint8_t* on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Transport failures carry the drive's doubled name.
    if (uint16_t st = Read("Read_Read_WriteRAMtoNVM", Table::Coil, 1002, 1)) return st;
    *on = bits_[0] & 1;
    Success("EmersonEI, Read_WriteRAMtoNVM: %d", *on);
    return 0;
}
uint16_t EmersonEI::Write_WriteRAMtoNVM(uint8_t value) {
    return WriteCoilLogged("Write_WriteRAMtoNVM", 1002, value);
}
uint16_t EmersonEI::Read_ReadNVMtoRAM(uint8_t* on) {
    return ReadBit("Read_ReadNVMtoRAM", Table::Coil, 1003, on);
}
uint16_t EmersonEI::Read_StopAllMotion(uint8_t* on) {
    return ReadBit("Read_StopAllMotion", Table::Coil, 1151, on);
}
uint16_t EmersonEI::Write_StopAllMotion(uint8_t value) {
    return WriteCoilLogged("Write_StopAllMotion", 1151, value);
}

uint16_t EmersonEI::Read_UserUnitRev(double* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_UserUnitRev", Table::Holding, 1021, 1)) return st;
    *value = words_[0] / Power(unitDp_);
    Success("EmersonEI, Read_UserUnitRev: %.4lf", *value);
    return 0;
}
uint16_t EmersonEI::Write_UserUnitRev(double value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const double scaled = value * Power(unitDp_);
    // A negative number would wrap into a large one in the unsigned register.
    if (!(scaled >= 0 && scaled <= 65535.0)) return Refuse("Write_UserUnitRev");
    words_[0] = static_cast<uint16_t>(static_cast<int32_t>(scaled));
    if (uint16_t st = WriteWords("Write_UserUnitRev", 1021, 1)) return st;
    Success("EmersonEI, Write_UserUnitRev: %.4lf", value);
    return 0;
}
uint16_t EmersonEI::Read_RolloverEnable(uint8_t* on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_RolloverEnable", Table::Holding, 1028, 1)) return st;
    *on = words_[0] != 0;
    Success("EmersonEI, Read_RollOverEnable: %d", *on);
    return 0;
}

uint16_t EmersonEI::Read_HomeReference(int* reference) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_HomeReference", Table::Holding, 1101, 1)) return st;
    *reference = words_[0] & 0xFF;
    Success("EmersonEI, Read_HomeReference: %s",
            *reference <= 2 ? kReferenceNames[*reference] : "UNKNOWN");
    return 0;
}
uint16_t EmersonEI::Write_HomeReference(int reference) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = static_cast<uint8_t>(reference);
    if (uint16_t st = WriteWords("Write_HomeReference", 1101, 1)) return st;
    if (reference >= 0 && reference <= 2)
        Success("EmersonEI, Write_HomeReference: %s", kReferenceNames[reference]);
    return 0;
}
uint16_t EmersonEI::Read_HomeVelocity(double* value) {
    return Read32("Read_HomeVelocity", Table::Holding, 1102, velocityDp_, true, value);
}
uint16_t EmersonEI::Write_HomeVelocity(double value) {
    return Write32("Write_HomeVelocity", 1102, velocityDp_, value, kI32Min, kI32Max);
}
uint16_t EmersonEI::Read_HomeDeceleration(double* value) {
    return Read32("Read_HomeDeceleration", Table::Holding, 1106, accelDp_, true, value);
}
uint16_t EmersonEI::Write_HomeDeceleration(double value) {
    return Write32("Write_HomeDeceleration", 1106, accelDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_EndOfHomePosition(double* value) {
    return Read32("Read_EndOfHomePosition", Table::Holding, 1108, unitDp_, true, value);
}
uint16_t EmersonEI::Write_EndOfHomePosition(double value) {
    return Write32("Write_EndOfHomePosition", 1108, unitDp_, value, kI32Min, kI32Max);
}
uint16_t EmersonEI::Read_HomeOffsetEnable(uint8_t* on) {
    return ReadBit("Read_HomeOffsetEnable", Table::Holding, 1112, on);
}
uint16_t EmersonEI::Write_HomeOffsetEnable(uint8_t value) {
    return WriteRegisterFlag("Write_HomeOffsetEnable", 1112, value);
}
uint16_t EmersonEI::Read_HomeLimitDistance(double* value) {
    return Read32("Read_HomeLimitDistance", Table::Holding, 1113, unitDp_, false, value);
}
uint16_t EmersonEI::Write_HomeLimitDistance(double value) {
    return Write32("Write_HomeLimitDistance", 1113, unitDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_HomeLimitDistanceEnable(uint8_t* on) {
    return ReadBit("Read_HomeLimitDistanceEnable", Table::Holding, 1115, on);
}
uint16_t EmersonEI::Write_HomeLimitDistanceEnable(uint8_t value) {
    return WriteRegisterFlag("Write_HomeLimitDistanceEnable", 1115, value);
}
uint16_t EmersonEI::Read_BackoffSensorBeforeHoming(uint8_t* on) {
    return ReadBit("Read_BackoffSensorBeforeHoming", Table::Holding, 1116, on);
}
uint16_t EmersonEI::Write_BackoffSensorBeforeHoming(uint8_t value) {
    return WriteRegisterFlag("Write_BackoffSensorBeforeHoming", 1116, value);
}

uint16_t EmersonEI::Read_JogVelocity(double* value) {
    return Read32("Read_JogVelocity", Table::Holding, 1151, velocityDp_, false, value);
}
uint16_t EmersonEI::Write_JogVelocity(double value) {
    return Write32("Write_JogVelocity", 1151, velocityDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_JogDeceleration(double* value) {
    return Read32("Read_JogDeceleration", Table::Holding, 1157, accelDp_, false, value);
}
uint16_t EmersonEI::Write_JogDeceleration(double value) {
    return Write32("Write_JogDeceleration", 1157, accelDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_StopDeceleration(double* value) {
    return Read32("Read_StopDeceleration", Table::Holding, 1201, accelDp_, false, value);
}
uint16_t EmersonEI::Write_StopDeceleration(double value) {
    return Write32("Write_StopDeceleration", 1201, accelDp_, value, 0, kI32Max);
}

uint16_t EmersonEI::Read_CustomMotorFlag(uint16_t* value) {
    return ReadWord("Read_CustomMotorFlag", Table::Holding, 2003, value);
}
uint16_t EmersonEI::Write_CustomMotorFlag(uint16_t value) {
    return WriteWord("Write_CustomMotorFlag", 2003, value, -1);
}
uint16_t EmersonEI::Read_InertiaRatio(double* value) {
    return ReadFixed("Read_InertiaRatio", Table::Holding, 2021, false, 0.1, 1, value);
}
uint16_t EmersonEI::Write_InertiaRatio(double value) {
    return WriteFixed("Write_InertiaRatio", 2021, 0.1, value, 0, 50, 1);
}
uint16_t EmersonEI::Read_Response(uint16_t* value) {
    return ReadWord("Read_Response", Table::Holding, 2024, value);
}
uint16_t EmersonEI::Write_Response(uint16_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (value > 500) return Refuse("WriteResponse");  // the drive tool's name for the refusal
    return WriteWord("Write_Response", 2024, value, -1);
}
uint16_t EmersonEI::Read_FollowingErrorEnable(uint8_t* on) {
    return ReadBit("Read_FollowingErrorEnable", Table::Holding, 2031, on);
}
uint16_t EmersonEI::Write_FollowingErrorEnable(uint8_t value) {
    return WriteRegisterFlag("Write_FollowingErrorEnable", 2031, value);
}
uint16_t EmersonEI::Read_FollowingErrorLimit(double* value) {
    return Read32("Read_FollowingErrorLimit", Table::Holding, 2032, unitDp_, true, value);
}
uint16_t EmersonEI::Write_FollowingErrorLimit(double value) {
    return Write32("Write_FollowingErrorLimit", 2032, unitDp_, value, kI32Min, kI32Max);
}
uint16_t EmersonEI::Read_TorqueLimit(uint16_t* value) {
    return ReadWord("Read_TorqueLimit", Table::Holding, 2034, value);
}
uint16_t EmersonEI::Write_TorqueLimit(uint16_t value) {
    return WriteWord("Write_TorqueLimit", 2034, value, 300);
}
uint16_t EmersonEI::Read_PositiveDirection(uint8_t* clockwise) {
    return ReadDirection("Read_PositiveDirection", 2044, clockwise);
}
uint16_t EmersonEI::Write_PositiveDirection(uint8_t clockwise) {
    return WriteDirection("Write_PositiveDirection", 2044, clockwise);
}

uint16_t EmersonEI::Read_UserDefinedMotorName(char* name) {
    return ReadText("Read_UserDefinedMotorName", 2101, 12, name, false);
}
uint16_t EmersonEI::Write_UserDefinedMotorName(const char* name) {
    return WriteText("Write_UserDefinedMotorName", 2101, 12, name);
}
uint16_t EmersonEI::Read_MotorPoles(uint16_t* value) {
    return ReadWord("Read_MotorPoles", Table::Holding, 2107, value);
}
uint16_t EmersonEI::Write_MotorPoles(uint16_t value) {
    return WriteWord("Write_MotorPoles", 2107, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderLinesPerRevolution(uint16_t* value) {
    return ReadWord("Read_MotorEncoderLinesPerRevolution", Table::Holding, 2108, value);
}
uint16_t EmersonEI::Write_MotorEncoderLinesPerRevolution(uint16_t value) {
    return WriteWord("Write_MotorEncoderLinesPerRevolution", 2108, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderMarkerAngle(uint16_t* value) {
    return ReadWord("Read_MotorEncoderMarkerAngle", Table::Holding, 2109, value);
}
uint16_t EmersonEI::Write_MotorEncoderMarkerAngle(uint16_t value) {
    return WriteWord("Write_MotorEncoderMarkerAngle", 2109, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderUAngle(uint16_t* value) {
    return ReadWord("Read_MotorEncoderUAngle", Table::Holding, 2110, value);
}
uint16_t EmersonEI::Write_MotorEncoderUAngle(uint16_t value) {
    return WriteWord("Write_MotorEncoderUAngle", 2110, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderRefMotion(uint8_t* clockwise) {
    return ReadDirection("Read_MotorEncoderRefMotion", 2111, clockwise);
}
uint16_t EmersonEI::Write_MotorEncoderRefMotion(uint8_t clockwise) {
    return WriteDirection("Write_MotorEncoderRefMotion", 2111, clockwise);
}
uint16_t EmersonEI::Read_MotorInertia(double* value) {
    return ReadFixed("Read_MotorInertia", Table::Holding, 2112, false, 0.00001, 5, value);
}
uint16_t EmersonEI::Write_MotorInertia(double value) {
    return WriteFixed("Write_MotorInertia", 2112, 0.00001, value, 0.00001, 0.5, 5);
}
uint16_t EmersonEI::Read_MotorKE(double* value) {
    return ReadFixed("Read_MotorKE", Table::Holding, 2113, true, 0.1, 1, value);
}
uint16_t EmersonEI::Write_MotorKE(double value) {
    return WriteFixed("Write_MotorKE", 2113, 0.1, value, 5, 500, 1);
}
uint16_t EmersonEI::Read_MotorResistance(double* value) {
    return ReadFixed("Read_MotorResistance", Table::Holding, 2114, true, 0.01, 2, value);
}
uint16_t EmersonEI::Write_MotorResistance(double value) {
    return WriteFixed("Write_MotorResistance", 2114, 0.01, value, 0.1, 50, 2);
}
uint16_t EmersonEI::Read_MotorInductance(double* value) {
    return ReadFixed("Read_MotorInductance", Table::Holding, 2115, true, 0.1, 1, value);
}
uint16_t EmersonEI::Write_MotorInductance(double value) {
    return WriteFixed("Write_MotorInductance", 2115, 0.1, value, 1, 100, 1);
}
uint16_t EmersonEI::Read_MotorContinousCurrent(double* value) {
    return ReadFixed("Read_MotorContinousCurrent", Table::Holding, 2116, true, 0.01, 2, value);
}
uint16_t EmersonEI::Write_MotorContinousCurrent(double value) {
    return WriteFixed("Write_MotorContinousCurrent", 2116, 0.01, value, 1, 100, 2);
}
uint16_t EmersonEI::Read_MotorPeakCurrent(double* value) {
    return ReadFixed("Read_MotorPeakCurrent", Table::Holding, 2117, true, 0.01, 2, value);
}
uint16_t EmersonEI::Write_MotorPeakCurrent(double value) {
    return WriteFixed("Write_MotorPeakCurrent", 2117, 0.01, value, 1, 100, 2);
}
uint16_t EmersonEI::Read_MotorMaxOperatingSpeed(uint16_t* value) {
    return ReadWord("Read_MotorMaxOperatingSpeed", Table::Holding, 2118, value);
}
uint16_t EmersonEI::Write_MotorMaxOperatingSpeed(uint16_t value) {
    return WriteWord("Write_MotorMaxOperatingSpeed", 2118, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderLinesExponent(uint16_t* value) {
    return ReadWord("Read_MotorEncoderLinesExponent", Table::Holding, 2119, value);
}
uint16_t EmersonEI::Write_MotorEncoderLinesExponent(uint16_t value) {
    return WriteWord("Write_MotorEncoderLinesExponent", 2119, value, -1);
}
uint16_t EmersonEI::Read_MotorEncoderType(uint16_t* value) {
    return ReadWord("Read_MotorEncoderType", Table::Holding, 2120, value);
}
uint16_t EmersonEI::Write_MotorEncoderType(uint16_t value) {
    return WriteWord("Write_MotorEncoderType", 2120, value, -1);
}
uint16_t EmersonEI::Read_MotorVariableGain(uint16_t* value) {
    return ReadWord("Read_MotorVariableGain", Table::Holding, 2121, value);
}
uint16_t EmersonEI::Write_MotorVariableGain(uint16_t value) {
    return WriteWord("Write_MotorVariableGain", 2121, value, -1);
}
uint16_t EmersonEI::Read_InfiniteChaining(uint8_t* on) {
    return ReadBit("Read_InfiniteChaining", Table::Holding, 2601, on);
}
uint16_t EmersonEI::Write_InfiniteChaining(uint8_t value) {
    return WriteRegisterFlag("Write_InfiniteChaining", 2601, value);
}
uint16_t EmersonEI::Read_ProductSerialNumber(char* text) {
    return ReadText("Read_ProductSerialNumber", 9903, 16, text, true);
}
uint16_t EmersonEI::Read_PriveledgedKey(uint16_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_PriveledgedKey", Table::Holding, 9990, 1)) return st;
    *value = words_[0];  // the access code never reaches the log
    return 0;
}
uint16_t EmersonEI::Write_PriveledgedKey(uint16_t value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    words_[0] = value;
    return WriteWords("Write_PriveledgedKey", 9990, 1);
}

uint16_t EmersonEI::Read_VelocityFeedback(double* value) {
    return Read32("Read_VelocityFeedback", Table::InputRegister, 2021, velocityDp_, true, value);
}
uint16_t EmersonEI::Read_FollowingError(double* value) {
    return Read32("Read_FollowingError", Table::InputRegister, 2028, unitDp_, true, value);
}
uint16_t EmersonEI::Read_TorqueCommand(double* value) {
    return ReadFixed("Read_TorqueCommand", Table::InputRegister, 2034, true, 0.1, 1, value);
}

uint16_t EmersonEI::Read_IndexType(int* type, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Type", true, index, name, sizeof name)) return st;
    if (uint16_t st = Read(name, Table::Holding, IndexRegister(3001, index), 1)) return st;
    *type = words_[0];
    return 0;
}
uint16_t EmersonEI::Write_IndexType(int type, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Type", false, index, name, sizeof name)) return st;
    words_[0] = static_cast<uint16_t>(type);
    if (uint16_t st = WriteWords(name, IndexRegister(3001, index), 1)) return st;
    if (type >= 0 && type <= 4) Success("EmersonEI, %s: %s", name, kIndexTypeNames[type]);
    return 0;
}
uint16_t EmersonEI::Read_IndexAcceleration(double* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Acceleration", true, index, name, sizeof name)) return st;
    return Read32(name, Table::Holding, IndexRegister(3006, index), accelDp_, false, value);
}
uint16_t EmersonEI::Write_IndexAcceleration(double value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Acceleration", false, index, name, sizeof name)) return st;
    return Write32(name, IndexRegister(3006, index), accelDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_IndexDeceleration(double* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Deceleration", true, index, name, sizeof name)) return st;
    return Read32(name, Table::Holding, IndexRegister(3008, index), accelDp_, false, value);
}
uint16_t EmersonEI::Write_IndexDeceleration(double value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Deceleration", false, index, name, sizeof name)) return st;
    return Write32(name, IndexRegister(3008, index), accelDp_, value, 0, kI32Max);
}
uint16_t EmersonEI::Read_IndexDwell(uint16_t* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Dwell", true, index, name, sizeof name)) return st;
    return ReadWord(name, Table::Holding, IndexRegister(3012, index), value);
}
uint16_t EmersonEI::Write_IndexDwell(uint16_t value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Dwell", false, index, name, sizeof name)) return st;
    return WriteWord(name, IndexRegister(3012, index), value, -1);
}
uint16_t EmersonEI::Read_IndexCount(uint16_t* value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Count", true, index, name, sizeof name)) return st;
    return ReadWord(name, Table::Holding, IndexRegister(3013, index), value);
}
uint16_t EmersonEI::Write_IndexCount(uint16_t value, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Count", false, index, name, sizeof name)) return st;
    return WriteWord(name, IndexRegister(3013, index), value, -1);
}

namespace {
std::string ControlText(uint16_t bits) {
    std::string text;
    for (int b = 0; b < 9; ++b)
        if (bits & (1u << b)) {
            text += kControlNames[b];
            if (b < 8) text += ",";
        }
    return text;
}
}  // namespace

uint16_t EmersonEI::Read_IndexControl(uint16_t* bits, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Control", true, index, name, sizeof name)) return st;
    if (uint16_t st = Read(name, Table::Holding, IndexRegister(3014, index), 1)) return st;
    *bits = words_[0];
    Success("EmersonEI, %s: %s", name, ControlText(*bits).c_str());
    return 0;
}
uint16_t EmersonEI::Write_IndexControl(uint16_t bits, int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    char name[40];
    if (uint16_t st = IndexOp("Control", false, index, name, sizeof name)) return st;
    words_[0] = bits;
    if (uint16_t st = WriteWords(name, IndexRegister(3014, index), 1)) return st;
    Success("EmersonEI, %s: %s", name, ControlText(bits).c_str());
    return 0;
}

uint16_t EmersonEI::Read_InputFunctionActiveOffBitmap(uint32_t* bits) {
    return ReadBitmap("Read_InputFunctionActiveOffBitmap", Table::Holding, 301, bits);
}
uint16_t EmersonEI::Write_InputFunctionActiveOffBitmap(uint32_t bits) {
    return WriteBitmap("Write_InputFunctionActiveOffBitmap", 301, bits);
}
uint16_t EmersonEI::Read_InputFunctionAlwaysActiveBitmap(uint32_t* bits) {
    return ReadBitmap("Read_InputFunctionAlwaysActiveBitmap", Table::Holding, 401, bits);
}
uint16_t EmersonEI::Write_InputFunctionAlwaysActiveBitmap(uint32_t bits) {
    return WriteBitmap("Write_InputFunctionAlwaysActiveBitmap", 401, bits);
}

uint16_t EmersonEI::Read_InputFunctionMapping(int function, uint8_t* line) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Only the named functions exist on the drive.
    if (function < 0 || function >= kFunctionCount) return Refuse("Read_InputFunctionMapping");
    if (uint16_t st = Read("Read_InputFunctionMapping", Table::Holding,
                           static_cast<uint16_t>(201 + function), 1))
        return st;
    *line = static_cast<uint8_t>(words_[0] & 0xFF);
    if (*line == 0)
        Success("EmersonEI, Read_InputFunctionMapping for %s: Unmapped", kFunctionNames[function]);
    else
        Success("EmersonEI, Read_InputFunctionMapping for %s: %d",
                function == 3 ? "HomeInitate" : kFunctionNames[function], *line);
    return 0;
}
uint16_t EmersonEI::Write_InputFunctionMapping(int function, uint8_t line) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (function < 0 || function >= kFunctionCount || line > 12)
        return Refuse("Write_InputFunctionMapping");
    words_[0] = line;
    if (uint16_t st =
                WriteWords("Write_InputFunctionMapping", static_cast<uint16_t>(201 + function), 1))
        return st;
    if (line == 0)
        Success("EmersonEI, Write_InputFunctionMapping for %s: Unmapped", kFunctionNames[function]);
    else
        Success("EmersonEI, Write_InputFunctionMapping for %s: %d",
                function == 3 ? "HomeInitate" : kFunctionNames[function], line);
    return 0;
}

uint16_t EmersonEI::Read_InputLineDebounceTime(int line, double* milliseconds) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (line < 0 || line > 12) return Refuse("Read_InputLineDebounceTime");
    if (uint16_t st = Read("Read_InputLineDebounceTime ", Table::Holding,
                           static_cast<uint16_t>(111 + line), 1))
        return st;
    *milliseconds = words_[0] * 0.1;
    Success("EmersonEI, Read_InputLineDebounceTime for InputLine %d: %.1lf", line, *milliseconds);
    return 0;
}
uint16_t EmersonEI::Write_InputLineDebounceTime(int line, double milliseconds) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (line < 0 || line > 12 || !(milliseconds >= 0 && milliseconds <= 2000))
        return Refuse("Write_InputLineDebounceTime");
    words_[0] = static_cast<uint16_t>(static_cast<int32_t>(milliseconds * 10.0));
    if (uint16_t st =
                WriteWords("Write_InputLineDebounceTime ", static_cast<uint16_t>(111 + line), 1))
        return st;
    Success("EmersonEI, Write_InputLineDebounceTime for InputLine %d: %.1lf", line, milliseconds);
    return 0;
}
