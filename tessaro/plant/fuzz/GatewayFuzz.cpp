// Feeds arbitrary bytes to the XML gateway as one client's decrypted stream (TLS is OpenSSL's
// and not fuzzed here): the framing between "<xml>" and "</xml>", the markup and the requests
// in it, answered from a core of plain answers. Each input is a client of its own.
#include <cstddef>
#include <cstdint>

#include "tessaro/plant/Gateway.h"
#include "tessaro/plant/fuzz/FuzzCore.h"

namespace {

// The gateway's own receive path, reached as the socket server reaches it.
class FuzzGateway : public Gateway {
public:
    using Gateway::Gateway;
    using Gateway::OnClientClosed;
    using Gateway::OnData;
};

GatewaySettings Settings() {
    GatewaySettings s;
    s.address = "127.0.0.1";
    s.port = 0;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plantfuzz::Core core;
    static FuzzGateway gateway(core, 2, Settings());
    // In the pieces a socket may hand over: byte 0 is the size of the first read.
    const char* text = reinterpret_cast<const char*>(data);
    size_t first = size ? data[0] : 0;
    if (size) {
        ++text;
        --size;
    }
    first = first < size ? first : size;
    gateway.OnData(text, static_cast<int>(first));
    if (size > first) gateway.OnData(text + first, static_cast<int>(size - first));
    gateway.OnClientClosed();
    return 0;
}
