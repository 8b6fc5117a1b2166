#include "platform/usb/UsbWire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/usb/Usb.h"

namespace plat::usb::wire {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until the deadline; 0 when ready, else an error.
int WaitReady(int fd, short events, bool limited, Clock::time_point deadline) {
    for (;;) {
        int waitMs = -1;
        if (limited) {
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return kErrorTimeout;
            waitMs = static_cast<int>(left.count());
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kErrorIo;
        if (n == 0) return kErrorTimeout;
        return 0;
    }
}

}  // namespace

void EncodeRequest(const Request& r, std::vector<uint8_t>* out) {
    out->assign(4 + kRequestHeader, 0);
    EncodeRequestHead(r, out->data());
}

void EncodeRequestHead(const Request& r, uint8_t* p) {
    std::fill(p, p + 4 + kRequestHeader, uint8_t{0});
    const bool withData = r.kind != kClearHalt && !r.DeviceToHost();
    Put32(p, static_cast<uint32_t>(kRequestHeader + (withData ? r.length : 0)));
    Put32(p + 4, r.sequence);
    p[8] = r.kind;
    p[9] = r.endpoint;
    p[10] = r.request;
    Put16(p + 12, r.value);
    Put16(p + 14, r.index);
    Put32(p + 16, r.length);
    Put32(p + 20, r.timeoutMs);
}

bool DecodeRequest(const uint8_t* body, size_t size, Request* r) {
    if (size < kRequestHeader) return false;
    r->sequence = Get32(body);
    r->kind = body[4];
    r->endpoint = body[5];
    r->request = body[6];
    r->value = Get16(body + 8);
    r->index = Get16(body + 10);
    r->length = Get32(body + 12);
    r->timeoutMs = Get32(body + 16);
    if (r->kind < kControl || r->kind > kClearHalt || r->length > kMaxTransfer) return false;
    if (r->kind == kControl && r->length > 0xFFFF) return false;
    const bool withData = r->kind != kClearHalt && !r->DeviceToHost();
    return size == kRequestHeader + (withData ? r->length : 0);
}

int SendAll(int fd, const uint8_t* data, size_t size, unsigned timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        if (const int rc = WaitReady(fd, POLLOUT, timeoutMs != 0, deadline)) return rc;
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return errno == EPIPE || errno == ECONNRESET ? kErrorNoDevice : kErrorIo;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int ReceiveAll(int fd, uint8_t* data, size_t size, unsigned timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        if (const int rc = WaitReady(fd, POLLIN, timeoutMs != 0, deadline)) return rc;
        const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n == 0) return kErrorNoDevice;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return errno == ECONNRESET ? kErrorNoDevice : kErrorIo;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace plat::usb::wire
