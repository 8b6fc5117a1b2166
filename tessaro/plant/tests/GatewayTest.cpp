// The XML gateway over TLS against Python's ssl and openssl s_client, on a core of plain
// answers; pushes are read back with xmllint.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/plant/Gateway.h"
#include "tessaro/plant/tests/GatewayTestClient.h"
#include "tessaro/plant/tests/TlsCertificates.h"

namespace {

constexpr auto kGatewayWait = std::chrono::seconds(30);

using testsupport::WaitUntil;

// Two lanes: lane 0 with three setups of two products, lane 1 with one setup.
class GatewayCore : public PlantCore {
public:
    // Holds what AddClientCallback was handed, so that Deliver can call the function back with its
    // own context.
    struct Registration {
        int lane;
        unsigned pipe;
        ClientFn function;
        void* context;
    };

    int32_t GetLaneCount() override { return 2; }
    // The mutex is recursive, so the thread that holds it can enter again; while another thread
    // holds it this returns false, which the busy test relies on.
    bool TryEnterCore() override { return lock.try_lock(); }
    void LeaveCore() override { lock.unlock(); }
    bool GetLaneView(int lane, plant::LaneView& view) override {
        // Lanes other than 0 and 1 are refused, which is how LaneIdx 2 comes to be answered with
        // code 2 in the request test.
        if (lane < 0 || lane > 1) return false;
        view = {};
        view.currentSetup = 0;
        // Lane 0 gets two names and lane 1 one, so NumSetups is 2 and 1. The second name holds
        // markup characters that have to come back escaped.
        const std::vector<std::wstring> names =
                lane == 0 ? std::vector<std::wstring>{L"Sausage", L"Ham & <Cheese>"}
                          : std::vector<std::wstring>{L"Bacon"};
        for (const std::wstring& name : names) {
            plant::SetupView& setup = view.setups.emplace_back();
            setup.name = name;
            setup.products = {{1, L"P1"}, {2, L"P2"}};
        }
        return true;
    }
    bool GetLaneCurrentSetup(int, int32_t&, int32_t&) override { return false; }
    int32_t GetCurrentProductIds(int, int32_t*, int32_t) override { return 0; }
    // Two pipes on lane 0 and one on lane 1 make the three registrations the tests count with
    // ClientCount.
    int GetLanePipeCount(int lane) override { return lane == 0 ? 2 : lane == 1 ? 1 : 0; }
    bool ResetLanePipe(int lane, unsigned pipe) override {
        // The call is recorded before the pipe is judged, so a refused reset, such as pipe 7,
        // still shows up in Resets().
        std::lock_guard<std::mutex> guard(registry);
        resets.push_back({lane, static_cast<int>(pipe)});
        return pipe < 2;
    }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int lane, LaneFn function, void* context) override {
        std::lock_guard<std::mutex> guard(registry);
        // One callback is kept per lane; adding again for the same lane replaces the earlier one.
        laneCallbacks[lane] = {function, context};
    }
    void RemoveLaneCallback(int lane, LaneFn) override {
        std::lock_guard<std::mutex> guard(registry);
        laneCallbacks.erase(lane);
    }
    ClientCallbackWorker* AddClientCallback(int lane, unsigned pipe, ClientFn function,
                                            int32_t keepAll, void* context) override {
        EXPECT_EQ(keepAll, 1);
        std::lock_guard<std::mutex> guard(registry);
        // The worker is a made-up address, 0x1001 for the first, with no object behind it. It may
        // serve only as the key that RemoveClientCallback gets back, and must not be dereferenced.
        auto* worker = reinterpret_cast<ClientCallbackWorker*>(++nextWorker);
        clients[worker] = {lane, pipe, function, context};
        return worker;
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker* worker) override {
        std::lock_guard<std::mutex> guard(registry);
        // True only while the worker is still registered; after a kRemovedEvent for its pipe,
        // Deliver has already erased it and this gives false.
        return clients.erase(worker) == 1;
    }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    bool AddMachineStateCallback(MachineStateFn function, uint64_t user) override {
        // There is a single slot. Tests take the function from here and call it directly, passing
        // stateUser back as its last argument.
        stateFunction = function;
        stateUser = user;
        return true;
    }
    void RemoveMachineStateCallback(MachineStateFn) override { stateFunction = nullptr; }
    bool GetMachineIdentity(std::wstring& name, std::wstring& serial) override {
        // The markup characters and the ü check both the escaping and the encoding of the machine
        // name in the answer.
        name = L"Line 7 & <Süd>";
        serial = L"SN-0042";
        return true;
    }
    bool SaveImageFile(const ImageInfo&, std::vector<uint8_t>& buffer, size_t& length) override {
        // The buffer only grows and may stay longer than the file, so the caller has to go by
        // length and not by buffer.size().
        if (buffer.size() < imageFile.size()) buffer.resize(imageFile.size());
        std::copy(imageFile.begin(), imageFile.end(), buffer.begin());
        length = imageFile.size();
        return true;
    }

    // Delivers to every registration of lane and pipe, as their workers would.
    void Deliver(int lane, unsigned pipe, int32_t event, ImageInfo* image) {
        // The targets are copied under the registry lock and called after it is released. A
        // callback that adds or removes a registration takes the same non-recursive mutex and
        // would deadlock if it were still held.
        std::vector<Registration> targets;
        {
            std::lock_guard<std::mutex> guard(registry);
            for (auto& [worker, r] : clients)
                if (r.lane == lane && r.pipe == pipe) targets.push_back(r);
            // On removal the entries go before the callbacks run, so a callback that registers
            // anew for this pipe does not have its fresh entry erased.
            if (event == plant::kRemovedEvent)
                std::erase_if(clients, [&](const auto& e) {
                    return e.second.lane == lane && e.second.pipe == pipe;
                });
        }
        for (const Registration& r : targets) r.function(event, image, r.context);
    }
    std::vector<std::pair<int, int>> Resets() {
        std::lock_guard<std::mutex> guard(registry);
        return resets;
    }
    size_t ClientCount() {
        std::lock_guard<std::mutex> guard(registry);
        return clients.size();
    }

    // This is the lock behind TryEnterCore. It is separate from registry, so a test can hold it
    // while registrations and Resets() go on working.
    std::recursive_mutex lock;
    std::mutex registry;
    std::map<ClientCallbackWorker*, Registration> clients;
    std::map<int, std::pair<LaneFn, void*>> laneCallbacks;
    uintptr_t nextWorker = 0x1000;
    MachineStateFn stateFunction = nullptr;
    uint64_t stateUser = 0;
    std::vector<std::pair<int, int>> resets;
    // Stays empty unless a test fills it; SaveImageFile then hands out exactly these bytes.
    std::vector<uint8_t> imageFile;
};

GatewaySettings TestGatewaySettings(bool requireClient = true) {
    const Certificates& c = Certificates::Get();
    GatewaySettings settings;
    // Port 0 lets the system pick a free port, so tests do not collide; clients ask LocalPort()
    // for the real one.
    settings.port = 0;
    settings.address = "127.0.0.1";
    std::string error;
    // The server key is read together with its phrase file, and the reason is printed if that
    // fails.
    EXPECT_TRUE(settings.tls.ReadFiles(c.Path("server.pem"), c.Path("server.key"), c.Path("phrase"),
                                       &error))
            << error;
    settings.tls.clientCaFile = c.Path("ca.pem");
    settings.tls.requireClientCertificate = requireClient;
    return settings;
}

// xmllint's answer to an XPath expression on a message; "<invalid>" when it does not parse.
std::string XPath(const std::string& message, const std::string& expression) {
    // The static folder and counter give each call a file of its own for the whole run. The
    // expression is put between double quotes in a shell command, so it must not contain double
    // quotes itself; the tests use single ones.
    static testsupport::ScratchFolder folder("gwxml");
    static int n = 0;
    const std::string file = (folder / ("m" + std::to_string(++n) + ".xml")).string();
    std::ofstream(file, std::ios::binary) << message;
    FILE* pipe = popen(
            ("xmllint --xpath \"" + expression + "\" '" + file + "' 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    // One trailing newline is dropped, so results compare equal whether or not xmllint ends its
    // output with one.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // Any nonzero exit of xmllint gives "<invalid>", whatever had been printed before.
    return pclose(pipe) == 0 ? out : "<invalid>";
}

// The element names of the children of the message's push, in order.
std::string ChildNames(const std::string& message, const std::string& push) {
    // For a message that does not parse, stoi gets "<invalid>" and throws, which fails the test.
    const int count = std::stoi(XPath(message, "count(/xml/" + push + "/*)"));
    std::string names;
    // XPath positions start at 1. A space follows each name, so the expected strings end in a
    // space as well.
    for (int i = 1; i <= count; ++i)
        names += XPath(message, "name(/xml/" + push + "/*[" + std::to_string(i) + "])") + " ";
    return names;
}

// The core is a member of the fixture while the gateways are locals of the test bodies, so a
// gateway is gone before the core it calls into.
class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Certificates::Get().ok);
        // Tests count trace lines, so those of earlier tests have to go first. The last machine
        // state is not tied to one gateway object either; left over, it could hide the first
        // change a test expects to be pushed.
        testsupport::ClearAll();
        Gateway::ResetLastMachineState();
    }
    std::unique_ptr<Gateway> Start(bool requireClient = true) {
        auto gateway = std::make_unique<Gateway>(core, 2, TestGatewaySettings(requireClient));
        // A nonzero port shows that the gateway is listening before a client is pointed at it.
        EXPECT_NE(gateway->LocalPort(), 0);
        return gateway;
    }
    GatewayCore core;
};

TEST_F(GatewayTest, RequestsAreAnsweredInOrderWithTheirReturnCodes) {
    auto gateway = Start();
    const std::string numSetups = "<xml><GetNumSetupsRequest RequestId=\"7\" LaneIdx=\"0\"/></xml>";
    // Junk before the first request, two requests in one write, one split over three writes.
    XmlClient client(gateway->LocalPort(),
                     {"junk" + numSetups,
                      "<xml><GetSetupNameRequest RequestId=\"a&amp;b\" LaneIdx=\"0\" "
                      "SetupIdx=\"1\"/></xml><xml><GetNumSetupsRequest RequestId=\"8\" "
                      "LaneIdx=\"1a\"/></xml>",
                      "<xml><GetNumSetupsRequest Req", "uestId=\"9\" LaneIdx=\"x\"/>", "</xml>",
                      "<xml><GetNumSetupsRequest LaneIdx=\"0\"/></xml>"
                      "<xml><GetNumSetupsRequest RequestId=\"10\" LaneIdx=\"2\"/></xml>"
                      "<xml><GetSetupNameRequest RequestId=\"11\" LaneIdx=\"0\" "
                      "SetupIdx=\"3\"/></xml>"
                      "<xml><ResetRequest RequestId=\"12\" LaneIdx=\"0\" ProductIdx=\"1\"/></xml>"
                      "<xml><ResetRequest RequestId=\"13\" LaneIdx=\"0\" ProductIdx=\"7\"/></xml>"
                      "<xml><SwitchToSetupRequest RequestId=\"14\" LaneIdx=\"0\" "
                      "SetupIdx=\"1\"/></xml>"
                      "<xml><Bogus RequestId=\"15\"/></xml>"
                      "<xml><GetMachineInfoRequest RequestId=\"16\"/></xml>"},
                     11);
    // Twelve requests went out but eleven answers are expected, because Bogus is only logged. That
    // puts the answer to request 16 right after the one to 14.
    const std::vector<std::string> got = Messages(client.Received());
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0],
              "<xml><GetNumSetupsResponse RequestId=\"7\"><ReturnCode>0</ReturnCode><NumSetups>2"
              "</NumSetups></GetNumSetupsResponse></xml>");
    // The id arrives as a&amp;b, is read as a&b and has to be escaped again in the answer.
    // SetupIdx counts from 0, so 1 is the second name.
    EXPECT_EQ(got[1],
              "<xml><GetSetupNameResponse RequestId=\"a&amp;b\"><ReturnCode>0</ReturnCode>"
              "<SetupName>Ham &amp; &lt;Cheese&gt;</SetupName></GetSetupNameResponse></xml>");
    EXPECT_NE(got[2].find("RequestId=\"8\"><ReturnCode>0</ReturnCode><NumSetups>1<"),
              std::string::npos);  // "1a" is lane 1
    // "x" has no leading digits, unlike "1a", so it is code 1, and the count is -1 because there
    // is none.
    EXPECT_NE(got[3].find("RequestId=\"9\"><ReturnCode>1</ReturnCode><NumSetups>-1<"),
              std::string::npos);
    // LaneIdx 0 is valid here; the missing RequestId alone leads to code 1, and the answer carries
    // an empty id.
    EXPECT_NE(got[4].find("RequestId=\"\"><ReturnCode>1<"), std::string::npos);
    EXPECT_NE(got[5].find("RequestId=\"10\"><ReturnCode>2<"), std::string::npos);
    // SetupIdx 3 is past lane 0's names: code 3, with the SetupName element still there but empty.
    EXPECT_EQ(got[6],
              "<xml><GetSetupNameResponse RequestId=\"11\"><ReturnCode>3</ReturnCode><SetupName>"
              "</SetupName></GetSetupNameResponse></xml>");
    EXPECT_EQ(got[7],
              "<xml><ResetResponse RequestId=\"12\"><ReturnCode>0</ReturnCode></ResetResponse>"
              "</xml>");
    // ProductIdx 7 reaches the core, whose ResetLanePipe returns false for it, and that becomes
    // code 5.
    EXPECT_NE(got[8].find("<ReturnCode>5<"), std::string::npos);
    // Code 0 is expected although this core's SwitchLaneSetup returns false.
    EXPECT_EQ(got[9], "<xml><SwitchToSetupResponse RequestId=\"14\"><ReturnCode>0</ReturnCode>"
                      "</SwitchToSetupResponse></xml>");
    EXPECT_EQ(XPath(got[10], "string(/xml/GetMachineInfoResponse/MachineName)"), "Line 7 & <Süd>");
    EXPECT_EQ(ChildNames(got[10], "GetMachineInfoResponse"),
              "MachineName SerialNo TessaroVersion ");
    EXPECT_EQ(XPath(got[10], "string(/xml/GetMachineInfoResponse/TessaroVersion)"), "4");
    // Both resets reached the core, the refused one included, in the order they were sent.
    EXPECT_EQ(core.Resets(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 7}}));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Gateway: Unknown request 'Bogus'!"));
    EXPECT_TRUE(testsupport::HasTraceContaining("4 bytes before <xml> ignored"));
}

TEST_F(GatewayTest, AHeldCoreLockAnswersBusyAndChangesNothing) {
    auto gateway = Start();
    std::atomic<bool> held{false}, release{false};
    // The lock is held from before the client connects until its three answers are in, so none of
    // the requests can find it free.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> guard(core.lock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    XmlClient client(gateway->LocalPort(),
                     {"<xml><GetNumSetupsRequest RequestId=\"1\" LaneIdx=\"0\"/></xml>"
                      "<xml><GetSetupNameRequest RequestId=\"2\" LaneIdx=\"0\" SetupIdx=\"0\"/>"
                      "</xml><xml><ResetRequest RequestId=\"3\" LaneIdx=\"0\" ProductIdx=\"0\"/>"
                      "</xml>"},
                     3);
    const std::vector<std::string> got = Messages(client.Received());
    release = true;
    holder.join();
    ASSERT_EQ(got.size(), 3u);
    // Code 6 comes with the same fillers as other failures, -1 for the count and an empty name, so
    // the answers keep their shape.
    EXPECT_NE(got[0].find("<ReturnCode>6</ReturnCode><NumSetups>-1<"), std::string::npos);
    EXPECT_NE(got[1].find("<ReturnCode>6</ReturnCode><SetupName></SetupName>"), std::string::npos);
    EXPECT_NE(got[2].find("<ReturnCode>6<"), std::string::npos);
    // A busy reset is dropped and not carried out later: the lock is free again by now and the
    // core has seen no call.
    EXPECT_TRUE(core.Resets().empty());
}

TEST_F(GatewayTest, BadInputIsLoggedOnceAndTheNextClientIsServed) {
    auto gateway = Start();
    const std::string ok = "<xml><GetNumSetupsRequest RequestId=\"5\" LaneIdx=\"1\"/></xml>";
    {
        // 2047 bytes without an end, then a request: the long one is discarded.
        XmlClient client(gateway->LocalPort(), {"<xml>" + std::string(2100, 'a'), ok}, 1);
        // The one answer belongs to the request after the overlong one, so the gateway found its
        // place in the stream again.
        EXPECT_EQ(Messages(client.Received()).size(), 1u);
        EXPECT_EQ(testsupport::CountTraceContaining("without </xml> discarded"), 1);
        // Counting every "Gateway:" line shows that the discarding was logged once and that
        // nothing else was.
        EXPECT_EQ(testsupport::CountTraceContaining("Gateway:"), 1);
    }
    {
        // Gone in the middle of a request: what it sent is not part of the next request.
        XmlClient client(gateway->LocalPort(), {"<xml><GetNumSetupsRequest RequestId=\"6\""}, 0);
        // With 0 messages wanted, the script sends its piece and ends without reading, which
        // closes the connection in mid-request. Waiting for that puts the next client after it.
        client.Finish();
    }
    XmlClient next(gateway->LocalPort(), {ok}, 1);
    const std::vector<std::string> got = Messages(next.Received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("RequestId=\"5\"><ReturnCode>0<"), std::string::npos);
    EXPECT_TRUE(core.Resets().empty());
}

// A peer that connects and never starts its handshake holds up no client: the next one is
// answered within a second while the silent one waits out its handshake time, after which it is closed and
// logged once. The stop ends a handshake under way too.
TEST_F(GatewayTest, ASilentPeerHoldsUpNoClientAndIsClosedAfterItsHandshakeTime) {
    // Must stay well above the one second allowed to the second client; otherwise its quick answer
    // would not prove that it did not wait for the silent peer.
    constexpr int kHandshakeMs = 2000;
    auto gateway = Start();
    gateway->SetHandshakeTime(kHandshakeMs);
    int error = 0;
    // The gateway's wait runs from its accept, which may come before the connect returns here.
    const auto silentSince = std::chrono::steady_clock::now();
    plat::net::Socket silent = plat::net::ConnectTcp("127.0.0.1", gateway->LocalPort(), 5000, &error);
    ASSERT_TRUE(silent.Valid()) << error;
    // If the gateway never closed the connection, recv would fail after ten seconds and not hang
    // the test.
    plat::net::SetTimeouts(silent, 10000);
    const auto start = std::chrono::steady_clock::now();
    XmlClient client(gateway->LocalPort(),
                     {"<xml><GetNumSetupsRequest RequestId=\"1\" LaneIdx=\"0\"/></xml>"}, 1);
    EXPECT_EQ(Messages(client.Received()).size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // No line yet means the second client was served while the silent one was still within its
    // handshake time.
    EXPECT_FALSE(testsupport::HasTraceContaining("did not finish its TLS handshake"));
    char byte;
    // Blocks until the gateway acts. 0 is an orderly close; a timeout would give -1 and fail.
    EXPECT_EQ(recv(silent.Handle(), &byte, 1, 0), 0);  // closed by the gateway
    EXPECT_GE(std::chrono::steady_clock::now() - silentSince, std::chrono::milliseconds(kHandshakeMs));
    EXPECT_EQ(testsupport::CountTraceContaining(
                      "ERROR: SocketServer: A client did not finish its TLS handshake within 2000 "
                      "ms; it is closed."),
              1);
    plat::net::Socket another =
            plat::net::ConnectTcp("127.0.0.1", gateway->LocalPort(), 5000, &error);
    ASSERT_TRUE(another.Valid()) << error;
    // Gives the gateway time to accept the peer, so that the stop below meets a handshake under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into its handshake
    const auto stopping = std::chrono::steady_clock::now();
    gateway.reset();
    // Less than the full handshake time shows that the stop cut the handshake short and did not
    // wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(kHandshakeMs));
    // An orderly close gives 0 and a reset -1; both count as closed here.
    EXPECT_LE(recv(another.Handle(), &byte, 1, 0), 0);
}

TEST_F(GatewayTest, ClientsWithoutTheCasCertificateAreRefusedAndThePhraseNeverLogged) {
    auto gateway = Start();
    const std::string request = "<xml><GetMachineInfoRequest RequestId=\"1\"/></xml>";
    // An empty certificate name makes the client present none, while "stranger" presents one that
    // has to be refused. One message is wanted so that the client goes on to read: with TLS 1.3 a
    // refusal may reach it only then.
    EXPECT_EQ(XmlClient(gateway->LocalPort(), {request}, 1, "").Finish(), 2);
    EXPECT_EQ(XmlClient(gateway->LocalPort(), {request}, 1, "stranger").Finish(), 2);
    // The trace is written on the gateway's side and may come a little after the clients have
    // ended, hence the wait.
    EXPECT_TRUE(WaitUntil(
            [] { return testsupport::CountTraceContaining("SSL_accept returned") >= 2; }));
    // openssl s_client with the CA's client certificate is served.
    const Certificates& c = Certificates::Get();
    testsupport::ScratchFolder folder("gwsclient");
    // The script reads exactly as many bytes as the expected answer has and then kills s_client,
    // which could otherwise keep the connection open. It exits 0 only if the bytes are equal.
    std::ofstream((folder / "drive.py").string())
            << "import subprocess, sys\n"
               "p = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,"
               " stderr=subprocess.DEVNULL)\n"
               "p.stdin.write(b'<xml><GetNumSetupsRequest RequestId=\"7\" LaneIdx=\"0\"/></xml>')\n"
               "p.stdin.flush()\n"
               "want = b'<xml><GetNumSetupsResponse RequestId=\"7\"><ReturnCode>0</ReturnCode>"
               "<NumSetups>2</NumSetups></GetNumSetupsResponse></xml>'\n"
               "got = p.stdout.read(len(want))\n"
               "p.kill(); p.wait()\n"
               "sys.exit(0 if got == want else 1)\n";
    const std::string command = "timeout 60 /usr/bin/python3 '" + (folder / "drive.py").string() +
                                "' openssl s_client -quiet -verify_return_error -CAfile '" +
                                c.Path("ca.pem") + "' -cert '" + c.Path("client.pem") + "' -key '" +
                                c.Path("client.key") +
                                "' -connect 127.0.0.1:" + std::to_string(gateway->LocalPort());
    // A wrong answer gives exit 1 and a hang is ended by timeout, so 0 means the exact answer
    // came.
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The trace was cleared in SetUp, before the gateway was started, so these lines cover the
    // loading of the key as well as the refused handshakes.
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("Secret-Phrase"), std::string::npos) << line;
}

std::unique_ptr<ImageInfo> MakeImage() {
    auto image = std::make_unique<ImageInfo>();
    // Ten products with three rejects are pushed as Passes 7.
    image->productCount = 10;
    image->rejectCount = 3;
    // The third value, 2, is not the day: the push is expected to show Day 5, which is the fourth.
    image->processingTime = {2024, 3, 2, 5, 14, 7, 8, 9};
    return image;
}

TEST_F(GatewayTest, PushesCarryTheirChildrenInOrder) {
    auto gateway = Start();
    core.imageFile.resize(3000);
    // The bytes run 1, 8, 15 and so on, cut to eight bits. As 7 is odd they pass through all 256
    // values, zero included, so text handling of the file would show.
    for (size_t i = 0; i < core.imageFile.size(); ++i) core.imageFile[i] = uint8_t(i * 7 + 1);
    // Seven pushes are wanted: two images, a reset, a setup change and three machine states.
    XmlClient client(gateway->LocalPort(), {}, 7);
    // Nothing is sent by the client, so the test has to wait for the connection before the first
    // push, or that push could miss it.
    ASSERT_TRUE(WaitUntil([&] { return gateway->IsClientConnected(); }));

    auto plain = MakeImage();
    core.Deliver(0, 1, plant::kImageEvent, plain.get());
    auto full = MakeImage();
    full->barcode = L"4711\u00e4&";
    full->rejected = true;
    auto* result = new ResultInfo;
    result->AddRef();
    result->name = L"Fat";
    result->unit = L"%";
    result->value = 0.1;
    full->AddResultInfo(result);
    // Switched on only after the first image, so that one has no KQFFile and the second has.
    gateway->SetSendImages(true);
    core.Deliver(1, 0, plant::kImageEvent, full.get());
    auto test = MakeImage();
    test->testImage = true;
    core.Deliver(0, 0, plant::kImageEvent, test.get());  // not pushed
    // The end of a batch is pushed as Reset with the lane and product, here 0 and 0.
    core.Deliver(0, 0, plant::kBatchEndEvent, nullptr);
    {
        // Both pipes of lane 0 go away, which leaves lane 1's as the only registration. The
        // kLaneBuilt call then has to register lane 0's two again and push the new setup name.
        auto [function, context] = core.laneCallbacks.at(0);
        core.Deliver(0, 0, plant::kRemovedEvent, nullptr);
        core.Deliver(0, 1, plant::kRemovedEvent, nullptr);
        EXPECT_EQ(core.ClientCount(), 1u);
        function(plant::kLaneBuilt, L"A&B<C", context);
        EXPECT_EQ(core.ClientCount(), 3u);  // the new pipes are registered again
    }
    // The machine state: the first push is the first change from all false, 0, Idle.
    auto state = core.stateFunction;
    ASSERT_NE(state, nullptr);
    // Five calls, three pushes. This one equals the starting state in all pushed values, and the
    // third differs from the second only in a trailing flag that is not part of the push; neither
    // sends anything.
    state(false, false, false, false, false, 0, 0, true, true, true, core.stateUser);
    state(true, false, false, true, false, 0, 1, false, false, false, core.stateUser);
    state(true, false, false, true, false, 0, 1, true, false, false, core.stateUser);
    state(true, true, false, true, false, 17, 9, false, false, false, core.stateUser);
    state(false, false, false, false, false, 0, 0, false, false, false, core.stateUser);
    const std::vector<std::string> got = Messages(client.Received());
    ASSERT_EQ(got.size(), 7u);

    EXPECT_EQ(ChildNames(got[0], "Imagedata"),
              "LaneIdx ProductIdx Passes Rejects Throughput IsReject ");
    EXPECT_EQ(XPath(got[0], "concat(/xml/Imagedata/@Year,'-',/xml/Imagedata/@Month,'-',"
                            "/xml/Imagedata/@Day,' ',/xml/Imagedata/@Hour,':',"
                            "/xml/Imagedata/@Minute,':',/xml/Imagedata/@Second,'.',"
                            "/xml/Imagedata/@Milliseconds,' ',/xml/Imagedata/ProductIdx,' ',"
                            "/xml/Imagedata/Passes,' ',/xml/Imagedata/IsReject)"),
              "2024-3-5 14:7:8.9 1 7 false");
    EXPECT_EQ(
            ChildNames(got[1], "Imagedata"),
            "LaneIdx ProductIdx Passes Rejects Throughput Barcode IsReject Measurements KQFFile ");
    EXPECT_EQ(XPath(got[1], "string(/xml/Imagedata/Barcode)"), "4711\u00e4&");
    // 0.1 is written with 17 significant digits, enough to read back the same double.
    EXPECT_EQ(XPath(got[1], "concat(/xml/Imagedata/Measurements/Measurement/Name,'|',"
                            "/xml/Imagedata/Measurements/Measurement/Value,'|',"
                            "/xml/Imagedata/Measurements/Measurement/Unit)"),
              "Fat|0.10000000000000001|%");
    EXPECT_EQ(DecodeBase64(XPath(got[1], "string(/xml/Imagedata/KQFFile)")),
              std::string(core.imageFile.begin(), core.imageFile.end()));
    EXPECT_EQ(
            XPath(got[2], "concat(name(/xml/*),' ',/xml/Reset/LaneIdx,' ',/xml/Reset/ProductIdx)"),
            "Reset 0 0");
    EXPECT_EQ(XPath(got[3], "string(/xml/SetupChange/NewSetupName)"), "A&B<C");
    // XPath gives the name unescaped, so the raw text is looked at too.
    EXPECT_NE(got[3].find("A&amp;B&lt;C"), std::string::npos);
    EXPECT_EQ(ChildNames(got[4], "MachineState"),
              "ConveyorRunning XRayOn Warmup Processing Calibrating ErrorCode PackMLState ");
    EXPECT_EQ(XPath(got[4], "concat(/xml/MachineState/ConveyorRunning,' ',"
                            "/xml/MachineState/Processing,' ',/xml/MachineState/PackMLState)"),
              "true true Execute");
    EXPECT_EQ(XPath(got[5], "concat(/xml/MachineState/XRayOn,' ',/xml/MachineState/ErrorCode,' ',"
                            "/xml/MachineState/PackMLState)"),
              "true 17 ???");
    EXPECT_EQ(XPath(got[6], "string(/xml/MachineState/PackMLState)"), "Idle");
}

TEST_F(GatewayTest, PushesFromManyThreadsArriveWholeDuringRequests) {
    auto gateway = Start();
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::string> requests(20, "<xml><GetNumSetupsRequest RequestId=\"r\" "
                                          "LaneIdx=\"0\"/></xml>");
    // 8 threads with 25 pushes each and 20 answers make 220 messages on one connection.
    XmlClient client(gateway->LocalPort(), requests, kThreads * kEach + 20);
    ASSERT_TRUE(WaitUntil([&] { return gateway->IsClientConnected(); }));
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&, t] {
            auto image = MakeImage();
            // Each thread fills its barcode with a letter of its own, so bytes of another thread's
            // push inside it would be noticed.
            image->barcode = std::wstring(120, wchar_t(L'a' + t));
            // Even threads deliver on lane 0 and odd ones on lane 1, so four threads at a time
            // share one registration. The callback runs on the pushing thread.
            for (int n = 0; n < kEach; ++n) core.Deliver(t % 2, 0, plant::kImageEvent, image.get());
        });
    for (std::thread& pusher : pushers) pusher.join();
    const std::vector<std::string> got = Messages(client.Received());
    ASSERT_EQ(got.size(), size_t(kThreads * kEach + 20));
    int pushes = 0;
    for (const std::string& message : got) {
        if (message.find("<Imagedata") == std::string::npos) continue;
        ++pushes;
        const size_t barcode = message.find("<Barcode>");
        ASSERT_NE(barcode, std::string::npos);
        const char letter = message[barcode + 9];
        // The 9 skips "<Barcode>". The 121 characters taken are the 120 equal letters and the "<"
        // of the closing tag, so a cut or mixed push fails.
        EXPECT_EQ(message.substr(barcode + 9, 121), std::string(120, letter) + "<");
    }
    EXPECT_EQ(pushes, kThreads * kEach);
}

TEST_F(GatewayTest, ShutdownRemovesEveryRegistrationAndABusyPortIsReported) {
    {
        auto gateway = Start();
        EXPECT_EQ(core.ClientCount(), 3u);
        EXPECT_EQ(core.laneCallbacks.size(), 2u);
        // Lane 1's pipe went away by itself before the end.
        core.Deliver(1, 0, plant::kRemovedEvent, nullptr);
        GatewaySettings busy = TestGatewaySettings();
        busy.port = gateway->LocalPort();
        // The second gateway gets a core of its own, so its registrations do not mix with those
        // counted on the first.
        GatewayCore other;
        Gateway second(other, 2, std::move(busy));
        EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Gateway: Cannot listen to port " +
                                                    std::to_string(gateway->LocalPort()) + "."));
        const auto events = testsupport::Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, 288);
    }
    // The gateway was destroyed at the end of the block. Lane 1's worker was already gone by then,
    // so the clean-up has to cope with a registration that no longer exists.
    EXPECT_EQ(core.ClientCount(), 0u);
    EXPECT_TRUE(core.laneCallbacks.empty());
    EXPECT_EQ(core.stateFunction, nullptr);
}

}  // namespace
