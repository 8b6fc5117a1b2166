#pragma once
// Typed access to the parameters of an Emerson EI203 positioning servo drive, a Modbus RTU
// slave on its own COM port. Every operation returns the master's 16-bit status (0 success,
// 14 for an argument the operation refuses without sending anything).
#include <atomic>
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
    uint16_t Read_WarmstartExecute(uint8_t* on);
    uint16_t Write_WarmstartExecute(uint8_t value);
    uint16_t Read_WriteRAMtoNVM(uint8_t* on);
    uint16_t Write_WriteRAMtoNVM(uint8_t value);
    uint16_t Read_ReadNVMtoRAM(uint8_t* on);
    uint16_t Read_StopAllMotion(uint8_t* on);
    uint16_t Write_StopAllMotion(uint8_t value);

    uint16_t Read_UserUnitDecimalPoint(uint8_t* value);
    uint16_t Write_UserUnitDecimalPoint(uint8_t value);
    uint16_t Read_UserVelocityDecimalPoint(uint8_t* value);
    uint16_t Write_UserVelocityDecimalPoint(uint8_t value);
    uint16_t Read_UserAccelDecimalPoint(uint8_t* value);
    uint16_t Write_UserAccelDecimalPoint(uint8_t value);

    uint16_t Read_UserUnitRev(double* value);
    uint16_t Write_UserUnitRev(double value);
    uint16_t Read_RolloverEnable(uint8_t* on);

    uint16_t Read_HomeReference(int* reference);  // 0 SENSOR, 1 MARKER, 2 SENSOR+MARKER
    uint16_t Write_HomeReference(int reference);
    uint16_t Read_HomeVelocity(double* value);
    uint16_t Write_HomeVelocity(double value);
    uint16_t Read_HomeAcceleration(double* value);
    uint16_t Write_HomeAcceleration(double value);
    uint16_t Read_HomeOffset(double* value);
    uint16_t Write_HomeOffset(double value);
    uint16_t Read_HomeDeceleration(double* value);
    uint16_t Write_HomeDeceleration(double value);
    uint16_t Read_EndOfHomePosition(double* value);
    uint16_t Write_EndOfHomePosition(double value);
    uint16_t Read_HomeOffsetEnable(uint8_t* on);
    uint16_t Write_HomeOffsetEnable(uint8_t value);
    uint16_t Read_HomeLimitDistance(double* value);
    uint16_t Write_HomeLimitDistance(double value);
    uint16_t Read_HomeLimitDistanceEnable(uint8_t* on);
    uint16_t Write_HomeLimitDistanceEnable(uint8_t value);
    uint16_t Read_BackoffSensorBeforeHoming(uint8_t* on);
    uint16_t Write_BackoffSensorBeforeHoming(uint8_t value);

    uint16_t Read_JogVelocity(double* value);
    uint16_t Write_JogVelocity(double value);
    uint16_t Read_JogAcceleration(double* value);
    uint16_t Write_JogAcceleration(double value);
    uint16_t Read_JogDeceleration(double* value);
    uint16_t Write_JogDeceleration(double value);
    uint16_t Read_StopDeceleration(double* value);
    uint16_t Write_StopDeceleration(double value);

    uint16_t Read_CustomMotorFlag(uint16_t* value);
    uint16_t Write_CustomMotorFlag(uint16_t value);
    uint16_t Read_InertiaRatio(double* value);
    uint16_t Write_InertiaRatio(double value);
    uint16_t Read_Response(uint16_t* value);
    uint16_t Write_Response(uint16_t value);
    uint16_t Read_FollowingErrorEnable(uint8_t* on);
    uint16_t Write_FollowingErrorEnable(uint8_t value);
    uint16_t Read_FollowingErrorLimit(double* value);
    uint16_t Write_FollowingErrorLimit(double value);
    uint16_t Read_TorqueLimit(uint16_t* value);
    uint16_t Write_TorqueLimit(uint16_t value);
    uint16_t Read_PositiveDirection(uint8_t* clockwise);
    uint16_t Write_PositiveDirection(uint8_t clockwise);

    uint16_t Read_UserDefinedMotorName(char* name);  // 13 characters
    uint16_t Write_UserDefinedMotorName(const char* name);
    uint16_t Read_MotorPoles(uint16_t* value);
    uint16_t Write_MotorPoles(uint16_t value);
    uint16_t Read_MotorEncoderLinesPerRevolution(uint16_t* value);
    uint16_t Write_MotorEncoderLinesPerRevolution(uint16_t value);
    uint16_t Read_MotorEncoderMarkerAngle(uint16_t* value);
    uint16_t Write_MotorEncoderMarkerAngle(uint16_t value);
    uint16_t Read_MotorEncoderUAngle(uint16_t* value);
    uint16_t Write_MotorEncoderUAngle(uint16_t value);
    uint16_t Read_MotorEncoderRefMotion(uint8_t* clockwise);
    uint16_t Write_MotorEncoderRefMotion(uint8_t clockwise);
    uint16_t Read_MotorInertia(double* value);
    uint16_t Write_MotorInertia(double value);
    uint16_t Read_MotorKE(double* value);
    uint16_t Write_MotorKE(double value);
    uint16_t Read_MotorResistance(double* value);
    uint16_t Write_MotorResistance(double value);
    uint16_t Read_MotorInductance(double* value);
    uint16_t Write_MotorInductance(double value);
    uint16_t Read_MotorContinousCurrent(double* value);
    uint16_t Write_MotorContinousCurrent(double value);
    uint16_t Read_MotorPeakCurrent(double* value);
    uint16_t Write_MotorPeakCurrent(double value);
    uint16_t Read_MotorMaxOperatingSpeed(uint16_t* value);
    uint16_t Write_MotorMaxOperatingSpeed(uint16_t value);
    uint16_t Read_MotorEncoderLinesExponent(uint16_t* value);
    uint16_t Write_MotorEncoderLinesExponent(uint16_t value);
    uint16_t Read_MotorEncoderType(uint16_t* value);
    uint16_t Write_MotorEncoderType(uint16_t value);
    uint16_t Read_MotorVariableGain(uint16_t* value);
    uint16_t Write_MotorVariableGain(uint16_t value);
    uint16_t Read_InfiniteChaining(uint8_t* on);
    uint16_t Write_InfiniteChaining(uint8_t value);
    uint16_t Read_ProductSerialNumber(char* text);  // 17 characters
    uint16_t Read_PriveledgedKey(uint16_t* value);
    uint16_t Write_PriveledgedKey(uint16_t value);

    uint16_t Read_VelocityFeedback(double* value);
    uint16_t Read_PositionFeedback(double* value);
    uint16_t Read_FollowingError(double* value);
    uint16_t Read_TorqueCommand(double* value);

    uint16_t Read_IndexPosition(double* value, int index);
    uint16_t Write_IndexPosition(double value, int index);
    uint16_t Read_IndexVelocity(double* value, int index);
    uint16_t Write_IndexVelocity(double value, int index);
    uint16_t Read_IndexType(int* type, int index);
    uint16_t Write_IndexType(int type, int index);
    uint16_t Read_IndexAcceleration(double* value, int index);
    uint16_t Write_IndexAcceleration(double value, int index);
    uint16_t Read_IndexDeceleration(double* value, int index);
    uint16_t Write_IndexDeceleration(double value, int index);
    uint16_t Read_IndexDwell(uint16_t* value, int index);
    uint16_t Write_IndexDwell(uint16_t value, int index);
    uint16_t Read_IndexCount(uint16_t* value, int index);
    uint16_t Write_IndexCount(uint16_t value, int index);
    uint16_t Read_IndexControl(uint16_t* bits, int index);
    uint16_t Write_IndexControl(uint16_t bits, int index);

    uint16_t Read_InputFunctionStatusBitmap(uint32_t* bits);
    uint16_t Read_InputFunctionStatusArray(int function, uint8_t* active);
    uint16_t Read_InputFunctionActiveOffBitmap(uint32_t* bits);
    uint16_t Write_InputFunctionActiveOffBitmap(uint32_t bits);
    uint16_t Read_InputFunctionAlwaysActiveBitmap(uint32_t* bits);
    uint16_t Write_InputFunctionAlwaysActiveBitmap(uint32_t bits);
    uint16_t Read_InputFunctionMapping(int function, uint8_t* line);  // 0: unmapped
    uint16_t Write_InputFunctionMapping(int function, uint8_t line);
    uint16_t Read_InputLineDebounceTime(int line, double* milliseconds);
    uint16_t Write_InputLineDebounceTime(int line, double milliseconds);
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
    uint16_t ReadBit(const char* name, Table table, uint16_t reg, uint8_t* on);
    uint16_t WriteRegisterFlag(const char* name, uint16_t reg, uint8_t value);
    uint16_t WriteCoilLogged(const char* name, uint16_t reg, uint8_t value);
    uint16_t ReadWord(const char* name, Table table, uint16_t reg, uint16_t* value);
    uint16_t WriteWord(const char* name, uint16_t reg, uint16_t value, int max);
    uint16_t ReadFixed(const char* name, Table table, uint16_t reg, bool isSigned, double k,
                       int precision, double* value);
    uint16_t WriteFixed(const char* name, uint16_t reg, double k, double value, double low,
                        double high, int precision);
    uint16_t Read32(const char* name, Table table, uint16_t reg, uint8_t decimals, bool isSigned,
                    double* value);
    uint16_t Write32(const char* name, uint16_t reg, uint8_t decimals, double value, double low,
                     double high);
    uint16_t ReadDirection(const char* name, uint16_t reg, uint8_t* clockwise);
    uint16_t WriteDirection(const char* name, uint16_t reg, uint8_t clockwise);
    uint16_t ReadText(const char* name, uint16_t reg, int count, char* text, bool always);
    uint16_t WriteText(const char* name, uint16_t reg, int count, const char* text);
    uint16_t ReadBitmap(const char* name, Table table, uint16_t reg, uint32_t* bits);
    uint16_t WriteBitmap(const char* name, uint16_t reg, uint32_t bits);
    void BitmapLine(const char* name, uint32_t bits);
    uint16_t IndexOp(const char* kind, bool read, int index, char* name, size_t size);
    uint16_t ReadScaled32(const char* name, Table table, uint16_t reg, uint8_t decimals,
                          bool isSigned, double* value);
    uint16_t WriteScaled32(const char* name, uint16_t reg, uint8_t decimals, double value,
                           double low, double high);
    uint16_t ReadDecimalPoint(const char* name, uint16_t reg, std::atomic<uint8_t>* cache,
                              uint8_t* value);
    uint16_t WriteDecimalPoint(const char* name, uint16_t reg, std::atomic<uint8_t>* cache,
                               uint8_t value);

    std::recursive_mutex lock_;
    uint16_t* words_;
    uint8_t bits_[16] = {};
    uint8_t slave_;
    char line_[128] = {};
    // Read by every scaled call before it takes the lock, written under it.
    std::atomic<uint8_t> accelDp_{0}, unitDp_{0}, velocityDp_{0};
    std::atomic<int> verbose_{0};  // set by the pages while a worker logs
    LogCallback log_ = nullptr;
};
