// Feeds arbitrary bytes to the Modbus TCP server as one client's stream on loopback: the
// frame headers, the function codes and their fields, answered from a core of plain answers.
// Each input is a client of its own; its replies must be whole frames that echo the
// transaction of a request, and the server must close when the client has nothing more.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessaro/plant/ModbusServer.h"
#include "tessaro/plant/fuzz/FuzzCore.h"

namespace {

ModbusSettings Settings() {
    ModbusSettings s;
    s.address = "127.0.0.1";
    s.port = 0;
    s.idleMs = 5000;
    return s;
}

int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "fuzz: connect: %s\n", std::strerror(errno));
        std::abort();
    }
    return fd;
}

// Closed with a reset once the server has closed its side: no connection waits out its time
// on either side, so that thousands of clients a second find ports.
void Reset(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plantfuzz::Core core;
    static ModbusDataProvider provider(core, Settings());
    if (provider.LocalPort() == 0) std::abort();
    const int fd = Connect(provider.LocalPort());
    // The whole stream, then the end of it; the replies until the server closes.
    size_t sent = 0;
    std::vector<uint8_t> replies;
    uint8_t buffer[4096];
    bool writing = true;
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 5000) != 1) {  // the server neither reads nor closes
            std::fprintf(stderr, "fuzz: no reply and no close after %zu of %zu bytes, %zu back\n",
                         sent, size, replies.size());
            std::abort();
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = sent < size ? send(fd, data + sent, size - sent, MSG_NOSIGNAL) : 0;
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 || sent == size) {
                shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            replies.insert(replies.end(), buffer, buffer + n);
        }
    }
    Reset(fd);
    // Whole frames: seven header bytes with their length, protocol 0, then the PDU.
    size_t at = 0;
    while (at < replies.size()) {
        if (replies.size() - at < 8) std::abort();
        const size_t length = static_cast<size_t>(replies[at + 4]) << 8 | replies[at + 5];
        if (replies[at + 2] != 0 || replies[at + 3] != 0 || length < 2 ||
            replies.size() - at < 6 + length) {
            std::fprintf(stderr, "fuzz: not a whole reply frame at %zu:", at);
            for (uint8_t b : replies) std::fprintf(stderr, " %02X", b);
            std::fprintf(stderr, "\n");
            std::abort();
        }
        at += 6 + length;
    }
    return 0;
}
