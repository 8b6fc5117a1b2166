// The EtherNet/IP server on the program's adapter library, asked by an independent scanner
// (npm st-ethernet-ip): identity, assemblies, machine data and the explicit-message services,
// with a core of plain answers behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/ProcessStatics.h"
#include "platform/eip/tests/NodePeer.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/EipServer.h"
#include "tessaro/plant/EtIpAdapter.h"

using eiptest::NodePeer;

namespace {

// Four lanes, each on setup 0 (id 11, 25 products 100..124) of two; setup 1 is id 12 with one
// product. Records resets and partition texts; keeps the machine-state callback.
class ServerCore : public PlantCore {
public:
    int32_t GetLaneCount() override { return 4; }
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    // The view is reset before it is filled, so nothing the caller left in it survives. The setup
    // names serve the attribute requests: one has characters beyond ASCII, the other is longer
    // than the 60 bytes an answer carries.
    bool GetLaneView(int lane, plant::LaneView& view) override {
        if (lane < 0 || lane >= 4) return false;
        view = plant::LaneView{};
        view.currentSetup = 0;
        plant::SetupView first{11, L"Größe \u20ac", 0, L"", {}};
        for (int32_t i = 0; i < 25; ++i) first.products.push_back({100 + i, L"P"});
        view.setups.push_back(first);
        view.setups.push_back(plant::SetupView{12, std::wstring(70, L'N'), 0, L"", {{300, L"Q"}}});
        return true;
    }
    // For a lane out of range the index is -1 and the result false, but the id is set to 11 all
    // the same; only the result tells whether it counts.
    bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& id) override {
        index = lane >= 0 && lane < 4 ? 0 : -1;
        id = 11;
        return index == 0;
    }
    // Writes at most capacity ids but returns the full 25, so a caller with a smaller buffer
    // learns how many there are and must not take the result as the number written.
    int32_t GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) override {
        if (lane < 0 || lane >= 4) return 0;
        for (int32_t i = 0; i < 25 && i < capacity; ++i) ids[i] = 100 + i;
        return 25;
    }
    int GetLanePipeCount(int) override { return pipes; }
    // This and the other recording calls take the lock, because the server may call from a thread
    // other than the test's. Tests that read the lists while a server is alive can hold it too.
    bool ResetLanePipe(int lane, unsigned pipe) override {
        std::lock_guard<std::mutex> guard(lock);
        resets.emplace_back(lane, pipe);
        return true;
    }
    // Refuses, so a setup switch cannot succeed by this way. The message test expects it as a
    // window message to FrameWnd instead.
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int lane, const char* text) override {
        std::lock_guard<std::mutex> guard(lock);
        partitions.emplace_back(lane, text);
    }
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    // A stand-in worker per registration; the test calls its client itself.
    ClientCallbackWorker* AddClientCallback(int lane, unsigned pipe, ClientFn fn, int32_t,
                                            void* context) override {
        std::lock_guard<std::mutex> guard(lock);
        registered.emplace_back(lane, pipe);
        clients.emplace_back(fn, context);
        // The pointer is only a distinct non-null token, 0x1001 for the first registration, and
        // must not be dereferenced.
        return reinterpret_cast<ClientCallbackWorker*>(uintptr_t(0x1000) + registered.size());
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return true; }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 3; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    // Keeps the function together with the server's own argument; a test that calls it has to pass
    // that argument back.
    bool AddMachineStateCallback(MachineStateFn fn, uint64_t u) override {
        state = fn;
        user = u;
        return true;
    }
    void RemoveMachineStateCallback(MachineStateFn) override { state = nullptr; }
    // Only the result matters here: the two strings are left as the caller passed them.
    bool GetMachineIdentity(std::wstring&, std::wstring&) override { return machine; }

    bool machine = true;
    // With 0 pipes the server has none to register an image callback on, so a test that wants
    // callbacks sets this before Start.
    int pipes = 0;
    std::mutex lock;
    std::vector<std::pair<int, unsigned>> registered;
    std::vector<std::pair<ClientFn, void*>> clients;
    std::vector<std::pair<int, unsigned>> resets;
    // The text is stored as a string copy, so the record does not depend on the caller's buffer
    // after the call.
    std::vector<std::pair<int, std::string>> partitions;
    MachineStateFn state = nullptr;
    uint64_t user = 0;
};

// The main window's side of a setup switch.
class FrameWnd : public CWnd {
public:
    bool Make() {
        if (!Create(L"frame", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 1)) return false;
        // A registered message gets its number from its name, so the window receives whatever is
        // posted under the same name. The lane comes in the first parameter and the setup index in
        // the second.
        MapMessage(RegisterWindowMessage(kTessaroInternMessageName),
                   [this](WPARAM lane, LPARAM setup) -> LRESULT {
                       switches.push_back({int(lane), int(setup)});
                       return 1;
                   });
        return true;
    }
    std::vector<std::pair<int, int>> switches;
};

// Gives the four bytes in memory order, which is little-endian here as on the wire: 7 becomes
// 07000000.
std::string U32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return eiptest::Hex(std::vector<uint8_t>(b, b + 4));
}

// Gives the bare characters, with neither length nor terminator; requests put the length in front
// with U32.
std::string Text(const std::string& s) {
    return eiptest::Hex(std::vector<uint8_t>(s.begin(), s.end()));
}

class EipServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing scanner shows as
        // this message and not as a row of failed reads.
        ASSERT_TRUE(eiptest::PeerInstalled())
                << "the scanner is not installed: run scripts/install-deps";
        testsupport::ClearAll();
        folder_ = dir_.SystemPath() + L"\\";
        const std::wstring path = folder_ + L"tessaro.ini";
        IniFile* ini = GetIniManager()->OpenFile(path);
        ASSERT_NE(ini, nullptr);
        // The server listens on the loopback address only. Port 0 lets the system choose a free
        // port, so runs side by side do not collide. The file has to be written before a server is
        // built on the folder.
        ini->WriteString(L"EIPServer", L"IP-Address", L"127.0.0.1", true);
        ini->WriteString(L"EIPServer", L"EncapsulationPort", L"0", true);
        ini->WriteString(L"EIPServer", L"IOPort", L"0", true);
        ini->WriteFile();
        GetIniManager()->ReleaseFile(path);
    }
    // Asks a fresh adapter object for the ports in use. The configured port is 0, so the real one
    // exists only once the server runs: call this after Start.
    uint16_t Port() {
        EtIpAdapterPyramid probe;
        uint16_t encapsulation = 0, io = 0;
        probe.GetPorts(encapsulation, io);
        return encapsulation;
    }
    testsupport::ScratchFolder dir_;
    std::wstring folder_;
    // A member of the fixture, so it outlives the servers, which the tests create as locals and
    // which keep using it.
    ServerCore core_;
};

}  // namespace

TEST_F(EipServerTest, TheScannerReadsIdentityAssembliesAndMachineData) {
    // Six lanes are asked for and four remain. The warning is expected before Start, so the limit
    // is applied during construction.
    EipServer server(core_, std::make_shared<EipTessaroInfoFacade>(core_), 6, false, folder_);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: EthernetIP Server: Number of lanes is 6, but more than 4 lanes are not "
            "supported!"));
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.GetLaneCount(), 4);
    ASSERT_NE(core_.state, nullptr);
    // Conveyor running, X-rays on, PackML state 1, error 0.
    core_.state(true, true, false, false, false, 0, 1, false, false, false, core_.user);
    NodePeer peer({"explicit", "127.0.0.1", std::to_string(Port()), "101", "102", "103", "104",
                   "111", "112", "113", "114", "106"});
    ASSERT_TRUE(peer.Running());
    // The scanner answers with one line for all requests. It is searched for an error first, so
    // that a failed connection is reported as such and not as a missing assembly.
    const std::string line = peer.ReadLine();
    ASSERT_EQ(line.find("error"), std::string::npos) << line;
    // Vendor 0x34, type 43, code 2, revision 1.2, status 0, serial 1, "Norvo Veska".
    EXPECT_NE(line.find("\"identity\":{\"status\":0,\"data\":\"34002b00020001020000010000000b"
                        "4e6f72766f205665736b61\"}"),
              std::string::npos)
            << line;
    // Each lane's first product at the start: setup 11, product 100, batch 3, counter 1, then
    // the initial values; 227 bytes.
    const std::string first = "0b0064000300" + std::string(24, '0') + "02" + "000080bf" +
                              "00000000" + "ffffffff" + "00000000";
    // The expected start decodes as 11, 100 and 3 in 16 bits each, twelve zero bytes for the three
    // counts, 02 for counter 1 above a clear reject bit, -1.0 as 000080bf, a sum of 0, a count of
    // -1 and a text length of 0.
    for (int i = 101; i <= 104; ++i) {
        const std::string key = "\"" + std::to_string(i) + "\":{\"status\":0,\"data\":\"" + first;
        const size_t at = line.find(key);
        ASSERT_NE(at, std::string::npos) << i << " " << line;
        // Measures from the first hex digit of the data to the closing quote. Two digits per byte
        // make 454 for the 227 bytes, so the record's length is checked without spelling out its
        // tail.
        EXPECT_EQ(line.find('"', at + key.size()) - (at + key.size() - first.size()), 227u * 2);
    }
    for (int i = 111; i <= 114; ++i)
        EXPECT_NE(line.find("\"" + std::to_string(i) + "\":{\"status\":0,\"data\":\"ae0000\"}"),
                  std::string::npos)
                << i;
    EXPECT_NE(line.find("\"106\":{\"status\":0,\"data\":\"010003\"}"), std::string::npos) << line;
}

TEST_F(EipServerTest, ExplicitMessagesAnswerEachServiceAndRefuseBadRequests) {
    // The user interface has to be running before the frame window is created; the accepted setup
    // switch is delivered to that window.
    ui::test::Start();
    FrameWnd frame;
    ASSERT_TRUE(frame.Make());
    EipServer server(core_, std::make_shared<EipTessaroInfoFacade>(core_), 4, false, folder_);
    ASSERT_TRUE(server.Start());
    // One request and its expected answer. The status is what the scanner reports in decimal, so
    // 0x13 is compared as 19.
    struct Case {
        std::string request;  // class:service:data, service in decimal (0x52 is 82)
        int status;
        std::string data;  // hex; "*" any
    };
    // Expected list of all product ids: for each lane its number, its 25 ids and an end mark of
    // all ones. That is 27 values or 108 bytes a lane, 432 in all.
    std::string ids;
    for (uint32_t lane = 0; lane < 4; ++lane) {
        ids += U32(lane);
        for (uint32_t i = 0; i < 25; ++i) ids += U32(100 + i);
        ids += U32(0xFFFFFFFF);
    }
    // Setup 11 with its name in Windows-1252: seven bytes, then 53 zero bytes to fill the field of
    // 60. The literal is split after \xdf because the following 'e' is a hex digit and would be
    // read as part of the escape.
    std::string attributes = "0b00" + U32(7) +
                             Text("Gr\xf6\xdf"
                                  "e \x80") +
                             std::string(2 * 53, '0');
    // The name of 70 letters is cut to 60, which fills the field, so no zero bytes follow.
    std::string longName = "0c00" + U32(60) + Text(std::string(60, 'N'));
    // The answers are matched by position, so the order here is the order sent. A partition
    // request is lane, length and text: at least 8 bytes, else 0x13, and at most 68, else 0x15.
    // Length 61 with 60 characters is exactly 68 bytes, so it passes the size check and is refused
    // with 3 for the mismatch.
    const std::vector<Case> cases = {
            {"1302:82:00", 5, ""},  // the library refuses a class nobody registered
            {"1303:88:", 8, ""},
            {"1303:82:", 0x13, ""},
            {"1303:82:0000", 0x15, ""},
            {"1303:82:00", 0, "0200"},
            {"1303:82:09", 3, ""},
            {"1303:83:0000", 0, attributes},
            {"1303:83:0001", 0, longName},
            {"1303:83:0005", 3, "*"},
            {"1303:83:00", 0x13, ""},
            {"1303:84:00006400", 3, ""},  // no batch of product 100 has ended yet
            {"1303:84:000064", 0x13, ""},
            {"1303:85:00000000", 0x13, "01"},
            {"1303:85:" + U32(0) + U32(12), 0, "00"},
            {"1303:85:" + U32(0) + U32(99), 3, "01"},  // no such setup
            {"1303:85:" + U32(7) + U32(12), 3, "01"},  // no such lane
            {"1303:86:", 0, ids},
            {"1303:86:00", 3, ""},
            {"1303:87:" + U32(0) + U32(3) + Text("ABC"), 0, "00"},
            {"1303:87:" + U32(1) + U32(61) + Text(std::string(60, 'x')), 3, "01"},  // 60 taken
            {"1303:87:" + U32(2) + U32(0), 0, "00"},
            {"1303:87:" + U32(0) + U32(3) + "410042", 3, "01"},  // a NUL inside
            {"1303:87:" + U32(4) + U32(1) + Text("Z"), 3, "01"},
            {"1303:87:00000000000000", 0x13, "01"},
            {"1303:87:" + U32(0) + U32(61) + Text(std::string(61, 'y')), 0x15, "01"},
    };
    std::vector<std::string> args = {"ucmm", "127.0.0.1", std::to_string(Port())};
    for (const Case& c : cases) args.push_back(c.request);
    NodePeer peer(args);
    ASSERT_TRUE(peer.Running());
    const std::string line = peer.ReadLine();
    ASSERT_EQ(line.find("error"), std::string::npos) << line;
    size_t at = 0;
    for (const Case& c : cases) {
        // Each search starts where the previous entry ended, so answers are taken in turn and a
        // missing one fails at its own request.
        at = line.find("{\"status\":", at);
        ASSERT_NE(at, std::string::npos) << c.request;
        const size_t end = line.find('}', at);
        const std::string entry = line.substr(at, end - at + 1);
        at = end;
        // A match at position 0 means the entry begins with this text. The comma after the number
        // keeps status 2 from matching 21.
        EXPECT_EQ(entry.rfind("{\"status\":" + std::to_string(c.status) + ",", 0), 0u)
                << c.request << " " << entry;
        if (c.data != "*") {
            // Compares everything from the data key to the closing brace, so extra bytes at the
            // end of an answer fail too.
            EXPECT_EQ(entry.substr(entry.find("\"data\":")), "\"data\":\"" + c.data + "\"}")
                    << c.request;
        }
    }
    // The accepted switch posts the setup's index, not its id.
    testsupport::WaitUntil(
            [&] {
                // The posted message reaches the window only while this thread pumps its queue, so
                // the wait has to pump on each try. If the message never comes, the comparison
                // after the wait reports it.
                ui::PumpUntilIdle();
                return !frame.switches.empty();
            },
            std::chrono::seconds(10));
    // The request named id 12, which is index 1 of lane 0. A single entry also shows that the
    // requests with an unknown setup or lane posted nothing.
    EXPECT_EQ(frame.switches, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: Partition id for laneIdx 0 set to 'ABC'"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: EthernetIP Stack: Partition ID wrong string length (60/61)"));
    std::lock_guard<std::mutex> guard(core_.lock);
    // Just the two accepted texts reach the core, and the empty one for lane 2 is among them:
    // length 0 is a valid request that sets an empty text.
    EXPECT_EQ(core_.partitions, (std::vector<std::pair<int, std::string>>{{0, "ABC"}, {2, ""}}));
    frame.DestroyWindow();
}

TEST_F(EipServerTest, WithoutAMachineOrLanesTheServerDoesNotStart) {
    core_.machine = false;
    EipServer none(core_, std::make_shared<EipTessaroInfoFacade>(core_), 4, false, folder_);
    // Construction succeeds without a machine; it is Start that refuses.
    EXPECT_FALSE(none.Start());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Server: Error: could not connect to the machine!"));
    // The machine is back, so the next refusal can only come from the lane count of 0.
    core_.machine = true;
    EipServer empty(core_, std::make_shared<EipTessaroInfoFacade>(core_), 0, true, folder_);
    EXPECT_FALSE(empty.Start());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: EthernetIP Server: No Lanes configured! Shutting down EI/P-Server!"));
    EipServer gv(core_, std::make_shared<EipTessaroInfoFacade>(core_), 3, true, folder_);
    // Three lanes become two without a call of Start, so the GV limit too is applied during
    // construction.
    EXPECT_EQ(gv.GetLaneCount(), 2);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: EthernetIP Server: On GV machines, more than two lanes are not supported!"));
}

// Image callbacks on the pipes of the current setup's products, at most 25 per lane; a batch
// end by product id on a packaging machine, by lane alone on a GV machine.
TEST_F(EipServerTest, CallbacksFollowTheProductsAndBatchEndsFindTheirPipe) {
    // More pipes than products: 30 against the 25 of the current setup, so the number registered
    // shows which of the two limits applies.
    core_.pipes = 30;
    {
        EipServer server(core_, std::make_shared<EipTessaroInfoFacade>(core_), 1, false, folder_);
        ASSERT_TRUE(server.Start());
        // Declared after the server, so the lock is released before the server's destructor runs
        // and may call the core.
        std::lock_guard<std::mutex> guard(core_.lock);
        ASSERT_EQ(core_.registered.size(), 25u);
        EXPECT_EQ(core_.registered.back(), (std::pair<int, unsigned>{0, 24}));
    }
    core_.pipes = 0;
    EipServer packaging(core_, std::make_shared<EipTessaroInfoFacade>(core_), 2, false, folder_);
    ASSERT_TRUE(packaging.Start());
    // ResetBatch takes the product id first and the lane second, the reverse of GetBatchResults.
    // The last argument is the server, passed as context to a static function.
    EXPECT_FALSE(EipServer::ResetBatch(999, 0, &packaging));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: EthernetIP Server: Could not perform batch reset on laneIdx 0, product id 999 "
            "not found!"));
    // The product's position in the lane's current setup picks the pipe: ids start at 100, so 103
    // is pipe 3.
    EXPECT_TRUE(EipServer::ResetBatch(103, 1, &packaging));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Server: Batch Reset performed, laneIdx: 1, productId: 103"));
    EipServer gv(core_, std::make_shared<EipTessaroInfoFacade>(core_), 2, true, folder_);
    // The same id 999 that the packaging server refused is accepted here, as a GV lane has the one
    // pipe 0 whatever the product.
    EXPECT_TRUE(EipServer::ResetBatch(999, 1, &gv));
    std::lock_guard<std::mutex> guard(core_.lock);
    // Two entries for three calls: the refused reset must not have reached the core.
    EXPECT_EQ(core_.resets, (std::vector<std::pair<int, unsigned>>{{1, 3}, {1, 0}}));
}

// A pipe that goes is reset first and then removed: its batch ends once, and the kept result
// is the batch's, not an empty one.
TEST_F(EipServerTest, ARemovedPipesBatchEndsOnce) {
    core_.pipes = 1;
    for (bool gv : {false, true}) {
        // The core is shared by both rounds. Without this the first entry would still be the
        // client of the previous round's server, which is destroyed by then.
        core_.clients.clear();
        EipServer server(core_, std::make_shared<EipTessaroInfoFacade>(core_), 1, gv, folder_);
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(core_.clients.size(), 1u);
        // Copies the function and its context, then calls them on this thread in place of the
        // worker that the core would provide.
        const auto [client, context] = core_.clients[0];
        ImageInfo image;
        image.productCount = 4;
        client(plant::kImageEvent, &image, context);
        client(plant::kBatchEndEvent, nullptr, context);
        // If the removal ended the batch a second time, the result kept would be that of a batch
        // without images and the throughput below would be 0 instead of 4.
        client(plant::kRemovedEvent, nullptr, context);
        const uint8_t* result = EipServer::GetBatchResults(0, 100, &server);
        ASSERT_NE(result, nullptr) << gv;
        int32_t throughput;
        // The field lies two bytes earlier in a GV result, which has no product id. Offset 14 is
        // not a multiple of 4, hence the copy instead of a cast.
        std::memcpy(&throughput, result + (gv ? 12 : 14), 4);
        EXPECT_EQ(throughput, 4) << gv;
    }
}
