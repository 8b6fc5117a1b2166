#pragma once
// Pool of records of one type. The records are created up front and recycled; the set of
// all records is kept inside the records themselves and the free ones in a ring that grows
// with the pool, so taking and returning a record never touches the heap.
#include <cstdint>
#include <new>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/text/CheckedFormat.h"

class RefCntObject;

class ResourceServer {
public:
    ResourceServer();
    virtual ~ResourceServer();
    ResourceServer(const ResourceServer&) = delete;
    ResourceServer& operator=(const ResourceServer&) = delete;

    // Puts a record back into the free list: at its front, or at its back when it kept its
    // contents. False when the record no longer belongs to this pool (detached while its
    // last holder released it): the caller deletes it.
    virtual bool Return(RefCntObject* record);

    // Adopts a newly created record as free; false when there is no memory to hold it (the
    // caller deletes it).
    bool AddObject(RefCntObject* record);
    // A free record with one reference, or none; from the back (the records that kept their
    // contents, the last returned first) for a getter that overwrites them.
    RefCntObject* TakeFromFreeList(bool back = false);
    // Deletes free records and detaches records in use; the number removed.
    int DeleteObjects(int n);

    int GetObjectCount();
    int GetMinFree();
    int GetFreeCount();

    // Growth on demand stops at this many records; reservations are not limited by it.
    void SetGrowthLimit(int limit);
    int GetGrowthLimit();
    // Requests refused at the limit so far.
    int64_t GetRefusedCount();

protected:
    // The object count an empty pool grows to by `step`: never above the limit. At the
    // limit the request is refused, counted and logged (first, 10th, 100th ... refusal)
    // naming `pool`; the current count is returned.
    int GrowthTarget(int step, const char* pool);

    plat::CriticalSection poolLock_;
    // Bytes of one record that a take brings into the cache ahead of its getter.
    int32_t recordBytes_ = 64;

private:
    void UnlinkAll(RefCntObject* record);
    // Under the pool lock.
    void PushFree(RefCntObject* record, bool back);
    RefCntObject* PopFree(bool back);

    int32_t objectCount_ = 0;
    int32_t growthLimit_ = INT32_MAX;
    int64_t refused_ = 0;
    int32_t minFree_ = 0;
    int32_t freeCount_ = 0;
    RefCntObject* allHead_ = nullptr;
    // The free records, freeCount_ of them from freeStart_ on, wrapping; never fewer slots
    // than records. Their addresses known ahead, the takes fetch records before they are due.
    std::vector<RefCntObject*> freeRing_;
    int32_t freeStart_ = 0;
};

// The shared part of the typed pools: reservation and the getter with its growth by five.
template <class Record>
class RecordResourceServer : public ResourceServer {
protected:
    // growthWarning takes the new object count, shrinkWarning the freed and wanted counts.
    RecordResourceServer(plat::CheckedFormat<char, int> growthWarning,
                         plat::CheckedFormat<char, int, int> shrinkWarning)
        : growthWarning_(growthWarning), shrinkWarning_(shrinkWarning) {
        recordBytes_ = static_cast<int32_t>(sizeof(Record));
    }
    ~RecordResourceServer() override { ReserveRecords(0); }

    void ReserveRecords(int count);
    // A record with one reference, not yet brought to its initial state; none when memory
    // is exhausted.
    Record* TakeRecord();

    plat::CriticalSection getLock_;

private:
    plat::CheckedFormat<char, int> growthWarning_;
    plat::CheckedFormat<char, int, int> shrinkWarning_;
};

void TraceGrowth(plat::CheckedFormat<char, int> format, int count);
void TraceShrink(plat::CheckedFormat<char, int, int> format, int freed, int wanted);

template <class Record>
void RecordResourceServer<Record>::ReserveRecords(int count) {
    plat::CriticalSectionLock get(getLock_);
    int d = count - GetObjectCount();
    if (d > 0) {
        for (int i = 0; i < d; ++i) {
            // A record that cannot get its memory (its own buffers included) stops the
            // growth; the getter then hands out none instead of throwing at its caller.
            Record* record = nullptr;
            try {
                record = new Record(this);
            } catch (const std::bad_alloc&) {}
            if (!record) break;
            if (!AddObject(record)) {
                delete record;
                break;
            }
        }
    } else if (d < 0) {
        int r = DeleteObjects(-d);
        if (r < -d) TraceShrink(shrinkWarning_, r, -d);
    }
}

template <class Record>
Record* RecordResourceServer<Record>::TakeRecord() {
    plat::CriticalSectionLock get(getLock_);
    RefCntObject* r = TakeFromFreeList();
    if (!r) {
        const int target = GrowthTarget(5, growthWarning_.Get());
        if (target > GetObjectCount()) {
            ReserveRecords(target);
            TraceGrowth(growthWarning_, GetObjectCount());
            r = TakeFromFreeList();
        }
    }
    return static_cast<Record*>(r);
}
