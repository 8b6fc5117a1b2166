#pragma once
// The record of one setup of a lane: a named product group with its product records, the
// barcode and plant codes that select it, its belt-speed values and its alias names. A setup
// names either one product or a product-switch file that lists several; the record observes
// its own file and the switch file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/config/ConfigInfo.h"

namespace plat {
class CriticalSection;
}
class ProductInfo;

class SetupInfo : public ConfigInfo {
public:
    // laneFile holds the setup identifier counter; treeLock is the system record's.
    SetupInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* laneFile,
              plat::CriticalSection* treeLock);
    ~SetupInfo() override;

    void OnIniFileChanged(IniFile* file, void* context) override { Reload(file, context); }
    void Reload(IniFile* file, void* context) override;

    // Renames the setup (and its product when it has exactly one) and saves the setup file
    // with the notify flag. False when a file cannot be saved: both keep their names then.
    bool SetName(const std::wstring& name);
    bool HasAdvancedMaterialFilter() const;

    // Changed only by Reload, under the tree lock.
    const std::vector<ProductInfo*>& GetProducts() const { return products_; }
    IniFile* GetSwitchFile() const { return switchFile_; }
    const std::wstring& GetSwitchPath() const { return switchPath_; }
    const std::wstring& GetBarcode() const { return Barcode; }
    const std::vector<std::wstring>& GetProductAliases() const { return aliases_; }
    int32_t GetUniqueID() const { return UniqueID; }
    int32_t GetModbusSetupCode() const { return modbusSetupCode_; }
    const std::wstring& GetModbusSetupString() const { return modbusSetupString_; }
    int32_t GetLineTime() const { return LineTime; }
    int32_t GetGain() const { return Gain; }
    int32_t GetNominalFrequency() const { return NominalFrequency; }

private:
    // Number of products the switch lists (0 without a switch); their accepted entries.
    int ChooseSwitch(std::vector<ChildEntry>& productEntries);
    void ReleaseSwitch();

    std::vector<ProductInfo*> products_;
    IniFile* switchFile_ = nullptr;
    std::wstring switchPath_;
    std::wstring Barcode;
    std::vector<std::wstring> aliases_;
    int32_t UniqueID = -1;
    IniFile* laneFile_;
    int32_t modbusSetupCode_ = 0;
    std::wstring modbusSetupString_;
    int32_t LineTime = 0;
    int32_t Gain = 1;
    int32_t NominalFrequency = 10;
    plat::CriticalSection* treeLock_;
};
