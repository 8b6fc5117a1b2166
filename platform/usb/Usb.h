#pragma once
// USB devices as the detector libraries reach them: found by interface class or by vendor
// and product id, opened, and driven with control and bulk transfers that have time-outs,
// and endpoint halts cleared. Two kinds of device are listed, the served ones first: devices
// that a simulator serves as stream sockets "usb-VVVV-PPPP-CC-<serial>" in the runtime
// folder (as a driver process serves its device), then the devices on the buses, through
// libusb-1.0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::usb {

// Transfer results below 0; the numbers are libusb's.
enum Error : int {
    kSuccess = 0,
    kErrorIo = -1,
    kErrorInvalidParam = -2,
    kErrorAccess = -3,
    kErrorNoDevice = -4,
    kErrorNotFound = -5,
    kErrorBusy = -6,
    kErrorTimeout = -7,
    kErrorOverflow = -8,
    kErrorPipe = -9,  // the endpoint stalled (halted)
    kErrorNoMemory = -11,
    kErrorOther = -99,
};
const char* ErrorName(int error);

constexpr uint8_t kRequestDeviceToHost = 0x80;  // bit 7 of the request type

struct Filter {
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::optional<uint8_t> interfaceClass;  // any interface of the device
};

struct DeviceInfo {
    std::string path;  // a socket path, or "usb:<bus>:<address>"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t interfaceClass = 0;  // of the interface that matched (or the first)
    uint8_t interfaceNumber = 0;
    std::string serial;
};

// The socket name of a served device (for the side that serves it).
std::string DeviceSocketName(uint16_t vendorId, uint16_t productId, uint8_t interfaceClass,
                             const std::string& serial);
// The devices that match, served ones first (in name order), then those on the buses.
std::vector<DeviceInfo> Enumerate(const Filter& filter);

class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // kSuccess or an error (a served device that is gone, a bus device that cannot be
    // opened or whose interface another driver holds).
    int Open(const DeviceInfo& device);
    void Close();
    bool IsOpen() const;

    // Setup packet, then `length` bytes out of or into `data`. The bytes transferred or an
    // error; timeoutMs 0 waits without limit. Transfers on different endpoints may run on
    // different threads at the same time.
    int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, unsigned timeoutMs);
    // Endpoint bit 7 set reads (up to `length` bytes), clear writes.
    int BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs);
    int ClearHalt(uint8_t endpoint);

    struct Backend;

private:
    std::unique_ptr<Backend> backend_;
};

}  // namespace plat::usb
