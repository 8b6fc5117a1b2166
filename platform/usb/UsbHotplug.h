#pragma once
// Arrival and removal of the USB devices with a vendor and product id, as callbacks on a
// watcher thread of their own: served devices come and go with their sockets in the runtime
// folder (inotify); devices on the buses through libusb's hotplug where the system has it,
// else libudev's monitor. Every device present at the start arrives first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/usb/Usb.h"

namespace plat::usb {

class Hotplug {
public:
    using Callback = std::function<void(bool arrived, const DeviceInfo& device)>;

    Hotplug() = default;
    ~Hotplug() { Stop(); }
    Hotplug(const Hotplug&) = delete;
    Hotplug& operator=(const Hotplug&) = delete;

    // Starts watching; false when neither the runtime folder nor a bus can be watched.
    bool Start(uint16_t vendorId, uint16_t productId, Callback callback);
    // Ends the watcher: no callback runs once it returns. Never from inside a callback.
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    std::mutex lifecycle_;
    std::thread thread_;
    int wake_ = -1;
    // Set before the wake-up is written: what the stopping thread did before is seen by the
    // watcher's last callbacks (an eventfd alone is no ordering a race checker knows).
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace plat::usb
