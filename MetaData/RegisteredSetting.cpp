#include "MetaData/RegisteredSetting.h"

#include <limits>

#include "MetaData/MetaData.h"

namespace {

SettingBound BoundOr(const wchar_t* className, std::wstring_view key, SettingBound whole) {
    SettingBound bound{};
    return FindRegisteredBound(className, key, bound) ? bound : whole;
}

constexpr SettingBound kIntBound{double(INT32_MIN), double(INT32_MAX)};
constexpr SettingBound kUIntBound{0.0, double(UINT32_MAX)};
constexpr SettingBound kDoubleBound{-std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::max()};

}  // namespace

bool FindRegisteredBound(const wchar_t* className, std::wstring_view key, SettingBound& bound) {
    MetaDataRepository* repository = GetMetaDataRepository();
    const ClassMetaData* type =
            repository && className ? repository->FindClass(className) : nullptr;
    if (!type) return false;
    for (int32_t s = 0; s < type->GetSectionCount(); ++s) {
        const SectionMetaData* section = type->GetSection(s);
        if (!section) continue;
        for (int32_t p = 0; p < section->parameterCount; ++p) {
            const ParameterMetaData& parameter = section->parameters[p];
            if (!parameter.name || key != parameter.name) continue;
            if (parameter.type == PT_String || parameter.type == PT_Bool ||
                (parameter.choices && parameter.choiceCount > 0) ||
                parameter.minimum > parameter.maximum ||
                (parameter.minimum == -1 && parameter.maximum == -1))
                return false;
            bound = {parameter.minimum, parameter.maximum};
            return true;
        }
    }
    return false;
}

int32_t ReadRegisteredInt(const IniFile& file, const wchar_t* className, std::wstring_view section,
                          std::wstring_view key, int32_t fallback, const char* reader) {
    return ReadIntInBound(file, section, key, fallback, BoundOr(className, key, kIntBound),
                          reader);
}

uint32_t ReadRegisteredUInt(const IniFile& file, const wchar_t* className,
                            std::wstring_view section, std::wstring_view key, uint32_t fallback,
                            const char* reader) {
    return ReadUIntInBound(file, section, key, fallback, BoundOr(className, key, kUIntBound),
                           reader);
}

double ReadRegisteredDouble(const IniFile& file, const wchar_t* className,
                            std::wstring_view section, std::wstring_view key, double fallback,
                            const char* reader) {
    return ReadDoubleInBound(file, section, key, fallback, BoundOr(className, key, kDoubleBound),
                             reader);
}
