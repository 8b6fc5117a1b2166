// The per-lane image queue: numbering, order, barcodes, reset and data events, shut-down log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/records/BarcodeReader.h"

namespace {

// A reader with a queue of its own, as the serial reader keeps one.
class QueueReader : public BarcodeReader {
public:
    bool GetBarcode(char* text, size_t size) override {
        if (codes.empty()) return false;
        std::snprintf(text, size, "%s", codes.front().c_str());
        codes.pop_front();
        return true;
    }
    void Clear() override { codes.clear(); }
    void OnAcquisitionEvent(int kind) override { events.push_back(kind); }

    std::deque<std::string> codes;
    std::vector<int> events;
};

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        pools.ReserveImages(4, 8, 4, 1);
        pools.ReserveImageInfos(8, 1);
    }
    ImageInfo* Fresh() {
        ImageInfo* info = pools.GetImageInfo(false);
        EXPECT_NE(info, nullptr);
        return info;
    }
    // Puts a fresh image and drops the putter's own reference, as the acquisition does.
    ImageInfo* PutFresh(ImageInfoFIFO& fifo) {
        ImageInfo* info = Fresh();
        fifo.Put(info);
        info->Release();
        return info;
    }

    TessaroResourceServer pools;
};

TEST_F(FifoTest, ImagesComeOutInPuttingOrderNumberedFromOne) {
    ImageInfoFIFO fifo;
    ImageInfo* put[3];
    for (ImageInfo*& p : put) p = PutFresh(fifo);
    EXPECT_EQ(fifo.Size(), 3);
    for (int i = 0; i < 3; ++i) {
        ImageInfo* out = nullptr;
        ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
        EXPECT_EQ(out, put[i]);
        EXPECT_EQ(out->runningNumber, i + 1);
        EXPECT_EQ(out->GetRefCount(), 1);  // the queue's reference is now ours
        out->Release();
    }
    EXPECT_FALSE(fifo.Size());
    // The data event was reset with the third take: nothing wakes a waiting loop now.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        ImageInfo* out = nullptr;
        EXPECT_EQ(fifo.Get(out), ImageInfoFIFO::QueueEmpty);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(fifo.IsIdle());
    fifo.SignalData();  // the lane's stop: the empty queue answers 0
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(fifo.GetMaxSize(), 3);
}

TEST_F(FifoTest, ResetRequestComesBeforeQueuedImages) {
    ImageInfoFIFO fifo;
    EXPECT_TRUE(fifo.IsIdle());  // no loop ran yet
    PutFresh(fifo);
    PutFresh(fifo);
    EXPECT_FALSE(fifo.IsIdle());
    fifo.SignalReset();
    ImageInfo* out = reinterpret_cast<ImageInfo*>(1);
    EXPECT_EQ(fifo.Get(out), ImageInfoFIFO::ResetRequested);
    EXPECT_EQ(out, nullptr);
    for (int number = 1; number <= 2; ++number) {
        ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
        EXPECT_EQ(out->runningNumber, number);
        out->Release();
    }
}

TEST_F(FifoTest, BarcodeComesFromTheReaderOrStaysWhenPreset) {
    ImageInfoFIFO fifo;
    ImageInfo* preset = Fresh();
    preset->barcode = L"from acquisition";
    preset->barcodePreset = true;
    fifo.Put(preset);
    ImageInfo* plain = Fresh();
    plain->barcode = L"stale";
    fifo.Put(plain);
    EXPECT_EQ(preset->barcode, L"from acquisition");
    EXPECT_EQ(plain->barcode, L"");

    QueueReader reader;
    reader.codes = {"4006381333931", "K\xc3\xa4se-7"};
    fifo.SetBarcodeReader(&reader);
    ImageInfo* read = Fresh();
    read->barcode = L"preset";
    read->barcodePreset = true;  // a reader always wins
    fifo.Put(read);
    EXPECT_EQ(read->barcode, L"4006381333931");
    ImageInfo* second = Fresh();
    fifo.Put(second);
    EXPECT_EQ(second->barcode, L"K\u00e4se-7");
    ImageInfo* underflow = Fresh();
    underflow->barcode = L"old";
    fifo.Put(underflow);
    EXPECT_EQ(underflow->barcode, L"");

    // A reader's text keeps up to 255 characters, wide ones too; longer ones are cut there.
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "\xc3\xa4";
        return s;
    }();
    reader.codes = {umlauts, std::string(300, 'x')};
    ImageInfo* longCode = Fresh();
    fifo.Put(longCode);
    EXPECT_EQ(longCode->barcode, std::wstring(200, L'\u00e4'));
    ImageInfo* tooLong = Fresh();
    fifo.Put(tooLong);
    EXPECT_EQ(tooLong->barcode, std::wstring(255, L'x'));

    reader.codes = {"never asked"};
    reader.fixedBarcodeOn = true;
    std::snprintf(reader.fixedBarcode, sizeof reader.fixedBarcode, "CL-Validation Image");
    ImageInfo* fixed = Fresh();
    fifo.Put(fixed);
    EXPECT_EQ(fixed->barcode, L"CL-Validation Image");
    EXPECT_EQ(reader.codes.size(), 1u);

    fifo.OnAcquisitionEvent(1);
    fifo.OnAcquisitionEvent(3);
    fifo.OnAcquisitionEvent(2);
    EXPECT_EQ(reader.events, (std::vector<int>{1, 2}));
    fifo.SetBarcodeReader(nullptr);

    for (ImageInfo* i : {preset, plain, read, second, underflow, longCode, tooLong, fixed})
        i->Release();
    ImageInfo* out;
    while (fifo.Size() && fifo.Get(out) == ImageInfoFIFO::ImageTaken) out->Release();
}

TEST_F(FifoTest, DestroyingANonEmptyQueueReleasesItsImages) {
    {
        ImageInfoFIFO fifo;
        PutFresh(fifo);
        PutFresh(fifo);
        ImageInfo* out;
        fifo.Get(out);
        out->Release();
        PutFresh(fifo);
        testsupport::ClearTrace();
    }
    EXPECT_EQ(testsupport::TraceLines(),
              (std::vector<std::string>{"WARNING: Destroying non empty ImageInfoFifo! (size=2)",
                                        "NOTE: Max ImageInfoFIFO size: 2"}));
    EXPECT_EQ(pools.ImageInfos().GetFreeCount(), 8);
    EXPECT_EQ(pools.Images().GetFreeCount(), 4);
}

TEST_F(FifoTest, QueueLongerThanItsRingKeepsTheOrder) {
    pools.ReserveImageInfos(100, 0);
    ImageInfoFIFO fifo;
    for (int i = 0; i < 10; ++i) PutFresh(fifo);
    ImageInfo* out;
    for (int i = 0; i < 5; ++i) {
        fifo.Get(out);
        out->Release();
    }
    for (int i = 0; i < 70; ++i) PutFresh(fifo);  // wraps, then grows
    for (int number = 6; number <= 80; ++number) {
        ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
        EXPECT_EQ(out->runningNumber, number);
        out->Release();
    }
    EXPECT_EQ(fifo.GetMaxSize(), 75);
}

// The loop resets the data event only under the lock and only when the queue is empty, so
// an image put between a take and that reset is always found. A lost wake-up would leave
// the consumer waiting with images queued; the watchdog then wakes it and the test fails.
TEST_F(FifoTest, NoImageIsLostBetweenATakeAndTheReset) {
    constexpr int kImages = 20000;
    pools.ReserveImageInfos(64, 0);
    pools.ImageInfos().SetGrowthLimit(kImages);  // the producer never waits for the consumer
    ImageInfoFIFO fifo;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        int expected = 1;
        while (taken < kImages) {
            ImageInfo* out = nullptr;
            int r = fifo.Get(out);
            if (r != ImageInfoFIFO::ImageTaken) continue;
            EXPECT_EQ(out->runningNumber, expected++);
            out->Release();
            ++taken;
        }
        done = true;
    });
    std::thread producer([&] {
        for (int i = 0; i < kImages; ++i) {
            ImageInfo* info = pools.GetImageInfo(false);
            fifo.Put(info);
            info->Release();
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    producer.join();
    const bool lost = !testsupport::WaitUntil([&] { return done.load(); });
    while (!done) {  // free a stuck consumer so the test can end
        fifo.SignalData();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    consumer.join();
    EXPECT_FALSE(lost) << "timed out waiting for the consumer to take every image; it waited with "
                       << fifo.Size() << " images queued";
    EXPECT_EQ(taken, kImages);
}

// A take that found nothing sleeps until a put, a data signal or a reset request wakes it,
// and answers as a take that found them would.
TEST_F(FifoTest, ASleepingTakeWakesForEachSignal) {
    ImageInfoFIFO fifo;
    struct Case {
        const char* name;
        std::function<void()> signal;
        int expected;
    } cases[] = {
            {"put", [&] { PutFresh(fifo); }, ImageInfoFIFO::ImageTaken},
            {"data", [&] { fifo.SignalData(); }, ImageInfoFIFO::QueueEmpty},
            {"reset", [&] { fifo.SignalReset(); }, ImageInfoFIFO::ResetRequested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> result{-1};
        std::thread taker([&] {
            ImageInfo* out = nullptr;
            result = fifo.Get(out);
            if (out) out->Release();
        });
        // Asleep once the FIFO counts it as waiting (a loaded machine may take a while).
        testsupport::WaitUntil([&] { return fifo.IsIdle(); }, std::chrono::seconds(10),
                               std::chrono::milliseconds(10));
        EXPECT_EQ(result.load(), -1);
        EXPECT_TRUE(fifo.IsIdle());
        c.signal();
        taker.join();
        EXPECT_EQ(result.load(), c.expected);
        EXPECT_FALSE(fifo.IsIdle());
    }
}

}  // namespace

// Beyond the limit an image is queued as not inspected: its pixels go back to the pool at
// once, its views become two-line stand-ins with the region's columns and the belt
// positions of its reference lines, and it is counted; the warning and the event come once
// per overload, until the queue has drained.
TEST_F(FifoTest, ImagesBeyondTheLimitAreQueuedNotInspectedWithoutTheirPixels) {
    ImageInfoFIFO fifo;
    fifo.SetLimit(2);
    testsupport::ClearAll();
    const auto putWithRegion = [&](int32_t belt) {
        ImageInfo* info = Fresh();
        ImageData* view = info->GetImage(0);
        for (uint32_t l = 0; l < view->GetLines(); ++l) view->GetBeltPositions()[l] = belt + int(l);
        view->SetRegion(2, 0, 6, 3);  // columns 2..6, lines 0..3
        view->boundaryLines = 1;
        view->pixelOffset = 100;
        fifo.Put(info);
        info->Release();
        return info;
    };
    ImageInfo* put[4];
    for (int i = 0; i < 4; ++i) put[i] = putWithRegion(1000 * (i + 1));
    EXPECT_EQ(fifo.Size(), 4);
    EXPECT_EQ(fifo.GetNotInspectedCount(), 2);
    // Only the two inspectable images hold pooled pixels.
    EXPECT_EQ(pools.Images().GetFreeCount(), 2);
    EXPECT_EQ(testsupport::CountTraceContaining("Queue full (2 images)"), 1u);
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, 36);

    for (int i = 0; i < 4; ++i) {
        ImageInfo* out = nullptr;
        ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
        ASSERT_EQ(out, put[i]);
        EXPECT_EQ(out->runningNumber, i + 1);
        EXPECT_EQ(out->notInspected, i >= 2);
        const ImageData* view = out->GetImage(0);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->slotIndex, 0);
        if (i >= 2) {
            EXPECT_EQ(view->GetLines(), 2u);
            EXPECT_EQ(view->GetWidth(), 8u);
            // The reject reads the same region and belt positions as of the whole view.
            EXPECT_EQ(view->firstColumn, 2);
            EXPECT_EQ(view->lastColumn, 6);
            EXPECT_EQ(view->pixelOffset, 100);
            EXPECT_EQ(view->GetBeltPosition(uint32_t(view->firstLine + view->boundaryLines)),
                      1000 * (i + 1) + 1);
            EXPECT_EQ(view->GetBeltPosition(uint32_t(view->lastLine - view->boundaryLines)),
                      1000 * (i + 1) + 2);
        }
        out->Release();
    }
    EXPECT_EQ(pools.Images().GetFreeCount(), 4);
    EXPECT_TRUE(testsupport::HasTraceContaining("Queue drained; 2 images rejected"));

    // Room again: the next images are inspected; a new overload warns again.
    testsupport::ClearAll();
    for (int i = 0; i < 3; ++i) putWithRegion(0);
    EXPECT_EQ(fifo.GetNotInspectedCount(), 3);
    EXPECT_EQ(testsupport::CountTraceContaining("Queue full"), 1u);
    ImageInfo* out;
    while (fifo.Size() && fifo.Get(out) == ImageInfoFIFO::ImageTaken) out->Release();
}

// The limit counts the images that wait with their pixels: taking one makes room for the
// next, even while images not inspected are still queued.
TEST_F(FifoTest, TakingAnInspectableImageMakesRoomForTheNext) {
    ImageInfoFIFO fifo;
    fifo.SetLimit(1);
    PutFresh(fifo);
    PutFresh(fifo);  // over the limit
    ImageInfo* out = nullptr;
    ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
    EXPECT_FALSE(out->notInspected);
    out->Release();
    PutFresh(fifo);
    ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
    EXPECT_TRUE(out->notInspected);
    out->Release();
    ASSERT_EQ(fifo.Get(out), ImageInfoFIFO::ImageTaken);
    EXPECT_FALSE(out->notInspected);
    out->Release();
    EXPECT_EQ(fifo.GetNotInspectedCount(), 1);
    fifo.SetLimit(0);
    EXPECT_EQ(fifo.GetLimit(), 1);
}
