// The socket wrapper against plain POSIX peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/net/Net.h"

namespace {

using plat::EventObject;
using plat::net::Listener;
using plat::net::SendStatus;
using plat::net::Socket;
using plat::net::SocketEvents;

int Connect(uint16_t port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

struct Server {
    Listener listener;
    uint16_t port = 0;
    Server() {
        EXPECT_TRUE(listener.Create());
        EXPECT_TRUE(listener.Bind("127.0.0.1", 0));
        EXPECT_TRUE(listener.Listen(1));
        port = listener.LocalPort();
    }
};

TEST(Listener, BindRefusesBadAddressesAndTakenPorts) {
    Server first;
    Listener l;
    ASSERT_TRUE(l.Create());
    EXPECT_FALSE(l.Bind("localhost", 0));  // dotted addresses only
    EXPECT_FALSE(l.Bind("127.0.0.1", first.port));
    EXPECT_TRUE(l.Bind("0.0.0.0", 0));
}

TEST(Listener, AcceptReportsThePeerAndInterruptEndsTheWait) {
    Server s;
    const int client = Connect(s.port);
    std::string address;
    uint16_t peerPort = 0;
    Socket c = s.listener.Accept(&address, &peerPort);
    EXPECT_TRUE(c.Valid());
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(peerPort, 0);
    close(client);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.listener.Interrupt();
    });
    EXPECT_FALSE(s.listener.Accept().Valid());  // woken, not hanging
    stopper.join();
    const int late = Connect(s.port);           // queued in the backlog
    EXPECT_FALSE(s.listener.Accept().Valid());  // stays interrupted
    close(late);
}

TEST(SocketEvents, WouldBlockThenWriteReadyOnceThePeerReads) {
    Server s;
    const int client = Connect(s.port, 4096);
    Socket c = s.listener.Accept();
    EventObject ready(false, false), closed(false, false);
    SocketEvents events(c, ready, closed);
    ASSERT_TRUE(events.Watching());
    EXPECT_EQ(ready.Wait(0), plat::WAIT_OBJECT_0);  // a new connection is writable

    std::vector<char> data(1 << 20, 'x');
    size_t total = 0, sent = 0;
    SendStatus st;
    while ((st = events.Send(data.data(), data.size(), &sent)) == SendStatus::Ok) total += sent;
    EXPECT_EQ(st, SendStatus::WouldBlock);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(ready.Wait(100), plat::WAIT_TIMEOUT_RESULT);  // still full

    std::vector<char> sink(1 << 20);
    size_t got = 0;
    while (got < total) got += static_cast<size_t>(read(client, sink.data(), sink.size()));
    EXPECT_EQ(ready.Wait(5000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(closed.Wait(0), plat::WAIT_TIMEOUT_RESULT);
    close(client);
}

TEST(SocketEvents, APeerThatGoesSetsCloseAndEndsAWriteWait) {
    Server s;
    const int client = Connect(s.port, 4096);
    Socket c = s.listener.Accept();
    EventObject ready(false, false), closed(false, false);
    SocketEvents events(c, ready, closed);
    ready.Wait(0);
    std::vector<char> data(1 << 20, 'x');
    size_t sent = 0;
    while (events.Send(data.data(), data.size(), &sent) == SendStatus::Ok) {}

    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(client);
    });
    EXPECT_EQ(ready.Wait(5000), plat::WAIT_OBJECT_0);  // the write wait ends
    EXPECT_EQ(closed.Wait(5000), plat::WAIT_OBJECT_0);
    killer.join();
    SendStatus st = SendStatus::Ok;
    for (int i = 0; i < 100 && st != SendStatus::Failed; ++i)
        st = events.Send(data.data(), data.size(), &sent);
    EXPECT_EQ(st, SendStatus::Failed);  // no signal kills the process either
}

}  // namespace
