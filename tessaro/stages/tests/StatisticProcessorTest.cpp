// The statistic stage: counting, what it hands to the database processor, its runs and its
// batch number and settings in the product file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "IniManager/IniObserver.h"
#include "simulators/board/Tavo3Rig.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/reject/BatchQueueManager.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/stages/PipeStageKinds.h"
#include "tessaro/stages/StatisticProcessor.h"
#include "tessaro/reject/tests/OdbcRig.h"
#include "tessaro/stages/tests/BoardMachineRig.h"

namespace {

class StatisticProcessorTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        saved_ = TraceFeed::GetInstance();
        TraceFeed::SetInstance(&feed_);
        feed_.SetListenAddress("127.0.0.1");
        feed_.SetListenPort(feedtest::FreeLoopbackPort());
        DatabaseProcessor::SetStoreData(0);
        Write("machine.ini", "[Database]\nDatabaseConnection=1\n");
    }
    void TearDown() override {
        stage_.reset();
        feed_.Stop();
        TraceFeed::SetInstance(saved_);
        DatabaseProcessor::SetStoreData(0);
        for (ImageInfo* image : images_) image->Release();
        images_.clear();
        EXPECT_TRUE(core_.AllRecordsBack());
        cfgtest::ConfigFolderTest::TearDown();
    }
    void Build(const std::string& product = "[Product]\nUniqueID=3\n") {
        Write("Product.ini", product);
        stage_ = std::make_unique<StatisticProcessor>(Folder(), L"Product.ini",
                                                      Folder() + L"\\machine.ini", &core_, nullptr);
    }
    ImageInfo* Image(bool rejected, int throughput = 5) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->rejected = rejected;
        image->productCount = throughput;
        images_.push_back(image);
        return image;
    }
    // Record types that reached the feed, oldest first, once the database thread is done.
    std::vector<uint32_t> Types(size_t expected) {
        std::vector<uint32_t> types;
        for (int i = 0; i < 400 && types.size() < expected; ++i) {
            feed_.Buffer().Lock();
            uint64_t size = 0;
            while (const uint8_t* r = feed_.Buffer().Oldest(&size)) {
                uint32_t type;
                std::memcpy(&type, r + 4, 4);
                if (type != DT_MACHINESTATE) types.push_back(type);
                feed_.Buffer().FreeOldest();
            }
            feed_.Buffer().Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return types;
    }

    pipetest::TestCore core_;
    TraceFeed feed_;
    TraceFeed* saved_ = nullptr;
    std::unique_ptr<StatisticProcessor> stage_;
    std::vector<ImageInfo*> images_;
};

TEST_F(StatisticProcessorTest, BoneInCountsAsGoodAndCopiesAndUncountedImagesCountNothing) {
    Build();
    struct Case {
        bool rejected, boneIn, guiCopy, notCounted;
    };
    const Case cases[] = {{false, false, false, false},
                          {true, false, false, false},
                          {true, true, false, false},
                          {true, false, true, false},
                          {true, false, false, true}};
    for (const Case& c : cases) {
        ImageInfo* image = Image(c.rejected);
        image->boneInProduct = c.boneIn;
        image->reprocessedCopy = c.guiCopy;
        image->testImage = c.notCounted;
        stage_->Process(image);
    }
    EXPECT_EQ(stage_->GetImageCount(), 3);
    EXPECT_EQ(stage_->GetGoodCount(), 2);
    EXPECT_EQ(stage_->GetRejectCount(), 1);
    StatisticInfo run;
    ASSERT_TRUE(stage_->GetStatistic(-1, run));
    EXPECT_EQ(run.countAll, 3);
    EXPECT_EQ(run.countRejected, 1);
    EXPECT_FALSE(stage_->GetStatistic(7, run));  // no value statistic without a description
    EXPECT_EQ(images_[0]->batchNumber, stage_->GetBatchNumber());
}

// StoreData 2 sends rejected images only; the first image after a count reset goes even
// while the feed is stopped; a run with images ends with its closed-batch record.
TEST_F(StatisticProcessorTest, ImagesAndTheRunGoToTheDatabaseAsTheSettingsSay) {
    feed_.Start();
    Build();
    DatabaseProcessor::SetStoreData(2);
    stage_->Process(Image(false));
    stage_->Process(Image(true));
    EXPECT_EQ(Types(1), std::vector<uint32_t>{DT_OBJECT});
    stage_->SetChargeNumber(L"CH-1");
    stage_->EndRun();
    EXPECT_EQ(Types(1), std::vector<uint32_t>{DT_CLOSEBATCH});
    EXPECT_EQ(stage_->GetLastImageCount(), 2);
    EXPECT_EQ(stage_->GetImageCount(), 0);

    stage_->EndRun();  // empty: no record, the last run stays
    EXPECT_EQ(stage_->GetLastImageCount(), 2);
    std::vector<StatisticInfo*> last;
    stage_->GetLastRunStatistics(last);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]->countAll, 2);
    for (StatisticInfo* s : last) delete s;

    feed_.Stop();
    DatabaseProcessor::SetStoreData(0);
    stage_->Process(Image(false, 7));  // feed stopped: not queued
    stage_->Process(Image(false, 1));  // the first after a reset: queued
    EXPECT_EQ(Types(1), std::vector<uint32_t>{DT_OBJECT});
}

TEST_F(StatisticProcessorTest, ValidationImagesGoAsSuchWhileTheFeedRuns) {
    feed_.Start();
    Build();
    ImageInfo* image = Image(false);
    image->validation = true;
    stage_->Process(image);
    EXPECT_EQ(Types(1), std::vector<uint32_t>{DT_VALIDATIONIMAGE});
    EXPECT_EQ(stage_->GetImageCount(), 0);
}

TEST(StatisticDay, OnlyTheCalendarDayCounts) {
    const SYSTEMTIME lateMonday{2026, 12, 1, 14, 23, 59, 59, 999};
    struct Case {
        SYSTEMTIME other;
        bool same;
    } cases[] = {
            {{2026, 12, 2, 15, 0, 0, 0, 0}, false},       // the next day's midnight
            {{2026, 12, 1, 14, 0, 0, 0, 0}, true},        // the same day's midnight
            {{2025, 12, 1, 14, 23, 59, 59, 999}, false},  // another year
            {{2026, 12, 3, 14, 23, 59, 59, 999}, false},  // only the day of the week differs
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatisticProcessor::IsSameDay(lateMonday, c.other), c.same) << c.other.wDay;
        EXPECT_EQ(StatisticProcessor::IsSameDay(c.other, lateMonday), c.same);
    }
}

TEST_F(StatisticProcessorTest, BatchNumberContinuesTheSameDayAndRestartsOnAnother) {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    FILETIME today;
    plat::SystemTimeToFileTime(now, today);
    const FILETIME yesterday =
            plat::UInt64ToFileTime(plat::FileTimeToUInt64(today) - 864000000000ull);
    auto product = [](const FILETIME& t) {
        return "[Product]\nUniqueID=3\n[GuiSettings]\nBatchNumber=5\nBatchTimeLo=" +
               std::to_string(t.dwLowDateTime) +
               "\nBatchTimeHi=" + std::to_string(t.dwHighDateTime) + "\n";
    };
    Build(product(today));
    EXPECT_EQ(stage_->GetBatchNumber(), 6);
    stage_.reset();
    Build(product(yesterday));
    EXPECT_EQ(stage_->GetBatchNumber(), 1);
    stage_.reset();  // writes the batch number back
    IniManager* manager = GetIniManager();
    IniFile* file = manager->OpenFile(Folder() + L"\\Product.ini");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ReadInt(L"GuiSettings", L"BatchNumber", -1), 1);  // the next start goes on at 2
    manager->ReleaseFile(Folder() + L"\\Product.ini");
}

// The stage's last save of the product file (batch number and start) wakes no observer: the
// pipe that observes the file is being taken down.
TEST_F(StatisticProcessorTest, TheShutDownSaveNotifiesNoOne) {
    struct Counter : IniObserver {
        int calls = 0;
        void OnIniFileChanged(IniFile*, void*) override { ++calls; }
    } observer;
    Build("[Product]\nUniqueID=3\n[GuiSettings]\nBatchNumber=4\n");
    IniManager* manager = GetIniManager();
    const std::wstring path = Folder() + L"\\Product.ini";
    IniFile* file = manager->OpenFile(path, &observer);
    ASSERT_NE(file, nullptr);
    stage_.reset();
    EXPECT_EQ(observer.calls, 0);
    EXPECT_EQ(file->ReadInt(L"GuiSettings", L"BatchNumber", -1), 5);
    manager->ReleaseFile(path, &observer);
}

TEST_F(StatisticProcessorTest, ABatchSizeChangedOutsideIsATraceEvent) {
    Build("[Product]\nUniqueID=3\n[GuiSettings]\nBatchSize=100\n");
    IniManager* manager = GetIniManager();
    const std::wstring path = Folder() + L"\\Product.ini";
    IniFile* file = manager->OpenFile(path);
    ASSERT_NE(file, nullptr);
    file->WriteDouble(L"GuiSettings", L"BatchSize", 200);
    ASSERT_TRUE(file->WriteFile(true, nullptr));
    manager->ReleaseFile(path);
    BatchSettings settings;
    stage_->GetBatchState(settings);
    EXPECT_EQ(settings.batchSize, 200.0);
    feed_.Buffer().Lock();
    uint64_t size = 0;
    const uint8_t* r = feed_.Buffer().Oldest(&size);
    ASSERT_NE(r, nullptr);
    int32_t code;
    std::memcpy(&code, r + 16, 4);
    EXPECT_EQ(code, 27);
    std::u16string text;
    for (uint64_t i = 96; i + 1 < size && (r[i] || r[i + 1]); i += 2)
        text += static_cast<char16_t>(r[i] | r[i + 1] << 8);
    EXPECT_EQ(text, u"Batch size changed from 100.000 to 200.000");
    feed_.Buffer().Unlock();
}

// ---- batch control ------------------------------------------------------------------------

using boardtest::OutputEdge;

// The statistic stage of a real pipe on a machine with the simulated board: weight (key 7)
// and fat (key 8) values of the product's one node, pulses read from the board's output
// writes, resets as the pipe records them.
class BatchControlTest : public pipetest::ProductTest {
protected:
    // One machine for the suite: its start is the slow part.
    static void SetUpTestSuite() {
        machine_ = new boardtest::BoardMachine();
        ASSERT_TRUE(machine_->Ok());
        rig_ = &machine_->Rig();
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
        rig_ = nullptr;
    }
    void SetUp() override {
        ProductTest::SetUp();
        testsupport::ClearAll();
        RegisterPipeStages();
        core_.configFolder = Folder();
        ASSERT_NE(GetMachine(), nullptr);
        ASSERT_FALSE(GetMachine()->IsDemoMode());
        rig_->board().ClearOutputLog();
    }
    void TearDown() override {
        pipe_.reset();
        // The next test starts with every pulse ended.
        IOBTavo* board = GetMachine()->GetIOBTavo();
        testsupport::WaitUntil(
                [&] {
                    int on = 0;
                    for (int n = 1; n <= 4; ++n) on += board->GetReservedOut(n);
                    return on == 0;
                },
                std::chrono::seconds(5), std::chrono::milliseconds(10));
        static_cast<IOBMachine*>(GetMachine())->SetBatchQueueManager(nullptr);
        EXPECT_TRUE(core_.AllRecordsBack());
        for (int k = 0; k < int(StageKind::Count); ++k) RegisterStage(StageKind(k), nullptr);
        ProductTest::TearDown();
    }
    // The product with [GuiSettings] lines; pulses without delay and 10 ms long unless
    // `pulses` says otherwise.
    void Build(const std::string& settings,
               const std::string& pulses = "Delay1=0\nDwell1=10\nBatchDelay=0\nBatchDwell=10\n") {
        WriteProduct({"1:GreaterThan:Reject=0;[Weight];UniqueID=7;SetupPage=8;[Fat];UniqueID=8;"
                      "SetupPage=11"},
                     {"0.0>1.0"},
                     "UniqueID=3\n[Operator]\nOp1=Op1\n[Op1]\nName=Batch\nNodeIDs=1\n"
                     "[GuiSettings]\n" +
                             pulses + settings);
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, false);
        auto* node = dynamic_cast<TessaroNode*>(
                pipe_->GetImageProcessor()->GetController().GetNodes().at(1));
        ASSERT_NE(node, nullptr);
        node->AddValueDescription(
                new PhysicalValueDescription(node->GetIniFile(), L"Weight", nullptr));
        node->AddValueDescription(
                new PhysicalValueDescription(node->GetIniFile(), L"Fat", nullptr));
        stage_ = dynamic_cast<StatisticProcessor*>(pipe_->GetStatisticProcessor());
        ASSERT_NE(stage_, nullptr);
    }
    // One image through the stage: rejected or not, with weight and fat results when given.
    // Returns its batch-end flag.
    bool Process(bool rejected, double weight = -1, double fat = -1, bool boneIn = false) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->rejected = rejected;
        image->boneInProduct = boneIn;
        auto result = [&](int32_t key, double value) {
            ResultInfo* r = core_.pools.GetResultInfo();
            EXPECT_NE(r, nullptr);
            if (!r) return;
            r->valueId = key;
            r->value = value;
            r->secondValue = 1.0;
            image->AddResultInfo(r);
        };
        if (weight >= 0) result(7, weight);
        if (fat >= 0) result(8, fat);
        stage_->Process(image);
        const bool end = image->batchEnd;
        image->Release();
        return end;
    }
    std::vector<OutputEdge> Edges(size_t count) { return machine_->Edges(count); }
    // Every pulse given so far has ended and its edges are read; the log starts again.
    std::vector<OutputEdge> TakeEdges(size_t count) {
        std::vector<OutputEdge> edges = Edges(count);
        rig_->board().ClearOutputLog();
        return edges;
    }
    double Progress() {
        BatchSettings state;
        stage_->GetBatchState(state);
        return state.progress;
    }

    static boardtest::BoardMachine* machine_;
    static sim::Tavo3Rig* rig_;
    pipetest::TestCore core_{1, 4, [](TessaroResourceServer& pools) {
                                 pipetest::TestCore::PipeRecords(pools);
                                 pools.ReserveResultInfos(8);
                                 pools.ReserveStatisticInfos(8);
                             }};
    pipetest::TestLane lane_;
    BatchQueueManager manager_;  // outlives the pipe
    std::unique_ptr<Pipe> pipe_;
    StatisticProcessor* stage_ = nullptr;
};

boardtest::BoardMachine* BatchControlTest::machine_ = nullptr;
sim::Tavo3Rig* BatchControlTest::rig_ = nullptr;

const std::vector<OutputEdge> kPulse1 = {{1, true}, {1, false}};
const std::vector<OutputEdge> kPulse2 = {{2, true}, {2, false}};

// The 100th good image ends the batch: flag, reset request and the batch-end pulse with the
// partition pulse, at once or, with IOBSignalOnManualReset, when the run is ended.
TEST_F(BatchControlTest, TheHundredthGoodImageEndsTheBatchAndPulses) {
    for (int onReset : {0, 1}) {
        SCOPED_TRACE(onReset);
        Build("BatchMode=1\nBatchSize=100\nBatchPVKey=-2\nIOBSignal=1\nBatchSignal=2\n"
              "IOBSignalOnManualReset=" +
              std::to_string(onReset) + "\n");
        const int number = stage_->GetBatchNumber();
        for (int i = 0; i < 99; ++i) {
            ASSERT_FALSE(Process(false));
            if (i % 10 == 0) {
                ASSERT_FALSE(Process(true));  // rejects do not count
            }
        }
        EXPECT_EQ(Progress(), 99.0);
        EXPECT_FALSE(pipe_->IsResetPending());
        EXPECT_TRUE(Edges(0).empty());

        EXPECT_TRUE(Process(false));
        EXPECT_TRUE(pipe_->IsResetPending());
        BlendBatch last;
        stage_->GetLastBatch(last);
        EXPECT_EQ(last.processedWeight, 100.0);
        EXPECT_EQ(last.targetWeight, 100.0);
        EXPECT_EQ(last.source, 1);
        EXPECT_EQ(Progress(), 0.0);
        if (onReset == 0) {
            std::vector<OutputEdge> edges = TakeEdges(4);
            std::stable_sort(
                    edges.begin(), edges.end(),
                    [](const OutputEdge& a, const OutputEdge& b) { return a.output < b.output; });
            EXPECT_EQ(edges,
                      (std::vector<OutputEdge>{{1, true}, {1, false}, {2, true}, {2, false}}));
        }
        pipe_->ResetProcessors();  // as the lane loop does
        if (onReset == 1) {
            std::vector<OutputEdge> edges = TakeEdges(4);
            EXPECT_EQ(edges.size(), 4u);
        }
        EXPECT_EQ(stage_->GetImageCount(), 0);
        EXPECT_EQ(stage_->GetLastGoodCount(), 100);
        EXPECT_EQ(stage_->GetBatchNumber(), number + 1);
        pipe_.reset();  // ends the run once more: with IOBSignalOnManualReset, pulses again
        EXPECT_EQ(TakeEdges(onReset ? 4 : 0).size(), onReset ? 4u : 0u);
    }
}

// 25 per accepted image against partitions of 10: one partition per image, so the amount
// left over grows 15, 30; a rejected image adds nothing, a bone-in one counts.
// Dwell1 without Delay1 takes both from Dwell and Delay in seconds.
TEST_F(BatchControlTest, OnePartitionPerImageAndTheRestCarriesOver) {
    Build("BatchMode=1\nBatchPVKey=7\nPartitionSize=10\nIOBSignal=1\nDwell=0\nDelay=0\n",
          "Dwell1=10\n");
    BatchSettings state;
    stage_->GetBatchState(state);
    EXPECT_EQ(state.dwell1, 0);
    EXPECT_EQ(state.delay1, 0);
    EXPECT_EQ(state.dwell2, 1000);

    const struct {
        bool rejected, boneIn;
        double amount;
    } steps[] = {{false, false, 15},
                 {false, false, 30},
                 {true, false, 20},
                 {true, true, 35},
                 {false, false, 50}};
    for (const auto& step : steps) {
        Process(step.rejected, 25, -1, step.boneIn);
        stage_->GetBatchState(state);
        EXPECT_EQ(state.partitionAmount, step.amount);
        EXPECT_EQ(TakeEdges(2), kPulse1);
    }
    EXPECT_EQ(Progress(), 100.0);
    EXPECT_FALSE(pipe_->IsResetPending());  // batch size 0: never ends
}

// A queued blend of 1000 kg at 20 % fat with correction material of 30 %: 800 kg at 15 %
// need 200 kg of it, which gives 18 %, so the batch is done; partitions of 500 kg pulse on
// the way, the first image's amount included. The next batch comes again from the queue;
// an empty queue runs a local batch.
TEST_F(BatchControlTest, ABlendIsDoneWhenTheCorrectionReachesTheFatTarget) {
    BatchQueueManager& manager = manager_;
    static_cast<IOBMachine*>(GetMachine())->SetBatchQueueManager(&manager);
    BlendBatch queued;
    queued.batchQueueKey = 41;
    queued.name = L"Blend 41";
    queued.mode = 2;
    queued.status = 1;
    queued.targetWeight = 1000;
    queued.targetFat = 20;
    queued.correctionFat = 30;
    queued.correctionWeightMin = 100;
    queued.correctionWeightMax = 300;
    queued.batchPartition = 500;
    manager.AddIncomingBatch(queued);
    Build("BatchMode=2\nBatchPVKey=7\nIOBSignal=1\nBatchSignal=2\n");
    EXPECT_TRUE(manager.IsBlendModeOff() == false);

    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Process(false, 200, 15));
    EXPECT_EQ(TakeEdges(2), kPulse1);  // 600 kg: one partition
    BlendBatch current;
    stage_->GetCurrentBatch(current);
    EXPECT_EQ(current.batchQueueKey, 41);
    EXPECT_EQ(current.source, 2);
    EXPECT_EQ(current.processedFat, 15.0);
    EXPECT_DOUBLE_EQ(current.resultFat, 21.0);  // 400 kg of correction would give 21 %
    EXPECT_TRUE(manager.TakeOutgoingBatches().empty());

    EXPECT_FALSE(Process(false, 200, 15));  // no batch-end flag in blend mode
    EXPECT_TRUE(pipe_->IsResetPending());
    std::vector<BlendBatch> out = manager.TakeOutgoingBatches();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].batchQueueKey, 41);
    EXPECT_EQ(out[0].name, L"Blend 41");
    EXPECT_EQ(out[0].status, 4);
    EXPECT_DOUBLE_EQ(out[0].resultFat, 18.0);
    EXPECT_DOUBLE_EQ(out[0].resultWeight, 1000.0);
    EXPECT_DOUBLE_EQ(out[0].resultCorrectionWeight, 200.0);
    EXPECT_DOUBLE_EQ(out[0].processedWeight, 800.0);
    std::vector<OutputEdge> edges = TakeEdges(4);
    std::stable_sort(edges.begin(), edges.end(),
                     [](const OutputEdge& a, const OutputEdge& b) { return a.output < b.output; });
    EXPECT_EQ(edges, (std::vector<OutputEdge>{{1, true}, {1, false}, {2, true}, {2, false}}));
    pipe_->ResetProcessors();
    EXPECT_TRUE(manager.TakeOutgoingBatches().empty());  // nothing was running any more

    // The next batch from the queue, cut short by the end of the run.
    queued.batchQueueKey = 42;
    manager.AddIncomingBatch(queued);
    Process(false, 300, 15);
    pipe_->ResetProcessors();
    out = manager.TakeOutgoingBatches();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].batchQueueKey, 42);
    EXPECT_EQ(out[0].status, 5);
    EXPECT_DOUBLE_EQ(out[0].resultWeight, 300.0);
    EXPECT_EQ(out[0].resultCorrectionWeight, 0.0);

    // Empty queue: logged, and the batch runs locally.
    Process(false, 300, 15);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "BatchQueueManager::GetNextBatchQueueRecord: Incoming queue is empty. Setting batch to "
            "mode BATCH."));
    stage_->GetCurrentBatch(current);
    EXPECT_EQ(current.source, 1);
    EXPECT_EQ(current.batchQueueKey, -1);
}

// The plant's table through the stage: the rows the queue took run as blends and come back
// to their rows through ODBC, done (4) or cut short by the end of the run (5).
TEST_F(BatchControlTest, TableRowsRunThroughTheStageAndComeBackToTheirRows) {
    OdbcRig();  // "PostgreSQL Unicode" of this program's scratch driver-manager folder
    auto& server = PostgresRig();
    if (!server.Available()) GTEST_SKIP() << "no scratch PostgreSQL: " << server.Why();
    server.Psql("postgres", "create role batch login password 'Sec;ret}1'");
    server.Psql("postgres", "create database dozazavev owner batch");
    bool ok = false;
    server.Psql("dozazavev",
                "drop table if exists batch_queue; create table batch_queue (batch_queue_key "
                "integer primary key, name varchar(128), queue_position integer, blender_no "
                "integer, combo_no integer, batch_partition float8, target_weight float8, "
                "target_fat float8, correction_weight_min float8, correction_weight_max float8, "
                "correction_fat float8, processed_weight float8, processed_fat float8, "
                "result_weight float8, result_fat float8, result_correction_weight float8, mode "
                "integer, status integer, switched integer, datetime_processed timestamp); "
                "alter table batch_queue owner to batch; insert into batch_queue values "
                "(5, 'Blend 5', 5, 1, 1, 500, 1000, 20, 100, 300, 30, null, null, null, null, "
                "null, 2, 1, 0, null), (7, 'Blend 7', 7, 1, 1, 500, 1000, 20, 100, 300, 30, null, "
                "null, null, null, null, 2, 1, 0, null)",
                &ok);
    ASSERT_TRUE(ok);
    BatchQueueSettings settings;
    settings.server = server.Host();
    settings.port = static_cast<uint16_t>(server.Port());
    settings.password = "Sec;ret}1";
    BatchQueueManager manager(settings, nullptr);
    ASSERT_TRUE(manager.OpenDB());
    manager.FillIncomingQueue();
    ASSERT_EQ(manager.IncomingCount(), 2u);
    static_cast<IOBMachine*>(GetMachine())->SetBatchQueueManager(&manager);
    Build("BatchMode=2\nBatchPVKey=7\nIOBSignal=1\nBatchSignal=2\n");

    for (int i = 0; i < 4; ++i) Process(false, 200, 15);  // 800 kg at 15 %: the blend is done
    TakeEdges(4);
    pipe_->ResetProcessors();
    Process(false, 300, 15);  // row 7, then the run ends
    pipe_->ResetProcessors();
    manager.ProcessOutgoingQueue();
    EXPECT_EQ(server.Psql("dozazavev",
                          "select batch_queue_key, status, processed_weight, result_weight, "
                          "datetime_processed is not null from batch_queue order by 1"),
              "5|4|800|1000|t\n7|5|300|300|t");
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("Sec;ret"), std::string::npos) << line;
    pipe_.reset();
    static_cast<IOBMachine*>(GetMachine())->SetBatchQueueManager(nullptr);
}

// Leaving blend mode tells the queue, and a batch taken from it becomes a local one.
TEST_F(BatchControlTest, LeavingBlendModeSwitchesTheQueuedBatchToLocal) {
    BatchQueueManager& manager = manager_;
    static_cast<IOBMachine*>(GetMachine())->SetBatchQueueManager(&manager);
    BlendBatch queued;
    queued.mode = 2;
    queued.status = 1;
    queued.targetWeight = 1000;
    manager.AddIncomingBatch(queued);
    Build("BatchMode=2\nBatchPVKey=7\n");
    Process(false, 100);
    IniManager* manager_ = GetIniManager();
    IniFile* file = manager_->OpenFile(ProductPath());
    ASSERT_NE(file, nullptr);
    file->WriteInt(L"GuiSettings", L"BatchMode", 1);
    ASSERT_TRUE(file->WriteFile(true, nullptr));
    manager_->ReleaseFile(ProductPath());
    EXPECT_TRUE(manager.IsBlendModeOff());
    BlendBatch current;
    stage_->GetCurrentBatch(current);
    EXPECT_EQ(current.switched, 1);
    EXPECT_EQ(current.source, 1);
    EXPECT_EQ(current.processedWeight, 100.0);
}

// The GUI reads the batch state, the batch records and copies of the statistics while the
// lane counts, ends batches and runs.
TEST_F(BatchControlTest, GuiReadsWhileBatchesEnd) {
    Build("BatchMode=1\nBatchSize=50\nBatchPVKey=7\nPartitionSize=20\nIOBSignal=1\n");
    std::atomic<bool> done{false};
    std::thread gui([&] {
        BatchSettings state;
        BlendBatch batch;
        while (!done) {
            stage_->GetBatchState(state);
            stage_->GetLastBatchState(state);
            stage_->GetCurrentBatch(batch);
            stage_->GetLastBatch(batch);
            EXPECT_LE(state.progress, 50.0);
            std::vector<StatisticInfo*> copies;
            stage_->GetAllStatistics(copies);
            for (StatisticInfo* copy : copies) delete copy;
            stage_->GetLastRunStatistics(copies);
            for (StatisticInfo* copy : copies) delete copy;
            Histogramm histogram;
            stage_->GetHistogram(7, histogram);
        }
    });
    int ends = 0;
    for (int i = 0; i < 40; ++i) {
        if (Process(false, 25)) ++ends;
        if (pipe_->IsResetPending()) pipe_->ResetProcessors();
    }
    done = true;
    gui.join();
    EXPECT_EQ(ends, 20);
}

// While the diverter input (signal 5, the second choice) is active, partitions pulse with
// Delay2/Dwell2, otherwise with Delay1/Dwell1: each case delays by the settings it chose.
TEST_F(BatchControlTest, TheDiverterInputChoosesThePartitionPulsesTiming) {
    constexpr uint32_t kInputRegisterA = 0x1040;
    for (bool diverted : {true, false}) {
        SCOPED_TRACE(diverted);
        Build("BatchMode=1\nBatchPVKey=7\nPartitionSize=10\nIOBSignal=3\nDiverterInputSignal=2\n",
              diverted ? "Delay1=0\nDwell1=10\nDelay2=300\nDwell2=10\n"
                       : "Delay1=300\nDwell1=10\nDelay2=0\nDwell2=10\n");
        BatchSettings state;
        stage_->GetBatchState(state);
        ASSERT_EQ(diverted ? state.delay2 : state.delay1, 300);
        rig_->board().SetInput(kInputRegisterA, diverted ? 1u << 13 : 0u);
        int read = 0;
        GetMachine()->GetIOBTavo()->ReadIOB(0, read);
        ASSERT_EQ(GetMachine()->GetIOBTavo()->GetInputSignal5(), diverted ? 1 : 0);
        rig_->board().ClearOutputLog();
        const int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
        Process(false, 25);
        ASSERT_EQ(Edges(2), (std::vector<OutputEdge>{{3, true}, {3, false}}));
        int64_t on = 0;
        for (const auto& w : rig_->board().OutputLog())
            if (w.offset == boardtest::BoardMachine::kOutputRegisterA && (w.value >> 28) == 0 &&
                (w.value & (1u << 22))) {
                on = w.timeNs;
                break;
            }
        EXPECT_GE(on - start, 250'000'000);  // the wrong choice would give none
        rig_->board().ClearOutputLog();
        pipe_.reset();
    }
    rig_->board().SetInput(kInputRegisterA, 0);
}

}  // namespace
