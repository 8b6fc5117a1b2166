#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/BarcodeReader.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using systest::CoreTest;
using systest::LaneSpec;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

bool HasEvent(int code) {
    for (const auto& e : testsupport::Events())
        if (e.code == code && (e.flags & EVENT_RAISE)) return true;
    return false;
}

// Counts lane deletions through the lane callback (code 1).
void CountDeleted(int code, const wchar_t*, void* context) {
    if (code == 1) ++*static_cast<int*>(context);
}

class RecordingReader : public BarcodeReader {
public:
    bool GetBarcode(char*, size_t) override { return false; }
    void Clear() override { ++clears; }
    void OnAcquisitionEvent(int kind) override { events.push_back(kind); }
    std::vector<int> events;
    int clears = 0;
};

}  // namespace

TEST_F(CoreTest, LaneListFollowsTheMainIniFile) {
    WriteMachine();
    {
        WriteTree({});
        Tessaro core(Folder());
        EXPECT_TRUE(HasTraceContaining("WARNING: No lane definition found!"));
        EXPECT_TRUE(core.GetLanes().empty());
        EXPECT_TRUE(HasTraceContaining("Images:              5 (0x0,2 layers)"));
    }
    testsupport::ClearAll();
    {
        // Relative and absolute entries, an empty one, one leaving the configuration folder.
        const std::string absolute = cfgtest::U8(Folder()) + "\\Lane1\\Lane.ini";
        WriteTree({{"Lane0\\Lane.ini"}, {absolute}, {}, {"..\\..\\elsewhere\\Lane.ini"}});
        Tessaro core(Folder());
        ASSERT_EQ(core.GetLanes().size(), 2u);
        EXPECT_EQ(core.GetLanes()[0]->GetFolder(), Folder() + L"\\Lane0\\");
        EXPECT_EQ(core.GetLanes()[1]->GetFolder(), Folder() + L"\\Lane1\\");
        EXPECT_EQ(core.GetLanes()[1]->GetLaneFileName(), L"Lane.ini");
        EXPECT_EQ(CountTraceContaining("WARNING: Inconsistent lane configuration in tessaro.ini!"),
                  1u);
        EXPECT_TRUE(HasTraceContaining("lies outside the configuration folder"));
        EXPECT_EQ(core.GetLaneCount(), 4);
        EXPECT_EQ(core.GetLineReceiverCount(), 2u);
    }
}

TEST_F(CoreTest, ViewsPerObjectAreTheLargestLaneViewsUpToFour) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini", 0, 80, 1},
               {"Lane1\\Lane.ini", 80, 160, 2},
               {"Lane2\\Lane.ini", 160, 240, 6},
               {"Lane3\\Lane.ini", 240, 320, 3}});
    Tessaro core(Folder());
    EXPECT_EQ(core.GetLanes().size(), 4u);
    EXPECT_EQ(core.GetViewsPerObject(), 4);
}

TEST_F(CoreTest, GvMachinesTakeTwoLanesOnTheConveyorHalves) {
    // 19 boards of 64 pixels, 16 ignored: W = 1200, middle third [400, 800[, 160 required.
    WriteMachine(14, 19, 16);
    struct Case {
        std::vector<LaneSpec> lanes;
        size_t built;
        int event;
    };
    const Case cases[] = {
            {{{"Lane0\\Lane.ini", 0, 600}, {"Lane1\\Lane.ini", 600, 1200}}, 2, 0},
            {{{"Lane0\\Lane.ini", 0, 550}, {"Lane1\\Lane.ini", 600, 1200}}, 0, 263},
            {{{"Lane0\\Lane.ini"}, {"Lane1\\Lane.ini"}, {"Lane2\\Lane.ini"}}, 0, 262},
            {{{"Lane0\\Lane.ini", 0, 100}}, 1, 0},
    };
    for (const Case& c : cases) {
        testsupport::ClearAll();
        WriteTree(c.lanes);
        Tessaro core(Folder());
        EXPECT_EQ(core.GetLanes().size(), c.built);
        EXPECT_EQ(HasEvent(262), c.event == 262);
        EXPECT_EQ(HasEvent(263), c.event == 263);
        EXPECT_EQ(HasTraceContaining("ERROR: CreateLanes: The number of lanes on GV machines is "
                                     "limited to 2! (configured: 3)"),
                  c.event == 262);
        EXPECT_EQ(HasTraceContaining("ERROR: CreateLanes: Invalid lane position for GV machine! "
                                     "(Lane position: [0 - 550[)"),
                  c.event == 263);
    }
}

TEST_F(CoreTest, SavingMachineIniRebuildsLanesButClSettingsDoesNot) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}, {"Lane1\\Lane.ini", 0, 320}});
    Write("CLSettings.ini", "[CalibrationBehaviour]\nValidateAfterCalibration=0\n");
    Tessaro core(Folder());
    int deleted = 0;
    core.AddLaneCallback(0, CountDeleted, &deleted);
    core.AddLaneCallback(1, CountDeleted, &deleted);

    IniFile* cl = GetIniManager()->OpenFile(Folder() + L"\\CLSettings.ini");
    cl->WriteFile(true, nullptr);
    GetIniManager()->ReleaseFile(Folder() + L"\\CLSettings.ini");
    EXPECT_EQ(deleted, 0);

    IniFile* machine = GetIniManager()->OpenFile(Folder() + L"\\machine.ini");
    machine->WriteFile(true, nullptr);
    GetIniManager()->ReleaseFile(Folder() + L"\\machine.ini");
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(core.GetLanes().size(), 2u);
    EXPECT_EQ(core.GetLineReceiverCount(), 2u);
    EXPECT_TRUE(HasTraceContaining("Resources:"));
}

TEST_F(CoreTest, LineBlocksReachOnlyRunningLanes) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}, {"Lane1\\Lane.ini", 0, 320, 0}});
    Tessaro core(Folder());
    ASSERT_EQ(core.GetLanes().size(), 2u);
    Lane* running = core.GetLanes()[0];
    Lane* idle = core.GetLanes()[1];  // no acquisition: not a line receiver
    RecordingReader reader, idleReader;
    running->GetFIFO().SetBarcodeReader(&reader);
    idle->GetFIFO().SetBarcodeReader(&idleReader);

    uint16_t low[640] = {}, high[640] = {};
    uint32_t positions[2] = {1, 2}, flags[2] = {2, 2};
    const uint64_t self = reinterpret_cast<uint64_t>(&core);
    uint32_t start = 1, stop = 2, other = 7;
    Tessaro::OnLineData(self, nullptr, nullptr, 0, &start, 0, nullptr, nullptr, nullptr);
    Tessaro::OnLineData(self, nullptr, nullptr, 0, &other, 0, nullptr, nullptr, nullptr);
    Tessaro::OnLineData(self, nullptr, nullptr, 0, &stop, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(reader.events, (std::vector<int>{1, 2}));
    EXPECT_TRUE(idleReader.events.empty());

    core.SetAcquisitionRunning(true);
    EXPECT_TRUE(running->GetAcquisition()->IsEnabled());
    core.SetAcquisitionRunning(false);
    EXPECT_TRUE(running->GetAcquisition()->IsEnabled());  // until the next block
    Tessaro::OnLineData(self, low, high, 2, positions, 0, flags, nullptr, nullptr);
    EXPECT_FALSE(running->GetAcquisition()->IsEnabled());

    core.ClearBarcodeFifos();
    EXPECT_EQ(reader.clears, 1);
    EXPECT_EQ(idleReader.clears, 1);
    EXPECT_TRUE(HasTraceContaining("All BarcodeFifos cleared by user request!"));
    core.SetFixedBarcode(true, "FIX-1");
    EXPECT_STREQ(reader.fixedBarcode, "FIX-1");
    EXPECT_TRUE(reader.fixedBarcodeOn);
    running->GetFIFO().SetBarcodeReader(nullptr);
    idle->GetFIFO().SetBarcodeReader(nullptr);

    testsupport::ClearTrace();
    core.ClearBarcodeFifos();
    EXPECT_FALSE(HasTraceContaining("BarcodeFifos"));
}

// The auto-setup rows start and stop the measurement on every lane that receives lines; an
// idle lane takes no part, and the setup is active while any lane measures.
TEST_F(CoreTest, AutoSetupRowsReachEveryLaneThatReceivesLines) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}, {"Lane1\\Lane.ini", 0, 320, 0}, {"Lane2\\Lane.ini"}});
    Tessaro core(Folder());
    ASSERT_EQ(core.GetLanes().size(), 3u);
    ASSERT_EQ(core.GetLineReceiverCount(), 2u);
    ImageAcquisition* first = core.GetLanes()[0]->GetAcquisition();
    ImageAcquisition* last = core.GetLanes()[2]->GetAcquisition();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(core.GetLanes()[1]->GetAcquisition(), nullptr);
    EXPECT_FALSE(core.IsAutoSetupActive());

    const struct {
        const char* name;
        void (Tessaro::*start)();
        void (Tessaro::*stop)();
        void (ImageAcquisition::*laneStop)();
        const char* started;
        const char* stopped;
    } rows[] = {
            {"shutter", &Tessaro::StartShutterAutoSetup, &Tessaro::StopShutterAutoSetup,
             &ImageAcquisition::StopShutterAutoSetup, "RadShutterAutoSetup: AutoSetup started.",
             "RadShutterAutoSetup: AutoSetup stopped."},
            {"quad", &Tessaro::StartQuadAutoSetup, &Tessaro::StopQuadAutoSetup,
             &ImageAcquisition::StopQuadAutoSetup, "QuadAutoSetup: AutoSetup started.",
             "QuadAutoSetup: AutoSetup stopped."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ClearTrace();
        (core.*row.start)();
        EXPECT_TRUE(first->IsAutoSetupActive());
        EXPECT_TRUE(last->IsAutoSetupActive());
        EXPECT_TRUE(core.IsAutoSetupActive());
        EXPECT_EQ(CountTraceContaining(row.started), 2u);
        // One lane done early: the setup is still active on the other.
        (first->*row.laneStop)();
        EXPECT_TRUE(core.IsAutoSetupActive());
        (core.*row.stop)();
        EXPECT_FALSE(first->IsAutoSetupActive());
        EXPECT_FALSE(last->IsAutoSetupActive());
        EXPECT_FALSE(core.IsAutoSetupActive());
        EXPECT_EQ(CountTraceContaining(row.stopped), 3u);
    }
}

TEST_F(CoreTest, LaneAccessRefusesBadIndicesAndBusyCalibration) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}});
    Tessaro core(Folder());
    for (int bad : {-1, 1, 100}) {
        EXPECT_EQ(core.GetLanePipe(bad, 0), nullptr);
        EXPECT_EQ(core.GetLanePipeImageEvent(bad, 0), nullptr);
        EXPECT_EQ(core.GetLanePipeCount(bad), 0);
        EXPECT_FALSE(core.SwitchLaneSetup(bad, 0));
        EXPECT_FALSE(core.ResetLanePipe(bad, 0));
        EXPECT_FALSE(core.IsRejectNextPending(bad));
        core.SetLaneTestMark(bad, true);
    }
    EXPECT_FALSE(core.GetLanes()[0]->GetTestMark());
    EXPECT_EQ(core.GetLanePipe(0, 0), nullptr);  // the setup has no product

    CalibrationBusy() = true;
    EXPECT_FALSE(core.SwitchLaneSetup(0, 0));
    EXPECT_FALSE(core.ResetLanePipe(0, 0));
    CalibrationBusy() = false;
    EXPECT_TRUE(core.SwitchLaneSetup(0, 0));
    EXPECT_TRUE(core.ResetLanePipe(0, 0));
}

TEST_F(CoreTest, MaxQueueSizeIsTheLongestLaneQueue) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini", 0, 320, 0},
               {"Lane1\\Lane.ini", 0, 320, 0},
               {"Lane2\\Lane.ini", 0, 320, 0}});
    Tessaro core(Folder());
    ASSERT_EQ(core.GetLanes().size(), 3u);
    const int counts[] = {0, 3, 7};
    for (int l = 0; l < 3; ++l)
        for (int i = 0; i < counts[l]; ++i) {
            ImageInfo* image = TakeImage(core);
            core.GetLanes()[l]->GetFIFO().Put(image);
            image->Release();
        }
    EXPECT_EQ(core.GetMaxQueueSize(), 7);
}

TEST_F(CoreTest, SideJobsOfLaterSubsystemsSayTheyAreNotInThisBuild) {
    WriteMachine();
    WriteTree({}, "[Gateway]\nEnabled=1\n[OPCServer]\nIni=Opc.ini\n[EIPServer]\nEIPServerEnabled=1\n");
    // The OPC UA server is: without its configuration file it logs why it does not start.
    setenv("TESSARO_OPCUA_SERVER_CONFIG", (dir_ / "NoServerConfig.xml").c_str(), 1);
    Tessaro core(Folder());
    unsetenv("TESSARO_OPCUA_SERVER_CONFIG");
    // Without lanes the EtherNet/IP server does not start.
    EXPECT_TRUE(HasTraceContaining("EthernetIP: Server shut down!"));
    EXPECT_TRUE(HasTraceContaining("ERROR: OPCServer: Could not start OPCServer! Error code"));
    EXPECT_NE(core.GetOpcServer(), nullptr);
    // The gateway is built, but never without its key material.
    EXPECT_TRUE(HasTraceContaining("the XML gateway is not started."));
    const auto status = testsupport::StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(), L"Starting OPC Server"), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), L"Starting E/IP Server"), status.end());
}

namespace {

// A plant client: records the codes it is called with; on an image it waits for its gate and
// then asks the core for something, as the plant interfaces do.
struct PlantClient {
    static void Callback(int32_t code, ImageInfo*, void* context) {
        auto* self = static_cast<PlantClient*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->codes.push_back(code);
        self->changed.notify_all();
        if (code != CLIENT_EVENT_IMAGE) return;
        self->changed.wait_for(lock, testsupport::kWaitLimit, [&] { return self->open; });
        lock.unlock();
        const int pipes = self->core->GetLanePipeCount(0);  // takes the core's lock
        lock.lock();
        self->pipes = pipes;
    }
    bool WaitCodes(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, testsupport::kWaitLimit, [&] { return codes.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> codes;
    bool open = true;
    int pipes = -1;
    Tessaro* core = nullptr;
};

}  // namespace

TEST_F(CoreTest, PlantClientsRegisterWithTheCallbackStageOfALanesPipe) {
    WriteMachine();
    WriteTree({LaneSpec("Lane0\\Lane.ini", 0, 320, 1, true)});
    Tessaro core(Folder());
    core.SetAcquisitionRunning(true);
    PlantClient client;
    client.core = &core;
    client.open = false;
    EXPECT_EQ(core.AddClientCallback(1, 0, &PlantClient::Callback, 1, &client), nullptr);
    EXPECT_EQ(core.AddClientCallback(0, 3, &PlantClient::Callback, 1, &client), nullptr);
    ClientCallbackWorker* worker = core.AddClientCallback(0, 0, &PlantClient::Callback, 1, &client);
    ASSERT_NE(worker, nullptr);

    ImageInfo* image = TakeImage(core);
    core.GetLanes()[0]->GetFIFO().Put(image);
    image->Release();
    ASSERT_TRUE(client.WaitCodes(1));
    EXPECT_FALSE(core.RemoveClientCallback(1, 0, worker));
    // The remover waits for the busy client outside the core's lock, which the client's
    // callback still takes before it returns.
    auto removal =
            std::async(std::launch::async, [&] { return core.RemoveClientCallback(0, 0, worker); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        client.open = true;
        client.changed.notify_all();
    }
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(client.pipes, 1);
    EXPECT_EQ(client.codes, std::vector<int>{CLIENT_EVENT_IMAGE});
    EXPECT_FALSE(core.RemoveClientCallback(0, 0, worker));
    core.WaitForIdleLanes();
}

// With the trace feed switched on, a reader gets the configuration first and then one object
// record per counted image, as an independent decoder (Python's struct) reads them.
TEST_F(CoreTest, TheFeedCarriesTheConfigurationThenOneObjectPerCountedImage) {
    WriteMachine();
    WriteTree({LaneSpec("Lane0\\Lane.ini", 0, 320, 1, true)});
    const uint16_t port = feedtest::FreeLoopbackPort();
    {
        IniManager* manager = GetIniManager();
        const std::wstring path = Folder() + L"\\machine.ini";
        IniFile* machine = manager->OpenFile(path);
        ASSERT_NE(machine, nullptr);
        machine->WriteInt(L"Database", L"DatabaseConnection", 1);
        machine->WriteUInt(L"Database", L"Port", port);
        machine->WriteString(L"Database", L"ListenAddress", L"127.0.0.1", true);
        ASSERT_TRUE(machine->WriteFile(false, nullptr));
        manager->ReleaseFile(path);
    }
    const uint32_t words[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
    const TraceUuid savedUuid = DatabaseProcessor::MachineUuid();
    DatabaseProcessor::SetMachineUuid(TraceUuid::FromWords(words));
    TraceFeed feed;
    TraceFeed* saved = TraceFeed::GetInstance();
    TraceFeed::SetInstance(&feed);
    {
        Tessaro core(Folder());
        ASSERT_TRUE(feed.Running());
        core.SetAcquisitionRunning(true);
        for (int i = 0; i < 2; ++i) {
            ImageInfo* image = TakeImage(core);
            ASSERT_NE(image, nullptr);
            core.GetLanes()[0]->GetFIFO().Put(image);
            image->Release();
        }
        // Everything queued once the buffer stops growing (the database thread may add a
        // machine-state record of its own).
        int count = -1, stable = 0;
        feedtest::WaitUntil([&] {
            feed.Buffer().Lock();
            const int now = feed.Buffer().UsedCount();
            feed.Buffer().Unlock();
            stable = now == count ? stable + 1 : 0;
            count = now;
            return DatabaseProcessor::QueuedCount() == 0 && stable >= 60;
        });
        int status = -1;
        const std::vector<std::string> lines = feedtest::RunLines(
                feedtest::Peer() + " connect " + std::to_string(port) + " " + std::to_string(count),
                &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), size_t(count));
        EXPECT_EQ(lines.front().rfind("DT_MACHINE len=", 0), 0u) << lines.front();
        std::vector<std::string> objects;
        for (const std::string& line : lines)
            if (line.rfind("DT_OBJECT ", 0) == 0) objects.push_back(line);
        ASSERT_EQ(objects.size(), 2u);
        for (const std::string& object : objects)
            EXPECT_NE(object.find(" uuid=00112233-4455-6677-8899-aabbccddeeff lane="),
                      std::string::npos)
                    << object;
        EXPECT_NE(objects[0].find(" throughput=1 "), std::string::npos) << objects[0];
        EXPECT_NE(objects[1].find(" throughput=2 "), std::string::npos) << objects[1];
        EXPECT_LT(std::find(lines.begin(), lines.end(), objects[0]) - lines.begin(),
                  std::find(lines.begin(), lines.end(), objects[1]) - lines.begin());
        core.WaitForIdleLanes();
    }
    TraceFeed::SetInstance(saved);
    DatabaseProcessor::SetMachineUuid(savedUuid);
}

namespace {

// Lanes that cut products with a container acquisition; their loops are stopped, so the cut
// images stay in the lanes' queues for the test to look at.
class CuttingLanes : public CoreTest {
protected:
    // The acquisition file of a setup folder ("Lane0/Setup0"): boundary 2, `maxLines` lines.
    void WriteContainer(const std::string& setupFolder, int maxLines = 20) {
        Write(setupFolder + "/Acquisition.ini",
              "[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=2\n"
              "MinLinesPerObject=1\nMaxLinesPerObject=" +
                      std::to_string(maxLines) + "\n");
    }
    // A product of `lines` lines on line pixels [first, last], then two empty lines, through
    // the core's line callback.
    static void FeedProduct(Tessaro& core, int first, int last, int lines) {
        constexpr int kPixels = 320;
        const int count = lines + 2;
        std::vector<uint16_t> low(size_t(count) * kPixels, 0), high(low.size(), 0);
        std::vector<uint32_t> positions(size_t(count), 0), flags(size_t(count), 2);
        for (int l = 0; l < count; ++l) {
            positions[size_t(l)] = uint32_t(l);
            for (int p = first; l < lines && p <= last; ++p) {
                low[size_t(l) * kPixels + size_t(p)] = 4000;
                high[size_t(l) * kPixels + size_t(p)] = 2001;
            }
        }
        Tessaro::OnLineData(reinterpret_cast<uint64_t>(&core), low.data(), high.data(),
                            uint32_t(count), positions.data(), 0, flags.data(), nullptr, nullptr);
    }
    struct Queued {
        int objectPixels;
        int width;
        int lastColumn;
    };
    // Takes the lane's queued images off its queue and gives them back.
    static std::vector<Queued> TakeQueued(Lane& lane) {
        std::vector<Queued> out;
        while (lane.GetFIFO().Size() > 0) {
            ImageInfo* info = nullptr;
            if (lane.GetFIFO().Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            const ImageData& image = *info->GetImage(0);
            out.push_back({image.objectPixelCount, int(image.GetWidth()), image.lastColumn});
            info->Release();
        }
        return out;
    }
    // Every image record is back in its pool.
    static void ExpectPoolsFull(Tessaro& core) {
        TessaroResourceServer& pools = *core.GetResourceServer();
        EXPECT_EQ(pools.ImageInfos().GetFreeCount(), pools.ImageInfos().GetObjectCount());
        EXPECT_EQ(pools.Images().GetFreeCount(), pools.Images().GetObjectCount());
    }
};

}  // namespace

// Stop followed by start with no block in between: the start withdraws the stop, and the
// next blocks are cut as before. A stop that a block carried out stays a stop.
TEST_F(CuttingLanes, StartAfterAPendingStopKeepsTheLaneAcquiring) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini"}});
    WriteContainer("Lane0/Setup0");
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    lane.StopImageProcessing();
    core.SetAcquisitionRunning(true);
    core.SetAcquisitionRunning(false);
    core.SetAcquisitionRunning(true);
    FeedProduct(core, 40, 59, 5);
    EXPECT_TRUE(lane.GetAcquisition()->IsEnabled());
    std::vector<Queued> images = TakeQueued(lane);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].objectPixels, 5 * 20);

    core.SetAcquisitionRunning(false);
    FeedProduct(core, 40, 59, 5);  // carries out the stop and is dropped
    FeedProduct(core, 40, 59, 5);
    EXPECT_FALSE(lane.GetAcquisition()->IsEnabled());
    EXPECT_TRUE(TakeQueued(lane).empty());
    ExpectPoolsFull(core);
}

// Lane 0 is widened in its lane file, which grows the pool; then lane 1 switches to a setup
// with longer images. The pool keeps lane 0's new width: a product in the widened part is
// in lane 0's image.
TEST_F(CuttingLanes, ASetupSwitchKeepsThePoolWideEnoughForAWidenedLane) {
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini", 0, 100}, {"Lane1\\Lane.ini", 200, 300}});
    WriteContainer("Lane0/Setup0");
    WriteContainer("Lane1/Setup0");
    Write("Lane1/Lane.ini", "[Lane]\nName=Lane 1\nUniqueID=1\nCurrentSetup=0\n"
                            "[LanePosition]\nStartingPixel=200\nEndingPixel=300\n"
                            "[Setup]\nSetup0=Setup0\\Setup.ini\nSetup1=Setup1\\Setup.ini\n");
    Write("Lane1/Setup1/Setup.ini", "[Setup]\nName=Long\n[Acquisition]\nAcq=Acquisition.ini\n");
    WriteContainer("Lane1/Setup1", 30);
    Tessaro core(Folder());
    ASSERT_EQ(core.GetLanes().size(), 2u);
    TessaroResourceServer& pools = *core.GetResourceServer();
    EXPECT_EQ(pools.GetImageWidth(), 100);
    Lane& widened = *core.GetLanes()[0];
    widened.StopImageProcessing();
    core.SetAcquisitionRunning(true);

    const std::wstring path = Folder() + L"\\Lane0\\Lane.ini";
    IniFile* laneFile = GetIniManager()->OpenFile(path);
    laneFile->WriteInt(L"LanePosition", L"EndingPixel", 200);
    ASSERT_TRUE(laneFile->WriteFile(true));
    GetIniManager()->ReleaseFile(path);
    EXPECT_EQ(pools.GetImageWidth(), 200);

    ASSERT_TRUE(core.SwitchLaneSetup(1, 1));
    EXPECT_EQ(pools.GetImageLines(), 34);
    EXPECT_EQ(pools.GetImageWidth(), 200);
    FeedProduct(core, 150, 179, 6);
    const std::vector<Queued> images = TakeQueued(widened);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 200);
    EXPECT_EQ(images[0].objectPixels, 6 * 30);
    EXPECT_EQ(images[0].lastColumn, 179 + 2);
    core.GetLanes()[1]->StopImageProcessing();
    TakeQueued(*core.GetLanes()[1]);
    ExpectPoolsFull(core);
}

// Four lanes cut products from the same blocks, once handed the blocks side by side and once
// one lane after the other: each lane queues the same images (pixels, windows, belt positions,
// order) either way. The products cross block boundaries and differ from lane to lane.
TEST_F(CuttingLanes, LanesSideBySideQueueTheSameImagesAsOneAfterTheOther) {
    constexpr int kPixels = 320, kLanes = 4, kLines = 60, kBlock = 23;
    struct Image {
        int objectPixels, firstColumn, lastColumn, firstLine, lastLine;
        int32_t reference;
        std::vector<int32_t> belt;
        std::vector<uint16_t> low, high;
        bool operator==(const Image&) const = default;
    };
    const auto run = [&](bool sideBySide) {
        std::vector<std::vector<Image>> seen(kLanes);
        Tessaro core(Folder());
        core.SetParallelHandOut(sideBySide);
        EXPECT_EQ(core.GetLanes().size(), size_t(kLanes));
        if (core.GetLanes().size() != size_t(kLanes)) return seen;
        for (Lane* lane : core.GetLanes()) lane->StopImageProcessing();
        core.SetAcquisitionRunning(true);
        // Lane l: products of 3 + l lines every 12 + 3 l lines, a pixel value per line.
        std::vector<uint16_t> low(size_t(kLines) * kPixels, 0), high(low.size(), 0);
        std::vector<uint32_t> positions(kLines), flags(kLines, 2);
        for (int line = 0; line < kLines; ++line) {
            positions[size_t(line)] = uint32_t(1000 + 3 * line) & 16383u;
            for (int l = 0; l < kLanes; ++l) {
                if (line % (12 + 3 * l) >= 3 + l) continue;
                const int first = l * 80 + 10 + (line % 7), last = l * 80 + 40 + l * 5;
                for (int p = first; p <= last; ++p) {
                    low[size_t(line) * kPixels + size_t(p)] = uint16_t(3000 + 11 * line + p);
                    high[size_t(line) * kPixels + size_t(p)] = uint16_t(2000 + line);
                }
            }
        }
        for (int from = 0; from < kLines; from += kBlock) {
            const int n = std::min(kBlock, kLines - from);
            const size_t at = size_t(from) * kPixels;
            Tessaro::OnLineData(reinterpret_cast<uint64_t>(&core), low.data() + at,
                                high.data() + at, uint32_t(n), positions.data() + from, 0,
                                flags.data() + from, nullptr, nullptr);
        }
        EXPECT_EQ(core.GetHandOutWorkerCount(), sideBySide ? size_t(kLanes - 1) : 0u);
        for (int l = 0; l < kLanes; ++l) {
            ImageInfoFIFO& fifo = core.GetLanes()[size_t(l)]->GetFIFO();
            while (fifo.Size() > 0) {
                ImageInfo* info = nullptr;
                if (fifo.Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
                const ImageData& image = *info->GetImage(0);
                const size_t pixels = size_t(image.GetWidth()) * image.GetLines();
                const uint16_t* lowLayer = image.GetLayer(0);
                const uint16_t* highLayer = image.GetLayers() > 1 ? image.GetLayer(1) : nullptr;
                seen[size_t(l)].push_back(
                        {image.objectPixelCount, image.firstColumn, image.lastColumn,
                         image.firstLine, image.lastLine, image.GetReferenceBeltPosition(),
                         std::vector<int32_t>(image.GetBeltPositions(),
                                              image.GetBeltPositions() + image.GetLines()),
                         std::vector<uint16_t>(lowLayer, lowLayer + pixels),
                         highLayer ? std::vector<uint16_t>(highLayer, highLayer + pixels)
                                   : std::vector<uint16_t>()});
                info->Release();
            }
        }
        ExpectPoolsFull(core);
        return seen;
    };
    WriteMachine();
    WriteTree({{"Lane0\\Lane.ini", 0, 80},
               {"Lane1\\Lane.ini", 80, 160},
               {"Lane2\\Lane.ini", 160, 240},
               {"Lane3\\Lane.ini", 240, 320}});
    for (int l = 0; l < kLanes; ++l) WriteContainer("Lane" + std::to_string(l) + "/Setup0");
    const auto oneAfterTheOther = run(false);
    const auto sideBySide = run(true);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_GE(oneAfterTheOther[size_t(l)].size(), 2u) << "lane " << l;
        EXPECT_TRUE(sideBySide[size_t(l)] == oneAfterTheOther[size_t(l)]) << "lane " << l;
    }
}
