#pragma once
// USB HID devices as the boards on it are reached: found by vendor and product id, 65-byte
// reports (report id and 64 data bytes) written and read with time-outs, and arrival and
// removal seen by a monitor. Here the devices are served as sequenced-packet Unix-domain
// sockets "hid-VVVV-PPPP-<serial>" in the runtime folder, one report a packet, as a driver
// process serves its device; a closed socket is a removed device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Sync.h"

namespace plat::hid {

constexpr size_t kReportSize = 65;

struct DeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
};

// The socket name of a device (for the side that serves it).
std::string DeviceSocketName(uint16_t vendorId, uint16_t productId, const std::string& serial);
// The devices present with these ids, in name order.
std::vector<DeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId);

class Device {
public:
    Device() = default;
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The bytes written, or -1 on an error, a removed device or the time-out.
    int Write(const uint8_t* report, size_t size, int timeoutMs);
    // The bytes read, 0 on the time-out, -1 on an error or a removed device.
    int Read(uint8_t* report, size_t size, int timeoutMs);

private:
    int fd_ = -1;
};

// Calls back on its own thread for every device with the ids that arrives (true) or goes
// (false), looking every periodMs; devices present at Start arrive first unless
// reportPresent is false.
class Monitor {
public:
    using Callback = std::function<void(bool arrived, const DeviceInfo& device)>;
    ~Monitor() { Stop(); }
    void Start(uint16_t vendorId, uint16_t productId, Callback callback, uint32_t periodMs = 200,
               bool reportPresent = true);
    void Stop();

private:
    EventObject stop_{true, false};
    std::thread thread_;
};

}  // namespace plat::hid
