/*
 * Implements the whole Machine interface without holding any state, so a test double can derive
 * from it and override just the calls its test observes. Commands return at once and keep none of
 * their arguments; queries answer zero, false, null or an empty pair. The two accessors that
 * return a reference have no such empty answer and end the process instead. No call affects a
 * later one, so the order of calls does not matter until a derived class adds state.
 */
#pragma once
// A machine facade whose every operation answers nothing; the diagnostics tests derive the
// machine they need from it.
#include <cstdlib>

#include "IOBMachine/machine/shared/Machine.h"

// Every member is marked override, so a signature changed in Machine stops the build here instead
// of leaving a stub that hides the new function.
class NullMachine : public Machine {
public:
    void RequestStart() override {}
    void RequestStop() override {}
    void RequestNormalization(int) override {}
    void RequestDetectorCompensation(int) override {}
    void RequestCalibration(int, int) override {}
    void RequestValidation(int, int) override {}
    void SetQualityTest(bool) override {}
    void SetQualityTestMode(int) override {}
    int GetQualityTestMode() override { return 0; }
    // A reference cannot be null, so a test that gets here without its own override dies on the
    // spot. std::abort does not return, which is why no return statement is needed.
    plat::EventObject& GetCalibrationStepEvent() override { std::abort(); }
    bool HasCalibrationSucceeded() override { return false; }
    void SetPhantomRepeats(int) override {}
    void SetLowPhantomFirst(int) override {}
    void ContinueCalibration(int, int) override {}
    void AbortCalibration(int, int) override {}
    bool AreServiceButtonsAllowed() override { return false; }
    void ConfirmServiceButtonsLocked() override {}
    bool AreCalibrationButtonsAllowed() override { return false; }
    void ConfirmCalibrationButtonsLocked() override {}
    MachineConfig* GetMachineConfig() override { return nullptr; }
    void SetUseNormalization(bool) override {}
    int GetLostDMACycles() override { return 0; }
    void SwitchXRays(bool, int, int) override {}
    void SetRunOutput(bool) override {}
    void ExecLifCommand(int, int, int) override {}
    void SetGainLevel(int, int) override {}
    int* GetBadDiodeFlags() override { return nullptr; }
    // The function and its user value are dropped, and the pair handed back is empty rather than
    // the one installed before. A test that checks a callback is restored needs a real slot, as
    // SheetMachine keeps in its installed member.
    LineCallbackPair SetLineCallback(LineCallbackFn, uint64_t) override { return {}; }
    IOBTavo* GetIOBTavo() override { return nullptr; }
    Generator* GetGenerator() override { return nullptr; }
    CalibShutter* GetCalibShutter() override { return nullptr; }
    RadShutter* GetRadShutter() override { return nullptr; }
    // Agrees with the null from GetRadShutter; override the two together, as EncoderMachine does
    // by deriving both from one pointer.
    bool HasRadShutter() override { return false; }
    FrequencyDrive* GetFrequencyDrive() override { return nullptr; }
    Rejecter* GetRejecter() override { return nullptr; }
    InkjetPrinter* GetInkjetPrinter() override { return nullptr; }
    RejectBinLock* GetRejectBinLock() override { return nullptr; }
    MarqueeConnection* GetMarqueeConnection() override { return nullptr; }
    DetectorStatusLog* GetDetectorStatusLog() override { return nullptr; }
    BatchQueueManager* GetBatchQueueManager() override { return nullptr; }
    // Aborts like GetCalibrationStepEvent; a derived machine whose test takes this lock must
    // supply a real one.
    plat::CriticalSection& GetBatchQueueLock() override { std::abort(); }
    void BeginFaultBlink() override {}
    void EndFaultBlink() override {}
    void BeginFault() override {}
    void EndFault() override {}
    void SetExpectedPlateCode(int) override {}
    bool IsSafetyInputLow() override { return false; }
    void SetEmergencyStopFlag(bool) override {}
    int GetMachineStatus() override { return 0; }
    bool IsRunning() override { return false; }
    bool IsZjwBoardPresent() override { return false; }
    bool IsDemoMode() override { return false; }
    void ReloadConfiguration() override {}
    bool HasExternalTimestamps() override { return false; }
    void ApplyProductSettings(const MachineSettings&) override {}
    void SetBeltSpeed(double) override {}
    void SetVoltage(double) override {}
    void SetCurrent(double) override {}
    bool AreMachineSettingsActive() override { return false; }
    void PulseOutputDelayed(int, int, int) override {}
    void SetPVmax(double) override {}
    void SetMinimalBeltSpeedHysteresis() override {}
    void SetEncoderDirection(int) override {}
    void SetEncoderMode(int) override {}
    int SetIOBBatchQueueAlarmSignal(int, bool) override { return 0; }
    InputSignalIfc* GetInputSignalIfc() override { return nullptr; }
    void SetConveyorStopSignal() override {}
    void ClearConveyorStopSignal() override {}
    // The listener is not stored, so no status change is ever reported through this class.
    void AddStatusListener(StatusListenerFn, uint64_t) override {}
    void RemoveStatusListener(StatusListenerFn) override {}
    void SetValidationOK(bool) override {}
    void SetCalibrationOK(bool) override {}
    void SetWarmupAborted(bool) override {}
    void SetDetectorAdjustmentMode(int) override {}
};

namespace diagtest {
using ::NullMachine;
}  // namespace diagtest
