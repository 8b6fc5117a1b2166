#pragma once
// The system record: the main ini file "Tessaro.ini" of the configuration folder with its
// lane list, and the tree lock that guards the whole record tree.
#include <memory>
#include <string_view>
#include <vector>

#include "tessaro/core/config/ConfigInfo.h"

namespace plat {
class CriticalSection;
}
class LaneInfo;

class TessaroInfo : public ConfigInfo {
public:
    explicit TessaroInfo(std::wstring_view configurationFolder);
    ~TessaroInfo() override;

    void OnIniFileChanged(IniFile* file, void* context) override { Reload(file, context); }
    void Reload(IniFile* file, void* context) override;

    // True when some product of some setup of some lane holds an AdvancedMaterialFilter node.
    // Walks the lists without the tree lock.
    bool HasAdvancedMaterialFilter() const;

    // A [Lane] value resolved as the lane list resolves it (absolute, or below the
    // configuration folder) and confined to the configuration folder; false, with a log
    // line, when refused.
    bool ResolveLaneEntry(std::wstring_view value, ChildEntry& out) const {
        return ResolveEntry(GetFolder(), value, L"Lane", "TessaroInfo", out);
    }

    // In the order of [Lane]; callers hold the tree lock while they walk it.
    const std::vector<LaneInfo*>& GetLanes() const { return lanes_; }
    // Re-entrant; handed down to every record of the tree.
    plat::CriticalSection& GetTreeLock() const { return *treeLock_; }

private:
    std::vector<LaneInfo*> lanes_;
    std::unique_ptr<plat::CriticalSection> treeLock_;
};
