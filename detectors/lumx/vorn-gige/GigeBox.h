#pragma once
// The GigE interface box's control channel, shared by the transport and the service functions:
// one UDP request to its port 5555, one reply. A reply whose first byte is not 0 carries data;
// 0x00 and a status byte is a status, 0 meaning success.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/Ipv4.h"

namespace lumx {

constexpr int kGigeControlPort = 5555;
constexpr int kGigePayload = 1464;
constexpr int kGigeHeader = 8;
constexpr int kGigeCommandBytes = 512;
constexpr int kGigeReplyTimeoutMs = 500;

struct GigeReply {
    enum Kind { kOk, kSendFailed, kEmpty, kTimeout, kSocketError, kDeviceError } kind;
    int error;  // errno, or the box's status byte
};

// The box's endpoint for a dotted IPv4 address; false for text that is no address, 0.0.0.0 or
// 255.255.255.255.
bool GigeEndpoint(const char* address, plat::net::Ipv4Endpoint* endpoint);
// Sends the request and waits up to 500 ms for the box's reply into reply (512 bytes).
// Datagrams from anyone else, and late replies to an earlier request, are dropped.
GigeReply GigeExchange(int socket, const plat::net::Ipv4Endpoint& device, const uint8_t* request,
                       size_t length, uint8_t* reply, int* replyLength);

// The box's factory address; the setting VORN_GIGE_FACTORY_ADDRESS replaces it.
std::string GigeFactoryAddress();

}  // namespace lumx
