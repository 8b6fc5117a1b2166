#include "detectors/lumx/vorn-gige/GigeBox.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/net/Io.h"

namespace lumx {

bool GigeEndpoint(const char* address, plat::net::Ipv4Endpoint* endpoint) {
    *endpoint = plat::net::Ipv4Endpoint{0, kGigeControlPort};
    return address && plat::net::ParseIpv4(address, endpoint->address) &&
           endpoint->address != plat::net::kIpv4Any && endpoint->address != plat::net::kIpv4Broadcast;
}

GigeReply GigeExchange(int fd, const plat::net::Ipv4Endpoint& device, const uint8_t* request,
                       size_t length, uint8_t* reply, int* replyLength) {
    uint8_t stale[kGigeCommandBytes];  // a late reply to an exchange that timed out
    while (plat::net::Receive(fd, stale, sizeof stale, plat::net::kDontWait) >= 0) {}
    const ssize_t sent = plat::net::SendTo(fd, request, length, device);
    if (sent < 0) return {GigeReply::kSendFailed, errno};
    *replyLength = 0;
    reply[0] = 0xFF;
    const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGigeReplyTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        plat::net::WaitItem p{fd, plat::net::kReadable, 0};
        if (left.count() <= 0 || plat::net::WaitReady(&p, 1, static_cast<int>(left.count())) <= 0)
            return {GigeReply::kTimeout, 0};
        plat::net::Ipv4Endpoint from;
        const ssize_t got =
                plat::net::ReceiveFrom(fd, reply, kGigeCommandBytes, &from, plat::net::kDontWait);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return {GigeReply::kSocketError, errno};
        }
        if (from != device) continue;  // not the box
        if (got == 0) return {GigeReply::kEmpty, 0};
        *replyLength = static_cast<int>(got);
        break;
    }
    if (reply[0] != 0x00) return {GigeReply::kOk, 0};  // a data reply
    const int status = *replyLength > 1 ? reply[1] : 0xFF;
    if (status == 0) return {GigeReply::kOk, 0};
    return {GigeReply::kDeviceError, status};
}

std::string GigeFactoryAddress() {
    const char* set = std::getenv("VORN_GIGE_FACTORY_ADDRESS");
    return set && *set ? set : "192.168.100.100";
}

}  // namespace lumx
