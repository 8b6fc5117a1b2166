#pragma once
// Numeric settings checked where they are read, against a bound: a value outside it, or a
// text that is no number, takes the reader's default, with one log line naming the reader,
// key, file, value and bound. A missing key takes the default silently. The registered
// ranges of the configuration classes come through MetaData/RegisteredSetting.h.
#include <cstdint>
#include <string_view>

class IniFile;

struct SettingBound {
    double minimum;
    double maximum;
};

// `reader` names who reads, as its other log lines do ("MachineConfig", "ClusterAcquisition").
int32_t ReadIntInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                       int32_t fallback, SettingBound bound, const char* reader);
uint32_t ReadUIntInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                         uint32_t fallback, SettingBound bound, const char* reader);
double ReadDoubleInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                         double fallback, SettingBound bound, const char* reader);
