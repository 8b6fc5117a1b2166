#include "tessaro/reject/BatchQueueManager.h"

#include "Base/Trace.h"

void StatisticSnapshot::Reset(BlendBatch& batch) {
    const SYSTEMTIME processed = batch.datetimeProcessed;
    batch = BlendBatch{};
    plat::GetLocalTime(batch.datetimeQueued);
    batch.datetimeProcessed = processed;
}

bool BatchQueueManager::GetNextBatchQueueRecord(BlendBatch& batch) {
    {
        plat::CriticalSectionLock hold(lock_);
        if (!incoming_.empty()) {
            batch = incoming_.front();
            incoming_.pop_front();
            return true;
        }
    }
    TraceText("BatchQueueManager::GetNextBatchQueueRecord: Incoming queue is empty. Setting batch "
              "to mode BATCH.");
    batch.mode = 1;
    batch.switched = 0;
    return false;
}

void BatchQueueManager::PushOutgoingBatch(const BlendBatch& batch) {
    plat::CriticalSectionLock hold(lock_);
    outgoing_.push_back(batch);
}

void BatchQueueManager::AddIncomingBatch(const BlendBatch& batch) {
    plat::CriticalSectionLock hold(lock_);
    incoming_.push_back(batch);
}

std::vector<BlendBatch> BatchQueueManager::TakeOutgoingBatches() {
    plat::CriticalSectionLock hold(lock_);
    std::vector<BlendBatch> out;
    out.swap(outgoing_);
    return out;
}
