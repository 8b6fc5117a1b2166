// The callback stage and its client workers: queueing per client, dropping of waiting
// images, resets, removal and the end of the stage.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/CallbackProcessor.h"

// Drives a CallbackProcessor with numbered images and compares, per client, the exact sequence of
// calls its worker made. A client with a closed gate stays inside its callback, so a test can
// build a known queue behind it before letting it go on. What a queue still holds is read from
// image reference counts, since the test keeps one reference of its own on each posted image.
// Tests that compare calls after a removal or a join do so because the worker thread has ended by
// then and can add no late entry.
extern "C" void FailNextThreadStarts(int count);

using testsupport::HasTraceContaining;

namespace {

using namespace std::chrono_literals;

// What one client saw: the code and the image's running number (-1 without image).
using Seen = std::vector<std::pair<int, int>>;

// A client whose callback records each call and then waits while its gate is closed.
struct Client {
    // The call is recorded before the wait at the gate, so WaitSeen(1) proves that the worker is
    // inside the callback, not just that an image was queued.
    static void Callback(int32_t code, ImageInfo* image, void* context) {
        auto* self = static_cast<Client*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->seen.emplace_back(code, image ? image->runningNumber : -1);
        self->changed.notify_all();
        // Waiting gives up the mutex, so WaitSeen, Calls and Open can run while the callback is
        // held. The time limit lets the worker go on even if a failed test leaves the gate closed.
        self->changed.wait_for(lock, testsupport::kWaitLimit, [&] { return self->open; });
        if (self->removeSelf && code == CLIENT_EVENT_IMAGE) {
            // The client's mutex is let go before calling into the stage and taken again because
            // removedSelf is written under it. The worker pointer is set by now: Add stores it
            // before the test posts an image.
            lock.unlock();
            const bool removed = self->stage->RemoveClient(self->worker);
            lock.lock();
            self->removedSelf = removed ? 1 : 0;
            self->changed.notify_all();
        }
    }
    // Waits until the client has seen n calls.
    bool WaitSeen(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        // True as soon as at least n calls are recorded, false once the limit has passed, so
        // callers assert on it.
        return changed.wait_for(lock, testsupport::kWaitLimit, [&] { return seen.size() >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    Seen Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    std::mutex mutex;
    // Shared by the gate and by WaitSeen, which wait for different conditions. Hence notify_all:
    // notify_one could wake the waiter whose condition is still false and leave the other asleep.
    std::condition_variable changed;
    Seen seen;
    bool open = true;
    bool removeSelf = false;
    // -1 until the callback has tried to remove its client, then 1 for success or 0 for a refusal.
    int removedSelf = -1;
    CallbackProcessor* stage = nullptr;
    ClientCallbackWorker* worker = nullptr;
};

class CallbackProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    void TearDown() override {
        // The stage goes first, then the test's own references, and the pool check comes last: a
        // reference still held anywhere would keep a record from coming back.
        stage_.reset();
        for (ImageInfo* image : images_) image->Release();
        images_.clear();
        EXPECT_TRUE(core_.AllRecordsBack());
    }
    ClientCallbackWorker* Add(Client& client, int keepAll, bool open = true) {
        // The gate is set before the registration, because from then on the worker may call back.
        client.open = open;
        client.stage = stage_.get();
        client.worker = stage_->AddClient(&Client::Callback, keepAll, &client);
        return client.worker;
    }
    // The reference from MakeImage stays with the test until TearDown. A count of 1 therefore
    // means that stage and workers have let the image go, and 2 that one of them still holds it.
    ImageInfo* Post(int number) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->runningNumber = number;
        images_.push_back(image);
        stage_->Process(image);
        return image;
    }

    pipetest::TestCore core_;
    // Declared after core_, which it points to, so it is built later and destroyed earlier.
    std::unique_ptr<CallbackProcessor> stage_ = std::make_unique<CallbackProcessor>(L"", &core_);
    std::vector<ImageInfo*> images_;
};

TEST_F(CallbackProcessorTest, BusyClientWithoutKeepAllGetsOnlyTheNewestImage) {
    Client client;
    ASSERT_NE(Add(client, 0, false), nullptr);
    Post(0);
    // Without this wait image 1 could replace image 0 in the queue before the worker had taken it.
    ASSERT_TRUE(client.WaitSeen(1));  // busy with image 0
    ImageInfo* first = Post(1);
    ImageInfo* second = Post(2);
    EXPECT_EQ(first->GetRefCount(), 1);  // dropped unseen, its reference released
    Post(3);
    EXPECT_EQ(second->GetRefCount(), 1);
    client.Open();
    ASSERT_TRUE(client.WaitSeen(2));
    EXPECT_TRUE(stage_->RemoveClient(client.worker));
    EXPECT_EQ(client.Calls(), (Seen{{0, 0}, {0, 3}}));
}

TEST_F(CallbackProcessorTest, ResetsAreNeverDroppedAndKeepAllClientsSeeEverything) {
    Client latest, all;
    Add(latest, 0, false);
    // 7 has the same effect as the 1 used in the other tests: waiting images are kept.
    Add(all, 7, false);
    Post(0);
    ASSERT_TRUE(latest.WaitSeen(1));
    ASSERT_TRUE(all.WaitSeen(1));
    Post(1);
    stage_->Reset();  // drops image 1 of the first client, then stays at the head
    Post(2);
    Post(3);  // replaces image 2 behind the reset
    latest.Open();
    all.Open();
    ASSERT_TRUE(latest.WaitSeen(3));
    ASSERT_TRUE(all.WaitSeen(5));
    EXPECT_TRUE(stage_->RemoveClient(latest.worker));
    EXPECT_TRUE(stage_->RemoveClient(all.worker));
    // The queue behind image 0 goes from 1 to reset, then to reset and 2, then to reset and 3.
    EXPECT_EQ(latest.Calls(), (Seen{{0, 0}, {1, -1}, {0, 3}}));
    EXPECT_EQ(all.Calls(), (Seen{{0, 0}, {0, 1}, {1, -1}, {0, 2}, {0, 3}}));
}

TEST_F(CallbackProcessorTest, StuckClientAfterAResetHoldsAtMostOneImage) {
    Client client;
    ASSERT_NE(Add(client, 0, false), nullptr);
    // Runs also when an assertion leaves the test early: the worker must be out of the callback
    // and removed before the local client it points to is destroyed.
    struct Unstick {
        Client& client;
        CallbackProcessor& stage;
        ~Unstick() {
            client.Open();
            stage.RemoveClient(client.worker);
        }
    } unstick{client, *stage_};
    Post(0);
    ASSERT_TRUE(client.WaitSeen(1));  // stuck in image 0
    stage_->Reset();
    ImageInfo* waiting = nullptr;
    for (int n = 1; n <= 50; ++n) {
        // Images that pile up would empty the pool long before the 50th.
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        ASSERT_NE(image, nullptr) << "image " << n;
        image->runningNumber = n;
        stage_->Process(image);
        // Empty in the first round, when just the reset waits. From then on each new image must
        // have pushed out the one before it.
        if (waiting) {
            EXPECT_EQ(waiting->GetRefCount(), 1) << "image " << n - 1 << " still waits";
            // Released here and not kept in images_ as Post does, so that a replaced image can
            // return to the pool and the loop gets past the pool's size.
            waiting->Release();
        }
        waiting = image;
    }
    images_.push_back(waiting);
    client.Open();
    ASSERT_TRUE(client.WaitSeen(3));
    EXPECT_TRUE(stage_->RemoveClient(client.worker));
    EXPECT_EQ(client.Calls(), (Seen{{0, 0}, {1, -1}, {0, 50}}));
}

TEST_F(CallbackProcessorTest, RemovalWaitsForTheThreadButNotUnderTheStageLock) {
    Client busy, other;
    Add(busy, 1, false);
    Add(other, 1);
    Post(0);
    ASSERT_TRUE(busy.WaitSeen(1));
    // Taken before the removal, so the thread can still be asked about its state after the worker
    // has left the stage.
    std::shared_ptr<plat::Thread> thread = busy.worker->GetThread();
    auto removal =
            std::async(std::launch::async, [&] { return stage_->RemoveClient(busy.worker); });
    EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout);
    // The pipe goes on while the remover waits for the busy client.
    auto image = std::async(std::launch::async, [&] { Post(1); });
    // The post runs on its own thread, so a stage lock held by the remover shows up as a timeout
    // here.
    const bool pipeWent = image.wait_for(testsupport::kWaitLimit) == std::future_status::ready;
    EXPECT_TRUE(pipeWent);
    EXPECT_TRUE(other.WaitSeen(2));
    EXPECT_EQ(removal.wait_for(0ms), std::future_status::timeout);
    busy.Open();
    EXPECT_TRUE(removal.get());
    EXPECT_FALSE(thread->Running());
    EXPECT_EQ(busy.Calls(), (Seen{{0, 0}}));  // code 3 calls nothing, image 1 never came
    EXPECT_FALSE(stage_->RemoveClient(busy.worker));
    EXPECT_FALSE(stage_->RemoveClient(nullptr));
    EXPECT_EQ(stage_->GetClientCount(), 1u);
    EXPECT_TRUE(stage_->RemoveClient(other.worker));
}

TEST_F(CallbackProcessorTest, ClientRemovingItselfFromItsCallbackDoesNotWait) {
    Client client;
    client.removeSelf = true;
    Add(client, 1);
    std::shared_ptr<plat::Thread> thread = client.worker->GetThread();
    Post(0);
    // The join also orders the reads below: once the thread has ended, removedSelf is final and
    // can be read without the mutex.
    EXPECT_EQ(thread->Join(5000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(client.removedSelf, 1);
    EXPECT_EQ(stage_->GetClientCount(), 0u);
    ImageInfo* after = Post(1);
    EXPECT_EQ(after->GetRefCount(), 1);
    EXPECT_EQ(client.Calls(), (Seen{{0, 0}}));
}

TEST_F(CallbackProcessorTest, DestroyingTheStageFlushesEachClientThenEndsIt) {
    Client keepAll, latest;
    Add(keepAll, 1, false);
    Add(latest, 0, false);
    Post(0);
    ASSERT_TRUE(keepAll.WaitSeen(1));
    ASSERT_TRUE(latest.WaitSeen(1));
    Post(1);
    ImageInfo* waiting = Post(2);
    std::shared_ptr<plat::Thread> threads[] = {keepAll.worker->GetThread(),
                                               latest.worker->GetThread()};
    stage_.reset();                        // does not wait for the busy clients
    // One reference is the test's, the other the keep-all queue's. The reset posted at the end has
    // already pushed image 2 out of the other queue.
    EXPECT_EQ(waiting->GetRefCount(), 2);  // still queued for the keep-all client
    keepAll.Open();
    latest.Open();
    ASSERT_TRUE(keepAll.WaitSeen(5));
    ASSERT_TRUE(latest.WaitSeen(3));
    EXPECT_EQ(keepAll.Calls(), (Seen{{0, 0}, {0, 1}, {0, 2}, {1, -1}, {2, -1}}));
    // Posting the reset dropped the image waiting at the head of the other client's queue.
    EXPECT_EQ(latest.Calls(), (Seen{{0, 0}, {1, -1}, {2, -1}}));
    // Both threads use clients that are locals of this test, so they have to end before it
    // returns.
    for (auto& thread : threads) EXPECT_EQ(thread->Join(5000), plat::WAIT_OBJECT_0);
}

TEST_F(CallbackProcessorTest, WorkerWhoseThreadCannotStartIsNotRegistered) {
    Client client;
    FailNextThreadStarts(1);
    EXPECT_EQ(Add(client, 1), nullptr);
    FailNextThreadStarts(0);
    EXPECT_TRUE(HasTraceContaining("ERROR: ClientCallbackWorker::ctor: Could not create thread!"));
    EXPECT_EQ(stage_->GetClientCount(), 0u);
    ImageInfo* image = Post(0);
    EXPECT_EQ(image->GetRefCount(), 1);  // nobody collects references that are never let go
    // The next registration works again.
    ASSERT_NE(Add(client, 1), nullptr);
    Post(1);
    ASSERT_TRUE(client.WaitSeen(1));
    EXPECT_TRUE(stage_->RemoveClient(client.worker));
}

TEST_F(CallbackProcessorTest, UnknownCodeIsReportedAndSkipped) {
    Client client;
    Add(client, 1);
    // Goes straight to the worker, past the stage. Image 0 is queued behind it, so once that image
    // is seen, code 9 has been dealt with and its trace can be checked.
    client.worker->Post(9);
    Post(0);
    ASSERT_TRUE(client.WaitSeen(1));
    EXPECT_TRUE(stage_->RemoveClient(client.worker));
    EXPECT_TRUE(
            HasTraceContaining("ERROR: ClientCallbackWorker:workerThread: Unknown event type!"));
    EXPECT_EQ(client.Calls(), (Seen{{0, 0}}));
}

}  // namespace
