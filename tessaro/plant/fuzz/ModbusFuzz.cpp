// Feeds arbitrary bytes to the Modbus TCP server as one client's stream: the frame headers,
// the function codes and their fields, through the server's own frame loop and request
// handling, answered from a core of plain answers. The replies must be whole frames with
// protocol 0, as many as the requests that were answered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessaro/plant/ModbusServer.h"
#include "tessaro/plant/fuzz/FuzzCore.h"

namespace {

ModbusSettings Settings() {
    ModbusSettings s;
    s.address = "127.0.0.1";
    s.port = 0;
    return s;
}

// The server's request handling without its sockets: the stream comes from the input.
class Connection : public ModbusConnection {
public:
    using ModbusConnection::ModbusConnection;
    void ResetCursor(int32_t cursor) override { handler_->ResetCursor(cursor); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plantfuzz::Core core;
    static ModbusDataProvider provider(core, Settings());
    static SimModbusServer* const server = [] {
        auto* s = new SimModbusServer;
        s->Init(&provider, "127.0.0.1", 0);
        return s;
    }();
    static Connection connection(server);
    server->ResetCursor(0);
    server->ClearSwitchPending();

    size_t at = 0;
    std::vector<uint8_t> replies;
    size_t frames = 0;
    // As a socket delivers: exactly the bytes asked for, or closed when the stream ends first.
    const auto end = connection.ServeFrames(
            [&](uint8_t* out, size_t n) {
                if (size - at < n) return 1;
                std::memcpy(out, data + at, n);
                at += n;
                return 0;
            },
            [&](const uint8_t* frame, size_t n) {
                replies.insert(replies.end(), frame, frame + n);
                ++frames;
                return true;
            });
    (void)end;
    // Whole frames: six header bytes with their length, protocol 0, then unit and PDU.
    size_t pos = 0, counted = 0;
    while (pos < replies.size()) {
        if (replies.size() - pos < 8) std::abort();
        const size_t length = static_cast<size_t>(replies[pos + 4]) << 8 | replies[pos + 5];
        if (replies[pos + 2] != 0 || replies[pos + 3] != 0 || length < 2 ||
            replies.size() - pos < 6 + length)
            std::abort();
        pos += 6 + length;
        ++counted;
    }
    if (counted != frames) std::abort();
    return 0;
}
