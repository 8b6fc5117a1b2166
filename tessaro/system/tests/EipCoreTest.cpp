// The core's EtherNet/IP server against an independent scanner (npm st-ethernet-ip): the
// sample machine's lane data per image over a class-1 connection, a batch ended from the
// output assembly, and two GV lanes with their partition texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "platform/eip/tests/NodePeer.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/EtIpAdapter.h"
#include "tessaro/plant/PlantCore.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using eiptest::NodePeer;
using systest::CoreTest;
using systest::LaneSpec;

namespace {

constexpr char kEipSection[] =
        "[EIPServer]\nEIPServerEnabled=1\nIP-Address=127.0.0.1\nEncapsulationPort=0\nIOPort=0\n";

uint16_t EncapsulationPort() {
    EtIpAdapterPyramid probe;
    uint16_t encapsulation = 0, io = 0;
    probe.GetPorts(encapsulation, io);
    return encapsulation;
}

uint16_t IoPort() {
    EtIpAdapterPyramid probe;
    uint16_t encapsulation = 0, io = 0;
    probe.GetPorts(encapsulation, io);
    return io;
}

std::string U32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return eiptest::Hex(std::vector<uint8_t>(b, b + 4));
}

// The data of entry `key` ("101" or the n-th request) in a peer's JSON line, "" when missing.
std::string DataOf(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const size_t start = line.find("\"data\":\"", at);
    if (start == std::string::npos) return {};
    const size_t end = line.find('"', start + 8);
    return line.substr(start + 8, end - start - 8);
}

// Asks again until `accept` takes an answer, for what the core's workers deliver later.
template <class Accept>
std::string AskUntil(const std::vector<std::string>& args, Accept accept, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string line;
    do {
        NodePeer peer(args);
        line = peer.ReadLine();
        if (accept(line)) return line;
    } while (std::chrono::steady_clock::now() < end);
    return line;
}

class EipCoreTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(eiptest::PeerInstalled())
                << "the scanner is not installed: run scripts/install-deps";
        testsupport::ClearAll();
    }
    // The sample configuration with its EtherNet/IP server on a loopback port of its own.
    void CopySample() {
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::filesystem::copy(std::filesystem::path(source) / "samples" / "config", dir_,
                              std::filesystem::copy_options::recursive);
        const std::filesystem::path ini = dir_ / "Tessaro.ini";
        std::ifstream in(ini, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        ASSERT_GE(bytes.size(), 2u);
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
        const std::u16string off =
                u"EIPServerEnabled=0\r\nIP-Address=0.0.0.0\r\nEipServerVerbose=0";
        const size_t at = text.find(off);
        ASSERT_NE(at, std::u16string::npos);
        text.replace(at, off.size(),
                     u"EIPServerEnabled=1\r\nIP-Address=127.0.0.1\r\nEncapsulationPort=0\r\n"
                     u"IOPort=0\r\nEipServerVerbose=1");
        std::ofstream out(ini, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), 2);
        out.write(reinterpret_cast<const char*>(text.data()),
                  static_cast<std::streamsize>(text.size() * 2));
    }
    void Push(Tessaro& core, int lane) {
        ImageInfo* image = TakeImage(core);
        core.GetLanes()[static_cast<size_t>(lane)]->GetFIFO().Put(image);
        image->Release();
    }
};

}  // namespace

// Every image's lane data reaches the scanner; [id, 0, 1] held for 50 intervals ends one batch,
// whose result is then served; a scanner that vanishes times out and ends nothing.
TEST_F(EipCoreTest, TheSampleMachinesLaneDataFollowEveryImageAndItsOutputEndsOneBatch) {
    CopySample();
    Tessaro tessaro(Folder());
    PlantCore& core = tessaro;
    plant::LaneView view;
    ASSERT_TRUE(core.GetLaneView(0, view));
    ASSERT_GE(view.currentSetup, 0);
    const plant::SetupView& setup = view.setups[static_cast<size_t>(view.currentSetup)];
    ASSERT_FALSE(setup.products.empty());
    const int32_t productId = setup.products[0].uniqueId;
    ASSERT_NE(EncapsulationPort(), 0);

    const int rpi = 20;
    NodePeer scanner({"io", "127.0.0.1", "127.0.0.2", std::to_string(EncapsulationPort()),
                      std::to_string(IoPort()), "101", "227", "111", "3", std::to_string(rpi)});
    ASSERT_TRUE(scanner.Running());
    ASSERT_FALSE(scanner.WaitFor("connected").empty());
    // The update counter (flags bits 1-3, byte 18) counts the images of the batch.
    auto counter = [](const std::string& input) {
        return std::stoi(input.substr(6 + 36, 2), nullptr, 16) >> 1;
    };
    for (int image = 1; image <= 3; ++image) {
        Push(tessaro, 0);
        std::string line;
        do {
            line = scanner.ReadLine();
        } while (!line.empty() && (line.rfind("input ", 0) != 0 || counter(line) != image + 1));
        ASSERT_FALSE(line.empty()) << "image " << image;
        EXPECT_EQ(line.size(), 6u + 227 * 2);
        EXPECT_EQ(line.substr(6 + 4, 4),
                  eiptest::Hex({uint8_t(productId), uint8_t(productId >> 8)}));
    }

    scanner.WriteLine("out " + eiptest::Hex({uint8_t(productId), 0, 1}));
    // The fresh record of the next batch: counter 1.
    std::string line;
    do {
        line = scanner.ReadLine();
    } while (!line.empty() && (line.rfind("input ", 0) != 0 || counter(line) != 1));
    ASSERT_FALSE(line.empty());
    // Traced just after the reset that made the fresh record; then no second one meanwhile.
    EXPECT_TRUE(testsupport::Eventually(
            [] {
                return testsupport::HasTraceContaining("EthernetIP Server: Batch Reset performed");
            },
            "the trace of the batch reset"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * rpi));  // 50 repeats of the bytes
    EXPECT_EQ(testsupport::CountTraceContaining("EthernetIP Server: Batch Reset performed"), 1u);

    // The ended batch's result: 22 bytes of the product, three images counted.
    NodePeer ask({"ucmm", "127.0.0.1", std::to_string(EncapsulationPort()),
                  "1303:84:" + eiptest::Hex({0, 0, uint8_t(productId), uint8_t(productId >> 8)})});
    const std::string answer = ask.ReadLine();
    ASSERT_NE(answer.find("{\"status\":0,"), std::string::npos) << answer;
    const std::string result = DataOf(answer, "status");
    ASSERT_EQ(result.size(), 44u) << answer;
    EXPECT_EQ(result.substr(4, 4), eiptest::Hex({uint8_t(productId), uint8_t(productId >> 8)}));

    scanner.Kill();
    EXPECT_TRUE(testsupport::HasTraceContaining("EthernetIP Stack: CONNECTION_ESTABLISHED!"));
    EXPECT_TRUE(testsupport::Eventually(
            [] {
                return testsupport::HasTraceContaining("EthernetIP Stack: CONNECTION_TIMED_OUT!");
            },
            "the trace of the connection's time-out", std::chrono::seconds(20)));
    NodePeer outputs({"explicit", "127.0.0.1", std::to_string(EncapsulationPort()), "111"});
    EXPECT_EQ(DataOf(outputs.ReadLine(), "\"111\""),
              eiptest::Hex({uint8_t(productId), 0, 1}));  // kept
    EXPECT_EQ(testsupport::CountTraceContaining("EthernetIP Server: Batch Reset performed"), 1u);
    tessaro.WaitForIdleLanes();
}

// Two GV lanes: 184 bytes of lane data and 67 of output each; a partition text sent by explicit
// message reaches the next image of the lane; a batch ended through the output assembly gives
// the lane's 36-byte result.
TEST_F(EipCoreTest, GvLanesCarryTheirPartitionTextsAndBatchResults) {
    WriteMachine(20);
    LaneSpec lanes[2] = {LaneSpec("Lane0\\Lane.ini", 0, 170, 1, true),
                         LaneSpec("Lane1\\Lane.ini", 150, 320, 1, true)};
    for (LaneSpec& lane : lanes) lane.extraLane = "CurrentSetup=0\n";
    WriteTree({lanes[0], lanes[1]}, kEipSection);
    Tessaro tessaro(Folder());
    ASSERT_EQ(tessaro.GetLaneCount(), 2);
    const std::string port = std::to_string(EncapsulationPort());
    ASSERT_NE(port, "0");
    NodePeer read({"explicit", "127.0.0.1", port, "101", "102", "111", "112", "106"});
    const std::string layout = read.ReadLine();
    EXPECT_NE(layout.find("4e6f72766f204756"), std::string::npos) << layout;  // "Norvo GV"
    for (const char* in : {"\"101\"", "\"102\""}) EXPECT_EQ(DataOf(layout, in).size(), 184u * 2);
    for (const char* out : {"\"111\"", "\"112\""}) {
        const std::string data = DataOf(layout, out);
        EXPECT_EQ(data.size(), 67u * 2);
        EXPECT_EQ(data.substr(0, 2), "ae");
    }
    EXPECT_EQ(DataOf(layout, "\"106\"").size(), 6u);

    NodePeer partition({"ucmm", "127.0.0.1", port,
                        "1303:87:" + U32(0) + U32(3) + eiptest::Hex({'A', 'B', 'C'})});
    EXPECT_NE(partition.ReadLine().find("{\"status\":0,\"data\":\"00\"}"), std::string::npos);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: Partition id for laneIdx 0 set to 'ABC'"));
    Push(tessaro, 0);
    const std::string carried =
            AskUntil({"explicit", "127.0.0.1", port, "101"}, [](const std::string& l) {
                return DataOf(l, "\"101\"").substr(121 * 2, 14) == "03000000414243";
            });
    EXPECT_EQ(DataOf(carried, "\"101\"").substr(121 * 2, 14), "03000000414243");

    // No batch has ended yet; then lane 0's output asks for the end.
    const std::string batch = "1303:84:" + U32(0);
    NodePeer before({"ucmm", "127.0.0.1", port, batch});
    EXPECT_NE(before.ReadLine().find("{\"status\":3,"), std::string::npos);
    std::vector<uint8_t> output(67, 0);
    output[2] = 1;
    NodePeer end({"ucmm", "127.0.0.1", port, "4:16:" + eiptest::Hex(output) + ":111:3"});
    EXPECT_NE(end.ReadLine().find("{\"status\":0,"), std::string::npos);
    const std::string after =
            AskUntil({"ucmm", "127.0.0.1", port, batch}, [](const std::string& l) {
                return l.find("{\"status\":0,") != std::string::npos;
            });
    EXPECT_EQ(DataOf(after, "status").size(), 36u * 2) << after;
    EXPECT_EQ(testsupport::CountTraceContaining("EthernetIP Server: Batch Reset performed"), 1u);
    tessaro.WaitForIdleLanes();
}

// Images, setup switches of the lane, batch ends and explicit requests at once, then a changed
// main ini file that makes the server anew after the lanes: nothing races, and the new server
// answers.
TEST_F(EipCoreTest, ImagesSwitchesAndRequestsAtOnceThenTheServerIsMadeAnew) {
    CopySample();
    Tessaro tessaro(Folder());
    PlantCore& core = tessaro;
    plant::LaneView view;
    ASSERT_TRUE(core.GetLaneView(0, view));
    ASSERT_GE(view.setups.size(), 2u);
    const std::string port = std::to_string(EncapsulationPort());
    std::vector<std::string> args = {"ucmm", "127.0.0.1", port};
    for (int round = 0; round < 5; ++round)
        for (const std::string& r :
             {std::string("1303:82:00"), std::string("1303:83:0000"), std::string("1303:86:"),
              "1303:84:" + U32(0), "1303:87:" + U32(0) + U32(1) + "41",
              "1303:85:" + U32(0) + U32(uint32_t(view.setups[0].uniqueId))})
            args.push_back(r);
    NodePeer requests(args);
    std::thread images([&] {
        for (int i = 0; i < 20; ++i) Push(tessaro, 0);
    });
    for (int i = 0; i < 4; ++i) {
        {
            // As the main window switches: under the core's lock.
            plat::CriticalSectionLock guard(tessaro.GetCoreLock());
            EXPECT_TRUE(tessaro.SwitchLaneSetup(0, i % 2));
        }
        EXPECT_TRUE(core.ResetLanePipe(0, 0));
    }
    images.join();
    const std::string answers = requests.ReadLine();
    EXPECT_EQ(answers.find("error"), std::string::npos) << answers;
    EXPECT_NE(answers.find("{\"status\":0,"), std::string::npos) << answers;
    tessaro.WaitForIdleLanes();

    tessaro.OnIniFileChanged(nullptr, nullptr);
    NodePeer identity({"explicit", "127.0.0.1", std::to_string(EncapsulationPort()), "101"});
    const std::string line = identity.ReadLine();
    EXPECT_NE(line.find("4e6f72766f205665736b61"), std::string::npos) << line;
    EXPECT_EQ(DataOf(line, "\"101\"").size(), 227u * 2);
}
