#pragma once
// The board vendor's embedded API as the tools use it: the library is loaded at run time and
// its functions taken by name, so a PC without the board still runs the tools. Every call
// answers 0 on success. Only the I2C and fan-count calls are described here.
#include <cstdint>
#include <string>

#include "platform/module/Module.h"

extern "C" {
using KEApiLibInitializeFn = int32_t (*)();
using KEApiLibUnInitializeFn = int32_t (*)();
using KEApiGetI2cBusCountFn = int32_t (*)(int32_t* count);
// Writes `writeLength` bytes to the device, then reads up to *readLength bytes.
using KEApiI2cXferFn = int32_t (*)(int32_t bus, int32_t address, const uint8_t* write,
                                   int32_t writeLength, uint8_t* read, int32_t* readLength);
// 0 when a device answers at the address.
using KEApiI2cProbeFn = int32_t (*)(int32_t bus, int32_t address, int32_t reserved, int32_t count);
using KEApiGetFanSensorCountFn = int32_t (*)(int32_t* count);
using KEApiGetFanSensorValueFn = int32_t (*)(int32_t sensor, int32_t* value);
}

namespace plat {

class Keapi {
public:
    Keapi() = default;
    ~Keapi() { Free(); }
    Keapi(const Keapi&) = delete;
    Keapi& operator=(const Keapi&) = delete;

    // Loads the library (a name like "keapi.dll" is looked up as the module loader does).
    bool Load(const std::string& name);
    // Takes every function by name; false when one is missing (the init call is taken by Load).
    bool LookUp();
    void Free();
    bool Loaded() const { return module_ != nullptr; }

    KEApiLibInitializeFn LibInitialize = nullptr;
    KEApiLibUnInitializeFn LibUnInitialize = nullptr;
    KEApiGetI2cBusCountFn GetI2cBusCount = nullptr;
    KEApiI2cXferFn I2cXfer = nullptr;
    KEApiI2cProbeFn I2cProbe = nullptr;
    KEApiGetFanSensorCountFn GetFanSensorCount = nullptr;
    KEApiGetFanSensorValueFn GetFanSensorValue = nullptr;

private:
    HMODULE module_ = nullptr;
};

}  // namespace plat
