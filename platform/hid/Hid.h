#pragma once
// USB HID devices as the boards on it are reached: found by vendor and product id, 65-byte
// reports (report id and 64 data bytes) written and read with time-outs, and arrival and
// removal seen by a monitor. Real devices are reached through hidapi's hidraw backend and
// followed through libudev's monitor. Simulated devices are served as sequenced-packet
// Unix-domain sockets "hid-VVVV-PPPP-<serial>" in the runtime folder, one report a packet, as
// a driver process serves its device; a closed socket is a removed device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct hid_device_;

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
// The devices present with these ids, real and simulated, in path order.
std::vector<DeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId);
// Only the real ones (hidraw), or only the simulated ones.
std::vector<DeviceInfo> EnumerateReal(uint16_t vendorId, uint16_t productId);
std::vector<DeviceInfo> EnumerateSimulated(uint16_t vendorId, uint16_t productId);
// The simulated ones served in the given folder.
std::vector<DeviceInfo> EnumerateSimulatedIn(const std::string& folder, uint16_t vendorId,
                                             uint16_t productId);

class Device {
public:
    Device() = default;
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0 || real_ != nullptr; }
    // The bytes written, or -1 on an error, a removed device or the time-out. A real device's
    // write is the kernel's and is not cut short.
    int Write(const uint8_t* report, size_t size, int timeoutMs);
    // The bytes read (report id included), 0 on the time-out, -1 on an error or a removed
    // device.
    int Read(uint8_t* report, size_t size, int timeoutMs);

private:
    int fd_ = -1;
    hid_device_* real_ = nullptr;
};

// Calls back on its own thread for every device with the ids that arrives (true) or goes
// (false): real devices as udev reports them, simulated ones looked for every periodMs;
// devices present at Start arrive first unless reportPresent is false.
class Monitor {
public:
    using Callback = std::function<void(bool arrived, const DeviceInfo& device)>;
    ~Monitor() { Stop(); }
    void Start(uint16_t vendorId, uint16_t productId, Callback callback, uint32_t periodMs = 200,
               bool reportPresent = true);
    void Stop();

private:
    int wake_ = -1;  // eventfd that ends the thread
    std::thread thread_;
};

}  // namespace plat::hid
