// Discovery and the description exchange against independent peers: npm node-ssdp searching
// the simulated module and answering the discovery client, Python's http.server serving and
// taking descriptions, curl on the module's description server. All on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/testsupport/NodePeer.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/modbus/ModbusRig.h"
#include "tools/Probix/net/Discoverer.h"

namespace {

// The environment variable wins when it is set; otherwise the folder compiled in as
// PROBIX_PEER_DIR is used.
std::string PeerDir() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return root ? std::string(root) + "/tools/Probix/net/tests/peer" : std::string(PROBIX_PEER_DIR);
}

// Looks for the file inside the package, so a node_modules folder without node-ssdp does not pass.
bool NodeSsdpInstalled() {
    return access((PeerDir() + "/node_modules/node-ssdp/package.json").c_str(), R_OK) == 0;
}

// The output of a shell command line (every argument is ours, quoted).
std::string Shell(const std::string& command) {
    // Only standard output is gathered and the exit status is dropped. A shell that can't be
    // started gives the same empty string as a silent command, so callers compare printed text.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Each line gets its line feed back, the last one too, so a file written without a final one still
// reads with it. That is why a comparison below adds "\n".
std::string ReadFile(const std::string& path) {
    std::string text;
    for (const auto& line : sim::ReadLines(path)) text += line + "\n";
    return text;
}

TEST(PeerTest, NodeSsdpSearchFindsTheModule) {
    ASSERT_TRUE(NodeSsdpInstalled()) << "scripts/install-deps installs node-ssdp";
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start("127.0.0.11", 0, 0, true));
    // The port is asked of the running rig, so the search goes to whichever one it uses.
    testsupport::NodePeer search(PeerDir() + "/peer.js",
                                 {"search", "127.0.0.11", std::to_string(rig.SearchPort()), "urn:qdcvnq:device:detector:*"});
    std::vector<std::string> replies;
    // The peer prints one line per reply and then "done". An empty line ends the loop as well, so
    // it can't go on when nothing more comes; the size check then tells what is missing.
    for (std::string line = search.ReadLine(10000); !line.empty() && line != "done"; line = search.ReadLine(10000))
        replies.push_back(line);
    ASSERT_EQ(replies.size(), 1u);
    const std::string& r = replies[0];
    // The reply is matched as text, so quotes and the lack of blanks must be just as the peer
    // prints them.
    EXPECT_NE(r.find("\"status\":200"), std::string::npos) << r;
    EXPECT_NE(r.find("\"from\":\"127.0.0.11\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"LOCATION\":\"http://127.0.0.11:" + std::to_string(rig.HttpPort()) + "/description.xml\""),
              std::string::npos) << r;
    // The search asked for any detector with "*", but the module answers with its concrete type.
    EXPECT_NE(r.find("\"ST\":\"urn:qdcvnq:device:detector:mx6\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"SVER\":\"v.20-08-18\""), std::string::npos) << r;
}

TEST(PeerTest, DiscovererFindsANodeSsdpServerWithItsDescriptionFromPython) {
    ASSERT_TRUE(NodeSsdpInstalled()) << "scripts/install-deps installs node-ssdp";
    testsupport::ScratchFolder folder("probix-peer");
    const std::string dir = folder.Path().string();
    sim::WriteTextFile(dir + "/description.xml",
                       "<?xml version=\"1.0\"?>\n<root><device><friendlyName>Peer Line</friendlyName>"
                       "<PortCommands>6000</PortCommands></device></root>\n");
    sim::PeerProcess http;
    ASSERT_TRUE(http.Start({"/usr/bin/python3", PeerDir() + "/http_peer.py", dir, "127.0.0.12"}));
    // The Python server reports its port through this file, which must exist before it is read.
    ASSERT_TRUE(sim::WaitForFile(dir + "/port"));
    const std::string httpPort = sim::ReadLines(dir + "/port").at(0);
    // Started second, because the location it announces contains the HTTP port.
    testsupport::NodePeer ssdp(PeerDir() + "/peer.js",
                               {"serve", "127.0.0.12", "http://127.0.0.12:" + httpPort + "/description.xml",
                                "urn:qdcvnq:device", "v.peer"});
    const std::string ready = ssdp.WaitFor("port ", 10000);
    // Has to hold before the number is parsed: the parser skips the five characters of "port ", so
    // "port 1900" gives 1900, and an empty string has nothing to skip.
    ASSERT_FALSE(ready.empty());

    Discoverer discoverer;
    discoverer.BindAddress = "127.0.0.1";
    // The peer's own address stands in place of a multicast group, so the search goes straight to
    // it.
    discoverer.Group = "127.0.0.12";
    discoverer.SearchPort = uint16_t(std::atoi(ready.c_str() + 5));
    // Port 0 lets the system pick a free one.
    discoverer.LocalPort = 0;
    ASSERT_TRUE(discoverer.Search("urn:qdcvnq:device", 2000, false));
    ASSERT_EQ(discoverer.Replies.size(), 1u);
    const SsdpReply& reply = discoverer.Replies[0];
    EXPECT_EQ(reply.Address, "127.0.0.12");
    EXPECT_EQ(reply.FriendlyName, "Peer Line");
    EXPECT_EQ(reply.ServerVersion, "v.peer");
    EXPECT_EQ(reply.Properties.at("PortCommands"), "6000");

    // Python takes a new description and serves it back
    const std::string replaced = "<root><device><friendlyName>Renamed</friendlyName></device></root>";
    // WebRequest uses the body both ways: one with text is sent to the server, an empty one comes
    // back filled with the answer. Hence the clear() before the second request.
    std::string body = replaced;
    EXPECT_EQ(WebRequest("127.0.0.12", uint16_t(std::stoi(httpPort)), "/description.xml", body), "200 OK");
    EXPECT_EQ(ReadFile(dir + "/description.xml"), replaced + "\n");
    body.clear();
    EXPECT_EQ(WebRequest("127.0.0.12", uint16_t(std::stoi(httpPort)), "/description.xml", body), "200 OK");
    EXPECT_EQ(body, replaced);
    ssdp.Kill();
}

TEST(PeerTest, CurlOnTheModuleDescriptionServer) {
    sim::DetModuleRig rig;
    ASSERT_TRUE(rig.Start("127.0.0.13", 0, 0, true));
    const std::string url = "http://127.0.0.13:" + std::to_string(rig.HttpPort()) + "/";
    const std::string served = Shell("curl -s --max-time 5 '" + url + "description.xml'");
    // The description must name the ports this rig really listens on, not fixed ones.
    EXPECT_NE(served.find("<PortCommands>" + std::to_string(rig.CommandPort()) + "</PortCommands>"), std::string::npos)
            << served;
    EXPECT_NE(served.find("<PortData>" + std::to_string(rig.DataPort()) + "</PortData>"), std::string::npos);

    // the module reads the body's length only from a header written exactly so
    const std::string replacement = rig.Folder() + "/replacement.xml";
    const std::string text = "<root><device><friendlyName>Curled</friendlyName></device></root>";
    sim::WriteTextFile(replacement, text);
    // The header has to carry the exact byte count, and the file is written without a line feed at
    // its end so that the two agree.
    const std::string length = std::to_string(text.size());
    // With -T curl sends a PUT. The answer's body is thrown away and the status code printed, so
    // the output is just those three digits.
    EXPECT_EQ(Shell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -H 'CONTENT-LENGTH: " + length + "' -T '" +
                  replacement + "' '" + url + "description.xml'"),
              "200");
    // Left empty, so this request fetches; it must return exactly the text that curl put there.
    std::string body;
    EXPECT_EQ(WebRequest("127.0.0.13", rig.HttpPort(), "/description.xml", body), "200 OK");
    EXPECT_EQ(body, text);
    EXPECT_EQ(ParseDeviceDescription(body).at("friendlyName"), "Curled");
    // The same upload to another path is refused with 403, and a method the server doesn't handle
    // gets 501.
    EXPECT_EQ(Shell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -H 'CONTENT-LENGTH: " + length + "' -T '" +
                  replacement + "' '" + url + "other.xml'"),
              "403");
    EXPECT_EQ(Shell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -X DELETE '" + url + "description.xml'"), "501");
}

}  // namespace
