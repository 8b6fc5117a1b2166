// The GUI stage: queue size, image ring, reject queue with manual mode, counters and the
// marks that keep images out of them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/GuiProcessor.h"

using testsupport::HasTraceContaining;

namespace {

class GuiProcessorTest : public cfgtest::ConfigFolderTest {
protected:
    void TearDown() override {
        stage_.reset();
        for (ImageInfo* image : images_) image->Release();
        images_.clear();
        EXPECT_TRUE(core_.AllRecordsBack());
        cfgtest::ConfigFolderTest::TearDown();
    }
    // settings: the text of the product file.
    void Build(const std::string& settings, int operators = 0) {
        Write("Product.ini", settings);
        stage_ = std::make_unique<GuiProcessor>(Folder(), L"Product.ini", &core_, nullptr,
                                                operators);
    }
    void BuildWithQueue(int size, int operators = 0) {
        Build("[GuiProcessor]\nQueueSize=" + std::to_string(size) + "\n", operators);
    }
    // An image the test keeps one reference on until the end.
    ImageInfo* Image(int number, bool rejected = false) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->runningNumber = number;
        image->rejected = rejected;
        images_.push_back(image);
        return image;
    }
    ImageInfo* Process(int number, bool rejected = false) {
        ImageInfo* image = Image(number, rejected);
        stage_->Process(image);
        return image;
    }
    void Mark(ImageInfo* image, int operatorIndex) {
        DisplayInfo* mark = core_.pools.GetDisplayInfo();
        mark->operatorIndex = operatorIndex;
        image->GetImage(0)->AddDisplayInfo(mark);
    }
    // Running number of what a getter returned (-100 for none); releases it.
    static int Number(ImageInfo* image) {
        if (!image) return -100;
        int number = image->runningNumber;
        image->Release();
        return number;
    }
    static bool Raised(int code) {
        for (const auto& e : testsupport::Events())
            if (e.code == code && e.flags == 6) return true;
        return false;
    }

    pipetest::TestCore core_;
    std::unique_ptr<GuiProcessor> stage_;
    std::vector<ImageInfo*> images_;
};

TEST_F(GuiProcessorTest, QueueSizeIsLimitedWhenRead) {
    struct Case {
        const char* settings;
        int size;
    } cases[] = {
            {"[GuiProcessor]\nQueueSize=0\n", 1},
            {"[GuiProcessor]\nQueueSize=-7\n", 1},
            {"[GuiProcessor]\nQueueSize=500\n", 200},
            {"[GuiProcessor]\nQueueSize=37\n", 37},
            {"[Product]\nName=P\n", 10},
    };
    for (const Case& c : cases) {
        Build(c.settings);
        EXPECT_EQ(stage_->GetQueueSize(), c.size) << c.settings;
        stage_.reset();
    }
}

TEST_F(GuiProcessorTest, RingKeepsTheLatestImagesAndCountsThem) {
    BuildWithQueue(3);
    EXPECT_EQ(stage_->GetImage(-1), nullptr);
    EXPECT_EQ(stage_->GetLatestImageIndex(), 2);
    for (int n = 1; n <= 4; ++n) Process(n);
    EXPECT_EQ(stage_->GetImageFill(), 3);
    EXPECT_EQ(stage_->GetLatestImageIndex(), 0);
    EXPECT_EQ(Number(stage_->GetImage(-1)), 4);
    EXPECT_EQ(Number(stage_->GetImage(1)), 2);
    EXPECT_EQ(Number(stage_->GetImage(2)), 3);
    for (int bad : {-2, 3, 200}) EXPECT_EQ(stage_->GetImage(bad), nullptr) << bad;
    // The image that was overwritten is let go; the ring holds one reference on the others.
    EXPECT_EQ(images_[0]->GetRefCount(), 1);
    EXPECT_EQ(images_[3]->GetRefCount(), 2);
    EXPECT_EQ(stage_->GetImageCount(), 4);
    EXPECT_EQ(images_[3]->productCount, 4);
    EXPECT_EQ(images_[3]->rejectCount, 0);
}

TEST_F(GuiProcessorTest, ShrinkingTheQueueReleasesTheEntriesBeyondIt) {
    BuildWithQueue(10);
    // 17 rejects: entries 0..6 hold images 10..16, entries 7..9 images 7..9; both indexes 7.
    for (int n = 0; n < 17; ++n) Process(n, true);
    cfgtest::SharedIni file(File("Product.ini"));
    file->WriteInt(L"GuiProcessor", L"QueueSize", 4);
    ASSERT_TRUE(file->WriteFile(true, nullptr));  // the stage re-reads on any writer's save

    EXPECT_EQ(stage_->GetQueueSize(), 4);
    for (int n : {14, 15, 16, 7, 8, 9}) EXPECT_EQ(images_[n]->GetRefCount(), 1) << n;
    for (int n : {10, 11, 12, 13}) EXPECT_EQ(images_[n]->GetRefCount(), 3) << n;
    EXPECT_EQ(stage_->GetImageFill(), 4);
    EXPECT_EQ(stage_->GetRejectFill(), 4);
    // Both indexes were beyond the new size: writing restarts at entry 0.
    EXPECT_EQ(stage_->GetLatestImageIndex(), 3);
    EXPECT_EQ(stage_->GetLatestRejectIndex(), 3);
    Process(17, true);
    EXPECT_EQ(Number(stage_->GetImage(0)), 17);
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 17);
    EXPECT_EQ(images_[10]->GetRefCount(), 1);
}

TEST_F(GuiProcessorTest, ManualQueueOverflowDropsTheNewRejectButCountsIt) {
    BuildWithQueue(3);
    stage_->SetManualMode(true);
    for (int n = 1; n <= 3; ++n) Process(n, true);
    EXPECT_FALSE(Raised(266));
    ImageInfo* fourth = Process(4, true);
    EXPECT_TRUE(HasTraceContaining("ERROR: GuiProcessor: RejectQueue overflow!"));
    EXPECT_TRUE(Raised(266));
    EXPECT_EQ(stage_->GetRejectCount(), 4);
    EXPECT_EQ(stage_->GetRejectFill(), 3);
    EXPECT_EQ(fourth->GetRefCount(), 2);  // the test's and the image ring's, none of the queue
    EXPECT_EQ(fourth->rejectCount, 4);
    // Without manual mode the oldest reject is overwritten instead.
    testsupport::ClearAll();
    stage_->SetManualMode(false);
    Process(5, true);
    EXPECT_FALSE(Raised(266));
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 5);
}

TEST_F(GuiProcessorTest, ManualModeWalksFromTheOldestAndConfirmsIt) {
    BuildWithQueue(3);
    stage_->SetManualMode(true);
    for (int n = 1; n <= 3; ++n) Process(n, true);
    EXPECT_EQ(stage_->GetLatestRejectIndex(), 0);
    // Counting down from the latest index, with wrap-around, goes from oldest to newest.
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 1);
    EXPECT_EQ(Number(stage_->GetRejectImage(0)), 1);
    EXPECT_EQ(Number(stage_->GetRejectImage(2)), 2);
    EXPECT_EQ(Number(stage_->GetRejectImage(1)), 3);
    EXPECT_EQ(stage_->GetRejectImage(3), nullptr);

    stage_->ConfirmOldestReject();
    EXPECT_EQ(images_[0]->GetRefCount(), 2);  // the test's and the image ring's
    EXPECT_EQ(stage_->GetRejectFill(), 2);
    EXPECT_EQ(stage_->GetLatestRejectIndex(), 1);
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 2);
    EXPECT_EQ(Number(stage_->GetRejectImage(0)), 3);  // mirrored about entry 1

    // Without manual mode the index is used as it is and confirming does nothing.
    stage_->SetManualMode(false);
    EXPECT_EQ(stage_->GetLatestRejectIndex(), 2);
    EXPECT_EQ(Number(stage_->GetRejectImage(1)), 2);
    stage_->ConfirmOldestReject();
    EXPECT_EQ(stage_->GetRejectFill(), 2);
}

TEST_F(GuiProcessorTest, MarkedImagesStayOutOfTheRejectQueue) {
    BuildWithQueue(5, 2);
    ImageInfo* bone = Image(1, true);
    bone->boneInProduct = true;
    Mark(bone, 1);
    Mark(bone, 5);  // an operator the stage does not know
    ImageInfo* noReject = Image(2, true);
    noReject->noReject = true;
    Mark(noReject, 0);
    ImageInfo* copy = Image(3, true);
    copy->reprocessedCopy = true;
    copy->testImage = true;
    Mark(copy, 0);
    ImageInfo* notCounted = Image(4, true);
    notCounted->testImage = true;
    Mark(notCounted, 1);
    for (ImageInfo* image : {bone, noReject, copy, notCounted}) stage_->Process(image);

    // Only the not-counted reject is kept; none is counted, the copy not even per operator.
    EXPECT_EQ(stage_->GetRejectFill(), 1);
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 4);
    EXPECT_EQ(stage_->GetRejectCount(), 0);
    EXPECT_EQ(stage_->GetImageCount(), 2);
    EXPECT_EQ(stage_->GetOperatorRejects(0), 1);
    EXPECT_EQ(stage_->GetOperatorRejects(1), 2);
    EXPECT_EQ(stage_->GetOperatorRejects(2), -1);
    EXPECT_EQ(stage_->GetOperatorRejects(-1), -1);
    EXPECT_EQ(stage_->GetOperatorCount(), 2);
    EXPECT_EQ(notCounted->productCount, 0);
    EXPECT_EQ(noReject->productCount, 2);

    stage_->Reset();
    EXPECT_EQ(stage_->GetImageCount(), 0);
    EXPECT_EQ(stage_->GetOperatorRejects(1), 0);
    Process(5, true);
    EXPECT_EQ(images_.back()->productCount, 1);
    EXPECT_EQ(images_.back()->rejectCount, 1);
}

// The operator confirms on the GUI thread while the lane thread is inside the stage: the
// confirmation waits for the lane thread to leave the queue. The overflow event is raised
// inside the stage, so a sink that waits there keeps the lane thread in it.
std::mutex g_gateLock;
std::condition_variable g_gate;
bool g_inSink = false;
bool g_gateOpen = false;

void WaitingSink(int, int, EventCallbackFn, EventCallbackFn, EventCallbackFn, int, void*, ...) {
    std::unique_lock<std::mutex> lock(g_gateLock);
    g_inSink = true;
    g_gate.notify_all();
    g_gate.wait_for(lock, testsupport::kWaitLimit, [] { return g_gateOpen; });
}

TEST_F(GuiProcessorTest, ConfirmingWaitsForTheLaneThreadInTheStage) {
    BuildWithQueue(2);
    stage_->SetManualMode(true);
    Process(1, true);
    Process(2, true);
    ImageInfo* third = Image(3, true);
    g_inSink = g_gateOpen = false;
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &WaitingSink);
    std::thread lane([&] { stage_->Process(third); });
    {
        std::unique_lock<std::mutex> lock(g_gateLock);
        ASSERT_TRUE(g_gate.wait_for(lock, testsupport::kWaitLimit, [] { return g_inSink; }));
    }
    auto confirm = std::async(std::launch::async, [&] { stage_->ConfirmOldestReject(); });
    EXPECT_EQ(confirm.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(g_gateLock);
        g_gateOpen = true;
        g_gate.notify_all();
    }
    lane.join();
    confirm.get();
    EXPECT_EQ(stage_->GetRejectFill(), 1);
    EXPECT_EQ(Number(stage_->GetRejectImage(-1)), 2);
}

}  // namespace
