#include "IOBMachine/peripherals/EmersonEI.h"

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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_DriveEnableInputLineStatus", Table::Input, 1, 1)) return st;
    *on = bits_[0];
    Success("EmersonEI, Read_DriveEnableInputLineStatus: %d", *on);
    return 0;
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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = WriteCoil("Write_ClearFault", 1007, value)) return st;
    Success("EmersonEI, Write_ClearFault: %d", value);
    return 0;
}

uint16_t EmersonEI::ReadDecimalPoint(const char* name, uint16_t reg, uint8_t* cache,
                                     uint8_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read(name, Table::Holding, reg, 1)) return st;
    *value = *cache = static_cast<uint8_t>(words_[0] & 0xFF);
    Success("EmersonEI, %s: %d", name, *value);
    return 0;
}

uint16_t EmersonEI::WriteDecimalPoint(const char* name, uint16_t reg, uint8_t* cache,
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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st =
                ReadScaled32("Read_HomeAcceleration", Table::Holding, 1104, accelDp_, true, value))
        return st;
    Success("EmersonEI, Read_HomeAcceleration: %.4lf", *value);
    return 0;
}

uint16_t EmersonEI::Write_HomeAcceleration(double value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = WriteScaled32("Write_HomeAcceleration", 1104, accelDp_, value, 0, kI32Max))
        return st;
    Success("EmersonEI, Write_HomeAcceleration: %.4lf", value);
    return 0;
}

uint16_t EmersonEI::Read_HomeOffset(double* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = ReadScaled32("Read_HomeOffset", Table::Holding, 1110, unitDp_, true, value))
        return st;
    Success("EmersonEI, Read_HomeOffset: %.4lf", *value);
    return 0;
}

uint16_t EmersonEI::Write_HomeOffset(double value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = WriteScaled32("Write_HomeOffset", 1110, unitDp_, value, kI32Min, kI32Max))
        return st;
    Success("EmersonEI, Write_HomeOffset: %.4lf", value);
    return 0;
}

uint16_t EmersonEI::Read_JogAcceleration(double* value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st =
                ReadScaled32("Read_JogAcceleration", Table::Holding, 1155, accelDp_, false, value))
        return st;
    Success("EmersonEI, Read_JogAcceleration: %.4lf", *value);
    return 0;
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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = ReadScaled32("Read_PositionFeedback", Table::InputRegister, 2026, unitDp_,
                                   true, value))
        return st;
    Success("EmersonEI, Read_PositionFeedback: %.4lf", *value);
    return 0;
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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (uint16_t st = Read("Read_InputFunctionStatusBitmap", Table::InputRegister, 105, 2))
        return st;
    *bits = words_[0] | (static_cast<uint32_t>(words_[1]) << 16);  // low word first
    if (verbose_ == 3) {
        std::string text = "EmersonEI, Read_InputFunctionStatusBitmap: ";
        for (int b = 0; b < kFunctionCount; ++b)
            if (*bits & (1u << b)) {
                text += kFunctionNames[b];
                if (b < 8) text += ",";
            }
        Line("%s", text.c_str());
    }
    return 0;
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
