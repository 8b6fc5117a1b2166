#pragma once
// The core object as the documents, frames and the document registry reach it. Everything
// here is read under the core's critical section (recursive): configuration records,
// processors and pipe handles stay valid only while the caller holds it or until the next
// setup change. Index arguments out of range give the empty result.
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
class Tessaro;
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
    virtual bool SwitchLaneSetupFromPanel(int lane, int setup) {
        return SwitchLaneSetup(lane, setup);
    }
    // A pending request to reject the next object.
    virtual bool IsLanePipeActive(int lane) = 0;
    virtual void CancelRejectNext(int lane) = 0;
    virtual bool HasBatchProcessor(int lane) = 0;
    // Operator `op` of the lane's image stage for the view.
    virtual Operator* GetLaneOperator(int lane, int op, int view) = 0;
    // Asks the lane loop to reset the view's pipe; false when the core refuses (blocked).
    virtual bool ResetPipe(int, int) { return false; }
    // Signalled by the lane loop once the pipe reset is done; null for a bad lane.
    virtual plat::EventObject* GetPipeResetEvent(int, int) { return nullptr; }
    // The record pools that images loaded from files come from.
    virtual TessaroResourceServer* GetResourceServer() { return nullptr; }
    // A lane in validation mode marks its images with the user and a running number.
    virtual void SetLaneValidation(int, const std::wstring&, int) {}
    virtual void ClearLaneValidation(int) {}
    // The lane saves its validation images into the folder under the name parts.
    virtual void SetLaneValidationImages(int, const std::wstring&, const std::wstring&,
                                         const std::wstring&) {}
    virtual void ClearLaneValidationImages(int) {}
    // The view's pipe rejects its next image on bank 0 and marks it; a request no image has
    // taken yet is withdrawn.
    virtual void RequestManualReject(int, int) {}
    virtual void ClearManualReject(int, int) {}
    // The view's next product that carries the value (its UniqueID) is rejected and marked for
    // a weighing by hand; cleared, no product is marked.
    virtual void SetLanePendingMark(int, int, int) {}
    virtual void ClearLanePendingMark(int, int) {}
    // The product panels' copy (through the clipboard) and creation from the standard setups
    // file: the new setup is appended to the lane, named `name`; false when nothing was made.
    virtual bool CopySetupToClipboard(int, int) { return false; }
    virtual bool PasteSetup(int, const std::wstring&) { return false; }
    virtual bool CreateSetupFromStandard(int, int, const std::wstring&) { return false; }
};

// The one core of the GUI (none before start-up and after shut-down). Set on the GUI thread.
GuiCore* GetGuiCore();
void SetGuiCore(GuiCore* core);

// The core object behind the interface.
class TessaroGuiCore : public GuiCore {
public:
    explicit TessaroGuiCore(Tessaro& core) : core_(core) {}
    TessaroResourceServer* GetResourceServer() override;
    plat::CriticalSection& GetCoreLock() override;
    const TessaroInfo& GetSystemRecord() override;
    GuiIfc* GetGuiProcessor(int lane, int view) override;
    RejectIfc* GetRejectProcessor(int lane, int view) override;
    StatisticIfc* GetStatisticProcessor(int lane, int view) override;
    plat::EventObject* GetPipeImageEvent(int lane, int view) override;
    plat::EventObject* GetPipeTerminateEvent(int lane, int view) override;
    plat::CriticalSection* GetPipeListenerLock(int lane, int view) override;
    int GetViewCount() override;
    void SetLanesHoldFlag(bool on) override;
    bool IsAcquisitionRunning() override;
    void SetLanesImageMode(int mode) override;
    bool SwitchLaneSetup(int lane, int setup) override;
    bool SwitchLaneSetupFromPanel(int lane, int setup) override;
    bool IsLanePipeActive(int lane) override;
    void CancelRejectNext(int lane) override;
    bool HasBatchProcessor(int lane) override;
    Operator* GetLaneOperator(int lane, int op, int view) override;

private:
    Tessaro& core_;
    bool ResetPipe(int lane, int view) override;
    plat::EventObject* GetPipeResetEvent(int lane, int view) override;
    void SetLaneValidation(int lane, const std::wstring& user, int number) override;
    void ClearLaneValidation(int lane) override;
    void SetLaneValidationImages(int lane, const std::wstring& folder, const std::wstring& prefix,
                                 const std::wstring& suffix) override;
    void ClearLaneValidationImages(int lane) override;
    void RequestManualReject(int lane, int view) override;
    void ClearManualReject(int lane, int view) override;
    void SetLanePendingMark(int lane, int view, int valueId) override;
    void ClearLanePendingMark(int lane, int view) override;
    bool CopySetupToClipboard(int lane, int setup) override;
    bool PasteSetup(int lane, const std::wstring& name) override;
    bool CreateSetupFromStandard(int lane, int entry, const std::wstring& name) override;
};

// Records of the configuration tree by position; null out of range. The caller holds the
// core's critical section while it uses them.
const LaneInfo* FindLaneConfig(GuiCore& core, int lane);
const SetupInfo* FindSetupConfig(GuiCore& core, int lane, int setup);
const ProductInfo* FindViewConfig(GuiCore& core, int lane, int setup, int view);
