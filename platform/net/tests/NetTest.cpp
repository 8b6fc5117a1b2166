// The socket wrapper against plain POSIX peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Echo.h"
#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Local.h"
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

// Readiness, peeks, the sending side's end and a send to a peer that has gone, on a
// connected pair; a wake-up signal wakes a wait until it is cleared.
TEST(Io, WaitsSendsReceivesAndShutsDownOnDescriptors) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    using namespace plat::net;
    WaitItem item{pair[1], kReadable, 0};
    EXPECT_EQ(WaitReady(&item, 1, 0), 0);
    EXPECT_EQ(Send(pair[0], "abc", 3, kNoSignal), 3);
    ASSERT_EQ(WaitReady(&item, 1, 30000), 1);
    EXPECT_TRUE(item.revents & kReadable);
    char buffer[8] = {};
    EXPECT_EQ(Receive(pair[1], buffer, sizeof buffer, kPeek), 3);
    EXPECT_EQ(Receive(pair[1], buffer, 2, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(Receive(pair[1], buffer, sizeof buffer, kDontWait), 1);
    EXPECT_EQ(Receive(pair[1], buffer, sizeof buffer, kDontWait), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(ShutdownSending(pair[0]));
    EXPECT_EQ(Receive(pair[1], buffer, sizeof buffer, 0), 0);
    CloseDescriptor(pair[1]);
    EXPECT_EQ(Send(pair[0], "x", 1, kNoSignal), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(ShutdownBoth(pair[0]) || errno == ENOTCONN);
    EXPECT_TRUE(SetNonBlocking(pair[0]));
    CloseDescriptor(pair[0]);
    CloseDescriptor(-1);
    WaitItem gone{-1, kReadable, 0};
    EXPECT_EQ(WaitReady(&gone, 1, 0), 0);

    WakeSignal wake;
    ASSERT_TRUE(wake.Valid());
    WaitItem w{wake.Handle(), kReadable, 0};
    EXPECT_EQ(WaitReady(&w, 1, 0), 0);
    std::thread raiser([&] { wake.Raise(); });
    EXPECT_EQ(WaitReady(&w, 1, 30000), 1) << "waited for the raise of another thread";
    raiser.join();
    wake.Clear();
    EXPECT_EQ(WaitReady(&w, 1, 0), 0);
}

// A local socket listens at its path with the file mode it is given, tells the account at the
// other end, and its file is removed only when it is a socket.
TEST(Local, ListensConnectsAndKnowsThePeersAccount) {
    using namespace plat::net;
    const std::string folder = testing::TempDir();
    const std::string path = folder + "/local-test.socket";
    std::remove(path.c_str());
    int error = -1;
    for (unsigned flags : {0u, unsigned(kLocalPrivateBind | kLocalNonBlocking)}) {
        SCOPED_TRACE(flags);
        Socket listener = ListenLocal(path, 4, 0600, flags, &error);
        ASSERT_TRUE(listener.Valid()) << error;
        EXPECT_EQ(error, 0);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (flags & kLocalNonBlocking) {
            EXPECT_FALSE(AcceptLocal(listener).Valid());
            EXPECT_EQ(errno, EAGAIN);
        }
        Socket client = ConnectLocal(path, &error);
        ASSERT_TRUE(client.Valid()) << error;
        WaitItem ready{listener.Handle(), kReadable, 0};
        ASSERT_EQ(WaitReady(&ready, 1, 30000), 1) << "waited for the connection";
        Socket served = AcceptLocal(listener);
        ASSERT_TRUE(served.Valid());
        uint32_t uid = 1, gid = 1;
        EXPECT_TRUE(PeerAccount(served.Handle(), uid, gid));
        EXPECT_EQ(uid, getuid());
        EXPECT_EQ(gid, getgid());
        RemoveSocketFile(path);
        EXPECT_NE(lstat(path.c_str(), &st), 0);
    }
    EXPECT_FALSE(ConnectLocal(path, &error).Valid());
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(ConnectLocal(std::string(200, 'x'), &error).Valid());
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(ListenLocal(std::string(200, 'x'), 1, 0600, 0, &error).Valid());
    EXPECT_EQ(error, ENAMETOOLONG);
    const std::string plain = folder + "/local-test.txt";
    FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    RemoveSocketFile(plain);
    struct stat st {};
    EXPECT_EQ(lstat(plain.c_str(), &st), 0);
    std::remove(plain.c_str());
}

// Endpoints in and out of text; datagrams between two loopback sockets, in one piece and in
// a header and a body; a stream connection with its ends' endpoints.
TEST(Ipv4, EndpointsDatagramsAndStreamsOnLoopback) {
    using namespace plat::net;
    uint32_t address = 1;
    ASSERT_TRUE(ParseIpv4("127.0.0.1", address));
    EXPECT_EQ(address, Ipv4Loopback());
    EXPECT_EQ(Ipv4Text(address), "127.0.0.1");
    EXPECT_EQ(Ipv4ToHost(address), 0x7F000001u);
    EXPECT_EQ(Ipv4ToWire(0x7F000001u), address);
    EXPECT_FALSE(ParseIpv4("127.0.0", address));
    EXPECT_FALSE(ParseIpv4(nullptr, address));
    EXPECT_EQ(Ipv4Text(kIpv4Broadcast), "255.255.255.255");
    std::string dotted;
    EXPECT_TRUE(ResolveIpv4("127.0.0.7", dotted));
    EXPECT_EQ(dotted, "127.0.0.7");
    EXPECT_FALSE(ResolveIpv4("", dotted));
    uint32_t group = 0;
    ASSERT_TRUE(ParseIpv4("239.255.255.250", group));
    EXPECT_TRUE(IsMulticast(group));
    EXPECT_FALSE(IsMulticast(Ipv4Loopback()));

    Socket a = OpenIpv4(Transport::Datagram), b = OpenIpv4(Transport::Datagram, true);
    ASSERT_TRUE(a.Valid() && b.Valid());
    ASSERT_TRUE(BindIpv4(a.Handle(), {Ipv4Loopback(), 0}));
    ASSERT_TRUE(BindIpv4(b.Handle(), {Ipv4Loopback(), 0}));
    Ipv4Endpoint at, bt;
    ASSERT_TRUE(LocalEndpoint(a.Handle(), at));
    ASSERT_TRUE(LocalEndpoint(b.Handle(), bt));
    EXPECT_NE(at.port, 0);
    EXPECT_TRUE(SetReceiveTimeout(a.Handle(), 30000));
    EXPECT_TRUE(SetBroadcast(a.Handle()));
    EXPECT_TRUE(SetReuseAddress(a.Handle()));
    EXPECT_GT(ReceiveBufferSize(a.Handle()), 0);
    char text[16] = {};
    EXPECT_EQ(ReceiveFrom(b.Handle(), text, sizeof text, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(SendTo(b.Handle(), "hello", 5, at), 5);
    Ipv4Endpoint from;
    EXPECT_EQ(ReceiveFrom(a.Handle(), text, sizeof text, &from), 5);
    EXPECT_EQ(std::string(text, 5), "hello");
    EXPECT_EQ(from, bt);
    EXPECT_EQ(SendTo(b.Handle(), "headbody", 8, at), 8);
    char head[4] = {}, body[8] = {};
    EXPECT_EQ(ReceiveFrom(a.Handle(), head, sizeof head, body, sizeof body, &from), 8);
    EXPECT_EQ(std::string(head, 4) + std::string(body, 4), "headbody");
    EXPECT_EQ(from, bt);

    Socket listener = OpenIpv4(Transport::Stream);
    ASSERT_TRUE(BindIpv4(listener.Handle(), {Ipv4Loopback(), 0}));
    ASSERT_TRUE(ListenIpv4(listener.Handle()));
    Ipv4Endpoint served;
    ASSERT_TRUE(LocalEndpoint(listener.Handle(), served));
    Socket client = OpenIpv4(Transport::Stream);
    ASSERT_TRUE(ConnectIpv4(client.Handle(), served));
    EXPECT_TRUE(SetNoDelay(client.Handle()));
    EXPECT_TRUE(SetSendTimeout(client.Handle(), 30000));
    Ipv4Endpoint peer;
    Socket accepted = AcceptIpv4(listener.Handle(), &peer);
    ASSERT_TRUE(accepted.Valid());
    Ipv4Endpoint clientEnd;
    ASSERT_TRUE(LocalEndpoint(client.Handle(), clientEnd));
    EXPECT_EQ(peer, clientEnd);
    EXPECT_TRUE(ShutdownReceiving(accepted.Handle()));

    // Through the resolver, from a local address; refused and unbindable ones fail
    // at their stage.
    ConnectFailure failure;
    Socket byName = ConnectTcpHost("127.0.0.1", served.port, "127.0.0.1", 30000, &failure);
    EXPECT_TRUE(byName.Valid()) << failure.stage << " " << failure.error;
    EXPECT_EQ(failure.stage, ConnectFailure::kNone);
    EXPECT_FALSE(ConnectTcpHost("127.0.0.1", served.port, "not-an-address", 30000, &failure).Valid());
    EXPECT_EQ(failure.stage, ConnectFailure::kBind);
    EXPECT_EQ(failure.error, EINVAL);
    listener.Close();
    EXPECT_FALSE(ConnectTcpHost("127.0.0.1", served.port, "", 30000, &failure).Valid());
    EXPECT_EQ(failure.stage, ConnectFailure::kConnect);
    EXPECT_EQ(failure.error, ECONNREFUSED);
}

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

// ---- ICMP echo ----------------------------------------------------------------------------

using plat::net::EchoResult;

// An echo reply as the host sends it for a request, behind an IPv4 header from `source`.
std::vector<uint8_t> ReplyFor(const uint8_t* request, size_t size, const char* source) {
    std::vector<uint8_t> packet(20 + size);
    packet[0] = 0x45;
    packet[9] = IPPROTO_ICMP;
    inet_pton(AF_INET, source, &packet[12]);
    std::copy(request, request + size, packet.begin() + 20);
    packet[20] = 0;  // echo reply
    packet[22] = packet[23] = 0;
    const uint16_t sum = plat::net::InternetChecksum(packet.data() + 20, size);
    packet[22] = uint8_t(sum >> 8);
    packet[23] = uint8_t(sum);
    return packet;
}

TEST(Echo, RequestBytesAndWhichRepliesCount) {
    // The worked example of the Internet checksum's description.
    const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(plat::net::InternetChecksum(example, sizeof example), 0x220d);
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(plat::net::InternetChecksum(odd, sizeof odd), uint16_t(~(0x0102 + 0x0300)));

    const char data[32] = "Data Buffer";
    uint8_t request[64];
    ASSERT_EQ(plat::net::BuildEchoRequest(0x1234, 7, data, sizeof data, request, sizeof request),
              40u);
    const uint8_t header[] = {8, 0, 0, 0, 0x12, 0x34, 0, 7};
    EXPECT_TRUE(std::equal(header + 4, header + 8, request + 4) && request[0] == 8 &&
                request[1] == 0);
    EXPECT_EQ(plat::net::InternetChecksum(request, 40), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request + 8)), "Data Buffer");
    EXPECT_EQ(plat::net::BuildEchoRequest(1, 1, data, sizeof data, request, 39), 0u);

    uint32_t source;
    inet_pton(AF_INET, "10.1.2.3", &source);
    const auto good = ReplyFor(request, 40, "10.1.2.3");
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool withIp;
        int identifier;
        uint16_t sequence;
        bool counts;
    };
    auto changed = [&](size_t at, uint8_t value) {
        auto p = good;
        p[at] = value;
        return p;
    };
    const std::vector<uint8_t> bare(good.begin() + 20, good.end());
    const Case cases[] = {
            {"raw reply", good, true, 0x1234, 7, true},
            {"datagram reply, identifier the system's", bare, false, -1, 7, true},
            {"other sequence", good, true, 0x1234, 8, false},
            {"other identifier", good, true, 0x1235, 7, false},
            {"from another host", ReplyFor(request, 40, "10.1.2.4"), true, 0x1234, 7, false},
            {"our own request", changed(20, 8), true, 0x1234, 7, false},
            {"damaged payload", changed(50, 'x'), true, 0x1234, 7, false},
            {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 26), true, 0x1234, 7,
             false},
            {"not ICMP", changed(9, IPPROTO_UDP), true, 0x1234, 7, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::net::IsEchoReply(c.packet.data(), c.packet.size(), c.withIp, source,
                                         c.identifier, c.sequence),
                  c.counts)
                << c.what;
}

// Runs this test program again as nobody without capabilities (after `prefix`, a shell
// command, and with `environment` set) on the tests `filter` names; they must pass.
void RunAsNobody(const std::string& prefix, const std::string& environment,
                 const std::string& filter) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string command = prefix + environment +
                                " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
                                "--inh-caps=-all --bounding-set=-all " +
                                self + " --gtest_filter=" + filter;
    std::string out;
    FILE* p = popen(("sh -c '" + command + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// Runs fn on a thread in a network namespace of its own with loopback up and echo requests
// ignored, so that a silent host is had without sending beyond loopback; false when no
// namespace can be made here.
bool InSilentNetwork(const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
        const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) close(fd);
        FILE* f = up ? std::fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w") : nullptr;
        if (!f) return;
        const bool silent = std::fputs("1", f) >= 0;
        if (std::fclose(f) != 0 || !silent) return;
        made = true;
        fn();
    });
    t.join();
    return made;
}

// The host itself answers on loopback where an ICMP socket is allowed; a host that ignores
// echo requests (loopback in a network of the test's own) gets NoReply; a host name is no
// probe at all.
TEST(Echo, LoopbackAnswersAndASilentHostDoesNot) {
    int error = 0;
    std::string what;
    EXPECT_EQ(plat::net::EchoIpv4("detector.local", "x", 1, 100, &error, &what),
              EchoResult::Unavailable);
    EXPECT_EQ(error, EINVAL);
    const EchoResult local = plat::net::EchoIpv4("127.0.0.1", "abc", 3, 5000, &error, &what);
    if (local == EchoResult::Unavailable && !std::getenv("TESSARO_ECHO_DATAGRAM"))
        GTEST_SKIP() << "no ICMP socket here: " << what;
    EXPECT_EQ(local, EchoResult::Reply);
    EchoResult silent = EchoResult::Reply;
    const auto probe = [&] {
        silent = plat::net::EchoIpv4("127.0.0.1", "abc", 3, 100, &error, &what);
    };
    if (!InSilentNetwork(probe)) {
        // Run as nobody for the datagram socket, no namespace can be made; the root run has
        // shown the silent host.
        if (std::getenv("TESSARO_ECHO_DATAGRAM")) return;
        GTEST_SKIP() << "no network namespace of the test's own here for the silent host";
    }
    EXPECT_EQ(silent, EchoResult::NoReply) << what;
}

// The unprivileged datagram socket, where the group may ping: as root, in a network namespace
// of its own whose ping_group_range lets everyone ping, as nobody without capabilities.
TEST(Echo, DatagramSocketAnswersWhereTheGroupMayPing) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/unshare", X_OK) != 0 || access("/usr/sbin/sysctl", X_OK) != 0 ||
        access("/usr/sbin/ip", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv, unshare, sysctl and ip";
    RunAsNobody("/usr/bin/unshare -n sh -c \"/usr/sbin/ip link set lo up && /usr/sbin/sysctl "
                "-qw net.ipv4.ping_group_range=0\\ 2147483647 && ",
                "TESSARO_ECHO_DATAGRAM=1", "Echo.LoopbackAnswers*\"");
}

// Without the rights for either socket the probe says why and claims nothing. As root the
// test runs itself again as nobody, without capabilities.
TEST(Echo, WithoutRightsNoProbeIsMadeAndTheReasonIsGiven) {
    if (!std::getenv("TESSARO_ECHO_UNPRIVILEGED") && geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        RunAsNobody("", "TESSARO_ECHO_UNPRIVILEGED=1", "Echo.WithoutRights*");
        return;
    }
    int error = 0;
    std::string what;
    const EchoResult r = plat::net::EchoIpv4("127.0.0.1", "abc", 3, 5000, &error, &what);
    if (r == EchoResult::Reply) GTEST_SKIP() << "this system allows unprivileged echo";
    ASSERT_EQ(r, EchoResult::Unavailable);
    EXPECT_TRUE(error == EPERM || error == EACCES) << error;
    EXPECT_NE(what.find("net.ipv4.ping_group_range"), std::string::npos) << what;
}

}  // namespace
