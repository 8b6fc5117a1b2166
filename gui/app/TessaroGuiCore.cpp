#include "gui/app/TessaroGuiCore.h"

#include "platform/sync/Sync.h"

#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

namespace {
unsigned View(int view) { return view < 0 ? ~0u : static_cast<unsigned>(view); }
}  // namespace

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

void TessaroGuiCore::SetStandardSetupFile(const std::wstring& path) {
    Lane::SetStandardSetupFile(path);
}

Operator* TessaroGuiCore::GetLaneOperator(int lane, int op, int view) {
    if (op < 0) return nullptr;
    return core_.GetLaneOperator(lane, static_cast<unsigned>(op), View(view));
}

plat::CriticalSection& TessaroGuiCore::GetClientLock() { return core_.GetClientLock(); }
void TessaroGuiCore::BeginSetupEditing() { core_.BeginSetupEditing(); }
void TessaroGuiCore::EndSetupEditing() { core_.EndSetupEditing(); }
void TessaroGuiCore::SendMachineRecord() { core_.SendMachineRecord(); }
void TessaroGuiCore::StartMaterialCalibration() { core_.StartMaterialCalibration(); }
int TessaroGuiCore::GetMaterialCalibrationPasses() { return core_.GetMaterialCalibrationPasses(); }
void TessaroGuiCore::EndMaterialCalibration(bool apply) { core_.EndMaterialCalibration(apply); }
bool TessaroGuiCore::StartSetupTest() { return core_.StartSetupTest(); }
bool TessaroGuiCore::GetSetupTestResults(bool& finished, int counters[4]) {
    return core_.GetSetupTestResults(finished, counters);
}
double TessaroGuiCore::GetSetupTestElapsed() { return core_.GetSetupTestElapsed(); }
void TessaroGuiCore::EndSetupTest() { core_.EndSetupTest(); }
bool TessaroGuiCore::StartValidationRun(std::shared_ptr<CLValidationResultSet> results) {
    return core_.StartGVValidation(std::move(results));
}
void TessaroGuiCore::StartCalibrationRun(const std::wstring& user,
                                         std::shared_ptr<CLValidationResultSet> results) {
    core_.StartGVCalibration(user.c_str(), std::move(results));
}
bool TessaroGuiCore::ValidatesAfterCalibration() { return core_.ValidatesAfterCalibration(); }
void TessaroGuiCore::StartShutterAutoSetup() { core_.StartShutterAutoSetup(); }
void TessaroGuiCore::StopShutterAutoSetup() { core_.StopShutterAutoSetup(); }
void TessaroGuiCore::StartQuadAutoSetup() { core_.StartQuadAutoSetup(); }
void TessaroGuiCore::StopQuadAutoSetup() { core_.StopQuadAutoSetup(); }
bool TessaroGuiCore::IsAutoSetupActive() { return core_.IsAutoSetupActive(); }
bool TessaroGuiCore::UsesAdvancedMaterialFilter() { return core_.UsesAdvancedMaterialFilter(); }
void TessaroGuiCore::SetQualityTestMode(bool on) { core_.SetQualityTestMode(on); }
void TessaroGuiCore::ClearBarcodeFifos() { core_.ClearBarcodeFifos(); }
