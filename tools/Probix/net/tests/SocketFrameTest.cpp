// The client and server frames: reconnecting, stopping, idling, failed set-up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "detectors/link/SocketClient.h"
#include "platform/net/Net.h"
#include "tools/Probix/net/SocketServer.h"
#include "tools/Probix/net/tests/ScriptedPeer.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

using probixtest::Clock;
using probixtest::MsSince;
using probixtest::ClosedPort;

class CountingClient : public CTCPClient {
public:
    // The worker must stop while this class's overrides and members still exist; in the base
    // destructor they would already be gone.
    ~CountingClient() override { Disconnect(); }
    // Counts each attempt before passing it on, so failed attempts are counted too.
    void BeginConnect() override {
        ++connects;
        CTCPClient::BeginConnect();
    }
    void OnConnected() override { ++up; }
    void OnDisconnected() override { ++down; }
    void OnReceived(const uint8_t* bytes, int32_t count) override {
        // The text grows on the client's side while the test reads it through Received(), so both
        // take the lock.
        std::lock_guard<std::mutex> lock(lock_);
        received.append(reinterpret_cast<const char*>(bytes), size_t(count));
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(lock_);
        return received;
    }
    std::atomic<int> connects{0}, up{0}, down{0};

private:
    std::mutex lock_;
    std::string received;
};

TEST(SocketClientTest, PeerNotListeningKeepsReconnectingUntilDisconnect) {
    CountingClient client;
    // True here means only that the attempts have begun; whether a connection stands is told by
    // IsConnected() and the up count.
    ASSERT_TRUE(client.Connect("127.0.0.1", ClosedPort()));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return client.connects.load() >= 2; }))
            << "timed out waiting for a second connect attempt (" << client.connects.load() << ")";
    EXPECT_FALSE(client.IsConnected());
    const auto start = Clock::now();
    client.Disconnect();
    // Stopping must stay quick even when the worker is between two attempts.
    EXPECT_LT(MsSince(start), 600);
    EXPECT_FALSE(client.WorkerRunning());
    EXPECT_EQ(client.up.load(), 0);
    EXPECT_EQ(client.down.load(), 1);  // the stopped worker's notification
}

TEST(SocketClientTest, NeverConnectedDisconnectOnlyResetsAndBadAddressIsRefused) {
    CountingClient client;
    // With no worker started there is nobody to notify, so down stays 0, unlike in the test above.
    client.Disconnect();
    EXPECT_EQ(client.down.load(), 0);
    EXPECT_FALSE(client.IsConnected());
    // Only a complete dotted address is taken. Even "localhost" is refused, and a refusal leaves
    // no worker behind.
    for (const char* address : {"", "127.0.0", "localhost", "256.1.1.1"})
        EXPECT_FALSE(client.Connect(address, 6000)) << address;
    EXPECT_FALSE(client.WorkerRunning());
}

TEST(SocketClientTest, ConnectsReceivesSendsAndSeesThePeerClose) {
    plat::net::Listener listener;
    // Port 0 lets the system choose. The listener is ready before the client starts, so the first
    // attempt can succeed and connects stays at 1.
    ASSERT_TRUE(listener.Create() && listener.Bind("127.0.0.1", 0) && listener.Listen(1));
    CountingClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.LocalPort()));
    plat::net::Socket peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    // A record longer than one receive arrives whole, in order.
    std::string big(5000, 'x');
    // The bytes run from a to z and start again at index 26, so a lost or swapped piece shows,
    // which equal bytes would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    ASSERT_EQ(send(peer.Handle(), big.data(), big.size(), 0), ssize_t(big.size()));
    // The result is not checked here, since the comparison that follows shows what did arrive.
    testsupport::WaitUntil([&] { return client.Received().size() >= big.size(); },
                           std::chrono::seconds(2), std::chrono::milliseconds(10));
    EXPECT_EQ(client.Received(), big);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.up.load(), 1);

    const std::string hello = "hello";
    EXPECT_TRUE(client.Send(reinterpret_cast<const uint8_t*>(hello.data()), int32_t(hello.size())));
    char got[16] = {};
    // With a time limit, a message that never comes fails the test instead of blocking it.
    plat::net::SetTimeouts(peer, 2000);
    EXPECT_EQ(recv(peer.Handle(), got, sizeof got, 0), 5);

    peer.Close();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return client.down.load() != 0; }))
            << "timed out waiting for the client to tell of the peer's close";
    EXPECT_EQ(client.down.load(), 1);
    EXPECT_FALSE(client.IsConnected());
    // Time enough for a reconnect attempt to show itself, if there were one.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(client.connects.load(), 1);  // idle after a close until the owner connects again
    client.Disconnect();
    // One notification for the peer's close and a second for Disconnect itself.
    EXPECT_EQ(client.down.load(), 2);
}

TEST(SocketClientTest, SendWithoutSocketFails) {
    CountingClient client;
    const uint8_t byte = 0;
    EXPECT_FALSE(client.Send(&byte, 1));
}

// An echo server on a loopback port, one client slot.
class EchoServer : public SocketServer {
public:
    // Two slots are asked for: slot 0 holds the listener and slot 1 the single client.
    explicit EchoServer(bool failSetup = false) : SocketServer(2), failSetup_(failSetup) {}
    // Stops the thread while the overrides it calls still exist.
    ~EchoServer() override { Stop(); }
    bool Send(uint32_t slot, const uint8_t* bytes, int32_t count) override {
        // A partial send counts as a failure, as the number sent must equal the number asked for.
        return send(Slots[slot].socket.Handle(), bytes, size_t(count), MSG_NOSIGNAL) == count;
    }
    void OnIdle() override { ++idles; }
    bool Setup() override {
        if (failSetup_) {
            WriteLog(2, "TCPServer", "bind failed");
            Stop();
            return false;
        }
        if (!listener.Create() || !listener.Bind("127.0.0.1", Port) || !listener.Listen(2)) return false;
        // The port really bound is stored, so that the test knows where to connect.
        Port = listener.LocalPort();
        return true;
    }
    void Listen() override {
        // The slot gets a duplicate descriptor, so slot and listener each close their own.
        Slots[0].socket = plat::net::Socket(dup(listener.Handle()));
        Slots[0].events = POLLIN;
    }
    bool OnAccept() override {
        // The connection is accepted before the slot is checked. Left in the queue, it would keep
        // the listener readable and wake the loop again and again. When the slot is taken, c
        // closes on return.
        plat::net::Socket c = listener.Accept();
        if (Slots[1].socket.Valid()) return true;  // table full: dropped
        Slots[1].socket = std::move(c);
        Slots[1].events = POLLIN | POLLRDHUP;
        ++clientCount_;
        return true;
    }
    bool OnClose(uint32_t slot) override {
        Slots[slot].socket.Close();
        Slots[slot].events = 0;
        --clientCount_;
        ++closes;
        return true;
    }
    bool OnRead(uint32_t slot) override {
        uint8_t buffer[256];
        const ssize_t got = recv(Slots[slot].socket.Handle(), buffer, sizeof buffer, 0);
        // Zero means that the client closed and a negative count that the receive failed; both
        // free the slot.
        if (got <= 0) return OnClose(slot);
        Send(slot, buffer, int32_t(got));
        return true;
    }
    bool OnWrite(uint32_t) override { return true; }

    plat::net::Listener listener;
    std::atomic<int> idles{0}, closes{0};

private:
    bool failSetup_;
};

TEST(SocketServerTest, FailedSetupStartsNoThread) {
    EchoServer server(true);
    EXPECT_FALSE(server.Start());
    EXPECT_FALSE(server.ThreadRunning());
    EXPECT_FALSE(server.Running());
}

TEST(SocketServerTest, IdlesEvery500MsWithoutClientsAndServesOne) {
    EchoServer server;
    const auto started = Clock::now();
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.Running());
    // Two idle calls 500 ms apart fit in with 250 ms to spare; the wait that follows covers a
    // slower machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.idles.load() >= 2; }))
            << "timed out waiting for two idle calls (" << server.idles.load() << ")";
    // Not oftener than every 500 ms: a loaded machine may have slept longer than asked.
    const int idles = server.idles.load();
    // After 1250 ms the limit is 1250 / 500 + 1 = 3. The count was taken before the clock is read,
    // so a delay between the two can only raise the limit.
    EXPECT_LE(idles, MsSince(started) / 500 + 1);

    int error = 0;
    plat::net::Socket c = plat::net::ConnectTcp("127.0.0.1", server.Port, 2000, &error);
    ASSERT_TRUE(c.Valid()) << error;
    plat::net::SetTimeouts(c, 2000);
    ASSERT_EQ(send(c.Handle(), "ping", 4, 0), 4);
    // Zeroed and longer than the four bytes expected, so the text is terminated when made into a
    // string.
    char got[8] = {};
    EXPECT_EQ(recv(c.Handle(), got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got), "ping");
    EXPECT_EQ(server.ClientCount(), 1u);
    c.Close();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.closes.load() != 0; }))
            << "timed out waiting for the server to see the client's close";
    EXPECT_EQ(server.ClientCount(), 0u);

    const auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    // Below the 500 ms idle interval, so Stop has to wake the thread and not wait for its next
    // idle call.
    EXPECT_LT(MsSince(start), 300);
    EXPECT_FALSE(server.ThreadRunning());
    EXPECT_FALSE(server.Running());
    ASSERT_TRUE(server.Start());  // may start again
    EXPECT_TRUE(server.Stop());
}

}  // namespace
