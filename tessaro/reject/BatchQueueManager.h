#pragma once
// What the statistic stages use of the batch queue: the next batch of the incoming queue,
// finished batches into the outgoing queue, and the flag that blend mode is off. The batch
// database that fills and drains the queues is not part of the program yet; until then the
// queues live in memory only. The machine's batch lock serialises the stages' use.
#include <atomic>
#include <deque>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/reject/BlendBatch.h"

class BatchQueueManager {
public:
    // Pops the next incoming batch into the record. An empty queue is logged, leaves the
    // record in mode 1 (local batch), not switched, and answers false.
    bool GetNextBatchQueueRecord(BlendBatch& batch);
    // Appends a copy of a processed batch to the outgoing queue.
    void PushOutgoingBatch(const BlendBatch& batch);
    // Set while no stage runs blend batches: fetched batches then go back as new.
    void SetBlendModeOff(bool off) { blendModeOff_ = off; }
    bool IsBlendModeOff() const { return blendModeOff_.load(); }

    // The database side of the queues.
    void AddIncomingBatch(const BlendBatch& batch);
    std::vector<BlendBatch> TakeOutgoingBatches();

private:
    plat::CriticalSection lock_;
    std::deque<BlendBatch> incoming_;
    std::vector<BlendBatch> outgoing_;
    std::atomic<bool> blendModeOff_{false};
};
