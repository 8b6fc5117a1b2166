// Several threads take, attach, hand over and release records for two seconds while the
// pools are re-sized under them; afterwards every pool has every record back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// Hand-over queue between the lane loops and the node workers; holds one reference each.
// Bounded, as the pipe's queues are: lane loops that outrun the workers wait instead of
// holding every record until the pools meet their limits.
class HandOver {
public:
    void Push(ImageInfo* info) {
        info->AddRef();
        std::unique_lock<std::mutex> g(m_);
        room_.wait(g, [&] { return q_.size() < kMaxQueued; });
        q_.push_back(info);
        cv_.notify_one();
    }
    ImageInfo* Pop(const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::milliseconds(20), [&] { return !q_.empty() || stop; });
        if (q_.empty()) return nullptr;
        ImageInfo* info = q_.front();
        q_.pop_front();
        room_.notify_one();
        return info;
    }
    void Wake() { cv_.notify_all(); }

private:
    static constexpr size_t kMaxQueued = 32;
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable room_;
    std::deque<ImageInfo*> q_;
};

// The GUI's ring of the latest images: the oldest reference goes when a new one comes.
class Ring {
public:
    void Keep(ImageInfo* info) {
        info->AddRef();
        ImageInfo* old = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(info);
            if (q_.size() > 5) {
                old = q_.front();
                q_.pop_front();
            }
        }
        if (old) old->Release();
    }
    void Clear() {
        for (ImageInfo* i : q_) i->Release();
        q_.clear();
    }

private:
    std::mutex m_;
    std::deque<ImageInfo*> q_;
};

TEST(StressTest, RecordsComeBackAfterConcurrentUse) {
    testsupport::ClearAll();
    constexpr int kLanes = 2;
    auto pools = std::make_unique<TessaroResourceServer>();
    // Small pools, so that they grow, shrink and get rebuilt while in use.
    pools->ReserveImages(6, 64, 32, 2);
    pools->ReserveImageInfos(4, 2);
    pools->ReserveObjectInfos(30);
    pools->ReserveDecoratedObjectInfos(10);
    pools->ReserveObjectInfoLists(2);
    pools->ReserveDisplayInfos(10);
    pools->ReserveRejectInfos(5);
    pools->ReserveResultInfos(5);
    pools->ReserveInfoContainers(2);
    pools->ReserveStatisticInfos(2);
    pools->ReserveBottomContours(1);

    std::vector<std::unique_ptr<ImageInfoFIFO>> fifos;
    for (int i = 0; i < kLanes; ++i) {
        fifos.push_back(std::make_unique<ImageInfoFIFO>());
        fifos.back()->SetLimit(8);  // images over it are queued as stand-ins meanwhile
    }
    HandOver handOver;
    Ring ring;
    std::atomic<bool> stopProducing{false};
    std::atomic<bool> stopConsuming{false};
    std::atomic<bool> stopWorkers{false};
    std::atomic<long> produced{0};
    std::atomic<long> consumed{0};
    std::atomic<long> processed{0};
    TessaroResourceServer& p = *pools;

    std::vector<std::thread> threads;
    // Line threads: cut images and queue them.
    for (int lane = 0; lane < kLanes; ++lane)
        threads.emplace_back([&, lane] {
            while (!stopProducing) {
                // The pools grow to a limit: a line thread that never lets its consumer catch
                // up would meet it, which is not what this test is about.
                if (fifos[lane]->Size() > 200) {
                    std::this_thread::yield();
                    continue;
                }
                ImageInfo* info = p.GetImageInfo(true);
                ASSERT_NE(info, nullptr);
                for (int v = 0; v < info->viewCount; ++v) {
                    ImageData* image = info->GetImage(v);
                    image->GetLayer(0)[0] = uint16_t(v);
                    image->SetRegion(0, 0, int32_t(image->GetWidth()) - 1,
                                     int32_t(image->GetLines()) - 1);
                }
                RejectInfo* reject = p.GetRejectInfo();
                reject->rejectBank = lane;
                info->AddRejectInfo(reject);
                fifos[lane]->Put(info);
                info->Release();
                ++produced;
            }
        });
    // Lane loops: take, attach, hand over, release.
    for (int lane = 0; lane < kLanes; ++lane)
        threads.emplace_back([&, lane] {
            for (;;) {
                ImageInfo* info = nullptr;
                int r = fifos[lane]->Get(info);
                if (r == ImageInfoFIFO::QueueEmpty && stopConsuming) break;
                if (r != ImageInfoFIFO::ImageTaken) continue;
                ObjectInfoList* list = p.GetObjectInfoList();
                for (int i = 0; i < 10; ++i) {
                    ObjectInfo* o = p.GetObjectInfo();
                    o->size = uint32_t(i + 1);
                    list->Add(o);
                }
                for (ObjectInfo* o : list->GetEntries()) {
                    DecoratedObjectInfo* d = p.GetDecoratedObjectInfo();
                    d->SetObjectInfo(o);
                    d->value = o->GetMeanGrey();
                    d->Release();
                }
                ImageData* view = info->GetImage(0);
                if (view) {
                    DisplayInfo* mark = p.GetDisplayInfo();
                    mark->text = L"Operator";
                    view->AddDisplayInfo(mark);
                    view->SetBottomContour(p.GetBottomContour());
                }
                info->AddInfoContainer(p.GetInfoContainer());
                info->AddStatisticInfo(p.GetStatisticInfo());
                list->Release();
                handOver.Push(info);
                ring.Keep(info);
                info->Release();
                ++consumed;
                // A stopping lane drains its queue first, then wakes itself to end.
                if (stopConsuming && fifos[lane]->Size() == 0) fifos[lane]->SignalData();
            }
        });
    // Node workers: add records to the same images in parallel and swap display images.
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (;;) {
                ImageInfo* info = handOver.Pop(stopWorkers);
                if (!info) {
                    if (stopWorkers) break;
                    continue;
                }
                ResultInfo* result = p.GetResultInfo();
                result->value = 1.0;
                info->AddResultInfo(result);
                if (ImageData* view = info->GetImage(0)) {
                    ImageData* output = p.GetImageLike(*view, false);
                    if (output) {
                        output->CopyAttributes(*view);
                        view->AddDisplayInfo(p.GetDisplayInfo());
                        info->SetImageGroup1(0, output);
                        output->Release();
                    }
                }
                info->Release();
                ++processed;
            }
        });
    // The core re-sizes pools while everything runs.
    threads.emplace_back([&] {
        int round = 0;
        while (!stopProducing) {
            ++round;
            p.ReserveRejectInfos(2 + round % 7);
            p.ReserveObjectInfos(10 + round % 40);
            p.ReserveImageInfos(2 + round % 5, 1 + round % 2);
            p.ReserveDisplayInfos(round % 12);
            if (round % 25 == 0)
                p.ReserveImages(64 + round / 25, 32);  // replaces the pooled images
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Two seconds at least, and more on a busy machine until enough has gone round.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return produced > 100; }))
        << "timed out waiting for more than 100 records produced (" << produced << ")";
    stopProducing = true;
    threads[0].join();
    threads[1].join();
    threads.back().join();
    stopConsuming = true;
    for (auto& f : fifos) f->SignalData();
    threads[2].join();
    threads[3].join();
    stopWorkers = true;
    handOver.Wake();
    threads[4].join();
    threads[5].join();
    ring.Clear();

    EXPECT_GT(produced, 100);
    EXPECT_EQ(consumed.load(), produced.load());
    EXPECT_EQ(processed.load(), consumed.load());
    ResourceServer* all[] = {&p.Images(),          &p.ImageInfos(),
                             &p.ObjectInfos(),     &p.DecoratedObjectInfos(),
                             &p.ObjectInfoLists(), &p.DisplayInfos(),
                             &p.RejectInfos(),     &p.ResultInfos(),
                             &p.InfoContainers(),  &p.StatisticInfos(),
                             &p.BottomContours()};
    for (ResourceServer* pool : all) EXPECT_EQ(pool->GetFreeCount(), pool->GetObjectCount());
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

    fifos.clear();
    pools.reset();  // detached or leaked records would show here or in the leak checker
    EXPECT_FALSE(testsupport::HasTraceContaining("Destroying ResourceServer"));
    EXPECT_FALSE(testsupport::HasTraceContaining("Destroying RefCntObject"));
    EXPECT_FALSE(testsupport::HasTraceContaining("non empty ImageInfoFifo"));
}

}  // namespace
