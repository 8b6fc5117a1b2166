#include "Brisal/src/TCPServer.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Brisal/src/BoardPaths.h"

TCPServer::TCPServer(int p, const char* n, Settings* s, XillyBus* x)
    : port(p), settings(s), xillyBus(x) {
    std::snprintf(name, sizeof name, "%s", n);
}

TCPServer::~TCPServer() { EndThread(); }

void TCPServer::EndThread() {
    if (stopping.exchange(true)) return;
    std::printf("TCPServer.dtor().[%s]\n", name);
    std::printf("TCPServer.EndThread.[%s]\n", name);
    bIsAlive = false;
    _thread.Join();
    if (client_socket[0] > 0) close(client_socket[0]);
    if (master_socket > 0) close(master_socket);
    client_socket[0] = master_socket = 0;
}

bool TCPServer::WriteToClient(int) { return true; }

bool TCPServer::ReadFromClient(int sd) {
    char byte;
    const ssize_t n = read(sd, &byte, 1);
    if (n < 0) {
        error("TCPServerBase, ERROR reading from socket");
        return false;
    }
    return n == 1;
}

void TCPServer::error(const char* msg) {
    // A host that closed its end is a disconnect like any other, not a fault of the detector.
    if (errno == ECONNRESET || errno == EPIPE) {
        std::printf("TCPServer..[%s] The client closed the connection, port: %d\n", name, port);
        return;
    }
    char text[300];
    std::snprintf(text, sizeof text, "TCPServer, closing port: %d: %s", port, msg);
    std::perror(text);
}

void TCPServer::StartThread() {
    if (_thread.Exists()) return;
    bIsAlive = true;
    _thread.Start(_threadStartProc, this);
}

PVOID TCPServer::_threadStartProc(PVOID self) {
    static_cast<TCPServer*>(self)->Execute();
    return nullptr;
}

bool TCPServer::WaitListening(int timeoutMs) const {
    for (int waited = 0; boundPort == 0 && waited < timeoutMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return boundPort != 0;
}

bool TCPServer::ShutdownAndClose(int sd) {
    socklen_t len = sizeof address;
    getpeername(sd, reinterpret_cast<sockaddr*>(&address), &len);
    const char* ip = inet_ntoa(address.sin_addr);
    const int peer = ntohs(address.sin_port);
    std::printf("TCPServer..[%s] Client disconnecting, sd:[%d], ip:[%s], port:[%d:%d]\n", name, sd,
                ip, peer, port);
    int s = shutdown(sd, SHUT_RDWR);
    if (s != 0 && errno == ENOTCONN) {  // the client's reset ended the connection already
        std::printf("TCPServer..[%s] Client gone, sd:[%d], ip:[%s], port:[%d:%d]\n", name, sd, ip,
                    peer, port);
        s = 0;
    } else if (s == 0)
        std::printf(
                "TCPServer..[%s] Client shutdown, sd:[%d], shutdown:[%d], ip:[%s], port:[%d:%d]\n",
                name, sd, s, ip, peer, port);
    else
        std::printf("TCPServer..[%s] ERROR Client shutdown, sd:[%d], shutdown:[%d:%d], ip:[%s], "
                    "port:[%d:%d]\n",
                    name, sd, s, errno, ip, peer, port);
    const int c = close(sd);
    if (c == 0)
        std::printf("TCPServer..[%s] Client closed, sd:[%d], close:[%d], ip:[%s], port:[%d:%d]\n",
                    name, sd, c, ip, peer, port);
    else
        std::printf("TCPServer..[%s] ERROR Client closed, sd:[%d], close:[%d:%d], ip:[%s], "
                    "port:[%d:%d]\n",
                    name, sd, c, errno, ip, peer, port);
    return s == 0 && c == 0;
}

void TCPServer::Accept(const char* mode) {
    socklen_t len = sizeof address;
    const int sd = accept(master_socket, reinterpret_cast<sockaddr*>(&address), &len);
    if (sd < 0) {
        // A failed accept (no descriptors left, a peer that reset first) must not end the
        // detector: say so and go on listening, after a pause so a lasting cause cannot spin.
        std::perror("accept");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    const char* ip = inet_ntoa(address.sin_addr);
    std::printf("[%s] New %s connection, socket sd:[%d], ip:[%s], port:[%d:%d]\n", name, mode, sd,
                ip, ntohs(address.sin_port), port);
    if (client_socket[0] != 0) {
        std::printf("[%s] Connection dropped(sd:[%d]), only 1 connection allowed, priority given "
                    "to this new "
                    "connection. sd:[%d], ip:[%s]\n",
                    name, client_socket[0], sd, ip);
        ShutdownAndClose(client_socket[0]);
    }
    // A send to a client that does not read blocks at most a second at a time, so the
    // sending thread still sees the alive flag (SendAll).
    const timeval second{1, 0};
    setsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    client_socket[0] = sd;
    NewClient();
}

namespace {

// A listener the program cannot open ends it with 1. This runs on the server's thread while
// the main thread goes on: exit() would destroy the statics under it, so the output is
// flushed and the process ends without them.
[[noreturn]] void Quit() {
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void TCPServer::Execute() {
    client_socket[0] = 0;
    master_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (master_socket < 0) {
        std::perror("socket failed");
        Quit();
    }
    const int one = 1;
    if (setsockopt(master_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        std::perror("setsockopt:SO_REUSEADDR:1");
        Quit();
    }
    // Accepted sockets inherit the zero linger time: closing a client resets it.
    const linger abortive{1, 0};
    if (setsockopt(master_socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) < 0) {
        std::perror("setsockopt:SO_LINGER");
        Quit();
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, boardPaths().listenAddress.c_str(), &local.sin_addr) != 1)
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    addrlen = sizeof address;
    if (bind(master_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        std::perror("bind failed");
        Quit();
    }
    socklen_t len = sizeof local;
    getsockname(master_socket, reinterpret_cast<sockaddr*>(&local), &len);
    port = ntohs(local.sin_port);
    std::printf("TCPServer.. [%s] opened listener on port %d\n", name, port);
    if (listen(master_socket, 5) < 0) {
        std::perror("listen");
        Quit();
    }
    boundPort = port;
    const char* mode = bReadOnly ? "ReadOnly" : "ReadAndWrite";
    while (bIsAlive) {
        fd_set readSet, writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_SET(master_socket, &readSet);
        int top = master_socket;
        const int sd = client_socket[0];
        if (sd > 0) {
            FD_SET(sd, &readSet);
            if (!bReadOnly) FD_SET(sd, &writeSet);
            top = sd > top ? sd : top;
        }
        timeval timeout{1, 0};
        const int ready =
                select(top + 1, &readSet, bReadOnly ? nullptr : &writeSet, nullptr, &timeout);
        if (ready < 0) {
            if (errno != EINTR) std::printf("select error");
            continue;
        }
        if (FD_ISSET(master_socket, &readSet)) Accept(mode);
        if (sd <= 0 || sd != client_socket[0])
            continue;  // the new client is looked at from the next pass on
        if (FD_ISSET(sd, &readSet) && !ReadFromClient(sd)) {
            std::printf("TCPServer..[%s] !ReadFromClient(%s). sd:[%d]\n", name, mode, sd);
            ShutdownAndClose(sd);
            client_socket[0] = 0;
            continue;
        }
        if (!bReadOnly && FD_ISSET(sd, &writeSet) && !WriteToClient(sd)) {
            std::printf("TCPServer..[%s] !WriteToClient(%s). sd:[%d]\n", name, mode, sd);
            ShutdownAndClose(sd);
            client_socket[0] = 0;
        }
    }
    std::printf("TCPServer.. [%s].\n", name);
}

bool TCPServer::SendAll(int sd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Blocks while the client's window is full, for at most the send time-out.
        const ssize_t sent = send(sd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (size > 0 && !bIsAlive) {
            errno = ECANCELED;
            return false;
        }
    }
    return true;
}
