#include "samples/generator/SampleConfig.h"

#include <initializer_list>

#include "IniManager/IniFile.h"
#include "MetaData/MetaData.h"
#include "platform/file/File.h"

namespace {

struct Value {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
};

// The registered defaults of the file's class, as the module tree writes them into a new file.
void WriteClassDefaults(const wchar_t* className, IniFile& file) {
    SetDefaultValues(className, &file);
}

bool WriteConfigFile(const std::wstring& folder, const wchar_t* relativePath,
                     const wchar_t* className, std::initializer_list<Value> values) {
    const std::wstring path = plat::JoinPath(folder, relativePath);
    if (!plat::CreateDirectories(plat::DirectoryOf(path))) return false;
    IniFile file(path);
    WriteClassDefaults(className, file);
    for (const Value& v : values) file.WriteString(v.section, v.key, v.value, true);
    return file.WriteFile(false, nullptr);
}

}  // namespace

bool WriteSampleConfiguration(const std::wstring& folder) {
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Sample Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    ok = WriteConfigFile(folder, L"Lane0\\Lane0.ini", L"Lane",
                         {{L"Lane", L"Name", L"Lane 1"},
                          {L"Lane", L"CurrentSetup", L"0"},
                          {L"Lane", L"UniqueID", L"0"},
                          {L"Lane", L"NextSetupID", L"1"},
                          {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"1"}}) &&
         ok;
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Setup0.ini", L"Setup",
                         {{L"Setup", L"Name", L"Sample Product"},
                          {L"Setup", L"UniqueID", L"0"},
                          {L"Setup", L"NextProductID", L"1"},
                          {L"Product", L"Product0", L"Product0.ini"},
                          {L"SubModuleIDs", L"NextProductID", L"1"}}) &&
         ok;
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Product0.ini", L"Product",
                         {{L"Product", L"Name", L"Sample Product"},
                          {L"Product", L"UniqueID", L"0"},
                          {L"Product", L"NextOperatorID", L"0"},
                          {L"Product", L"NextPhysicalValueID", L"0"},
                          {L"GuiSettings", L"BatchMode", L"1"}}) &&
         ok;
    return ok;
}
