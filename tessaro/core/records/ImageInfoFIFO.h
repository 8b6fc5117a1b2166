#pragma once
// The queue of finished object images of one lane, between the acquisition (line thread)
// and the lane loop. Putting numbers the image, gives it the lane's barcode and wakes the
// loop; the loop waits for data or for a reset request of the pipe. The images waiting for
// inspection are limited: an image that finds the queue full is queued as not inspected,
// its views replaced by stand-ins of two lines, so that a lane that cannot keep up holds
// a bounded amount of pixel memory and still rejects every product it could not inspect.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sync/Sync.h"
#include "Base/Event.h"

class BarcodeReader;
class ImageInfo;

class ImageInfoFIFO {
public:
    enum GetResult { QueueEmpty = 0, ImageTaken = 1, ResetRequested = 2 };
    static constexpr int DefaultLimit = 20;

    ImageInfoFIFO();  // throws EventException when an event cannot be created
    ~ImageInfoFIFO();
    ImageInfoFIFO(const ImageInfoFIFO&) = delete;
    ImageInfoFIFO& operator=(const ImageInfoFIFO&) = delete;

    // Queues the image with a reference of the queue's own; none is ignored.
    void Put(ImageInfo* image);
    // Waits for data or a reset request. 1: out holds the oldest image and the queue's
    // reference is now the caller's; 2: reset requested; 0: queue empty.
    int Get(ImageInfo*& out);
    void SignalData();
    void SignalReset();
    // Only while neither Put nor Get can run (the lane's setup change).
    void ResetDataIfEmpty();
    // The loop waits and the queue is empty.
    bool IsIdle();
    // 1 acquisition start, 2 acquisition stop: passed on to the barcode reader.
    void OnAcquisitionEvent(int type);

    void SetBarcodeReader(BarcodeReader* reader);
    BarcodeReader* GetBarcodeReader();
    int Size();
    int GetMaxSize();
    // Images waiting for inspection at most (at least 1).
    void SetLimit(int limit);
    int GetLimit();
    // Images queued as not inspected since the queue was built.
    int64_t GetNotInspectedCount();

private:
    void ApplyBarcode(ImageInfo* image);
    void Grow();
    void MarkNotInspected(ImageInfo* image);
    void WaitForSignal(std::unique_lock<plat::CriticalSection>& guard);

    // The data and reset events' states are the two flags; the events themselves only wake
    // a Get that sleeps, so a put and a take that find each other cost a lock each.
    ManualEvent dataEvent_;
    ManualEvent resetEvent_;
    std::atomic<bool> dataSignalled_{false};
    std::atomic<bool> resetSignalled_{false};
    bool sleeping_ = false;  // a Get waits on the events (under the lock)
    plat::CriticalSection lock_;
    int32_t nextNumber_ = 1;
    BarcodeReader* barcodeReader_ = nullptr;
    std::atomic<bool> waiting_{true};
    int32_t maxSize_ = 0;
    int32_t limit_ = DefaultLimit;
    size_t inspectable_ = 0;  // queued images that keep their pixels
    int64_t notInspected_ = 0;
    bool overloaded_ = false;  // from the first image over the limit until the queue drains
    // Ring buffer that only grows, by doubling from 32 (a power of two, so indexes wrap by
    // mask): after the longest queue seen, putting allocates nothing.
    std::vector<ImageInfo*> ring_;
    size_t mask_ = 31;  // ring size - 1
    size_t head_ = 0;
    size_t count_ = 0;
};
