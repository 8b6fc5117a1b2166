#pragma once
// The detector firmware as the board runs it, on the simulated front end: a scratch working
// folder (description.xml with ports picked here, deviceUrn, stand-ins for killgo and the
// board tools that log their arguments), a pseudo-terminal pair for the gadget port, and the
// Brisal program with its console on a pipe and its output in a file.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Base/testsupport/Loopback.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "simulators/frontend/FrontEnd.h"

namespace sim {

class PtyPair;

int FreePort(bool udp = false);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text, bool executable = false);
// For the firmware's own tests, which see the rig and not the test support.
using testsupport::OwnLoopbackAddress;

// The firmware's description file: the detector's id and geometry, the ports.
struct Detector {
    int id = 1;
    int modules = 6;
    int diodesPerModule = 64;
};
std::string Description(int dataPort, int commandPort, const Detector& detector = {});

// A host on a byte stream (a TCP command port or the gadget's pty): sends text, reads reply
// lines ended by CR LF.
class Host {
public:
    explicit Host(int fd) : fd_(fd) {}
    static int Connect(int port, const char* address = "127.0.0.1");
    bool Send(const std::string& text);
    // One reply line with its CR LF, or what came before the time-out.
    std::string Reply(int timeoutMs = 3000);
    std::string Ask(const std::string& command) {
        Send(command);
        return Reply();
    }
    // Bytes that came after the replies (lines on the serial port), up to `size`.
    std::string Bytes(size_t size, int timeoutMs);

private:
    int fd_;
    std::string pending_;
};

class BrisalRig {
public:
    BrisalRig();
    ~BrisalRig();
    BrisalRig(const BrisalRig&) = delete;
    BrisalRig& operator=(const BrisalRig&) = delete;

    std::string Path(const std::string& name) const { return (scratch_ / name).string(); }
    sim::FrontEnd& FrontEnd() { return frontEnd_; }

    // Before Start: the description names these ports and this detector, and the front end
    // streams its geometry.
    void Describe(int data, int command, const Detector& detector);
    // The same on ports the rig picks; a port another process takes before the program binds
    // it (the program ends with "bind failed") is picked anew by Start.
    void Describe(const Detector& detector);
    // Before Start: the gadget port becomes a socat pair, so a host that opens a serial port
    // by name (the main program's library) finds its end at GadgetHostPath(); `master` is
    // then not used.
    bool UseGadgetLink();
    const std::string& GadgetHostPath() const { return gadgetHost_; }

    // Before Start: as the board's start script, the program is started again after each
    // exit with status 0 (a restart, reboot or quit); another exit ends that.
    void RestartAfterExit() { restart_ = true; }
    int Restarts() const { return restarts_; }

    // Starts the program and waits until its command and data servers listen and its
    // description port answers (false, with a line on stderr, when not by the deadline).
    bool Start(const std::string& listen = "127.0.0.1");
    std::string Console() const { return ReadFile(Path("console.log")); }
    std::string ToolsLog() const { return ReadFile(Path("tools.log")); }
    bool WaitFor(const std::string& text, int timeoutMs = int(testsupport::kWaitLimit.count())) const;
    void Type(const std::string& line);
    // The exit status, or -1000 when the program still runs after timeoutMs (not with
    // RestartAfterExit, whose supervisor takes the exits).
    int WaitExit(int timeoutMs);
    bool Running() const;

    int dataPort = 0, commandPort = 0, descriptionPort = 0, discoveryPort = 0;
    int master = -1;  // the host's end of the gadget port

private:
    bool Launch();  // forks and runs the program (lock_ held)
    void Supervise();

    testsupport::ScratchFolder scratch_{"brisal-rig"};
    sim::FrontEnd frontEnd_;
    std::unique_ptr<PtyPair> link_;
    std::string gadget_, gadgetHost_;
    std::string listen_;
    mutable std::mutex lock_;  // pid_ and stdin_, which the supervisor renews
    pid_t pid_ = -1;
    bool frontEndStarted_ = false;
    int stdin_ = -1;
    bool restart_ = false;
    bool portsPicked_ = false;  // Start may pick them anew
    Detector detector_;
    std::atomic<bool> supervising_{false};
    std::atomic<int> restarts_{0};
    std::thread supervisor_;
};

}  // namespace sim
