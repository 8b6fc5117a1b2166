#pragma once
// The machine facade: the one road from the core, the GUI and the plant interfaces to the
// inspection machine. One machine exists per process; the core creates it on the
// configuration folder and deletes it again.
#include <cstdint>
#include <string>

class MachineConfig;
struct MachineSettings;
class IOBTavo;
class Generator;
class CalibShutter;
class RadShutter;
class FrequencyDrive;
class Rejecter;
class InkjetPrinter;
class RejectBinLock;
class MarqueeConnection;
class DetectorStatusLog;
class BatchQueueManager;
class InputSignalIfc;
namespace plat {
class CriticalSection;
class EventObject;
}  // namespace plat

// Called for every block of lines (1 to 256) and for notices (0 lines, a code in the first
// position word). The buffers belong to the machine and are valid only during the call.
using LineCallbackFn = void (*)(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                                uint32_t* positions, uint32_t inputBits, uint32_t* lineFlags,
                                const wchar_t* name, const char* text);

struct LineCallbackPair {
    LineCallbackFn callback = nullptr;
    uint64_t user = 0;
};

// Called once per poller cycle with the machine's state.
using StatusListenerFn = void (*)(bool beltRunning, bool xraysOn, bool warmupActive,
                                  bool productionOn, bool normalizationActive, int errorCode,
                                  int machineStatus, bool validationOK, bool calibrationOK,
                                  bool warmupAborted, uint64_t user);

class Machine {
public:
    virtual ~Machine() = default;

    virtual void RequestStart() = 0;
    virtual void RequestStop() = 0;
    virtual void RequestNormalization(int arg = 0) = 0;
    virtual void RequestDetectorCompensation(int arg = 0) = 0;
    virtual void RequestCalibration(int a = 0, int b = 0) = 0;
    virtual void RequestValidation(int a = 0, int b = 0) = 0;
    virtual void SetQualityTest(bool on) = 0;
    virtual void SetQualityTestMode(int mode) = 0;
    virtual int GetQualityTestMode() = 0;
    virtual plat::EventObject& GetCalibrationStepEvent() = 0;
    virtual bool HasCalibrationSucceeded() = 0;
    virtual void SetPhantomRepeats(int repeats) = 0;
    virtual void SetLowPhantomFirst(int lowFirst) = 0;
    virtual void ContinueCalibration(int a = 0, int b = 0) = 0;
    virtual void AbortCalibration(int a = 0, int b = 0) = 0;
    virtual bool AreServiceButtonsAllowed() = 0;
    virtual void ConfirmServiceButtonsLocked() = 0;
    virtual bool AreCalibrationButtonsAllowed() = 0;
    virtual void ConfirmCalibrationButtonsLocked() = 0;
    virtual MachineConfig* GetMachineConfig() = 0;
    virtual void SetUseNormalization(bool on) = 0;
    virtual int GetLostDMACycles() = 0;
    virtual void SwitchXRays(bool on, int a = 0, int b = 0) = 0;
    virtual void SetRunOutput(bool on) = 0;
    virtual void ExecLifCommand(int command, int a = 0, int b = 0) = 0;
    virtual void SetGainLevel(int level, int arg = 0) = 0;
    virtual int* GetBadDiodeFlags() = 0;
    // Returns the pair registered before; a null callback disconnects.
    virtual LineCallbackPair SetLineCallback(LineCallbackFn callback, uint64_t user) = 0;
    virtual IOBTavo* GetIOBTavo() = 0;
    virtual Generator* GetGenerator() = 0;
    virtual CalibShutter* GetCalibShutter() = 0;
    virtual RadShutter* GetRadShutter() = 0;
    virtual bool HasRadShutter() = 0;
    virtual FrequencyDrive* GetFrequencyDrive() = 0;
    virtual Rejecter* GetRejecter() = 0;
    virtual InkjetPrinter* GetInkjetPrinter() = 0;
    virtual RejectBinLock* GetRejectBinLock() = 0;
    virtual MarqueeConnection* GetMarqueeConnection() = 0;
    virtual DetectorStatusLog* GetDetectorStatusLog() = 0;
    virtual BatchQueueManager* GetBatchQueueManager() = 0;
    virtual plat::CriticalSection& GetBatchQueueLock() = 0;
    virtual void BeginFaultBlink() = 0;
    virtual void EndFaultBlink() = 0;
    virtual void BeginFault() = 0;
    virtual void EndFault() = 0;
    virtual void SetExpectedPlateCode(int code) = 0;
    virtual bool IsSafetyInputLow() = 0;
    virtual void SetEmergencyStopFlag(bool on) = 0;
    virtual int GetMachineStatus() = 0;
    // True from the run output's switching on by the state machine until it goes off.
    virtual bool IsRunning() = 0;
    virtual bool IsZjwBoardPresent() = 0;
    virtual bool IsDemoMode() = 0;
    virtual void ReloadConfiguration() = 0;
    virtual bool HasExternalTimestamps() = 0;
    virtual void ApplyProductSettings(const MachineSettings& product) = 0;
    virtual void SetBeltSpeed(double hz) = 0;
    virtual void SetVoltage(double kV) = 0;
    virtual void SetCurrent(double mA) = 0;
    virtual bool AreMachineSettingsActive() = 0;
    virtual void PulseOutputDelayed(int output, int delayMs, int durationMs) = 0;
    virtual void SetPVmax(double pvMax) = 0;
    virtual void SetMinimalBeltSpeedHysteresis() = 0;
    virtual void SetEncoderDirection(int direction) = 0;
    virtual void SetEncoderMode(int mode) = 0;
    virtual int SetIOBBatchQueueAlarmSignal(int output, bool on) = 0;
    virtual InputSignalIfc* GetInputSignalIfc() = 0;
    virtual void SetConveyorStopSignal() = 0;
    virtual void ClearConveyorStopSignal() = 0;
    virtual void AddStatusListener(StatusListenerFn callback, uint64_t user) = 0;
    virtual void RemoveStatusListener(StatusListenerFn callback) = 0;
    virtual void SetValidationOK(bool ok) = 0;
    virtual void SetCalibrationOK(bool ok) = 0;
    virtual void SetWarmupAborted(bool aborted) = 0;
    virtual void SetDetectorAdjustmentMode(int mode) = 0;
};

// Creates and initialises the single machine on the configuration folder; does nothing
// when one exists.
void CreateMachine(const std::wstring& folder);
// Marks the machine as held by the core, which deletes it at its own end.
void HoldMachine(bool hold);
// Deletes the machine and forgets it; refused (with a log line) while the core holds it.
void DeleteMachine();
// The machine, or null before CreateMachine and after DeleteMachine.
Machine* GetMachine();
// True when the machine's board object is open and ready (false without a machine).
bool IsBoardReady(Machine* machine);
