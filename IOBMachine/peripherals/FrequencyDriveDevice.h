#pragma once
// The conveyor's variable-frequency drive as a Modbus RTU slave, and its two models. Every
// operation that talks to the drive holds the device lock for its whole duration and
// returns the Modbus status (14 for an argument it refuses); outputs change only on success.
#include <atomic>
#include <cstdint>
#include <map>

#include "IOBMachine/peripherals/SerialModbus.h"

class FrequencyDriveDevice : public SerialModbus {
public:
    FrequencyDriveDevice() = default;
    ~FrequencyDriveDevice() override = default;

    virtual bool Connect(uint16_t* status);
    virtual uint16_t ReadStatus(int* status);
    virtual uint16_t WriteFrequencyReference(double hz) = 0;
    virtual uint16_t ReadFrequencyReference(double* hz) = 0;
    virtual uint16_t CheckMinimumOperatingFrequency(bool* ok, double* hz);
    virtual uint16_t WriteMinimumOperatingFrequency(double hz) = 0;
    virtual uint16_t WriteDefaultMinimumOperatingFrequency() = 0;
    virtual uint16_t ReadMinimumOperatingFrequency(double* hz);
    virtual uint16_t ReadMaximumOperatingFrequency(double* hz);
    virtual uint16_t ReadMonitor() = 0;
    virtual double GetOutputFrequency() = 0;
    virtual double GetOutputCurrent() { return outputCurrent_ / 10.0; }
    virtual uint16_t ReadRotation(int* value);
    virtual uint16_t SetRotationForward();
    virtual uint16_t SetRotationReverse();
    virtual uint16_t ReadRampTimes();
    virtual double GetAccelerationTime() { return accelerationTime_; }
    virtual double GetDecelerationTime() { return decelerationTime_; }
    virtual uint16_t WriteAccelerationTime(double s);
    virtual uint16_t WriteDecelerationTime(double s);
    virtual uint16_t Reserved1() { return 0; }
    virtual uint16_t ReadMaximumFrequency(uint16_t* hz) = 0;
    virtual uint16_t ReadFrequencySource(int* source);
    virtual uint16_t WriteFrequencySource(int source);
    virtual uint16_t Run();
    virtual uint16_t Stop();
    virtual uint16_t Reserved2() { return 0; }
    virtual uint16_t ReadLastFaultCode(int* code);
    virtual uint16_t ResetFault();
    virtual uint32_t FaultCodeToEvent(int code) = 0;
    virtual void BuildFaultEventMap();

    void SetSlaveAddress(uint8_t address) { slave_ = address; }
    // The line settings and the slave for the next Connect, and closing the port, under
    // the device lock: other threads may be in an operation.
    void Configure(uint8_t port, uint8_t slave, uint32_t baudRate, uint8_t parity,
                   uint8_t stopBits);
    bool Disconnect();
    uint8_t GetSlaveAddress() const { return slave_; }
    int GetDirection() const { return direction_; }
    // Largest number of 500 ms waits for the parameter-store coil before giving up.
    void SetCoilWaitLimit(int waits) { coilWaitLimit_ = waits; }

protected:
    // Registers of a model (1-based, as the master functions take them).
    struct RegisterMap {
        uint16_t minimumFrequency;  // FC3 read (two words for the WJ200, one for the DF51)
        uint16_t maximumOperatingFrequency;
        uint16_t rampTimes;
        uint16_t frequencySource;
        double scale;  // 100 for the WJ200, 10 for the DF51
        bool wide;     // frequencies in two registers
    };
    virtual const RegisterMap& Map() const = 0;

    uint16_t ReadRegister(uint16_t reg, int* value);
    uint16_t ReadValue(uint16_t reg, bool wide, double scale, double* value);
    uint16_t WriteWide(uint16_t reg, double value, double scale);
    uint16_t WaitForStoreCoil();

    plat::CriticalSection deviceLock_;
    uint8_t slave_ = 0;
    std::atomic<double> outputFrequency_{0};
    std::atomic<double> outputCurrent_{0};
    std::atomic<int> direction_{0};
    std::atomic<double> accelerationTime_{0};
    std::atomic<double> decelerationTime_{0};
    std::map<int, uint32_t> faultMap_;
    int coilWaitLimit_ = 20;
};

class HitachiWJ200 : public FrequencyDriveDevice {
public:
    HitachiWJ200() { BuildFaultEventMap(); }
    uint16_t WriteFrequencyReference(double hz) override;
    uint16_t ReadFrequencyReference(double* hz) override;
    uint16_t WriteMinimumOperatingFrequency(double hz) override;
    uint16_t WriteDefaultMinimumOperatingFrequency() override;
    uint16_t ReadMonitor() override;
    double GetOutputFrequency() override { return outputFrequency_ / 100.0; }
    uint16_t ReadMaximumFrequency(uint16_t* hz) override;
    uint32_t FaultCodeToEvent(int) override { return 0; }
    void BuildFaultEventMap() override;

protected:
    const RegisterMap& Map() const override;

private:
    uint16_t WriteMinimum(uint16_t high, uint16_t low);
};

class MoellerDF51 : public FrequencyDriveDevice {
public:
    MoellerDF51() { BuildFaultEventMap(); }
    uint16_t WriteFrequencyReference(double hz) override;
    uint16_t ReadFrequencyReference(double* hz) override;
    uint16_t WriteMinimumOperatingFrequency(double hz) override;
    uint16_t WriteDefaultMinimumOperatingFrequency() override;
    uint16_t ReadMonitor() override;
    double GetOutputFrequency() override { return outputFrequency_ / 10.0; }
    uint16_t ReadMaximumFrequency(uint16_t* hz) override;
    uint32_t FaultCodeToEvent(int code) override;
    void BuildFaultEventMap() override;

protected:
    const RegisterMap& Map() const override;

private:
    uint16_t WriteMinimum(uint16_t value);
};
