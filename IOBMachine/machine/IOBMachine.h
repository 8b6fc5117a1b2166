#pragma once
// The one implementation of the machine facade. It owns the machine configuration, opens
// the board object at initialisation and closes it at shut-down, and re-reads machine.ini
// when another part of the program saves it with the notify flag. Without a board the
// machine runs in demo mode: nothing that needs the board is created and the demo
// acquisition replays image files through the line callback.
#include <memory>
#include <string>
#include <utility>

#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/devices/InkjetPrinter.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class DemoAcquisition;
class IniFile;
class RFIDPlateCodeReader;

class IOBMachine : public IniObserver, public Machine {
public:
    explicit IOBMachine(const std::wstring& folder);
    ~IOBMachine() override;
    IOBMachine(const IOBMachine&) = delete;
    IOBMachine& operator=(const IOBMachine&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;
    // The batch queue manager lies above the machine: the core registers, before the machine
    // is initialised, how one is made on its settings file (and started) and deleted.
    using BatchQueueManagerCreate = BatchQueueManager* (*)(const std::wstring& settingsFile,
                                                           Machine* machine);
    using BatchQueueManagerDelete = void (*)(BatchQueueManager* manager);
    static void RegisterBatchQueueManager(BatchQueueManagerCreate create,
                                          BatchQueueManagerDelete destroy);
    virtual void Initialize();
    virtual void Shutdown();

    // Switches a reserved output (1..4) for the timed output list.
    static void SwitchTimedOutput(int output, bool on);

    void RequestStart() override;
    void RequestStop() override;
    void RequestNormalization(int arg = 0) override;
    void RequestDetectorCompensation(int arg = 0) override;
    void RequestCalibration(int a = 0, int b = 0) override;
    void RequestValidation(int a = 0, int b = 0) override;
    void SetQualityTest(bool on) override;
    void SetQualityTestMode(int mode) override;
    int GetQualityTestMode() override;
    plat::EventObject& GetCalibrationStepEvent() override;
    bool HasCalibrationSucceeded() override;
    void SetPhantomRepeats(int repeats) override;
    void SetLowPhantomFirst(int lowFirst) override;
    void ContinueCalibration(int a = 0, int b = 0) override;
    void AbortCalibration(int a = 0, int b = 0) override;
    bool AreServiceButtonsAllowed() override;
    void ConfirmServiceButtonsLocked() override;
    bool AreCalibrationButtonsAllowed() override;
    void ConfirmCalibrationButtonsLocked() override;
    MachineConfig* GetMachineConfig() override;
    void SetUseNormalization(bool on) override;
    int GetLostDMACycles() override;
    void SwitchXRays(bool on, int a = 0, int b = 0) override;
    void SetRunOutput(bool on) override;
    void ExecLifCommand(int command, int a = 0, int b = 0) override;
    void SetGainLevel(int level, int arg = 0) override;
    int* GetBadDiodeFlags() override;
    LineCallbackPair SetLineCallback(LineCallbackFn callback, uint64_t user) override;
    IOBTavo* GetIOBTavo() override;
    Generator* GetGenerator() override;
    CalibShutter* GetCalibShutter() override;
    RadShutter* GetRadShutter() override;
    bool HasRadShutter() override;
    FrequencyDrive* GetFrequencyDrive() override;
    Rejecter* GetRejecter() override;
    InkjetPrinter* GetInkjetPrinter() override;
    RejectBinLock* GetRejectBinLock() override;
    MarqueeConnection* GetMarqueeConnection() override;
    DetectorStatusLog* GetDetectorStatusLog() override;
    BatchQueueManager* GetBatchQueueManager() override;
    plat::CriticalSection& GetBatchQueueLock() override;
    // The batch queue lives above the machine; whoever builds it hands it over here (not
    // owned; null takes it back).
    void SetBatchQueueManager(BatchQueueManager* manager);
    void BeginFaultBlink() override;
    void EndFaultBlink() override;
    void BeginFault() override;
    void EndFault() override;
    void SetExpectedPlateCode(int code) override;
    bool IsSafetyInputLow() override;
    void SetEmergencyStopFlag(bool on) override;
    int GetMachineStatus() override;
    bool IsRunning() override;
    bool IsZjwBoardPresent() override;
    bool IsDemoMode() override;
    void ReloadConfiguration() override;
    bool HasExternalTimestamps() override;
    void ApplyProductSettings(const MachineSettings& product) override;
    void SetBeltSpeed(double hz) override;
    void SetVoltage(double kV) override;
    void SetCurrent(double mA) override;
    bool AreMachineSettingsActive() override;
    void PulseOutputDelayed(int output, int delayMs, int durationMs) override;
    void SetPVmax(double pvMax) override;
    void SetMinimalBeltSpeedHysteresis() override;
    void SetEncoderDirection(int direction) override;
    void SetEncoderMode(int mode) override;
    int SetIOBBatchQueueAlarmSignal(int output, bool on) override;
    InputSignalIfc* GetInputSignalIfc() override;
    void SetConveyorStopSignal() override;
    void ClearConveyorStopSignal() override;
    void AddStatusListener(StatusListenerFn callback, uint64_t user) override;
    void RemoveStatusListener(StatusListenerFn callback) override;
    void SetValidationOK(bool ok) override;
    void SetCalibrationOK(bool ok) override;
    void SetWarmupAborted(bool aborted) override;
    void SetDetectorAdjustmentMode(int mode) override;

    // The normalization between board and core, for the machine control.
    LineAcquisition* GetLineAcquisition() { return &lineAcquisition_; }

    // The machine control threads and their state machine.
    IOBStateMachine& GetStateMachine() { return stateMachine_; }

    // The folder the machine was built on, ending with a backslash.
    const std::wstring& GetMachineFolder() const { return folder_; }

private:
    void CreateBatchQueueManager();
    void DeleteBatchQueueManager();
    // Posts an event of the machine state machine.
    void PostStateEvent(int event);
    // Creates the conveyor drive that machine.ini names and initialises it.
    void CreateFrequencyDrive();
    // The settings file named by the first key of a device's section; empty when none.
    std::wstring DeviceFile(const wchar_t* section) const;
    void CreateMarquee();
    void CreatePlateCodeReader();
    void CreateCalibShutter();
    void CreateRejectBinLock();
    void Reconfigure();
    void LogValidationFlags();

    std::wstring folder_;
    MachineConfig config_;
    IOBStateMachine stateMachine_;
    LineAcquisition lineAcquisition_;
    Rejecter rejecter_;
    InkjetPrinter inkjetPrinter_;
    IniFile* machineIni_ = nullptr;
    Generator* generator_ = nullptr;
    std::unique_ptr<Generator> ownedGenerator_;  // a generator device, when configured
    CalibShutter* calibShutter_ = nullptr;
    bool stepperCalibShutter_ = false;
    bool calibShutterStarted_ = false;
    RadShutter* radShutter_ = nullptr;
    FrequencyDrive* frequencyDrive_ = nullptr;
    RejectBinLock* rejectBinLock_ = nullptr;
    MarqueeConnection* marquee_ = nullptr;
    RFIDPlateCodeReader* rfidReader_ = nullptr;
    DemoAcquisition* demo_ = nullptr;  // only without a board
    BatchQueueManager* batchQueueManager_ = nullptr;
    bool ownsBatchQueueManager_ = false;  // made through the registered creator
    plat::CriticalSection batchQueueLock_;
    bool zjwBoardPresent_ = false;
    bool controlInitialized_ = false;  // the machine control threads run
    int conveyorStopOutput_ = 0;
    bool conveyorStopOn_ = false;
};
