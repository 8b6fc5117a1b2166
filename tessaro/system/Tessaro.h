#pragma once
// The core object of the main program: one per process, built on the configuration folder.
// It reads the core's settings from the main ini file, has the machine created, builds the
// lanes and sizes the record pools, receives every block of detector lines from the
// machine and hands it to the lanes, and gives the GUI and the plant interfaces locked
// access to lanes, setups and processors.
//
// Lock order on the line road: machine acquisition lock, machine callback lock, core lock,
// acquisition lock. Lanes: client lock, core lock, loop lock, pipe-switch lock, pipe lock.
// The core never exchanges the machine's line callback while it holds the core lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/ThreadPool.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/records/PoolSizes.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/plant/Gateway.h"
#include "tessaro/plant/ModbusServer.h"
#include "tessaro/plant/OpcServer.h"
#include "tessaro/plant/PlantCore.h"
#include "tessaro/stages/ClientCallbackWorker.h"
#include "tessaro/system/LineFanOut.h"
#include "tessaro/system/UpsLogging.h"

class BraktonIfc;
class CLValidationResultSet;
class MaterialCalibration;
class GuiIfc;
class ImageAcquisition;
class IOBTavo;
class Lane;
class Operator;
class RejectIfc;
class StatisticIfc;
class Pipe;
class IniFile;
class SetupTest;

// True while a chemical-lean calibration or validation request runs; setup switches and
// pipe resets are refused then.
std::atomic<bool>& CalibrationBusy();

class DatabaseConfig;
class EipServer;

class Tessaro : public IniObserver, public PipeCoreIfc, public PlantCore {
public:
    static constexpr int32_t kWorkers = 12;
    static constexpr int32_t kMaxRequests = 1000;

    explicit Tessaro(const std::wstring& configurationFolder);
    virtual ~Tessaro();
    Tessaro(const Tessaro&) = delete;
    Tessaro& operator=(const Tessaro&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;
    virtual void RecreateLanes();
    void ReadSettings();
    void CreateLanes();
    // The UPS thread's body (UpsLogging.cpp); ReadSettings starts it, the destructor stops it.
    static void UpsLoggingThread(Tessaro* core);
    bool IsUpsLoggingRunning() const { return upsThread_.joinable(); }

    TessaroResourceServer* GetResourceServer() override { return &pools_; }
    int32_t GetLaneCount() override { return laneCount_; }
    std::wstring GetConfigFolder() override { return folder_; }
    ThreadPool* GetThreadPool() { return &threadPool_; }
    TessaroInfo& GetSystemRecord() { return systemRecord_; }
    Machine* GetMachinePtr() const { return machine_; }
    plat::CriticalSection& GetClientLock() { return clientLock_; }
    bool IsAcquisitionRunning() const { return acquisitionRunning_.load(); }
    int GetLayers() const { return layers_; }
    int GetViewsPerObject() const { return viewsPerObject_; }
    int GetMaxImageWidth() const { return maxImageWidth_; }
    int GetMaxImageLines() const { return maxImageLines_; }
    int GetImageMode() const { return imageMode_; }
    size_t GetLineReceiverCount();
    // The view auto-setups of every lane that receives lines.
    void StartShutterAutoSetup();
    void StopShutterAutoSetup();
    void StartQuadAutoSetup();
    void StopQuadAutoSetup();
    bool IsAutoSetupActive();

    int32_t TakeNextLaneId();
    int GetLaneIndex(const Lane* lane);
    void RegisterActiveLane(Lane* lane);
    void UnregisterActiveLane(Lane* lane);
    void SendMachineRecord();

    // The board's belt speed for an image closed now. While a block is handed to the lanes,
    // the first image closed reads it and the others of that block get the same reading.
    int32_t GetBlockBeltSpeed(IOBTavo& board);
    // Whether a block of lines reaches several lanes side by side (the default) or one lane
    // after the other on the line thread; the lanes see the same either way.
    void SetParallelHandOut(bool on) { parallelHandOut_.store(on, std::memory_order_relaxed); }
    bool IsParallelHandOut() const { return parallelHandOut_.load(std::memory_order_relaxed); }
    // Threads made so far that hand blocks to lanes beside the line thread.
    size_t GetHandOutWorkerCount() const { return fanOut_.GetWorkerCount(); }

    // The line callback installed with the machine; `core` is the Tessaro.
    static void OnLineData(uint64_t core, uint16_t* low, uint16_t* high, uint32_t count,
                           uint32_t* positions, uint32_t blockStatus, uint32_t* flags,
                           const wchar_t* sourceName, const char* barcode);

    // Lane access: a bad lane index gives the empty result without reaching the lane.
    Operator* GetLaneOperator(int lane, unsigned op, unsigned setup);
    bool SwitchLaneSetup(int lane, int setup) override;
    // The switch of the panel that holds the editing lock itself (the product selection, a
    // new product's start): only the others' switches wait for the panels to close.
    bool SwitchLaneSetupFromPanel(int lane, int setup);
    // A setup panel (a learning, a check, a value's setup) is open: switches, the plant's
    // remote ones included, are refused until every such panel has closed.
    void BeginSetupEditing() { ++setupEditors_; }
    void EndSetupEditing() { --setupEditors_; }
    bool CopyLaneSetup(int lane, unsigned setup);
    bool PasteLaneSetup(int lane, const std::wstring& name);
    bool ImportLaneSetup(int lane, unsigned index, const std::wstring& name);
    Pipe* GetLanePipe(int lane, unsigned setup);
    plat::EventObject* GetLanePipeImageEvent(int lane, unsigned setup);
    plat::EventObject* GetLanePipeTerminateEvent(int lane, unsigned setup);
    plat::CriticalSection* GetLanePipeLock(int lane, unsigned setup);
    void SetLaneTestMark(int lane, bool on);
    void SetLaneNoRejectMark(int lane, bool on);
    void SetLaneValidation(int lane, std::wstring name, int number);
    void ClearLaneValidation(int lane);
    void StartLaneImageSaving(int lane, const std::wstring& folder, const std::wstring& prefix,
                              const std::wstring& suffix);
    void StopLaneImageSaving(int lane);
    bool ResetLanePipe(int lane, unsigned setup) override;
    void SetLanePipeName(int lane, const char* text);
    plat::EventObject* GetLanePipeResetEvent(int lane, unsigned setup);
    int GetLanePipeCount(int lane) override;
    void AddLaneCallback(int lane, LaneFn function, void* context) override;
    void RemoveLaneCallback(int lane, LaneFn function) override;
    bool IsRejectNextPending(int lane);
    void CancelRejectNext(int lane);
    GuiIfc* GetGuiProcessor(int lane, unsigned setup);
    // A plant interface or the setup test registers with the callback stage of a lane's pipe
    // for a setup; none when the lane, the setup's pipe or the stage does not exist.
    ClientCallbackWorker* AddClientCallback(int lane, unsigned setup, ClientCallbackFn callback,
                                            int32_t keepAll, void* context) override;
    // Returns once the worker's thread has ended; that wait is outside the core's lock, which
    // the client's last callback may still need.
    bool RemoveClientCallback(int lane, unsigned setup, ClientCallbackWorker* worker) override;
    RejectIfc* GetRejectProcessor(int lane, unsigned setup);
    StatisticIfc* GetStatisticProcessor(int lane, unsigned setup);
    // The customer batch stage of pipe 0.
    BraktonIfc* GetBatchProcessor(int lane);
    void SetLaneWeightCheck(int lane, unsigned setup, int value);
    void ClearLaneWeightCheck(int lane, unsigned setup);
    void ArmLaneRejectDistanceCheck(int lane, unsigned setup);
    void DisarmLaneRejectDistanceCheck(int lane, unsigned setup);

    // All lanes.
    void SetAcquisitionRunning(bool on);
    void SetLanesImageMode(int mode);
    int GetMaxQueueSize();
    void ClearBarcodeFifos();
    void SetFixedBarcode(bool on, const char* text);
    void WaitForIdleLanes();
    void SetQualityTestMode(bool on);
    // Every operator of every pipe of every lane, in that order.
    bool ForEachOperatorStartAutoLearn(int mode, void* collector);
    bool ForEachOperatorAcceptAutoLearn(int mode);
    void ForEachOperatorSetAutoLearnValue(double value);

    bool StartSetupTest();
    bool GetSetupTestResults(bool& finished, int counters[4]);
    double GetSetupTestElapsed();
    void EndSetupTest();
    void StartMaterialCalibration();
    void EndMaterialCalibration(bool apply);
    int32_t GetMaterialCalibrationPasses();
    // Some product of the configuration holds an AdvancedMaterialFilter node.
    bool UsesAdvancedMaterialFilter() const { return systemRecord_.HasAdvancedMaterialFilter(); }

    // The rest of the plant servers' view (TessaroPlant.cpp).
    bool TryEnterCore() override;
    void LeaveCore() override;
    bool GetLaneView(int lane, plant::LaneView& view) override;
    bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& setupId) override;
    int32_t GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) override;
    void SetLanePartitionId(int lane, const char* text) override;
    bool GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) override;
    int32_t GetPipeBatchNumber(int lane, unsigned pipe) override;
    bool ReadMachineSignal(int signal) override;
    NorvoOPCServer* GetOpcServer() const { return opc_.get(); }
    bool AddMachineStateCallback(MachineStateFn function, uint64_t user) override;
    void RemoveMachineStateCallback(MachineStateFn function) override;
    bool GetMachineIdentity(std::wstring& name, std::wstring& serial) override;
    bool SaveImageFile(const ImageInfo& image, std::vector<uint8_t>& buffer,
                       size_t& length) override;
    // The XML gateway's port, 0 when it does not listen.
    uint16_t GetGatewayPort() const { return gateway_ ? gateway_->LocalPort() : 0; }
    // The Modbus server's port, 0 when it does not listen.
    uint16_t GetModbusPort() const { return modbus_ ? modbus_->LocalPort() : 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int lane, unsigned pipe) override;
    // Chemical-lean calibration and validation, each a pool request for its whole run.
    // The run and the caller share the result set; the last holder frees it, so a dialog
    // that ends while the run still writes leaves the set to the run.
    void StartGVCalibration(const wchar_t* user, std::shared_ptr<CLValidationResultSet> set);
    bool StartGVValidation(std::shared_ptr<CLValidationResultSet> set);
    static void RunGVCalibration(void* core);
    static void RunGVValidation(void* core);
    bool GetCalibrationBodyMode(int& mode);
    // CLSettings.ini [CalibrationBehaviour] ValidateAfterCalibration.
    bool ValidatesAfterCalibration() const { return validateAfterCalibration_; }

    // For tests and the shut-down: the lanes in list order (read under the core lock).
    plat::CriticalSection& GetCoreLock() { return coreLock_; }
    const std::vector<Lane*>& GetLanes() const { return lanes_; }

protected:
    // The machine the calibration requests drive through their steps.
    virtual Machine* GetCalibrationMachine() { return machine_; }
    uint32_t calibrationSettleMs_ = 3000;  // after the last body, before its value counts

private:
    std::atomic<int> setupEditors_{0};
    void ForEachAcquisition(void (ImageAcquisition::*operation)());
    void VisitOperators(const std::function<void(Operator&)>& fn);
    // Deleted outside the core lock: its destructor exchanges the machine's line callback.
    void DeleteMaterialCalibration();
    void SetLaneCalibrationMarks(bool on);
    static void RunExclusive(void* core, void (Tessaro::*body)());
    void RunCalibrationBody();
    void RunValidationBody();
    // Posts nothing; waits for the machine's step and reads its result. A core that shuts
    // down ends the wait as a failed step.
    bool WaitForCalibrationStep(Machine& machine);
    void EndAutoLearn();
    void SetCurrentSetState(int32_t state);

    template <class Fn>
    auto WithLane(int lane, Fn fn, decltype(fn(static_cast<Lane*>(nullptr))) empty);
    // Calls fn(operator) for every operator of every pipe of every lane, under the core lock.
    template <class Fn>
    void ForEachOperator(Fn fn);
    void InstallLineCallback();
    void RestoreLineCallback();
    void StopAndDeleteLanes();
    void SizePoolsNow(bool infoContainersFirst);
    void CreateServers(bool atStart);
    void CreateOpcServer(bool atStart);
    void CreateGateway();
    void CreateEipServer();
    bool CheckGvLanes();

    std::wstring folder_;
    TessaroResourceServer pools_;
    PoolSizes sizes_;
    int32_t laneCount_ = 0;
    int32_t maxImageLines_ = 0;
    int32_t maxImageWidth_ = 0;
    ThreadPool threadPool_{kWorkers, kMaxRequests};
    int32_t viewsPerObject_ = 1;
    plat::CriticalSection coreLock_;
    int32_t layers_ = 0;
    TessaroInfo systemRecord_;
    LineCallbackPair previousCallback_;
    bool callbackInstalled_ = false;
    std::set<Lane*> lineReceivers_;
    // The belt speed read for the block being handed out (kNoBeltSpeed: none yet).
    static constexpr int64_t kNoBeltSpeed = -1;
    std::atomic<bool> handingOut_{false};
    std::atomic<int64_t> blockBeltSpeed_{kNoBeltSpeed};
    std::atomic<bool> parallelHandOut_{true};
    std::vector<Lane*> handOutLanes_;  // the receivers of the block being handed out
    LineFanOut fanOut_;
    IniFile* mainIni_ = nullptr;
    std::vector<Lane*> lanes_;
    Machine* machine_ = nullptr;
    std::atomic<bool> acquisitionRunning_{false};
    IniFile* machineIni_ = nullptr;
    std::unique_ptr<DatabaseConfig> databaseConfig_;  // the trace feed's configuration
    IniFile* clSettingsIni_ = nullptr;
    int32_t imageMode_ = 0;
    bool modbusEnabled_ = false;
    bool modbusVerbose_ = false;
    ModbusSettings modbusSettings_;
    std::unique_ptr<ModbusDataProvider> modbus_;
    bool opcEnabled_ = false;
    std::wstring opcIniPath_;
    std::unique_ptr<NorvoOPCServer> opc_;
    bool upsLoggingEnabled_ = false;
    std::string upsAddress_;
    std::string upsCommunity_;
    int32_t upsInterval_ = 5;
    std::thread upsThread_;
    plat::EventObject upsStop_{true, false};  // its 10 s sleep waits on this
    void StopUpsLogging();
    bool gatewayEnabled_ = false;
    bool sendImageFiles_ = false;
    GatewaySettings gatewaySettings_;
    std::wstring gatewayFiles_[4];  // certificate, key, pass phrase, client CA
    std::unique_ptr<Gateway> gateway_;
    bool validateAfterCalibration_ = false;
    bool eipVerbose_ = false;
    bool eipEnabled_ = false;
    std::unique_ptr<EipServer> eip_;
    plat::CriticalSection clientLock_;
    plat::CriticalSection resultSetLock_;  // guards the pointer only
    std::shared_ptr<CLValidationResultSet> currentResultSet_;
    std::shared_ptr<CLValidationResultSet> CurrentResultSet();
    void SetCurrentResultSet(std::shared_ptr<CLValidationResultSet> set);
    plat::EventObject closing_{true, false};  // set when the core shuts down
    plat::CriticalSection materialLock_;      // guards the pointer only
    std::unique_ptr<MaterialCalibration> materialCalibration_;
    plat::CriticalSection setupTestLock_;  // guards the pointer only
    std::unique_ptr<SetupTest> setupTest_;
};
