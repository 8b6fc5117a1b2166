#include "gui/host/GuiCore.h"

#include "platform/sync/Sync.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"

namespace {
GuiCore* g_guiCore = nullptr;
}  // namespace

GuiCore* GetGuiCore() { return g_guiCore; }
void SetGuiCore(GuiCore* core) { g_guiCore = core; }

const LaneInfo* FindLaneConfig(GuiCore& core, int lane) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    const std::vector<LaneInfo*>& lanes = core.GetSystemRecord().GetLanes();
    return lane >= 0 && static_cast<size_t>(lane) < lanes.size() ? lanes[lane] : nullptr;
}

const SetupInfo* FindSetupConfig(GuiCore& core, int lane, int setup) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    const LaneInfo* info = FindLaneConfig(core, lane);
    if (!info) return nullptr;
    const std::vector<SetupInfo*>& setups = info->GetSetups();
    return setup >= 0 && static_cast<size_t>(setup) < setups.size() ? setups[setup] : nullptr;
}

const ProductInfo* FindViewConfig(GuiCore& core, int lane, int setup, int view) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    const SetupInfo* info = FindSetupConfig(core, lane, setup);
    if (!info) return nullptr;
    const std::vector<ProductInfo*>& products = info->GetProducts();
    return view >= 0 && static_cast<size_t>(view) < products.size() ? products[view] : nullptr;
}
