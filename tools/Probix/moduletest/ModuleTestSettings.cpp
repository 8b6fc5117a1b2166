#include "tools/Probix/moduletest/ModuleTestSettings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file/SafeFileWriter.h"
#include "platform/text/Text.h"
#include "tools/Probix/utils/ProfileText.h"
#include "tools/Probix/utils/WriteLog.h"

namespace YarleModuleTest {

namespace {

// Text that is no number reads as 0, like the ini functions' integer read.
int64_t Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

uint64_t IndexOf(const std::vector<std::string>& stages, const std::string& name) {
    for (size_t i = 0; i < stages.size(); ++i)
        if (stages[i] == name) return i;
    return 0;
}

}  // namespace

std::wstring SettingsFile(const std::wstring& folder) { return folder + L"/YarleModuleTest.ini"; }

void ModuleTestSettings::Load(const std::wstring& path) {
    Utils::ProfileText ini;
    ini.ParseFile(path);
    Stages.clear();
    limits.clear();
    size_t keyText = 0;
    for (const std::string& key : ini.Keys("Stages")) {
        // The key list is read into 5000 characters, each name ended by a zero.
        keyText += key.size() + 1;
        if (keyText > 5000) break;
        std::string name = ini.Get("Stages", key, "");
        if (name.size() > 1000) name.resize(1000);
        Stages.push_back(name);
    }
    auto flag = [&](const char* key) { return Number(ini.Get("Settings", key, "0")) != 0; };
    LinesPerStage = Number(ini.Get("Settings", "LinesPerStage", "2000"));
    AutoSaveResults = flag("AutoSaveResults");
    SaveRawData = flag("SaveRawData");
    IncludePrimaryBoardSerialNumber = flag("IncludePrimaryBoardSerialNumber");
    IncludeSecondaryBoardSerialNumber = flag("IncludeSecondaryBoardSerialNumber");
    IncludeUSBBoardSerialNumber = flag("IncludeUSBBoardSerialNumber");
    IncludeModuleSerialNumbers = flag("IncludeModuleSerialNumbers");
    if (LinesPerStage < 1 || LinesPerStage > MaxLinesPerStage) {
        const int64_t kept = LinesPerStage < 1 ? 1 : MaxLinesPerStage;
        WriteLog(1, "MODULETEST", "LinesPerStage %lld outside 1..%lld, %lld used", (long long)LinesPerStage,
                 (long long)MaxLinesPerStage, (long long)kept);
        LinesPerStage = kept;
    }
    auto u16 = [](const std::string& text) { return uint16_t(Number(text)); };
    for (const std::string& stage : Stages) {
        StageLimits l;
        l.Floor = u16(ini.Get(stage, "Floor", "0"));
        l.Ceiling = u16(ini.Get(stage, "Ceiling", "0"));
        l.Height = u16(ini.Get(stage, "Height", "0"));
        l.CheckRef = Number(ini.Get(stage, "CheckRef", "0")) != 0;
        limits.push_back(l);
    }
    Offsets = IndexOf(Stages, ini.Get("LinearityCheck", "Offsets", "DARK"));
    Gains = IndexOf(Stages, ini.Get("LinearityCheck", "Gains", "60%"));
    Check = IndexOf(Stages, ini.Get("LinearityCheck", "Check", "30%"));
    limits.push_back({u16(ini.Get("LinearityCheck", "Floor", "110")), u16(ini.Get("LinearityCheck", "Ceiling", "130")),
                      u16(ini.Get("LinearityCheck", "Height", "3")), false});
    if (!Stages.empty()) return;

    LinesPerStage = 2000;
    Stages = {"DARK", "30%", "60%", "100%"};
    Offsets = 0, Gains = 2, Check = 1;
    limits = {{300, 1500, 70, true}, {3000, 6000, 70, false}, {6000, 10000, 70, false},
              {9500, 11500, 70, false}, {120, 130, 5, false}};
    Save(path);
}

bool ModuleTestSettings::Save(const std::wstring& path) const {
    Utils::ProfileText ini;
    ini.ParseFile(path);
    auto number = [](int64_t v) { return std::to_string(v); };
    ini.Set("Settings", "LinesPerStage", number(LinesPerStage));
    ini.Set("Settings", "AutoSaveResults", number(AutoSaveResults));
    ini.Set("Settings", "SaveRawData", number(SaveRawData));
    ini.Set("Settings", "IncludePrimaryBoardSerialNumber", number(IncludePrimaryBoardSerialNumber));
    ini.Set("Settings", "IncludeSecondaryBoardSerialNumber", number(IncludeSecondaryBoardSerialNumber));
    ini.Set("Settings", "IncludeUSBBoardSerialNumber", number(IncludeUSBBoardSerialNumber));
    ini.Set("Settings", "IncludeModuleSerialNumbers", number(IncludeModuleSerialNumbers));
    for (size_t k = 0; k < Stages.size(); ++k) {
        ini.Set("Stages", "Stage" + number(int64_t(k + 1)), Stages[k]);
        const StageLimits& l = limits[k];
        ini.Set(Stages[k], "Floor", number(l.Floor));
        ini.Set(Stages[k], "Ceiling", number(l.Ceiling));
        ini.Set(Stages[k], "Height", number(l.Height));
        ini.Set(Stages[k], "CheckRef", l.CheckRef ? "1" : "0");
    }
    ini.Set("LinearityCheck", "Floor", number(Linearity().Floor));
    ini.Set("LinearityCheck", "Ceiling", number(Linearity().Ceiling));
    ini.Set("LinearityCheck", "Height", number(Linearity().Height));
    auto name = [&](uint64_t index) { return index < Stages.size() ? Stages[index] : std::string(); };
    ini.Set("LinearityCheck", "Offsets", name(Offsets));
    ini.Set("LinearityCheck", "Gains", name(Gains));
    ini.Set("LinearityCheck", "Check", name(Check));
    const std::string text = ini.Format();
    plat::SafeFileWriter writer;
    if (!writer.Open(path) || fwrite(text.data(), 1, text.size(), writer.File()) != text.size() || !writer.Commit()) {
        writer.Abort();
        WriteLog(2, "MODULETEST", "Cannot write %s", plat::WideToUtf8(path).c_str());
        return false;
    }
    return true;
}

}  // namespace YarleModuleTest
