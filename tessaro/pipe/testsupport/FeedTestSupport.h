#pragma once
// Helpers of the trace feed's tests: a loopback port nobody listens on, and polling for a
// state another thread brings about.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"

namespace feedtest {

// A port the kernel just handed out on 127.0.0.1 and took back.
inline uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

using testsupport::WaitUntil;

// The output lines of a command, and its exit status.
inline std::vector<std::string> RunLines(const std::string& command, int* status = nullptr) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[1 << 16];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    const int rc = pclose(p);
    if (status) *status = rc;
    return lines;
}

// The independent reader of the feed (Python's struct), as a command.
inline std::string Peer() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return std::string("python3 ") + (root ? root : "../../..") +
           "/tessaro/pipe/tests/trace_feed_peer.py";
}

}  // namespace feedtest
