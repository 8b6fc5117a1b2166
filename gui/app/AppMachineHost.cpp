/*
 * Forwards the GUI's questions and commands to the process's Machine and, through it, to its I/O
 * board, configuration, shutter and reject bin lock. Nothing is cached, so two calls in a row may
 * see different states. The Read methods fill the caller's structure and return whether they
 * could; on false they leave it untouched. Commands without a machine do nothing, and those with a
 * result return false.
 */
#include "gui/app/AppMachineHost.h"

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/MachineModels.h"
#include "IOBMachine/machine/RejectBinLock.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/Generator.h"
#include "LineScopeLib/LineScopeLib.h"
#include "LineScopeLib/scope/LineScopeDlg.h"
#include "gui/services/GuiConfig.h"

namespace {

// Null covers both a missing machine and a machine without this part, so callers need one test
// only. The two helpers below work the same way.
IOBTavo* HostBoard() {
    Machine* machine = GetMachine();
    return machine ? machine->GetIOBTavo() : nullptr;
}

MachineConfig* HostConfig() {
    Machine* machine = GetMachine();
    return machine ? machine->GetMachineConfig() : nullptr;
}

RejectBinLock* HostBinLock() {
    Machine* machine = GetMachine();
    return machine ? machine->GetRejectBinLock() : nullptr;
}

}  // namespace

void SetAppMachineHost(AppMachineHost* host) {
    // The same pointer is converted to a different base class in each call, so one object serves
    // all three interfaces.
    SetMachineInfo(host);
    SetMachineIo(host);
    SetMachineCommands(host);
}

bool AppMachineHost::HasMachine() { return GetMachine() != nullptr; }

// False means either stopped or no machine; HasMachine tells the two apart.
bool AppMachineHost::IsRunning() {
    Machine* machine = GetMachine();
    return machine && machine->IsRunning();
}

bool AppMachineHost::ReadKind(MachineKind& kind) {
    MachineConfig* config = HostConfig();
    if (!config) return false;
    kind.type = config->GetMachineType();
    kind.fatAnalysis = config->IsFatAnalysisMachine();
    kind.dualEnergy = config->IsDualEnergy();
    kind.compensationConfigured = config->IsDetectorCompensationConfigured();
    return true;
}

bool AppMachineHost::ReadIdentity(MachineIdentity& identity) {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    // The board is required here but the configuration is not: without it the result is still
    // true, and the model name and serial number keep what the caller put in.
    if (!board) return false;
    if (MachineConfig* config = machine->GetMachineConfig()) {
        identity.modelName = GetMachineModelName(config->GetMachineType());
        identity.serialNumber = config->GetSerialNumber();
    }
    identity.demo = machine->IsDemoMode();
    identity.iobGeneration = board->GetBoardVersion();
    identity.tavoFirmware = board->GetFirmwareVersion();
    return true;
}

// Only the machine itself is required. Fields of a missing part keep their incoming values while
// the result is still true, so pass a snapshot with sensible defaults: without a board, for
// instance, conveyorRunning is not written. The two presence flags, shutterPresent and
// rejectBinLock, are set either way and tell whether the fields belonging to them were filled.
bool AppMachineHost::ReadStatus(MachineSnapshot& m) {
    Machine* machine = GetMachine();
    if (!machine) return false;
    if (Generator* generator = machine->GetGenerator()) m.xray = generator->GetLastXRayState();
    if (IOBTavo* board = machine->GetIOBTavo()) {
        m.conveyorRunning = board->GetInputB12();
        m.processing = board->GetOutputA14();
        m.normalizing = board->GetOutputA17();
        m.beltSpeed = board->GetBEPsPerSec();
    }
    if (MachineConfig* config = machine->GetMachineConfig())
        m.leftToRight = config->IsConveyorLeftToRight();
    CalibShutter* shutter = machine->GetCalibShutter();
    m.shutterPresent = shutter != nullptr;
    if (shutter) m.shutterPosition = shutter->GetPosition();
    RejectBinLock* lock = machine->GetRejectBinLock();
    m.rejectBinLock = lock != nullptr;
    if (lock) {
        m.binUnlocked = lock->IsLockOutputOn();
        m.binOpen = lock->IsBinOpen();
        m.binRemainingSeconds = lock->GetRemainingOpenTime();
    }
    return true;
}

// Not simply the opposite of conveyorRunning: without a board the answer is false, so an unknown
// belt never counts as stopped.
bool AppMachineHost::IsConveyorStopped() {
    IOBTavo* board = HostBoard();
    return board && !board->GetInputB12();
}

bool AppMachineHost::SwitchReservedOutput(int output, bool on) {
    IOBTavo* board = HostBoard();
    if (!board) return false;
    board->SetReservedOut(output, on);
    return true;
}

void AppMachineHost::SwitchFaultBlink(bool on) {
    if (Machine* machine = GetMachine()) on ? machine->BeginFaultBlink() : machine->EndFaultBlink();
}

void AppMachineHost::UnlockRejectBin() {
    if (RejectBinLock* lock = HostBinLock()) lock->Unlock();
}

// The return value separates "no lock fitted" from a lock with 0 seconds left.
bool AppMachineHost::ReadRejectBinSecondsLeft(int& seconds) {
    RejectBinLock* lock = HostBinLock();
    if (!lock) return false;
    seconds = lock->GetRemainingOpenTime();
    return true;
}

bool AppMachineHost::RequestNormalization() {
    Machine* machine = GetMachine();
    if (!machine) return false;
    machine->RequestNormalization();
    return true;
}

void AppMachineHost::SetQualityTest(bool on) {
    if (Machine* machine = GetMachine()) machine->SetQualityTest(on);
}

bool AppMachineHost::AreServiceButtonsAllowed() {
    Machine* machine = GetMachine();
    return machine && machine->AreServiceButtonsAllowed();
}

void AppMachineHost::ConfirmServiceButtonsLocked() {
    if (Machine* machine = GetMachine()) machine->ConfirmServiceButtonsLocked();
}

bool AppMachineHost::AreCalibrationButtonsAllowed() {
    Machine* machine = GetMachine();
    return machine && machine->AreCalibrationButtonsAllowed();
}

void AppMachineHost::ConfirmCalibrationButtonsLocked() {
    if (Machine* machine = GetMachine()) machine->ConfirmCalibrationButtonsLocked();
}

bool AppMachineHost::HasRadShutter() {
    Machine* machine = GetMachine();
    return machine && machine->GetRadShutter();
}

bool AppMachineHost::CanSetUpRadShutter() {
    Machine* machine = GetMachine();
    // Setting up needs the ZJW board, the shutter and output A14 switched on, the output that
    // ReadStatus reports as processing. The tests run from left to right, so the machine is only
    // asked once it is known to exist.
    if (!machine || !machine->IsZjwBoardPresent() || !machine->HasRadShutter()) return false;
    IOBTavo* board = machine->GetIOBTavo();
    return board && board->GetOutputA14();
}

void AppMachineHost::RunPeripheralDiagnostics() {
    Machine* machine = GetMachine();
    if (!machine) return;
    // The access check is installed before the diagnostic starts, so it is in place when a code is
    // typed. The lambda captures nothing and fetches the GUI configuration when called, so it does
    // not depend on this host's lifetime.
    diag::SetGeneratorBoardAccess(
            [](const std::wstring& typed) { return GetGuiConfig().CheckGeneratorBoardCode(typed); });
    RunPeripheralDiagnostic(*machine);
}

void AppMachineHost::RunLineScope(const std::wstring& logFolder) {
    // The leading :: is needed: without it the name would find this member function, which does
    // not take a Machine.
    if (Machine* machine = GetMachine()) ::RunLineScope(*machine, logFolder);
}
