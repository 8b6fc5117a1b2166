/*
 * Runs the Python module simulator as a child process and exchanges everything after its command
 * line through small files in the scratch folder. A start call deletes the old ports file,
 * launches the script and takes the file's return as the sign that it is up. Control and Vanish
 * write files for the script, while the query methods read its logs afresh on each call, so
 * nothing is cached here but the host, the ports and the serial link's paths. The waiting methods
 * poll those files against a deadline.
 */
#include "simulators/detmodule/DetModuleRig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace sim {

namespace {
// The environment variable, when set, wins over the folder compiled in, so a moved source tree
// works without a rebuild.
std::string Script() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string(root ? root : TESSARO_SOURCE_DIR_DEFAULT) +
           "/simulators/detmodule/detmodule_sim.py";
}
}  // namespace

bool DetModuleRig::Start(const std::string& host, uint16_t commandPort, uint16_t dataPort,
                         bool discoverable) {
    host_ = host;
    const std::string folder = scratch_.Path().string();
    // A ports file from an earlier start would end the wait below at once, with the old numbers.
    std::remove((folder + "/ports").c_str());
    std::vector<std::string> args = {"/usr/bin/python3", Script(), folder, host};
    // Ports are passed as a pair: when either is 0 neither is passed, and the numbers come from
    // the ports file.
    if (commandPort && dataPort) {
        args.push_back(std::to_string(commandPort));
        args.push_back(std::to_string(dataPort));
    }
    if (discoverable) {
        args.push_back("--discovery");
        args.push_back("0");
    }
    if (adjacent_) args.push_back("--adjacent");
    if (!process_.Start(args)) return false;
    if (!WaitForFile(folder + "/ports")) return false;
    const auto lines = ReadLines(folder + "/ports");
    unsigned command = 0, data = 0, search = 0, http = 0;
    // The first line holds the command, data, search and HTTP ports in that order. "5001 5002"
    // reads as 2 numbers, which is enough for a plain start and leaves the other two 0; a
    // discoverable start needs all four.
    const int read = lines.empty() ? 0 : std::sscanf(lines[0].c_str(), "%u %u %u %u", &command, &data, &search, &http);
    if (read < 2 || (discoverable && read != 4)) return false;
    commandPort_ = static_cast<uint16_t>(command);
    dataPort_ = static_cast<uint16_t>(data);
    searchPort_ = static_cast<uint16_t>(search);
    httpPort_ = static_cast<uint16_t>(http);
    return commandPort_ != 0 && dataPort_ != 0;
}

bool DetModuleRig::StartSerial(const std::string& path, const std::string& hostPath) {
    serial_ = true;
    hostPath_ = hostPath;
    const std::string folder = scratch_.Path().string();
    std::remove((folder + "/ports").c_str());
    if (!process_.Start({"/usr/bin/python3", Script(), folder, "--serial", path})) return false;
    return WaitForFile(folder + "/ports");
}

bool DetModuleRig::Vanish() {
    if (serial_) {
        // The link's target is kept before the link goes, because Return needs it to make the same
        // link again. A path that is no symbolic link sets ec, and nothing is removed.
        std::error_code ec;
        hostTarget_ = std::filesystem::read_symlink(hostPath_, ec).string();
        return !ec && std::filesystem::remove(hostPath_, ec);
    }
    const std::string folder = scratch_.Path().string();
    // The file's presence is the signal, so its text is empty; Return deletes it.
    WriteTextFile(folder + "/vanished", "");
    return WaitForState("gone");
}

bool DetModuleRig::Return() {
    if (serial_) {
        std::error_code ec;
        std::filesystem::create_symlink(hostTarget_, hostPath_, ec);
        return !ec;
    }
    std::remove((scratch_.Path().string() + "/vanished").c_str());
    return WaitForState("here");
}

// The state is read before the clock is checked, so one more read happens even when a sleep
// overran the 10 seconds.
bool DetModuleRig::WaitForState(const std::string& state) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto lines = ReadLines(scratch_.Path().string() + "/state");
        if (!lines.empty() && lines[0] == state) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool DetModuleRig::StartAdjacent(const std::string& host) {
    // Set before Start, which turns it into the script's argument.
    adjacent_ = true;
    return Start(host);
}

int DetModuleRig::Acks() const {
    const auto lines = ReadLines(scratch_.Path().string() + "/acks");
    return lines.empty() ? 0 : std::atoi(lines[0].c_str());
}

std::string DetModuleRig::Options() const {
    return host_ + ";" + std::to_string(commandPort_) + ";" + std::to_string(dataPort_);
}

void DetModuleRig::Control(const std::string& json) {
    WriteTextFile(scratch_.Path().string() + "/control.json", json);
}

std::vector<std::string> DetModuleRig::Commands() const {
    return ReadLines(scratch_.Path().string() + "/commands.log");
}

std::vector<std::string> DetModuleRig::Searches() const {
    return ReadLines(scratch_.Path().string() + "/searches.log");
}

void DetModuleRig::ClearCommands() const {
    std::remove((scratch_.Path().string() + "/commands.log").c_str());
}

// Matches a whole line anywhere in the log, including commands from before the call. To wait for a
// repeat of a command, call ClearCommands first.
bool DetModuleRig::WaitForCommand(const std::string& command, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto commands = Commands();
        if (std::find(commands.begin(), commands.end(), command) != commands.end()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace sim
