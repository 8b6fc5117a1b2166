#pragma once
// One I2C device file bound to one slave address, and I2CConfig, the front end's parallel
// register bus behind a PCA9539 (data and control lines), a PCA9536 (strobe E) and the TMP112
// temperature sensor. A device path that names a Unix-domain socket is a bus served there:
// the address is bound with one record, then each transfer is one record.
#include <mutex>
#include <string>

class I2C {
public:
    I2C() = default;
    ~I2C();
    I2C(const I2C&) = delete;
    I2C& operator=(const I2C&) = delete;

    bool Init(int bus, int address);
    bool Write(unsigned char command);
    bool Write(unsigned char command, unsigned char byte0);
    bool Write(unsigned char command, unsigned char byte0, unsigned char byte1);
    bool ReadBytes(unsigned char command, unsigned char* data, unsigned char size);
    bool ReadRawBytes(unsigned char* data, unsigned char size);
    bool IsOpen() const { return file != 0; }
    void PrintErrno(const char* what);

    int file = 0;
    int i2cBus = 0;
    int i2cAddress = 0;
    unsigned char dataRead[3] = {};
    unsigned char dataWrite[3] = {};

private:
    bool Send(int count, const char* what);
    bool Receive(unsigned char* data, unsigned char size);
    bool socket_ = false;
};

class I2CConfig {
public:
    bool Init();
    void Write(unsigned char address, unsigned char data);
    void SetOperatingMode(int OperatingMode);
    void SetDiodeCount(int DiodeCount);
    void SetScanRate(int ScanRate);
    void SetExposureTime(int ExposureTime);
    static bool IsTestMode(int OperatingMode) { return (OperatingMode & 0x8000) != 0; }
    float GetTemperature();

    // The encodings, shared with tests.
    static unsigned LinePeriod(int rate);
    static unsigned char ModeByte(int mode);

    I2C i2c_pca9539_Control;
    I2C i2c_pca9536_Data;
    I2C i2c_tmp112_Temperature;

private:
    void WriteLocked(unsigned char address, unsigned char data);
    void Strobe();
    std::mutex mutex_;
};
