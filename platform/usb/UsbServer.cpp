#include "platform/usb/UsbServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/sync/NamedSync.h"
#include "platform/usb/UsbWire.h"

namespace plat::usb {

bool DeviceServer::Start(uint16_t vendorId, uint16_t productId, uint8_t interfaceClass,
                         const std::string& serial, DeviceHandler* handler) {
    Stop();
    handler_ = handler;
    path_ = RuntimeFolder(true) + "/" +
            DeviceSocketName(vendorId, productId, interfaceClass, serial);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return false;
    // The device arrives whole: bound and listening under a name no one looks for, then
    // renamed, so a watcher that sees the name can connect at once. Both names are checked
    // before the socket is made: a refused start leaves nothing for Stop to join.
    const std::string arriving = RuntimeFolder(true) + "/.arriving-" + path_.substr(path_.rfind('/') + 1);
    if (arriving.size() >= sizeof address.sun_path) return false;
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return false;
    std::memcpy(address.sun_path, arriving.c_str(), arriving.size() + 1);
    ::unlink(arriving.c_str());
    ::unlink(path_.c_str());
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 8) != 0 || ::rename(arriving.c_str(), path_.c_str()) != 0) {
        ::unlink(arriving.c_str());
        close(listen_);
        listen_ = -1;
        return false;
    }
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard<std::mutex> hold(lock_);
            connections_.push_back(fd);
            servers_.emplace_back([this, fd] { Serve(fd); });
        }
    });
    return true;
}

void DeviceServer::Serve(int fd) {
    std::vector<uint8_t> body, data, reply;
    for (;;) {
        uint8_t head[4];
        if (wire::ReceiveAll(fd, head, sizeof head, 0) != 0) break;
        const uint32_t size = wire::Get32(head);
        if (size < wire::kRequestHeader || size > wire::kRequestHeader + wire::kMaxTransfer) break;
        body.resize(size);
        if (wire::ReceiveAll(fd, body.data(), size, 0) != 0) break;
        wire::Request r;
        if (!wire::DecodeRequest(body.data(), size, &r)) break;
        const bool in = r.kind != wire::kClearHalt && r.DeviceToHost();
        if (in)
            data.assign(r.length, 0);
        else
            data.assign(body.begin() + wire::kRequestHeader, body.end());
        int result = kErrorInvalidParam;
        if (r.kind == wire::kControl)
            result = handler_->Control(r.endpoint, r.request, r.value, r.index, data.data(),
                                       static_cast<uint16_t>(r.length));
        else if (r.kind == wire::kBulk)
            result = handler_->Bulk(r.endpoint, data.data(), r.length, r.timeoutMs);
        else
            result = handler_->ClearHalt(r.endpoint);
        const size_t bytes = in && result > 0 ? static_cast<size_t>(result) : 0;
        if (bytes > r.length) result = kErrorOverflow;
        const size_t sent = result > 0 ? bytes : 0;
        reply.assign(4 + wire::kReplyHeader, 0);
        wire::Put32(reply.data(), static_cast<uint32_t>(wire::kReplyHeader + sent));
        wire::Put32(reply.data() + 4, r.sequence);
        wire::Put32(reply.data() + 8, static_cast<uint32_t>(result));
        reply.insert(reply.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(sent));
        if (wire::SendAll(fd, reply.data(), reply.size(), 0) != 0) break;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (*it == fd) {
            connections_.erase(it);
            close(fd);
            break;
        }
}

void DeviceServer::Stop() {
    if (listen_ < 0) return;
    ::unlink(path_.c_str());
    shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    close(listen_);
    listen_ = -1;
    std::list<std::thread> servers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd : connections_) shutdown(fd, SHUT_RDWR);
        servers.swap(servers_);
    }
    for (std::thread& t : servers) t.join();
}

}  // namespace plat::usb
