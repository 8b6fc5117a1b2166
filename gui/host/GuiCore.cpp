/*
 * Holds plain, non-owning pointers to the core and its five parts, and looks up configuration
 * records by position. The lookups build on each other, from lane to setup to view, and a null at
 * one level ends the search. Each takes the core lock first and the tree lock second.
 */
#include "gui/host/GuiCore.h"

#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"

namespace {
GuiCore* g_guiCore = nullptr;
CoreRecords* g_records = nullptr;
CoreLanes* g_lanes = nullptr;
CoreEditing* g_editing = nullptr;
CoreChecks* g_checks = nullptr;
CoreRuns* g_runs = nullptr;
}  // namespace

GuiCore* GetGuiCore() { return g_guiCore; }
// Each call converts the pointer to another base class, so the stored addresses may differ. Null
// stays null, so passing null clears all six pointers.
void SetGuiCore(GuiCore* core) {
    g_guiCore = core;
    SetCoreRecords(core);
    SetCoreLanes(core);
    SetCoreEditing(core);
    SetCoreChecks(core);
    SetCoreRuns(core);
}

CoreRecords* GetCoreRecords() { return g_records; }
void SetCoreRecords(CoreRecords* records) { g_records = records; }
CoreLanes* GetCoreLanes() { return g_lanes; }
void SetCoreLanes(CoreLanes* lanes) { g_lanes = lanes; }
CoreEditing* GetCoreEditing() { return g_editing; }
void SetCoreEditing(CoreEditing* editing) { g_editing = editing; }
CoreChecks* GetCoreChecks() { return g_checks; }
void SetCoreChecks(CoreChecks* checks) { g_checks = checks; }
CoreRuns* GetCoreRuns() { return g_runs; }
void SetCoreRuns(CoreRuns* runs) { g_runs = runs; }

// With three lanes, 0 to 2 give an entry, while -1 and 3 give null.
const LaneInfo* FindLaneConfig(CoreRecords& core, int lane) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    const std::vector<LaneInfo*>& lanes = core.GetSystemRecord().GetLanes();
    return lane >= 0 && static_cast<size_t>(lane) < lanes.size() ? lanes[lane] : nullptr;
}

const SetupInfo* FindSetupConfig(CoreRecords& core, int lane, int setup) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    // The nested call takes both locks again on this thread, so both must be recursive. Holding
    // them here keeps the lane valid while its setups are read.
    const LaneInfo* info = FindLaneConfig(core, lane);
    if (!info) return nullptr;
    const std::vector<SetupInfo*>& setups = info->GetSetups();
    return setup >= 0 && static_cast<size_t>(setup) < setups.size() ? setups[setup] : nullptr;
}

const ProductInfo* FindViewConfig(CoreRecords& core, int lane, int setup, int view) {
    plat::CriticalSectionLock guard(core.GetCoreLock());
    plat::CriticalSectionLock tree(core.GetSystemRecord().GetTreeLock());
    // A bad lane or setup both arrive here as null, so callers cannot tell which index was wrong.
    const SetupInfo* info = FindSetupConfig(core, lane, setup);
    if (!info) return nullptr;
    const std::vector<ProductInfo*>& products = info->GetProducts();
    return view >= 0 && static_cast<size_t>(view) < products.size() ? products[view] : nullptr;
}
