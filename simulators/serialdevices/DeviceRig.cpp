/*
 * Starts the Python device scripts as child processes and talks to them through files in the
 * test's folder. A start clears the old ready file, launches the script and then waits for it to
 * create that file again, so a true result means the script has come up. After that, commands go
 * out through a control or request file and results come back through a log that is read afresh on
 * each query. The log paths are set by the start calls, so queries belong after them.
 */
#include "simulators/serialdevices/DeviceRig.h"

#include <stdlib.h>

#include <cstdio>

namespace sim {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartMs = kWaitMs;

// The environment variable wins over the path built in at compile time, so a moved source tree can
// still be used.
std::string Script(const char* name = "serial_devices.py") {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string(root ? root : TESSARO_SOURCE_DIR_DEFAULT) + "/simulators/serialdevices/" +
           name;
}

}  // namespace

bool SerialDevice::Start(const std::string& device, const PtyPair& pair, const std::string& folder,
                         const std::string& controlJson, int baud) {
    control_ = folder + "/" + device + ".control.json";
    log_ = folder + "/" + device + ".log";
    const std::string ready = folder + "/" + device + ".ready";
    // A ready file left by an earlier run would end the wait below before the new process is up.
    std::remove(ready.c_str());
    std::remove(log_.c_str());
    // Written before the start, so the script finds its first settings in place.
    WriteTextFile(control_, controlJson);
    if (!process_.Start({kPython, Script(), "--device", device, "--port", pair.B(), "--control",
                         control_, "--log", log_, "--ready", ready, "--baud",
                         std::to_string(baud)}))
        return false;
    return WaitForFile(ready, kStartMs);
}

// The added space alternates, so two equal texts in a row still differ in size: the first call
// appends one space, the second none.
void SerialDevice::Control(const std::string& json) {
    // The device notices a new file by its inode, size and time: a fresh file each time.
    WriteTextFile(control_, json + std::string(static_cast<size_t>(++generation_ % 2), ' '));
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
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

// Ports 1 and 5 give the lines "COM1=path" and "COM5=path". A later call replaces the whole map,
// so ports left out of it are gone.
void MapPorts(const std::vector<std::pair<int, std::string>>& ports, const std::string& folder) {
    std::string text;
    for (const auto& [n, path] : ports) text += "COM" + std::to_string(n) + "=" + path + "\n";
    const std::string map = folder + "/serialports";
    WriteTextFile(map, text);
    setenv("TESSARO_SERIAL_PORTS", map.c_str(), 1);
}

bool PlantPeer::Start(const PtyPair& pair, const std::string& folder, bool raw) {
    if (raw) return Run({"--port", pair.B(), "--raw"}, folder);
    return Run({"--port", pair.B()}, folder);
}

bool PlantPeer::StartTcp(int port, const std::string& folder) {
    return Run({"--tcp", std::to_string(port)}, folder);
}

// Shared by the serial and TCP starts, which differ only in the leading arguments.
bool PlantPeer::Run(const std::vector<std::string>& where, const std::string& folder) {
    requests_ = folder + "/plant.requests";
    log_ = folder + "/plant.log";
    const std::string ready = folder + "/plant.ready";
    for (const std::string& f : {requests_, log_, ready}) std::remove(f.c_str());
    // The request file exists, empty, before the peer starts; Request then only appends to it.
    WriteTextFile(requests_, "");
    std::vector<std::string> argv{kPython, Script("plant_peer.py")};
    argv.insert(argv.end(), where.begin(), where.end());
    for (const std::string& a : {std::string("--requests"), requests_, std::string("--log"), log_,
                                 std::string("--ready"), ready})
        argv.push_back(a);
    if (!process_.Start(argv)) return false;
    return WaitForFile(ready, kStartMs);
}

void PlantPeer::Request(const std::string& line) {
    std::FILE* f = std::fopen(requests_.c_str(), "ab");
    if (!f) return;
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
}

// Requests are text lines, so bytes travel as hex: 0x02 0x4F becomes "024f".
void PlantPeer::Send(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    Request(hex);
}

void PlantPeer::Vanish() { Request("vanish"); }

std::vector<std::string> PlantPeer::Replies() const {
    std::vector<std::string> frames;
    for (const std::string& line : ReadLines(log_)) {
        std::string bytes;
        // Takes two hex digits per byte; an odd last digit is dropped, and a pair that does not
        // start with a hex digit makes std::stoi throw.
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
        frames.push_back(bytes);
    }
    return frames;
}

}  // namespace sim
