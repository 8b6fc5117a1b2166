#pragma once
// The record of one product: name, identifier, the names of its operators, the object
// reasons, the GUI batch mode and whether its graph holds an AdvancedMaterialFilter node.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/config/ConfigInfo.h"

namespace plat {
class CriticalSection;
}

class ProductInfo : public ConfigInfo {
public:
    // setupFile holds the product identifier counter; treeLock is the system record's.
    ProductInfo(std::wstring_view folder, std::wstring_view fileName, IniFile* setupFile,
                plat::CriticalSection* treeLock);
    ~ProductInfo() override;

    void OnIniFileChanged(IniFile* file, void* context) override { Reload(file, context); }
    void Reload(IniFile* file, void* context) override;

    // Sets the name and saves the product file without the notify flag; false, with the name
    // kept, when the file cannot be saved.
    bool SetName(const std::wstring& name);
    int32_t GetOperatorCount() const;
    // The name with that index, null when out of range; valid until the next reload.
    const wchar_t* GetOperatorName(uint32_t index) const;
    void GetObjectReasons(std::vector<std::wstring>& reasons) const;

    bool HasAdvancedMaterialFilter() const { return advancedMaterialFilter_; }
    int32_t GetBatchMode() const { return BatchMode; }
    int32_t GetUniqueID() const { return UniqueID; }

private:
    std::vector<std::wstring> operatorNames_;
    int32_t UniqueID = -1;
    bool advancedMaterialFilter_ = false;
    IniFile* setupFile_;
    int32_t BatchMode = 1;
    std::vector<std::wstring> objectReasons_;
    plat::CriticalSection* treeLock_;
};
