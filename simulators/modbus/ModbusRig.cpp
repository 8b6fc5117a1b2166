/*
 * Starts and stops the helper processes of a serial test: socat joins two pseudo-terminals, a
 * Python peer works on end B, and end A is offered to the host as a COM port. PtyPair must be
 * started first, because the peers are given its B path. Control data, logs and readiness all
 * travel through files in the given folder, and a peer's Start succeeds only once its ready file
 * has appeared. PeerProcess owns the child and reaps it.
 */
#include "simulators/modbus/ModbusRig.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace sim {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartMs = kWaitMs;
// Seconds, kept as text because it goes straight into timeout's arguments.
constexpr const char* kLifetime = "600";

std::string Script(const char* name) {
    // The environment variable wins over the compiled-in folder.
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string(root ? root : TESSARO_SOURCE_DIR_DEFAULT) + "/simulators/modbus/" + name;
}

// Waits up to ms for the child to end; true when it has been reaped.
bool Reap(pid_t pid, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A negative result, such as no such child, also counts as ended; otherwise the loop would
        // run on to its deadline. Zero means the child is still running.
        if (r == pid || r < 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv) {
    Stop();
    // Under timeout(1), so that a test that dies leaves nothing running for long; it hands
    // our SIGTERM on to the peer.
    std::vector<std::string> bounded = {"/usr/bin/timeout", kLifetime};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    // These pointers lead into the strings of bounded, which must stay unchanged until the spawn
    // is done. The null at the end closes the list.
    std::vector<char*> args;
    for (const auto& a : bounded) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Success means only that timeout was launched; a peer that cannot run shows later, when its
    // ready file stays away.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    pid_ = pid;
    return true;
}

void PeerProcess::Stop() {
    // More than a shortcut: kill with 0 or -1 would signal a whole process group or every process
    // it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Reap(pid_, 2000)) {
        kill(pid_, SIGKILL);
        Reap(pid_, 2000);
    }
    // Forgotten once stopped, so that a second Stop cannot signal a stranger that was given the
    // same number.
    pid_ = -1;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    struct stat st;
    // The file is looked for before the clock is checked, so even a time-out of 0 tests at least
    // once.
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes beside the target and renames over it, so a reader sees the old text or the whole new
// one. The inner block closes the stream first, which flushes the text before the rename.
void WriteTextFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(temp.c_str(), path.c_str());
}

// A missing file gives an empty list, and empty lines are dropped.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

bool PtyPair::Start(const std::string& folder) {
    folder_ = folder;
    a_ = folder + "/A";
    b_ = folder + "/B";
    // Raw mode without echo passes binary bytes through unaltered.
    if (!socat_.Start({"/usr/bin/socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_}))
        return false;
    return WaitForFile(a_, kStartMs) && WaitForFile(b_, kStartMs);
}

void PtyPair::MapPort(int n) const {
    const std::string map = folder_ + "/serialports";
    // MapPort(3) writes one line, COM3= and the path of end A. The file is replaced each time, so
    // only the latest mapping holds.
    WriteTextFile(map, "COM" + std::to_string(n) + "=" + a_ + "\n");
    setenv("TESSARO_SERIAL_PORTS", map.c_str(), 1);
}

bool DriveSimulator::Start(const std::string& model, const PtyPair& pair,
                           const std::string& folder) {
    control_ = folder + "/control.json";
    log_ = folder + "/requests.jsonl";
    const std::string ready = folder + "/drive.ready";
    // A ready file left by an earlier run would end the wait below at once.
    std::remove(ready.c_str());
    // Created only when absent, so settings written before Start survive.
    if (!WaitForFile(control_, 0)) WriteTextFile(control_, "{}");
    std::vector<std::string> argv{kPython, Script("drive_sim.py"), "--model", model};
    // Replaces the whole list, so this script gets no model argument.
    if (model == "ei203") argv = {kPython, Script("ei203_sim.py")};
    for (const std::string& a :
         {std::string("--port"), pair.B(), std::string("--control"), control_, std::string("--log"),
          log_, std::string("--ready"), ready})
        argv.push_back(a);
    if (!process_.Start(argv)) return false;
    return WaitForFile(ready, kStartMs);
}

// The trailing blank comes and goes with each call, so the same text sent twice in a row still
// differs in size by one byte.
void DriveSimulator::Control(const std::string& json) {
    // The simulator notices a new file by its inode, size and time: a fresh file each time.
    WriteTextFile(control_, json + std::string(static_cast<size_t>(++generation_ % 2), ' '));
}

void DriveSimulator::ClearRequests() const { std::remove(log_.c_str()); }

bool ScriptedPeer::Start(const std::vector<std::string>& replies, const PtyPair& pair,
                         const std::string& folder) {
    const std::string script = folder + "/peer.txt";
    log_ = folder + "/peer.log";
    const std::string ready = folder + "/peer.ready";
    std::string text;
    // One reply per line, so a reply must not contain a line break itself.
    for (const auto& r : replies) text += r + "\n";
    WriteTextFile(script, text);
    std::remove(ready.c_str());
    if (!process_.Start({kPython, Script("serial_peer.py"), "--port", pair.B(), "--script", script,
                         "--log", log_, "--ready", ready}))
        return false;
    return WaitForFile(ready, kStartMs);
}

}  // namespace sim
