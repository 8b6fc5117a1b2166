// Feeds arbitrary bytes to the protocol library as the detector's completions: byte 0 picks
// the exchange (a register read, a register write, a general command), byte 1 the size of the
// pieces the detector sends, the rest is what it sends back once it has the request: a
// completion cut short, of another type or tag, too long, or followed by more.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "detectors/LUMX_ZORVATH_X/Packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t kind = data[0] % 3;
    const size_t piece = static_cast<size_t>(data[1]) + 1;
    data += 2;
    size -= 2;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // The detector: the whole request first, then its answer in pieces, then the end of it.
    std::thread detector([&] {
        uint8_t request[64];
        size_t have = 0;
        while (have < 16) {
            const ssize_t n = recv(pair[0], request + have, sizeof request - have, 0);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = size - at < piece ? size - at : piece;
            if (send(pair[0], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        }
        shutdown(pair[0], SHUT_WR);
    });
    zorvath::DetectorConnection* record = new zorvath::DetectorConnection;
    record->socket = pair[1];
    uint32_t value = 0;
    const uint32_t data4 = 0x12345678;
    switch (kind) {
    case 0: zorvath::ReadBoardRegister(record, 2, 0x1000, &value, false); break;
    case 1: zorvath::WriteBoardRegister(record, 0, 2, 0x1004, 7); break;
    default: zorvath::SendGeneralCommand(record, 0, 3, 5, 0x20, &data4); break;
    }
    // The connection goes, so that a detector still sending stops.
    zorvath::DropConnection(record);
    detector.join();
    close(pair[0]);
    return 0;
}
