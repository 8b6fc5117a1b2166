#pragma once
// Device-change notification: arrival, removal and node-change handlers, run in their order
// of registration on a notification thread of the object's own, which stands in for the
// owner's message loop. Watched: libudev's monitor of a subsystem (ttys of a USB device with
// a vendor and product id), and ports of the serial port map, a mapped port being present
// while its path exists (the map file and the mapped paths' folders are watched).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace USB {

// The device-change events, with the numbers the handlers' callers know.
enum DeviceEvent : uint32_t {
    kDeviceArrival = 0x8000,
    kDeviceRemoveComplete = 0x8004,
    kDevNodesChanged = 0x0007,
};

struct NotificationFilter {
    std::string subsystem = "tty";
    uint16_t vendorId = 0, productId = 0;
    // Port names ("COM7") looked up in the serial port map.
    std::vector<std::string> mappedPorts;
    // The port map file (empty: the one in use when Create is called).
    std::string mapFile;
};

class DeviceNotification {
public:
    // lparam: the device's name (a const char*) for arrival and removal, 0 for a node change.
    using Handler = std::function<void(DeviceNotification* sender, uintptr_t lparam)>;

    DeviceNotification() = default;
    ~DeviceNotification() { Destroy(); }
    DeviceNotification(const DeviceNotification&) = delete;
    DeviceNotification& operator=(const DeviceNotification&) = delete;

    // Handlers are added before Create.
    void AddArrivalHandler(Handler handler) { arrival_.push_back(std::move(handler)); }
    void AddRemovalHandler(Handler handler) { removal_.push_back(std::move(handler)); }
    void AddNodeChangeHandler(Handler handler) { nodeChange_.push_back(std::move(handler)); }

    // Starts the notification thread with the devices present now as known; false when it
    // cannot be made.
    bool Create(const NotificationFilter& filter);
    // Ends the thread (no handler runs once it returns; never from inside a handler) and
    // clears the three handler lists.
    void Destroy();

    // Runs the handlers of one event; 0. Other events are not handled here.
    intptr_t WndProc(uint32_t event, uintptr_t lparam);

    // The present devices: "/dev/<tty>" of the USB device with the ids, then the mapped
    // ports whose path exists, in the filter's order.
    static std::vector<std::string> PresentDevices(const NotificationFilter& filter);

private:
    static void Watch(int inotify, const NotificationFilter& filter);
    void Run(int inotify, const NotificationFilter& filter, std::vector<std::string> present);

    std::vector<Handler> arrival_, removal_, nodeChange_;
    std::mutex lifecycle_;
    std::thread thread_;
    int wake_ = -1;
};

}  // namespace USB
