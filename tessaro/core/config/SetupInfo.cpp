#include "tessaro/core/config/SetupInfo.h"

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/ProductInfo.h"

namespace {

const wchar_t* const kSwitchSections[] = {L"SizeSwitch", L"BarcodeSwitch", L"AvgMatSwitch",
                                          L"BarcodeAvgMatSwitch"};

}  // namespace

SetupInfo::SetupInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* laneFile,
                     plat::CriticalSection* treeLock)
    : ConfigInfo(folder, fileName), laneFile_(laneFile), treeLock_(treeLock) {
    Reload(iniFile_, nullptr);
}

SetupInfo::~SetupInfo() {
    for (ProductInfo* product : products_) delete product;
    ReleaseSwitch();
}

void SetupInfo::ReleaseSwitch() {
    if (switchFile_) GetIniManager()->ReleaseFile(switchPath_, this);
    switchFile_ = nullptr;
}

void SetupInfo::Reload(IniFile*, void*) {
    if (!iniFile_) return;
    plat::CriticalSectionLock guard(*treeLock_);
    const bool present = HasContent("SetupInfo");
    Name = iniFile_->ReadString(L"Setup", L"Name", L"");
    TraceFormat("        Setup: %S", Name.c_str());

    modbusSetupCode_ = iniFile_->ReadInt(L"SCADA", L"Modbus Setup Code", 0);
    modbusSetupString_ = iniFile_->ReadString(L"SCADA", L"Modbus Setup String", L"");
    LineTime = iniFile_->ReadInt(L"BeltSpeed", L"LineTime", 0);
    Gain = iniFile_->ReadInt(L"BeltSpeed", L"Gain", 1);
    NominalFrequency = iniFile_->ReadInt(L"BeltSpeed", L"NominalFrequency", 10);

    UniqueID = ReadOrDrawUniqueID(L"Setup", present, laneFile_, L"Lane", L"NextSetupID");

    Barcode = iniFile_->ReadString(L"Setup", L"Barcode", L"");

    std::vector<ChildEntry> productEntries;
    if (ChooseSwitch(productEntries) == 0) {
        // No switch, or a switch that lists no product: the setup's own single product.
        const int keys = iniFile_->GetKeyCount(L"Product");
        if (keys > 1)
            TraceFormat("Warning: More than one product configured in file '%S'",
                        GetPath().c_str());
        if (keys >= 1) {
            const std::wstring key = iniFile_->GetKeyName(L"Product", 0);
            const std::wstring value = iniFile_->ReadString(L"Product", key, L"");
            ChildEntry entry{0, {}, {}};
            if (ResolveEntry(GetFolder(), value, L"Product", "SetupInfo", entry))
                productEntries.push_back(std::move(entry));
        }
    }
    Reconcile(
            products_, productEntries,
            [this](const std::wstring& directory, const std::wstring& fileName) {
                return new ProductInfo(directory, fileName, iniFile_, treeLock_);
            },
            "ERROR: SetupInfo: Out of memory!");

    aliases_.clear();
    const int aliasKeys = iniFile_->GetKeyCount(L"ProductName");
    for (int k = 0; k < aliasKeys; ++k) {
        const std::wstring section = iniFile_->GetKeyName(L"ProductName", k);
        aliases_.emplace_back(iniFile_->ReadString(section, L"Name", L"New Product Name"));
    }
}

int SetupInfo::ChooseSwitch(std::vector<ChildEntry>& productEntries) {
    const wchar_t* chosen = nullptr;
    for (const wchar_t* section : kSwitchSections) {
        if (iniFile_->GetKeyCount(section) > 0) {
            chosen = section;
            break;
        }
    }
    if (!chosen) {
        ReleaseSwitch();
        switchPath_.clear();
        return 0;
    }
    // The switch file lies in the setup's folder: its value is always appended to it.
    const std::wstring key = iniFile_->GetKeyName(chosen, 0);
    const std::wstring value = iniFile_->ReadString(chosen, key, L"");
    ChildEntry where{0, {}, {}};
    if (!ResolveEntry(GetFolder(), value, chosen, "SetupInfo", where, true)) {
        ReleaseSwitch();
        switchPath_.clear();
        return 0;
    }
    const std::wstring path = GetFolder() + value;
    if (path != switchPath_) {
        ReleaseSwitch();
        switchFile_ = GetIniManager()->OpenFile(path, this);
        switchPath_ = path;  // a file the manager did not provide is not tried again
    }
    if (!switchFile_) return 0;
    // Product paths of the switch are relative to the setup's folder, not the switch file's.
    productEntries = ReadListSection(switchFile_, L"Product", "SetupInfo");
    return switchFile_->GetKeyCount(L"Product");
}

bool SetupInfo::SetName(const std::wstring& name) {
    plat::CriticalSectionLock guard(*treeLock_);
    if (!iniFile_) return false;
    const wchar_t* stored = iniFile_->ReadString(L"Setup", L"Name", L"");
    const std::wstring old = stored ? stored : L"";
    // The product first: when it cannot be saved, neither file is touched.
    ProductInfo* product = products_.size() == 1 ? products_.front() : nullptr;
    const std::wstring oldProduct = product ? product->GetName() : std::wstring();
    if (product && !product->SetName(name)) return false;
    iniFile_->WriteString(L"Setup", L"Name", name, true);
    // Reloads this record and every other observer of the setup file, on this thread.
    if (iniFile_->WriteFile(true, nullptr)) return true;
    // Written back in memory; the failing save notifies again, so every observer reloads the
    // name the disk still holds.
    iniFile_->WriteString(L"Setup", L"Name", old, true);
    iniFile_->WriteFile(true, nullptr);
    if (products_.size() == 1) products_.front()->SetName(oldProduct);
    return false;
}

bool SetupInfo::HasAdvancedMaterialFilter() const {
    for (const ProductInfo* product : products_)
        if (product->HasAdvancedMaterialFilter()) return true;
    return false;
}
