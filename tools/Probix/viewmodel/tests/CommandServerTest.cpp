/*
 * Runs the command server on real loopback sockets and checks its replies, its limit of one
 * client, its handling of a taken port and its idle limit. Small blocking clients send lines and
 * wait for answers, while handlers subscribed to the server's events supply them. What cannot be
 * seen on the socket is read from the log, which the tests share; they count matching lines before
 * an action and wait for the count to rise.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "tools/Probix/utils/WriteLog.h"
#include "tools/Probix/viewmodel/CommandServer.h"

namespace {

using namespace Utils;
using namespace std::chrono_literals;

// Answers "LineRate" reads; records every read name.
struct Handler {
    std::vector<std::string> reads;
    void OnRead(CommandServer*, EventArgs::ReadCommandEventArgs* args) {
        reads.push_back(args->name);
        // Other names leave the reply untouched, which the server answers as an unknown command.
        if (args->name == "LineRate") args->reply = "LineRate=800";
    }
    void OnWrite(CommandServer*, EventArgs::WriteCommandEventArgs* args) {
        if (args->name == "TestMode") args->reply = args->name + "=" + args->value;
    }
};

// Owns one connected socket; fd stays -1 when the connection failed, so tests check it before
// relying on it.
struct Client {
    int fd = -1;
    explicit Client(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close(fd), fd = -1;
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // signal that ends the test program.
    void Send(const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    // One reply line with its CR LF; empty when the server closed or nothing came in 20 s.
    std::string Line() {
        std::string line;
        while (!line.ends_with("\r\n")) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return "";
            char c;
            // One byte at a time, so that nothing of a following reply is taken from the socket
            // and lost to the next call.
            if (recv(fd, &c, 1, 0) != 1) return "";
            line += c;
        }
        return line;
    }
    // True when the server closed this connection.
    bool Closed() {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        char c;
        // A result of 0 is an orderly close; waiting data or an error counts as not closed.
        return recv(fd, &c, 1, 0) == 0;
    }
};

// Lines of the log (shared by the tests of this program) that hold the text.
int LogCount(const std::string& text) {
    int n = 0;
    // Widening character by character is enough for the plain ASCII texts searched here.
    for (const std::wstring& l : Log().Lines())
        n += l.find(std::wstring(text.begin(), text.end())) != std::wstring::npos;
    return n;
}

// Waits until more than `before` lines hold the text.
bool LogHas(const std::string& text, int before = 0) {
    return testsupport::WaitUntil([&] { return LogCount(text) > before; }, 20s, 50ms);
}

TEST(CommandServerTest, LineProtocol) {
    Log().Open();
    CommandServer server;
    Handler handler;
    server.ReadCommand.Subscribe(&handler, &Handler::OnRead);
    server.WriteCommand.Subscribe(&handler, &Handler::OnWrite);
    server.VersionText = "v1.00 7";
    // Port 0 lets the system pick a free port, which BoundPort then reports.
    server.Port = 0;
    ASSERT_TRUE(server.SocketServer::Start());
    Client c(server.BoundPort());
    ASSERT_GE(c.fd, 0);
    struct Case {
        std::string sent, reply;
    };
    // The cases share one connection and depend on their order: the second empty line repeats the
    // read before it. The backspace case removes the x, leaving LineRate, and a line without a
    // question mark or equals sign loses its last character in the reply.
    const Case cases[] = {
            {"\r", "Probix v1.00 7\r\n"},
            {"LineRate?\r", "LineRate=800\r\n"},
            {"\r", "LineRate=800\r\n"},  // repeats the last command
            {"LineRate\r", "? [UNKNOWN COMMAND:LineRat]\r\n"},
            {"Foo?\r", "? [UNKNOWN COMMAND:Foo]\r\n"},
            {"Lx\bineRate?\r", "LineRate=800\r\n"},
            {"TestMode=1\r\n", "TestMode=1\r\n"},
            {"a=b=c\rFoo=1\r", "? [UNKNOWN COMMAND:Foo]\r\n"},  // a=b=c gets no reply
            {"?\r", "Help=\r\n"},
            {std::string(64, 'x') + "Rate?\r", "? [UNKNOWN COMMAND:Rate]\r\n"},
    };
    for (const Case& k : cases) {
        c.Send(k.sent);
        EXPECT_EQ(c.Line(), k.reply) << k.sent;
    }
    // The very first empty line was answered with the version and raised no read event, so
    // LineRate is the first name recorded.
    EXPECT_EQ(handler.reads.front(), "LineRate");
}

TEST(CommandServerTest, OneClientAtATimeAndLoopbackByDefault) {
    Log().Open();
    CommandServer server;
    server.Port = 0;
    ASSERT_TRUE(server.SocketServer::Start());
    auto first = std::make_unique<Client>(server.BoundPort());
    first->Send("LineRate?\r");
    // The reply proves that the server has taken the first client before the second one tries. No
    // handler is subscribed, so only its presence matters.
    ASSERT_NE(first->Line(), "");
    Client second(server.BoundPort());
    EXPECT_TRUE(second.Closed()) << "a second client is refused";
    // An earlier test's client left the same line: wait for this one's.
    const int disconnects = LogCount("Client[1].Disconnected");
    first.reset();
    // Without this wait the third client could arrive while the first still counts as connected,
    // and be refused.
    EXPECT_TRUE(LogHas("Client[1].Disconnected", disconnects));
    Client third(server.BoundPort());
    third.Send("\r");
    EXPECT_EQ(third.Line().rfind("Probix ", 0), 0u) << "a new client's empty line repeats nothing";
    EXPECT_EQ(server.BindAddress, "127.0.0.1");
}

TEST(CommandServerTest, PortSettingZeroNamesTheDefaultAndATakenPortFailsTheBind) {
    Log().Open();
    EXPECT_EQ(CommandServer::PortOf(0), CommandServer::DefaultPort);
    EXPECT_EQ(CommandServer::PortOf(22000), 22000);
    // A port another socket listens on, picked by the system and read back.
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Listening keeps the port occupied until the socket is closed at the end of the test.
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const uint16_t taken = ntohs(at.sin_port);
    const int failures = LogCount("Server bind failed");
    CommandServer server;
    EXPECT_FALSE(server.Start(taken));
    // The requested number is kept even though the bind failed.
    EXPECT_EQ(server.Port, taken);
    EXPECT_TRUE(LogHas("Server bind failed", failures));
    close(busy);
}

}  // namespace

namespace {

TEST(CommandServerTest, ASilentClientIsClosedAfterTheIdleLimitAndTheNextIsServed) {
    Log().Open();
    CommandServer server;
    server.Port = 0;
    // Set before the start, and far below the 20 s the waits allow, so a slow machine does not
    // fail the test.
    server.IdleLimit = 300ms;
    ASSERT_TRUE(server.SocketServer::Start());
    const int closings = LogCount("said nothing for");
    Client silent(server.BoundPort());
    ASSERT_GE(silent.fd, 0);
    // The log line is awaited first, then the close is confirmed on the socket itself.
    EXPECT_TRUE(LogHas("said nothing for", closings)) << "waited for the silent client to be closed";
    EXPECT_TRUE(silent.Closed()) << "waited for the server to close the silent client";
    Client next(server.BoundPort());
    ASSERT_GE(next.fd, 0);
    next.Send("\r");
    EXPECT_EQ(next.Line().rfind("Probix ", 0), 0u) << "waited for the next client's answer";
}

TEST(CommandServerTest, IdleTimeSettingIsBounded) {
    Log().Open();
    struct Case {
        std::string text;
        uint32_t seconds;
        bool refused;
    };
    // Accepted are 0 to 86400, with leading blanks allowed. Anything else falls back to 60 and
    // logs a line, which tells a refused text from a real 60.
    const Case cases[] = {
            {"0", 0, false},          {"1", 1, false},      {" 60", 60, false},
            {"86400", 86400, false},  {"86401", 60, true},  {"-1", 60, true},
            {"99999999999", 60, true}, {"", 60, true},      {"never", 60, true},
    };
    for (const Case& k : cases) {
        const int before = LogCount("CVNNetServerIdleTime=");
        EXPECT_EQ(CommandServer::IdleSecondsOf(k.text), k.seconds) << k.text;
        EXPECT_EQ(LogCount("CVNNetServerIdleTime=") > before, k.refused) << k.text;
    }
}

}  // namespace
