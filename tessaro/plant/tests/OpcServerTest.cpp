// The OPC UA front against node-opcua's client, on a core whose callbacks the test drives.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/opcua/tests/OpcUaTestRig.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/OpcServer.h"

using nlohmann::json;
using opcuatest::Client;
using opcuatest::ServerFiles;

namespace {

// Lane 0: setups "Peak", "Object", "Boxed" (current: 1); lane 1: six setups "S0".."S5".
class OpcCore final : public PlantCore {
public:
    explicit OpcCore(int lanes) : lanes_(lanes) {}
    int32_t GetLaneCount() override { return lanes_; }
    // Every attempt to enter succeeds until a test sets `busy`, which stands for a core held by
    // someone else. LeaveCore does nothing, so a balance of entries and exits is not checked here.
    bool TryEnterCore() override { return !busy; }
    void LeaveCore() override {}
    // Fills the whole setup list anew, so a view used twice does not grow. The two lanes differ on
    // purpose: on lane 0 the ids start at 1 and on lane 1 at 0, so a mix-up of id and list index
    // shows up in the results. A lane above 1 has no view and returns false.
    bool GetLaneView(int lane, plant::LaneView& view) override {
        if (lane == 0) {
            view.currentSetup = 1;
            view.setups = {{1, L"Peak", 0, L"", {}},
                           {2, L"Object", 0, L"", {}},
                           {3, L"Boxed", 0, L"", {}}};
            return true;
        }
        if (lane != 1) return false;
        view.currentSetup = 0;
        view.setups.clear();
        for (int i = 0; i < 6; ++i)
            view.setups.push_back({i, L"S" + std::to_wstring(i), 0, L"", {}});
        return true;
    }
    bool GetLaneCurrentSetup(int, int32_t&, int32_t&) override { return false; }
    int32_t GetCurrentProductIds(int, int32_t*, int32_t) override { return 0; }
    int GetLanePipeCount(int) override { return 1; }
    bool ResetLanePipe(int lane, unsigned pipe) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Packs lane and pipe into one number, so that one comparison checks both: lane 1, pipe 0
        // is recorded as 10. The record is made before the refusal, so a test can see that the
        // call arrived although it failed.
        resets.push_back(lane * 10 + static_cast<int>(pipe));
        return false;  // refused, as during a calibration
    }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int lane, LaneFn fn, void* context) override {
        std::lock_guard<std::mutex> guard(mutex);
        // One registration per lane: a second one for the same lane replaces the first.
        laneFns[lane] = {fn, context};
    }
    void RemoveLaneCallback(int lane, LaneFn) override {
        std::lock_guard<std::mutex> guard(mutex);
        laneFns.erase(lane);
    }
    // Keeps one client registration per lane and ignores the pipe. The returned worker is no real
    // object but the address of the map entry, used as a handle that must be compared and never
    // dereferenced. The entry holds the function and its context for Deliver and Switch.
    ClientCallbackWorker* AddClientCallback(int lane, unsigned, ClientFn fn, int32_t keepAll,
                                            void* context) override {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(keepAll, 1);
        clients[lane] = {fn, context};
        return reinterpret_cast<ClientCallbackWorker*>(&clients[lane]);
    }
    bool RemoveClientCallback(int lane, unsigned, ClientCallbackWorker* worker) override {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = clients.find(lane);
        // After Switch has dropped the entry, or when the handle belongs to another registration,
        // nothing is removed and the caller gets false. The pointer is only compared, so an old
        // handle does no harm here.
        if (it == clients.end() || worker != reinterpret_cast<ClientCallbackWorker*>(&it->second))
            return false;
        clients.erase(it);
        return true;
    }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }

    // Delivers an event to the lane's registration as its worker would.
    void Deliver(int lane, int32_t event, ImageInfo* image) {
        // The registration is copied under the lock and called after the lock is gone. The
        // callback may come back into methods such as RemoveClientCallback, which take the same
        // mutex, and std::mutex cannot be locked twice by one thread.
        std::pair<ClientFn, void*> c;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // `at` throws when the lane has no registration, so an event for an unbound lane ends
            // the test with an error instead of vanishing.
            c = clients.at(lane);
        }
        c.first(event, image, c.second);
    }
    // A setup switch: the old registration ends, then the lane callback runs.
    void Switch(int lane, const wchar_t* name) {
        std::pair<ClientFn, void*> old;
        std::pair<LaneFn, void*> cb;
        {
            std::lock_guard<std::mutex> guard(mutex);
            old = clients.at(lane);
            // Erased before either callback runs, so that a registration made from within the lane
            // callback gets a new entry and is not the one deleted. `old` is a copy and stays
            // usable.
            clients.erase(lane);
            cb = laneFns.at(lane);
        }
        // The removal comes first, with no image, and only then the news of the built lane with
        // its setup name. Both calls are made without the lock, since the lane callback is
        // expected to register again through AddClientCallback.
        old.first(plant::kRemovedEvent, nullptr, old.second);
        cb.first(plant::kLaneBuilt, name, cb.second);
    }

    // Returns a copy taken under the lock, so the caller can compare it while calls from the
    // server may still append.
    std::vector<int> Resets() {
        std::lock_guard<std::mutex> guard(mutex);
        return resets;
    }
    // Atomic because a test flips it while the server is running and may be asking TryEnterCore.
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::vector<int> resets;
    std::map<int, std::pair<LaneFn, void*>> laneFns;
    // The addresses of these entries serve as worker handles. std::map leaves its elements in
    // place when others are added or erased; a container that moves them would make the handles
    // invalid.
    std::map<int, std::pair<ClientFn, void*>> clients;

private:
    int lanes_;
};

// Collects the lane and setup pairs handed to the switch poster. The poster lambda captures
// nothing, so the record lives at namespace scope and outlasts a single test: whoever checks it
// has to clear it afterwards.
struct Posted {
    std::mutex mutex;
    std::vector<std::pair<int, int>> switches;
};
Posted g_posted;

// Shares one set of server files and one client among the tests of the suite, while each test
// starts its own core, ini file and front through StartFront. The usual course is StartFront,
// Connect, an action on the core or the front, Sync, then Read.
class OpcServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new ServerFiles();
        client = new Client();
        // The client has to be trusted before the first Connect. If this fails, the assertion
        // leaves the function and the poster below is not set.
        ASSERT_TRUE(files->TrustClient(*client));
        // The poster belongs to the class and not to one server object, so it is set once for the
        // suite and taken back in TearDownTestSuite. It only notes the request; no setup is really
        // switched.
        NorvoOPCServer::SetSetupSwitchPoster([](int32_t lane, int32_t setup) {
            std::lock_guard<std::mutex> guard(g_posted.mutex);
            g_posted.switches.emplace_back(lane, setup);
        });
    }
    static void TearDownTestSuite() {
        NorvoOPCServer::SetSetupSwitchPoster(nullptr);
        delete client;
        delete files;
        client = nullptr;
        files = nullptr;
    }
    // Trace lines outlive a test; without this, HasTraceContaining could be satisfied by a message
    // from an earlier one.
    void SetUp() override { testsupport::ClearTrace(); }
    void TearDown() override {
        // The client leaves first, then the front is destroyed while its core still exists. The
        // check covers a suite whose setup never created the client.
        if (client) client->Ok({{"op", "close"}});
        front.reset();
        if (!iniPath.empty()) std::remove(iniPath.c_str());
    }
    // Starts a front on a core of `lanes` lanes; the ini file holds the given settings.
    int32_t StartFront(int lanes, bool fat) {
        // Replaces the core of an earlier start. The front is constructed on `*core`, so a test
        // that starts twice must reset `front` before it calls this again, or the old front is
        // left with a destroyed core.
        core = std::make_unique<OpcCore>(lanes);
        // The counter runs on over all tests, so every start has a file name of its own (opc1.ini,
        // opc2.ini) and no settings carry over from the start before.
        const std::string name = "opc" + std::to_string(++counter) + ".ini";
        // One file in two spellings: this one is for std::remove in TearDown, the wide one with a
        // backslash is what GetIniManager receives. Both must name the same file.
        iniPath = (files->folder / name).string();
        iniSystemPath = files->folder.SystemPath() + L"\\" + plat::Utf8ToWide(name);
        // Written before the front exists, so there is nobody to notify yet.
        WriteSettings({{L"Verbose", 1}}, false);
        {
            IniFile* ini = GetIniManager()->OpenFile(iniSystemPath);
            // A text value, which WriteSettings cannot write as it takes integers only. The
            // address space test looks for this host in the server's namespace URI.
            ini->WriteString(L"OPCServer", L"NamespaceHost", L"plant-host", true);
            ini->WriteFile(false);
            GetIniManager()->ReleaseFile(iniSystemPath);
        }
        front = std::make_unique<NorvoOPCServer>(*core, iniSystemPath, lanes, fat);
        front->SetConfigFile(files->config);
        // Zero means the server runs; the failure tests expect -1. The front object exists in both
        // cases and is destroyed in TearDown or by the test.
        return front->Start();
    }
    // Writes integer settings into the OPCServer section. With `notify` set the change is
    // announced, which is how a test alters the settings of a front that is already running. Each
    // OpenFile is paired with a ReleaseFile.
    void WriteSettings(std::vector<std::pair<const wchar_t*, int>> settings, bool notify) {
        IniFile* ini = GetIniManager()->OpenFile(iniSystemPath);
        ASSERT_NE(ini, nullptr);
        for (const auto& [key, value] : settings) ini->WriteInt(L"OPCServer", key, value);
        ini->WriteFile(notify);
        GetIniManager()->ReleaseFile(iniSystemPath);
    }
    json Connect() { return files->Connect(*client); }
    // Puts the program's namespace in front of a node id: with index 2, "i=1003" becomes
    // "ns=2;i=1003". The index is asked for at each call, so no test depends on a fixed number.
    static std::string Ns(const std::string& id) {
        return "ns=" + std::to_string(OPC::NamespaceIndex()) + ";" + id;
    }
    // A field's qualified name in the program's namespace.
    static std::string Q(const std::string& name) {
        // Uses the index:name form, for example "2:BatchWeight". Events arrive with their fields
        // under these keys, so the same call serves to subscribe and to look a value up.
        return std::to_string(OPC::NamespaceIndex()) + ":" + name;
    }
    json Read(const std::string& id) { return client->Ok({{"op", "read"}, {"node", Ns(id)}}); }
    // Lane and method make up both node ids: "GvLane1" and "GetNumSetups" call the method
    // s=GvLane1.GetNumSetups on the object s=GvLane1. Without `args` an empty argument list is
    // sent.
    json Call(const std::string& lane, const std::string& method, json args = json::array()) {
        return client->Ok({{"op", "call"},
                           {"object", Ns("s=" + lane)},
                           {"method", Ns("s=" + lane + "." + method)},
                           {"args", args}});
    }
    // Belongs between an action on the core or front and the Read that checks it, so that the
    // server has caught up. A failed ASSERT returns from Sync only; the test itself goes on.
    void Sync() { ASSERT_TRUE(front->GetApplication()->getUaServer()->sync(10000)); }

    static inline ServerFiles* files = nullptr;
    static inline Client* client = nullptr;
    static inline int counter = 0;
    std::unique_ptr<OpcCore> core;
    // Declared after `core` and therefore destroyed before it, which the reference to the core
    // requires.
    std::unique_ptr<NorvoOPCServer> front;
    std::string iniPath;
    std::wstring iniSystemPath;  // the form the ini manager takes
};

TEST_F(OpcServerTest, TheAddressSpaceHoldsTheTypesObjectsAndNotifiers) {
    ASSERT_EQ(StartFront(2, true), 0);
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    const std::vector<std::string> ids = {"i=1001",
                                          "i=1002",
                                          "i=1003",
                                          "i=1005",
                                          "i=7001",
                                          "i=7002",
                                          "i=7003",
                                          "i=7004",
                                          "i=6026",
                                          "i=6030",
                                          "s=GvLane1.GetSetupName.InputArguments",
                                          "s=GvLane2.GetNumSetups.OutputArguments"};
    std::vector<std::string> all = ids;
    // Adds 35 ids to the 12 above; 6026 and 6030 occur in both lists and are merely read twice,
    // which makes 47 reads.
    for (int i = 6001; i <= 6035; ++i) all.push_back("i=" + std::to_string(i));
    for (const std::string& id : all) {
        // BrowseName is an attribute of every OPC UA node, whereas types, objects and methods have
        // no Value. That lets one loop check all kinds of nodes.
        const json name =
                client->Ok({{"op", "read"}, {"node", Ns(id)}, {"attribute", "BrowseName"}});
        // The default of -1 turns a reply without a status into a failure.
        EXPECT_EQ(name.value("status", -1), 0) << id << name;
    }
    EXPECT_EQ(
            client->Ok({{"op", "read"}, {"node", Ns("i=1003")}, {"attribute", "BrowseName"}})["v"],
            std::to_string(OPC::NamespaceIndex()) + ":BatchEnd");
    // The namespace's host is a setting of the server's ini file.
    const json uris = client->Ok({{"op", "read"}, {"node", "i=2255"}});
    EXPECT_NE(uris.dump().find("http://plant-host/Tessaro4OPC/"), std::string::npos) << uris;
    std::vector<std::string> objects;
    // i=85 is the standard Objects folder, where a client starts to browse.
    for (const json& r : client->Ok({{"op", "browse"}, {"node", "i=85"}}))
        objects.push_back(r["browse"].get<std::string>());
    const std::string ns = std::to_string(OPC::NamespaceIndex()) + ":";
    EXPECT_NE(std::find(objects.begin(), objects.end(), ns + "NorvoMachine"), objects.end());
    EXPECT_NE(std::find(objects.begin(), objects.end(), ns + "Lane 1"), objects.end());
    EXPECT_NE(std::find(objects.begin(), objects.end(), ns + "Lane 2"), objects.end());
    bool notifier = false;
    // i=2253 is the standard Server object and i=48 the HasNotifier reference. Clients follow it
    // from the server to the objects that raise events, so the lane must be its target.
    for (const json& r : client->Ok({{"op", "browse"}, {"node", "i=2253"}}))
        notifier |= r["ref"] == "ns=0;i=48" && r["id"] == Ns("s=GvLane1");
    EXPECT_TRUE(notifier);
}

TEST_F(OpcServerTest, AMachineThatIsNotFatAnalysisShowsOnlyTheMachine) {
    ASSERT_EQ(StartFront(2, false), 0);
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    EXPECT_EQ(Read("s=NorvoMachine.Warmup").value("status", -1), 0);
    // The default is 0 here, the reverse of the line above: a reply without a status must not pass
    // for the expected error.
    EXPECT_NE(Read("s=GvLane1.ImageCL").value("status", 0), 0);
    // Not only are the lane nodes absent, the front has not registered with the core for any lane
    // either.
    EXPECT_TRUE(core->laneFns.empty());
    EXPECT_TRUE(core->clients.empty());
}

TEST_F(OpcServerTest, MachineStateWritesOnlyWhatChanged) {
    ASSERT_EQ(StartFront(1, true), 0);
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    // Before the first report the state holds the text "0"; the name "Idle" appears once state 0
    // has been reported.
    EXPECT_EQ(Read("s=NorvoMachine.PACKML State")["v"], "0");
    EXPECT_EQ(Read("s=NorvoMachine.X-Rays_On")["v"], false);
    front->ReportMachineState(true, false, false, true, false, 3, 0);
    Sync();
    EXPECT_EQ(Read("s=NorvoMachine.PACKML State")["v"], "Idle");
    EXPECT_EQ(Read("s=NorvoMachine.Conveyor_Running")["v"], true);
    // Source timestamps show whether a variable was written again: an unchanged value must keep
    // its old one.
    const json before = Read("s=NorvoMachine.Processing");
    const json errorBefore = Read("s=NorvoMachine.ErrorCode");
    // The same report except for the error code. The expected value is its low 16 bits: 0x12345
    // becomes 0x2345.
    front->ReportMachineState(true, false, false, true, false, 0x12345, 0);
    Sync();
    const json error = Read("s=NorvoMachine.ErrorCode");
    EXPECT_EQ(error["v"], 0x2345);
    EXPECT_NE(error["sourceTs"], errorBefore["sourceTs"]);
    EXPECT_EQ(Read("s=NorvoMachine.Processing")["sourceTs"], before["sourceTs"]);
    const json packml[] = {{7, "???"}, {-1, "???"}, {5, "Held"}};
    for (const json& p : packml) {
        front->ReportMachineState(true, false, false, true, false, 0, p[0].get<int>());
        Sync();
        EXPECT_EQ(Read("s=NorvoMachine.PACKML State")["v"], p[1]);
    }
    // Read-only for clients.
    const json refused = client->Ok({{"op", "write"},
                                     {"node", Ns("s=NorvoMachine.Warmup")},
                                     {"t", "Boolean"},
                                     {"v", true}});
    EXPECT_NE(refused["status"], 0);
}

// Fills the caller's record and returns it, so it can be used inside a call. The values differ
// from each other, which reveals two fields that were swapped.
ImageInfo& FillImage(ImageInfo& image) {
    image.chemicalLean = 81.5;
    image.weight = 1.25;
    image.water = 60.5;
    image.protein = 19.25;
    image.rejected = true;
    image.barcode = L"BC-1";
    image.productCount = 10;
    image.rejectCount = 3;
    image.productName = L"Beef";
    image.laneMeanChemicalLean = 80.0;
    image.laneWeightSum = 500.0;
    image.laneMeanWater = 61.0;
    image.laneMeanProtein = 19.0;
    // The third number is the day of the week: 17 December 2026 is a Thursday, 4 when counted from
    // Sunday as 0. The day of the month comes after it.
    image.batchStartTime = {2026, 12, 4, 17, 8, 30, 0, 0};
    return image;
}

TEST_F(OpcServerTest, ImagesSetTheLaneAndBatchEndsFireEvents) {
    ASSERT_EQ(StartFront(1, true), 0);
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    // Subscribed before anything is delivered, so an event fired too early would be the first in
    // the queue and fail the checks of the batch end below. SetupName is included for the setup
    // event at the end.
    ASSERT_FALSE(client->Ok({{"op", "subscribeEvents"},
                             {"fields",
                              {Q("BatchWeight"), Q("BatchIdentifier"), Q("ProductName"),
                               Q("SetupName")}}})
                         .contains("error"));
    // A batch end without an image: no event.
    core->Deliver(0, plant::kBatchEndEvent, nullptr);
    ImageInfo excluded;
    FillImage(excluded).testImage = true;
    core->Deliver(0, plant::kImageEvent, &excluded);
    ImageInfo image;
    core->Deliver(0, plant::kImageEvent, &FillImage(image));
    Sync();
    // NumberOfPasses has no field of its own in the image: it is the products less the rejects, 10
    // - 3 = 7.
    const std::pair<const char*, json> values[] = {
            {"ImageCL", 81.5},       {"ImageWeight", 1.25},   {"ImageMoisture", 60.5},
            {"ImageProtein", 19.25}, {"ImageRejected", true}, {"ImageBarcode", "BC-1"},
            {"ThroughputNo", 10},    {"NumberOfPasses", 7},   {"NumberOfRejects", 3},
            {"ProductName", "Beef"}, {"BatchCL", 80.0},       {"BatchWeight", 500.0},
            {"BatchMoisture", 61.0}, {"BatchProtein", 19.0}};
    for (const auto& [name, value] : values)
        EXPECT_EQ(Read(std::string("s=GvLane1.") + name)["v"], value) << name;
    // 2026-12-17 08:30 UTC in milliseconds since 1970.
    EXPECT_EQ(Read("s=GvLane1.BatchIdentifier")["v"], 1797496200000LL);

    // Brings no image along, so the event's weight, identifier and product name come from what the
    // last image left on the lane.
    core->Deliver(0, plant::kBatchEndEvent, nullptr);
    const json event = client->NextPushed("event ");
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["Message"]["v"]["text"], "End of batch");
    EXPECT_EQ(event["Severity"]["v"], 500);
    EXPECT_EQ(event["SourceName"]["v"], "Lane 1");
    EXPECT_EQ(event[Q("BatchWeight")]["v"], 500.0);
    EXPECT_EQ(event[Q("BatchIdentifier")]["v"], 1797496200000LL);
    EXPECT_EQ(event[Q("ProductName")]["v"], "Beef");
    EXPECT_EQ(event[Q("SetupName")]["t"], "Null");  // not a field of this type
    // Both settings off: the values stay.
    Sync();
    EXPECT_EQ(Read("s=GvLane1.ImageCL")["v"], 81.5);
    EXPECT_EQ(Read("s=GvLane1.BatchCL")["v"], 80.0);

    // Both zero settings, edited while the server runs.
    WriteSettings({{L"Zero Image Data on Reset", 1}, {L"Zero Batch Data on Reset", 1}}, true);
    // A fresh image is needed, because a batch end with no image since the last one is ignored.
    core->Deliver(0, plant::kImageEvent, &image);
    core->Deliver(0, plant::kBatchEndEvent, nullptr);
    // Takes the expected event out of the queue. The next one read must then be the setup change,
    // which also proves that the repeated batch end fired nothing.
    ASSERT_FALSE(client->NextPushed("event ").is_null());
    core->Deliver(0, plant::kBatchEndEvent, nullptr);  // no image since: nothing
    Sync();
    // Each type has its own zero: 0.0 for a measurement, an empty text for the barcode, 0 for a
    // count.
    EXPECT_EQ(Read("s=GvLane1.ImageCL")["v"], 0.0);
    EXPECT_EQ(Read("s=GvLane1.ImageBarcode")["v"], "");
    EXPECT_EQ(Read("s=GvLane1.NumberOfRejects")["v"], 0);
    EXPECT_EQ(Read("s=GvLane1.BatchCL")["v"], 0.0);
    EXPECT_EQ(Read("s=GvLane1.ProductName")["v"], "Beef");  // never zeroed

    // A setup switch re-binds the lane and reports the new setup.
    core->Switch(0, L"Boxed");
    json changed = client->NextPushed("event ");
    ASSERT_FALSE(changed.is_null());
    EXPECT_EQ(changed["Message"]["v"]["text"], "Setup changed");
    EXPECT_EQ(changed[Q("SetupName")]["v"], "Boxed");
    EXPECT_EQ(changed["SourceName"]["v"], "Lane 1");
    // Switch removed the old entry, so this call would throw if the front had not registered again
    // from the lane callback.
    core->Deliver(0, plant::kImageEvent, &image);  // the new registration delivers
    Sync();
    EXPECT_EQ(Read("s=GvLane1.ImageCL")["v"], 81.5);
    EXPECT_TRUE(client->NextPushed("event ", 300).is_null());  // no further event came
}

TEST_F(OpcServerTest, LaneMethodsFollowTheirRules) {
    ASSERT_EQ(StartFront(2, true), 0);
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    // Builds a list of one Int16 argument, the type the setup methods are given in the calls
    // below.
    auto i16 = [](int v) { return json::array({{{"t", "Int16"}, {"v", v}}}); };
    EXPECT_EQ(Call("GvLane1", "GetNumSetups")["out"][0]["v"], 3);
    // -1 asks for the current setup. Its value of 1 is a position counted from 0, hence "Object";
    // taken as an id it would have been "Peak".
    EXPECT_EQ(Call("GvLane1", "GetSetupName", i16(-1))["out"][0]["v"], "Object");
    EXPECT_EQ(Call("GvLane2", "GetSetupName", i16(5))["out"][0]["v"], "S5");
    // Lane 0 has the indexes 0 to 2, so 3 is the first invalid one. The text goes to the client
    // and to the trace.
    const json invalid = Call("GvLane1", "GetSetupName", i16(3));
    EXPECT_EQ(invalid["status"], OpcUa_Bad);
    EXPECT_EQ(invalid["text"], "Invalid setup index.");
    EXPECT_TRUE(invalid["out"].empty());
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: OPC-Server: Invalid setup index."));
    // 70000 does not fit an Int16, whose largest value is 32767. The error is given for the call
    // and once more for the argument concerned.
    const json tooBig =
            Call("GvLane1", "GetSetupName", json::array({{{"t", "Int32"}, {"v", 70000}}}));
    EXPECT_EQ(tooBig["status"], OpcUa_BadOutOfRange);
    EXPECT_EQ(tooBig["inResults"], json::array({OpcUa_BadOutOfRange}));
    // One argument too many and one too few are answered with the same status.
    EXPECT_EQ(Call("GvLane1", "GetNumSetups", i16(1))["status"], OpcUa_BadArgumentsMissing);
    EXPECT_EQ(Call("GvLane1", "SwitchToSetup")["status"], OpcUa_BadArgumentsMissing);
    // StopBatch is Good even though the core refuses the reset.
    EXPECT_EQ(Call("GvLane2", "StopBatch")["status"], 0);
    // Lane 1, pipe 0, recorded as 1 * 10 + 0: the reset did reach the core, once.
    EXPECT_EQ(core->Resets(), std::vector<int>{10});
    // The -1 is posted as it stands and not turned into a setup number first, as the record
    // checked below shows.
    EXPECT_EQ(Call("GvLane2", "SwitchToSetup", i16(-1))["status"], 0);
    // From here on TryEnterCore fails. The method call on GvLane1 is refused and posts nothing, so
    // no entry for lane 0 may appear in the record.
    core->busy = true;
    const json busy = Call("GvLane1", "SwitchToSetup", i16(1));
    EXPECT_EQ(busy["status"], OpcUa_Bad);
    EXPECT_EQ(busy["text"], "Service temporarily not available.");
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: OPC-Server: SwitchToSetup method temporarily unavailable."));
    // Command variables: the switch posts without the lock, the stop needs it.
    EXPECT_EQ(client->Ok({{"op", "write"},
                          {"node", Ns("s=GvLane2.StopBatchVar")},
                          {"t", "Int32"},
                          {"v", 1}})["status"],
              0);
    EXPECT_EQ(client->Ok({{"op", "write"},
                          {"node", Ns("s=GvLane2.SwitchToSetupVar")},
                          {"t", "Int32"},
                          {"v", 5}})["status"],
              0);
    // A good write status only says that the value was accepted. The sync lets the command behind
    // it run before its effect, or lack of one, is checked.
    Sync();
    // Still the single reset from the method call: the stop written while the core was busy was
    // not carried out.
    EXPECT_EQ(core->Resets(), std::vector<int>{10});
    core->busy = false;
    {
        std::lock_guard<std::mutex> guard(g_posted.mutex);
        EXPECT_EQ(g_posted.switches, (std::vector<std::pair<int, int>>{{1, -1}, {1, 5}}));
        // The record is shared by the whole process, so it is left empty for later tests.
        g_posted.switches.clear();
    }
    // Before the lane is bound.
    front->GetLaneObject(0)->bind(nullptr, -1);
    const json unbound = Call("GvLane1", "GetNumSetups");
    EXPECT_EQ(unbound["status"], OpcUa_Bad);
    EXPECT_EQ(unbound["text"], "NorvoServer not available.");
}

TEST_F(OpcServerTest, ThreeLanesOnAFatAnalysisMachineReportTwo) {
    ASSERT_EQ(StartFront(3, true), 0);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: OPCServer: Inconsistent number of lanes for GV machine!"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Warning: OPCServer: Only 2 lanes supported in GV mode!"));
    // Lanes 0 and 1 are registered as usual; the surplus lane gets neither a registration nor a
    // lane object, so GetLaneObject can return null for it.
    EXPECT_EQ(core->clients.size(), 2u);
    EXPECT_EQ(core->clients.count(2), 0u);
    EXPECT_EQ(front->GetLaneObject(2), nullptr);
}

TEST_F(OpcServerTest, StartsReportEndpointsAndFailures) {
    // A second start in the process builds the types and events again.
    testing::internal::CaptureStdout();
    // The report is printed during the start, so the capture has to begin before this line.
    ASSERT_EQ(StartFront(1, true), 0);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find(std::string(51, '*') +
                          "\n Server opened endpoints for following URLs:\n     " + files->url +
                          "\n"),
              std::string::npos)
            << report;
    ASSERT_EQ(Connect(), json({{"connected", true}}));
    EXPECT_EQ(client->Ok({{"op", "read"},
                          {"node", Ns("i=1005")},
                          {"attribute", "BrowseName"}})["status"],
              0);
    client->Ok({{"op", "close"}});
    // Needed before the next StartFront, which replaces the core, and it also gives the port back
    // for the blocker below.
    front.reset();

    // Called without a server, to get a mixed result that a real start would not readily give.
    // Only the failed address appears in the block of exclamation marks.
    const std::string failed =
            UaOpcServer::EndpointReport({{"opc.tcp://a:1", true}, {"opc.tcp://b:2", false}});
    const std::string bangs(51, '!');
    EXPECT_NE(failed.find("\n" + bangs +
                          "\n!!!! The following endpoints URLs failed:\n!!!! opc.tcp://b:2\n" +
                          bangs + "\n\n" + std::string(51, '*') + "\n"),
              std::string::npos)
            << failed;
    EXPECT_EQ(UaOpcServer::EndpointReport({}), "");

    // The port taken: the start fails, the front stays idle.
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets the bind succeed although connections of the server just stopped may still linger on
    // the port.
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(files->port));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Binding alone would not be enough: on Linux two sockets with SO_REUSEADDR may share a port
    // as long as neither listens.
    ASSERT_EQ(listen(blocker, 1), 0);
    EXPECT_EQ(StartFront(1, true), -1);
    // Released at once, so that the next start fails for want of its companion and not because of
    // the port.
    close(blocker);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: OPCServer: Could not start OPCServer! Error code"));
    // A failed start must leave no registration behind in the core.
    EXPECT_TRUE(core->clients.empty());
    front.reset();

    // No companion.
    setenv("TESSARO_OPCUA_COMPANION", "/nonexistent/companion.js", 1);
    EXPECT_EQ(StartFront(1, true), -1);
    // The environment belongs to the process; if the variable stayed, later starts would fail as
    // well.
    unsetenv("TESSARO_OPCUA_COMPANION");
    EXPECT_TRUE(testsupport::HasTraceContaining("ended at its start"));
}

}  // namespace
