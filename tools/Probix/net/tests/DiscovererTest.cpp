// The discovery search against a loopback responder: replies collected within the window,
// duplicates, a LOCATION naming another host, descriptions fetched or carried in the reply.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/net/Net.h"
#include "tools/Probix/net/Discoverer.h"
#include "tools/Probix/net/tests/ScriptedPeer.h"

namespace {

using probixtest::Clock;
using probixtest::MsSince;

// One scripted datagram. Delays chain: entries of 0, 1000 and 0 ms go out 0, 1000 and 1000 ms
// after the search arrives.
struct Reply {
    int delayMs;   // after the search (or the previous reply)
    int socket;    // which of the responder's sockets sends it (its source port)
    std::string text;
};

// Answers each search that reaches it with the scripted replies.
class Responder {
public:
    // searches is the number of datagrams the thread answers before it ends. A number above what
    // the test sends makes a later join last until poll gives up after 5 s.
    Responder(std::vector<Reply> replies, int searches)
        : replies_(std::move(replies)) {
        // Port 0 has the system pick a free port for each socket, so replies from different
        // indexes reach the searcher from different address and port pairs. Binding before the
        // thread starts lets Port() answer at once.
        for (auto& s : sockets_) s = plat::net::BindUdp("127.0.0.1", 0, nullptr);
        thread_ = std::thread([this, searches] {
            for (int n = 0; n < searches; ++n) {
                // Socket 0 alone receives searches; the other two only send.
                pollfd p{sockets_[0].Handle(), POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0) return;
                char buffer[2048];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = recvfrom(sockets_[0].Handle(), buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
                if (got <= 0) return;
                // Written without a lock: Searches() reads this vector only after joining the
                // thread.
                searchesSeen.emplace_back(buffer, size_t(got));
                // Each reply is timed from the one before by the clock, so that short sleeps'
                // overshoots on a loaded host do not add up.
                auto due = Clock::now();
                for (const Reply& r : replies_) {
                    due += std::chrono::milliseconds(r.delayMs);
                    // Waits in slices of at most 10 ms so that stop_ is noticed soon. Once it is
                    // set, the remaining replies go out without their delays.
                    while (Clock::now() < due && !stop_)
                        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(),
                                                                              std::chrono::milliseconds(10)));
                    sendto(sockets_[r.socket].Handle(), r.text.data(), r.text.size(), 0,
                           reinterpret_cast<const sockaddr*>(&from), sizeof from);
                }
            }
        });
    }
    ~Responder() {
        // Cuts short the waits between replies only. A thread still in poll leaves when a datagram
        // arrives or the 5 s run out.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The searches it got, once it has answered all it was told to expect.
    std::vector<std::string> Searches() {
        // The join is what makes the unlocked read below valid. The joinable check allows a second
        // call, and the destructor's join after this one.
        if (thread_.joinable()) thread_.join();
        return searchesSeen;
    }
    uint16_t Port() const { return plat::net::LocalPort(sockets_[0]); }

private:
    std::vector<std::string> searchesSeen;
    std::vector<Reply> replies_;
    plat::net::Socket sockets_[3];
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the sockets, the replies and stop_ it uses already
    // exist.
    std::thread thread_;
};

// With a body the description travels inside the reply; without one the searcher has only the
// location to fetch it from.
std::string ReplyText(const std::string& location, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\nST: urn:detector\r\nSVER: 2.7\r\nLOCATION: " + location + "\r\n\r\n" + body;
}

class DiscovererTest : public ::testing::Test {
protected:
    void SetUp() override {
        discoverer.Source = "TCP::Discoverer";
        discoverer.BindAddress = "127.0.0.1";
        // A unicast loopback address in place of a multicast group sends the search straight to
        // the test's own peer. Each test that searches sets SearchPort itself.
        discoverer.Group = "127.0.0.1";
        discoverer.LocalPort = 0;
        discoverer.LogSinks.push_back([this](int, const char*, const char* message) { log.push_back(message); });
    }
    // Compares whole lines, so the expected text must match the log message to the last character.
    // The log has no lock: tests read it after Search has returned.
    int Count(const std::string& line) const { return int(std::count(log.begin(), log.end(), line)); }
    Discoverer discoverer;
    std::vector<std::string> log;
};

const std::string Description = "<root><device><friendlyName>D1</friendlyName><CommandPort>6000</CommandPort></device></root>";

TEST_F(DiscovererTest, BothSearchesListTheDetectorOnceWithItsFetchedDescription) {
    // The description comes from an HTTP peer on loopback.
    plat::net::Listener http;
    ASSERT_TRUE(http.Create() && http.Bind("127.0.0.1", 0) && http.Listen(2));
    std::thread server([&] {
        // Serves one request. The reply to the second search is a duplicate, and no second fetch
        // would be answered here.
        for (int i = 0; i < 1; ++i) {
            plat::net::Socket c = http.Accept();
            if (!c.Valid()) return;
            char buffer[1024];
            // Bounds the recv below, so a client that connects and sends nothing cannot hold up
            // server.join().
            plat::net::SetTimeouts(c, 2000);
            recv(c.Handle(), buffer, sizeof buffer, 0);
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Description.size()) +
                                         "\r\n\r\n" + Description;
            // MSG_NOSIGNAL turns a client that has already closed into a failed send; otherwise
            // SIGPIPE would end the whole test program.
            send(c.Handle(), response.data(), response.size(), MSG_NOSIGNAL);
        }
    });
    const std::string location = "http://127.0.0.1:" + std::to_string(http.LocalPort()) + "/description.xml";
    // Both searches are answered from socket 1, hence from the same address and port, which is
    // what the duplicate line expected below names.
    Responder responder({{100, 1, ReplyText(location)}}, 2);
    discoverer.SearchPort = responder.Port();
    ASSERT_TRUE(discoverer.Search("urn:detector", 0, false));
    // This search must run with the first one's reply still in Replies, or there would be no
    // duplicate to ignore.
    ASSERT_TRUE(discoverer.Search("ssdp:all", 0, true));
    server.join();
    ASSERT_EQ(discoverer.Replies.size(), 1u);
    const SsdpReply& r = discoverer.Replies[0];
    EXPECT_EQ(r.FriendlyName, "D1");
    EXPECT_EQ(r.Address, "127.0.0.1");
    EXPECT_EQ(r.ServerVersion, "2.7");
    EXPECT_EQ(r.SearchTarget, "urn:detector");
    EXPECT_EQ(r.Properties.at("CommandPort"), "6000");
    EXPECT_EQ(Count("response=200 OK"), 1);
    EXPECT_EQ(Count("Ignoring duplicate device 127.0.0.1:" + std::to_string(r.Port)), 1);
    const auto searches = responder.Searches();
    ASSERT_EQ(searches.size(), 2u);
    // rfind with position 0 is a starts-with test; the port after the colon is chosen at run time.
    EXPECT_EQ(searches[1].rfind("M-SEARCH * HTTP/1.1\r\nHOST: 127.0.0.1:", 0), 0u);
    EXPECT_NE(searches[1].find("MAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n"),
              std::string::npos);
}

TEST_F(DiscovererTest, RepliesApartAndOtherHostsAndBadReplies) {
    // Replies 1 s apart keep the 2 s window open; the bad ones between do not.
    Responder responder({{0, 0, ReplyText("http://127.0.0.2:6080/d.xml", Description)},
                         {1000, 1, ReplyText("http://127.0.0.3/d.xml", "<root><other/></root>")},
                         {0, 2, "HTTP/1.1 404 Not Found\r\n\r\n"},
                         {1000, 2, "HTTP/1.1 200 OK\r\nST: x\r\n\r\n"},
                         {0, 2, ReplyText("http://127.0.0.1/x.dll")},
                         {0, 2, ReplyText("http://127.0.0.1:1/d.xml", Description)}},
                        1);
    discoverer.SearchPort = responder.Port();
    const auto start = Clock::now();
    ASSERT_TRUE(discoverer.Search("urn:detector", 0, false));
    const int64_t took = MsSince(start);
    // The last replies leave 2000 ms after the search and a full 2000 ms window follows them, so
    // 4000 ms is the least; the upper bound adds 1300 ms of slack.
    EXPECT_GE(took, 2000 + 2000);
    EXPECT_LE(took, 2000 + 3300);
    // The 404 and the reply without LOCATION leave no entry, while a description that cannot be
    // parsed still does, marked by its Error property.
    ASSERT_EQ(discoverer.Replies.size(), 3u);
    EXPECT_EQ(discoverer.Replies[0].Address, "127.0.0.2");  // listed under its LOCATION
    EXPECT_EQ(discoverer.Replies[0].FriendlyName, "D1");
    EXPECT_EQ(discoverer.Replies[1].Properties.at("Error"), "Failed to parse device xml!");
    EXPECT_EQ(discoverer.Replies[2].Address, "127.0.0.1");
    EXPECT_EQ(Count("DEVICE IP (127.0.0.1) DOES NOT MATCH LOCATION IP (127.0.0.2)"), 1);
    EXPECT_EQ(Count("Failed to parse device xml!"), 1);
    EXPECT_EQ(Count("HTTP ERROR\nHTTP/1.1 404 Not Found\r\n\r\n"), 1);
    EXPECT_EQ(Count("Wot No Location?\nHTTP/1.1 200 OK\r\nST: x\r\n\r\n"), 1);
}

TEST_F(DiscovererTest, PeerAnsweringEvery100MsEndsTheSearchAtTheWindowCap) {
    // Each reply (a duplicate after the first) restarts the window; the cap still ends it.
    plat::net::Socket peer = plat::net::BindUdp("127.0.0.1", 0, nullptr);
    ASSERT_TRUE(peer.Valid());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread answering([&] {
        pollfd p{peer.Handle(), POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (recvfrom(peer.Handle(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <= 0) return;
        const std::string reply = ReplyText("http://127.0.0.1:1/d.xml", Description);
        // Due times advance from the schedule and not from the wake-up, so one late send does not
        // push back those after it.
        for (auto due = Clock::now(); !stop; due += std::chrono::milliseconds(100)) {
            std::this_thread::sleep_until(due);
            sendto(peer.Handle(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            ++sent;
        }
    });
    discoverer.SearchPort = plat::net::LocalPort(peer);
    discoverer.MaxWindows = 3;
    const auto start = Clock::now();
    // Runs on another thread so that a search that never ends fails the test after 60 s instead of
    // blocking it.
    std::future<bool> search = std::async(std::launch::async, [this] { return discoverer.Search("urn:detector", 0, false); });
    const bool ended = search.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come before the ASSERT: the future from std::async waits in its destructor, and the
    // search could go on for as long as the peer keeps sending.
    stop = true;
    answering.join();
    ASSERT_TRUE(ended) << "the search did not end within 60 s of a peer answering every 100 ms";
    EXPECT_TRUE(search.get());
    EXPECT_GE(MsSince(start), 3 * 2000) << "ended before the cap: the peer fell silent for a window";
    EXPECT_EQ(Count("Search ended after 3 windows of 2000 ms: replies kept restarting the window"), 1);
    ASSERT_EQ(discoverer.Replies.size(), 1u);
    // At least 6 s at ten replies a second is about 60; more than 20 shows that the peer really
    // kept sending.
    EXPECT_GT(sent.load(), 20);
}

TEST_F(DiscovererTest, SearchKeepsAtMostMaxRepliesAndSaysSo) {
    // The texts are equal but come from three sockets, so none counts as a duplicate. The third,
    // due at 100 ms, is the one over the limit of 2.
    Responder responder({{0, 0, ReplyText("http://127.0.0.1:1/d.xml", Description)},
                         {50, 1, ReplyText("http://127.0.0.1:1/d.xml", Description)},
                         {50, 2, ReplyText("http://127.0.0.1:1/d.xml", Description)}},
                        1);
    discoverer.SearchPort = responder.Port();
    discoverer.MaxReplies = 2;
    ASSERT_TRUE(discoverer.Search("urn:detector", 0, false));
    ASSERT_EQ(discoverer.Replies.size(), 2u);
    int logged = 0;
    // Matches the start of the line only, since it goes on with the sender's port.
    for (const std::string& line : log) logged += line.rfind("Search ended at 2 replies, the most it keeps; 127.0.0.1:", 0) == 0;
    EXPECT_EQ(logged, 1);
}

TEST_F(DiscovererTest, UnreadableDescriptionGivesAnUnknownDevice) {
    plat::net::Listener http;
    ASSERT_TRUE(http.Create() && http.Bind("127.0.0.1", 0) && http.Listen(1));
    std::thread server([&] {
        plat::net::Socket c = http.Accept();
        char buffer[1024];
        plat::net::SetTimeouts(c, 2000);
        recv(c.Handle(), buffer, sizeof buffer, 0);
        const std::string response = "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n";
        send(c.Handle(), response.data(), response.size(), MSG_NOSIGNAL);
    });
    SsdpReply reply;
    reply.Address = "127.0.0.1";
    reply.Location = "http://127.0.0.1:" + std::to_string(http.LocalPort()) + "/d.xml";
    discoverer.FetchDescription(reply);
    server.join();
    EXPECT_EQ(reply.FriendlyName, "UNKNOWN DEVICE @ 127.0.0.1");
    // Comparing the whole map also shows that no other property was set.
    EXPECT_EQ(reply.Properties, (PropertyMap{{"HTTP Error", "500 Broken"}}));
}

}  // namespace
