#pragma once
// Stand-ins of the host interfaces for the tests of the set-up dialogs and the shell: no
// machine, no core. Each answers what the test set in its fields and writes what it was told
// into `told`, one line per call in the order of the calls ("output 2 on", "unlock bin"), so a
// test compares the whole exchange at once. Each installs itself where the dialogs look for it
// (the getters of gui/host) while it exists. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/host/CoreChecks.h"
#include "gui/host/CoreEditing.h"
#include "gui/host/CoreRuns.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/MachineHost.h"
#include "platform/sync/Sync.h"

namespace hostfake {

// What a fake was told, one line per call.
using Told = std::vector<std::string>;

// The machine: its status and facts, its board's signals and the machine panel's commands.
class FakeMachineHost : public MachineInfo, public MachineIo, public MachineCommands {
public:
    FakeMachineHost();
    ~FakeMachineHost() override;
    FakeMachineHost(const FakeMachineHost&) = delete;
    FakeMachineHost& operator=(const FakeMachineHost&) = delete;

    // Answers. Without a machine every read gives false, as the application's host does.
    bool machine = true;
    bool board = true;  // the I/O board object exists
    bool configured = true;  // the machine's configuration exists
    bool running = false;
    MachineSnapshot snapshot;
    MachineKind kind;
    MachineIdentity identity;
    bool conveyorStopped = false;
    bool rejectBinLockFitted = true;
    int binSecondsLeft = 0;
    // The seconds an unlock gives the bin (the lock's own time); negative: an unlock changes
    // nothing the fake reports.
    int unlockSeconds = -1;
    bool serviceButtonsAllowed = true, calibrationButtonsAllowed = true;
    bool radShutter = false, radShutterSetUp = false;

    // What the board's reserved outputs 1..4 are now (index 0 unused).
    bool outputOn[5] = {};
    Told told;

    // MachineInfo
    bool HasMachine() override { return machine; }
    bool IsRunning() override { return machine && running; }
    bool ReadKind(MachineKind& out) override;
    bool ReadIdentity(MachineIdentity& out) override;
    bool ReadStatus(MachineSnapshot& out) override;
    // MachineIo
    bool IsConveyorStopped() override { return machine && board && conveyorStopped; }
    bool SwitchReservedOutput(int output, bool on) override;
    void SwitchFaultBlink(bool on) override;
    void UnlockRejectBin() override;
    bool ReadRejectBinSecondsLeft(int& seconds) override;
    // MachineCommands
    bool RequestNormalization() override;
    void SetQualityTest(bool on) override;
    bool AreServiceButtonsAllowed() override { return serviceButtonsAllowed; }
    void ConfirmServiceButtonsLocked() override { told.push_back("service buttons locked"); }
    bool AreCalibrationButtonsAllowed() override { return calibrationButtonsAllowed; }
    void ConfirmCalibrationButtonsLocked() override {
        told.push_back("calibration buttons locked");
    }
    bool HasRadShutter() override { return machine && radShutter; }
    bool CanSetUpRadShutter() override { return machine && radShutterSetUp; }
    void RunPeripheralDiagnostics() override { told.push_back("peripheral diagnostics"); }
    void RunLineScope(const std::wstring& logFolder) override;
};

// The core's calibration and set-up runs.
class FakeCoreRuns : public CoreRuns {
public:
    FakeCoreRuns();
    ~FakeCoreRuns() override;
    FakeCoreRuns(const FakeCoreRuns&) = delete;
    FakeCoreRuns& operator=(const FakeCoreRuns&) = delete;

    int materialPasses = 0;
    bool validationStarts = true;  // false: the core refuses a validation run
    bool validatesAfterCalibration = false;
    bool autoSetupActive = false;
    bool advancedMaterialFilter = false;
    // The result sets the validation and calibration runs were given, in order.
    std::vector<std::shared_ptr<CLValidationResultSet>> sets;
    Told told;

    void StartMaterialCalibration() override { told.push_back("material calibration start"); }
    int GetMaterialCalibrationPasses() override { return materialPasses; }
    void EndMaterialCalibration(bool apply) override;
    bool StartValidationRun(std::shared_ptr<CLValidationResultSet> results) override;
    void StartCalibrationRun(const std::wstring& user,
                             std::shared_ptr<CLValidationResultSet> results) override;
    bool ValidatesAfterCalibration() override { return validatesAfterCalibration; }
    void StartShutterAutoSetup() override { told.push_back("shutter set-up start"); }
    void StopShutterAutoSetup() override { told.push_back("shutter set-up stop"); }
    void StartQuadAutoSetup() override { told.push_back("quad set-up start"); }
    void StopQuadAutoSetup() override { told.push_back("quad set-up stop"); }
    bool IsAutoSetupActive() override { return autoSetupActive; }
    bool UsesAdvancedMaterialFilter() override { return advancedMaterialFilter; }
    void SetQualityTestMode(bool on) override;
    void ClearBarcodeFifos() override { told.push_back("barcode queues cleared"); }
};

// The check dialogs' requests to the lanes.
class FakeCoreChecks : public CoreChecks {
public:
    FakeCoreChecks();
    ~FakeCoreChecks() override;
    FakeCoreChecks(const FakeCoreChecks&) = delete;
    FakeCoreChecks& operator=(const FakeCoreChecks&) = delete;

    // The setup test's answers: counters present, finished, the four counters, the time.
    bool testResults = false, testFinished = false;
    int testCounters[4] = {};
    double testElapsed = 0;
    Told told;

    void RequestManualReject(int lane, int view) override;
    void ClearManualReject(int lane, int view) override;
    void SetLanePendingMark(int lane, int view, int valueId) override;
    void ClearLanePendingMark(int lane, int view) override;
    bool StartSetupTest() override;
    bool GetSetupTestResults(bool& finished, int counters[4]) override;
    double GetSetupTestElapsed() override { return testElapsed; }
    void EndSetupTest() override { told.push_back("setup test end"); }
};

// Setup editing: the client lock, the open-editor handshake, the product panels' copies.
class FakeCoreEditing : public CoreEditing {
public:
    FakeCoreEditing();
    ~FakeCoreEditing() override;
    FakeCoreEditing(const FakeCoreEditing&) = delete;
    FakeCoreEditing& operator=(const FakeCoreEditing&) = delete;

    bool makes = true;  // false: copy, paste and creation make nothing
    int editing = 0;  // BeginSetupEditing less EndSetupEditing
    plat::CriticalSection clientLock;
    Told told;

    plat::CriticalSection& GetClientLock() override { return clientLock; }
    void BeginSetupEditing() override;
    void EndSetupEditing() override;
    bool CopySetupToClipboard(int lane, int setup) override;
    bool PasteSetup(int lane, const std::wstring& name) override;
    bool CreateSetupFromStandard(int lane, int entry, const std::wstring& name) override;
    void SetStandardSetupFile(const std::wstring& path) override;
    void SendMachineRecord() override { told.push_back("machine record"); }
};

// One lane document: the pipe it shows and the checks registered with it.
class FakeLaneDoc final : public LaneDoc {
public:
    int lane = 0, setup = 0, view = 0;
    int laneId = 0, setupId = 0, productId = 0;
    std::wstring laneName, productName;
    ImageInfo* image = nullptr;  // the shown image, the test's
    bool validation = false;
    bool runEnds = true;
    std::function<void()> rejectCheck;
    ManualWeightCheck* weightCheck = nullptr;
    Told told;

    int GetLaneIndex() const override { return lane; }
    int GetSetupIndex() const override { return setup; }
    int GetViewIndex() const override { return view; }
    int GetLaneId() const override { return laneId; }
    int GetSetupId() const override { return setupId; }
    int GetProductId() const override { return productId; }
    std::wstring GetLaneName() const override { return laneName; }
    std::wstring GetProductName() const override { return productName; }
    GuiIfc* GetGuiProcessor() const override { return nullptr; }
    StatisticIfc* GetStatisticProcessor() const override { return nullptr; }
    RejectIfc* GetRejectProcessor() const override { return nullptr; }
    Operator* GetOperator(int) const override { return nullptr; }
    void CollectPhysicalValues(std::set<PhysicalValueDescription*>&) const override {}
    ImageInfo* GetCurrentImage() const override { return image; }
    void SetRejectCheck(std::function<void()> check) override;
    void SetManualWeightCheck(ManualWeightCheck* check) override { weightCheck = check; }
    ManualWeightCheck* GetManualWeightCheck() const override { return weightCheck; }
    intptr_t GetMessageTag() const override { return intptr_t(this); }
    bool EndProductRun(bool print) override;
    void PrintRunReport() override { told.push_back("run report printed"); }
    int32_t LoadKQFFile(const std::wstring&) override { return -1; }
    void ShowNotice(const std::wstring& text) override;
    bool IsValidation() const override { return validation; }
    bool SetValidation(bool enable, bool automatic, bool saveImages,
                       const std::wstring& userName) override;
    void ShowStatisticFrame(bool, int32_t) override {}
    bool HasStatisticFrame() const override { return false; }
    bool ShowsStatisticOf(int32_t) const override { return false; }
    void RedrawViews() override {}
};

// The registry of lane documents, over the test's documents; the first is the active one. Of
// the configuration tree it knows only how many setups each lane has: its record reads give null.
class FakeLaneDocs final : public LaneDocs {
public:
    FakeLaneDocs();
    ~FakeLaneDocs();
    FakeLaneDocs(const FakeLaneDocs&) = delete;
    FakeLaneDocs& operator=(const FakeLaneDocs&) = delete;

    std::vector<FakeLaneDoc*> docs;
    std::vector<int> setups;  // per lane
    bool switches = true;  // false: the core refuses a setup switch
    bool acquisition = false;
    Told told;

    LaneDoc* GetActiveLaneDoc() const override { return docs.empty() ? nullptr : docs.front(); }
    FrameDisplay* GetActiveFrameDisplay() const override { return nullptr; }
    bool IsOpenLaneDoc(const LaneDoc* doc) const override;
    LaneDoc* FindLaneDocForView(int lane, int setup, int view) const override;
    LaneDoc* FindLaneDocByIds(int laneId, int setupId, int productId) const override;
    int GetLaneDocCount() const override { return int(docs.size()); }
    void SelectNextDoc() override {}
    void SelectPreviousDoc() override {}
    void SetEditMode(bool on) override;
    void StartAcquisition() override { acquisition = true; }
    void StopAcquisition() override { acquisition = false; }
    bool IsAcquisitionRunning() override { return acquisition; }
    int GetLaneCount() override { return int(setups.size()); }
    const LaneInfo* GetLaneConfig(int) override { return nullptr; }
    int GetSetupCount(int lane) override;
    const SetupInfo* GetSetupConfig(int, int) override { return nullptr; }
    int GetViewCount(int, int) override { return 0; }
    const ProductInfo* GetViewConfig(int, int, int) override { return nullptr; }
    void InitDocuments() override { told.push_back("documents made anew"); }
    void ReinitLaneDocs(int lane) override;
    bool SwitchSetup(int lane, int setup, bool fromPanel) override;
    bool ConfirmShiftsDisabled() override { return true; }
    void ApplyUserLevel(int level, bool autoLogoff) override;
    CRect& CenterRectInMainWindow(CRect& rect) const override { return rect; }
};

}  // namespace hostfake
