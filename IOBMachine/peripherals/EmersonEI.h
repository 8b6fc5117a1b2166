#pragma once
// Typed access to the parameters of an Emerson EI203 positioning servo drive, a Modbus RTU
// slave on its own COM port. Every operation returns the master's 16-bit status (0 success,
// 14 for an argument the operation refuses without sending anything).
#include <cstdint>
#include <mutex>

#include "IOBMachine/peripherals/SerialModbus.h"

class EmersonEI : public SerialModbus {
public:
    using LogCallback = void (*)(const char* line);
    enum Mode { DISABLED, READY, FAULT, HOMING, INDEXING, JOGGING, DECELERATING };
    enum MotionType {
        NoCommand,
        HomeInitiate,
        IndexInitiate,
        StopCommand,
        StartJogging,
        StopJogging,
        JogPlusCommand,
        JogMinusCommand,
        JogPlusFast,
        JogMinusFast
    };
    enum InputFunction { HomeSensor = 4 };

    explicit EmersonEI(uint8_t slaveAddress);
    ~EmersonEI() override;
    EmersonEI(const EmersonEI&) = delete;
    EmersonEI& operator=(const EmersonEI&) = delete;

    LogCallback SetLogCallback(LogCallback callback);
    void SetVerbose(int level) { verbose_ = level; }
    int GetVerbose() const { return verbose_; }

    uint16_t Write_OperatingMode(int mode);
    uint16_t Read_ActualOperatingMode(int* mode);
    uint16_t Read_DriveEnableInputLineStatus(uint8_t* on);
    uint16_t Read_AxisName(char* name);  // 25 characters
    uint16_t Write_AxisName(const char* name);
    uint16_t Write_ClearFault(uint8_t value);

    uint16_t Read_UserUnitDecimalPoint(uint8_t* value);
    uint16_t Write_UserUnitDecimalPoint(uint8_t value);
    uint16_t Read_UserVelocityDecimalPoint(uint8_t* value);
    uint16_t Write_UserVelocityDecimalPoint(uint8_t value);
    uint16_t Read_UserAccelDecimalPoint(uint8_t* value);
    uint16_t Write_UserAccelDecimalPoint(uint8_t value);

    uint16_t Read_HomeAcceleration(double* value);
    uint16_t Write_HomeAcceleration(double value);
    uint16_t Read_HomeOffset(double* value);
    uint16_t Write_HomeOffset(double value);
    uint16_t Read_JogAcceleration(double* value);
    uint16_t Write_JogAcceleration(double value);
    uint16_t Read_PositionFeedback(double* value);

    uint16_t Read_IndexPosition(double* value, int index);
    uint16_t Write_IndexPosition(double value, int index);
    uint16_t Read_IndexVelocity(double* value, int index);
    uint16_t Write_IndexVelocity(double value, int index);

    uint16_t Read_InputFunctionStatusBitmap(uint32_t* bits);
    uint16_t Read_InputFunctionStatusArray(int function, uint8_t* active);
    uint16_t Read_InitiateMotionCommand(int number, uint8_t* on);
    uint16_t Write_InitiateMotionCommand(int number, uint8_t value);
    uint16_t Read_MotionCommand(int number, int* type, int* parameter);
    uint16_t Write_MotionCommand(int number, int type, int parameter);
    uint16_t Read_UserDefinedRegister1(uint16_t* value);
    uint16_t Write_UserDefinedRegister1(uint16_t value);

    // The name of an input function (0..20), null above.
    static const char* InputFunctionName(int function);

private:
    enum class Table { Coil, Input, Holding, InputRegister };
    uint16_t Read(const char* name, Table table, uint16_t reg, uint16_t count);
    uint16_t WriteWords(const char* name, uint16_t reg, uint16_t count);
    uint16_t WriteCoil(const char* name, uint16_t reg, uint8_t value);
    uint16_t Refuse(const char* name);
    uint16_t Fail(const char* name, uint16_t status);
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Success(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint16_t ReadScaled32(const char* name, Table table, uint16_t reg, uint8_t decimals,
                          bool isSigned, double* value);
    uint16_t WriteScaled32(const char* name, uint16_t reg, uint8_t decimals, double value,
                           double low, double high);
    uint16_t ReadDecimalPoint(const char* name, uint16_t reg, uint8_t* cache, uint8_t* value);
    uint16_t WriteDecimalPoint(const char* name, uint16_t reg, uint8_t* cache, uint8_t value);

    std::recursive_mutex lock_;
    uint16_t* words_;
    uint8_t bits_[16] = {};
    uint8_t slave_;
    char line_[128] = {};
    uint8_t accelDp_ = 0, unitDp_ = 0, velocityDp_ = 0;
    int verbose_ = 0;
    LogCallback log_ = nullptr;
};
