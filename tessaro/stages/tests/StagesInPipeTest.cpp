// The GUI and callback stages as a pipe builds and drives them: their places in the chain,
// counters over a reset, images processed again from the GUI, and the clients' view of it.
#include <gtest/gtest.h>

#include <memory>

#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/CallbackProcessor.h"
#include "tessaro/stages/GuiProcessor.h"
#include "tessaro/stages/PipeStageKinds.h"

namespace {

// The pipe may call back from another thread while the test polls Codes(), so the mutex guards
// both lists. Some codes come without an image, which leaves `copies` shorter than `codes`. Only
// the flag is stored, so no reference to the image is needed.
struct Recorder {
    static void Callback(int32_t code, ImageInfo* image, void* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.push_back(code);
        if (image) self->copies.push_back(image->reprocessedCopy);
    }
    std::vector<int> Codes() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
    std::mutex mutex;
    std::vector<int> codes;
    std::vector<bool> copies;
};

class StagesInPipeTest : public pipetest::ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        // The stages have to be registered and the product written before the pipe is constructed,
        // as it builds its chain from both.
        RegisterPipeStages();
        WriteProduct({"1:GreaterThan"}, {"0.0>1.0"}, "[GuiProcessor]\nQueueSize=4\n");
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, false);
        gui_ = pipe_->GetGuiProcessor();
        callback_ = dynamic_cast<CallbackProcessor*>(pipe_->GetCallbackProcessor());
    }
    void TearDown() override {
        // The GUI queue holds references to images, so the records can only be back in their pools
        // once the pipe is gone. Stage registration is global and is undone for every kind, so
        // that later tests start without it.
        pipe_.reset();
        EXPECT_TRUE(core_.AllRecordsBack());
        for (int k = 0; k < int(StageKind::Count); ++k) RegisterStage(StageKind(k), nullptr);
        ProductTest::TearDown();
    }
    // Barcode "R" is all that marks an image for rejection here; no flag is set by hand. The
    // caller owns a reference to the returned image and must release it.
    ImageInfo* Enter(int number, bool rejected = false) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->runningNumber = number;
        image->barcode = L"B" + std::to_wstring(number);
        image->imageName = L"stored.kqf";
        if (rejected) image->barcode = L"R";
        pipe_->Enter(image);
        return image;
    }

    pipetest::TestCore core_;
    pipetest::TestLane lane_;
    std::unique_ptr<Pipe> pipe_;
    GuiIfc* gui_ = nullptr;
    CallbackProcessor* callback_ = nullptr;
};

TEST_F(StagesInPipeTest, GuiFollowsTheImageStageAndCallbacksComeLast) {
    ASSERT_NE(gui_, nullptr);
    ASSERT_NE(callback_, nullptr);
    const auto& stages = pipe_->GetStages();
    // The checks below index two stages and read the last one; with at least three, the last
    // cannot be the GUI stage itself.
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages[0], static_cast<Processor*>(pipe_->GetImageProcessor()));
    EXPECT_EQ(stages[1], dynamic_cast<Processor*>(gui_));  // no reject stage in this product
    EXPECT_EQ(stages.back(), static_cast<Processor*>(callback_));
    EXPECT_EQ(gui_->GetQueueSize(), 4);
    EXPECT_EQ(stages[1]->GetName(), L"GuiProcessor");
}

TEST_F(StagesInPipeTest, ImagesResetsAndCopiesReachTheGuiAndTheClients) {
    // The stage keeps a raw pointer to this recorder, so the test takes the pipe down itself
    // before the recorder goes out of scope.
    Recorder client;
    ASSERT_NE(callback_->AddClient(&Recorder::Callback, 1, &client), nullptr);

    ImageInfo* first = Enter(5);
    ImageInfo* rejected = Enter(6, true);
    EXPECT_EQ(gui_->GetImageCount(), 2);
    EXPECT_EQ(gui_->GetRejectCount(), 1);
    EXPECT_EQ(rejected->productCount, 2);
    EXPECT_EQ(rejected->rejectCount, 1);
    // The returned image carries a reference of its own, which the test gives back at once;
    // GetImage below works the same way.
    ImageInfo* queued = gui_->GetRejectImage(-1);
    EXPECT_EQ(queued, rejected);
    queued->Release();

    pipe_->ResetProcessors();
    EXPECT_EQ(gui_->GetImageCount(), 0);
    EXPECT_EQ(gui_->GetRejectCount(), 0);

    // The latest image again, as a copy that nobody counts or rejects.
    first->GetImage(0)->GetLayer(0)[3 * 8 + 2] = 777;
    // The pixel was changed after the image first went through, so finding 777 in the copy shows
    // that reprocessing takes the present pixels.
    gui_->ReprocessImage(first);
    ImageInfo* copy = gui_->GetImage(-1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, first);
    EXPECT_TRUE(copy->reprocessedCopy && copy->testImage && copy->noReject);
    EXPECT_EQ(copy->runningNumber, 5);
    EXPECT_EQ(copy->barcode, L"B5");
    EXPECT_EQ(copy->imageName, L"stored.kqf");
    EXPECT_EQ(copy->GetImage(0)->GetLayer(0)[3 * 8 + 2], 777);
    int32_t a, b, c, d, e, f, g, h;
    copy->GetImage(0)->GetRegion(a, b, c, d);
    first->GetImage(0)->GetRegion(e, f, g, h);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{e, f, g, h}));
    EXPECT_EQ(copy->GetImage(0)->pixelOffset, 500);
    copy->Release();
    gui_->ReprocessLatest();  // a copy of that copy
    EXPECT_EQ(gui_->GetImageCount(), 0);
    // A reset clears the counters but not the queue: the two entered images and the two copies
    // fill all 4 places.
    EXPECT_EQ(gui_->GetImageFill(), 4);

    // An image entered again is the image itself, no longer counted or rejected.
    gui_->EnterImage(rejected);
    // The running number 6 is overwritten in the caller's own image, since no copy is made on this
    // path.
    EXPECT_EQ(rejected->runningNumber, -1);
    EXPECT_TRUE(rejected->testImage && rejected->noReject);
    EXPECT_EQ(gui_->GetRejectCount(), 0);
    first->Release();
    rejected->Release();

    pipe_.reset();  // the client is told the stage goes away
    // Clients may be told with a delay, so the test waits for all eight codes. On a timeout the
    // comparison below fails and shows what did arrive.
    testsupport::WaitUntil([&] { return client.Codes().size() >= 8; }, std::chrono::seconds(5),
                           std::chrono::milliseconds(10));
    // Code 0 comes with an image: two entered, then two copies and the one entered again. The
    // first 1 belongs to the reset; the closing 1 and 2 come from taking the pipe down. Those
    // three carry no image, so there are five flags for eight codes.
    EXPECT_EQ(client.Codes(), (std::vector<int>{0, 0, 1, 0, 0, 0, 1, 2}));
    EXPECT_EQ(client.copies, (std::vector<bool>{false, false, true, true, false}));
}

}  // namespace
