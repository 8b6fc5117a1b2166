// The statistic stage: counting, what it hands to the database processor, its runs and its
// batch number and settings in the product file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/stages/StatisticProcessor.h"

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

}  // namespace
