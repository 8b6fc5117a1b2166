#pragma once
// Loader of the material and compensation library: the process's single object that holds
// the library's functions, bound by ordinal. Callers check the loaded flag before each use.
#include <string>

class DK01 {
public:
    // Ordinal 1: loads the material tables (Acryl.lut, Fe.lut) of the configuration folder.
    using LoadMatTablesFn = void (*)(const std::wstring& folder);
    // Ordinal 2: material number of a (low, high) grey-value pair; 0 below the tables.
    using CalcMatValueFn = int (*)(unsigned low, unsigned high);

    // The single loader, created on the first call; none only when it cannot be allocated.
    static DK01* Instance();

    bool IsLoaded() const { return loaded_; }
    void LoadMatTables(const std::wstring& folder) const {
        if (loaded_ && loadMatTables_) loadMatTables_(folder);
    }
    int CalcMatValue(unsigned low, unsigned high) const {
        return loaded_ && calcMatValue_ ? calcMatValue_(low, high) : 0;
    }

private:
    DK01();

    bool loaded_ = false;
    LoadMatTablesFn loadMatTables_ = nullptr;
    CalcMatValueFn calcMatValue_ = nullptr;
};
