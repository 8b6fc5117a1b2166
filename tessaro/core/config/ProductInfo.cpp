/*
 * Keeps one product's record in step with its ini file. The constructor and each later Reload fill
 * the fields from the file under the tree lock, replacing what the pass before left there. SetName
 * goes the other way, from record to file, and changes the record last, so a failed save leaves
 * the old name in both.
 */
#include "tessaro/core/config/ProductInfo.h"

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/sync/Sync.h"

namespace {

// Names of the sections that the keys of a list of repeatable sections name.
std::vector<std::wstring> NamesOfListed(IniFile* file, const wchar_t* list,
                                        const wchar_t* fallback) {
    // The result follows the key order, and a section without a Name adds the fallback, so an
    // index into the names is also the index of the key. The key Operator1 in [Operator] leads to
    // the Name in section [Operator1].
    std::vector<std::wstring> names;
    const int keys = file->GetKeyCount(list);
    for (int k = 0; k < keys; ++k) {
        const std::wstring section = file->GetKeyName(list, k);
        names.emplace_back(file->ReadString(section, L"Name", fallback));
    }
    return names;
}

}  // namespace

ProductInfo::ProductInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* setupFile,
                         plat::CriticalSection* treeLock)
    : ConfigInfo(folder, fileName), setupFile_(setupFile), treeLock_(treeLock) {
    Reload(iniFile_, nullptr);
}

ProductInfo::~ProductInfo() = default;

void ProductInfo::Reload(IniFile*, void*) {
    if (!iniFile_) return;
    plat::CriticalSectionLock guard(*treeLock_);
    const bool present = HasContent("ProductInfo");
    Name = iniFile_->ReadString(L"Product", L"Name", L"");
    TraceFormat("            Product: %S", Name.c_str());
    BatchMode = iniFile_->ReadInt(L"GuiSettings", L"BatchMode", 1);

    UniqueID = ReadOrDrawUniqueID(L"Product", present, setupFile_, L"Setup", L"NextProductID");

    operatorNames_ = NamesOfListed(iniFile_, L"Operator", L"Unnamed Operator");
    objectReasons_ = NamesOfListed(iniFile_, L"ObjectReason", L"");

    // Cleared first because a record is reloaded in place: a filter node taken out of the graph
    // would otherwise still be reported.
    advancedMaterialFilter_ = false;
    const int nodes = iniFile_->GetKeyCount(L"Node");
    for (int k = 0; k < nodes; ++k) {
        const std::wstring section = iniFile_->GetKeyName(L"Node", k);
        wchar_t type[81] = {0};
        wchar_t path[261] = {0};
        // A value such as "AdvancedMaterialFilter,Filter.ini" is split at its first comma, and
        // just the part before it is compared below.
        iniFile_->ScanValue(section, L"IniFile", L"%[^,],%s", type, 81u, path, 261u);
        if (std::wstring_view(type) == L"AdvancedMaterialFilter") {
            advancedMaterialFilter_ = true;
            break;
        }
    }
}

bool ProductInfo::SetName(const std::wstring& name) {
    plat::CriticalSectionLock guard(*treeLock_);
    if (!iniFile_) return false;
    const wchar_t* stored = iniFile_->ReadString(L"Product", L"Name", L"");
    const std::wstring old = stored ? stored : L"";
    iniFile_->WriteString(L"Product", L"Name", name, true);
    if (!iniFile_->WriteFile(false, nullptr)) {
        // The record and the file in memory keep what the disk holds.
        iniFile_->WriteString(L"Product", L"Name", old, true);
        return false;
    }
    // Set by hand: the save sent no notification, so no Reload follows to pick the name up.
    Name = name;
    return true;
}

int32_t ProductInfo::GetOperatorCount() const {
    plat::CriticalSectionLock guard(*treeLock_);
    return static_cast<int32_t>(operatorNames_.size());
}

const wchar_t* ProductInfo::GetOperatorName(uint32_t index) const {
    plat::CriticalSectionLock guard(*treeLock_);
    // The index is unsigned, so a caller's -1 arrives as 4294967295 and gives null as well.
    return index < operatorNames_.size() ? operatorNames_[index].c_str() : nullptr;
}

void ProductInfo::GetObjectReasons(std::vector<std::wstring>& reasons) const {
    reasons = objectReasons_;
}
