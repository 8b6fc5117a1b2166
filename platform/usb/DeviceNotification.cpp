#include "platform/usb/DeviceNotification.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/serial/SerialPort.h"

namespace USB {

namespace {

namespace fs = std::filesystem;

std::string ReadWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Folders whose changes may change what is present: the map file's and each mapped path's.
std::set<std::string> WatchedFolders(const NotificationFilter& filter) {
    std::set<std::string> folders;
    folders.insert(fs::path(filter.mapFile).parent_path().string());
    for (const std::string& port : filter.mappedPorts)
        folders.insert(
                fs::path(plat::ResolveSerialPortName(port, filter.mapFile)).parent_path().string());
    folders.erase("");
    return folders;
}

}  // namespace

std::vector<std::string> DeviceNotification::PresentDevices(const NotificationFilter& filter) {
    std::vector<std::string> devices;
    std::error_code ec;
    if (filter.vendorId || filter.productId) {
        // A device of the subsystem whose USB device above it carries the ids.
        for (const auto& entry : fs::directory_iterator("/sys/class/" + filter.subsystem, ec)) {
            const fs::path device = fs::canonical(entry.path() / "device", ec);
            if (ec) {
                ec.clear();
                continue;
            }
            for (fs::path dir = device; dir.has_parent_path() && dir != dir.parent_path();
                 dir = dir.parent_path()) {
                if (!fs::exists(dir / "idVendor", ec)) continue;
                if (ReadWord(dir / "idVendor") == Hex4(filter.vendorId) &&
                    ReadWord(dir / "idProduct") == Hex4(filter.productId))
                    devices.push_back("/dev/" + entry.path().filename().string());
                break;
            }
        }
        std::sort(devices.begin(), devices.end());
    }
    const std::string mapFile = filter.mapFile.empty() ? plat::SerialPortMapFile() : filter.mapFile;
    for (const std::string& port : filter.mappedPorts)
        if (fs::exists(plat::ResolveSerialPortName(port, mapFile), ec)) devices.push_back(port);
    return devices;
}

bool DeviceNotification::Create(const NotificationFilter& given) {
    std::lock_guard<std::mutex> hold(lifecycle_);
    if (thread_.joinable()) return false;
    NotificationFilter filter = given;
    if (filter.mapFile.empty()) filter.mapFile = plat::SerialPortMapFile();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    // Watched before the first look, so that no change after it goes unseen.
    const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    Watch(inotify, filter);
    std::vector<std::string> present = PresentDevices(filter);
    thread_ = std::thread(
            [this, inotify, filter = std::move(filter), present = std::move(present)]() mutable {
                Run(inotify, filter, std::move(present));
            });
    return true;
}

void DeviceNotification::Watch(int inotify, const NotificationFilter& filter) {
    if (inotify < 0) return;
    for (const std::string& folder : WatchedFolders(filter))
        inotify_add_watch(inotify, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
}

void DeviceNotification::Run(int inotify, const NotificationFilter& filter,
                             std::vector<std::string> present) {
    udev* u = udev_new();
    udev_monitor* monitor = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(
                            monitor, filter.subsystem.c_str(), nullptr) < 0 ||
                    udev_monitor_enable_receiving(monitor) < 0)) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
    }
    for (;;) {
        pollfd fds[3] = {{wake_, POLLIN, 0},
                         {inotify, POLLIN, 0},
                         {monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            while (read(inotify, events, sizeof events) > 0) {}
        }
        if (fds[2].revents & POLLIN) {
            while (udev_device* d = udev_monitor_receive_device(monitor)) udev_device_unref(d);
            WndProc(kDevNodesChanged, 0);
        }
        Watch(inotify, filter);  // the map may name other folders now
        const std::vector<std::string> now = PresentDevices(filter);
        for (const std::string& device : present)
            if (std::find(now.begin(), now.end(), device) == now.end())
                WndProc(kDeviceRemoveComplete, reinterpret_cast<uintptr_t>(device.c_str()));
        for (const std::string& device : now)
            if (std::find(present.begin(), present.end(), device) == present.end())
                WndProc(kDeviceArrival, reinterpret_cast<uintptr_t>(device.c_str()));
        present = now;
    }
    if (inotify >= 0) close(inotify);
    if (monitor) udev_monitor_unref(monitor);
    if (u) udev_unref(u);
}

intptr_t DeviceNotification::WndProc(uint32_t event, uintptr_t lparam) {
    const std::vector<Handler>* handlers = event == kDeviceArrival          ? &arrival_
                                           : event == kDeviceRemoveComplete ? &removal_
                                           : event == kDevNodesChanged      ? &nodeChange_
                                                                            : nullptr;
    if (handlers)
        for (const Handler& handler : *handlers) handler(this, lparam);
    return 0;
}

void DeviceNotification::Destroy() {
    std::lock_guard<std::mutex> hold(lifecycle_);
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        close(wake_);
        wake_ = -1;
    }
    arrival_.clear();
    removal_.clear();
    nodeChange_.clear();
}

}  // namespace USB
