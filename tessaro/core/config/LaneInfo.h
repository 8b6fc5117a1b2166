#pragma once
// The record of one lane: name, identifier, the setup in use and the setup records, read from
// the lane's ini file.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tessaro/core/config/ConfigInfo.h"

namespace plat {
class CriticalSection;
}
class SetupInfo;

class LaneInfo : public ConfigInfo {
public:
    // mainIniFile holds the lane identifier counter; treeLock is the system record's.
    LaneInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* mainIniFile,
             plat::CriticalSection* treeLock);
    ~LaneInfo() override;

    void OnIniFileChanged(IniFile* file, void* context) override { Reload(file, context); }
    void Reload(IniFile* file, void* context) override;

    // Index into the setup list, -1 when the file names none (no lock).
    int32_t GetCurrentSetup() const { return currentSetup_; }
    // In the order of [Setup]; callers hold the tree lock while they walk it.
    const std::vector<SetupInfo*>& GetSetups() const { return setups_; }
    int32_t GetUniqueID() const { return UniqueID; }
    bool HasAdvancedMaterialFilter() const;

    // Takes the record out of the list without deleting it.
    void RemoveSetup(SetupInfo* setup);
    // Removes setup number index from the configuration (files, list entry, record);
    // false when out of range or the configuration refuses it.
    bool DeleteSetup(int32_t index);

private:
    int32_t currentSetup_ = -1;
    std::vector<SetupInfo*> setups_;
    int32_t UniqueID = -1;
    IniFile* mainIniFile_;
    plat::CriticalSection* treeLock_;
    // Deleted setups stay allocated for the holders of their pointers until the lane goes.
    std::vector<SetupInfo*> retiredSetups_;
};
