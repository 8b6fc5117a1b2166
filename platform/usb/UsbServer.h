#pragma once
// The serving side of a served USB device (for simulators): a stream socket in the runtime
// folder under the device's name, every connection served on its own thread, each request
// handed to the device's handler. Stop is the device unplugged.
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/usb/Usb.h"

namespace plat::usb {

// A handler may be called from several connections at once (one per endpoint in use).
class DeviceHandler {
public:
    virtual ~DeviceHandler() = default;
    // Device-to-host (request type bit 7): fill up to `length` bytes of `data`, return the
    // count; host-to-device: `data` holds `length` bytes, return the count taken. Or an error.
    virtual int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length) = 0;
    // The same for a bulk endpoint; a read may wait up to timeoutMs (0: no limit) and then
    // return kErrorTimeout. As on a bus, data handed to a read whose client gave up are lost.
    virtual int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) = 0;
    virtual int ClearHalt(uint8_t /*endpoint*/) { return kSuccess; }
};

class DeviceServer {
public:
    ~DeviceServer() { Stop(); }
    // Serves the device until Stop; false when the socket cannot be made.
    bool Start(uint16_t vendorId, uint16_t productId, uint8_t interfaceClass,
               const std::string& serial, DeviceHandler* handler);
    // Removes the socket and ends every connection (the handler must end its waits itself).
    void Stop();
    const std::string& Path() const { return path_; }

private:
    void Serve(int fd);

    std::string path_;
    DeviceHandler* handler_ = nullptr;
    int listen_ = -1;
    std::thread acceptor_;
    std::mutex lock_;
    std::list<int> connections_;
    std::list<std::thread> servers_;
};

}  // namespace plat::usb
