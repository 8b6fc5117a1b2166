#include "platform/usb/Usb.h"

#include <libusb-1.0/libusb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/sync/NamedSync.h"
#include "platform/usb/UsbWire.h"

namespace plat::usb {

namespace {

constexpr const char* kBusPrefix = "usb:";
constexpr unsigned kReplyMarginMs = 2000;  // for a served device's reply beyond its own wait

bool ParseName(const std::string& name, DeviceInfo* info) {
    unsigned vid = 0, pid = 0, cls = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "usb-%4x-%4x-%2x-%n", &vid, &pid, &cls, &used) != 3 || used != 17)
        return false;
    info->vendorId = static_cast<uint16_t>(vid);
    info->productId = static_cast<uint16_t>(pid);
    info->interfaceClass = static_cast<uint8_t>(cls);
    info->serial = name.substr(static_cast<size_t>(used));
    return !info->serial.empty();
}

bool IdsMatch(const Filter& f, uint16_t vid, uint16_t pid) {
    return (!f.vendorId || *f.vendorId == vid) && (!f.productId || *f.productId == pid);
}

// The process's libusb context, made at first use; null when libusb cannot start (no
// USB file system).
libusb_context* Context() {
    static libusb_context* context = [] {
        libusb_context* c = nullptr;
        return libusb_init(&c) == 0 ? c : nullptr;
    }();
    return context;
}

int EndpointSlot(uint8_t endpoint) { return (endpoint & 0x0F) | ((endpoint & 0x80) ? 16 : 0); }

}  // namespace

const char* ErrorName(int error) {
    switch (error) {
    case kSuccess: return "success";
    case kErrorIo: return "I/O error";
    case kErrorInvalidParam: return "invalid parameter";
    case kErrorAccess: return "access denied";
    case kErrorNoDevice: return "no device";
    case kErrorNotFound: return "not found";
    case kErrorBusy: return "busy";
    case kErrorTimeout: return "time-out";
    case kErrorOverflow: return "overflow";
    case kErrorPipe: return "endpoint halted";
    case kErrorNoMemory: return "out of memory";
    default: return "other error";
    }
}

std::string DeviceSocketName(uint16_t vendorId, uint16_t productId, uint8_t interfaceClass,
                             const std::string& serial) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "usb-%04x-%04x-%02x-", vendorId, productId,
                  interfaceClass);
    return prefix + serial;
}

std::vector<DeviceInfo> Enumerate(const Filter& filter) {
    std::vector<DeviceInfo> served;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(RuntimeFolder(), ec)) {
        DeviceInfo info;
        if (!ParseName(entry.path().filename().string(), &info)) continue;
        if (!IdsMatch(filter, info.vendorId, info.productId)) continue;
        if (filter.interfaceClass && *filter.interfaceClass != info.interfaceClass) continue;
        if (!entry.is_socket(ec)) continue;
        info.path = entry.path().string();
        served.push_back(info);
    }
    std::sort(served.begin(), served.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });

    libusb_context* context = Context();
    if (!context) return served;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
        if (!IdsMatch(filter, desc.idVendor, desc.idProduct)) continue;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(dev, &config) != 0) continue;
        DeviceInfo info;
        bool found = false;
        for (int k = 0; k < config->bNumInterfaces && !found; ++k) {
            if (config->interface[k].num_altsetting < 1) continue;
            const libusb_interface_descriptor& alt = config->interface[k].altsetting[0];
            if (filter.interfaceClass && alt.bInterfaceClass != *filter.interfaceClass) continue;
            info.interfaceClass = alt.bInterfaceClass;
            info.interfaceNumber = alt.bInterfaceNumber;
            found = true;
        }
        libusb_free_config_descriptor(config);
        if (!found) continue;
        info.vendorId = desc.idVendor;
        info.productId = desc.idProduct;
        char path[32];
        std::snprintf(path, sizeof path, "%s%u:%u", kBusPrefix, libusb_get_bus_number(dev),
                      libusb_get_device_address(dev));
        info.path = path;
        served.push_back(info);
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    return served;
}

struct Device::Backend {
    virtual ~Backend() = default;
    virtual int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, unsigned timeoutMs) = 0;
    virtual int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) = 0;
    virtual int ClearHalt(uint8_t endpoint) = 0;
};

namespace {

// A served device: one connection per endpoint, each carrying one transfer at a time.
class SocketBackend : public Device::Backend {
public:
    explicit SocketBackend(std::string path) : path_(std::move(path)) {}
    ~SocketBackend() override {
        for (Connection& c : connections_)
            if (c.fd >= 0) close(c.fd);
    }

    int Connect(int slot) {
        Connection& c = connections_[static_cast<size_t>(slot)];
        if (c.fd >= 0) return 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return kErrorInvalidParam;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return kErrorNoMemory;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return kErrorNoDevice;
        }
        c.fd = fd;
        return 0;
    }

    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length, unsigned timeoutMs) override {
        wire::Request r;
        r.kind = wire::kControl;
        r.endpoint = requestType;
        r.request = request;
        r.value = value;
        r.index = index;
        r.length = length;
        return Transact(0, r, data, timeoutMs);
    }
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override {
        if (length > wire::kMaxTransfer) return kErrorInvalidParam;
        wire::Request r;
        r.kind = wire::kBulk;
        r.endpoint = endpoint;
        r.length = static_cast<uint32_t>(length);
        return Transact(EndpointSlot(endpoint), r, data, timeoutMs);
    }
    int ClearHalt(uint8_t endpoint) override {
        wire::Request r;
        r.kind = wire::kClearHalt;
        r.endpoint = endpoint;
        return Transact(0, r, nullptr, 1000);
    }

private:
    // The callers of one endpoint take turns in the order they came: a reader that goes
    // straight back for its next slice would otherwise keep a one-off transfer on the same
    // endpoint waiting for seconds. The fd and the sequence belong to the caller whose turn it is.
    struct Connection {
        std::mutex lock;
        std::condition_variable turn;
        uint64_t tickets = 0, serving = 0;
        int fd = -1;
        uint32_t sequence = 0;
    };
    class Turn {
    public:
        explicit Turn(Connection& c) : c_(c) {
            std::unique_lock<std::mutex> hold(c_.lock);
            const uint64_t ticket = c_.tickets++;
            c_.turn.wait(hold, [&] { return c_.serving == ticket; });
        }
        ~Turn() {
            {
                std::lock_guard<std::mutex> hold(c_.lock);
                ++c_.serving;
            }
            c_.turn.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Connection& c_;
    };

    int Transact(int slot, wire::Request r, uint8_t* data, unsigned timeoutMs) {
        Connection& c = connections_[static_cast<size_t>(slot)];
        const Turn turn(c);
        if (const int rc = Connect(slot)) return rc;
        r.sequence = ++c.sequence;
        r.timeoutMs = timeoutMs;
        const int rc = Exchange(c.fd, r, data, timeoutMs);
        // After a time-out or a broken frame the stream is out of step: the next transfer
        // starts on a fresh connection, which also finds out whether the device is gone.
        if (rc < 0 && rc != kErrorPipe && rc != kErrorOverflow && rc != kErrorInvalidParam) {
            close(c.fd);
            c.fd = -1;
        }
        return rc;
    }

    static int Exchange(int fd, const wire::Request& r, uint8_t* data, unsigned timeoutMs) {
        const bool in = r.kind != wire::kClearHalt && r.DeviceToHost();
        if (r.kind != wire::kClearHalt && !in && data && r.length > 0) {
            std::vector<uint8_t> frame;
            wire::EncodeRequest(r, &frame);
            const size_t head = frame.size();
            frame.resize(head + r.length);
            std::memcpy(frame.data() + head, data, r.length);
            if (const int rc = wire::SendAll(fd, frame.data(), frame.size(), timeoutMs)) return rc;
        } else {
            // Reads (the streaming path) send the bare header from the stack.
            uint8_t frame[4 + wire::kRequestHeader];
            wire::EncodeRequestHead(r, frame);
            if (const int rc = wire::SendAll(fd, frame, sizeof frame, timeoutMs)) return rc;
        }
        // The device side waits the transfer's time itself and then answers: the reply gets a
        // margin on top, so a busy machine does not drop a reply that carries data (a bulk IN
        // transfer that times out keeps its data in the device, it is not lost with the wait).
        const unsigned replyMs = timeoutMs + kReplyMarginMs;
        uint8_t head[4 + wire::kReplyHeader];
        if (const int rc = wire::ReceiveAll(fd, head, sizeof head, replyMs)) return rc;
        const uint32_t size = wire::Get32(head);
        const int result = static_cast<int32_t>(wire::Get32(head + 8));
        if (wire::Get32(head + 4) != r.sequence || size < wire::kReplyHeader) return kErrorIo;
        const size_t bytes = size - wire::kReplyHeader;
        if (bytes > 0 &&
            (!in || result < 0 || bytes != static_cast<size_t>(result) || bytes > r.length))
            return kErrorIo;
        if (bytes > 0)
            if (const int rc = wire::ReceiveAll(fd, data, bytes, replyMs)) return rc;
        if (!in && result > static_cast<int>(r.length)) return kErrorIo;
        return result;
    }

    std::string path_;
    std::array<Connection, 32> connections_;
};

int FromLibusb(int rc) { return rc >= kErrorOther ? rc : kErrorOther; }

class LibusbBackend : public Device::Backend {
public:
    LibusbBackend(libusb_device_handle* handle, int interfaceNumber)
        : handle_(handle), interface_(interfaceNumber) {}
    ~LibusbBackend() override {
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length, unsigned timeoutMs) override {
        return FromLibusb(libusb_control_transfer(handle_, requestType, request, value, index, data,
                                                  length, timeoutMs));
    }
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override {
        if (length > static_cast<size_t>(INT32_MAX)) return kErrorInvalidParam;
        int done = 0;
        const int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(length),
                                            &done, timeoutMs);
        // Bytes that came before a time-out are delivered; the next read times out again.
        if (rc == LIBUSB_ERROR_TIMEOUT && done > 0) return done;
        return rc == 0 ? done : FromLibusb(rc);
    }
    int ClearHalt(uint8_t endpoint) override {
        return FromLibusb(libusb_clear_halt(handle_, endpoint));
    }

private:
    libusb_device_handle* handle_;
    int interface_;
};

int OpenBusDevice(const DeviceInfo& info, std::unique_ptr<Device::Backend>* out) {
    unsigned bus = 0, address = 0;
    if (std::sscanf(info.path.c_str() + std::strlen(kBusPrefix), "%u:%u", &bus, &address) != 2)
        return kErrorInvalidParam;
    libusb_context* context = Context();
    if (!context) return kErrorNoDevice;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    int rc = kErrorNoDevice;
    for (ssize_t i = 0; i < count; ++i)
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address)
            rc = FromLibusb(libusb_open(list[i], &handle));
    if (count >= 0) libusb_free_device_list(list, 1);
    if (rc != 0) return rc;
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, info.interfaceNumber);
    if (rc != 0) {
        libusb_close(handle);
        return FromLibusb(rc);
    }
    *out = std::make_unique<LibusbBackend>(handle, info.interfaceNumber);
    return 0;
}

}  // namespace

Device::Device() = default;
Device::~Device() { Close(); }

int Device::Open(const DeviceInfo& device) {
    Close();
    if (device.path.rfind(kBusPrefix, 0) == 0) return OpenBusDevice(device, &backend_);
    auto served = std::make_unique<SocketBackend>(device.path);
    if (const int rc = served->Connect(0)) return rc;
    backend_ = std::move(served);
    return 0;
}

void Device::Close() { backend_.reset(); }

bool Device::IsOpen() const { return backend_ != nullptr; }

int Device::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            uint8_t* data, uint16_t length, unsigned timeoutMs) {
    if (!backend_) return kErrorNoDevice;
    if (length > 0 && !data) return kErrorInvalidParam;
    return backend_->Control(requestType, request, value, index, data, length, timeoutMs);
}

int Device::BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) {
    if (!backend_) return kErrorNoDevice;
    if ((length > 0 && !data) || (endpoint & 0x0F) == 0) return kErrorInvalidParam;
    return backend_->Bulk(endpoint, data, length, timeoutMs);
}

int Device::ClearHalt(uint8_t endpoint) {
    if (!backend_) return kErrorNoDevice;
    return backend_->ClearHalt(endpoint);
}

}  // namespace plat::usb
