/*
 * Finds HID devices by vendor and product id, exchanges reports with one, and follows their coming
 * and going. Real devices come from hidapi and simulated ones from sockets whose file names carry
 * ids and serial; both end up as a DeviceInfo, whose path is what a device is opened by. An open
 * device holds either a hidapi handle or a connected socket, and reads and writes branch on which
 * it is. The monitor enumerates on its own thread, compares with the previous pass, and is woken
 * by an eventfd to stop.
 */
#include "platform/hid/Hid.h"

#include <hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/sync/NamedSync.h"

namespace plat::hid {

namespace {

// Reads back a name made by DeviceSocketName. The %n is reached only once both ids and the last
// dash have matched, and 14 is the prefix length with full four-digit ids: "hid-04d8-f2bf-A1"
// gives serial A1, while "hid-4d8-f2bf-A1" stops at 13 and is refused.
bool ParseName(const std::string& name, DeviceInfo* info) {
    unsigned vid = 0, pid = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "hid-%4x-%4x-%n", &vid, &pid, &used) != 2 || used != 14)
        return false;
    info->vendorId = static_cast<uint16_t>(vid);
    info->productId = static_cast<uint16_t>(pid);
    info->serial = name.substr(static_cast<size_t>(used));
    return !info->serial.empty();
}

// hidapi keeps process-wide state (its last error, set up again by every enumeration), so
// enumerating, opening and closing go one at a time.
std::mutex& HidApiLock() {
    static std::mutex lock;
    return lock;
}

bool IsSocket(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void SortByPath(std::vector<DeviceInfo>& devices) {
    std::sort(devices.begin(), devices.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });
}

// True as soon as poll reports anything, an error or hang-up included; the send or recv that
// follows finds out which it was.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int n;
    do { n = poll(&p, 1, timeoutMs); } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

std::string DeviceSocketName(uint16_t vendorId, uint16_t productId, const std::string& serial) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "hid-%04x-%04x-", vendorId, productId);
    return prefix + serial;
}

std::vector<DeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) {
    std::vector<DeviceInfo> devices = EnumerateReal(vendorId, productId);
    for (DeviceInfo& d : EnumerateSimulated(vendorId, productId)) devices.push_back(std::move(d));
    SortByPath(devices);
    return devices;
}

std::vector<DeviceInfo> EnumerateReal(uint16_t vendorId, uint16_t productId) {
    std::vector<DeviceInfo> devices;
    std::lock_guard<std::mutex> guard(HidApiLock());
    // Ids of 0 match any device here, whereas EnumerateSimulatedIn compares them literally. A null
    // list, for no device, passes through the loop and the free call.
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* d = list; d; d = d->next) {
        if (!d->path) continue;
        DeviceInfo info;
        info.path = d->path;
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        // Serial numbers are plain ASCII on these boards.
        for (const wchar_t* c = d->serial_number; c && *c; ++c)
            info.serial += *c < 128 ? static_cast<char>(*c) : '?';
        // One entry per interface path (hidapi lists a path once per usage).
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const DeviceInfo& o) { return o.path == info.path; }))
            devices.push_back(info);
    }
    hid_free_enumeration(list);
    SortByPath(devices);
    return devices;
}

std::vector<DeviceInfo> EnumerateSimulated(uint16_t vendorId, uint16_t productId) {
    return EnumerateSimulatedIn(RuntimeFolder(), vendorId, productId);
}

std::vector<DeviceInfo> EnumerateSimulatedIn(const std::string& folder, uint16_t vendorId,
                                             uint16_t productId) {
    std::vector<DeviceInfo> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        DeviceInfo info;
        if (!ParseName(entry.path().filename().string(), &info)) continue;
        if (info.vendorId != vendorId || info.productId != productId) continue;
        if (!entry.is_socket(ec)) continue;
        info.path = entry.path().string();
        devices.push_back(info);
    }
    SortByPath(devices);
    return devices;
}

// A path that is not a socket, a missing one included, is left to hidapi to open or refuse.
// Whatever was open before is closed first, even if the new path then fails.
bool Device::Open(const std::string& path) {
    Close();
    if (!IsSocket(path)) {
        std::lock_guard<std::mutex> guard(HidApiLock());
        real_ = hid_open_path(path.c_str());
        return real_ != nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, since the copy below takes size() + 1 bytes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void Device::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (real_) {
        std::lock_guard<std::mutex> guard(HidApiLock());
        hid_close(real_);
    }
    real_ = nullptr;
}

int Device::Write(const uint8_t* report, size_t size, int timeoutMs) {
    if (real_) return hid_write(real_, report, size);
    if (fd_ < 0 || !WaitFor(fd_, POLLOUT, timeoutMs)) return -1;
    // WaitFor has done the waiting, so the send itself must not block; MSG_NOSIGNAL turns a
    // vanished peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd_, report, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Device::Read(uint8_t* report, size_t size, int timeoutMs) {
    if (real_) {
        // hidraw hands over the data without the report id 0 these boards use.
        if (size < 1) return -1;
        // The data goes in one byte further on to leave room for the id, which the result then
        // counts: 64 bytes from hidapi are returned as 65. HidApiLock is not taken, so a long read
        // does not hold up an enumeration.
        const int n = hid_read_timeout(real_, report + 1, size - 1, timeoutMs);
        if (n <= 0) return n;
        report[0] = 0;
        return n + 1;
    }
    if (fd_ < 0) return -1;
    if (!WaitFor(fd_, POLLIN, timeoutMs)) return 0;
    const ssize_t n = recv(fd_, report, size, MSG_DONTWAIT);
    if (n == 0) return -1;  // the device is gone
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    return static_cast<int>(n);
}

void Monitor::Start(uint16_t vendorId, uint16_t productId, Callback callback, uint32_t periodMs,
                    bool reportPresent) {
    Stop();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::map<std::string, DeviceInfo> present;
    // An empty map makes the first pass report everything as arrived. The snapshot is taken before
    // the thread starts, so a device that turns up between the two still counts as new.
    if (!reportPresent)
        for (const DeviceInfo& d : Enumerate(vendorId, productId)) present[d.path] = d;
    // The folder is taken once: the thread never reads the environment.
    thread_ = std::thread([this, vendorId, productId, callback, periodMs,
                           present = std::move(present), folder = RuntimeFolder()]() mutable {
        // Real devices are looked for again when udev reports a hidraw change; without a
        // udev monitor (no netlink here), every period.
        udev* u = udev_new();
        udev_monitor* monitor = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
        if (monitor &&
            (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
             udev_monitor_enable_receiving(monitor) < 0)) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
        // Listed only after the udev monitor is receiving: a device plugged in meanwhile is either
        // in this list or leaves an event waiting for the poll below.
        std::vector<DeviceInfo> real = EnumerateReal(vendorId, productId);
        for (;;) {
            // Paths are the identity. With A and B in present and B and C in now, A is reported
            // gone, then C arrived, and B stays quiet.
            std::map<std::string, DeviceInfo> now;
            for (const DeviceInfo& d : real) now[d.path] = d;
            for (const DeviceInfo& d : EnumerateSimulatedIn(folder, vendorId, productId))
                now[d.path] = d;
            for (const auto& [path, info] : present)
                if (!now.count(path)) callback(false, info);
            for (const auto& [path, info] : now)
                if (!present.count(path)) callback(true, info);
            present = std::move(now);

            pollfd fds[2] = {{wake_, POLLIN, 0},
                             {monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0}};
            const int n = poll(fds, 2, static_cast<int>(periodMs));
            if (n > 0 && (fds[0].revents & POLLIN)) break;
            if (!monitor) {
                real = EnumerateReal(vendorId, productId);
            } else if (n > 0 && (fds[1].revents & POLLIN)) {
                while (udev_device* d = udev_monitor_receive_device(monitor)) udev_device_unref(d);
                // An event only says that something changed; one full enumeration answers the
                // whole batch.
                real = EnumerateReal(vendorId, productId);
            }
        }
        if (monitor) udev_monitor_unref(monitor);
        if (u) udev_unref(u);
    });
}

// Signals, joins and only then closes, because the thread polls wake_ until it ends. The join
// waits for a callback in progress, so the callback must not call Stop or Start itself, nor may
// the caller hold a lock the callback needs.
void Monitor::Stop() {
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
}

}  // namespace plat::hid
