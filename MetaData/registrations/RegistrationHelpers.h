#pragma once
// Builders for the static registration tables: one line per parameter, in table order.
#include <cstddef>

#include "MetaData/MetaData.h"

namespace reg {

inline constexpr EnumValueMetaData kYesNo[] = {{L"Yes", 1}, {L"No", 0}};
inline constexpr EnumValueMetaData kOnOff[] = {{L"On", 1}, {L"Off", 0}};

constexpr ParameterMetaData Int(const wchar_t* name, double value, double minimum, double maximum,
                                const wchar_t* description = nullptr) {
    return {name, PT_Int, value, minimum, maximum, nullptr, nullptr, 0, description};
}
constexpr ParameterMetaData UInt(const wchar_t* name, double value, double minimum, double maximum,
                                 const wchar_t* description = nullptr) {
    return {name, PT_UInt, value, minimum, maximum, nullptr, nullptr, 0, description};
}
constexpr ParameterMetaData Double(const wchar_t* name, double value, double minimum, double maximum,
                                   const wchar_t* description = nullptr) {
    return {name, PT_Double, value, minimum, maximum, nullptr, nullptr, 0, description};
}
constexpr ParameterMetaData String(const wchar_t* name, const wchar_t* text, const wchar_t* description = nullptr) {
    return {name, PT_String, 0, 0, 0, text, nullptr, 0, description};
}
// A parameter with a choice list (Int or Bool): stored range -1 .. -1.
template <size_t N>
constexpr ParameterMetaData Choice(const wchar_t* name, int32_t type, double value, const EnumValueMetaData (&choices)[N],
                                   const wchar_t* description = nullptr) {
    return {name, type, value, -1, -1, nullptr, choices, static_cast<int32_t>(N), description};
}
// A choice parameter whose choices have no names yet: range -1 .. -1 and no entries.
constexpr ParameterMetaData OpenChoice(const wchar_t* name, double value, const wchar_t* description = nullptr) {
    return {name, PT_Int, value, -1, -1, nullptr, nullptr, 0, description};
}

template <size_t N>
constexpr SectionMetaData Section(const wchar_t* name, const ParameterMetaData (&parameters)[N],
                                  const wchar_t* description = nullptr) {
    return {name, parameters, static_cast<int32_t>(N), description};
}

// A list of one kind: the name is the sub-modules' class and the listing section.
constexpr SubModuleMetaData List(const wchar_t* name, int32_t minimum, int32_t maximum, const wchar_t* prefix) {
    return {name, minimum, maximum, prefix, 0, nullptr};
}
// A list of several kinds: the name is a caption, each kind has its own listing section.
template <size_t N>
constexpr SubModuleMetaData List(const wchar_t* caption, int32_t minimum, int32_t maximum, const wchar_t* prefix,
                                 const wchar_t* const (&kinds)[N]) {
    return {caption, minimum, maximum, prefix, static_cast<int32_t>(N), kinds};
}

template <size_t N>
constexpr RepeatableSectionMetaData Repeatable(const wchar_t* name, const wchar_t* const (&types)[N], int32_t minimum,
                                               int32_t maximum, uint8_t showInTree, const wchar_t* description) {
    return {name, types, static_cast<int32_t>(N), minimum, maximum, showInTree, description};
}

} // namespace reg

void RegisterCoreClasses(MetaDataRepository& r);
void RegisterAcquisitionClasses(MetaDataRepository& r);
void RegisterNodeTypes(MetaDataRepository& r);
void RegisterDeviceClasses(MetaDataRepository& r);
