#pragma once
// The simulated serial devices of simulators/serialdevices/serial_devices.py for tests: each
// runs on the B side of a socat pseudo-terminal pair the test starts, steered through a
// control file (JSON) and logging every request as one JSON line.
#include <string>
#include <utility>
#include <vector>

#include "simulators/modbus/ModbusRig.h"

namespace sim {

class SerialDevice {
public:
    // device: pnoz, pnozm2, dov, c620, v610, mdrive or recorder. The folder holds its files.
    bool Start(const std::string& device, const PtyPair& pair, const std::string& folder,
               const std::string& controlJson = "{}", int baud = 19200);
    void Stop() { process_.Stop(); }
    // Replaces the control file (JSON object text) atomically.
    void Control(const std::string& json);
    // Requests seen so far, one JSON object text each.
    std::vector<std::string> Log() const { return ReadLines(log_); }
    // Lines of the log that contain `text`.
    int Count(const std::string& text) const;

private:
    PeerProcess process_;
    std::string control_, log_;
    int generation_ = 0;
};

// The other program on COM1: holds the named lock file until the request event file exists.
class Com1Holder {
public:
    bool Start(const std::string& lockPath, const std::string& eventPath,
               const std::string& folder);
    void Stop() { process_.Stop(); }
    std::vector<std::string> Log() const { return ReadLines(log_); }

private:
    PeerProcess process_;
    std::string log_;
};

// A plant system (plant_peer.py, pyserial) on the B side of a pair: sends request bytes and
// logs each reply frame (raw: each chunk it reads).
class PlantPeer {
public:
    bool Start(const PtyPair& pair, const std::string& folder, bool raw = false);
    // The same peer as a TCP client of 127.0.0.1:port.
    bool StartTcp(int port, const std::string& folder);
    void Stop() { process_.Stop(); }
    // A new TCP connection in place of the current one.
    void Reconnect() { Request("reconnect"); }
    // Bytes to send, as they are; Vanish closes the peer's side at once.
    void Send(const std::string& bytes);
    void Vanish();
    // Reply frames so far, as their bytes.
    std::vector<std::string> Replies() const;

private:
    void Request(const std::string& line);
    bool Run(const std::vector<std::string>& where, const std::string& folder);
    PeerProcess process_;
    std::string requests_, log_;
};

// Points each COMn at its path through one port map file in the folder (process-wide).
void MapPorts(const std::vector<std::pair<int, std::string>>& ports, const std::string& folder);

}  // namespace sim
