/*
 * Gives the GUI its view of a Tessaro object by implementing the abstract GuiCore interface, so
 * GUI code can be written against GuiCore alone. The calls carry a lane, and where needed a view
 * or setup, as plain integers, and there is no notion of a current lane here. The only data member
 * is the reference to the core, so the adapter itself remembers nothing between calls. It is made
 * around an existing core and must be withdrawn from use before that core is destroyed.
 */
#pragma once
// The core object behind the GUI's interface to it.
#include "gui/host/GuiCore.h"

class Tessaro;

class TessaroGuiCore : public GuiCore {
public:
    // Stores a reference and neither copies nor owns the core, so the core must outlive this
    // object.
    explicit TessaroGuiCore(Tessaro& core) : core_(core) {}
    TessaroResourceServer* GetResourceServer() override;
    plat::CriticalSection& GetCoreLock() override;
    const TessaroInfo& GetSystemRecord() override;
    GuiIfc* GetGuiProcessor(int lane, int view) override;
    RejectIfc* GetRejectProcessor(int lane, int view) override;
    StatisticIfc* GetStatisticProcessor(int lane, int view) override;
    plat::EventObject* GetPipeImageEvent(int lane, int view) override;
    plat::EventObject* GetPipeTerminateEvent(int lane, int view) override;
    // The pointer type leaves room for a null answer, which the references returned by GetCoreLock
    // and GetClientLock do not.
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
    void SetStandardSetupFile(const std::wstring& path) override;
    plat::CriticalSection& GetClientLock() override;
    void BeginSetupEditing() override;
    void EndSetupEditing() override;
    void SendMachineRecord() override;
    void StartMaterialCalibration() override;
    int GetMaterialCalibrationPasses() override;
    void EndMaterialCalibration(bool apply) override;
    bool StartSetupTest() override;
    // The 4 in the array parameter is not enforced by the language: the callee receives a bare
    // pointer, so a caller must pass room for four integers.
    bool GetSetupTestResults(bool& finished, int counters[4]) override;
    double GetSetupTestElapsed() override;
    void EndSetupTest() override;
    // The set is passed as shared ownership, so a caller can keep its own pointer and watch the
    // same object.
    bool StartValidationRun(std::shared_ptr<CLValidationResultSet> results) override;
    void StartCalibrationRun(const std::wstring& user,
                             std::shared_ptr<CLValidationResultSet> results) override;
    bool ValidatesAfterCalibration() override;
    void StartShutterAutoSetup() override;
    void StopShutterAutoSetup() override;
    void StartQuadAutoSetup() override;
    void StopQuadAutoSetup() override;
    bool IsAutoSetupActive() override;
    bool UsesAdvancedMaterialFilter() override;
    void SetQualityTestMode(bool on) override;
    void ClearBarcodeFifos() override;

private:
    // A reference cannot be reseated: another core needs another adapter.
    Tessaro& core_;
};
