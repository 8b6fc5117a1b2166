#include "platform/usb/UsbHotplug.h"

#include <libudev.h>
#include <libusb-1.0/libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sync/NamedSync.h"

namespace plat::usb {

namespace {

// The bus side: libusb's hotplug events, else libudev's monitor of USB devices. Either only
// wakes the watcher, which then looks again; none at all (no USB file system, no netlink)
// leaves the served devices.
class BusWatch {
public:
    BusWatch(uint16_t vendorId, uint16_t productId) {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) && libusb_init(&context_) == 0) {
            if (libusb_hotplug_register_callback(
                        context_,
                        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                        LIBUSB_HOTPLUG_NO_FLAGS, vendorId, productId, LIBUSB_HOTPLUG_MATCH_ANY,
                        &BusWatch::Changed, nullptr, &callback_) == LIBUSB_SUCCESS)
                return;
            libusb_exit(context_);
            context_ = nullptr;
        }
        udev_ = udev_new();
        monitor_ = udev_ ? udev_monitor_new_from_netlink(udev_, "udev") : nullptr;
        if (monitor_ &&
            (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
             udev_monitor_enable_receiving(monitor_) < 0)) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    ~BusWatch() {
        if (context_) {
            libusb_hotplug_deregister_callback(context_, callback_);
            libusb_exit(context_);
        }
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    bool Watching() const { return context_ || monitor_; }
    void AddPollFds(std::vector<pollfd>* fds) const {
        if (monitor_) fds->push_back({udev_monitor_get_fd(monitor_), POLLIN, 0});
        if (!context_) return;
        const libusb_pollfd** list = libusb_get_pollfds(context_);
        for (const libusb_pollfd** p = list; p && *p; ++p)
            fds->push_back({(*p)->fd, (*p)->events, 0});
        libusb_free_pollfds(list);
    }
    void Drain() {
        if (monitor_)
            while (udev_device* d = udev_monitor_receive_device(monitor_)) udev_device_unref(d);
        if (context_) {
            timeval none{0, 0};
            libusb_handle_events_timeout_completed(context_, &none, nullptr);
        }
    }

private:
    static int LIBUSB_CALL Changed(libusb_context*, libusb_device*, libusb_hotplug_event, void*) {
        return 0;  // stay registered; the watcher looks again after the events
    }

    libusb_context* context_ = nullptr;
    libusb_hotplug_callback_handle callback_ = 0;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace

bool Hotplug::Start(uint16_t vendorId, uint16_t productId, Callback callback) {
    Stop();
    std::lock_guard<std::mutex> hold(lifecycle_);
    const std::string folder = RuntimeFolder(true);
    int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify >= 0 &&
        inotify_add_watch(inotify, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        close(inotify);
        inotify = -1;
    }
    auto bus = std::make_unique<BusWatch>(vendorId, productId);
    if (inotify < 0 && !bus->Watching()) return false;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        if (inotify >= 0) close(inotify);
        return false;
    }
    stopping_->store(false);
    thread_ = std::thread([wake = wake_, inotify, folder, bus = std::move(bus), vendorId, productId,
                           callback = std::move(callback), stopping = stopping_] {
        Filter filter;
        filter.vendorId = vendorId;
        filter.productId = productId;
        std::map<std::string, DeviceInfo> present;
        for (;;) {
            std::map<std::string, DeviceInfo> now;
            for (const DeviceInfo& d : Enumerate(filter)) now[d.path] = d;
            for (const auto& [path, info] : present)
                if (!now.count(path)) callback(false, info);
            for (const auto& [path, info] : now)
                if (!present.count(path)) callback(true, info);
            present = std::move(now);

            std::vector<pollfd> fds = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
            bus->AddPollFds(&fds);
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if ((fds[0].revents & POLLIN) && stopping->load(std::memory_order_acquire)) break;
            if (fds[1].revents & POLLIN) {
                // A device that went is removed by its event, before the next look: one
                // unplugged and plugged in again between two looks leaves and arrives.
                alignas(inotify_event) char events[4096];
                ssize_t n = 0;
                while ((n = read(inotify, events, sizeof events)) > 0) {
                    for (ssize_t at = 0; at < n;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                        if (!(e->mask & (IN_DELETE | IN_MOVED_FROM)) || e->len == 0) continue;
                        auto it = present.find(folder + "/" + e->name);
                        if (it == present.end()) continue;
                        const DeviceInfo info = it->second;
                        present.erase(it);
                        callback(false, info);
                    }
                }
            }
            bus->Drain();
        }
        // What is still present leaves with the watcher.
        for (const auto& [path, info] : present) callback(false, info);
        if (inotify >= 0) close(inotify);
    });
    return true;
}

void Hotplug::Stop() {
    std::lock_guard<std::mutex> hold(lifecycle_);
    if (wake_ < 0) return;
    stopping_->store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(wake_);
    wake_ = -1;
}

}  // namespace plat::usb
