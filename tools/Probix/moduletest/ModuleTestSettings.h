#pragma once
// The module production test's configuration, "YarleModuleTest.ini": the stages in file order,
// their limits, the linearity check and the switches of the test screen.
#include <cstdint>
#include <string>
#include <vector>

namespace YarleModuleTest {

struct StageLimits {
    uint16_t Floor = 0;
    uint16_t Ceiling = 0;
    uint16_t Height = 0;
    // Kept in the file; no check uses it.
    bool CheckRef = false;
};

struct ModuleTestSettings {
    // A run reserves stages x lines x diodes values, so the file's count is kept in this range.
    static constexpr int64_t MaxLinesPerStage = 10000;

    int64_t LinesPerStage = 2000;
    std::vector<std::string> Stages;
    // One entry per stage, then the linearity limits.
    std::vector<StageLimits> limits;
    uint64_t Offsets = 0, Gains = 0, Check = 0;
    bool AutoSaveResults = false;
    bool SaveRawData = false;
    bool IncludePrimaryBoardSerialNumber = false;
    bool IncludeSecondaryBoardSerialNumber = false;
    bool IncludeUSBBoardSerialNumber = false;
    bool IncludeModuleSerialNumbers = false;

    const StageLimits& Linearity() const { return limits.back(); }
    // Reads what the file holds and defaults the rest; without any stage the defaults are
    // written back at once. A missing or damaged file never fails.
    void Load(const std::wstring& path);
    // False when the file cannot be written (logged); keys already there stay.
    bool Save(const std::wstring& path) const;
};

// "YarleModuleTest.ini" in the folder given.
std::wstring SettingsFile(const std::wstring& folder);

}  // namespace YarleModuleTest
