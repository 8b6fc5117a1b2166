#pragma once
// A batch as the batch queue hands it out and the statistic stage fills it: the targets of a
// blend, what has been processed towards them and the result written back when it is done.
#include <cstdint>
#include <string>

#include "platform/time/Time.h"

struct BlendBatch {
    int32_t batchQueueKey = -1;
    std::wstring name;
    int32_t queuePosition = 0;
    int32_t blenderNo = 0;
    int32_t comboNo = 0;
    double batchPartition = 0.0;
    double partitionAccumulator = 0.0;  // kept here only, never stored with the batch
    double targetWeight = 0.0;
    double targetFat = 0.0;
    double correctionWeightMin = 0.0;
    double correctionWeightMax = 0.0;
    double correctionFat = 0.0;
    double processedWeight = 0.0;
    double processedFat = 0.0;
    double resultWeight = 0.0;
    double resultFat = 0.0;
    double resultCorrectionWeight = 0.0;
    int32_t mode = 1;    // 1 local batch, 2 blend from the queue
    int32_t status = 0;  // 4 complete, 5 ended with the run
    int32_t switched = 0;
    SYSTEMTIME datetimeQueued{};
    SYSTEMTIME datetimeProcessed{};
    int32_t source = 0;  // 0 none yet, 1 local, 2 from the queue
};

// The two record operations the batch control uses.
struct StatisticSnapshot {
    static void Assign(BlendBatch& to, const BlendBatch& from) { to = from; }
    // Key -1, no name, mode 1, every other number 0, queued now; the processing time stays.
    static void Reset(BlendBatch& batch);
};
