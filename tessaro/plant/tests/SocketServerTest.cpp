// The socket server, plain against raw sockets and over TLS against openssl s_client and
// Python's ssl, with a CA, server and client certificates the test makes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/net/Net.h"
#include "tessaro/plant/SocketServer.h"
#include "tessaro/plant/tests/TlsCertificates.h"

namespace {

// Upper bound for the waits below, not a pause: they end as soon as their condition holds, so a
// passing test doesn't spend it.
constexpr auto kWait = std::chrono::seconds(30);

// Echoes every block and keeps what it received.
class EchoServer : public SocketServer {
public:
    using SocketServer::SocketServer;
    // Stops here and not in the base's destructor: by then lock_ and received_ would be destroyed
    // and OnData would no longer resolve to this override.
    ~EchoServer() override { Stop(); }
    // Returns a copy made under the lock, since OnData may append while the test reads.
    std::string Received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    // Searches everything received so far, so a text split over several blocks is found, and one
    // that came before the call returns true at once. False after kWait.
    bool WaitReceived(const std::string& text) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kWait,
                                 [&] { return received_.find(text) != std::string::npos; });
    }
    // OnData reads this without the lock, so a test sets it before Listen.
    bool echo = true;

protected:
    void OnData(const char* data, int length) override {
        {
            // The lock ends with this block: Send below may wait for a slow client, and Received
            // must not wait with it.
            std::lock_guard<std::mutex> guard(lock_);
            received_.append(data, static_cast<size_t>(length));
        }
        changed_.notify_all();
        // Echoed after it is stored, so a client that has its echo knows Received() already holds
        // the text.
        if (echo) Send(data, static_cast<size_t>(length));
    }

private:
    // Guards received_; changed_ waits on it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::string received_;
};

using testsupport::WaitUntil;

// Reports a failed connect with its error number and still returns the socket, because gtest's
// ASSERT macros can't be used in a function that returns a value.
plat::net::Socket Connect(uint16_t port) {
    int error = 0;
    plat::net::Socket socket = plat::net::ConnectTcp("127.0.0.1", port, 10000, &error);
    EXPECT_TRUE(socket.Valid()) << error;
    plat::net::SetTimeouts(socket, 10000);
    return socket;
}

// Sends the text and reads until as many bytes came back. The reply is shorter when the server
// closes or a read fails; an empty text reads nothing.
std::string Exchange(plat::net::Socket& socket, const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; SIGPIPE would end the
    // whole test program.
    EXPECT_EQ(send(socket.Handle(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    std::string reply(text.size(), '\0');
    size_t done = 0;
    while (done < reply.size()) {
        // TCP keeps no message borders, so an echo may come in several pieces.
        const ssize_t n = recv(socket.Handle(), reply.data() + done, reply.size() - done, 0);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Cut to what arrived, so a failed comparison shows the partial reply without padding zeros.
    reply.resize(done);
    return reply;
}

TEST(SocketServer, PlainServesOneClientAtATimeAndStopEndsEveryWait) {
    testsupport::ClearAll();
    {
        EchoServer server(false);
        EXPECT_EQ(server.Send("x", 1), 0);  // no client
        // Port 0 lets the system pick a free one, which LocalPort then tells; tests running side
        // by side don't collide.
        ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
        const uint16_t port = server.LocalPort();
        plat::net::Socket first = Connect(port);
        EXPECT_EQ(Exchange(first, "hello"), "hello");
        // The second waits in the backlog until the first has gone.
        plat::net::Socket second = Connect(port);
        // The kernel completes the connection and buffers these bytes before the server accepts
        // it, so the send succeeds while the first client is still served.
        ASSERT_EQ(send(second.Handle(), "two", 3, MSG_NOSIGNAL), 3);
        EXPECT_EQ(Exchange(first, "again"), "again");
        // The missing "two" shows that the second client has not been read yet.
        EXPECT_EQ(server.Received(), "helloagain");
        first.Close();
        EXPECT_TRUE(server.WaitReceived("two"));
        // With an empty text nothing is read, so the echo of "two" stays in the socket for the
        // recv below.
        EXPECT_EQ(Exchange(second, ""), "");
        char echo[3] = {};
        EXPECT_EQ(recv(second.Handle(), echo, 3, MSG_WAITALL), 3);
        const std::string big(100000, 'b');  // more than one block
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print 100000 characters twice.
        EXPECT_TRUE(Exchange(second, big) == big);
        // Stop while the client is served and idle.
    }
    {
        EchoServer server(false);  // stop while waiting in accept
        ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
        server.Stop();
        EXPECT_EQ(server.Send("x", 1), 0);
        // A busy port: refused, logged by number, and a stop returns at once.
        EchoServer busy(false);
        ASSERT_EQ(busy.Listen(0, "127.0.0.1"), 1);
        EchoServer other(false);
        // The port is still held by busy, so the second Listen on it reports 0.
        EXPECT_EQ(other.Listen(busy.LocalPort(), "127.0.0.1"), 0);
        EXPECT_TRUE(testsupport::HasTraceContaining("port " + std::to_string(busy.LocalPort())));
        other.Stop();
    }
}

// Settings of a server that presents the test certificate and checks clients against the test CA;
// with require false a client may come without one.
TlsSettings ServerSettings(bool require = true) {
    const Certificates& c = Certificates::Get();
    TlsSettings tls;
    std::string error;
    // server.key is encrypted with the text in the phrase file, so all three files are needed
    // together.
    EXPECT_TRUE(tls.ReadFiles(c.Path("server.pem"), c.Path("server.key"), c.Path("phrase"), &error))
            << error;
    tls.clientCaFile = c.Path("ca.pem");
    tls.requireClientCertificate = require;
    return tls;
}

// Python's ssl as the client: argv 1 the port, 2 the CA file, 3 the client certificate's
// path without .pem/.key (empty: none), 4 the text; the script's exit status.
constexpr const char* kTlsClientSetup =
        "import ssl, socket, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
        "ctx.check_hostname = False\n"
        "if sys.argv[3]: ctx.load_cert_chain(sys.argv[3] + '.pem', sys.argv[3] + '.key')\n";

// Runs the setup lines and the body in one Python process. The body stands between double quotes
// of a shell command, so it must hold no double quote, dollar sign or backtick, and the text no
// single quote. When the 60 seconds run out, timeout makes the status 124.
int RunTlsClient(const std::string& body, uint16_t port, const std::string& certificate,
                 const std::string& text) {
    const Certificates& c = Certificates::Get();
    // An empty name still goes out as the argument '', which keeps the text at argv 4.
    const std::string cert = certificate.empty() ? "" : c.Path(certificate);
    const std::string command = "timeout 60 /usr/bin/python3 -c \"" + std::string(kTlsClientSetup) +
                                body + "\" " + std::to_string(port) + " '" + c.Path("ca.pem") +
                                "' '" + cert + "' '" + text + "'";
    const int status = std::system(command.c_str());
    // -1 when the shell did not end by itself, which no script exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends the text, reads until its length; exit 0 when the echo matched, 2 when the server
// refused.
int PythonClient(uint16_t port, const std::string& certificate, const std::string& text) {
    // The reads and writes share the try with the handshake, since under TLS 1.3 a client can
    // finish its side before the server refuses the certificate. An orderly close before the whole
    // echo exits 1, not 2.
    return RunTlsClient("text = sys.argv[4].encode()\n"
                        "try:\n"
                        "    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', "
                        "int(sys.argv[1])), 20))\n"
                        "    s.sendall(text)\n"
                        "    got = b''\n"
                        "    while len(got) < len(text):\n"
                        "        b = s.recv(65536)\n"
                        "        if not b: break\n"
                        "        got += b\n"
                        "    sys.exit(0 if got == text else 1)\n"
                        "except (ssl.SSLError, ConnectionError, OSError) as e:\n"
                        "    sys.exit(2)\n",
                        port, certificate, text);
}

class TlsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs on missing certificates.
        ASSERT_TRUE(Certificates::Get().ok);
        // Lines logged by earlier tests would otherwise satisfy this test's trace checks.
        testsupport::ClearAll();
    }
};

TEST_F(TlsServerTest, OpensslClientWithTheCasCertificateIsServed) {
    EchoServer server(true, ServerSettings());
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    const Certificates& c = Certificates::Get();
    // s_client stays until the server closes: Python drives it and ends it after the echo.
    const std::string script =
            "import subprocess, sys\n"
            "p = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,"
            " stderr=subprocess.DEVNULL)\n"
            "p.stdin.write(b'ping-through-tls\\n'); p.stdin.flush()\n"
            "got = p.stdout.read(17)\n"
            "p.kill(); p.wait()\n"
            "sys.exit(0 if got == b'ping-through-tls\\n' else 1)\n";
    // The words after the script become sys.argv[1:], the command Popen starts. With
    // -verify_return_error s_client gives up on a server certificate the CA doesn't cover, so the
    // 17 echoed bytes prove that both sides accepted each other.
    const std::string command = "timeout 60 /usr/bin/python3 -c \"" + script +
                                "\" openssl s_client -quiet -verify_return_error -CAfile '" +
                                c.Path("ca.pem") + "' -cert '" + c.Path("client.pem") + "' -key '" +
                                c.Path("client.key") +
                                "' -connect 127.0.0.1:" + std::to_string(server.LocalPort());
    // system returns the raw wait status, which is 0 just for a normal exit with 0.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(server.WaitReceived("ping-through-tls\n"));
}

TEST_F(TlsServerTest, ClientsWithoutTheCasCertificateAreRefusedAndLogged) {
    EchoServer server(true, ServerSettings());
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    const uint16_t port = server.LocalPort();
    EXPECT_EQ(PythonClient(port, "", "none"), 2);
    // Waited for, because the client process may end before the server has logged its side.
    EXPECT_TRUE(WaitUntil([] { return testsupport::HasTraceContaining("SSL_accept returned"); }));
    // Without this the first refusal's line would also satisfy the check for the second.
    testsupport::ClearTrace();
    EXPECT_EQ(PythonClient(port, "stranger", "stranger"), 2);
    EXPECT_TRUE(WaitUntil([] { return testsupport::HasTraceContaining("SSL_accept returned"); }));
    // Neither refused client's text reached OnData.
    EXPECT_EQ(server.Received(), "");
    // The next client is served.
    EXPECT_EQ(PythonClient(port, "client", "welcome"), 0);
    // Looks through the trace since ClearTrace: the stranger's refusal and a served client.
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("Secret-Phrase"), std::string::npos) << line;
}

TEST_F(TlsServerTest, WithoutClientCertificatesAnyClientIsServedAfterAWarning) {
    EchoServer server(true, ServerSettings(false));
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    // Checked without a wait, so the warning has to be logged by the time Listen returns, before
    // any client comes.
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: SocketServer"));
    EXPECT_EQ(PythonClient(server.LocalPort(), "", "anyone"), 0);
}

TEST_F(TlsServerTest, AWrongPassPhraseClosesEveryClientAndTheServerListensOn) {
    TlsSettings tls = ServerSettings();
    // Replaces the phrase ReadFiles has just read. Listen still succeeds; the failure shows when a
    // client connects.
    tls.passPhrase = "wrong";
    EchoServer server(true, std::move(tls));
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    // The second round shows that the server still accepts after the first failure.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(PythonClient(server.LocalPort(), "client", "x"), 2);
        EXPECT_TRUE(WaitUntil(
                [] { return testsupport::CountTraceContaining("ERROR: SocketServer:") >= 1; }));
        // Each round has to log an error of its own.
        testsupport::ClearTrace();
    }
}

TEST_F(TlsServerTest, PeersVanishingMidRecordAreClosedAndTheNextIsServed) {
    EchoServer server(true, ServerSettings());
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    // Half a TLS record header, then gone; then a handshake and a truncated record.
    {
        plat::net::Socket raw = Connect(server.LocalPort());
        // Three of the five bytes of a TLS record header, so SSL_accept still wants more when the
        // socket closes at the end of this block.
        ASSERT_EQ(send(raw.Handle(), "\x16\x03\x01", 3, MSG_NOSIGNAL), 3);
    }
    EXPECT_TRUE(WaitUntil([] { return testsupport::HasTraceContaining("SSL_accept returned"); }));
    EXPECT_EQ(PythonClient(server.LocalPort(), "client", "next"), 0);
}

// A TLS client that finishes its handshake and then says nothing: closed after the idle
// time, and the client waiting behind it is served.
TEST_F(TlsServerTest, ASilentClientIsClosedAfterTheIdleTimeAndTheNextIsServed) {
    EchoServer server(true, ServerSettings());
    // Short enough that the second client gets its turn well within its own 20 second timeout.
    server.SetIdleTime(300);
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    // Handshakes, sends nothing; exit 0 when the server closes the connection without a word.
    const std::string body =
            "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1])), 60))\n"
            "try:\n"
            "    sys.exit(0 if s.recv(1) == b'' else 1)\n"
            "except (ssl.SSLError, ConnectionError, OSError):\n"
            "    sys.exit(0)\n";
    int silentStatus = -1;
    // On its own thread, since RunTlsClient blocks until the script has ended.
    std::thread silent(
            [&] { silentStatus = RunTlsClient(body, server.LocalPort(), "client", ""); });
    // The silent client must hold the server first; otherwise the second could be served ahead of
    // it and the test would show nothing.
    const bool served = WaitUntil([&] { return server.IsClientConnected(); });
    // EXPECT and not ASSERT: leaving the test here would destroy a joinable thread, which ends the
    // program.
    EXPECT_TRUE(served) << "waited for the silent client to be served";
    if (served) {
        // This client waits in the backlog until the idle time has closed the silent one.
        EXPECT_EQ(PythonClient(server.LocalPort(), "client", "after"), 0);
    }
    silent.join();
    EXPECT_EQ(silentStatus, 0);
    EXPECT_TRUE(testsupport::HasTraceContaining("No data from the client for 300 ms"));
    EXPECT_EQ(server.Received(), "after");
}

TEST(TlsSettingsFiles, FilesOthersCanReadAreRefusedWithoutTheirContent) {
    testsupport::ScratchFolder folder("tlsfiles");
    const std::string secret = (folder / "phrase").string();
    std::ofstream(secret) << "Secret-Phrase-42\n";
    // Mode 0644 lets group and others read the file, which is the reason for the refusal below.
    chmod(secret.c_str(), 0644);
    const std::string cert = (folder / "cert.pem").string();
    std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\n";
    chmod(cert.c_str(), 0600);
    TlsSettings tls;
    std::string error;
    // The certificate file also stands in for the key: one PEM header line is enough here, as the
    // second call succeeds with it.
    EXPECT_FALSE(tls.ReadFiles(cert, cert, secret, &error));
    EXPECT_NE(error.find("phrase"), std::string::npos);
    // "phrase" is the file's name, "Secret" occurs in its content: the error may tell the first,
    // not the second.
    EXPECT_EQ(error.find("Secret"), std::string::npos);
    chmod(secret.c_str(), 0600);
    EXPECT_TRUE(tls.ReadFiles(cert, cert, secret, &error)) << error;
    // The line break at the file's end is not part of the pass phrase.
    EXPECT_EQ(tls.passPhrase, "Secret-Phrase-42");
    EXPECT_FALSE(tls.ReadFiles(cert, (folder / "missing").string(), secret, &error));
}

// A client that stops reading cannot hold the senders: it is logged and closed.
TEST(SocketServer, AClientThatTakesNothingIsClosedAfterTheStallTime) {
    testsupport::ClearAll();
    EchoServer server(false);
    server.echo = false;
    server.SetSendStallTime(200);
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    plat::net::Socket idle = Connect(server.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return server.IsClientConnected(); }));
    // Blocks of 1 MiB, up to 1000 of them, are far more than the socket buffers take, so Send must
    // stall on a client that doesn't read.
    const std::string block(1 << 20, 'z');
    int sent = 1;
    // Ends at the first Send that does not return 1; sent starts at 1 so that the loop is entered.
    for (int i = 0; i < 1000 && sent == 1; ++i) sent = server.Send(block.data(), block.size());
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(testsupport::HasTraceContaining("took no data for 200 ms; it is closed."));
}

// Pushes from eight threads while the client talks: each message arrives whole.
TEST_F(TlsServerTest, ConcurrentSendsNeverInterleave) {
    EchoServer server(true, ServerSettings());
    server.echo = false;  // the client's requests are read while the pushes go out
    ASSERT_EQ(server.Listen(0, "127.0.0.1"), 1);
    const Certificates& c = Certificates::Get();
    // The script's pattern takes one digit for t, so this must not go above 10.
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    // Reads until 8 * 40 = 320 line ends have come and matches every line as a whole, so bytes of
    // one message inside another break the pattern. Exit 3 means the server closed early. The
    // order of the messages is not checked.
    const std::string script =
            "import ssl, socket, sys, re\n"
            "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
            "ctx.check_hostname = False\n"
            "ctx.load_cert_chain(sys.argv[3] + '.pem', sys.argv[3] + '.key')\n"
            "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1])), 30))\n"
            "got = b''\n"
            "want = " +
            std::to_string(kThreads * kEach) +
            "\n"
            "for i in range(50): s.sendall(b'<ping/>')\n"
            "while got.count(b'\\n') < want:\n"
            "    b = s.recv(65536)\n"
            "    if not b: sys.exit(3)\n"
            "    got += b\n"
            "lines = [l for l in got.split(b'\\n') if l]\n"
            "ok = all(re.fullmatch(rb'<msg t=\\d n=\\d+>x{1000}</msg>', l) for l in lines)\n"
            "sys.exit(0 if ok and len(lines) == want else 1)\n";
    int status = -1;
    std::thread client([&] {
        status = std::system(("/usr/bin/python3 -c \"" + script + "\" " +
                              std::to_string(server.LocalPort()) + " '" + c.Path("ca.pem") + "' '" +
                              c.Path("client") + "'")
                                     .c_str());
    });
    ASSERT_TRUE(WaitUntil([&] { return server.IsClientConnected(); }));
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&server, t] {
            for (int n = 0; n < kEach; ++n) {
                // The line break ends the message for the client, which counts and splits by it.
                const std::string message = "<msg t=" + std::to_string(t) +
                                            " n=" + std::to_string(n) + ">" +
                                            std::string(1000, 'x') + "</msg>\n";
                const auto deadline = std::chrono::steady_clock::now() + kWait;
                // A message not taken is tried again until the deadline; one given up leaves the
                // client short of its 320 lines, so its status is not 0.
                while (server.Send(message.data(), message.size()) != 1 &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
        });
    // The client ends once it has all the lines, so the pushers are joined first.
    for (std::thread& pusher : pushers) pusher.join();
    client.join();
    EXPECT_EQ(status, 0);
}

}  // namespace
