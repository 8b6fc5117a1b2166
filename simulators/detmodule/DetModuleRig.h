#pragma once
// The simulated network detector module (simulators/detmodule/detmodule_sim.py) on its own
// loopback address, in a folder of its own; stopped by the destructor.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "simulators/modbus/ModbusRig.h"

namespace sim {

class DetModuleRig {
public:
    // Starts the module on host and waits for its ports; false when it does not come up.
    // Discoverable: it also answers searches on a port of its own and serves its description.
    bool Start(const std::string& host = "127.0.0.5", uint16_t commandPort = 0,
               uint16_t dataPort = 0, bool discoverable = false);
    // Starts the module with its data port (TCP and UDP) at the command port + 1.
    bool StartAdjacent(const std::string& host);
    // The host's 4-byte UDP acknowledgements received so far.
    int Acks() const;
    // Starts the module as its USB serial gadget on the terminal `path`; `hostPath` is the
    // path the host opens (the other end's link), which Vanish removes.
    bool StartSerial(const std::string& path, const std::string& hostPath = "");
    // The module goes and comes back: on the network both ports refuse and the open
    // connections close, then it listens on the same ports again; as a gadget the host's
    // path is removed, then made again. Both wait until the change is done.
    bool Vanish();
    bool Return();
    void Stop() { process_.Stop(); }
    const std::string& Host() const { return host_; }
    uint16_t CommandPort() const { return commandPort_; }
    uint16_t DataPort() const { return dataPort_; }
    uint16_t SearchPort() const { return searchPort_; }
    uint16_t HttpPort() const { return httpPort_; }
    std::string Folder() const { return scratch_.Path().string(); }
    // Search targets answered so far.
    std::vector<std::string> Searches() const;
    // "host;command port;data port", as a connection string's options.
    std::string Options() const;
    // Replaces the control file (JSON object text, see the script).
    void Control(const std::string& json);
    // The bench pattern's values ("bench" in the control file): value k in the dark, and what
    // each microsecond of exposure adds to it with the X-ray on.
    static uint16_t BenchOffset(int k) { return static_cast<uint16_t>(200 + (k * 37) % 50); }
    static double BenchGain(int k) { return 2.0 + (k % 8) * 0.375; }
    // Commands received so far, oldest first, without CR LF.
    std::vector<std::string> Commands() const;
    void ClearCommands() const;
    bool WaitForCommand(const std::string& command, int timeoutMs = kWaitMs) const;

private:
    bool WaitForState(const std::string& state) const;

    testsupport::ScratchFolder scratch_{"detmodule-rig"};
    PeerProcess process_;
    std::string host_;
    uint16_t commandPort_ = 0, dataPort_ = 0, searchPort_ = 0, httpPort_ = 0;
    std::string hostPath_, hostTarget_;
    bool serial_ = false;
    bool adjacent_ = false;
};

}  // namespace sim
