#pragma once
// The core object as the GUI reaches it: documents, frames, the registry and the panels and
// dialogs. Everything here is read under the core's critical section (recursive):
// configuration records, processors and pipe handles stay valid only while the caller holds it
// or until the next setup change. Index arguments out of range give the empty result.
#include <memory>
#include <string>

namespace plat {
class CriticalSection;
class EventObject;
}  // namespace plat
class GuiIfc;
class RejectIfc;
class StatisticIfc;
class TessaroInfo;
class TessaroResourceServer;
class CLValidationResultSet;
class LaneInfo;
class SetupInfo;
class ProductInfo;
class Operator;

class GuiCore {
public:
    virtual ~GuiCore() = default;
    virtual plat::CriticalSection& GetCoreLock() = 0;
    // The configuration tree; walk it under the core's critical section.
    virtual const TessaroInfo& GetSystemRecord() = 0;
    virtual GuiIfc* GetGuiProcessor(int lane, int view) = 0;
    virtual RejectIfc* GetRejectProcessor(int lane, int view) = 0;
    virtual StatisticIfc* GetStatisticProcessor(int lane, int view) = 0;
    // The pipe's image event (auto-reset), terminate event and listener lock.
    virtual plat::EventObject* GetPipeImageEvent(int lane, int view) = 0;
    virtual plat::EventObject* GetPipeTerminateEvent(int lane, int view) = 0;
    virtual plat::CriticalSection* GetPipeListenerLock(int lane, int view) = 0;
    // Views per image that the record pools are set up for.
    virtual int GetViewCount() = 0;
    virtual void SetLanesHoldFlag(bool on) = 0;
    virtual bool IsAcquisitionRunning() = 0;
    virtual void SetLanesImageMode(int mode) = 0;
    virtual bool SwitchLaneSetup(int lane, int setup) = 0;
    // The switch the open panel itself asks for, which the panels' lock does not refuse.
    virtual bool SwitchLaneSetupFromPanel(int lane, int setup) = 0;
    // A pending request to reject the next object.
    virtual bool IsLanePipeActive(int lane) = 0;
    virtual void CancelRejectNext(int lane) = 0;
    virtual bool HasBatchProcessor(int lane) = 0;
    // Operator `op` of the lane's image stage for the view.
    virtual Operator* GetLaneOperator(int lane, int op, int view) = 0;
    // Asks the lane loop to reset the view's pipe; false when the core refuses (blocked).
    virtual bool ResetPipe(int lane, int view) = 0;
    // Signalled by the lane loop once the pipe reset is done; null for a bad lane.
    virtual plat::EventObject* GetPipeResetEvent(int lane, int view) = 0;
    // The record pools that images loaded from files come from.
    virtual TessaroResourceServer* GetResourceServer() = 0;
    // A lane in validation mode marks its images with the user and a running number.
    virtual void SetLaneValidation(int lane, const std::wstring& user, int number) = 0;
    virtual void ClearLaneValidation(int lane) = 0;
    // The lane saves its validation images into the folder under the name parts.
    virtual void SetLaneValidationImages(int lane, const std::wstring& folder,
                                         const std::wstring& prefix,
                                         const std::wstring& suffix) = 0;
    virtual void ClearLaneValidationImages(int lane) = 0;
    // The view's pipe rejects its next image on bank 0 and marks it; a request no image has
    // taken yet is withdrawn.
    virtual void RequestManualReject(int lane, int view) = 0;
    virtual void ClearManualReject(int lane, int view) = 0;
    // The view's next product that carries the value (its UniqueID) is rejected and marked for
    // a weighing by hand; cleared, no product is marked.
    virtual void SetLanePendingMark(int lane, int view, int valueId) = 0;
    virtual void ClearLanePendingMark(int lane, int view) = 0;
    // The product panels' copy (through the clipboard) and creation from the standard setups
    // file: the new setup is appended to the lane, named `name`; false when nothing was made.
    virtual bool CopySetupToClipboard(int lane, int setup) = 0;
    virtual bool PasteSetup(int lane, const std::wstring& name) = 0;
    virtual bool CreateSetupFromStandard(int lane, int entry, const std::wstring& name) = 0;
    // The standard setups file that the creation copies from.
    virtual void SetStandardSetupFile(const std::wstring& path) = 0;

    // Setup editing: an open editing panel holds the client lock, which keeps the core's
    // other clients out, and is counted, so that the core refuses switches meanwhile.
    virtual plat::CriticalSection& GetClientLock() = 0;
    virtual void BeginSetupEditing() = 0;
    virtual void EndSetupEditing() = 0;
    // The machine record sent to the plant interfaces again (a product was chosen).
    virtual void SendMachineRecord() = 0;
    // The material calibration: started, its passes so far, ended (applied or dropped).
    virtual void StartMaterialCalibration() = 0;
    virtual int GetMaterialCalibrationPasses() = 0;
    virtual void EndMaterialCalibration(bool apply) = 0;
    // The setup test: started (a running one goes on); its counters (good passed, good
    // rejected, bad rejected, bad passed), false while there are none; its time; ended.
    virtual bool StartSetupTest() = 0;
    virtual bool GetSetupTestResults(bool& finished, int counters[4]) = 0;
    virtual double GetSetupTestElapsed() = 0;
    virtual void EndSetupTest() = 0;
    // The validation run that fills the result set; false when it could not start.
    virtual bool StartValidationRun(std::shared_ptr<CLValidationResultSet> results) = 0;
    // The calibration run of the user; with a result set, the validation that follows it fills
    // the set (a run that started marks it). True when a validation follows every calibration.
    virtual void StartCalibrationRun(const std::wstring& user,
                                     std::shared_ptr<CLValidationResultSet> results) = 0;
    virtual bool ValidatesAfterCalibration() = 0;
    // The machine panel's set-up runs of the radiation shutter and of the quad detector, and
    // whether one still runs.
    virtual void StartShutterAutoSetup() = 0;
    virtual void StopShutterAutoSetup() = 0;
    virtual void StartQuadAutoSetup() = 0;
    virtual void StopQuadAutoSetup() = 0;
    virtual bool IsAutoSetupActive() = 0;
    // True when the configuration has the advanced material filter (its calibration is offered).
    virtual bool UsesAdvancedMaterialFilter() = 0;
    // The quality test of the service login: the lanes' quality test mode on or off.
    virtual void SetQualityTestMode(bool on) = 0;
    // The barcode readers' queues emptied.
    virtual void ClearBarcodeFifos() = 0;
};

// The one core of the GUI (none before start-up and after shut-down). Set on the GUI thread.
GuiCore* GetGuiCore();
void SetGuiCore(GuiCore* core);

// Records of the configuration tree by position; null out of range. The caller holds the
// core's critical section while it uses them.
const LaneInfo* FindLaneConfig(GuiCore& core, int lane);
const SetupInfo* FindSetupConfig(GuiCore& core, int lane, int setup);
const ProductInfo* FindViewConfig(GuiCore& core, int lane, int setup, int view);
