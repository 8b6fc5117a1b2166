#pragma once
// The far ends of serial lines for tests: a pseudo-terminal pair made by socat, with a
// simulated frequency drive (pymodbus) or a scripted peer (pyserial) on its B side, and
// the port map that points COM ports at the A side. Every process is stopped by the
// destructor of the object that started it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "Base/testsupport/WaitUntil.h"

namespace sim {

// The tests' generous deadline in milliseconds, for the waits of the rigs.
inline constexpr int kWaitMs = int(testsupport::kWaitLimit.count());

// A child process: started by argv, ended by SIGTERM and then SIGKILL; it ends by itself
// after ten minutes.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool Start(const std::vector<std::string>& argv);
    void Stop();
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Waits up to timeoutMs (the tests' generous deadline unless given) for a file to exist.
bool WaitForFile(const std::string& path, int timeoutMs = kWaitMs);
void WriteTextFile(const std::string& path, const std::string& text);
std::vector<std::string> ReadLines(const std::string& path);

class PtyPair {
public:
    // Starts socat in the folder; A and B are links there. False when they do not appear.
    bool Start(const std::string& folder);
    void Stop() { socat_.Stop(); }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    // Points COMn at the A side through a port map file in the folder (process-wide).
    void MapPort(int n) const;

private:
    PeerProcess socat_;
    std::string folder_, a_, b_;
};

// The simulated drive (simulators/modbus/drive_sim.py) on the B side of a pair.
class DriveSimulator {
public:
    // model "wj200" or "df51" (frequency drives) or "ei203" (the calibration shutter's servo).
    bool Start(const std::string& model, const PtyPair& pair, const std::string& folder);
    void Stop() { process_.Stop(); }
    // Replaces the control file (JSON object text) atomically.
    void Control(const std::string& json);
    // Requests seen so far, one JSON object text each.
    std::vector<std::string> Requests() const { return ReadLines(log_); }
    void ClearRequests() const;

private:
    PeerProcess process_;
    std::string control_, log_;
    int generation_ = 0;
};

// The scripted peer (simulators/modbus/serial_peer.py) on the B side of a pair.
class ScriptedPeer {
public:
    bool Start(const std::vector<std::string>& replies, const PtyPair& pair,
               const std::string& folder);
    void Stop() { process_.Stop(); }
    // Requests seen so far as lower-case hex texts.
    std::vector<std::string> Requests() const { return ReadLines(log_); }

private:
    PeerProcess process_;
    std::string log_;
};

}  // namespace sim
