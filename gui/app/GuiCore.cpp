#include "gui/app/GuiCore.h"

#include "platform/sync/Sync.h"

#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/system/Tessaro.h"

namespace {
GuiCore* g_guiCore = nullptr;

unsigned View(int view) { return view < 0 ? ~0u : static_cast<unsigned>(view); }
}  // namespace

GuiCore* GetGuiCore() { return g_guiCore; }
void SetGuiCore(GuiCore* core) { g_guiCore = core; }

plat::CriticalSection& TessaroGuiCore::GetCoreLock() { return core_.GetCoreLock(); }
const TessaroInfo& TessaroGuiCore::GetSystemRecord() { return core_.GetSystemRecord(); }
GuiIfc* TessaroGuiCore::GetGuiProcessor(int lane, int view) {
    return core_.GetGuiProcessor(lane, View(view));
}
RejectIfc* TessaroGuiCore::GetRejectProcessor(int lane, int view) {
    return core_.GetRejectProcessor(lane, View(view));
}
StatisticIfc* TessaroGuiCore::GetStatisticProcessor(int lane, int view) {
    return core_.GetStatisticProcessor(lane, View(view));
}
plat::EventObject* TessaroGuiCore::GetPipeImageEvent(int lane, int view) {
    return core_.GetLanePipeImageEvent(lane, View(view));
}
plat::EventObject* TessaroGuiCore::GetPipeTerminateEvent(int lane, int view) {
    return core_.GetLanePipeTerminateEvent(lane, View(view));
}
plat::CriticalSection* TessaroGuiCore::GetPipeListenerLock(int lane, int view) {
    return core_.GetLanePipeLock(lane, View(view));
}
TessaroResourceServer* TessaroGuiCore::GetResourceServer() { return core_.GetResourceServer(); }
int TessaroGuiCore::GetViewCount() { return core_.GetViewsPerObject(); }
void TessaroGuiCore::SetLanesHoldFlag(bool on) { core_.SetAcquisitionRunning(on); }
bool TessaroGuiCore::ResetPipe(int lane, int view) {
    return core_.ResetLanePipe(lane, unsigned(view));
}
plat::EventObject* TessaroGuiCore::GetPipeResetEvent(int lane, int view) {
    return core_.GetLanePipeResetEvent(lane, unsigned(view));
}
void TessaroGuiCore::SetLaneValidation(int lane, const std::wstring& user, int number) {
    core_.SetLaneValidation(lane, user, number);
}
void TessaroGuiCore::ClearLaneValidation(int lane) { core_.ClearLaneValidation(lane); }
void TessaroGuiCore::RequestManualReject(int lane, int view) {
    core_.ArmLaneRejectDistanceCheck(lane, unsigned(view));
}
void TessaroGuiCore::ClearManualReject(int lane, int view) {
    core_.DisarmLaneRejectDistanceCheck(lane, unsigned(view));
}
void TessaroGuiCore::SetLaneValidationImages(int lane, const std::wstring& folder,
                                             const std::wstring& prefix,
                                             const std::wstring& suffix) {
    core_.StartLaneImageSaving(lane, folder, prefix, suffix);
}
void TessaroGuiCore::ClearLaneValidationImages(int lane) { core_.StopLaneImageSaving(lane); }
void TessaroGuiCore::SetLanePendingMark(int lane, int view, int valueId) {
    core_.SetLaneWeightCheck(lane, View(view), valueId);
}
void TessaroGuiCore::ClearLanePendingMark(int lane, int view) {
    core_.ClearLaneWeightCheck(lane, View(view));
}
bool TessaroGuiCore::IsAcquisitionRunning() { return core_.IsAcquisitionRunning(); }
void TessaroGuiCore::SetLanesImageMode(int mode) { core_.SetLanesImageMode(mode); }
bool TessaroGuiCore::SwitchLaneSetup(int lane, int setup) {
    return core_.SwitchLaneSetup(lane, setup);
}
bool TessaroGuiCore::SwitchLaneSetupFromPanel(int lane, int setup) {
    return core_.SwitchLaneSetupFromPanel(lane, setup);
}
bool TessaroGuiCore::IsLanePipeActive(int lane) { return core_.IsRejectNextPending(lane); }
void TessaroGuiCore::CancelRejectNext(int lane) { core_.CancelRejectNext(lane); }
bool TessaroGuiCore::HasBatchProcessor(int lane) {
    return core_.GetBatchProcessor(lane) != nullptr;
}

bool TessaroGuiCore::CopySetupToClipboard(int lane, int setup) {
    return setup >= 0 && core_.CopyLaneSetup(lane, static_cast<unsigned>(setup));
}
bool TessaroGuiCore::PasteSetup(int lane, const std::wstring& name) {
    return core_.PasteLaneSetup(lane, name);
}
bool TessaroGuiCore::CreateSetupFromStandard(int lane, int entry, const std::wstring& name) {
    return entry >= 0 && core_.ImportLaneSetup(lane, static_cast<unsigned>(entry), name);
}

Operator* TessaroGuiCore::GetLaneOperator(int lane, int op, int view) {
    if (op < 0) return nullptr;
    return core_.GetLaneOperator(lane, static_cast<unsigned>(op), View(view));
}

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
