/*
 * Asks the machine object for its identity and copies the result into the caller's facts only
 * after the read has succeeded.
 */
#include "gui/screens/panels/MachineFacts.h"

#include "gui/host/MachineHost.h"

bool CollectMachineFacts(CGuiConfig::MachineFacts& facts) {
    MachineInfo* machine = GetMachineInfo();
    // Seeded with the caller's values, so a field that ReadIdentity does not set keeps its old
    // value.
    MachineIdentity identity{facts.modelName, facts.serialNumber, facts.demo, facts.iobGeneration,
                             facts.tavoFirmware};
    if (!machine || !machine->ReadIdentity(identity)) return false;
    facts.modelName = identity.modelName;
    facts.serialNumber = identity.serialNumber;
    facts.demo = identity.demo;
    facts.iobGeneration = identity.iobGeneration;
    facts.tavoFirmware = identity.tavoFirmware;
    return true;
}
