#pragma once
// The machine behind the GUI's interfaces to it: every call asks the one machine of the process
// (GetMachine), so the host may outlive it and exist before it.
#include "gui/host/MachineHost.h"

class AppMachineHost : public MachineInfo, public MachineIo, public MachineCommands {
public:
    bool HasMachine() override;
    bool IsRunning() override;
    bool ReadKind(MachineKind& kind) override;
    bool ReadIdentity(MachineIdentity& identity) override;
    bool ReadStatus(MachineSnapshot& snapshot) override;

    bool IsConveyorStopped() override;
    bool SwitchReservedOutput(int output, bool on) override;
    void SwitchFaultBlink(bool on) override;
    void UnlockRejectBin() override;
    bool ReadRejectBinSecondsLeft(int& seconds) override;

    bool RequestNormalization() override;
    void SetQualityTest(bool on) override;
    bool AreServiceButtonsAllowed() override;
    void ConfirmServiceButtonsLocked() override;
    bool AreCalibrationButtonsAllowed() override;
    void ConfirmCalibrationButtonsLocked() override;
    bool HasRadShutter() override;
    bool CanSetUpRadShutter() override;
    void RunPeripheralDiagnostics() override;
    void RunLineScope(const std::wstring& logFolder) override;
};

// Sets the host's three parts (null clears them).
void SetAppMachineHost(AppMachineHost* host);
