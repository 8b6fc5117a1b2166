#pragma once
// The simulated TCP high-voltage generator (simulators/generator/hv_generator_sim.py) on
// loopback, in a folder of its own; stopped by the destructor.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "simulators/modbus/ModbusRig.h"

namespace sim {

class HvGeneratorRig {
public:
    // Starts the peer and waits for its port; false when it does not come up.
    bool Start();
    void Stop() { process_.Stop(); }
    uint16_t Port() const { return port_; }
    // Replaces the control file (JSON object text, see the script).
    void Control(const std::string& json);
    // Commands received so far, oldest first, without STX and frame end.
    std::vector<std::string> Commands() const;
    void ClearCommands() const;
    // Waits until a received command equals the text.
    bool WaitForCommand(const std::string& command, int timeoutMs = kWaitMs) const;

private:
    testsupport::ScratchFolder scratch_{"hvgen-rig"};
    PeerProcess process_;
    uint16_t port_ = 0;
};

}  // namespace sim
