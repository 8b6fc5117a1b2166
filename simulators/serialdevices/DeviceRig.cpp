#include "simulators/serialdevices/DeviceRig.h"

#include <stdlib.h>

#include <cstdio>

namespace sim {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartMs = 10000;

std::string Script() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string(root ? root : TESSARO_SOURCE_DIR_DEFAULT) +
           "/simulators/serialdevices/serial_devices.py";
}

}  // namespace

bool SerialDevice::Start(const std::string& device, const PtyPair& pair, const std::string& folder,
                         const std::string& controlJson, int baud) {
    control_ = folder + "/" + device + ".control.json";
    log_ = folder + "/" + device + ".log";
    const std::string ready = folder + "/" + device + ".ready";
    std::remove(ready.c_str());
    std::remove(log_.c_str());
    WriteTextFile(control_, controlJson);
    if (!process_.Start({kPython, Script(), "--device", device, "--port", pair.B(), "--control",
                         control_, "--log", log_, "--ready", ready, "--baud",
                         std::to_string(baud)}))
        return false;
    return WaitForFile(ready, kStartMs);
}

void SerialDevice::Control(const std::string& json) {
    // The device notices a new file by its inode, size and time: a fresh file each time.
    WriteTextFile(control_, json + std::string(static_cast<size_t>(++generation_ % 2), ' '));
}

int SerialDevice::Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Log())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool Com1Holder::Start(const std::string& lockPath, const std::string& eventPath,
                       const std::string& folder) {
    log_ = folder + "/com1-holder.log";
    const std::string ready = folder + "/com1-holder.ready";
    std::remove(ready.c_str());
    if (!process_.Start({kPython, Script(), "--device", "com1-holder", "--lock", lockPath,
                         "--event", eventPath, "--log", log_, "--ready", ready}))
        return false;
    return WaitForFile(ready, kStartMs);
}

void MapPorts(const std::vector<std::pair<int, std::string>>& ports, const std::string& folder) {
    std::string text;
    for (const auto& [n, path] : ports) text += "COM" + std::to_string(n) + "=" + path + "\n";
    const std::string map = folder + "/serialports";
    WriteTextFile(map, text);
    setenv("TESSARO_SERIAL_PORTS", map.c_str(), 1);
}

}  // namespace sim
