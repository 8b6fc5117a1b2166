#pragma once
// The process-wide hand-over point between the statistic stages of all pipes and the trace
// feed: the stages queue object images, validation images and closed batches; one thread
// builds the feed's records from them, off the pipe threads, and sends the machine state at
// least every 13 seconds of activity.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/TraceRecords.h"

class ImageInfo;

class DatabaseProcessor {
public:
    static constexpr size_t kQueueLimit = 100;

    // Creates the processor and its thread for the first user; null when it cannot be had.
    static DatabaseProcessor* Acquire();
    // The last user's release stops and deletes it.
    static void Release();

    // False when the queue refused the entry (the image's reference is dropped again).
    static bool QueueObject(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                            int32_t productId, ImageInfo* image);
    static bool QueueValidationImage(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                                     int32_t productId, ImageInfo* image);
    static bool QueueBatch(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                           int32_t productId, std::vector<StatisticInfo> statistics,
                           int32_t batchNumber, const SYSTEMTIME& batchStart,
                           const std::wstring& chargeNumber);

    // Process-wide settings: [Database] SaveImages and StoreData of the trace settings, the
    // machine UUID and the machine state word the status bar keeps (0 without a GUI).
    static void SetSaveImages(int value);
    static int SaveImages();
    static void SetStoreData(int value);
    static int StoreData();
    static void SetMachineUuid(const TraceUuid& uuid);
    static TraceUuid MachineUuid();
    static void SetMachineStateWord(uint32_t word);

    // Tests: the millisecond tick and the thread's idle wait (10 s).
    static void SetClockForTest(std::function<uint32_t()> ticks, uint32_t idleWaitMs);
    static size_t QueuedCount();
    // True once a stop has begun (the thread finishes its record, then leaves).
    bool IsStopping() const { return !run_; }

    // The statistic block of a closed batch's record.
    static trace::BatchStatisticBlock BatchBlock(const StatisticInfo& statistic);

private:
    DatabaseProcessor();
    ~DatabaseProcessor();
    static bool QueueImage(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                           int32_t productId, ImageInfo* image, bool validation);
    void Stop();
    void Run();

    plat::EventObject data_{false, false};
    plat::EventObject stop_{false, false};
    std::atomic<bool> run_{true};
    std::thread thread_;
};
