/*
 * Runs a Python script as a child process and exchanges files with it in a scratch folder: port
 * and commands.log are read, control.json is written.
 */
#include "simulators/generator/HvGeneratorRig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim {

namespace {
std::string Script() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string(root ? root : TESSARO_SOURCE_DIR_DEFAULT) +
           "/simulators/generator/hv_generator_sim.py";
}
}  // namespace

bool HvGeneratorRig::Start() {
    const std::string folder = scratch_.Path().string();
    // A port file from an earlier run would satisfy WaitForFile before the new process has written
    // its own.
    std::remove((folder + "/port").c_str());
    if (!process_.Start({"/usr/bin/python3", Script(), folder})) return false;
    if (!WaitForFile(folder + "/port")) return false;
    const auto lines = ReadLines(folder + "/port");
    if (lines.empty()) return false;
    // atoi gives 0 for text that is no number, which the return value reports as failure.
    port_ = static_cast<uint16_t>(std::atoi(lines[0].c_str()));
    return port_ != 0;
}

void HvGeneratorRig::Control(const std::string& json) {
    WriteTextFile(scratch_.Path().string() + "/control.json", json);
}

std::vector<std::string> HvGeneratorRig::Commands() const {
    return ReadLines(scratch_.Path().string() + "/commands.log");
}

void HvGeneratorRig::ClearCommands() const {
    std::remove((scratch_.Path().string() + "/commands.log").c_str());
}

bool HvGeneratorRig::WaitForCommand(const std::string& command, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The whole log is read again on every pass, so a command received before the call also
        // matches; use ClearCommands first to wait for a new one.
        const auto commands = Commands();
        if (std::find(commands.begin(), commands.end(), command) != commands.end()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace sim
