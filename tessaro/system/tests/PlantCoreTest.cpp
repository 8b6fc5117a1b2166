// The core as the plant servers see it, through PlantCore only.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/PlantCore.h"
#include "tessaro/plant/tests/GatewayTestClient.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"
#include "platform/opcua/tests/OpcUaTestRig.h"

using systest::CoreTest;
using systest::LaneSpec;

namespace {

class PlantCoreTest : public CoreTest {
protected:
    // Lane 0 gets a second, current setup with a Modbus code and text; lane 1 stays
    // as the tree writes it.
    void WriteTwoSetups(const std::string& mainExtra = "") {
        WriteMachine();
        WriteTree({LaneSpec("Lane0\\Lane.ini", 0, 320, 1, true), {"Lane1\\Lane.ini"}}, mainExtra);
        // Replaces the lane file WriteTree has just written, so it has to come after that call.
        // CurrentSetup is an index into the [Setup] list, not an id: 1 selects Setup1, the setup
        // named "Second" with the unique id 12.
        Write("Lane0/Lane.ini",
              "[Lane]\nName=Lane 0\nUniqueID=0\nCurrentSetup=1\n[LanePosition]\n"
              "StartingPixel=0\nEndingPixel=320\n[Setup]\nSetup0=Setup0\\Setup.ini\n"
              "Setup1=Setup1\\Setup.ini\n[SubModuleIDs]\nNextSetupID=20\n");
        Write("Lane0/Setup0/Setup.ini",
              "[Setup]\nName=First\nUniqueID=11\n[Acquisition]\nAcq=Acquisition.ini\n"
              "[Product]\nProduct0=Product.ini\n[SubModuleIDs]\nNextProductID=40\n");
        Write("Lane0/Setup0/Product.ini", "[Product]\nName=Product\nUniqueID=31\n");
        // Shares the acquisition file of Setup0 through a relative path. Only this setup has a
        // [SCADA] section, so "First" shows what a setup without Modbus keys reports: code 0 and
        // an empty text.
        Write("Lane0/Setup1/Setup.ini",
              "[Setup]\nName=Second\nUniqueID=12\n[Acquisition]\nAcq=..\\Setup0\\Acquisition.ini\n"
              "[Product]\nProduct0=A.ini\n[SCADA]\nModbus Setup Code=7\n"
              "Modbus Setup String=Beef 5%\n[SubModuleIDs]\nNextProductID=40\n");
        Write("Lane0/Setup1/A.ini", "[Product]\nName=A\nUniqueID=32\n");
    }
};

// A fat-analysis machine with its OPC UA server: node-opcua's client reads the core's setups,
// gets the setup change of a real switch and the batch end of a real pipe reset.
TEST_F(PlantCoreTest, OpcUaClientsSeeTheCoresLanesSwitchesAndBatchEnds) {
    opcuatest::ServerFiles files;
    opcuatest::Client client;
    ASSERT_TRUE(files.TrustClient(client));
    // The variable is needed only while the server is built inside the Tessaro constructor. It is
    // removed right after, so that no core built later in this process picks up these files.
    setenv("TESSARO_OPCUA_SERVER_CONFIG", files.config.c_str(), 1);
    WriteTwoSetups("[OPCServer]\nOPCServer=OPC.ini\n");
    // WriteTwoSetups has already written the default machine, so this call has to follow it to
    // take effect.
    WriteMachine(13);
    Write("OPC.ini", "[OPCServer]\nVerbose=0\n");
    Tessaro tessaro(Folder());
    unsetenv("TESSARO_OPCUA_SERVER_CONFIG");
    ASSERT_NE(tessaro.GetOpcServer(), nullptr);
    ASSERT_NE(tessaro.GetOpcServer()->GetLaneObject(1), nullptr);
    ASSERT_EQ(files.Connect(client), nlohmann::json({{"connected", true}}));
    const std::string ns = "ns=" + std::to_string(OPC::NamespaceIndex()) + ";s=";
    // Calls a method of the lane's object by its string node id, for instance
    // "ns=2;s=GvLane1.GetNumSetups" if the namespace index were 2. The object names count from 1,
    // so GvLane1 is lane 0 of the core.
    auto call = [&](const std::string& method, nlohmann::json args = nlohmann::json::array()) {
        return client.Ok({{"op", "call"},
                          {"object", ns + "GvLane1"},
                          {"method", ns + "GvLane1." + method},
                          {"args", args}});
    };
    // Lane 0 has two setups and lane 1 has one, so the 2 also shows that the right lane answers.
    EXPECT_EQ(call("GetNumSetups")["out"][0]["v"], 2);
    // Index -1 asks for the current setup, which is "Second" until the switch below.
    EXPECT_EQ(call("GetSetupName", {{{"t", "Int16"}, {"v", -1}}})["out"][0]["v"], "Second");
    // The server's own event fields carry the namespace index as a prefix, while standard ones
    // such as SourceName and Message are asked for by their plain names.
    const std::string q = std::to_string(OPC::NamespaceIndex()) + ":";
    ASSERT_FALSE(
            client.Ok({{"op", "subscribeEvents"}, {"fields", {q + "SetupName", q + "ProductName"}}})
                    .contains("error"));

    ASSERT_TRUE(tessaro.SwitchLaneSetup(0, 0));
    const nlohmann::json changed = client.NextPushed("event ");
    ASSERT_FALSE(changed.is_null());
    EXPECT_EQ(changed[q + "SetupName"]["v"], "First");
    // The event's source counts lanes from 1. It is lane 0 that switched, although the
    // configuration gives the name "Lane 1" to the other lane.
    EXPECT_EQ(changed["SourceName"]["v"], "Lane 1");

    // An image through the re-bound lane, then the batch's end by the client's StopBatch.
    tessaro.SetAcquisitionRunning(true);
    ImageInfo* image = TakeImage(tessaro);
    tessaro.GetLanes()[0]->GetFIFO().Put(image);
    // Gives back only the reference from TakeImage; the lane holds its own for as long as it works
    // on the image.
    image->Release();
    // The image has to be through the lane before StopBatch, so that the batch being ended
    // contains it.
    tessaro.WaitForIdleLanes();
    EXPECT_EQ(call("StopBatch")["status"], 0);
    const nlohmann::json end = client.NextPushed("event ");
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["Message"]["v"]["text"], "End of batch");
    EXPECT_EQ(end["SourceName"]["v"], "Lane 1");
    tessaro.WaitForIdleLanes();

    // Lanes built again (as after a material calibration): the front comes back on them.
    client.Ok({{"op", "close"}});
    // RecreateLanes builds the server again, so it needs the variable just as the constructor did.
    // The old client was closed before, and a new connection is made to the new server.
    setenv("TESSARO_OPCUA_SERVER_CONFIG", files.config.c_str(), 1);
    tessaro.RecreateLanes();
    unsetenv("TESSARO_OPCUA_SERVER_CONFIG");
    ASSERT_NE(tessaro.GetOpcServer(), nullptr);
    ASSERT_EQ(files.Connect(client), nlohmann::json({{"connected", true}}));
    EXPECT_EQ(call("GetNumSetups")["out"][0]["v"], 2);
}

// Takes the first image that reaches the client and keeps its partition text.
struct FirstImage {
    // Called from the core with this object as the context. Later images and other events are
    // ignored, so `text` no longer changes once `seen` is set and can be read without the lock
    // after a successful Wait.
    static void Callback(int32_t event, ImageInfo* image, void* context) {
        auto* self = static_cast<FirstImage*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (event != plant::kImageEvent || self->seen) return;
        // strnlen stops at the end of the array, so a text that fills it without a terminating
        // zero is still read within bounds.
        self->text.assign(image->setupName, strnlen(image->setupName, sizeof image->setupName));
        self->seen = true;
        self->changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first wait, so an image that arrived earlier is not
        // missed, and a spurious wake-up does not end the wait. The result is false if no image
        // came within the limit.
        return changed.wait_for(lock, testsupport::kWaitLimit, [&] { return seen; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool seen = false;
    std::string text;
};

}  // namespace

TEST_F(PlantCoreTest, LaneViewsCopyTheSetupsProductsAndModbusKeys) {
    WriteTwoSetups();
    Tessaro tessaro(Folder());
    PlantCore& core = tessaro;
    ASSERT_EQ(core.GetLaneCount(), 2);

    plant::LaneView view;
    ASSERT_TRUE(core.GetLaneView(0, view));
    EXPECT_EQ(view.name, L"Lane 0");
    EXPECT_EQ(view.currentSetup, 1);
    ASSERT_EQ(view.setups.size(), 2u);
    EXPECT_EQ(view.setups[0].uniqueId, 11);
    EXPECT_EQ(view.setups[0].name, L"First");
    EXPECT_EQ(view.setups[0].modbusCode, 0);
    EXPECT_EQ(view.setups[0].modbusString, L"");
    ASSERT_EQ(view.setups[0].products.size(), 1u);
    EXPECT_EQ(view.setups[0].products[0].uniqueId, 31);
    const plant::SetupView& second = view.setups[1];
    EXPECT_EQ(second.uniqueId, 12);
    EXPECT_EQ(second.name, L"Second");
    EXPECT_EQ(second.modbusCode, 7);
    EXPECT_EQ(second.modbusString, L"Beef 5%");
    ASSERT_EQ(second.products.size(), 1u);
    EXPECT_EQ(second.products[0].uniqueId, 32);
    EXPECT_EQ(second.products[0].name, L"A");

    int32_t index = -2, setupId = -2, ids[4] = {};
    ASSERT_TRUE(core.GetLaneCurrentSetup(0, index, setupId));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(setupId, 12);
    ASSERT_EQ(core.GetCurrentProductIds(0, ids, 4), 1);
    EXPECT_EQ(ids[0], 32);
    EXPECT_FALSE(core.GetLaneCurrentSetup(2, index, setupId));
    // The failed call writes -1 itself: the index still held 1 from the successful call above.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(core.GetCurrentProductIds(-1, ids, 4), 0);

    // A view is refilled, not appended to.
    ASSERT_TRUE(core.GetLaneView(1, view));
    EXPECT_EQ(view.name, L"Lane 1");
    EXPECT_EQ(view.setups.size(), 1u);

    int32_t objects = -1, rejects = -1;
    // With two lanes these are one below the range, the first index past its end and one far
    // beyond. Queries answer false, zero or an empty list, and the setter at the end of the loop
    // has to return without harm.
    for (int bad : {-1, 2, 100}) {
        EXPECT_FALSE(core.GetLaneView(bad, view)) << bad;
        EXPECT_EQ(core.GetLanePipeCount(bad), 0);
        EXPECT_FALSE(core.GetPipeCounts(bad, 0, objects, rejects));
        EXPECT_EQ(core.GetPipeBatchNumber(bad, 0), 0);
        EXPECT_TRUE(core.GetPipeValueDescriptions(bad, 0).empty());
        core.SetLanePartitionId(bad, "X");
    }
    EXPECT_FALSE(core.GetPipeCounts(0, 5, objects, rejects));
    // A pipe index out of range leaves the outputs alone, so the preset -1 is still there. The
    // valid pipe after it overwrites both with 0.
    EXPECT_EQ(objects, -1);
    EXPECT_TRUE(core.GetPipeCounts(0, 0, objects, rejects));
    EXPECT_EQ(objects, 0);
    EXPECT_EQ(rejects, 0);
}

TEST_F(PlantCoreTest, TryEnterCoreNeverWaitsForAnotherThreadsHold) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}});
    Tessaro tessaro(Folder());
    PlantCore& core = tessaro;
    // The attempt needs a thread of its own, because the thread that holds the core can enter it
    // again. Entering and leaving happen on that same thread, and the join makes `got` ready to
    // read.
    auto tryFromOtherThread = [&] {
        bool got = false;
        std::thread([&] {
            got = core.TryEnterCore();
            if (got) core.LeaveCore();
        }).join();
        return got;
    };
    EXPECT_TRUE(tryFromOtherThread());
    ASSERT_TRUE(core.TryEnterCore());
    plant::LaneView view;
    EXPECT_TRUE(core.GetLaneView(0, view));  // re-entered while held
    // If TryEnterCore waited for the hold, the join inside would never return, since this thread
    // leaves the core only afterwards.
    EXPECT_FALSE(tryFromOtherThread());
    core.LeaveCore();
    EXPECT_TRUE(tryFromOtherThread());
}

// The partition text reaches every image entering the lane's single pipe, cut to 63
// characters.
TEST_F(PlantCoreTest, PartitionTextIsStampedIntoEnteringImages) {
    WriteMachine();
    WriteTree({LaneSpec("Lane0\\Lane.ini", 0, 320, 1, true)});
    Tessaro tessaro(Folder());
    PlantCore& core = tessaro;
    tessaro.SetAcquisitionRunning(true);
    ASSERT_EQ(core.GetLanePipeCount(0), 1);

    // A short text, one of 70 characters of which 63 arrive, and an empty one that has to replace
    // the long text before it.
    for (const std::string& text : {std::string("ABC"), std::string(70, 'p'), std::string()}) {
        // Set before the image is put in, because the text is stamped when an image enters the
        // pipe.
        core.SetLanePartitionId(0, text.c_str());
        FirstImage client;
        ClientCallbackWorker* worker =
                core.AddClientCallback(0, 0, &FirstImage::Callback, 1, &client);
        ASSERT_NE(worker, nullptr);
        ImageInfo* image = TakeImage(tessaro);
        tessaro.GetLanes()[0]->GetFIFO().Put(image);
        image->Release();
        ASSERT_TRUE(client.Wait());
        EXPECT_EQ(client.text, text.substr(0, 63));
        // The worker holds a pointer to `client`, so it has to be removed before `client` goes out
        // of scope at the end of this pass.
        EXPECT_TRUE(core.RemoveClientCallback(0, 0, worker));
    }
    tessaro.WaitForIdleLanes();
}

TEST_F(PlantCoreTest, ModbusClientsReadTheCoreAndSwitchOnlyOnTheOperatorsOk) {
    WriteTwoSetups("[Scada]\nModbusServerEnabled=1\nModbusServerPort=0\n"
                   "ModbusServerAddress=127.0.0.1\n");
    testsupport::ClearAll();
    Tessaro tessaro(Folder());
    // Port 0 in the configuration lets the system pick a free one, so the real port has to be
    // asked for. A result of 0 means that no server is running.
    const uint16_t port = tessaro.GetModbusPort();
    ASSERT_NE(port, 0);
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
    // Allows 30 seconds for an answer in place of libmodbus's default of half a second, which a
    // busy test machine could exceed.
    modbus_set_response_timeout(client, 30, 0);
    uint16_t registers[4] = {};
    ASSERT_EQ(modbus_read_registers(client, 15, 4, registers), 4);
    EXPECT_EQ(registers[0], 2);  // lanes
    EXPECT_EQ(registers[1], 2);  // setups of lane 0
    ASSERT_EQ(modbus_read_registers(client, 511, 1, registers), 1);
    EXPECT_EQ(registers[0], 1);
    // "First" has no code: 0 finds it; the switch waits for the operator.
    ASSERT_EQ(modbus_write_register(client, 513, 0), 1);
    // Register 513 takes the code of the wanted setup and coil 9 asks for the switch. The write is
    // answered while the request is still open, so register 511, the current setup's index, stays
    // at 1 until the operator confirms.
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    const auto events = testsupport::Events();
    ASSERT_FALSE(events.empty());
    const testsupport::EventRecord request = events.back();
    ASSERT_EQ(request.code, 173);
    ASSERT_EQ(modbus_read_registers(client, 511, 1, registers), 1);
    EXPECT_EQ(registers[0], 1);
    // While a setup panel is open the confirmed switch is refused; once it closed, the
    // plant's next request goes through.
    tessaro.BeginSetupEditing();
    request.first(request.context);  // OK
    EXPECT_TRUE(testsupport::HasTraceContaining("Remote Setup Switch FAILED"));
    ASSERT_EQ(modbus_read_registers(client, 511, 1, registers), 1);
    EXPECT_EQ(registers[0], 1);
    tessaro.EndSetupEditing();
    ASSERT_EQ(modbus_write_register(client, 513, 0), 1);
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    // The refused request is used up, so the event has to be fetched again; answering the old
    // record would not confirm the new request.
    const testsupport::EventRecord again = testsupport::Events().back();
    ASSERT_EQ(again.code, 173);
    again.first(again.context);  // OK
    EXPECT_TRUE(testsupport::HasTraceContaining("Remote Setup Switch OK"));
    ASSERT_EQ(modbus_read_registers(client, 511, 1, registers), 1);
    EXPECT_EQ(registers[0], 0);
    // Preset to 1, so that the 0 has to come from the server: the request coil is cleared once the
    // switch is done.
    uint8_t pending = 1;
    ASSERT_EQ(modbus_read_bits(client, 9, 1, &pending), 1);
    EXPECT_EQ(pending, 0);
    modbus_close(client);
    modbus_free(client);
}

namespace {

// The [Gateway] keys of the test's key material, on a loopback port the system picks.
std::string GatewaySection(bool sendImages) {
    const Certificates& c = Certificates::Get();
    // The paths in the ini files are written with backslashes, so the slashes of the certificate
    // paths are turned round.
    auto system = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    return "[Gateway]\nEnabled=1\nPort=0\nAddress=127.0.0.1\nSendKQFImages=" +
           std::string(sendImages ? "1" : "0") +
           "\nCertificateFile=" + system(c.Path("server.pem")) +
           "\nKeyFile=" + system(c.Path("server.key")) +
           "\nPassPhraseFile=" + system(c.Path("phrase")) +
           "\nClientCAFile=" + system(c.Path("ca.pem")) + "\n";
}

}  // namespace

// The sample machine with its Modbus server and gateway on: a client finds its lane and the names of the
// lane and its current setup as the core has them.
TEST_F(PlantCoreTest, TheSampleMachineAnswersModbusAndGatewayClients) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::filesystem::copy(std::filesystem::path(source) / "samples" / "config", dir_,
                          std::filesystem::copy_options::recursive);
    // The sample's main ini file is UTF-16 with a byte-order mark.
    const std::filesystem::path ini = dir_ / "Tessaro.ini";
    // Binary mode keeps the UTF-16 bytes and the line ends exactly as they are in the file.
    std::ifstream in(ini, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_GE(bytes.size(), 2u);
    // Two bytes of mark, then two bytes per character: a file of 102 bytes gives 50 units. The
    // memcpy takes the units in the machine's own byte order, so file and machine have to agree on
    // it.
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    const std::u16string off = u"ModbusServerEnabled=0";
    const size_t at = text.find(off);
    // The replacement needs this exact text in the sample. If the sample changes, the test stops
    // here and not later at a server that never started.
    ASSERT_NE(at, std::u16string::npos);
    text.replace(at, off.size(),
                 u"ModbusServerEnabled=1\r\nModbusServerPort=0\r\nModbusServerAddress=127.0.0.1");
    const std::u16string gatewayOff = u"[Gateway]\r\nEnabled=0\r\n";
    const size_t gatewayAt = text.find(gatewayOff);
    ASSERT_NE(gatewayAt, std::u16string::npos);
    std::u16string gateway;
    for (char ch : GatewaySection(false)) {
        // The section is built with bare line feeds, while the sample uses CR LF, so each line
        // feed gets its carriage return. Widening char by char is right for ASCII text only.
        if (ch == '\n') gateway += u'\r';
        gateway += static_cast<char16_t>(ch);
    }
    text.replace(gatewayAt, gatewayOff.size(), gateway);
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    // Puts the original byte-order mark back, which was left out of `text`.
    out.write(bytes.data(), 2);
    out.write(reinterpret_cast<const char*>(text.data()),
              static_cast<std::streamsize>(text.size() * 2));
    out.close();

    Tessaro tessaro(Folder());
    ASSERT_NE(tessaro.GetModbusPort(), 0);
    plant::LaneView view;
    ASSERT_TRUE(static_cast<PlantCore&>(tessaro).GetLaneView(0, view));
    // The index is used below to pick the setup's name, so a lane without a current setup has to
    // stop the test here.
    ASSERT_GE(view.currentSetup, 0);
    modbus_t* client = modbus_new_tcp("127.0.0.1", tessaro.GetModbusPort());
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(client, 30, 0);
    uint16_t registers[64] = {};
    ASSERT_EQ(modbus_read_registers(client, 15, 2, registers), 2);
    EXPECT_EQ(registers[0], tessaro.GetLaneCount());
    EXPECT_EQ(registers[1], view.setups.size());
    // Names: one UTF-16 unit per register, low byte first.
    auto name = [&](int address) {
        std::wstring result;
        if (modbus_read_registers(client, address, 64, registers) != 64) return result;
        for (uint16_t r : registers) {
            // Swaps the two bytes: the letter L, 0x004C, arrives as register 0x4C00 and becomes
            // 0x004C again. A zero unit ends the name, and a failed read gives an empty one.
            const auto unit = static_cast<wchar_t>((r >> 8) | ((r & 0xFF) << 8));
            if (unit == 0) break;
            result.push_back(unit);
        }
        return result;
    };
    // The two names lie 64 registers apart, 767 + 64 = 831. Each block holds up to 63 characters
    // and a closing zero, so longer names are compared by their first 63.
    EXPECT_EQ(name(767), view.name.substr(0, 63));
    EXPECT_EQ(name(831), view.setups[static_cast<size_t>(view.currentSetup)].name.substr(0, 63));
    modbus_close(client);
    modbus_free(client);
    ASSERT_NE(tessaro.GetGatewayPort(), 0);
    XmlClient xml(tessaro.GetGatewayPort(), {"<xml><GetMachineInfoRequest RequestId=\"1\"/></xml>"},
                  1);
    const std::vector<std::string> got = Messages(xml.Received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("<TessaroVersion>4</TessaroVersion>"), std::string::npos) << got[0];
}

TEST_F(PlantCoreTest, TheGatewayAnswersFromTheCoreAndPushesItsImageFiles) {
    ASSERT_TRUE(Certificates::Get().ok);
    WriteTwoSetups(GatewaySection(true));
    testsupport::ClearAll();
    Tessaro tessaro(Folder());
    ASSERT_NE(tessaro.GetGatewayPort(), 0);
    tessaro.SetAcquisitionRunning(true);
    XmlClient client(tessaro.GetGatewayPort(),
                     {"<xml><GetNumSetupsRequest RequestId=\"7\" LaneIdx=\"0\"/></xml>",
                      "<xml><GetMachineInfoRequest RequestId=\"8\"/></xml>"},
                     3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both answers have to be in before the image is started. Otherwise the pushed image could
    // arrive between them and the fixed order of `got` checked below would not hold. The deadline
    // keeps a missing answer from hanging the test.
    while (Messages(client.ReceivedSoFar()).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ImageInfo* image = TakeImage(tessaro);
    // The reference TakeImage gave is kept to compare the image file.
    tessaro.GetLanes()[0]->GetFIFO().Put(image);
    const std::vector<std::string> got = Messages(client.Received());
    tessaro.WaitForIdleLanes();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0],
              "<xml><GetNumSetupsResponse RequestId=\"7\"><ReturnCode>0</ReturnCode><NumSetups>2"
              "</NumSetups></GetNumSetupsResponse></xml>");
    EXPECT_NE(got[1].find("<GetMachineInfoResponse RequestId=\"8\">"), std::string::npos);
    EXPECT_NE(got[1].find("<TessaroVersion>4</TessaroVersion>"), std::string::npos);
    const size_t start = got[2].find("<KQFFile>"), end = got[2].find("</KQFFile>");
    ASSERT_NE(start, std::string::npos) << got[2];
    ASSERT_NE(end, std::string::npos);
    std::vector<uint8_t> file;
    size_t length = 0;
    ASSERT_TRUE(static_cast<PlantCore&>(tessaro).SaveImageFile(*image, file, length));
    EXPECT_GT(length, 0u);
    // Equal but for the header's time of writing (bytes 14 to 65), which may fall in
    // another second than the push's.
    std::string pushed = DecodeBase64(got[2].substr(start + 9, end - start - 9));
    // Only the first `length` bytes belong to the image file, so the size of the vector is not
    // used.
    std::string saved(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_GE(pushed.size(), 66u);
    ASSERT_GE(saved.size(), 66u);
    std::fill(pushed.begin() + 14, pushed.begin() + 66, '\0');
    std::fill(saved.begin() + 14, saved.begin() + 66, '\0');
    // Compared as a bool, so a mismatch does not print two whole binary files.
    EXPECT_TRUE(pushed == saved);
    image->Release();
}

// Key material others may read is refused: no gateway, and the log names the file only.
TEST_F(PlantCoreTest, AGatewayPassPhraseOthersCanReadKeepsTheGatewayOff) {
    ASSERT_TRUE(Certificates::Get().ok);
    const std::filesystem::path phrase = dir_ / "phrase.txt";
    // Works on a copy, so the key material shared with the other tests keeps its permissions.
    std::filesystem::copy_file(Certificates::Get().Path("phrase"), phrase);
    std::filesystem::permissions(phrase, std::filesystem::perms(0644));
    std::string section = GatewaySection(false);
    const size_t at = section.find("PassPhraseFile=");
    // Replaces the whole entry up to its line end. The new value is a bare file name, which is
    // looked up in the configuration folder where the copy lies.
    section.replace(at, section.find('\n', at) - at, "PassPhraseFile=phrase.txt");
    WriteTwoSetups(section);
    testsupport::ClearAll();
    Tessaro tessaro(Folder());
    EXPECT_EQ(tessaro.GetGatewayPort(), 0);
    EXPECT_TRUE(testsupport::HasTraceContaining("phrase.txt"));
    EXPECT_TRUE(testsupport::HasTraceContaining("the XML gateway is not started."));
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("Secret-Phrase"), std::string::npos) << line;
}
