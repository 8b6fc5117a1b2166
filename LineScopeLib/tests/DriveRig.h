#pragma once
// The conveyor drive as the machine has it when the diagnostics open: a WJ200 simulated with
// pymodbus on COM8 (a socat pair), minimum operating frequency 15 Hz, the motor at 50 Hz, and
// the drive object initialised with its reference of 20 Hz.
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "simulators/modbus/ModbusRig.h"

namespace diagtest {

class DriveRig {
public:
    bool Start() {
        if (!pair.Start(folder.Path().string())) return false;
        pair.MapPort(8);
        testsupport::WriteBytes(folder / "Drive.ini",
                                testsupport::IniBytes("[FrequencyDrive]\nVFD Model=2\nCOM-Port=8\n"
                                                      "Modbus Device Address=1\n"));
        sim::WriteTextFile((folder / "control.json").string(),
                           R"({"min_freq": 15, "registers": {"4096": [0, 5000]}})");
        if (!sim.Start("wj200", pair, folder.Path().string())) return false;
        drive = std::make_unique<FrequencyDrive>(folder.SystemPath() + L"\\Drive.ini", nullptr);
        return drive->InitAndApplyFrequencyReference();
    }

    testsupport::ScratchFolder folder{"drive-page"};
    sim::PtyPair pair;
    sim::DriveSimulator sim;
    std::unique_ptr<FrequencyDrive> drive;
};

}  // namespace diagtest
