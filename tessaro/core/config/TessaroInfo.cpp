/*
 * Reads the top of the record tree: the name and the lane list, which each reload reconciles with
 * the lane records already held. It owns both the lanes and the lock that guards them.
 */
#include "tessaro/core/config/TessaroInfo.h"

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/LaneInfo.h"

TessaroInfo::TessaroInfo(std::wstring_view configurationFolder)
    : ConfigInfo(configurationFolder, L"Tessaro.ini"),
      treeLock_(std::make_unique<plat::CriticalSection>()) {
    // The lock has to exist by now, since Reload takes it and hands its address to each new lane.
    Reload(iniFile_, nullptr);
}

TessaroInfo::~TessaroInfo() {
    plat::CriticalSectionLock guard(*treeLock_);
    // Lanes were given the lock's address, so they are deleted here, before the member treeLock_
    // goes.
    for (LaneInfo* lane : lanes_) delete lane;
    lanes_.clear();
}

void TessaroInfo::Reload(IniFile*, void*) {
    if (!iniFile_) return;
    plat::CriticalSectionLock guard(*treeLock_);  // also across the construction of new lanes
    Name = iniFile_->ReadString(L"Tessaro", L"Name", L"");
    TraceFormat("Customer: %S", Name.c_str());

    const std::vector<ChildEntry> entries = ReadListSection(iniFile_, L"Lane", "TessaroInfo");
    Reconcile(
            lanes_, entries,
            [this](const std::wstring& directory, const std::wstring& fileName) {
                return new LaneInfo(directory, fileName, iniFile_, treeLock_.get());
            },
            "ERROR: TessaroInfo: Out of memory!");
}

bool TessaroInfo::HasAdvancedMaterialFilter() const {
    for (const LaneInfo* lane : lanes_)
        if (lane->HasAdvancedMaterialFilter()) return true;
    return false;
}
