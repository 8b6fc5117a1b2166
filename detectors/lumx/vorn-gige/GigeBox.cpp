#include "detectors/lumx/vorn-gige/GigeBox.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace lumx {

bool GigeEndpoint(const char* address, sockaddr_in* endpoint) {
    std::memset(endpoint, 0, sizeof *endpoint);
    endpoint->sin_family = AF_INET;
    endpoint->sin_port = htons(kGigeControlPort);
    return address && inet_pton(AF_INET, address, &endpoint->sin_addr) == 1 &&
           endpoint->sin_addr.s_addr != htonl(INADDR_ANY) &&
           endpoint->sin_addr.s_addr != htonl(INADDR_BROADCAST);
}

GigeReply GigeExchange(int fd, const sockaddr_in& device, const uint8_t* request, size_t length,
                       uint8_t* reply, int* replyLength) {
    uint8_t stale[kGigeCommandBytes];  // a late reply to an exchange that timed out
    while (recv(fd, stale, sizeof stale, MSG_DONTWAIT) >= 0) {}
    const ssize_t sent = sendto(fd, request, length, 0, reinterpret_cast<const sockaddr*>(&device),
                                sizeof device);
    if (sent < 0) return {GigeReply::kSendFailed, errno};
    *replyLength = 0;
    reply[0] = 0xFF;
    const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGigeReplyTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {GigeReply::kTimeout, 0};
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(fd, reply, kGigeCommandBytes, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return {GigeReply::kSocketError, errno};
        }
        if (from.sin_addr.s_addr != device.sin_addr.s_addr || from.sin_port != device.sin_port)
            continue;  // not the box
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
