#include "gui/shell/screens/panels/MachineFacts.h"

#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/MachineModels.h"

bool CollectMachineFacts(CGuiConfig::MachineFacts& facts) {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    if (!board) return false;
    if (MachineConfig* machineConfig = machine->GetMachineConfig()) {
        facts.modelName = GetMachineModelName(machineConfig->GetMachineType());
        facts.serialNumber = machineConfig->GetSerialNumber();
    }
    facts.demo = machine->IsDemoMode();
    facts.iobGeneration = board->GetBoardVersion();
    facts.tavoFirmware = board->GetFirmwareVersion();
    return true;
}
