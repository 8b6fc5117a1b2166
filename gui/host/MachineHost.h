#pragma once
// The machine as the panels and dialogs reach it, in three parts by what they serve: what the
// machine is and shows (the status bar's values, its facts), its board's signals and the reject
// bin, and the machine panel's commands. The application implements them on the machine; every
// member works without a machine too (a read gives false, a command does nothing).
#include <string>

// What the status bar polls of the machine every 300 ms.
struct MachineSnapshot {
    int xray = 2;  // 0 off, 1 on, anything else undetermined
    bool conveyorRunning = false, processing = false, normalizing = false;
    int beltSpeed = 0;
    bool leftToRight = true;
    bool shutterPresent = false;
    int shutterPosition = 0;
    bool rejectBinLock = false, binUnlocked = false, binOpen = false;
    int binRemainingSeconds = -1;
};

// The machine's configuration as the panels choose their buttons by it.
struct MachineKind {
    int type = -1;
    bool fatAnalysis = false, dualEnergy = false, compensationConfigured = false;
};

// What the about box and the system information tell of the machine.
struct MachineIdentity {
    std::wstring modelName;
    std::wstring serialNumber;
    bool demo = false;  // no board hardware found
    int iobGeneration = 0;  // 0: unknown
    std::wstring tavoFirmware;
};

class MachineInfo {
public:
    virtual ~MachineInfo() = default;
    virtual bool HasMachine() = 0;
    // True while the state machine keeps the run output on.
    virtual bool IsRunning() = 0;
    // False without the machine's configuration (the kind is left as it was).
    virtual bool ReadKind(MachineKind& kind) = 0;
    // False without an I/O board object (nothing is filled in); the model and serial number
    // only where the configuration exists.
    virtual bool ReadIdentity(MachineIdentity& identity) = 0;
    // False without a machine; otherwise fills what the machine has (the rest is left).
    virtual bool ReadStatus(MachineSnapshot& snapshot) = 0;
};

class MachineIo {
public:
    virtual ~MachineIo() = default;
    // True when the board reads the conveyor input off; false without a board.
    virtual bool IsConveyorStopped() = 0;
    // The board's reserved output `output` (its pin as the board counts); false without a board.
    virtual bool SwitchReservedOutput(int output, bool on) = 0;
    virtual void SwitchFaultBlink(bool on) = 0;
    virtual void UnlockRejectBin() = 0;
    // The seconds the reject bin stays unlocked; false without a reject bin lock (left as it was).
    virtual bool ReadRejectBinSecondsLeft(int& seconds) = 0;
};

class MachineCommands {
public:
    virtual ~MachineCommands() = default;
    // False without a machine.
    virtual bool RequestNormalization() = 0;
    virtual void SetQualityTest(bool on) = 0;
    // The machine panel's handshake with the state machine: whether its normalize and
    // calibration commands may be used, and that they are locked when they may not.
    virtual bool AreServiceButtonsAllowed() = 0;
    virtual void ConfirmServiceButtonsLocked() = 0;
    virtual bool AreCalibrationButtonsAllowed() = 0;
    virtual void ConfirmCalibrationButtonsLocked() = 0;
    virtual bool HasRadShutter() = 0;
    // The shutter board drives a radiation shutter and the board's processing output is on.
    virtual bool CanSetUpRadShutter() = 0;
    // The peripheral diagnostics sheet and the line scope, modal, on the machine.
    virtual void RunPeripheralDiagnostics() = 0;
    virtual void RunLineScope(const std::wstring& logFolder) = 0;
};

// The parts of the one machine host (none before start-up and after shut-down). Set on the GUI
// thread.
MachineInfo* GetMachineInfo();
void SetMachineInfo(MachineInfo* info);
MachineIo* GetMachineIo();
void SetMachineIo(MachineIo* io);
MachineCommands* GetMachineCommands();
void SetMachineCommands(MachineCommands* commands);
