#pragma once
// Numeric settings checked where they are read against the key's registered range (the
// class and its bases); see IniManager/BoundedSetting.h for what a refusal does.
#include <cstdint>
#include <string_view>

#include "IniManager/BoundedSetting.h"

// The registered range of `key` in class `className` (its bases included); false when the
// key is not registered there or has no range (text, flags, choice lists).
bool FindRegisteredBound(const wchar_t* className, std::wstring_view key, SettingBound& bound);

// A key that is not registered with a range is read within the bounds of its type.
int32_t ReadRegisteredInt(const IniFile& file, const wchar_t* className, std::wstring_view section,
                          std::wstring_view key, int32_t fallback, const char* reader);
uint32_t ReadRegisteredUInt(const IniFile& file, const wchar_t* className,
                            std::wstring_view section, std::wstring_view key, uint32_t fallback,
                            const char* reader);
double ReadRegisteredDouble(const IniFile& file, const wchar_t* className,
                            std::wstring_view section, std::wstring_view key, double fallback,
                            const char* reader);
