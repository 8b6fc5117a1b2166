// The description exchange: HTTP against loopback peers, URLs, headers, entities, entries.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/net/Net.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/net/tests/ScriptedPeer.h"

namespace {

using probixtest::Clock;
using probixtest::MsSince;

// Accepts one connection, reads the request head and sends the response in pieces.
class HttpPeer {
public:
    // Port 0 lets the system choose a free port. Binding and listening happen before the thread
    // starts, so a client can connect as soon as the constructor returns.
    explicit HttpPeer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
        listener_.Create();
        listener_.Bind("127.0.0.1", 0);
        listener_.Listen(1);
        thread_ = std::thread([this] {
            plat::net::Socket c = listener_.Accept();
            // Reached without a connection when the destructor interrupts the wait.
            if (!c.Valid()) return;
            // Bounds each recv, so a client that sends nothing cannot keep the destructor's join
            // waiting forever.
            plat::net::SetTimeouts(c, 2000);
            char buffer[4096];
            // Stops at the blank line after the head. A PUT body is in the request text only if it
            // arrived along with the head, so tests compare the head alone.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c.Handle(), buffer, sizeof buffer, 0);
                if (n <= 0) return;
                request.append(buffer, size_t(n));
            }
            // The pause makes the pieces likely to arrive separately, and the connection closes
            // after the last one. One empty piece thus means "read and close", while an empty list
            // keeps the connection open until the peer is destroyed.
            for (const std::string& piece : pieces_) {
                // MSG_NOSIGNAL makes a send to a client that has already gone fail, where SIGPIPE
                // would end the test process.
                send(c.Handle(), piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            while (pieces_.empty() && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    ~HttpPeer() {
        // The flag ends the silent wait and Interrupt ends a pending Accept; without them the join
        // could hang.
        stop_ = true;
        listener_.Interrupt();
        thread_.join();
    }
    uint16_t Port() const { return listener_.LocalPort(); }
    // Written by the peer's thread without a lock. Tests read it after WebRequest has returned an
    // answer, which the peer sends only once the head is complete.
    std::string request;

private:
    std::vector<std::string> pieces_;
    std::atomic<bool> stop_{false};
    plat::net::Listener listener_;
    std::thread thread_;
};

TEST(WebRequestTest, BodyOfContentLengthOverTwoSegments) {
    HttpPeer peer({"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n01234", "56789"});
    // An empty body makes WebRequest send a GET and receive the document in this string; a body
    // with text is sent as a PUT.
    std::string body;
    EXPECT_EQ(WebRequest("127.0.0.1", peer.Port(), "/description.xml", body), "200 OK");
    EXPECT_EQ(body, "0123456789");
    EXPECT_EQ(peer.request.rfind("GET /description.xml HTTP/1.1\r\n", 0), 0u);
}

TEST(WebRequestTest, AResponseBeyondItsBoundIsAnErrorAndGrowsNoFurther) {
    // The length has twenty digits and does not fit 64 bits, so the limit has to come from
    // MaxResponseBytes and not from the header.
    const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: 99999999999999999999\r\n\r\n";
    // The flood alone is exactly MaxResponseBytes long; the head in front of it takes the whole
    // response over the bound.
    const std::string flood(MaxResponseBytes, 'x');
    {
        HttpPeer peer({head, flood});
        std::string body;
        // A failed GET still returns "200" and delivers the failure as a description with an ERROR
        // entry, so callers parse it like any other. A failed PUT has no document to return and
        // reports 408 instead.
        EXPECT_EQ(WebRequest("127.0.0.1", peer.Port(), "/description.xml", body, 1000, 20000), "200");
        EXPECT_EQ(ParseDeviceDescription(body).at("ERROR"), "HTTP response from 127.0.0.1:" + std::to_string(peer.Port()) +
                                                                    " of more than " + std::to_string(MaxResponseBytes) + " bytes");
    }
    HttpPeer peer({head, flood});
    std::string body = "<root/>";
    EXPECT_EQ(WebRequest("127.0.0.1", peer.Port(), "/d.xml", body, 1000, 20000), "408 Request Timeout");
}

TEST(WebRequestTest, PutSendsTheBodyAndReadsTheStatus) {
    HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    std::string body = "<root/>";
    EXPECT_EQ(WebRequest("127.0.0.1", peer.Port(), "/d.xml", body), "200 OK");
    // "<root/>" is 7 bytes long, hence the content length.
    EXPECT_EQ(peer.request.rfind("PUT /d.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-LENGTH: 7\r\n\r\n", 0), 0u);
}

TEST(WebRequestTest, MuteAndAbsentPeers) {
    // A listener whose backlog is full drops further handshakes: the connect never completes.
    plat::net::Listener full;
    ASSERT_TRUE(full.Create() && full.Bind("127.0.0.1", 0) && full.Listen(0));
    int error = 0;
    // On Linux a backlog of 0 still queues one connection, which this one takes. Both sockets stay
    // in scope so the queue remains full for the requests below.
    plat::net::Socket first = plat::net::ConnectTcp("127.0.0.1", full.LocalPort(), 1000, &error);
    plat::net::Socket second = plat::net::StartConnectTcp("127.0.0.1", full.LocalPort(), &error);
    std::string body = "<root/>";
    auto start = Clock::now();
    EXPECT_EQ(WebRequest("127.0.0.1", full.LocalPort(), "/d.xml", body), "408 Request Timeout");
    EXPECT_GE(MsSince(start), 950);
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(body, "<root/>");
    body.clear();
    EXPECT_EQ(WebRequest("127.0.0.1", full.LocalPort(), "/d.xml", body), "200");
    EXPECT_EQ(body, "<root><device><ERROR>WebRequest TIMED OUT</ERROR></device></root>");
    EXPECT_EQ(ParseDeviceDescription(body).at("ERROR"), "WebRequest TIMED OUT");

    body.clear();
    EXPECT_EQ(WebRequest("127.0.0.1", probixtest::ClosedPort(), "/", body), "200");
    // 111 is Linux's ECONNREFUSED: a closed port is refused at once and reported by its number,
    // not as a time-out.
    EXPECT_EQ(body, "<root><device><ERROR>WebRequest ERROR(111)</ERROR></device></root>");

    // Connected, but no answer (a peer that keeps the connection): the response time-out.
    HttpPeer silent({});
    body = "x";
    start = Clock::now();
    // The last two arguments limit the connect and the response, in milliseconds. Lasting at least
    // 1100 shows that the 1200 of the response ran out, not the 1000 of the connect.
    EXPECT_EQ(WebRequest("127.0.0.1", silent.Port(), "/", body, 1000, 1200), "408 Request Timeout");
    EXPECT_GE(MsSince(start), 1100);
}

TEST(WebRequestTest, APutClosedBeforeItsHeaderIsNotTaken) {
    // The peer reads the request and closes: with nothing, or with half a header.
    for (const char* answer : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Len"}) {
        HttpPeer put({answer});
        std::string body = "<root/>";
        // Even a complete "200 OK" status line does not count until the blank line that ends the
        // header has come.
        EXPECT_EQ(WebRequest("127.0.0.1", put.Port(), "/d.xml", body), "408 Request Timeout") << answer;
        // Each peer serves a single connection, so the GET needs its own.
        HttpPeer get({answer});
        body.clear();
        EXPECT_EQ(WebRequest("127.0.0.1", get.Port(), "/d.xml", body), "200") << answer;
        EXPECT_EQ(ParseDeviceDescription(body).count("ERROR"), 1u) << answer;
    }
}

TEST(DescriptionTextTest, UrlsHeadersAndEntities) {
    struct Url {
        const char* url;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Url urls[] = {
        {"http://127.0.0.1:6080/description.xml", "127.0.0.1", 6080, "/description.xml"},
        {"http://127.0.0.2/d.xml", "127.0.0.2", 80, "/d.xml"},
        {"http://10.0.0.12:8080", "10.0.0.12", 8080, ""},
        {"HTTPS:/10.0.0.1/x", "10.0.0.1", 80, "/x"},  // the scheme's width is skipped unread
    };
    for (const Url& u : urls) {
        std::string host, path;
        // ParseUrl leaves the port alone when the URL names none, so the caller's 80 is the
        // default.
        uint16_t port = 80;
        ParseUrl(u.url, host, port, path);
        EXPECT_EQ(host, u.host) << u.url;
        EXPECT_EQ(port, u.port) << u.url;
        EXPECT_EQ(path, u.path) << u.url;
    }
    // A lone \n ends a line just as \r\n does, and blank lines are dropped.
    EXPECT_EQ(SplitHeaderLines("HTTP/1.1 200 OK\r\nST: a\r\n\r\nX:1\n"),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "ST: a", "X:1"}));
    std::string name, value;
    // The first colon splits the field, so the one inside the URL stays in the value; the blanks
    // before the value are removed.
    EXPECT_TRUE(SplitHeaderField("LOCATION:   http://x/", name, value));
    EXPECT_EQ(name, "LOCATION");
    EXPECT_EQ(value, "http://x/");
    EXPECT_FALSE(SplitHeaderField("no colon", name, value));
    // Decoded twice over: "&amp;lt;" becomes "&lt;" and then "<".
    EXPECT_EQ(DecodeHtmlEntities("&amp;lt;"), "<");
    EXPECT_EQ(DecodeHtmlEntities("a&nbsp;b&gt;"), "a b>");
    EXPECT_EQ(EncodeXmlEscapes("<a&b>"), "&lt;a&amp;b&gt;");
}

TEST(DescriptionTextTest, DeviceEntries) {
    const PropertyMap map = ParseDeviceDescription(
        "<?xml version=\"1.0\"?><root><device><friendlyName>X-Line &amp; co</friendlyName>"
        "<CommandPort>6000</CommandPort><Empty></Empty><CommandPort>6010</CommandPort></device></root>");
    // A repeated tag keeps its last value, 6010 over 6000, and an empty element gets no entry.
    EXPECT_EQ(map, (PropertyMap{{"friendlyName", "X-Line & co"}, {"CommandPort", "6010"}}));
    const PropertyMap noDevice = ParseDeviceDescription("<root><other/></root>");
    // Parse failures use the key "Error", unlike the "ERROR" element of a failed request. When the
    // markup is sound but has no device, the text is kept under "XML".
    EXPECT_EQ(noDevice, (PropertyMap{{"Error", "Failed to parse device xml!"}, {"XML", "<root><other/></root>"}}));
    // Empty text, mismatched tags and an unknown entity all fail as markup, with a message that
    // differs from the one for a missing device.
    for (const char* broken : {"", "<a></b>", "<root><device>&bogus;</device></root>"})
        EXPECT_EQ(ParseDeviceDescription(broken).at("Error"), "Failed to parse device root xml!") << broken;
}

}  // namespace
