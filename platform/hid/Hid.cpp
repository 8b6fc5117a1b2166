#include "platform/hid/Hid.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/sync/NamedSync.h"

namespace plat::hid {

namespace {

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
    std::vector<DeviceInfo> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(RuntimeFolder(), ec)) {
        DeviceInfo info;
        if (!ParseName(entry.path().filename().string(), &info)) continue;
        if (info.vendorId != vendorId || info.productId != productId) continue;
        if (!entry.is_socket(ec)) continue;
        info.path = entry.path().string();
        devices.push_back(info);
    }
    std::sort(devices.begin(), devices.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });
    return devices;
}

bool Device::Open(const std::string& path) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
}

int Device::Write(const uint8_t* report, size_t size, int timeoutMs) {
    if (fd_ < 0 || !WaitFor(fd_, POLLOUT, timeoutMs)) return -1;
    const ssize_t n = send(fd_, report, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Device::Read(uint8_t* report, size_t size, int timeoutMs) {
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
    stop_.Reset();
    std::map<std::string, DeviceInfo> present;
    if (!reportPresent)
        for (const DeviceInfo& d : Enumerate(vendorId, productId)) present[d.path] = d;
    thread_ = std::thread([this, vendorId, productId, callback, periodMs,
                           present = std::move(present)]() mutable {
        do {
            std::map<std::string, DeviceInfo> now;
            for (const DeviceInfo& d : Enumerate(vendorId, productId)) now[d.path] = d;
            for (const auto& [path, info] : present)
                if (!now.count(path)) callback(false, info);
            for (const auto& [path, info] : now)
                if (!present.count(path)) callback(true, info);
            present = std::move(now);
        } while (stop_.Wait(periodMs) != WAIT_OBJECT_0);
    });
}

void Monitor::Stop() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
}

}  // namespace plat::hid
