// Discovery on the running program: searches from a Python host over UDP on loopback, the
// description over HTTP from curl and from a raw socket, and FORCE-DHCP.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "Brisal/src/Discoverable.h"
#include "simulators/brisal/BrisalRig.h"

namespace {

using sim::BrisalRig;
using sim::Host;

std::string Output(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    size_t n;
    while (pipe && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pipe) pclose(pipe);
    return out;
}

std::string Search(int port, double wait, const std::string& message) {
    return Output("python3 " BRISAL_DISCOVERY_CLIENT " " + std::to_string(port) + " " +
               std::to_string(wait) + " '" + message + "'");
}

// One HTTP exchange over a raw socket, the request sent in the given segments.
std::string Http(int port, const std::vector<std::string>& segments) {
    const int sd = Host::Connect(port);
    for (const std::string& part : segments) {
        if (send(sd, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string reply;
    char chunk[4096];
    ssize_t n;
    pollfd p{sd, POLLIN, 0};
    while (poll(&p, 1, 4000) > 0 && (n = read(sd, chunk, sizeof chunk)) > 0)
        reply.append(chunk, static_cast<size_t>(n));
    close(sd);
    return reply;
}

std::string Put(const std::string& body) {
    return "PUT /description.xml HTTP/1.1\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
           "\r\n\r\n";
}

TEST(Discovery, SearchesGetOneReplyOnlyWhenAimedAtTheDevice) {
    BrisalRig r;
    ASSERT_TRUE(r.Start()) << r.Console();
    const std::string aimed = Search(r.discoveryPort, 2.5,
                                     "M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.240:1900\\r\\n"
                                     "MAN: \"ssdp:discover\"\\r\\nMX: 2\\r\\n"
                                     "ST: urn:qdcvnq:device:detector:*\\r\\n\\r\\n");
    EXPECT_NE(aimed.find("DONE 1"), std::string::npos) << aimed;
    double seconds = 9;
    std::sscanf(aimed.c_str(), "REPLY %lf", &seconds);
    // The device waits less than MX seconds; a loaded host may add some latency to that.
    EXPECT_LT(seconds, 2.4);
    const std::string location = "LOCATION: http://127.0.0.1:" + std::to_string(r.descriptionPort) +
                                 "/description.xml\\r\\n";
    EXPECT_NE(aimed.find(location), std::string::npos) << aimed;
    EXPECT_NE(aimed.find("\\r\\nST: urn:qdcvnq:device:detector:sim\\r\\n"), std::string::npos);
    EXPECT_NE(aimed.find("USN: uuid:e2accee7-b40e-5bb3-a238-2d593dc63507::urn:qdcvnq:device:detector:sim"),
              std::string::npos);
    EXPECT_NE(aimed.find("SVER: v.20-08-18\\r\\n\\r\\n\\r\\n'"), std::string::npos);
    for (const char* st : {"ST: ssdp:all\\r\\n", "ST: *\\r\\n", "", "st: urn:qdcvnq:device:detector:sim\\r\\n",
                           "ST: urn:qdcvnq:device:detector:simX\\r\\n"}) {
        const std::string none = Search(r.discoveryPort, 1.0,
                                        std::string("M-SEARCH * HTTP/1.1\\r\\nMX: 0\\r\\n") + st + "\\r\\n");
        EXPECT_NE(none.find("DONE 0"), std::string::npos) << st << none;
    }
    // FORCE-DHCP for another address (or none) does nothing.
    for (const char* target : {"TARGET: 10.0.0.99\\r\\n", ""}) {
        EXPECT_NE(Search(r.discoveryPort, 0.5, std::string("FORCE-DHCP * HTTP/1.1\\r\\n") + target + "\\r\\n")
                          .find("DONE 0"),
                  std::string::npos);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(r.ToolsLog(), "");
    EXPECT_EQ(sim::ReadFile(r.Path("interfaces")), "old\n");
    EXPECT_TRUE(r.Running());
}

TEST(Discovery, DescriptionIsServedAndGuardedAgainstBadPuts) {
    BrisalRig r;
    ASSERT_TRUE(r.Start()) << r.Console();
    const std::string file = sim::ReadFile(r.Path("home/description.xml"));
    const std::string url = "http://127.0.0.1:" + std::to_string(r.descriptionPort);
    EXPECT_EQ(Output("curl -s " + url + "/description.xml"), file);
    EXPECT_EQ(Output("curl -s --request-target description.xml " + url), file);
    EXPECT_EQ(Http(r.descriptionPort, {"GET /a/description.xml HTTP/1.1\r\n\r\n"}),
              "HTTP/1.1 404.3 Not Found\r\n\r\n");
    EXPECT_EQ(Http(r.descriptionPort, {"DELETE /description.xml HTTP/1.1\r\n\r\n"}),
              "HTTP/1.1 501 NOT IMPLEMENTED\r\n\r\n");
    EXPECT_EQ(Http(r.descriptionPort, {"PUT /other.xml HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\nab"}),
              "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_EQ(Http(r.descriptionPort, {"PUT /description.xml HTTP/1.1\r\nCONTENT-LENGTH: 70000\r\n\r\n"}),
              "HTTP/1.1 413 Request Entity Too Large\r\n\r\n");
    // A body cut short (the client goes after 10 of 100 bytes) keeps the file.
    Http(r.descriptionPort, {"PUT /description.xml HTTP/1.1\r\nCONTENT-LENGTH: 100\r\n\r\n0123456789"});
    EXPECT_EQ(sim::ReadFile(r.Path("home/description.xml")), file);
    // A file that cannot be replaced is told, and nothing restarts.
    std::filesystem::create_directories(r.Path("home/description.xml.new"));
    EXPECT_EQ(Http(r.descriptionPort, {Put("<Id>3</Id>") + "<Id>3</Id>"}),
              "HTTP/1.1 500 Internal Server Error\r\n\r\n");
    std::filesystem::remove(r.Path("home/description.xml.new"));
    // Random bytes, NULs and overlong lines on every port: an answer or a close, never an exit.
    std::string junk(5000, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919u + 13u) % 256u);
    Http(r.descriptionPort, {junk});
    Http(r.dataPort, {junk});
    Search(r.discoveryPort, 0.3, "M-SEARCH * \\x00\\xff" + std::string(1400, 'x'));
    const int sd = Host::Connect(r.commandPort);
    Host tcp(sd), pty(r.master);
    tcp.Send(junk + "\r");
    pty.Send(junk + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Host(Host::Connect(r.commandPort)).Ask("DetectorBinning?\r"), "DetectorBinning=1\r\n");
    // The serial line before the last NUL waits for its CR; end it, drop its reply.
    pty.Send("\r");
    pty.Bytes(1 << 20, 300);
    pty = Host(r.master);
    EXPECT_EQ(pty.Ask("DetectorBinning?\r"), "DetectorBinning=1\r\n");
    EXPECT_TRUE(r.Running());
    close(sd);
}

TEST(Discovery, AcceptedDescriptionOrForcedDhcpRestartsWithTheNewAddress) {
    const std::string body = std::string("<root><device><Id>4</Id><IpAddress>10.0.0.9</IpAddress>") +
                             "</device></root>\n";
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "FORCE-DHCP" : "PUT");
        BrisalRig r;
        ASSERT_TRUE(r.Start()) << r.Console();
        if (forced) {
            Search(r.discoveryPort, 0.2, "FORCE-DHCP * HTTP/1.1\\r\\nTARGET: 127.0.0.1\\r\\n\\r\\n");
        } else {
            // Head and body in separate segments, the body in three.
            EXPECT_EQ(Http(r.descriptionPort, {Put(body), body.substr(0, 10), body.substr(10, 20),
                                               body.substr(30)}),
                      "HTTP/1.1 200 OK\r\n\r\n");
            EXPECT_EQ(sim::ReadFile(r.Path("home/description.xml")), body);
        }
        EXPECT_EQ(r.WaitExit(10000), 0) << r.Console();
        EXPECT_EQ(r.ToolsLog(), "ifdown -a\nreboot \n");
        const std::string interfaces = sim::ReadFile(r.Path("interfaces"));
        EXPECT_NE(interfaces.find(forced ? "iface eth0 inet dhcp\n" : "\taddress 10.0.0.9\n"),
                  std::string::npos)
                << interfaces;
    }
}

TEST(DiscoveryParsing, TargetsAndHeaders) {
    Discoverable d(0, "urn:qdcvnq:device:detector:mx6", "description.xml", "v", "lo");
    const struct {
        const char* st;
        bool aimed;
    } targets[] = {{"urn:qdcvnq:device:detector:mx6", true}, {"urn:qdcvnq:device:detector:*", true},
                   {"urn:qdcvnq:*", true}, {"urn:qdcvnq:device:detector:mx6*", true},
                   {"urn:qdcvnq:device:detector:mx7*", false}, {"urn:qdcvnq:device:detector:mx6x*", false},
                   {"ssdp:all", false}, {"*", false}, {"", false}};
    for (const auto& t : targets) EXPECT_EQ(d.AimedAtMe(t.st), t.aimed) << t.st;
    const auto h = Discoverable::Headers("M-SEARCH * HTTP/1.1\r\nST:  a:b \r\nMX: 1\r\nMX: 3\r\nnocolon\r\n");
    EXPECT_EQ(h.at("ST"), "a:b ");
    EXPECT_EQ(h.at("MX"), "3");
    EXPECT_EQ(h.count("nocolon"), 0u);
    EXPECT_EQ(Discoverable::splitAndStrip("GET /a/description.xml HTTP/1.1", ' ', '/'),
              (std::vector<std::string>{"GET", "adescription.xml", "HTTP1.1"}));
    EXPECT_EQ(d.GetLocalIP(), "127.0.0.1");
}

}  // namespace
