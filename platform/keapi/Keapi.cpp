#include "platform/keapi/Keapi.h"

namespace plat {

namespace {

template <class F>
bool Take(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

}  // namespace

bool Keapi::Load(const std::string& name) {
    Free();
    module_ = LoadLibrary(std::string_view(name));
    if (!module_) return false;
    Take(module_, "KEApiLibInitialize", LibInitialize);
    return true;
}

bool Keapi::LookUp() {
    if (!module_) return false;
    bool all = Take(module_, "KEApiLibUnInitialize", LibUnInitialize);
    all = Take(module_, "KEApiGetI2cBusCount", GetI2cBusCount) && all;
    all = Take(module_, "KEApiI2cXfer", I2cXfer) && all;
    all = Take(module_, "KEApiI2cProbe", I2cProbe) && all;
    all = Take(module_, "KEApiGetFanSensorCount", GetFanSensorCount) && all;
    Take(module_, "KEApiGetFanSensorValue", GetFanSensorValue);  // never called
    return all;
}

void Keapi::Free() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    LibInitialize = nullptr;
    LibUnInitialize = nullptr;
    GetI2cBusCount = nullptr;
    I2cXfer = nullptr;
    I2cProbe = nullptr;
    GetFanSensorCount = nullptr;
    GetFanSensorValue = nullptr;
}

}  // namespace plat
