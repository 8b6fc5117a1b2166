/*
 * Runs snmpd as a child process on a loopback UDP port. Start writes the configuration into the
 * scratch folder, spawns the agent with its log and state there, and then polls the log until the
 * agent reports its version, exits or 30 seconds pass. pid_ is the state shared with the
 * destructor: above 0 it names a child still to be stopped and reaped, and -1 means there is none.
 */
#include "Base/testsupport/ScratchSnmpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// Binds to port 0 so that the kernel picks, and reads the choice back. The socket is closed on
// return, so another process could take the port before the caller does.
int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool ScratchSnmpd::Start(const std::string& configuration) {
    address_ = "127.0.0.1:" + std::to_string(FreeUdpPort());
    const auto config = folder_ / "snmpd.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // agent reads it.
    std::ofstream(config) << "rocommunity tusik 127.0.0.1\n" << configuration;
    const auto log = folder_ / "snmpd.log";
    // -f keeps the agent in the foreground. Otherwise it would fork and pid_ would name a parent
    // that exits at once, which the loop below takes for a failed start. -C limits the
    // configuration to the file given with -c.
    std::vector<std::string> args = {"/usr/sbin/snmpd",
                                     "-f",
                                     "-C",
                                     "-c",
                                     config.string(),
                                     "-I",
                                     "-smux",
                                     "-Lf",
                                     log.string(),
                                     "udp:" + address_};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must not change until the spawn is done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string persistent = "SNMP_PERSISTENT_DIR=" + folder_.Path().string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(persistent.c_str()));
    env.push_back(nullptr);
    // The MIB parser's complaints before the log opens go to a file of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (folder_ / "snmpd.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
    // The order matters: descriptor 1 must be the file already when 2 becomes its copy.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor must not signal it.
        pid_ = -1;
        return false;
    }
    // It logs its version once it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        // The whole log is read anew in each round; one that does not exist yet reads as empty.
        std::stringstream text;
        text << std::ifstream(log).rdbuf();
        if (text.str().find("NET-SNMP version") != std::string::npos) return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its number may be given to another process and must
            // be forgotten.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set after the timeout, so the destructor still stops the agent.
    return false;
}

ScratchSnmpd::~ScratchSnmpd() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the exit, so the agent no longer uses the folder when folder_ is destroyed
        // after this body.
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testsupport
