#include "tessaro/core/config/LaneInfo.h"

#include <algorithm>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/SetupInfo.h"

LaneInfo::LaneInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* mainIniFile,
                   plat::CriticalSection* treeLock)
    : ConfigInfo(folder, fileName), mainIniFile_(mainIniFile), treeLock_(treeLock) {
    Reload(iniFile_, nullptr);
}

LaneInfo::~LaneInfo() {
    for (SetupInfo* setup : setups_) delete setup;
    for (SetupInfo* setup : retiredSetups_) delete setup;
}

void LaneInfo::Reload(IniFile*, void*) {
    if (!iniFile_) return;
    plat::CriticalSectionLock guard(*treeLock_);
    const bool present = HasContent("LaneInfo");
    Name = iniFile_->ReadString(L"Lane", L"Name", L"");

    currentSetup_ = iniFile_->ReadInt(L"Lane", L"CurrentSetup", -1);
    const int32_t setupCount = iniFile_->GetKeyCount(L"Setup");
    if (currentSetup_ >= setupCount && present) {
        currentSetup_ = 0;
        iniFile_->WriteInt(L"Lane", L"CurrentSetup", 0);
        iniFile_->WriteFile(false, nullptr);
    }

    UniqueID = ReadOrDrawUniqueID(L"Lane", present, mainIniFile_, L"Tessaro", L"NextLaneID");

    TraceFormat("    Lane: %S (Current Setup Idx: %d)", Name.c_str(), currentSetup_);

    const std::vector<ChildEntry> entries = ReadListSection(iniFile_, L"Setup", "LaneInfo");
    Reconcile(
            setups_, entries,
            [this](const std::wstring& directory, const std::wstring& fileName) {
                return new SetupInfo(directory, fileName, iniFile_, treeLock_);
            },
            "ERROR: LaneInfo: Out of memory!");
}

bool LaneInfo::HasAdvancedMaterialFilter() const {
    for (const SetupInfo* setup : setups_)
        if (setup->HasAdvancedMaterialFilter()) return true;
    return false;
}

void LaneInfo::RemoveSetup(SetupInfo* setup) {
    plat::CriticalSectionLock guard(*treeLock_);
    auto it = std::find(setups_.begin(), setups_.end(), setup);
    if (it != setups_.end()) setups_.erase(it);
}

bool LaneInfo::DeleteSetup(int32_t index) {
    plat::CriticalSectionLock guard(*treeLock_);
    if (index < 0 || index >= static_cast<int32_t>(setups_.size()) || !iniFile_) return false;
    // The record's index counts only the accepted entries of [Setup]; find its key.
    const std::vector<ChildEntry> entries = ReadListSection(iniFile_, L"Setup", "LaneInfo");
    if (index >= static_cast<int32_t>(entries.size())) return false;
    const int keyIndex = entries[index].keyIndex;

    Module lane(L"Lane", GetPath().c_str(), false);
    Module* sub = lane.GetSubModule(L"Setup", keyIndex);
    if (!sub) return false;
    const bool removed = lane.RemoveReference(*sub);
    delete sub;
    if (!removed) return false;

    SetupInfo* setup = setups_[index];
    RemoveSetup(setup);
    retiredSetups_.push_back(setup);
    // Reloads this record and every other observer of the lane file, on this thread.
    iniFile_->WriteFile(true, nullptr);
    return true;
}
