#pragma once
// The detector firmware as the board runs it, on the simulated front end: a scratch working
// folder (description.xml with ports picked here, deviceUrn, stand-ins for killgo and the
// board tools that log their arguments), a pseudo-terminal pair for the gadget port, and the
// Brisal program with its console on a pipe and its output in a file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "simulators/frontend/FrontEnd.h"

namespace rig {

inline int FreePort(int type = SOCK_STREAM) {
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
}

inline std::string Description(int dataPort, int commandPort) {
    std::ostringstream d;
    d << "<?xml version=\"1.0\"?>\n<root><device>\n<Id>1</Id>\n<DiodesPerModule>64</DiodesPerModule>\n"
         "<DiodesPerBoard>384</DiodesPerBoard>\n<NumberOfModules>6</NumberOfModules>\n"
         "<BusWidth>32</BusWidth>\n<EnergyBands>1</EnergyBands>\n<IpAddress>0.0.0.0</IpAddress>\n"
         "<Subnet>255.255.255.0</Subnet>\n<Gateway>0.0.0.0</Gateway>\n"
         "<PortCommands>"
      << commandPort << "</PortCommands>\n<PortData>" << dataPort << "</PortData>\n</device></root>\n";
    return d.str();
}

// A host on a byte stream (a TCP command port or the gadget's pty): sends text, reads reply
// lines ended by CR LF.
class Host {
public:
    explicit Host(int fd) : fd_(fd) {}
    static int Connect(int port, const char* address = "127.0.0.1") {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    bool Send(const std::string& text) {
        return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // One reply line with its CR LF, or what came before the time-out.
    std::string Reply(int timeoutMs = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const size_t at = pending_.find("\r\n");
            if (at != std::string::npos) {
                std::string line = pending_.substr(0, at + 2);
                pending_.erase(0, at + 2);
                return line;
            }
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      end - std::chrono::steady_clock::now())
                                                      .count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            char buffer[65536];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        std::string rest;
        rest.swap(pending_);
        return rest;
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return Reply();
    }
    // Bytes that came after the replies (lines on the serial port), up to `size`.
    std::string Bytes(size_t size, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending_.size() < size && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        return pending_;
    }

private:
    int fd_;
    std::string pending_;
};

class BrisalRig {
public:
    BrisalRig() : frontEnd_((scratch_ / "frontend").string()) {
        std::filesystem::create_directories(scratch_ / "frontend");
        for (const char* pin : {"gpio65", "gpio74", "gpio75"})
            std::filesystem::create_directories(scratch_ / "gpio" / pin);
        std::filesystem::create_directories(scratch_ / "thermal/thermal_zone0");
        std::filesystem::create_directories(scratch_ / "home");
        std::filesystem::create_directories(scratch_ / "tools");
        WriteFile(Path("thermal/thermal_zone0/temp"), "45000\n");
        WriteFile(Path("home/deviceUrn"), "urn:qdcvnq:device:detector:sim\n  \t\n");
        const std::string stub = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " +
                                 Path("tools.log") + "\n";
        WriteFile(Path("home/killgo"), stub, true);
        for (const char* tool : {"reboot", "ifup", "ifdown", "route"})
            WriteFile(Path(std::string("tools/") + tool), stub, true);
        dataPort = FreePort();
        commandPort = FreePort();
        descriptionPort = FreePort();
        discoveryPort = FreePort(SOCK_DGRAM);
        WriteFile(Path("carrier"), "1\n");
        WriteFile(Path("interfaces"), "old\n");
        WriteFile(Path("home/description.xml"), Description(dataPort, commandPort));
        frontEnd_.SetGeometry(6, 64, false);
        char slave[64] = {};
        int s = -1;
        openpty(&master, &s, slave, nullptr, nullptr);
        gadget_ = slave;
        termios raw{};
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        close(s);  // the firmware opens it by name
    }
    ~BrisalRig() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (master >= 0) close(master);
        frontEnd_.Stop();
    }
    std::string Path(const std::string& name) const { return (scratch_ / name).string(); }
    sim::FrontEnd& FrontEnd() { return frontEnd_; }

    // Starts the program and waits until its command listener is open.
    bool Start(const std::string& listen = "127.0.0.1") {
        if (!frontEndStarted_) {
            if (!frontEnd_.Start()) return false;
            frontEnd_.StartLines();
            frontEndStarted_ = true;
        }
        int in[2];
        if (pipe(in) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int out = open(Path("console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            close(in[0]);
            close(in[1]);
            execl(BRISAL_PROGRAM, BRISAL_PROGRAM, "--stream", frontEnd_.StreamPath().c_str(),
                  "--i2c", frontEnd_.I2CPattern().c_str(), "--gadget", gadget_.c_str(), "--gpio",
                  Path("gpio").c_str(), "--thermal", Path("thermal").c_str(), "--workdir",
                  Path("home").c_str(), "--tools", Path("tools").c_str(), "--listen",
                  listen.c_str(), "--adapter", "lo", "--carrier", Path("carrier").c_str(),
                  "--interfaces", Path("interfaces").c_str(), "--discovery-port",
                  std::to_string(discoveryPort).c_str(), "--description-port",
                  std::to_string(descriptionPort).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
        if (!WaitFor("[TCP_COMMANDS] opened listener on port", 10000)) return false;
        // Discovery starts just before the servers; its HTTP port answering says it is up.
        for (int i = 0; i < 100; ++i) {
            const int probe = Host::Connect(descriptionPort, listen.c_str());
            if (probe >= 0) {
                close(probe);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Console() const { return ReadFile(Path("console.log")); }
    std::string ToolsLog() const { return ReadFile(Path("tools.log")); }
    bool WaitFor(const std::string& text, int timeoutMs = 5000) const {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (Console().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Type(const std::string& line) {
        const std::string l = line + "\n";
        if (write(stdin_, l.data(), l.size()) < 0) perror("console");
    }
    // The exit status, or -1000 when the program still runs after timeoutMs.
    int WaitExit(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1000;
    }
    bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0; }

    int dataPort = 0, commandPort = 0, descriptionPort = 0, discoveryPort = 0;
    int master = -1;  // the host's end of the gadget port

private:
    testsupport::ScratchFolder scratch_{"brisal-rig"};
    sim::FrontEnd frontEnd_;
    std::string gadget_;
    pid_t pid_ = -1;
    bool frontEndStarted_ = false;
    int stdin_ = -1;
};

}  // namespace rig
